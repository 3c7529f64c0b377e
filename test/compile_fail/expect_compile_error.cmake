# Builds TARGET in BUILD_DIR and passes when the compiler refuses it with an
# error matching EXPECTED:
#   cmake -DBUILD_DIR=... -DTARGET=... -DCONFIG=... -DEXPECTED=regex -P expect_compile_error.cmake
cmake_minimum_required(VERSION 3.21)
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET} ${config_args}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} compiled, and must not:\n${output}")
endif()
if(NOT output MATCHES "${EXPECTED}")
    message(FATAL_ERROR "${TARGET} failed to build, but not with \"${EXPECTED}\":\n${output}")
endif()
message(STATUS "${TARGET} is refused as expected")
