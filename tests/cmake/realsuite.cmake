# Included from tests/tests.cmake inside its simulator section, after the
# Debian image's boots: real projects' own test suites on the Debian image
# with its suites (debian-realsuite.cpio), one ctest entry
# realsuite.SUITE.NAME per module or stressor, judged by
# tests/realsuite/run-realsuite against tests/realsuite/expected (the tests
# that fail on the board, each with its reason).  Entries labelled
# realsuite_long run only in `make realsuites` (docs/testing.md, "Real
# suites"); the others in `make test` too.
# run-realsuite's verdict itself, on consoles a stand-in prints.
add_test(NAME check.run_realsuite COMMAND ${CMAKE_SOURCE_DIR}/tests/realsuite/check-run-realsuite ${CMAKE_SOURCE_DIR})
if(debian_ok)
    set(REALSUITE_IMAGE ${OVRIN_TARGET_OUT}/usr/debian-realsuite.cpio)
    set(REALSUITE_EXPECTED ${CMAKE_SOURCE_DIR}/tests/realsuite/expected)
    # ovrin_realsuite(SUITE NAME SECONDS [LONG]): SECONDS of the board's
    # time end a run that hangs.
    function(ovrin_realsuite suite name seconds)
        set(labels realsuite)
        if(ARGN STREQUAL "LONG")
            list(APPEND labels realsuite_long)
        endif()
        add_test(NAME realsuite.${suite}.${name}
            COMMAND ${CMAKE_SOURCE_DIR}/tests/realsuite/run-realsuite $<TARGET_FILE:ovrin-sim>
                    ${OVRIN_TARGET_OUT}/Image ${REALSUITE_IMAGE} ${REALSUITE_EXPECTED} ${suite} ${name} ${seconds}
                    ${OVRIN_SIM_MODEL} --check all --kernel-elf ${OVRIN_TARGET_OUT}/vmovrin --rng-seed ${RNG_SEED})
        set_tests_properties(realsuite.${suite}.${name} PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING} LABELS "${labels}")
    endfunction()

    # CPython's regression test modules: NAME SECONDS [LONG].
    foreach(row "test_os 600" "test_posix 300" "test_signal 600 LONG" "test_select 120" "test_selectors 300 LONG"
            "test_poll 300 LONG" "test_epoll 120 LONG" "test_socket 900" "test_subprocess 900 LONG"
            "test_threading 600 LONG" "test_fcntl 120" "test_mmap 300 LONG" "test_eintr 300 LONG" "test_pty 120")
        string(REPLACE " " ";" row "${row}")
        ovrin_realsuite(python ${row})
    endforeach()
    # stress-ng's stressors, one instance for 2 s each, verifying: in
    # make test those of sendfile and splice into sockets and files and of
    # /proc and sysfs, the rest only in make realsuites.
    foreach(s sock sendfile splice procfs sysfs)
        ovrin_realsuite(stress-ng ${s} 60)
    endforeach()
    foreach(s fork clone vfork pipe mmap mremap mprotect madvise futex sem-sysv msg mq shm-sysv epoll eventfd
            timerfd sigfd inotify fanotify rename link dir getdent flock lockf fcntl udp sockpair sockfd ptrace
            prctl seccomp tee vm-splice memfd pty pidfd aio io-uring)
        ovrin_realsuite(stress-ng ${s} 60 LONG)
    endforeach()
    # GLib's installed tests.
    ovrin_realsuite(glib network-monitor 60)
endif()
