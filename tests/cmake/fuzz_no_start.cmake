# fuzz.no_start (tests/tests.cmake): a guided seed whose root program set
# the user namespaces' limit to 0, so that the userns phase's workers
# could not start (tools/fuzz/no_start_fixture.cpp writes its log and
# programs), reduced on the board: the set-up's failure is to show again
# after the root program's two calls, in a program whose case runs them
# as a root worker and then sets up the userns worker.
#   FUZZ      the host's ovrin-fuzz
#   FIXTURE   fuzz-no-start-fixture
#   ARGS      ovrin-fuzz's board arguments (a ;-list)
#   DIR       where the seed's files and the program go
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${FIXTURE} ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fixture could not be written")
endif()
execute_process(COMMAND ${FUZZ} reduce ${ARGS} --seeds 1 --log ${DIR}/seed-1.log --out ${DIR}/fuzz_no_start.c
                        --name no_start
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the no-start was not reduced (status ${rc})")
endif()
if(NOT out MATCHES "reduced to 2 calls of 2 workers")
    message(FATAL_ERROR "the reduction kept other calls than the root program's two")
endif()
file(READ ${DIR}/fuzz_no_start.c program)
string(FIND "${program}" "fz_repro(FZ_PHASE_ROOT, 1, step0_worker1);\n\tfz_repro(FZ_PHASE_USERNS, 1, step1_worker1);" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the program does not run the root worker's calls, then the userns worker's set-up:\n${program}")
endif()
foreach(call "syscall4(__NR_openat, 0xffffff9c, 0x20000000, 0x1, 0x0);" "syscall3(__NR_write, r[5], 0x20000040, 0x2);")
    string(FIND "${program}" "${call}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the program lacks ${call}")
    endif()
endforeach()
