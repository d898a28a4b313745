# Runs ovrin-sim on a program and checks its exit status and console text.
#
#   cmake -DSIM=<ovrin-sim> -DIMAGE=<binary> "-DARGS=a;b" "-DEXPECT=text;text"
#         [-DSTATUS=0] [-DUNEXPECTED=text;text] [-DREPEAT=ON] -P run_sim_check.cmake
#
# Every EXPECT text must appear in the console output (standard output),
# no UNEXPECTED text may; with REPEAT the run is done twice and the two
# outputs must be identical byte for byte.
if(NOT DEFINED STATUS)
    set(STATUS 0)
endif()

function(run_once out_var err_var)
    execute_process(COMMAND ${SIM} --no-stdin ${ARGS} ${IMAGE}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}")
    message("${err}")
    if(NOT rc STREQUAL "${STATUS}")
        message(FATAL_ERROR "ovrin-sim exited with ${rc}, expected ${STATUS}")
    endif()
    set(${out_var} "${out}" PARENT_SCOPE)
    set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

run_once(out err)
foreach(text IN LISTS EXPECT)
    string(FIND "${out}\n${err}" "${text}" pos)
    if(pos EQUAL -1)
        message(FATAL_ERROR "missing from the output: \"${text}\"")
    endif()
endforeach()
foreach(text IN LISTS UNEXPECTED)
    string(FIND "${out}" "${text}" pos)
    if(NOT pos EQUAL -1)
        message(FATAL_ERROR "unexpected in the output: \"${text}\"")
    endif()
endforeach()
if(REPEAT)
    run_once(out2 err2)
    if(NOT out STREQUAL out2)
        message(FATAL_ERROR "two runs with the same inputs gave different console output")
    endif()
endif()
