# Installs the library, its headers under include/kiv/, a CMake package
# (find_package(kiv CONFIG), target kiv::kiv) and a pkg-config file, and
# describes the Debian package that `cpack -G DEB` makes of them.
include(CMakePackageConfigHelpers)

set(KIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

install(TARGETS kiv EXPORT kivTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES src/kiv_export.h src/kiv_message.h src/kiv_packet.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv)
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR})

configure_package_config_file(cmake/kivConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kivConfig.cmake
    INSTALL_DESTINATION ${KIV_CMAKE_DIR})
# Before 1.0 a minor version may break the API: 0.1 matches 0.1.x only.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kivConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kivConfigVersion.cmake
    DESTINATION ${KIV_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so any --prefix works.
file(RELATIVE_PATH KIV_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" KIV_PC_TO_PREFIX "${KIV_PC_TO_PREFIX}")
configure_file(cmake/kiv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kiv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kiv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME libkiv-dev)
set(CPACK_PACKAGE_VENDOR kiv)
set(CPACK_PACKAGE_CONTACT "kiv developers <kiv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION} (development files)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "rapidjson-dev (>= 1.1.0)")
if(BUILD_SHARED_LIBS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
