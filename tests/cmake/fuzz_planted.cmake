# fuzz.planted (tests/tests.cmake): the same campaign of the terminal
# family, once guided and once with the generator alone (--unguided).  The
# guided one is to find the fault planted behind tests/modules/mt_deep's
# three 32-bit keys; the generator alone, which never draws them, is not,
# and its run is to end clean.  The guided run's report names the worker
# and program of the fault, and fuzz-reduce makes that program from the
# seed's files.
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
    # fuzz-reduce takes that program from the seed's log and programs, and
    # keeps the three ioctls with their keys in order (mt_deep.cpp's).
    if(mode STREQUAL "guided")
        execute_process(COMMAND ${FUZZ} reduce ${ARGS} --log ${LOG}/guided/seed-1.log
                                --out ${LOG}/guided/fuzz_planted.c --name planted
                        OUTPUT_VARIABLE rout ERROR_VARIABLE rerr RESULT_VARIABLE rrc)
        message("---- reduce (status ${rrc})\n${rout}${rerr}")
        if(NOT rrc EQUAL 0)
            message(FATAL_ERROR "fuzz-reduce did not reduce the planted fault")
        endif()
        file(READ ${LOG}/guided/fuzz_planted.c program)
        if(NOT program MATCHES "__NR_ioctl, r\\[[0-9]+\\], 0x4644d001, 0x5a17c0de\\);.*__NR_ioctl, r\\[[0-9]+\\], 0x4644d001, 0x2c4eb00c\\);.*__NR_ioctl, r\\[[0-9]+\\], 0x4644d001, 0x7b93f00d\\);")
            message(FATAL_ERROR "the reduced program lacks the three keyed ioctls in order:\n${program}")
        endif()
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
