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
