# Runs PROGRAM with ARGS (fields separated by '|') and checks its exit status
# against EXPECT_CODE and its standard error (or output) against EXPECT_REGEX.
#   cmake -DPROGRAM=... -DARGS=a|b -DEXPECT_CODE=2 -DEXPECT_REGEX=... -P expectRun.cmake
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${arguments}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT "${code}" STREQUAL "${EXPECT_CODE}")
    message(FATAL_ERROR "exit status ${code}, expected ${EXPECT_CODE}")
endif()
if(DEFINED EXPECT_REGEX AND NOT "${out}${err}" MATCHES "${EXPECT_REGEX}")
    message(FATAL_ERROR "output does not match '${EXPECT_REGEX}'")
endif()
