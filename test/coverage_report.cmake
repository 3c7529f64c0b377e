# Merges the raw profiles that the test run left under BUILD_DIR (one a
# process, LLVM_PROFILE_FILE naming them by %p) and prints the line, region
# and branch coverage of SOURCES by OBJECT; no threshold. The raw profiles
# are removed once merged, so that the next run's report is of that run.
#   cmake -DPROFDATA=llvm-profdata -DCOV=llvm-cov -DBUILD_DIR=build/coverage
#         -DOBJECT=libkiv.so -DSOURCES=src -P coverage_report.cmake
file(GLOB_RECURSE raw "${BUILD_DIR}/*.profraw")
if(NOT raw)
    message(FATAL_ERROR "no raw profiles under ${BUILD_DIR}: run ctest in this build first")
endif()
set(merged "${BUILD_DIR}/coverage.profdata")
execute_process(COMMAND "${PROFDATA}" merge -sparse ${raw} -o "${merged}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${raw})
execute_process(COMMAND "${COV}" report "${OBJECT}" "-instr-profile=${merged}" "${SOURCES}" COMMAND_ERROR_IS_FATAL ANY)
