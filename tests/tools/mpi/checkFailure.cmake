# Runs mthb-train-mpi on RANKS ranks with ARGS, expecting it to fail: exit
# status EXPECT_CODE, the reason EXPECT_REGEX printed once, by one rank, as
# "mthb-train-mpi: rank K: <reason>", and neither MODEL nor a temporary file
# of it left behind.
# K is EXPECT_RANK; or, with BAD_LINE, the rank whose share of DATA holds that
# line: the share s with floor(s size / P) <= the line's first byte <
# floor((s + 1) size / P), as dataset_readShare cuts the file. EXPECT_RANK
# "none" expects the reason without a rank (a bad command line, the same on
# every rank). ABSENT_REGEX must not appear (another failing rank's reason).
#   cmake -DLAUNCH=mpiexec|-n -DPREFLAGS=... -DPOSTFLAGS=... -DRANKS=4 -DTRAIN=...
#         -DARGS=a|b -DMODEL=... -DEXPECT_CODE=2 -DEXPECT_REGEX=... -DEXPECT_RANK=0
#         [-DDATA=... -DBAD_LINE=100] [-DABSENT_REGEX=...] -P checkFailure.cmake
foreach(list LAUNCH PREFLAGS POSTFLAGS ARGS)
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
file(GLOB leftovers ${MODEL} ${MODEL}.tmp-*)
if(leftovers)
    file(REMOVE ${leftovers})
endif()

if(DEFINED BAD_LINE)
    file(STRINGS ${DATA} lines)
    file(SIZE ${DATA} size)
    set(offset 0)
    math(EXPR before "${BAD_LINE} - 2")
    foreach(k RANGE 0 ${before})
        list(GET lines ${k} line)
        string(LENGTH "${line}" length)
        math(EXPR offset "${offset} + ${length} + 1")
    endforeach()
    set(EXPECT_RANK "")
    math(EXPR last "${RANKS} - 1")
    foreach(s RANGE 0 ${last})
        math(EXPR start "${size} * ${s} / ${RANKS}")
        math(EXPR stop "${size} * (${s} + 1) / ${RANKS}")
        if(offset GREATER_EQUAL start AND offset LESS stop)
            set(EXPECT_RANK ${s})
        endif()
    endforeach()
    message("line ${BAD_LINE} starts at byte ${offset} of ${size}: "
            "share ${EXPECT_RANK} of ${RANKS}")
endif()

execute_process(COMMAND ${LAUNCH} ${RANKS} ${PREFLAGS} ${TRAIN} ${POSTFLAGS} ${ARGS}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT "${code}" STREQUAL "${EXPECT_CODE}")
    message(FATAL_ERROR "exit status ${code}, expected ${EXPECT_CODE}")
endif()
string(REGEX MATCHALL "mthb-train-mpi: rank [0-9]+:" named "${err}")
list(LENGTH named times)
if(EXPECT_RANK STREQUAL "none")
    if(NOT times EQUAL 0)
        message(FATAL_ERROR "a rank is named: ${named}")
    endif()
    string(REGEX MATCHALL "mthb-train-mpi: ${EXPECT_REGEX}" reasons "${err}")
else()
    if(NOT times EQUAL 1 OR NOT named STREQUAL "mthb-train-mpi: rank ${EXPECT_RANK}:")
        message(FATAL_ERROR "expected rank ${EXPECT_RANK} named once; found ${times}: ${named}")
    endif()
    string(REGEX MATCHALL "mthb-train-mpi: rank ${EXPECT_RANK}: ${EXPECT_REGEX}" reasons "${err}")
endif()
list(LENGTH reasons times)
if(NOT times EQUAL 1)
    message(FATAL_ERROR "the reason '${EXPECT_REGEX}' appears ${times} times, expected once")
endif()
if(DEFINED ABSENT_REGEX AND "${err}" MATCHES "${ABSENT_REGEX}")
    message(FATAL_ERROR "'${ABSENT_REGEX}' was printed too")
endif()
file(GLOB leftovers ${MODEL} ${MODEL}.tmp-*)
if(leftovers)
    message(FATAL_ERROR "left behind: ${leftovers}")
endif()
