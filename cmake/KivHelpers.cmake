# kiv_warnings(target): the warning level of kiv's own code.
function(kiv_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        if(KIV_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

# kiv_require(found what package): stops configuring, naming the Debian
# package to install, when a dependency was not found.
function(kiv_require found what package)
    if(NOT ${found})
        message(FATAL_ERROR "${what} was not found: install the Debian package ${package}")
    endif()
endfunction()

# kiv_public_headers(headers_var includedir_var): the public headers
# src/kiv_*.h, and a directory in the build tree holding kiv/<header> for each,
# a one-line header that includes the source's own, so that <kiv/...> works
# for a project that builds kiv with add_subdirectory.
function(kiv_public_headers headers_var includedir_var)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/kiv_*.h)
    set(includedir ${PROJECT_BINARY_DIR}/include)
    foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME)
        file(GENERATE OUTPUT ${includedir}/kiv/${name} CONTENT "#include \"${header}\"\n")
    endforeach()
    set(${headers_var} ${headers} PARENT_SCOPE)
    set(${includedir_var} ${includedir} PARENT_SCOPE)
endfunction()
