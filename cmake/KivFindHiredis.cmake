# Finds hiredis (libhiredis-dev), for the Redis adapter, as the target
# hiredis::hiredis: hiredis' own CMake package names it so from 1.0 on;
# for the releases without one (Debian 12 has 0.14), the header and the
# library found make it. Sets KIV_HIREDIS_FOUND. kiv's build reads this file,
# and so does kivConfig.cmake, installed beside it, for the component redis.
if(NOT TARGET hiredis::hiredis)
    find_package(hiredis CONFIG QUIET)
endif()
if(NOT TARGET hiredis::hiredis)
    find_path(KIV_HIREDIS_INCLUDE_DIR hiredis/hiredis.h)
    find_library(KIV_HIREDIS_LIBRARY hiredis)
    if(KIV_HIREDIS_INCLUDE_DIR AND KIV_HIREDIS_LIBRARY)
        add_library(hiredis::hiredis UNKNOWN IMPORTED)
        set_target_properties(hiredis::hiredis PROPERTIES
            IMPORTED_LOCATION "${KIV_HIREDIS_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${KIV_HIREDIS_INCLUDE_DIR}")
    endif()
endif()
if(TARGET hiredis::hiredis)
    set(KIV_HIREDIS_FOUND TRUE)
else()
    set(KIV_HIREDIS_FOUND FALSE)
endif()
