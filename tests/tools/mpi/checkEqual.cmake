# Trains DATA with `mthb-classify train` (the reference, one process) and with
# mthb-train-mpi on each number of ranks of RANKS; every model must equal the
# reference up to rounding (mthb-mpi-compare-models: statistics to 1e-12 of
# the features' spreads, counts, sets and names exactly) and predict the same
# class for every sample of DATA (`mthb-classify predict`).
#   cmake -DLAUNCH=mpiexec|-n -DPREFLAGS=--oversubscribe -DPOSTFLAGS= -DRANKS=1|2|4
#         -DCLASSIFY=... -DTRAIN=... -DCOMPARE=... -DDATA=... -DOPTIONS=--naive
#         -DWORK=<folder> -P checkEqual.cmake
# Fields are separated by '|'; a semicolon (--sets "0,1;2,3") stays in its field.
foreach(list LAUNCH PREFLAGS POSTFLAGS RANKS OPTIONS)
    string(REPLACE ";" "\\;" ${list} "${${list}}")
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The predicted class of every sample, by `mthb-classify predict MODEL DATA`.
function(predict model result)
    execute_process(COMMAND ${CLASSIFY} predict ${model} ${DATA} -o ${model}.csv
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "mthb-classify predict ${model} failed (${code}):\n${out}${err}")
    endif()
    file(STRINGS ${model}.csv lines)
    set(classes "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^[^,]*" class "${line}")
        list(APPEND classes "${class}")
    endforeach()
    set(${result} "${classes}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CLASSIFY} train ${DATA} -o ${WORK}/reference.model ${OPTIONS}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "mthb-classify train failed (${code}):\n${out}${err}")
endif()
predict(${WORK}/reference.model expected)
list(LENGTH expected lines)

foreach(ranks IN LISTS RANKS)
    set(model ${WORK}/ranks${ranks}.model)
    execute_process(COMMAND ${LAUNCH} ${ranks} ${PREFLAGS} ${TRAIN} ${POSTFLAGS} ${DATA} -o ${model}
                            ${OPTIONS}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "mthb-train-mpi on ${ranks} ranks failed (${code}):\n${out}${err}")
    endif()
    string(REPEAT " [0-9]+" ${ranks} shares)
    if(NOT out MATCHES "ranks: ${ranks}, rows per rank:${shares}\n")
        message(FATAL_ERROR "no summary of ${ranks} ranks:\n${out}${err}")
    endif()
    execute_process(COMMAND ${COMPARE} ${WORK}/reference.model ${model}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${ranks} ranks: ${out}")
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "the model of ${ranks} ranks is not the reference:\n${out}${err}")
    endif()
    predict(${model} predicted)
    if(NOT predicted STREQUAL expected)
        message(FATAL_ERROR "the model of ${ranks} ranks predicts other classes than the reference")
    endif()
endforeach()
message("every model equals the reference and predicts its ${lines} lines")
