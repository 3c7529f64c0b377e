# Installs the library, its headers under include/kiv/, a CMake package
# (find_package(kiv CONFIG), target kiv::kiv, the component websocket with
# target kiv::websocket where Boost is found, and the component redis with
# target kiv::redis where hiredis is found too) and pkg-config files. The
# shared library is the component kiv_runtime; everything a consumer builds
# with, the static library included, is kiv_development.
include(CMakePackageConfigHelpers)

set(KIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

install(TARGETS kiv EXPORT kivTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_runtime NAMELINK_COMPONENT kiv_development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kiv_runtime)
install(FILES ${KIV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv COMPONENT kiv_development)
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR} COMPONENT kiv_development)
# The WebSocket session, where Boost was found: its library (in the same
# components as kiv's), its header, and a target of its own that
# kivConfig.cmake loads only where Boost is found again.
if(TARGET kiv_websocket)
    install(TARGETS kiv_websocket EXPORT kivWebsocketTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_runtime NAMELINK_COMPONENT kiv_development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kiv_runtime)
    install(FILES ${KIV_WEBSOCKET_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/websocket
        COMPONENT kiv_development)
    install(EXPORT kivWebsocketTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR} COMPONENT kiv_development)
endif()
# The Redis adapter, where hiredis was found, likewise; kivConfig.cmake
# finds hiredis again with the module kiv's build found it with.
if(TARGET kiv_redis)
    install(TARGETS kiv_redis EXPORT kivRedisTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kiv_runtime NAMELINK_COMPONENT kiv_development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kiv_runtime)
    install(FILES ${KIV_REDIS_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/redis COMPONENT kiv_development)
    install(EXPORT kivRedisTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR} COMPONENT kiv_development)
    install(FILES cmake/KivFindHiredis.cmake DESTINATION ${KIV_CMAKE_DIR} COMPONENT kiv_development)
endif()
# The frame tool and its man page are a component of their own, packed
# apart from the library: a program in bin/ is the same for every
# architecture's user.
if(KIV_BUILD_TOOLS)
    install(TARGETS kiv-frame RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kiv_tools)
    install(FILES ${PROJECT_BINARY_DIR}/tools/kiv-frame.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT kiv_tools)
endif()

configure_package_config_file(cmake/kivConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kivConfig.cmake
    INSTALL_DESTINATION ${KIV_CMAKE_DIR})
# Before 1.0 a minor version may break the API: 0.1 matches 0.1.x only.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kivConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kivConfigVersion.cmake
    DESTINATION ${KIV_CMAKE_DIR} COMPONENT kiv_development)

# The .pc files (kiv, kiv-websocket where the session is built, kiv-redis
# where the adapter is) name
# the prefix given at install time as a plain absolute path, so that any
# --prefix works and pkg-config can tell the system's directories (and leave
# them out of the flags). The prefix placeholder survives the configure
# step, which fills in everything else.
set(KIV_PC_PREFIX @KIV_PC_PREFIX@)
set(KIV_PC_FILES kiv)
if(TARGET kiv_websocket)
    list(APPEND KIV_PC_FILES kiv-websocket)
    # A static build's consumers link OpenSSL for wss:// too.
    set(KIV_WEBSOCKET_PC_LIBS "")
    if(KIV_WEBSOCKET_TLS AND NOT BUILD_SHARED_LIBS)
        set(KIV_WEBSOCKET_PC_LIBS "-lssl -lcrypto")
    endif()
endif()
if(TARGET kiv_redis)
    list(APPEND KIV_PC_FILES kiv-redis)
endif()
foreach(pc ${KIV_PC_FILES})
    configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in @ONLY)
    install(CODE "
        set(KIV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc\" @ONLY)"
        COMPONENT kiv_development)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT kiv_development)
endforeach()
