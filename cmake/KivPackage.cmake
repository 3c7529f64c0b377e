# Describes the Debian packages that `cpack -G DEB` makes of the install
# rules, named as Debian names them: libkiv-dev for what a consumer builds
# with and, for a shared build, libkiv<soversion> for the shared library,
# which libkiv-dev then depends on; kiv-tools for the frame tool.
get_target_property(KIV_SOVERSION kiv SOVERSION)

set(CPACK_PACKAGE_VENDOR kiv)
set(CPACK_PACKAGE_CONTACT "kiv developers <kiv@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The .pc file takes its prefix at install time: /usr, not the staging area.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Multi-Arch: same for the library packages, as every file sits in an
# architecture's own directory or is the same for all; foreign for the tool.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KivDebMultiArch.cmake)

set(CPACK_COMPONENT_KIV_DEVELOPMENT_DESCRIPTION "${PROJECT_DESCRIPTION} (development files)")
set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_NAME libkiv-dev)
set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_DEPENDS "rapidjson-dev (>= 1.1.0)")
# The WebSocket session's header, packed where Boost was found, builds only
# with Boost.Beast's headers; the Redis adapter, packed where hiredis was
# found, links with hiredis (in the shared build, the runtime package's
# dependencies name it by themselves).
if(TARGET kiv_websocket)
    set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_SUGGESTS "libboost-dev (>= 1.74)")
    if(KIV_WEBSOCKET_TLS AND NOT BUILD_SHARED_LIBS)
        set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_DEPENDS "${CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_DEPENDS}, libssl-dev")
    endif()
endif()
if(TARGET kiv_redis)
    set(CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_SUGGESTS "${CPACK_DEBIAN_KIV_DEVELOPMENT_PACKAGE_SUGGESTS}, libhiredis-dev")
endif()

set(CPACK_COMPONENTS_ALL kiv_development)
if(BUILD_SHARED_LIBS)
    list(APPEND CPACK_COMPONENTS_ALL kiv_runtime)
    set(CPACK_COMPONENT_KIV_DEVELOPMENT_DEPENDS kiv_runtime)
    set(CPACK_COMPONENT_KIV_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION} (shared library)")
    set(CPACK_DEBIAN_KIV_RUNTIME_PACKAGE_NAME libkiv${KIV_SOVERSION})
    set(CPACK_DEBIAN_KIV_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_KIV_RUNTIME_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
if(KIV_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL kiv_tools)
    set(CPACK_COMPONENT_KIV_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION} (kiv-frame, a frame tool)")
    set(CPACK_DEBIAN_KIV_TOOLS_PACKAGE_NAME kiv-tools)
    set(CPACK_DEBIAN_KIV_TOOLS_PACKAGE_SECTION utils)
    # Linked against a shared libkiv, the tool needs the runtime package,
    # which brings the C++ runtime with it; linked statically, that alone.
    if(BUILD_SHARED_LIBS)
        set(CPACK_COMPONENT_KIV_TOOLS_DEPENDS kiv_runtime)
    else()
        set(CPACK_DEBIAN_KIV_TOOLS_PACKAGE_SHLIBDEPS ON)
    endif()
endif()
include(CPack)
