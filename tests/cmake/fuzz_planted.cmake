# fuzz.planted (tests/tests.cmake): the same campaign of the terminal
# family, once guided and once with the generator alone (--unguided).  The
# guided one is to find the fault planted behind tests/modules/mt_deep's
# three 32-bit keys; the generator alone, which never draws them, is not,
# and its run is to end clean.
#   FUZZ   the host's ovrin-fuzz
#   ARGS   its arguments but for the log folder and the guidance (a ;-list)
#   LOG    the folder both campaigns' logs go under (guided/, unguided/)
set(planted "fault WARNING at tests/modules/mt_deep/mt_deep.cpp")
foreach(mode guided unguided)
    set(extra)
    if(mode STREQUAL "unguided")
        set(extra --unguided)
    endif()
    execute_process(COMMAND ${FUZZ} run ${ARGS} ${extra} --log-dir ${LOG}/${mode}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    message("---- ${mode} (status ${rc})\n${out}${err}")
    string(FIND "${out}" "${planted}" at)
    if(mode STREQUAL "guided" AND at EQUAL -1)
        message(FATAL_ERROR "the guided campaign did not find the planted fault")
    endif()
    # The program whose process warned has ended before the monitor reads
    # the warning: the report still names its worker and program, which
    # the seed's programs file holds for fuzz-reduce.
    if(mode STREQUAL "guided" AND NOT out MATCHES "fault: WARNING at tests/modules/mt_deep/mt_deep.cpp:[0-9]+ \\(worker [0-9]+, root, generation [0-9]+, program [0-9]+, call [0-9]+, ioctl")
        message(FATAL_ERROR "the planted fault's report names no worker and program")
    endif()
    if(mode STREQUAL "unguided")
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "the generator alone found the planted fault: its keys are within its draws")
        endif()
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "the campaign without guidance did not end clean")
        endif()
    endif()
endforeach()
