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

# kiv_links_whole(target): a shared library of kiv's that uses a symbol no
# library it links exports fails to link itself, rather than its consumers.
# The sanitizers' runtimes come with the executable, so they are left out.
function(kiv_links_whole target)
    if(BUILD_SHARED_LIBS AND NOT (KIV_SANITIZE OR KIV_SANITIZE_THREAD))
        target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
endfunction()
