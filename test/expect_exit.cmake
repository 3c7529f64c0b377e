# Runs EXE with ARGS and fails unless it exits with EXPECT.
execute_process(COMMAND ${EXE} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL EXPECT)
    message(FATAL_ERROR "${EXE} ${ARGS}: exit status ${status}, expected ${EXPECT}\n${out}${err}")
endif()
