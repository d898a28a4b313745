# Records a run's console input and replays it: the second run, fed only
# from the record, must print the same console output byte for byte and
# execute the same number of instructions.
#
#   cmake -DSIM=<ovrin-sim> -DIMAGE=<binary> "-DARGS=a;b" "-DINPUT=a;b"
#         -DRECORD=<file> -DEXPECT=<text> -P run_record_replay.cmake
#
# ARGS go to both runs, INPUT (the options that feed the console) only to
# the recorded one.
function(run tag)
    execute_process(COMMAND ${SIM} --no-stdin ${ARGS} ${ARGN} ${IMAGE}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${tag}: status ${rc}\n${out}\n${err}")
    string(REGEX MATCH "ovrin-sim: [0-9]+ instructions" count "${err}")
    set(${tag}_out "${out}" PARENT_SCOPE)
    set(${tag}_count "${count}" PARENT_SCOPE)
    set(${tag}_rc "${rc}" PARENT_SCOPE)
endfunction()

file(REMOVE ${RECORD})
run(recorded ${INPUT} --record ${RECORD})
run(replayed --replay ${RECORD})
string(FIND "${recorded_out}" "${EXPECT}" pos)
if(pos EQUAL -1)
    message(FATAL_ERROR "the recorded run did not show \"${EXPECT}\"")
endif()
if(NOT recorded_out STREQUAL replayed_out)
    message(FATAL_ERROR "the replayed console output differs from the recorded one")
endif()
if(NOT recorded_count STREQUAL replayed_count OR NOT recorded_rc STREQUAL replayed_rc)
    message(FATAL_ERROR "the replay ended differently: ${replayed_count} (${replayed_rc}) after ${recorded_count} (${recorded_rc})")
endif()
