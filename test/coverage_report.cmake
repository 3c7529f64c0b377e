# Merges the raw profiles that the test run left under BUILD_DIR (one a
# process, LLVM_PROFILE_FILE naming them by %p and %m) and prints the line,
# region and branch coverage of SOURCES by every program that ctest runs in
# BUILD_DIR; no threshold. In a static build each program holds the part of
# src/ it links, so the report is theirs taken together. The raw profiles
# are removed once merged, so that the next run's report is of that run.
#   cmake -DPROFDATA=llvm-profdata -DCOV=llvm-cov -DCTEST=ctest -DBUILD_DIR=build/coverage
#         -DSOURCES=src -P coverage_report.cmake
file(GLOB_RECURSE raw "${BUILD_DIR}/*.profraw")
if(NOT raw)
    message(FATAL_ERROR "no raw profiles under ${BUILD_DIR}: run ctest in this build first")
endif()
set(merged "${BUILD_DIR}/coverage.profdata")
execute_process(COMMAND "${PROFDATA}" merge -sparse ${raw} -o "${merged}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${raw})

# append_json_strings(list array): appends the strings of the JSON array
# `array` to `list`.
function(append_json_strings list array)
    set(items ${${list}})
    string(JSON count LENGTH "${array}")
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(at RANGE ${last})
            string(JSON item GET "${array}" ${at})
            list(APPEND items "${item}")
        endforeach()
    endif()
    set(${list} "${items}" PARENT_SCOPE)
endfunction()

# The programs: every file of the build tree that a test names, in its
# command (the program itself, or a script's -DEXE=, or a wrapper's
# argument) or in its environment (a program that a test starts).
execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${BUILD_DIR}"
    OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
set(words)
string(JSON count LENGTH "${tests}" tests)
math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
    string(JSON test GET "${tests}" tests ${at})
    string(JSON arguments ERROR_VARIABLE no_command GET "${test}" command)
    if(NOT no_command)
        append_json_strings(words "${arguments}")
    endif()
    string(JSON property_count ERROR_VARIABLE no_properties LENGTH "${test}" properties)
    if(NOT no_properties AND property_count GREATER 0)
        math(EXPR last_property "${property_count} - 1")
        foreach(property_at RANGE ${last_property})
            string(JSON name GET "${test}" properties ${property_at} name)
            if(name STREQUAL "ENVIRONMENT")
                string(JSON values GET "${test}" properties ${property_at} value)
                append_json_strings(words "${values}")
            endif()
        endforeach()
    endif()
endforeach()
set(programs)
foreach(word IN LISTS words)
    string(REGEX REPLACE "^[-A-Za-z_]*=" "" path "${word}")
    string(FIND "${path}" "${BUILD_DIR}/" at)
    if(at EQUAL 0 AND EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
        list(APPEND programs "${path}")
    endif()
endforeach()
list(REMOVE_DUPLICATES programs)
list(POP_FRONT programs first)
set(objects)
foreach(program IN LISTS programs)
    list(APPEND objects "-object=${program}")
endforeach()
execute_process(COMMAND "${COV}" report "${first}" ${objects} "-instr-profile=${merged}" "${SOURCES}"
    COMMAND_ERROR_IS_FATAL ANY)
