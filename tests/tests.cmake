# Tests run by ctest that use the target build's outputs.  Host GoogleTest
# suites register themselves next to their programs in tools/.
set(OVRIN_TARGET_OUT ${CMAKE_BINARY_DIR}/target)

# Every run on the simulator models the caches' contents, so that a missing
# clean, invalidate or TLB flush shows as a failure; stores allocate in the
# data cache, so that what the kernel writes (a copied page, a file's code)
# stays there until cleaned, not only what it read first; and code fetched
# from a line the data cache wrote and no clean reached stops the run, even
# where an eviction happened to make memory right.
set(OVRIN_SIM_MODEL --cache-model --write-allocate --check-code-sync)
# The same inside one -DARGS=... argument of a test command.
string(REPLACE ";" "\\;" OVRIN_SIM_MODEL_ARG "${OVRIN_SIM_MODEL}")

# What a test finds never depends on how fast the host runs it: runs on the
# simulator end at a limit of virtual time (--time-limit) or instructions,
# and QEMU counts its time in instructions (-icount).  The one wall-clock
# limit, the same for every such test, only catches a run that hangs, and
# leaves room for a machine loaded many times over.
set(OVRIN_HANG_CEILING 1500)

# The bare-metal unit-test image under QEMU: the semihosting exit status
# carries the result.
find_program(QEMU_ARM qemu-system-arm REQUIRED)
add_test(NAME unit.qemu
    COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/run-qemu ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf)
# A case that traps unexpectedly fails alone: the runner's own check
# (tests/unit/ovtest/isolation_test.cpp) has four cases that trap (one of
# them on a thread of its own) and one after them that must still run and
# pass.
add_test(NAME unit.isolation.qemu
    COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/run-qemu ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf
            ovtest_isolation "pass=1 fail=4")
set_tests_properties(unit.qemu unit.isolation.qemu PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING}
    ENVIRONMENT OVRIN_HANG_CEILING=${OVRIN_HANG_CEILING})

# Every function and object that crosses a file boundary is declared in a
# header, never typed into a source file (tools/build/decl_scan.h).
set(OVRIN_DECL_ROOTS "")
foreach(dir arch init kernel mm fs ipc block security crypto certs drivers net io_uring lib stubs
        tests/ovtest tests/unit tests/bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir})
        list(APPEND OVRIN_DECL_ROOTS ${dir})
    endif()
endforeach()
add_test(NAME check.declarations COMMAND ovrin-decl-check ${OVRIN_DECL_ROOTS}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})

# The Debian image's package list never brings a development or header
# package in (scripts/debian-packages, which setup runs before fetching).
add_test(NAME check.debian_packages
    COMMAND ${CMAKE_SOURCE_DIR}/tests/setup/debian-package-list ${CMAKE_SOURCE_DIR})

# The Makefile's variables: wrong values refused before anything is
# built, good ones reaching the commands (tests/build/check-make-variables).
add_test(NAME check.make_variables
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-make-variables ${CMAKE_SOURCE_DIR})

# Every test's name is the same from build to build: none carries the
# printed value of a parameter.
add_test(NAME check.test_names_are_stable
    COMMAND sh -c "! ctest --test-dir '${CMAKE_BINARY_DIR}' -N | grep -F ' # '")

# The same sources build the same kernel wherever they sit and whenever
# they are built: a second build of a copy at another, longer path gives a
# byte-identical Image and vmovrin.  Its build folder is kept, so a run
# after the first recompiles only what changed.
add_test(NAME check.reproducible
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-reproducible ${CMAKE_SOURCE_DIR} ${OVRIN_TARGET_OUT}
            ${CMAKE_BINARY_DIR}/reproducible ${OVRIN_ARMEL_CACHE}
            $<TARGET_FILE:ovrin-mcount-table> $<TARGET_FILE:ovrin-kallsyms>
            $<TARGET_FILE:ovrin-sortextable> $<TARGET_FILE:ovrin-mkcpio> $<TARGET_FILE:ovrin-ksymtab>
            $<TARGET_FILE:ovrin-bl-absolute>)
# Started first (a high cost), so that the other tests run beside its build.
set_tests_properties(check.reproducible PROPERTIES TIMEOUT 900 PROCESSORS 4 COST 1000)

# The test disks, devices, drivers and families stay out of the delivered
# image: no symbol of a fixture the test images link is in its map.
find_program(ARM_NM arm-none-eabi-nm REQUIRED)
add_test(NAME check.delivered_image_has_no_test_fixtures
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-no-test-fixtures ${ARM_NM} ${OVRIN_TARGET_OUT})
# make size's goal for the uImage, apart from the partition's limit.
add_test(NAME check.size_goal
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-size-goal $<TARGET_FILE:ovrin-size> ${OVRIN_TARGET_OUT}/vmovrin.map)

# ---------------------------------------------------------------------------
# Board simulator, end to end: tests/sim/bootcheck.S (built by the target
# build) run on ovrin-sim checks the boot-loader contract on each board;
# tests/sim/irqcheck.S takes timer and UART interrupts, sleeping in WFI.
if(TARGET ovrin-sim)
    set(SIM_CHECK ${CMAKE_SOURCE_DIR}/tests/sim/run_sim_check.cmake)
    function(ovrin_sim_check name)
        cmake_parse_arguments(C "REPEAT" "STATUS;PROGRAM" "ARGS;EXPECT;UNEXPECTED" ${ARGN})
        if(NOT DEFINED C_STATUS)
            set(C_STATUS 0)
        endif()
        if(NOT DEFINED C_PROGRAM)
            set(C_PROGRAM bootcheck)
        endif()
        string(REPLACE ";" "\\;" args "${OVRIN_SIM_MODEL};${C_ARGS}")
        string(REPLACE ";" "\\;" expect "${C_EXPECT}")
        string(REPLACE ";" "\\;" unexpected "${C_UNEXPECTED}")
        add_test(NAME sim.board.${name}
            COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/${C_PROGRAM}.bin
                    -DARGS=${args} -DEXPECT=${expect} -DUNEXPECTED=${unexpected}
                    -DSTATUS=${C_STATUS} -DREPEAT=${C_REPEAT} -P ${SIM_CHECK})
    endfunction()

    ovrin_sim_check(bootcheck.kirkwood REPEAT
        ARGS --time-limit 1 --bootargs "console=ttyS0 bootcheck" --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S
             --mark-start "bootcheck: ram=" --mark-end "bootcheck: done"
        EXPECT "instructions between"
               "bootcheck: r0=00000000 r1=ffffffff r2=07f00000 cpsr="
               "d3 midr=56251311"
               "bootcheck: bootargs=console=ttyS0 bootcheck"
               "bootcheck: initrd-start=07e"
               "bootcheck: ram=10000000"
               "bootcheck: wfi woken by timer 1"
               "bootcheck: done"
               "scratch 0x00000002: 2003 instructions"
               "the board was reset"
        UNEXPECTED "no dtb")
    ovrin_sim_check(bootcheck.kirkwood_1g
        ARGS --time-limit 1 --ram 1G
        EXPECT "r2=07f00000" "bootcheck: bootargs=console=ttyS0,115200" "bootcheck: ram=40000000" "bootcheck: done")
    ovrin_sim_check(bootcheck.mv2120
        ARGS --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200"
        EXPECT "r0=00000000 r1=0000069d r2=00000100" "midr=41069260" "bootcheck: no dtb"
               "bootcheck: ram=10000000" "bootcheck: wfi woken by timer 1" "bootcheck: done")
    ovrin_sim_check(bootcheck.boot_data_refused
        ARGS --time-limit 1 --dtb-addr 0x100003 --midr 0x12345678
        EXPECT "r2=00100003" "midr=12345678" "bootcheck: no dtb" "bootcheck: done")
    ovrin_sim_check(bootcheck.r2_zero
        ARGS --time-limit 1 --r2 0
        EXPECT "r2=00000000" "bootcheck: no dtb" "bootcheck: done")
    ovrin_sim_check(exit_on_text
        ARGS --time-limit 1 --exit-on "ram="
        EXPECT "bootcheck: ram=" "console showed"
        UNEXPECTED "bootcheck: done")
    foreach(board kirkwood mv2120)
        ovrin_sim_check(irqcheck.${board} PROGRAM irqcheck REPEAT
            ARGS --board ${board} --time-limit 1 --send xyz
            EXPECT "irqcheck: ticks=00000014 rx=xyz" "the board was reset")
    endforeach()
    # An input record replays a run exactly: each byte arrives at the cycle
    # it arrived at in the recorded run.
    string(REPLACE ";" "\\;" replay_args "${OVRIN_SIM_MODEL};--time-limit;1")
    add_test(NAME sim.board.record_replay
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/irqcheck.bin
                -DARGS=${replay_args} -DINPUT=--send\;xyz
                -DRECORD=${CMAKE_BINARY_DIR}/irqcheck-input.rec -DEXPECT=rx=xyz
                -P ${CMAKE_SOURCE_DIR}/tests/sim/run_record_replay.cmake)
    ovrin_sim_check(time_limit STATUS 124
        ARGS --insn-limit 500
        EXPECT "virtual time limit"
        UNEXPECTED "bootcheck: done")
    # A time limit too long for the cycle counter is no limit: the
    # instruction limit ends the run, not an instant time-out.
    ovrin_sim_check(time_limit_beyond_the_counter STATUS 124
        ARGS --time-limit 1e12 --insn-limit 500
        EXPECT "virtual time limit" "ovrin-sim: 500 instructions"
        UNEXPECTED "bootcheck: done")
endif()

# ---------------------------------------------------------------------------
# The kernel Image booted on ovrin-sim: the boot entry and its failure
# paths.  The boot option "boottest" (arch/arm/kernel/boottest.cpp, a test
# aid) reports the values no ordinary message shows, on lines starting
# with "boottest: ".
if(TARGET ovrin-sim)
    set(BOOT_CHECK ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    function(ovrin_boot_check name)
        cmake_parse_arguments(C "CRLF;SILENT" "STATUS;SAME_REGEX;KERNEL;UART1"
            "ARGS;EXPECT;UNEXPECTED;SAME_AS;IN_ORDER;EXPECT_STDERR" ${ARGN})
        if(NOT DEFINED C_STATUS)
            set(C_STATUS 0)
        endif()
        if(NOT C_KERNEL)
            set(C_KERNEL Image)
        endif()
        set(extra "")
        if(DEFINED C_UART1)
            list(APPEND extra -DUART1=${C_UART1})
        endif()
        if(C_SAME_AS)
            string(REPLACE ";" "|" same "${OVRIN_SIM_MODEL};${C_SAME_AS}")
            list(APPEND extra -DSAME_AS=${same} -DSAME_REGEX=${C_SAME_REGEX})
        endif()
        string(REPLACE ";" "\\;" args "${OVRIN_SIM_MODEL};${C_ARGS}")
        string(REPLACE ";" "\\;" expect "${C_EXPECT}")
        string(REPLACE ";" "\\;" unexpected "${C_UNEXPECTED}")
        string(REPLACE ";" "\\;" in_order "${C_IN_ORDER}")
        string(REPLACE ";" "\\;" expect_stderr "${C_EXPECT_STDERR}")
        add_test(NAME boot.${name}
            COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/${C_KERNEL}
                    -DARGS=${args} -DEXPECT=${expect} -DUNEXPECTED=${unexpected}
                    -DSTATUS=${C_STATUS} -DCRLF=${C_CRLF} -DSILENT=${C_SILENT} -DIN_ORDER=${in_order}
                    -DEXPECT_STDERR=${expect_stderr} ${extra}
                    -P ${BOOT_CHECK})
        # Every boot ends at its virtual-time limit (the longest run some 360
        # million instructions with the cache model on).
        set_tests_properties(boot.${name} PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    endfunction()

    # A user program run as the first process, from an initramfs of the
    # target build (cmake/user.cmake): ovrin_user_boot_check(name PROGRAM
    # prog [INITRAMFS image] [KERNEL image] [ARGS ...] [EXPECT ...]) boots
    # the Image (or the KERNEL image: Image-devtest for the test devices)
    # with
    # <target build>/usr/IMAGE.cpio (default "tests"), starts /bin/PROG as
    # init ("rdinit=") and expects the test harness's verdict
    # "usertest: PROG: PASS" (usr/include/user/test.h), never its FAIL nor
    # a kernel oops (whatever a user program does, the kernel must refuse
    # it before it traps), and the exit status 0 in the panic that follows
    # process 1's end.
    function(ovrin_user_boot_check name)
        cmake_parse_arguments(U "" "PROGRAM;INITRAMFS;KERNEL" "ARGS;EXPECT" ${ARGN})
        if(NOT U_INITRAMFS)
            set(U_INITRAMFS tests)
        endif()
        if(NOT U_KERNEL)
            set(U_KERNEL Image)
        endif()
        ovrin_boot_check(user.${name} KERNEL ${U_KERNEL}
            ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/${U_INITRAMFS}.cpio
                 --bootargs "rdinit=/bin/${U_PROGRAM}" ${U_ARGS}
            EXPECT "usertest: ${U_PROGRAM}: PASS" "Attempted to kill init! exitcode=0x00000000" ${U_EXPECT}
            UNEXPECTED "usertest: ${U_PROGRAM}: FAIL" "Internal error: Oops")
    endfunction()

    # Device trees of boot tests: the simulator board's tree with additions.
    set(BOOT_DTB_DIR ${CMAKE_BINARY_DIR}/dts)
    # ovrin_boot_dtb(VAR path/name [INCLUDES other.dts...]): VAR names
    # name.dtb under BOOT_DTB_DIR, compiled from path/name.dts (under the
    # source root) over the simulator board's tree and the other sources
    # it includes, and built with the boot tests' trees.
    set(BOOT_DTBS "")
    function(ovrin_boot_dtb var src)
        cmake_parse_arguments(T "" "" "INCLUDES" ${ARGN})
        get_filename_component(name ${src} NAME)
        set(dtb ${BOOT_DTB_DIR}/${name}.dtb)
        set(deps "")
        foreach(d ${T_INCLUDES})
            list(APPEND deps ${CMAKE_SOURCE_DIR}/${d})
        endforeach()
        add_custom_command(OUTPUT ${dtb}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${BOOT_DTB_DIR}
            COMMAND ${DTC} -q -I dts -O dtb -i ${CMAKE_SOURCE_DIR}/arch/arm/boot/dts -o ${dtb}
                    ${CMAKE_SOURCE_DIR}/${src}.dts
            DEPENDS ${CMAKE_SOURCE_DIR}/${src}.dts ${deps}
                    ${CMAKE_SOURCE_DIR}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts
            COMMENT "Compiling ${name}.dtb")
        set(${var} ${dtb} PARENT_SCOPE)
        set(BOOT_DTBS ${BOOT_DTBS} ${dtb} PARENT_SCOPE)
    endfunction()
    ovrin_boot_dtb(RESERVED_MEMORY_DTB tests/boot/kirkwood-reserved-memory)
    ovrin_boot_dtb(UART_VARIANTS_DTB tests/boot/kirkwood-uart-variants)
    ovrin_boot_dtb(GPIO_CONSUMER_DTB tests/fixtures/gpio/kirkwood-gpio-consumer)
    ovrin_boot_dtb(REGULATOR_DTB tests/fixtures/power/kirkwood-regulator)
    ovrin_boot_dtb(NO_POWEROFF_DTB tests/boot/kirkwood-no-poweroff)
    ovrin_boot_dtb(THERMAL_DTB tests/fixtures/thermal/kirkwood-thermal)
    ovrin_boot_dtb(THERMAL_NOREG_DTB tests/boot/kirkwood-thermal-noreg)
    ovrin_boot_dtb(THERMAL_NO_POWEROFF_DTB tests/boot/kirkwood-thermal-no-poweroff INCLUDES tests/fixtures/thermal/kirkwood-thermal.dts)
    ovrin_boot_dtb(LEDS_DTB tests/fixtures/leds/kirkwood-leds)
    ovrin_boot_dtb(RTC_DTB tests/fixtures/rtc/kirkwood-rtc)
    ovrin_boot_dtb(NVMEM_DTB tests/fixtures/nvmem/kirkwood-nvmem)
    ovrin_boot_dtb(SUPPLY_DTB tests/fixtures/power/kirkwood-supply)
    add_custom_target(boot-test-dtbs ALL DEPENDS ${BOOT_DTBS})

    # Without a file system every boot ends in the missing-init panic,
    # which then waits for ever: the run stops at the panic's end line.
    set(UNTIL_PANIC --exit-on "end Kernel panic - not syncing")
    # No disk is ever found: a boot whose initramfs has no /init gets as far
    # as looking for init only when its root is a fresh ramfs (without it,
    # mounting the root panics "VFS: Unable to mount root fs").
    set(RAMFS_ROOT rootfstype=ramfs)

        # io.max (/etc/iomaxchecks): a shell in a child group limited to
        # 1 MiB/s of writes to memdiskd writes its 4 MiB in about four
        # seconds of the board's time, and the group's io.stat counts
        # them; the root group has no io.max and an unprivileged user
        # cannot lift the limit.  io.cost is then enabled on the disk, the
        # child given a weight (not by an unprivileged user) and written
        # from.
        ovrin_boot_check(busybox.iomax KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 memdisk.ioctls=1 rdinit=/etc/iomaxchecks"
            IN_ORDER "bb: io enabled for a child group"
                     "bb: the root group has no io.max"
                     "bb: io.max [DEV rbps=max wbps=1048576 riops=max wiops=max]"
                     "bb: an unprivileged user cannot lift the limit"
                     "bb: dd wrote 4 MiB"
                     "bb: the write took about 4 s"
                     "bb: io.stat counts 4194304 bytes written"
                     "bb: io.cost enabled"
                     "bb: a child group has no io.cost.qos"
                     "bb: io.weight set"
                     "bb: an unprivileged user cannot raise the weight"
                     "bb: dd wrote 1 MiB under io.cost"
                     "bb: io.stat shows the vrate"
                     "bb: io.max checks done"
                     "Attempted to kill init! exitcode=0x00000000")

    # Process 1 runs /init from the test initramfs on the ramfs root.  The
    # archive is packed at test time from the programs the target build
    # made (tests/boot/pack_initramfs.cmake): /init (usr/init/init.c) runs
    # every test program in a child of its own and exits with the number
    # that failed, which the missing-init panic's sibling reports.
    find_program(GZIP gzip REQUIRED)
    find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
    file(GLOB user_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/usr/tests/*.c)
    set(USER_TEST_NAMES "")
    foreach(src ${user_test_sources})
        get_filename_component(prog ${src} NAME_WE)
        list(APPEND USER_TEST_NAMES ${prog})
    endforeach()
    list(LENGTH USER_TEST_NAMES USER_TEST_COUNT)
    set(TEST_INITRAMFS ${CMAKE_BINARY_DIR}/initramfs/tests.cpio)
    string(REPLACE ";" "\\;" programs_arg "${USER_TEST_NAMES}")
    add_test(NAME user.pack_initramfs
        COMMAND ${CMAKE_COMMAND} -DMKCPIO=$<TARGET_FILE:ovrin-mkcpio> -DGZIP=${GZIP}
                -DOBJCOPY=${ARM_OBJCOPY}
                -DUSR=${OVRIN_TARGET_OUT}/usr -DPROGRAMS=${programs_arg} -DOUT=${TEST_INITRAMFS}
                -P ${CMAKE_SOURCE_DIR}/tests/boot/pack_initramfs.cmake)
    set_tests_properties(user.pack_initramfs PROPERTIES FIXTURES_SETUP test_initramfs)
    # The line the console test program asks for (usr/tests/console_echo.c),
    # typed on the console once it asks.
    set(CONSOLE_LINE --send-on "console_echo: type a line" "echo-me 35\\n")
    # ovrin_init_boot_check(name ARGS ... [IN_ORDER ...]): a boot of the
    # test initramfs.  The limit only catches a hung run: every program
    # after the audit one runs with audited calls, and the whole run came
    # to some 10 virtual seconds.
    function(ovrin_init_boot_check name)
        cmake_parse_arguments(I "" "" "ARGS;IN_ORDER;EXPECT" ${ARGN})
        ovrin_boot_check(${name}
            ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${TEST_INITRAMFS} ${CONSOLE_LINE} ${I_ARGS}
            IN_ORDER ${I_IN_ORDER} EXPECT ${I_EXPECT} UNEXPECTED "Internal error: Oops")
        set_tests_properties(boot.${name} PROPERTIES FIXTURES_REQUIRED test_initramfs)
    endfunction()
    ovrin_init_boot_check(user.init
        IN_ORDER "Trying to unpack rootfs image as initramfs..." "Run /init as init process"
                 "usertest: selftest: PASS"
                 "init: 0 of ${USER_TEST_COUNT} programs failed"
                 "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000000\n")
    # The words after the program name choose the programs; one that cannot
    # be run counts as a failure, and the others still run.
    ovrin_init_boot_check(user.init_counts_failures
        ARGS --bootargs "missing selftest"
        IN_ORDER "init: cannot run /bin/missing: -2" "usertest: selftest: PASS" "init: 1 of 2 programs failed"
                 "Attempted to kill init! exitcode=0x00000100")
    ovrin_user_boot_check(selftest PROGRAM selftest)
    ovrin_user_boot_check(kernel_symbols PROGRAM kernel_symbols)
    # Process 1's standard input and output are /dev/console, the terminal
    # of ttyS0: the line typed after the prompt is echoed and read whole.
    ovrin_user_boot_check(console_echo PROGRAM console_echo ARGS ${CONSOLE_LINE}
        EXPECT "console_echo: type a line\necho-me 35\n")
    ovrin_user_boot_check(files PROGRAM files)
    # The RTC device on the board with the test RTC (tests/fixtures/rtc).
    ovrin_user_boot_check(rtc KERNEL Image-devtest PROGRAM rtc ARGS --dtb ${RTC_DTB} --time-limit 15
        EXPECT "test-rtc f1020f20.rtc: setting system clock to 2026-01-01T00:00:00 UTC (1767225600)")
    # The "nvmem" files of the memory-backed providers (tests/fixtures/nvmem).
    ovrin_user_boot_check(nvmem KERNEL Image-devtest PROGRAM nvmem ARGS --dtb ${NVMEM_DTB})
    # The files of the test battery (tests/fixtures/power).
    ovrin_user_boot_check(power_supply KERNEL Image-devtest PROGRAM power_supply ARGS --dtb ${SUPPLY_DTB})
    # File locks and leases between processes, and their listing.
    ovrin_user_boot_check(locks PROGRAM locks)
    # Extended attributes on sysfs.
    ovrin_user_boot_check(xattr PROGRAM xattr)
    ovrin_user_boot_check(sync PROGRAM sync)
    ovrin_user_boot_check(coredump PROGRAM coredump)
    ovrin_user_boot_check(sockets PROGRAM sockets)
    # IPv4 sockets: the types and protocols served, bind and names, the
    # rights raw sockets, low ports and socket options need.
    ovrin_user_boot_check(inet PROGRAM inet)
    # Netlink groups and destinations by right.
    ovrin_user_boot_check(netlink PROGRAM netlink)
    # Queueing disciplines on lo: add, show with counters, replace,
    # delete; changes only by the namespace's administrator.
    ovrin_user_boot_check(tc PROGRAM tc)
    # Audit's netlink protocol: the status, the daemon, user messages,
    # features, rules and the records of an audited call.
    ovrin_user_boot_check(audit PROGRAM audit)
    # Audit rules with AppArmor's label field.
    ovrin_user_boot_check(audit_labels PROGRAM audit_labels)
    # Audit's socket under malformed, cut, oversized and random datagrams,
    # many senders at once and senders gone before their replies.
    ovrin_user_boot_check(audit_socket PROGRAM audit_socket)
    # UDP over 127.0.0.1 between two processes, its listing and refusals;
    # UDP-Lite of partial coverage and /proc/net/udplite.
    ovrin_user_boot_check(udp PROGRAM udp)
    # Ping sockets: who may open one by "ping_group_range", an echo of
    # 127.0.0.1 by nobody and by root of a new user namespace, /proc/net/icmp.
    ovrin_user_boot_check(ping PROGRAM ping)
    # A socket's IPsec policy option: the right it needs, its size limit.
    ovrin_user_boot_check(xfrm PROGRAM xfrm)
    # UNIX-domain sockets: types and names, connections, messages,
    # descriptors and credentials passed, the collector, /proc/net/unix.
    ovrin_user_boot_check(unix PROGRAM unix ARGS --time-limit 20)
    # A listener connecting to its own name, as an unprivileged user.
    ovrin_user_boot_check(unix_self PROGRAM unix_self)
    # TCP over 127.0.0.1: connections, 4 MiB each way between two
    # processes, half closes, resets, refusals, TIME-WAIT, urgent data and
    # SIGPIPE.
    ovrin_user_boot_check(tcp PROGRAM tcp ARGS --time-limit 60)
    # TCP-level options: the information record of a connection and of a
    # listener, zero-copy receive through a TCP mapping, repair refused
    # without the right.
    ovrin_user_boot_check(tcp_options PROGRAM tcp_options)
    # MD5 signatures on 127.0.0.1: matching keys connect, another key or
    # none never does, bad key records refused.
    ovrin_user_boot_check(tcp_md5 PROGRAM tcp_md5)
    # Multicast routing driven by a small daemon: the options' refusals
    # (wrong socket, second daemon, sizes, no right unprivileged and as
    # root of a user namespace), an upcall for a packet arriving in a PIM
    # register, the entry installed and the packet forwarded onto lo.
    ovrin_user_boot_check(mroute PROGRAM mroute)
    # Fast Open on 127.0.0.1 in a namespace of its own: data with the SYN
    # waiting at accept (MSG_FASTOPEN, deferred connect), a cookie asked
    # for, both refused with the client bit off.
    ovrin_user_boot_check(tcp_fastopen PROGRAM tcp_fastopen)
    # sendfile and splice to the console and to a terminal node: what they
    # send reaches the console.
    ovrin_user_boot_check(tty_splice PROGRAM tty_splice
        EXPECT "tty_splice: sent to the console by sendfile\n" "tty_splice: sent to ttyS0 by sendfile\n"
               "tty_splice: spliced from a pipe to the console\n")
    ovrin_user_boot_check(limits PROGRAM limits)
    # Scheduling policies, priorities, the attribute record, affinity and
    # nice as a program sets and reads them.
    ovrin_user_boot_check(sched_calls PROGRAM sched_calls)
    # I/O priorities: bad values and targets, the refusals of an ordinary
    # user and of the root of a new user namespace, a group's best.
    ovrin_user_boot_check(ioprio PROGRAM ioprio)
    # The reboot call's refusals and the commands that leave the system up.
    ovrin_user_boot_check(reboot PROGRAM reboot)
    # The CPU's frequency and idle files: what root may write, and the
    # refusals of ordinary users, a new user namespace's root and root
    # without the administration capability.
    ovrin_user_boot_check(cpu_sysfs PROGRAM cpu_sysfs)
    # A restart command of 300 characters reaches the log cut to 255, and
    # the board resets.
    ovrin_boot_check(user.restart_command
        ARGS --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio --bootargs "rdinit=/bin/restart_command"
        EXPECT "reboot: Restarting system with command 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu'\n"
        EXPECT_STDERR "ovrin-sim: the board was reset"
        UNEXPECTED "Oops")
    # The memory devices; the line written to /dev/kmsg reaches the console.
    ovrin_user_boot_check(memdev PROGRAM memdev EXPECT "memdev: a line from user space")
    # A PCI function's sysfs and /proc/bus/pci files, its BAR mappings and the
    # pciconfig calls, with the refusals to callers without the rights.
    # The endpoint's driver line shows that the cases found it.
    ovrin_user_boot_check(pci_views KERNEL Image-devtest PROGRAM pci_views ARGS --pcie-link up --pcie-rom --pcie-vpd --time-limit 20
        EXPECT "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965")
    # The CPU latency limit through /dev/cpu_dma_latency.
    ovrin_user_boot_check(pm_qos PROGRAM pm_qos)
    # kexec_load's refusals and checks, and the switch that turns it off.
    ovrin_user_boot_check(kexec PROGRAM kexec)
    # A second kernel loaded with kexec_load and started by reboot's kexec
    # command: the same image with the boot's device tree, whose command
    # line the loader changes so that the second boot is told apart; the
    # initramfs is kept in memory for it.
    ovrin_boot_check(kexec.reboot
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/kexec.cpio
             --bootargs "rdinit=/init retain_initrd kexec_stage=1"
        IN_ORDER "kexec_boot: loaded" "kexec_core: Starting new kernel" "Bye!" "Booting Ovrin on physical CPU 0x0"
                 "kexec_stage=2" "kexec_boot: the second kernel reached /init"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops")
    # A crash image in a 16 MiB region at 128 MiB: the panic of process
    # 1's end enters it, with the region as its memory.
    ovrin_boot_check(kexec.crash
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/kexec.cpio
             --bootargs "rdinit=/init crashkernel=16M kexec_crash kexec_stage=1 Xmem=16M@128M"
        IN_ORDER "kexec_boot: crash kernel loaded at 0x8000000" "Kernel panic - not syncing: Attempted to kill init!"
                 "Loading crashdump kernel..." "Bye!" "Booting Ovrin on physical CPU 0x0"
                 "Kernel command line: rdinit=/init crashkernel=16M kexec_crash kexec_stage=2  mem=16M@128M"
        UNEXPECTED "Internal error: Oops")
    # The same with a crash region reserved at start-up.
    ovrin_boot_check(user.kexec_crash
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "rdinit=/bin/kexec crashkernel=8M"
        EXPECT "Reserving 8MB of memory at 128MB for crashkernel (System RAM: 256MB)" "usertest: kexec: PASS"
               "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: kexec: FAIL" "Internal error: Oops")
    # /dev/i2c-0 on the board's TWSI bus, alone as process 1 (boot.user.init
    # runs it among the rest).
    ovrin_user_boot_check(i2cdev PROGRAM i2cdev)
    # /dev/spidev0.0 on the test loopback controller, loaded and unloaded
    # by the program itself.
    ovrin_user_boot_check(spidev PROGRAM spidev)
    # A block device's node: on the test image with memdisk0 every case
    # runs (boot.user.init runs the program where no disk exists).
    ovrin_boot_check(user.blockdev KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 rdinit=/bin/blockdev"
        EXPECT "usertest: blockdev: PASS" "blockdev: memdisk0 checked" "Attempted to kill init! exitcode=0x00000000"
               "warning: process `blockdev' used the obsolete bdflush system call" "Fix your initscripts?"
        UNEXPECTED "usertest: blockdev: FAIL" "Internal error: Oops" "WARNING:")
    # Block I/O tracing on memdisk0: the trace ioctls, the relay file's
    # records, "msg" and "dropped", the disk's sysfs "trace" attributes.
    ovrin_boot_check(user.blktrace KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 rdinit=/bin/blktrace"
        EXPECT "usertest: blktrace: PASS" "blktrace: Concurrent blktraces are not allowed on memdisk0"
               "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: blktrace: FAIL" "Internal error: Oops" "WARNING:")
    # A verity file on the test image's "verfs": enabling, measuring,
    # reading, and a block gone bad failing its read.
    ovrin_boot_check(user.verity KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 rdinit=/bin/verity"
        EXPECT "usertest: verity: PASS" "verity: verfs checked" "Attempted to kill init! exitcode=0x00000000"
               "FILE CORRUPTED! index=5, level=-1"
        UNEXPECTED "usertest: verity: FAIL" "Internal error: Oops" "WARNING:")
    # Quotas on the test image's "quotafs", mounted from memdisk0: limits
    # read back, a user's writes and files stop at the hard limits, and
    # only the administrator reads others' records.
    ovrin_boot_check(user.quota_disk KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 rdinit=/bin/quota"
        EXPECT "usertest: quota: PASS" "quota: quotafs checked" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: quota: FAIL" "Internal error: Oops" "WARNING:")
    # The block-device ioctls on the test image with memdiskd (discards,
    # one partition) and memdiskh (2^41 bytes).
    ovrin_boot_check(user.blkdev_ioctl KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 memdisk.ioctls=1 rdinit=/bin/blkdev_ioctl"
        EXPECT "usertest: blkdev_ioctl: PASS" "blkdev_ioctl: memdiskd checked" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: blkdev_ioctl: FAIL" "Internal error: Oops" "WARNING:")
    # SCSI commands through memdisks' block device and bsg node, and
    # transport requests through memxport's (memdisk.scsi=1).
    ovrin_boot_check(user.scsi_pt KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 memdisk.scsi=1 rdinit=/bin/scsi_pt"
        EXPECT "usertest: scsi_pt: PASS" "scsi_pt: memdisks and memxport checked" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: scsi_pt: FAIL" "Internal error: Oops" "WARNING:")
    ovrin_user_boot_check(posix_timers PROGRAM posix_timers)
    ovrin_user_boot_check(timeadj PROGRAM timeadj)
    ovrin_user_boot_check(perf_events PROGRAM perf_events)
    # Control-group counters opened and closed in every order: no
    # processor context left switching with the groups.
    ovrin_user_boot_check(perf_cgroup PROGRAM perf_cgroup)
    # Counters that follow a program's children through fork and exit.
    ovrin_user_boot_check(perf_inherit PROGRAM perf_inherit)
    # AppArmor's policy files and process attributes; a wrong change_hat
    # token kills the task with a record that, like every log line, never
    # shows a token.  Files by name: a denial's record, a directory named
    # with its slash, a disconnected name without its leading slash; exec's
    # refusals, and a descriptor the new label may not inherit.
    ovrin_boot_check(user.apparmor
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "rdinit=/bin/apparmor apparmor.debug=1 loglevel=8"
        EXPECT "usertest: apparmor: PASS" "Attempted to kill init! exitcode=0x00000000"
            "apparmor=\"KILLED\" operation=\"change_hat\" info=\"failed token match\" error=-13 profile=\"hatty//h\""
            "requested_mask=\"change_hat\" denied_mask=\"change_hat\" fsuid=0 ouid=0 target=\"hatty\""
            "AppArmor: change_hat: Invalid input"
            "apparmor=\"DENIED\" operation=\"open\" profile=\"filer\" name=\"/tmp/aa/no\""
            "requested_mask=\"r\" denied_mask=\"r\" fsuid=0 ouid=0"
            "operation=\"open\" profile=\"filer\" name=\"/tmp/aa/nodir/\""
            "operation=\"open\" info=\"Failed name lookup - disconnected path\" error=-13 profile=\"filer\" name=\"tmp/aa/mnt/f\""
            "apparmor=\"DENIED\" operation=\"exec\" profile=\"nox\" name=\"/bin/apparmor\""
            "operation=\"exec\" info=\"no new privs\" error=-1 profile=\"px-er\""
            "operation=\"exec\" info=\"ptrace prevents transition\" error=-1 profile=\"px-er\""
            "operation=\"file_inherit\" profile=\"reader\" name=\"/tmp/aa/no\""
        UNEXPECTED "usertest: apparmor: FAIL" "Internal error: Oops" "5eed5eed" "5EED5EED")
    # AppArmor's mount, unmount and pivot_root rules.
    ovrin_user_boot_check(apparmor_mount PROGRAM apparmor_mount)
    # AppArmor on operations that change names: each allowed by one
    # profile and refused by another, with the refusal's record.
    ovrin_user_boot_check(apparmor_paths PROGRAM apparmor_paths
        EXPECT "apparmor=\"DENIED\" operation=\"link\" profile=\"pa-deny\" name=\"/pa/k\"")
    # AppArmor's private policy file system: the link to it, loads into a
    # namespace it made, a profile's directory across a replacement.
    ovrin_user_boot_check(apparmor_fs PROGRAM apparmor_fs)
    # Keys through the three calls, and request-key upcalls through a
    # recorder the program installs as /sbin/request-key.
    ovrin_user_boot_check(keys PROGRAM keys)
    # Certificates as asymmetric keys and keyrings restricted to a CA.
    ovrin_user_boot_check(asymkeys PROGRAM asymkeys)
    # Diffie-Hellman and its key derivation through keyctl.
    ovrin_user_boot_check(keydh PROGRAM keydh)
    # Query, encrypt and verify with an asymmetric key through keyctl.
    ovrin_user_boot_check(keypkey PROGRAM keypkey)
    # The GPIO test consumer on its board (tests/fixtures/gpio): its output
    # toggles as the simulator's GPIO log shows, and the two edges driven
    # onto its input reach its handler, whose count the program waits for.
    ovrin_boot_check(user.gpio_edges KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "rdinit=/bin/gpio_edges" --dtb ${GPIO_CONSUMER_DTB}
             --gpio-log --gpio-in 12=1@100ms --gpio-in 12=0@150ms
        EXPECT "usertest: gpio_edges: PASS" "Attempted to kill init! exitcode=0x00000000"
               "out gpio 40, in gpio 12 on interrupt"
        IN_ORDER "gpio-test-consumer: edge 1, in 1" "gpio-test-consumer: edge 2, in 0"
        UNEXPECTED "usertest: gpio_edges: FAIL" "Internal error: Oops" "gpio-test-consumer: edge 3"
        EXPECT_STDERR "ovrin-sim: gpio 40 high at" "ovrin-sim: gpio 40 low at"
                      "ovrin-sim: gpio 12 high at 0.100000 s" "ovrin-sim: gpio 12 low at 0.150000 s")
    # The GPIO banks through their character devices and the "gpio" class:
    # a line the program drives shows in the simulator's GPIO log, the two
    # edges driven onto line 12 come back as events, and those on line 13
    # wake a poller of its exported "value".
    ovrin_boot_check(user.gpio_cdev
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "rdinit=/bin/gpio_cdev gpio_cdev_edges" --gpio-log --gpio-in 12=1@1s --gpio-in 12=0@1.1s
             --gpio-in 13=1@1.5s --gpio-in 13=0@1.6s
        EXPECT "usertest: gpio_cdev: PASS" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: gpio_cdev: FAIL" "Internal error: Oops"
        EXPECT_STDERR "ovrin-sim: gpio 5 high at" "ovrin-sim: gpio 5 low at"
                      "ovrin-sim: gpio 12 high at 1.000000 s" "ovrin-sim: gpio 12 low at 1.100000 s")
    # Bad calls get their exact errors and lose nothing; memory maps and
    # the break; pipes between processes.
    ovrin_user_boot_check(badcalls PROGRAM badcalls)
    ovrin_user_boot_check(memory PROGRAM memory)
    # Access-pattern advice and readahead: the values and descriptors taken.
    ovrin_user_boot_check(fadvise PROGRAM fadvise)
    # Out of memory in 32 MiB without swap: the killer's victims (process 1
    # of a pid namespace among them, never the system's) and the report of
    # each kill.
    ovrin_boot_check(user.oom
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --ram 32M --bootargs "rdinit=/bin/oom mem=32M"
        EXPECT "usertest: oom: PASS" "Attempted to kill init! exitcode=0x00000000"
               "invoked oom-killer: gfp_mask=" "Out of memory: Killed process "
               "Out of memory (oom_kill_allocating_task): Killed process "
        UNEXPECTED "usertest: oom: FAIL" "Internal error: Oops" "Out of memory: Killed process 1 ")
    # With 1 GiB the page tables of user space come from high memory: the
    # shared and private maps of one file page in one space reach the
    # other's entry through a temporary map.
    ovrin_user_boot_check(memory.highmem PROGRAM memory ARGS --ram 1G)
    # A file cut short under its maps: SIGBUS past the end, zeroes after it.
    ovrin_user_boot_check(truncate_mmap PROGRAM truncate_mmap)
    # Shared anonymous memory between a parent and its child; memory files'
    # data, holes and reserved ranges, and their seals.
    ovrin_user_boot_check(shm_anon PROGRAM shm_anon)
    ovrin_user_boot_check(memfd PROGRAM memfd)
    # tmpfs options, remounts and limits, with the refusals' lines.
    ovrin_user_boot_check(tmpfs PROGRAM tmpfs
        EXPECT "tmpfs: Bad value for 'size'" "tmpfs: Bad value for 'nr_inodes'" "tmpfs: Unsupported parameter 'huge'"
               "tmpfs: Unsupported parameter 'mpol'" "tmpfs: Cannot use inode64 with <64bit inums in kernel"
               "tmpfs: Unknown parameter 'nosuchoption'" "tmpfs: Cannot retroactively limit size"
               "tmpfs: Too few inodes for current use")
    # File handles of tmpfs files and directories: reopened, stale, crafted,
    # and refused without the capability.
    ovrin_user_boot_check(fhandle PROGRAM fhandle)
    # Disk-quota control where no file system keeps quotas.
    ovrin_user_boot_check(quota PROGRAM quota)
    # Memory advice, locking and residency.
    ovrin_user_boot_check(madvise PROGRAM madvise)
    # Maps of files on a noexec mount never execute.
    ovrin_user_boot_check(noexec_maps PROGRAM noexec_maps)
    ovrin_user_boot_check(pipes PROGRAM pipes)
    # One page through several mappings under the cache model: code written
    # to a file and run, two maps of a file page, write() under a map,
    # copies on write (usr/tests/coherence.c).
    ovrin_user_boot_check(coherence PROGRAM coherence)
    # Long and short copies to and from user memory: every alignment, and
    # the protections of the pages they touch.
    ovrin_user_boot_check(usercopy PROGRAM usercopy)
    # Without a unit the probe's read is undefined and nothing is set up.
    ovrin_boot_check(vfp.not_present
        ARGS ${UNTIL_PANIC} --time-limit 1
        EXPECT "VFP support v0.3: not present\n")
    # The VFP unit, on a board that has one: lazy switching, bounces
    # finished in software, traps and signal frames.
    ovrin_user_boot_check(vfp PROGRAM vfp ARGS --vfp
        EXPECT "VFP support v0.3: implementor 56 architecture 1 part 10 variant 0 rev 0\n"
               "VFP: Error: unhandled bounce\n" "VFP: EXC 0x40000000 SCR 0x00010000 INST 0xeeb24a40\n"
               "VFP: s30: 0x")
    # Misaligned accesses under each policy of /proc/cpu/alignment; the
    # load-multiple the fix-up refuses is reported before its SIGBUS.
    ovrin_user_boot_check(alignment PROGRAM alignment
        EXPECT "Alignment trap: not handling ldm with s-bit set"
               "Unhandled fault: alignment exception (0x001) at 0x")
    ovrin_user_boot_check(ns PROGRAM ns)
    # Mount namespaces: private mounts, setns back, namespace files.
    ovrin_user_boot_check(mntns PROGRAM mntns)
    # Control groups: limits, moving processes, events, clone3 into a group,
    # CPU statistics, BPF arrays of cgroups.
    ovrin_user_boot_check(cgroup2 PROGRAM cgroup2)
    # Sockets in control groups: the group a socket is made in, kept by
    # accepted sockets, holding a removed group until the last one closes.
    ovrin_user_boot_check(sock_cgroup PROGRAM sock_cgroup)
    # Controllers: enabling and disabling them, the process-number limits
    # and the one log line of each group's first refused fork.
    ovrin_user_boot_check(cgroup_ctl PROGRAM cgroup_ctl
        EXPECT "cgroup: fork rejected by pids controller in /p\n"
               "cgroup: fork rejected by pids controller in /p/q\n")
    # Legacy hierarchies: mount options and messages, "tasks" and
    # "cgroup.procs", the legacy freezer, the release agent; net_prio is
    # refused on them.
    ovrin_user_boot_check(cgroup_v1 PROGRAM cgroup_v1
        ARGS --bootargs "rdinit=/bin/cgroup_v1 cgroup_no_v1=net_prio"
        EXPECT "Disabling net_prio control group subsystem in v1 mounts\n")
    # The device control group: a denying group's tasks refused the null
    # device's open and node; only the administrator changes a group.
    ovrin_user_boot_check(devcgroup PROGRAM devcgroup)
    # The scheduler's views and calls: membarrier's commands and
    # registrations.
    ovrin_user_boot_check(sched_views PROGRAM sched_views)
    # Function tracing's files: bad words refused, unprivileged writers too.
    ovrin_user_boot_check(ftrace PROGRAM ftrace)
    # Root writers side by side: filter sets against tracer switches, and
    # triggers of every kind on one event; no warning, no hang.
    ovrin_user_boot_check(trace_writers PROGRAM trace_writers)
    # Tracing's control files, markers, readers and saved names; the
    # unprivileged change none of them.
    ovrin_user_boot_check(tracefs PROGRAM tracefs)
    # Boot options: a tracer started as it registers, options, a buffer of
    # at least a page, a clock that is none, warnings and oopses.
    ovrin_user_boot_check(tracefs_boot_options PROGRAM tracefs
        ARGS --bootargs "rdinit=/bin/tracefs ftrace=function trace_buf_size=100 trace_options=nosym-offset,nooverwrite trace_clock=nosuch traceoff_on_warning ftrace_dump_on_oops=orig_cpu"
        EXPECT "Starting tracer 'function'\n" "Trace clock nosuch not defined, going back to default\n")
    # The dump key prints the buffer, then an empty one.
    ovrin_user_boot_check(tracefs_dump PROGRAM tracefs
        ARGS --bootargs "rdinit=/bin/tracefs tracefs_dump"
        EXPECT "Dumping ftrace buffer:\n" "tracing_mark_write: before the dump\n"
               "   (ftrace buffer empty)\n")
    # Events named at boot are on when process 1 starts; an empty word is
    # skipped and one naming nothing warns.
    ovrin_user_boot_check(ftrace_boot_events PROGRAM ftrace
        ARGS --bootargs "rdinit=/bin/ftrace trace_event=sched:sched_switch,,nosuch:event"
        EXPECT "Failed to enable trace event: nosuch:event\n")
    # Start-up's own events, named at boot, are in the trace when process 1
    # reads it: the initcall levels as they began, the calls and results.
    ovrin_user_boot_check(boot_trace_initcalls PROGRAM boot_trace
        ARGS --bootargs "rdinit=/bin/boot_trace trace_event=initcall:*")
    # Pressure-stall files and triggers; with "psi=0" they are gone or
    # refuse.
    ovrin_user_boot_check(pressure PROGRAM pressure)
    ovrin_user_boot_check(pressure_off PROGRAM pressure
        ARGS --bootargs "rdinit=/bin/pressure psi=0")
    # A memory trigger fires once a child's allocations stall in reclaim
    # on a small machine.
    ovrin_user_boot_check(pressure_stall PROGRAM pressure
        ARGS --ram 32M --bootargs "rdinit=/bin/pressure mem=32M")
    # File systems built through a context descriptor: fsopen, fsconfig,
    # fsmount and fspick, and the messages a context logs.
    ovrin_user_boot_check(fsctx PROGRAM fsctx)
    # Signal delivery and the return from handlers; fork, exec and wait
    # from the parent's side (as process 1 here, so the orphan comes back
    # to the program itself; under /init in user.init it goes to /init).
    ovrin_user_boot_check(signals PROGRAM signals)
    # The alternate stack, sigsuspend, sigtimedwait and interrupted sleeps.
    ovrin_user_boot_check(signal_waits PROGRAM signal_waits)
    ovrin_user_boot_check(procs PROGRAM procs)
    # pidfds from clone and clone3, polled, signalled and asked for
    # descriptors; exec by a thread that is not the leader; tracing, with
    # process 1 itself traced through a group stop.
    ovrin_user_boot_check(pidfd PROGRAM pidfd)
    # bpf(): a socket filter loaded and described, an array map written,
    # frozen and mapped, and loads that fail leaving nothing.
    ovrin_user_boot_check(bpf PROGRAM bpf)
    # A socket filter keeping datagrams by an array map's value, its unsafe
    # twins refused, as root and as ordinary users the sysctl lets in.
    ovrin_user_boot_check(bpf_filter PROGRAM bpf_filter)
    # Hash and LRU tables: creation limits, full tables, update modes, key
    # walks, per-CPU slices, and the rights LRU tables and fixed seeds need.
    ovrin_user_boot_check(bpf_hash PROGRAM bpf_hash)
    # Queue and stack maps: order, a full store, keyed commands, rights.
    ovrin_user_boot_check(bpf_queue PROGRAM bpf_queue)
    # Tries, stack traces and device-bound maps: creation refusals,
    # rights, keys from user space.
    ovrin_user_boot_check(bpf_map_kinds PROGRAM bpf_map_kinds)
    # Ring buffers: sizes, mappings and their rights, records written by a
    # socket filter and read through the mapping (one wrapping past the
    # end), a consumer that does not move, poll.
    ovrin_user_boot_check(bpf_ring PROGRAM bpf_ring)
    # Maps of maps: templates, what may be stored, IDs read back, a filter
    # reaching the inner map.
    ovrin_user_boot_check(bpf_inner PROGRAM bpf_inner)
    # Arrays of perf events: what they take, and how long a slot lives.
    ovrin_user_boot_check(bpf_perf_arrays PROGRAM bpf_perf_arrays)
    # Reuseport socket arrays: what a slot takes, cookies, slots emptied by
    # close and delete, a group's program steering by slot 0, rights.
    ovrin_user_boot_check(bpf_reuseport PROGRAM bpf_reuseport)
    # Namespace attachments: flow-dissector links and direct attachment,
    # 64 socket-lookup links, queries, a namespace that dies under a link.
    ovrin_user_boot_check(bpf_netns PROGRAM bpf_netns)
    # Device maps: creation, array slots and hash keys with their programs'
    # IDs read back, a device leaving with its namespace, rights.
    ovrin_user_boot_check(bpf_devmap PROGRAM bpf_devmap)
    # CPU maps: creation, the one slot with its program's ID read back, its
    # thread coming and going with the entry, rights.
    ovrin_user_boot_check(bpf_cpumap PROGRAM bpf_cpumap)
    # Test runs of networking programs: sizes, what each type sees and
    # hands back, contexts in and out, repeats, cut output, XDP frames.
    ovrin_user_boot_check(bpf_net PROGRAM bpf_net)
    # The same on the test image, where a route's transmit program also
    # pushes a header that the other end of a netsim cable receives.
    ovrin_boot_check(user.bpf_net_lwt KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 rdinit=/bin/bpf_net"
        EXPECT "usertest: bpf_net: PASS" "bpf_net: lwt route checked" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: bpf_net: FAIL" "Internal error: Oops" "WARNING:")
    # The BPF file system: mounts, pins, gets, lifetimes, refusals, the
    # text of a pinned map whose values BTF describes.
    ovrin_user_boot_check(bpffs PROGRAM bpffs)
    ovrin_user_boot_check(exec_thread PROGRAM exec_thread)
    # Set-id programs, programs named by a descriptor, a noexec mount, the
    # descriptors and the text a new program gets.
    ovrin_user_boot_check(exec_modes PROGRAM exec_modes)
    ovrin_user_boot_check(ptrace PROGRAM ptrace)
    # Threads of a thread library: futex locks, joins on the cleared
    # thread id, robust and priority-inheritance locks whose owner dies,
    # restartable sequences (a section whose abort address does not follow
    # the signature is reported).
    # The events of a process's life, its signals, interval timers and
    # control groups, read back from a tracing instance.
    ovrin_user_boot_check(proc_events PROGRAM proc_events)
    ovrin_user_boot_check(threads PROGRAM threads
        EXPECT "Possible attack attempt. Unexpected rseq signature 0xe3a00000, expecting 0x53053053 (pid=")
    # Sandboxes: strict mode, filter verdicts and a supervisor answering
    # blocked calls.
    ovrin_user_boot_check(seccomp PROGRAM seccomp)
    # Process control: prctl, parent-death signals, subreapers.
    ovrin_user_boot_check(procctl PROGRAM procctl)
    ovrin_user_boot_check(sysctl_fs PROGRAM sysctl_fs)
    # POSIX message queues, IPC namespaces and the IPC sysctls.
    ovrin_user_boot_check(mqueue PROGRAM mqueue)
    # Event loops: epoll, eventfd, signalfd, timerfd and asynchronous I/O,
    # all in one loop on the Kirkwood board.
    ovrin_user_boot_check(events PROGRAM events)
    # io_uring: rings mapped from the instance, batches, chains, reads and
    # writes, overflow and waits.
    ovrin_user_boot_check(uring PROGRAM uring)
    # What io_uring takes from the program and holds across a wait or a
    # teardown: vectors copied once, registered tables released in order,
    # a refused set-up that leaves nothing behind.
    ovrin_user_boot_check(uring_lifetimes PROGRAM uring_lifetimes ARGS --time-limit 20)
    # Reads and writes of files with only the plain read and write calls.
    ovrin_user_boot_check(uring_plain_files PROGRAM uring_plain_files)
    # The same on the test image with memdiskt, whose requests end from a
    # timer, memdiskp, with a polled queue, and memdiskq, whose polled
    # queue has one slot, where reads of a disk, reads waiting on a page,
    # polled transfers and polled ones issued again run too.
    ovrin_boot_check(user.uring_disk KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "console=ttyS0 memdisk.slow=1 rdinit=/bin/uring"
        EXPECT "usertest: uring: PASS" "uring: memdiskt read" "uring: memdiskp polled"
               "uring: memdiskq reissued" "uring: memdiskt page wait" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: uring: FAIL" "Internal error: Oops" "WARNING:" "already in sysfs")
    # File notification: inotify records of a directory's changes, their
    # sizes and merges, and the end of a watch.
    ovrin_user_boot_check(notify PROGRAM notify)
    # Pseudo terminals: a child on a slave as its controlling terminal,
    # packet mode, the peer open and the hang-up at the master's close.
    ovrin_user_boot_check(pty PROGRAM pty)
    # Mapped pages moved by compaction (the sysctl's and kcompactd's) keep
    # their contents and permissions; with 32 MiB of RAM the program's
    # pages reach low memory.
    ovrin_user_boot_check(migration PROGRAM migration ARGS --ram 32M)
    # /proc/cpuinfo of the simulated Kirkwood board: the record start-up
    # prints, line by line.  The board starts on the DDR clock (the
    # simulator's gating register resets to all ones, "powersave" set);
    # the performance governor moves it to the CPU clock, three times
    # faster, and loops_per_jiffy (400 BogoMIPS from the timer) follows.
    set(KIRKWOOD_CPUINFO
        "processor\t: 0\n"
        "model name\t: Feroceon 88FR131 rev 1 (v5l)\n"
        "BogoMIPS\t: 1200.00\n"
        "Features\t: swp half thumb fastmult edsp \n"
        "CPU implementer\t: 0x56\n"
        "CPU architecture: 5TE\n"
        "CPU variant\t: 0x2\n"
        "CPU part\t: 0x131\n"
        "CPU revision\t: 1\n"
        "Hardware\t: Marvell Kirkwood (Flattened Device Tree)\n"
        "Revision\t: 0000\n"
        "Serial\t\t: 0000000000000000\n")
    # /proc/cpuinfo as a program reads it (shown a line at a time on the
    # console) is that record.
    ovrin_user_boot_check(procfs PROGRAM procfs EXPECT ${KIRKWOOD_CPUINFO})
    # Debug message sites switched through /proc/dynamic_debug/control; a
    # module's "dyndbg" word on the command line applies at start-up.
    ovrin_user_boot_check(dyndbg PROGRAM dyndbg
        ARGS --bootargs "rdinit=/bin/dyndbg kobject.dyndbg=+l")
    # Listings of /proc/N/fd, fdinfo and task read in many small calls.
    ovrin_user_boot_check(proc_lists PROGRAM proc_lists)
    # Who may open what under /proc/N: setgroups, id maps of a process
    # that is gone, map_files and owners of undumpable processes, timer slack.
    ovrin_user_boot_check(proc_rights PROGRAM proc_rights)
    # System V message queues, semaphore sets and shared memory between
    # processes, and their /proc/sysvipc listings.
    ovrin_user_boot_check(sysvipc PROGRAM sysvipc)
    # The module loader, from the initramfs of the test modules and the
    # malformed images (tests/modules, usr/modules): loading by both calls,
    # the images refused, views, users, waiting, unloading, versions, and
    # the keys and events modules share with the image; forced loads in a
    # boot of their own (the first "F" taint warns once), "nomodule", and
    # an oops in module code.
    set(MODULES_CPIO ${OVRIN_TARGET_OUT}/usr/modules.cpio)
    ovrin_boot_check(user.modules
        ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${MODULES_CPIO}
             --bootargs "rdinit=/bin/modules module_blacklist=mt_black,mt_other"
        EXPECT "usertest: modules: PASS" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: modules: FAIL" "Internal error: Oops")
    ovrin_user_boot_check(modforce PROGRAM modforce INITRAMFS modules)
    # The delivered modules from the same initramfs, with the checker module
    # (usr/modules/delivered.c, tests/modules/mt_check); the sensor's
    # module on a board whose sensor node has no register.
    ovrin_user_boot_check(delivered PROGRAM delivered INITRAMFS modules ARGS --time-limit 20)
    ovrin_user_boot_check(heatnoreg PROGRAM heatnoreg INITRAMFS modules ARGS --dtb ${THERMAL_NOREG_DTB})
    ovrin_boot_check(user.nomodule
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${MODULES_CPIO} --bootargs "rdinit=/bin/nomodule nomodule"
        EXPECT "usertest: nomodule: PASS" "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "usertest: nomodule: FAIL")
    ovrin_boot_check(user.modoops
        ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${MODULES_CPIO} --bootargs "rdinit=/bin/modoops"
        EXPECT "usertest: modoops: PASS" "Attempted to kill init! exitcode=0x00000000"
        IN_ORDER "Internal error: Oops" "Modules linked in: mt_basic(O) [last unloaded: mt_plain]"
        UNEXPECTED "usertest: modoops: FAIL")
    # A seed as a boot loader hands it over.
    set(RNG_SEED 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f)
    # Debian's busybox-static as the first program (cmake/user.cmake packs
    # it when scripts/setup could fetch it): a real, unmodified program of
    # the C library, started from the gzip-compressed image.  /etc/checks
    # runs the shell's basics as a script and prints a line for each.
    file(GLOB busybox_bin ${OVRIN_ARMEL_CACHE}/busybox-armel/bin/busybox
        ${OVRIN_ARMEL_CACHE}/busybox-armel/usr/bin/busybox)
    if(busybox_bin)
        # `make run EXTRA=DIR` (scripts/pack-extra): the folder's files,
        # folders and links, owned by root with their modes, travel as a
        # second archive after the image's; its /etc/netchecks replaces the
        # image's.
        set(EXTRA_INITRD ${CMAKE_BINARY_DIR}/initramfs/busybox-extra.cpio.gz)
        add_test(NAME busybox.pack_extra
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/pack-extra $<TARGET_FILE:ovrin-mkcpio> ${CMAKE_SOURCE_DIR}/tests/boot/extra
                    ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz ${EXTRA_INITRD})
        set_tests_properties(busybox.pack_extra PROPERTIES FIXTURES_SETUP busybox_extra)
        ovrin_boot_check(busybox.extra_files
            ARGS --time-limit 30 --initrd ${EXTRA_INITRD}
                 --send-on "/ # " "/hello && /etc/netchecks && cat /etc/extra-note && ls -ln /usr/local/bin/hello /etc/extra-note /hello && echo $((3*5))-done\\n"
                 --exit-on "15-done"
            IN_ORDER "Run /init as init process" "extra: hello 42" "extra: netchecks replaced" "extra: a plain file"
                     "-rw-r--r--    1 0        0               20 Jan  1 00:00 /etc/extra-note"
                     "lrwxrwxrwx    1 0        0               20 Jan  1 00:00 /hello -> /usr/local/bin/hello"
                     "-rwxr-xr-x    1 0        0               39 Jan  1 00:00 /usr/local/bin/hello"
                     "15-done")
        set_tests_properties(boot.busybox.extra_files PROPERTIES FIXTURES_REQUIRED busybox_extra)
        ovrin_boot_check(busybox.checks KERNEL Image-devtest
            ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --pcie-link up
                 --bootargs "console=ttyS0,115200 rdinit=/etc/checks sysctl.kernel.domainname=bootdom sysctl.kernel.nosuch=1"
            IN_ORDER "Failed to set sysctl parameter 'kernel.nosuch=1': parameter not found"
                     "Run /etc/checks as init process"
                     "bb: echo works"
                     "bb: ls / lists proc"
                     "bb: ls / | wc -l gives 11"
                     ${KIRKWOOD_CPUINFO}
                     "bb: meminfo labels: MemTotal: MemFree: MemAvailable: Buffers: Cached: SwapCached: Active: Inactive: Active(anon): Inactive(anon): Active(file): Inactive(file): Unevictable: Mlocked: HighTotal: HighFree: LowTotal: LowFree: SwapTotal: SwapFree: Dirty: Writeback: AnonPages: Mapped: Shmem: KReclaimable: Slab: SReclaimable: SUnreclaim: KernelStack: PageTables: NFS_Unstable: Bounce: WritebackTmp: CommitLimit: Committed_AS: VmallocTotal: VmallocUsed: VmallocChunk: Percpu: \n"
                     "bb: meminfo lines off the layout: 0\n"
                     "bb: vmstat lines 116, last nr_unstable 0\n"
                     "bb: zoneinfo zones Normal HighMem Movable \n"
                     "bb: ls /proc/self/fd gives 0 1 2 3 \n"
                     "bb: dynamic debug lists the image's call sites"
                     "bb: interrupt handlers: orion_event mv64xxx_i2c ttyS0 f1060800.xor f1060900.xor pci-test-endpoint \n"
                     "bb: the timer and ttyS0 interrupts count"
                     "bb: false gives 1"
                     "bb: the machine is armv5tel"
                     "bb: a background job gives 0"
                     "bb: a killed child gives 143"
                     "bb: the loop ran 1000 times"
                     "bb: read back data"
                     "bb: mkdir, rmdir and rm work"
                     "bb: devtmpfs holds console, ttyS0 and null"
                     "bb: kernel.domainname = bootdom"
                     "bb: hostname gives nas"
                     "bb: the file gives box"
                     "bb: pid_max 100 refused"
                     "bb: sysctl -a tops: dev fs kernel net user vm \n"
                     "bb: kernel.sched_latency_ns = 6000000"
                     "bb: kernel.sem = 32000 1024000000 500 32000"
                     "bb: unshare -i gives another IPC namespace"
                     "bb: threads [kcompactd0], vm compaction 20 500 1 \n"
                     "bb: threads [oom_reaper] [kswapd0] vm 60 0 0 1 \n"
                     "bb: swappiness 201 refused, still 60"
                     "bb: dirty_bytes set: ratio 0, bytes 16384"
                     "bb: dirty_ratio set: ratio 30, bytes 0"
                     "bb: dirty_bytes 100 refused, ratio still 30"
                     "bb: laptop_mode 5, flusher 500 3000 \n"
                     "bb: dirty_expire_centisecs -1 refused, still 3000"
                     "bb: compact_memory written"
                     "bb: /proc/net -> self/net, arp\nfib_trie\nfib_triestat\nicmp\nigmp\nip_mr_cache\nip_mr_vif\nmcfilter\nnetfilter\nnetstat\npsched\nraw\nroute\nrt_acct\nrt_cache\nsnmp\nsockstat\nstat\ntcp\nudp\nudplite\nunix\nxfrm_stat"
                     "bb: debugfs and tracefs mount"
                     "bb: tracer nop, # tracer: nop"
                     "bb: overwrite option 0"
                     "bb: instance busy while open"
                     "bb: instance made and removed"
                     "bb: tracing under debugfs: 1\n"
                     "bb: marker in trace"
                     "bb: snapshot holds the marker"
                     "bb: function tracer for 1: the shell's calls some, others' 0, schedule seen"
                     "bb: filter schedule: schedule some, others 0, enabled schedule (1)      \n"
                     "bb: set_ftrace_pid cleared: no pid"
                     "bb: sched_switch listed 1, set sched:sched_switch, enable 1 X X, lines some"
                     "bb: switch filter: to the shell some, others 0"
                     "bb: events off: 0 [] none"
                     "bb: timer, irq and call events: hrtimer_start some, irq_handler_entry some, sys_exit some"
                     "bb: ftrace descriptions: function format id id 1, kernel_stack format set_event refused"
                     "bb: idle events: entries some, exits some"
                     "bb: slab entries without aliases 0, links elsewhere 0, kmalloc-64 aliases 0, 19 files"
                     "bb: gpio chips: gpiochip0: GPIOs 0-31 gpiochip1: GPIOs 32-49 \n"
                     "bb: pin controllers: f1010000.pin-controller yes yes \n"
                     "bb: gpio class: export gpiochip0 gpiochip32 unexport \n"
                     "bb: gpio40 out 1 of 18"
                     "bb: gpio40 unexported: export gpiochip0 gpiochip32 unexport \n"
                     "bb: pci devices: 0000:00:01.0 0000:01:00.0 \n"
                     "bb: pci driver: pci-test-endpoint\n"
                     "bb: pci uevent: MODALIAS=pci:v0000C0DEd00000066sv0000C0DEsd00000066bcFFsc00i00\n"
                     "bb: devpts mounts: ptmx rw,relatime,mode=600,ptmxmode=666"
                     "bb: dmesg shows the start-up log"
                     "bb: cpufreq governors: performance \n"
                     "bb: cpufreq runs at its maximum"
                     "bb: cpufreq governor performance\n"
                     "bb: an unknown cpufreq governor is refused"
                     "bb: a word as scaling_max_freq is refused"
                     "bb: boost 2 is refused"
                     "bb: cpuidle kirkwood_idle state0 WFI / ARM WFI\n"
                     "bb: state1 disable reads 1\n"
                     "bb: state1 enabled again: 0\n"
                     "bb: net devices: lo \n"
                     "bb: ip link: 1=lo \n"
                     "bb: ip link add of an unknown kind fails"
                     "bb: ip neigh: 0 entries\n"
                     "bb: filter waits: #### all functions enabled #### *:mod:dummy \n"
                     "bb: lsmod after insmod: dummy heatprobe \n"
                     "bb: filter after dummy: some of dummy, 0 others"
                     "bb: zone heatprobe reads 44770\n"
                     "bb: net devices with dummy: dummy0 dummy1 lo \n"
                     "bb: ip link after add: lo dummy0 dummy1 d0 d1 \n"
                     "bb: dummy cannot load twice"
                     "bb: after rmmod: modules , net devices lo , zones 0\n"
                     "bb: net.core.optmem_max = 10240"
                     "bb: a new network namespace has no net.core"
                     "bb: unshare -n gives a new network namespace"
                     "bb: in a new pid namespace the shell is 1\n"
                     "bb: with no new privileges NoNewPrivs:\t1\n"
                     "bb: ipcobjects made a queue, a set and a segment"
                     "bb: sysvipc keys: 185270273 185270274 185270275 \n"
                     "bb: sysvipc queue holds 5 1\n"
                     "bb: under unshare -i sysvipc has 3 lines"
                     "bb: a ramfs mounted after unshare -m is unseen outside"
                     "bb: nsenter -m -t enters the holder's mount namespace"
                     "bb: pivot_root after chroot into a mount of a new namespace: in /, old root in /old\n"
                     "bb: pivot_root status 0, outside: \n"
                     "bb: taskset current affinity mask: 1;new affinity mask: 1;\n"
                     "bb: in a cgroup: 0::/a\n"
                     "bb: the emptied cgroup is removed"
                     "cgroup: fork rejected by pids controller in /p\n"
                     "sh: can't fork: Resource temporarily unavailable\n"
                     "bb: sleep in a group of pids.max 1: status 2, max 1\n"
                     "bb: pids disabled again: []\n"
                     "bb: frozen group: frozen 1, counting stopped\n"
                     "bb: thawed group: frozen 0, counting again\n"
                     "bb: v1 mounted: 1 line, 3\n"
                     "bb: v1 frozen: FROZEN, counting stopped\n"
                     "bb: v1 thawed: THAWED, counting again\n"
                     "bb: v1 unmounted: 0 lines\n"
                     "bb: devices root lists: a *:* rwm\n"
                     "cat: can't open '/dev/null': Operation not permitted\n"
                     "bb: cat /dev/null in a group denying it: status 1\n"
                     "bb: cat /dev/null outside it works, devices unmounted\n"
                     "bb: bpf mounted: drwxrwxrwt, [total 0], 1 line\n"
                     "bb: memory pressure: 2 lines, some avg10\n"
                     "bb: sync works"
                     "Segmentation fault (core dumped)\n"
                     "bb: killed by SIGSEGV: status 139, core ELF\n"
                     "bb: killed by SIGABRT: status 134, core ELF\n"
                     "Segmentation fault\n"
                     "bb: with ulimit -c 0: status 139, files: \n"
                     "bb: tmpfs mounted: tmpfs rw,relatime,size=64k\n"
                     "bb: dd past the limit: No space left on device, 65536 bytes kept"
                     "bb: tmpfs df: 64 64 0\n"
                     "tmpfs: Too small a size for current use"
                     "bb: remount to 1k refused while full"
                     "bb: fallocate gives 8192 bytes, 16 blocks"
                     "bb: tmpfs unmounted"
                     "bb: shm: tmpfs 1777\n"
                     "bb: ifconfig lo up works"
                     "bb: ifconfig lists lo  with inet addr:127.0.0.1\n"
                     "bb: ionice -p gives idle\n"
                     "bb: ionice real time as user: ionice: ioprio_set: Operation not permitted"
                     "bb: checks done"
                     "Attempted to kill init! exitcode=0x00000000")
        # Network checks on the test image with netsim (/etc/netchecks):
        # ping, a UDP echo and a file through TCP with nc over "lo", then
        # ping and a UDP echo across a netsim pair joining this namespace to
        # one made by unshare -n, each end configured with ifconfig.
        ovrin_boot_check(busybox.net KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 rdinit=/etc/netchecks"
            IN_ORDER "bb: ping lo: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                     "bb: udp over lo: echoed: hello-lo"
                     "bb: tcp over lo: 228894 bytes equal"
                     "bb: the other namespace has netsim0 at 10.9.0.2"
                     "bb: ping across: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                     "bb: udp across: echoed: hello-ns"
                     "bb: tcp across: 228894 bytes equal"
                     "bb: net checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            EXPECT "bb: this namespace has netsim0 at 10.9.0.1"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Forwarding on the test image with netsim (/etc/fwdchecks): this
        # namespace between two others, each joined to it by a netsim pair;
        # the left one's ping reaches the right one only once ip_forward is
        # on here, and with a TTL of 1 it hears time exceeded.
        ovrin_boot_check(busybox.forwarding KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 rdinit=/etc/fwdchecks"
            IN_ORDER "bb: forwarding is 0"
                     "bb: before forwarding: 1 packets transmitted, 0 packets received, 100% packet loss"
                     "net.ipv4.ip_forward = 1"
                     "bb: with forwarding: 2 replies, 2 packets transmitted, 2 packets received, 0% packet loss"
                     "bb: ttl 1: 1 packets transmitted, 0 packets received, 100% packet loss, time exceeded received 0 -> 1"
                     "bb: forwarding checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # IPsec on the test image with netsim and xfrm-test (/etc/xfrmchecks):
        # two namespaces on a netsim pair with null-ESP states and
        # policies; ping and a UDP echo cross as ESP (the SPI, sequence
        # numbers 1, 2, ...), a frame handed over again is refused as a
        # replay and counted, and with the outgoing state deleted the next
        # ping is lost while the state is acquired; with larval drop off
        # the one after it is held until a new state is added.
        ovrin_boot_check(busybox.xfrm KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 rdinit=/etc/xfrmchecks"
            IN_ORDER "bb: this namespace protects 10.9.0.1 <-> 10.9.0.2"
                     "bb: ping over esp: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                     "bb: udp over esp: echoed: hello-esp"
                     "bb: frames sent: 0x00001001 seq 1, 0x00001001 seq 2, 0x00001001 seq 3, 0x00001001 seq 4, 4 ESP"
                     "bb: replayed frame: XfrmInStateSeqError there 0 -> 1"
                     "bb: outgoing state deleted"
                     "bb: ping without state: 1 packets transmitted, 0 packets received, 100% packet loss"
                     "bb: XfrmOutNoStates here 0 -> 1"
                     "bb: ping held for its state: 1 packets transmitted, 1 packets received, 0% packet loss"
                     "bb: xfrm_stat has 28 lines"
                     "bb: xfrm checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            EXPECT "bb: the other namespace protects 10.9.0.2 <-> 10.9.0.1"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Block-device checks on the test image with memdisk0
        # (/etc/blockchecks): 16 random blocks written to its /dev node
        # with dd, synced, the cache dropped, read back with the same
        # md5sum.
        ovrin_boot_check(busybox.block KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 rdinit=/etc/blockchecks"
            IN_ORDER "bb: /dev/memdisk0 is a block device"
                     "bb: dd wrote 16 blocks"
                     "bb: synced"
                     "bb: same md5sum read back"
                     "bb: blk tracer: header 1, issued some, completed some"
                     "bb: block checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # A disk's queue directory through busybox on the test image with
        # memdisk.ioctls=1 (/etc/queuechecks): memdiskd's "queue" files read
        # and take settings, refused ones (exit status 1) leaving the value
        # as it was, and refuse a write by an unprivileged user; "mq" shows its hardware queue; the queue's debugfs
        # "state" file runs the queue and refuses a long command with two
        # log lines; a latency of 0 leaves the throttle on by hand.
        ovrin_boot_check(busybox.queue KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 memdisk.ioctls=1 rdinit=/etc/queuechecks"
            IN_ORDER "bb: scheduler [none] "
                     "bb: scheduler <- none: 0 reads [none] "
                     "bb: nomerges <- 2: 0 reads 2"
                     "bb: nomerges <- 5: 0 reads 1"
                     "bb: nomerges <- 0: 0 reads 0"
                     "bb: unprivileged nomerges <- 2: 1 reads 0"
                     "bb: nr_requests <- 3: 0 reads 4"
                     "bb: max_sectors_kb <- 2: 1 reads 127"
                     "bb: max_sectors_kb <- 4: 0 reads 4"
                     "bb: discard_max_bytes <- 4097: 1 reads 2199023255040"
                     "bb: discard_max_bytes <- 4096: 0 reads 4096"
                     "bb: write_cache <- write back: 0 reads write back"
                     "bb: write_cache <- writeback: 1 reads write back"
                     "bb: write_cache <- none: 0 reads write through"
                     "bb: io_timeout files 0"
                     "bb: io_poll_delay <- -1: 0 reads -1"
                     "bb: rq_affinity <- 1: 1 reads 1"
                     "bb: wbt_lat_usec <- -1: 0 reads 75000"
                     "bb: wbt_lat_usec <- -2: 1 reads 75000"
                     "bb: wbt_lat_usec <- 0: 0 reads 0"
                     "bb: zoned none hidden 0"
                     "bb: mq 0 tags 64 reserved 0 cpus 0 cpu0"
                     "bb: state run 0"
                     "bb: state too long 1 logged 2"
                     "bb: wbt enabled 2 lat 0"
                     "bb: queue checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Block-device ioctls through busybox on the test image with
        # memdisk.tables=1 memdisk.ioctls=1 (/etc/ioctlchecks): fdisk lists
        # memdiska's table, blockdev reads sizes, sets and clears the
        # read-only flag (a cached write made after setting it warns) and
        # rescans the table, blkdiscard and partprobe
        # succeed.
        ovrin_boot_check(busybox.ioctls KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 memdisk.tables=1 memdisk.ioctls=1 rdinit=/etc/ioctlchecks"
            IN_ORDER "bb: fdisk listed 5 partitions"
                     "bb: size 4194304 sector 512 ro 0"
                     "bb: after setro ro 1"
                     "bb: setro write warned 1"
                     "bb: after setrw ro 0"
                     "bb: rereadpt 0"
                     "bb: blkdiscard 0"
                     "bb: partprobe 0"
                     "bb: memdiska lines 6"
                     "bb: ioctl checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Partition tables read as disks are added, on the test image with
        # memdisk.tables=1 (/etc/partchecks): memdiska's MS-DOS table (two
        # primary, the extended and two logical partitions), memdiskb's
        # GUID one, memdiskc's GUID one whose third entry ends before it
        # starts and is left out; /proc/partitions, /dev and each
        # partition's sysfs start agree.
        ovrin_boot_check(busybox.partitions KERNEL Image-blocktest
            ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 memdisk.tables=1 rdinit=/etc/partchecks"
            IN_ORDER " memdiska: memdiska1 memdiska2 memdiska3 < memdiska5 memdiska6 >"
                     " memdiskb: memdiskb1 memdiskb2\n"
                     " memdiskc: memdiskc1 memdiskc2\n"
                     "major minor  #blocks  name\n\n"
                     " 240       32       4096 memdiska\n 240       33       1024 memdiska1\n 240       34        512 memdiska2\n 240       35          1 memdiska3\n 240       37        508 memdiska5\n 240       38        508 memdiska6\n 240       48       4096 memdiskb\n 240       49       1024 memdiskb1\n 240       50       1024 memdiskb2\n 240       64       4096 memdiskc\n 240       65       1024 memdiskc1\n 240       66       1024 memdiskc2\n"
                     "bb: listed memdiska memdiska1 memdiska2 memdiska3 memdiska5 memdiska6 memdiskb memdiskb1 memdiskb2 memdiskc memdiskc1 memdiskc2 \n"
                     "bb: nodes missing: none"
                     "bb: /dev has memdiska memdiska1 memdiska2 memdiska3 memdiska5 memdiska6 memdiskb memdiskb1 memdiskb2 memdiskc memdiskc1 memdiskc2 \n"
                     "bb: memdiska starts memdiska1@2048 memdiska2@4096 memdiska3@5120 memdiska5@5128 memdiska6@6152\n"
                     "bb: memdiskb starts memdiskb1@2048 memdiskb2@4096\n"
                     "bb: memdiskc starts memdiskc1@2048 memdiskc2@4096\n"
                     "bb: partition checks done"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:" "memdiskc3")
        # The interactive shell /init starts on ttyS0, driven through the
        # simulated UART: the machine name, a foreground job interrupted by
        # ctrl-C (SIGINT through N_TTY to the foreground process group, not
        # to the background job or the shell), its status, and a pipeline
        # over a file written by redirection; and /dev is the kernel's
        # devtmpfs, with every node it makes, not the archive's few.  The
        # same on the Orion5x tag-list board, whose console input and tick
        # come through the platform layer's interrupt controller and bridge
        # timers.
        foreach(board kirkwood mv2120)
            if(board STREQUAL "kirkwood")
                set(shell_name busybox.shell)
            else()
                set(shell_name busybox.shell.${board})
            endif()
            ovrin_boot_check(${shell_name}
                ARGS --board ${board} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                     --send-on "/ # " "ls /dev/zero /dev/urandom /dev/tty /dev/ttyS1 >/dev/null && echo dev-$(head -c 5 /dev/zero | wc -c)-full\\n"
                     --send-on "dev-5-full" "uname -m\\n"
                     --send-on "armv5tel" "(sleep 1 && echo z$((1+1))z) & sleep 30\\n"
                     --send-on "z2z" "\\x03"
                     --send-on "/ # " "echo status-$?\\n"
                     --send-on "status-130" "echo abcd > /tmp/x && echo len-$(cat /tmp/x | wc -c)\\n"
                     --send-on "len-5" "dd if=/dev/zero of=/tmp/big bs=4096 count=5000 || echo $(stat -f -c %T /tmp) limit-$(df -k /tmp | tail -n 1 | awk '{print $2}')\\n"
                     --send-on "tmpfs limit-1" "rm /tmp/big && echo shell-$((40+2))-done\\n"
                     --exit-on "shell-42-done"
                IN_ORDER "Run /init as init process" "dev-5-full" "armv5tel" "z2z" "^C" "status-130" "len-5"
                         "No space left on device" "tmpfs limit-16384" "shell-42-done")
        endforeach()
        # Netfilter's logging state on the delivered kernel: no logger
        # chosen or registered for IPv4, and a name no logger has refused.
        ovrin_boot_check(busybox.nf_log
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "sed -n 3p /proc/net/netfilter/nf_log\\necho set-$(cat /proc/sys/net/netfilter/nf_log/2)\\necho nope > /proc/sys/net/netfilter/nf_log/2\\necho nflog-$?-$((6*7))\\n"
                 --exit-on "nflog-1-42"
            IN_ORDER "Run /init as init process" " 2 NONE ()" "set-NONE" "nflog-1-42")
        # What a person does first, on what /init set up (with the seed a
        # boot loader hands over): a pseudo terminal (busybox has no
        # script(1): telnetd runs tty on one, read through nc over "lo"),
        # a page from httpd by wget over "lo", a delivered module loaded
        # and removed, su to the unprivileged user, the random pool read.
        ovrin_boot_check(busybox.ready
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --rng-seed ${RNG_SEED}
                 --send-on "/ # " "telnetd -p 2323 -l /usr/bin/tty && sleep 1 | nc 127.0.0.1 2323 | tr -cd '/a-z0-9' | grep pts && echo pty-$((6*7))\\n"
                 --send-on "pty-42" "mkdir -p /tmp/www && echo hello-$((6*7))-lo > /tmp/www/index.html && httpd -p 127.0.0.1:8080 -h /tmp/www && wget -q -O - http://127.0.0.1:8080/ && echo web-$((6*7))\\n"
                 --send-on "web-42" "insmod /lib/modules/dummy.ko && echo mods-$(ls /sys/class/net) && rmmod dummy && echo mod-$((6*7))\\n"
                 --send-on "mod-42" "su user -c id && echo su-$((6*7))\\n"
                 --send-on "su-42" "echo rand-$(cat /proc/sys/kernel/random/entropy_avail)-$(head -c 32 /dev/random | wc -c)\\n"
                 --exit-on "rand-256-32"
            IN_ORDER "random: crng init done" "Run /init as init process" "/dev/pts/0" "pty-42" "hello-42-lo\n" "web-42"
                     "mods-dummy0 lo\n" "mod-42" "uid=1000(user) gid=1000(user) groups=1000(user)" "su-42" "rand-256-32"
            UNEXPECTED "uninitialized urandom read" "not found" "Oops")
        # modprobe on the delivered modules: the kernel's own request for a
        # link kind before any insmod, removal, loading by name.
        ovrin_boot_check(busybox.modprobe
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "ip link add d0 type dummy && echo auto-$(lsmod | grep -c '^dummy ')-$(ls /sys/class/net | grep -c '^d0$')\\n"
                 --send-on "auto-1-1" "ip link del d0 && modprobe -r dummy && echo gone-$(lsmod | grep -c '^dummy ')\\n"
                 --send-on "gone-0" "modprobe dummy && echo byname-$(ls /sys/class/net) && modprobe -r dummy && echo mp-$((6*7))\\n"
                 --exit-on "mp-42"
            IN_ORDER "Run /init as init process" "auto-1-1" "gone-0" "byname-dummy0 lo\n" "mp-42"
            UNEXPECTED "not found" "can't" "Oops")
        # Booted with 32 MiB, a memory hog started from the shell is killed
        # by the OOM killer, and the shell lives on.
        ovrin_boot_check(busybox.oom
            ARGS --ram 32M --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --bootargs "console=ttyS0,115200 mem=32M"
                 --send-on "/ # " "awk 'BEGIN { s = 1 } BEGIN { while (length(s) < 65536) s = s s } BEGIN { while (1) a[i++] = s }'\n"
                 --send-on "Killed" "echo shell-$((6*7))-alive\n"
                 --exit-on "shell-42-alive"
            IN_ORDER "Run /init as init process" "invoked oom-killer: " "Out of memory: Killed process "
                     "(awk)" "shell-42-alive"
            UNEXPECTED "Kernel panic")
        # The TS-78xx FPGA through /sys/firmware/ts78xx_fpga: its three
        # devices go offline and come back; other words are refused; once
        # the FPGA has changed under the system (reloaded at 1 s of
        # virtual time), going offline finds it borked and everything is
        # refused after.
        ovrin_boot_check(busybox.ts78xx_fpga
            ARGS --board mv2120 --machine 1652 --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --fpga-id-at 0xb48002@1s --bootargs "console=ttyS0,115200"
                 --send-on "/ # " "F=/sys/firmware/ts78xx_fpga\\n"
                 --send-on "/ # " "echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)\\necho bogus > $F\\necho bogus-$?\\necho offline > $F && echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)\\necho online > $F && echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)-$((6*7))\\n"
                 --send-on "devs-3-42" "sleep 2\\necho offline > $F\\necho off-$?\\necho state-$(cat $F)\\necho online > $F\\necho on-$?-$((5*5))\\n"
                 --exit-on "on-1-25"
            IN_ORDER "ts78xx_setup: FPGA magic=0x00b480, rev=0x01" "Run /init as init process"
                     "state-online devs-3" "bogus-1" "state-offline devs-0" "state-online devs-3-42"
                     "ts78xx_setup: FPGA magic/rev mismatch" "TS-78xx FPGA: was 0x00b480/01 but now 0x00b480/02"
                     "off-1" "state-borked" "ts78xx_setup: FPGA borked, you must powercycle ASAP" "on-1-25")
        # Everyday listings of the pseudo file systems (which dirty their
        # directories' access times) leave the console free of warnings.
        ovrin_boot_check(busybox.no_warnings
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "ls /sys /proc >/dev/null && find /sys >/dev/null && echo listed-$((6*7))\\n"
                 --exit-on "listed-42"
            IN_ORDER "Run /init as init process" "listed-42"
            UNEXPECTED "WARNING" "BUG" "Oops")
        # The idle shell's tick stops: four seconds of sleep take far fewer
        # timer interrupts than the 1,000 of a periodic tick; the timer
        # list shows the tick stopped in idle.
        ovrin_boot_check(busybox.tickless
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "a=$(grep orion_event /proc/interrupts | awk '{print $2}') && sleep 4 && b=$(grep orion_event /proc/interrupts | awk '{print $2}') && head -1 /proc/timer_list && echo ticks-$((b-a)) few-$((b-a < 1000))-$((b-a > 0)) tl-done-$((6*7))\\n"
                 --exit-on "tl-done-42"
            IN_ORDER "Run /init as init process" "Timer List Version: v0.8" "few-1-1 tl-done-42"
            UNEXPECTED "Oops" "WARNING" "NOHZ tick-stop error")
        # The system log through /dev/log: syslogd keeping it in its shared
        # ring (-C), logger writing to it, logread reading it back.
        ovrin_boot_check(busybox.syslog
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "syslogd -C16 && sleep 0.2 && logger -t probe hello && sleep 0.2 && echo count-$(logread | grep -c 'probe: hello') log-$(stat -c %F /dev/log)-$((6*7))\\n"
                 --exit-on "log-socket-42"
            IN_ORDER "Run /init as init process" "count-1 log-socket-42"
            UNEXPECTED "not found" "Oops")
        # "reboot -f" resets the board through the system controller after
        # the restart message; "poweroff -f" drives the board's power-off
        # GPIO line after the power-down message.
        ovrin_boot_check(busybox.reboot
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "reboot -f\\n"
            IN_ORDER "Run /init as init process" "reboot: Restarting system\n"
            EXPECT_STDERR "ovrin-sim: the board was reset"
            UNEXPECTED "Oops")
        ovrin_boot_check(busybox.poweroff
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "poweroff -f\\n"
            IN_ORDER "Run /init as init process" "reboot: Power down\n"
            EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
            UNEXPECTED "Oops")
        # Without a power-off line a power-off request halts the board.
        ovrin_boot_check(busybox.poweroff_halts_without_a_line
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${NO_POWEROFF_DTB}
                 --send-on "/ # " "poweroff -f\\n" --exit-on "reboot: System halted"
            IN_ORDER "Run /init as init process" "poweroff -f" "reboot: System halted"
            UNEXPECTED "Power down" "Oops")
        # Fixed regulators on the test board (tests/fixtures/power): the
        # consumer's switch-on drives GPIO 12 active; the boot-on regulator
        # nobody uses is switched off (GPIO 13 inactive) some 30 s after
        # the late initcalls.  Their class devices show name, voltage and
        # state, and debugfs's summary has the consumer's handle under
        # vcc-test.
        ovrin_boot_check(busybox.fixed_regulators KERNEL Image-devtest
            ARGS --time-limit 45 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${REGULATOR_DTB} --gpio-log
                 --send-on "/ # " "cd /sys/class/regulator && grep -H . */name */microvolts */state && mkdir -p /tmp/dbg && mount -t debugfs none /tmp/dbg && cat /tmp/dbg/regulator/regulator_summary && echo views-$((6*7))\\n"
                 --send-on "views-42" "sleep 32 && echo slept-$((6*7))\\n"
                 --exit-on "slept-42"
            IN_ORDER "regulator-test-consumer: vcc on at 3300000 uV" "Run /init as init process"
                     "regulator.1/name:vcc-test" "regulator.1/microvolts:3300000" "regulator.1/state:enabled"
                     " regulator                      use open bypass  opmode voltage current     min     max"
                     " vcc-test                         1    1      0 unknown  3300mV     0mA  3300mV  3300mV "
                     "    regulator-test-consumer-vcc   1                                 0mA     0mV     0mV"
                     "views-42" "idle-test: disabling" "slept-42"
            UNEXPECTED "Oops" "vcc-test: disabling"
            EXPECT_STDERR "ovrin-sim: gpio 12 high at" "ovrin-sim: gpio 13 high at" "ovrin-sim: gpio 13 low at 3")
        # Two GPIO LEDs named red:status on the test board
        # (tests/fixtures/leds): the second is red:status_1; its brightness
        # drives GPIO 41, 0 switches it off; no trigger is attached and an
        # unknown one is refused.
        ovrin_boot_check(busybox.gpio_leds KERNEL Image-devtest
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${LEDS_DTB} --gpio-log
                 --send-on "/ # " "cd /sys/class/leds && ls -1 && cat red:status_1/max_brightness red:status_1/trigger && echo 1 > red:status_1/brightness && cat red:status_1/brightness && echo 0 > red:status_1/brightness && (echo bogus > red:status_1/trigger || echo trigger-refused) && echo leds-$((6*7))\\n"
                 --exit-on "leds-42"
            IN_ORDER "Led red:status renamed to red:status_1 due to name collision" "red:status\n" "red:status_1\n"
                     "1\n[none] timer disk-activity " "1\n" "trigger-refused" "leds-42"
            EXPECT_STDERR "ovrin-sim: gpio 41 high at" "ovrin-sim: gpio 41 low at"
            UNEXPECTED "Oops")
        # The timer trigger on a test LED through busybox: attached by
        # name, it blinks GPIO 40 at 500/500 ms; the delays written to
        # "delay_on" and "delay_off" read back.
        ovrin_boot_check(busybox.led_timer KERNEL Image-devtest
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${LEDS_DTB} --gpio-log
                 --send-on "/ # " "cd /sys/class/leds/red:status && echo timer > trigger && cat trigger delay_on delay_off && sleep 2 && echo 100 > delay_on && echo 900 > delay_off && cat delay_on delay_off && (echo soon > delay_on || echo delay-refused) && echo timer-$((6*7))\\n"
                 --exit-on "timer-42"
            IN_ORDER "Run /init as init process" " [timer] " "500\n500\n" "100\n900\n" "delay-refused" "timer-42"
            EXPECT_STDERR "ovrin-sim: gpio 40 high at" "ovrin-sim: gpio 40 low at"
            UNEXPECTED "Oops")
        # Busybox's hwclock on the board with the test RTC, started at
        # 2027-03-04 05:06:07 UTC: the clock set the system time at boot,
        # -r shows the RTC, -w writes a date set since and -r reads it back.
        ovrin_boot_check(busybox.hwclock KERNEL Image-devtest
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${RTC_DTB} --rtc-time 1804136767
                 --send-on "/ # " "date -u +%Y-%m-%dT%H:%M && hwclock -r -u && echo read-$((6*7))\\n"
                 --send-on "read-42" "date -u -s '2030-05-06 07:08:09' >/dev/null && hwclock -w -u && date -u -s '2001-01-01 00:00:00' >/dev/null && hwclock -r -u && hwclock -s -u && date -u +%Y-%m-%d && echo wrote-$((6*7))\\n"
                 --exit-on "wrote-42"
            IN_ORDER "setting system clock to 2027-03-04T05:06:07 UTC (1804136767)" "2027-03-04T05:06\n"
                     "Thu Mar  4 05:06:" "read-42" "Mon May  6 07:08:" "2030-05-06\n" "wrote-42"
            UNEXPECTED "Oops" "hwclock: ")
        # The thermal files on the test board (tests/fixtures/thermal): the
        # zone's type and temperature, "mode" refusing "enable", "passive"
        # refusing 500; the cooler's states 0, 2, 0 in its statistics.
        ovrin_boot_check(busybox.thermal_files KERNEL Image-devtest
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${THERMAL_DTB}
                 --send-on "/ # " "cd /sys/class/thermal/thermal_zone0 && cat type temp && (echo enable > mode || echo mode-refused) && echo enabled > mode && cat mode policy && (echo 500 > passive || echo passive-refused) && echo files-$((6*7))\\n"
                 --send-on "files-42" "cd ../cooling_device0 && cat type max_state && echo 2 > cur_state && echo 0 > cur_state && cat stats/total_trans stats/trans_table && echo stats-$((6*7))\\n"
                 --exit-on "stats-42"
            IN_ORDER "board-thermal\n40000\n" "mode-refused" "enabled\nstep_wise\n" "passive-refused" "files-42"
                     "test-cooler\n3\n" "test-cooler: state 2" "test-cooler: state 0" "2\n From  :    To\n"
                     "state 0:       0        0        1        0 \n"
                     "state 2:       1        0        0        0 \n" "stats-42"
            UNEXPECTED "Oops")
        # IPv4 addresses over routing netlink with busybox ip: one added to
        # "lo" (up with 127.0.0.1 since /init), listed with its prefix and
        # label, deleted again; the
        # settings files of "lo", "all" forwarding reaching "lo".
        ovrin_boot_check(busybox.ip_addr
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "ip addr add 10.1.2.3/24 dev lo && ip addr show dev lo && echo added-$((6*7))\\n"
                 --send-on "added-42" "ip addr del 10.1.2.3/24 dev lo && echo left-$(ip -4 addr show dev lo | grep -c 10.1.2.3) && cat /proc/sys/net/ipv4/conf/lo/forwarding && echo 1 > /proc/sys/net/ipv4/conf/all/forwarding && cat /proc/sys/net/ipv4/conf/lo/forwarding /proc/sys/net/ipv4/ip_forward && echo done-$((6*7))\\n"
                 --exit-on "done-42"
            IN_ORDER "Run /init as init process" "    inet 10.1.2.3/24 scope global lo\n" "added-42" "left-0" "0\n1\n1\n" "done-42"
            UNEXPECTED "not found" "Oops")
        # The routing table as the route tools read it: a route added with
        # busybox ip shows in route -n and netstat -rn (/proc/net/route) and
        # in ip route show (the route dump).
        ovrin_boot_check(busybox.route
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "ip route add 10.7.0.0/16 dev lo metric 5 && route -n && netstat -rn && ip route show && echo done-$((6*7))\\n"
                 --exit-on "done-42"
            IN_ORDER "Run /init as init process" "Kernel IP routing table\n"
                     "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
                     "10.7.0.0        0.0.0.0         255.255.0.0     U     5      0        0 lo\n"
                     "Kernel IP routing table\n"
                     "10.7.0.0        0.0.0.0         255.255.0.0     U         0 0          0 lo\n"
                     "10.7.0.0/16 dev lo scope link" "done-42"
            UNEXPECTED "not found" "Oops")
        # Magic SysRq on the console: a break from the host then "h" prints
        # the help line; with kernel.sysrq at 0 a break arms nothing and the
        # next characters are typed into the shell (and the keyboard handler
        # is gone, the LED handler alone stays; no input device is built in);
        # /proc/sysrq-trigger runs an action whatever the mask (the task
        # states' backtraces name functions readably, an anonymous
        # namespace's too: the shell waits in do_wait); the
        # pseudo-terminal drivers are listed in /proc/tty/drivers.
        ovrin_boot_check(busybox.sysrq
            ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "\\Bh"
                 --send-on "sysrq: HELP : " "cat /proc/bus/input/handlers && echo devices-$(wc -c < /proc/bus/input/devices) && echo 0 > /proc/sys/kernel/sysrq && echo mask-$(cat /proc/sys/kernel/sysrq)\\n"
                 --send-on "mask-0" "\\Becho none-$((2+3)) $(wc -l < /proc/bus/input/handlers)\\n"
                 --send-on "none-5" "echo t > /proc/sysrq-trigger && grep pty /proc/tty/drivers && echo sysrq-$((6*7))-done\\n"
                 --exit-on "sysrq-42-done"
            IN_ORDER "Run /init as init process"
                     "sysrq: HELP : loglevel(0-9) reboot(b) crash(c) terminate-all-tasks(e) memory-full-oom-kill(f) kill-all-tasks(i) thaw-filesystems(j) show-memory-usage(m) nice-all-RT-tasks(n) poweroff(o) show-registers(p) show-all-timers(q) sync(s) show-task-states(t) unmount(u) show-blocked-tasks(w) dump-ftrace-buffer(z) \n"
                     "Name=sysrq (filter)\n" "devices-0" "mask-0" "none-5 1" "sysrq: Show State\n" "(do_wait+0x"
                     "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                     "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
                     "sysrq-42-done"
            UNEXPECTED "not found" "Oops" "_GLOBAL__N_")
    endif()
    # Debian's armel userland (cmake/user.cmake packs debian.cpio when
    # scripts/setup staged every package of usr/debian/packages.resolved):
    # glibc-linked programs as users run them.  /opt/tests/debian-checks
    # (usr/debian/tests) compares what Debian's tools report with /proc and
    # with what the same commands give on any system, a line per area.
    file(GLOB debian_stamp CONFIGURE_DEPENDS ${OVRIN_DEBIAN_ROOT}/.packages)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/usr/debian/packages.resolved)
    set(debian_ok FALSE)
    if(debian_stamp)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_stamp})
        file(READ ${debian_stamp} staged)
        file(READ ${CMAKE_SOURCE_DIR}/usr/debian/packages.resolved wanted)
        if(staged STREQUAL wanted)
            set(debian_ok TRUE)
        endif()
    endif()
    if(debian_ok)
        set(DEBIAN_IMAGE ${OVRIN_TARGET_OUT}/usr/debian.cpio)
        # The image's boots give the board 512 MiB: its files take some 84 MiB
        # unpacked, while the archive itself stays in memory until they are,
        # and the root file system takes at most half of the rest (as on a
        # board of 256 MiB, which cannot hold the image any more).
        set(DEBIAN_RAM --ram 512M)
        # A boot of the image that runs /opt/tests/debian-checks on the
        # areas named and expects each area's "ok" in order, then the
        # checks' verdict and process 1's clean exit:
        # ovrin_debian_check(name AREAS area... [KERNEL image] [TIME seconds]
        # [ARGS simulator words...] [BOOTARGS words...] [FIRST lines before
        # /init's...] [UNEXPECTED lines...] [EXPECT_STDERR lines...]).
        function(ovrin_debian_check name)
            cmake_parse_arguments(D "" "KERNEL;TIME" "AREAS;ARGS;BOOTARGS;FIRST;UNEXPECTED;EXPECT_STDERR" ${ARGN})
            if(NOT D_KERNEL)
                set(D_KERNEL Image)
            endif()
            if(NOT D_TIME)
                set(D_TIME 60)
            endif()
            set(oks "")
            foreach(a ${D_AREAS})
                list(APPEND oks "deb: ${a} ok")
            endforeach()
            string(REPLACE ";" " " areas "${D_AREAS}")
            set(boot "console=ttyS0,115200")
            foreach(w ${D_BOOTARGS})
                string(APPEND boot " ${w}")
            endforeach()
            set(stderr "")
            if(D_EXPECT_STDERR)
                set(stderr EXPECT_STDERR ${D_EXPECT_STDERR})
            endif()
            ovrin_boot_check(debian.${name} KERNEL ${D_KERNEL}
                ARGS ${UNTIL_PANIC} --time-limit ${D_TIME} ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} ${D_ARGS}
                     --bootargs "${boot} rdinit=/init /opt/tests/debian-checks ${areas}"
                IN_ORDER ${D_FIRST} "Run /init as init process" ${oks} "deb: done, 0 failed"
                         "Attempted to kill init! exitcode=0x00000000"
                UNEXPECTED "deb: FAIL" ${D_UNEXPECTED} ${stderr})
        endfunction()
        foreach(group "processes;processes memory limits strace" "tools;archives perl unprivileged python"
                "buses;buses" "routing;routing ping tcpmetrics" "keys;keys asymkeys keydh pkey" "gpio;gpio" "bpf;bpf" "audit;audit"
                "tracing;tracecmd traceevents" "apparmor;apparmor")
            list(GET group 0 name)
            list(GET group 1 areas)
            string(REPLACE " " ";" area_list "${areas}")
            set(extra "")
            set(driven "")
            if(name STREQUAL "gpio")
                # Two edges on line 12 well after the checks start (some
                # 0.15 s in), for the gpiomon they run in the background.
                set(extra --gpio-log --gpio-in 12=1@2s --gpio-in 12=0@2.5s)
                set(driven EXPECT_STDERR "ovrin-sim: gpio 5 high at" "ovrin-sim: gpio 5 low at")
            endif()
            ovrin_debian_check(${name} AREAS ${area_list} ARGS ${extra} ${driven})
        endforeach()
        # What a person does first, on what /init set up (with the seed a
        # boot loader hands over): a pseudo terminal, 127.0.0.1, the
        # delivered modules, su, the commands typed first, the random pool.
        ovrin_debian_check(ready AREAS ready ARGS --rng-seed ${RNG_SEED} FIRST "random: crng init done"
            UNEXPECTED "uninitialized urandom read")
        # iputils' ping as a user without net_raw, through a ping socket,
        # across a netsim pair (the test kernel carries netsim) into a
        # namespace made by unshare -n.
        ovrin_debian_check(pingns KERNEL Image-blocktest AREAS pingns)
        # Debian's tc on the test image's netsim devices: qdiscs added,
        # shown with their counters, replaced and deleted; mq's classes on
        # a device of four queues; a user refused.
        ovrin_debian_check(tc KERNEL Image-blocktest AREAS tc UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's ethtool on a netsim device of the test image, over the
        # netlink family and SIOCETHTOOL: settings read and changed, a
        # monitor told of a change, a user refused, the tunnel port tables
        # read.
        ovrin_debian_check(ethtool KERNEL Image-blocktest AREAS ethtool
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's ethtool testing the cable of the test image's
        # PHY-backed device: every pair's verdict and fault distance, a TDR
        # run of one pair, a user refused.
        ovrin_debian_check(cabletest KERNEL Image-blocktest AREAS cabletest
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's dcb on a netsim device of the test image: ETS shown, a
        # DSCP priority added, listed and deleted; a user and a user
        # namespace's root refused.
        ovrin_debian_check(dcb KERNEL Image-blocktest AREAS dcb UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's devlink on the test image's instance: instance and
        # ports listed, a port split and unsplit, parameters shown and set
        # (seen by a monitor), a user refused.
        ovrin_debian_check(devlink KERNEL Image-blocktest AREAS devlink
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's devlink and ethtool on the test image's second instance:
        # health reporters, a trap's action, resources, information, a
        # reload seen by a monitor, the firmware version; a user refused.
        ovrin_debian_check(devlink_objects KERNEL Image-blocktest AREAS devlinkobj
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's tc with the test image's own traffic-control kinds: a
        # filter added, shown with its chain, a marked packet counted in
        # the class it names, a user refused, the filter deleted.
        ovrin_debian_check(tcfilter KERNEL Image-blocktest AREAS tcfilter
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's tc adding, listing, reading, deleting and flushing
        # actions of the test image's generic action kind; a user refused.
        ovrin_debian_check(tc_actions KERNEL Image-blocktest AREAS tcact
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's lsblk over the test image's disks with partition tables
        # (memdisk.tables=1): the same disks, partitions, numbers and sizes
        # as /proc/partitions, each partition under its disk; then partx
        # reads memdiska's table as the kernel did, and addpart,
        # resizepart and delpart change /proc/partitions (never past the
        # disk's end or over another partition).
        ovrin_debian_check(disks KERNEL Image-blocktest AREAS disks partitions BOOTARGS memdisk.tables=1
            UNEXPECTED "Oops")
        # Debian's blktrace piped into blkparse on the test image's
        # memdisk0: the records of a dd's direct read; a user refused.
        ovrin_debian_check(blktrace KERNEL Image-blocktest AREAS blktrace TIME 90
            UNEXPECTED "Internal error: Oops" "WARNING:")
        # Debian's lspci with the simulator's PCI Express link up: the root
        # port and the test endpoint with their IDs, capabilities and
        # configuration bytes, a user shown only the first 64 bytes.
        ovrin_debian_check(pci KERNEL Image-devtest AREAS lspci ARGS --pcie-link up UNEXPECTED "Oops")
        # On the board with the test RTC the clock is set at boot, so top
        # run at once (it crashed within 3 s of the epoch) shows its memory
        # lines, and date says the RTC's year.
        ovrin_boot_check(debian.rtc_top KERNEL Image-devtest
            ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} --dtb ${RTC_DTB} --rtc-time 1804136767
                 --send-on "root@ovrin:~# " "top -b -n 1 | head -4 && date -u +%Y-%m-%d && echo top-$((6*7))\\n"
                 --exit-on "top-42"
            IN_ORDER "setting system clock to 2027-03-04T05:06:07 UTC (1804136767)" "MiB Mem :" "2027-03-04\n"
                     "top-42"
            UNEXPECTED "Oops" "Segmentation fault")
        # poweroff from the shell: the image has no init system to ask.
        ovrin_boot_check(debian.poweroff
            ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
                 --send-on "root@ovrin:~# " "poweroff\\n"
            IN_ORDER "Run /init as init process" "reboot: Power down\n"
            EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
            UNEXPECTED "Oops" "command not found")
        # The login-free bash /init starts on ttyS0, as `make run ROOT=debian`
        # shows it: the terminal its session's, a foreground job stopped by
        # ctrl-C, top, strace and perl, and a new shell (without the old
        # one's variables) once it exits.
        ovrin_boot_check(debian.shell
            ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
                 --send-on "root@ovrin:~# " "ps -o tty,stat,comm\\n"
                 --send-on "ttyS0    R+   ps" "(sleep 1 && echo z$((1+1))z) & sleep 30\\n"
                 --send-on "z2z" "\\x03"
                 --send-on "root@ovrin:~# " "echo status-$?\\n"
                 --send-on "status-130" "sleep 2 && top -b -n 1 | head -4\\n"
                 --send-on "MiB Mem :" "strace -e trace=uname uname -n\\n"
                 --send-on "= 0" "perl -le 'print 6*7, q(-perl)'\\n"
                 --send-on "42-perl" "mark=old && exit\\n"
                 # The line's echo, then the old shell's own "exit": the next
                 # line is typed at the new shell's prompt, never while the
                 # old one leaves (its end hangs the line up and drops what
                 # was typed ahead).  The spaces in between are harmless
                 # whether they are dropped or lead the next line.
                 --send-on "&& exit" " "
                 --send-on "exit" " "
                 --send-on "root@ovrin:~# " "echo again-$mark-new\\n"
                 --exit-on "again--new"
            IN_ORDER "Run /init as init process" "ttyS0    Ss   bash" "ttyS0    R+   ps" "z2z" "^C" "status-130"
                     "Tasks:" "MiB Mem :" "uname({sysname=\"Ovrin\", nodename=\"ovrin\", ...}) = 0" "ovrin\n"
                     "42-perl" "again--new"
            UNEXPECTED "Segmentation fault" "command not found")
        # Debian's kexec-tools, typed at the shell: the kernel's own Image
        # (/boot/Image) with the boot's device tree, its command line
        # replaced so that the second boot is told apart, started by
        # `kexec -e`; the second kernel unpacks the kept initramfs and its
        # /init gives a shell again.
        ovrin_boot_check(debian.kexec
            ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} --bootargs "console=ttyS0,115200 rdinit=/init retain_initrd"
                 --send-on "root@ovrin:~# " "kexec -l /boot/Image --dtb=/sys/firmware/fdt --append='console=ttyS0,115200 rdinit=/init kexec_stage=2' && kexec -e\\n"
                 --send-on "root@ovrin:~# " "grep -q kexec_stage=2 /proc/cmdline && echo second-$((1+1))-boot\\n"
                 --exit-on "second-2-boot"
            IN_ORDER "Run /init as init process" "kexec_core: Starting new kernel" "Bye!" "Booting Ovrin on physical CPU 0x0"
                     "Kernel command line: console=ttyS0,115200 rdinit=/init kexec_stage=2" "Run /init as init process"
                     "second-2-boot"
            UNEXPECTED "Oops" "command not found" "Segmentation fault" "kexec_load failed")
        # Debian's script(1): a shell on a pseudo terminal, driven by an
        # event loop over a signalfd, on the devpts /init mounted.
        ovrin_boot_check(debian.script
            ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
                 --send-on "root@ovrin:~# " "script -qc 'echo in-$((6*7)) && tty' /dev/null && echo done-$((1+1))\\n"
                 --exit-on "done-2"
            IN_ORDER "Run /init as init process" "in-42" "/dev/pts/0" "done-2"
            UNEXPECTED "Segmentation fault" "command not found")
    endif()
    # Every program on the Orion5x tag-list board too, the console input
    # program among them: the list is /etc/usertests, as on Kirkwood (the
    # command line has room for fewer words than there are programs).
    # The slower board needs some 9.5 of the 10 virtual seconds the
    # Kirkwood run has; the limit only catches a hung boot, so it has 20.
    ovrin_init_boot_check(user.init.mv2120
        ARGS --board mv2120 --initrd-addr 0x00800000 --time-limit 20
        IN_ORDER "Run /init as init process" "init: 0 of ${USER_TEST_COUNT} programs failed"
                 "Attempted to kill init! exitcode=0x00000000")

    # The images the boards' loader boots (make-uimage): the compressed
    # kernel in a uImage, checked and decompressed by the simulator's
    # loader as the board's loader does, on both boards; and on Kirkwood
    # the uImage with the board's tree appended, with no tree of the
    # loader's (an empty file), so the kernel boots on the appended one or
    # not at all.  The uImage stores the symbol table's offsets, the
    # unwind index and the tracer's call sites packed, which the kernel
    # turns back at its entry: the symbols and a blocked task's stack read
    # as on the Image as linked, and the tracer finds every call site.
    # Anything but a uImage is refused before it runs.
    foreach(kernel_board "uImage.dtb;kirkwood;--dtb;/dev/null" "uImage;kirkwood" "uImage;mv2120")
        list(POP_FRONT kernel_board kernel board)
        foreach(program selftest kernel_symbols)
            set(name uimage.${board}.${kernel})
            if(NOT program STREQUAL "selftest")
                set(name ${name}.${program})
            endif()
            ovrin_boot_check(${name}
                KERNEL ${kernel}
                ARGS ${UNTIL_PANIC} --uimage --board ${board} ${kernel_board} --time-limit 5
                     --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio --bootargs "console=ttyS0,115200 rdinit=/bin/${program}"
                EXPECT "usertest: ${program}: PASS" "Attempted to kill init! exitcode=0x00000000"
                UNEXPECTED "Internal error: Oops" "WARNING:" "ftrace bug")
        endforeach()
    endforeach()
    ovrin_boot_check(uimage.raw_image_refused STATUS 2 SILENT ARGS --uimage)

    # The block test image's memdisk self-test: a page written through a
    # partition comes back whole from the disk (submit_bio_wait both
    # ways, requests of the multi-queue driver completed from a timer),
    # and a read past the end ends with -EIO and a report, without
    # reaching the driver.
    # Page dumps describe the page's address space: a file's page by its
    # operations (an address: the symbol table names only code), inode and
    # name; corrupt records as far as they can be read, through the
    # fault-tolerant reads.
    ovrin_boot_check(mm.pagedump_selftest KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 pagedump.run=1"
        IN_ORDER "boottest: pagedump a page of /pagedump" "mapping:" "aops:0x" " ino:"
                 " dentry name:\"pagedump\"\n" "page dumped because: pagedump"
                 "boottest: pagedump no host" "aops:0x"
                 "boottest: pagedump a host without a name" " ino:2a\n"
                 "boottest: pagedump a name that cannot be read" " ino:2a with invalid dentry "
                 "boottest: pagedump a host that cannot be read" " with invalid host inode bf800000\n"
                 "boottest: pagedump an address space at 0x1000"
                 "failed to read mapping contents, not a valid kernel address?"
                 "boottest: pagedump an address space at 0xbf800000"
                 "failed to read mapping contents, not a valid kernel address?"
        UNEXPECTED "Internal error: Oops" "WARNING:")

    ovrin_boot_check(block.memdisk_selftest KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
        IN_ORDER "boottest: memdisk write 0 read 0: crc32 81301e30 matches"
                 "attempt to access beyond end of device" "memdisk0: rw=2048, want=72, limit=64"
                 "boottest: memdisk beyond the end -5, 2 operations reached the driver"
                 "boottest: memdisk multi-queue, 2 requests completed from its timer"
        UNEXPECTED "Internal error: Oops" "WARNING:")

    # The same image's netsim self-test: the device joins the initial
    # namespace after "lo", a frame it sends comes back whole from its
    # capture ring, one handed to it reaches a handler of its ethertype
    # whole, and it leaves the device list when unregistered.
    ovrin_boot_check(net.netsim_selftest KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
        IN_ORDER "boottest: netsim netsim0 index 2, lo index 1"
                 "boottest: net devices: lo netsim0"
                 "boottest: netsim transmit 0: captured whole, 1 transmits, 1 packets"
                 "boottest: netsim inject 0: 1 received on netsim0, whole"
                 "boottest: net devices: lo\n"
        UNEXPECTED "Internal error: Oops" "WARNING:" "cannot set up")

    # Mounting the root when the initramfs has no /init.  No disk is ever
    # found: with no type named, no registered type needs a device, so
    # nothing was tried; a type that does not exist makes the device
    # unusable at once; a ramfs mounts whatever the name, writable only
    # when asked.
    ovrin_boot_check(root.nothing_to_try
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
        IN_ORDER "List of all partitions:" "No filesystem could mount root, tried: \n"
                 "Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block(0,0)"
        UNEXPECTED "Run /sbin/init")
    ovrin_boot_check(root.unknown_types
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=/dev/sda1 rootfstype=ext4,vfat"
        IN_ORDER "VFS: Cannot open root device \"sda1\" or unknown-block(0,0): error -19"
                 "Please append a correct \"root=\" boot option; here are the available partitions:"
                 "Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block(0,0)")
    ovrin_boot_check(root.ramfs_writable
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs rootflags=mode=700"
        IN_ORDER "VFS: Mounted root (ramfs filesystem) on device 0:" "Run /sbin/init as init process"
                 "No working init found."
        UNEXPECTED "Failed to create /dev/root" "readonly on device")
    # devtmpfs comes up with the driver model and every table of the built
    # subsystems registers; "devtmpfs.mount=" mounts it on the new root's
    # dev, which an empty ramfs root lacks; without the option nothing is
    # tried.
    ovrin_boot_check(devtmpfs.mount_asked
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs devtmpfs.mount=1"
        IN_ORDER "devtmpfs: initialized" "VFS: Mounted root (ramfs filesystem)" "devtmpfs: error mounting -2"
                 "No working init found."
        UNEXPECTED "sysctl table check failed" "sysctl duplicate entry" "failed when register_sysctl")
    ovrin_boot_check(devtmpfs.mount_not_asked
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs devtmpfs.mount=0"
        IN_ORDER "devtmpfs: initialized" "No working init found."
        UNEXPECTED "devtmpfs: mounted" "devtmpfs: error mounting")
    # A malformed PARTUUID= cannot name a device that will ever come: the
    # wait is dropped rather than kept for ever.
    ovrin_boot_check(root.bad_partuuid_drops_the_wait
        ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "root=PARTUUID=/PARTNROFF=1 rootwait rootdelay=1 ${RAMFS_ROOT}"
        IN_ORDER "Waiting 1 sec before mounting root device..."
                 "VFS: PARTUUID= is invalid." "Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]"
                 "Disabling rootwait; root= is invalid."
                 "VFS: Mounted root (ramfs filesystem) readonly on device 0:" "No working init found."
        UNEXPECTED "Waiting for root device")
    ovrin_boot_check(entry.kirkwood CRLF
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
        EXPECT "boottest: entry processor_id=0x56251311 __machine_arch_type=0xffffffff __atags_pointer=0x01000000 __pv_offset=0xffffffff40000000"
               "__pa(stext)=0x00008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x00004000 PHYS_OFFSET=0x00000000"
               "boot data at 0xff800000 word0=0xedfe0dd0")
    # The Kirkwood board's platform devices, made from its device tree
    # (every node with a compatible under the buses, but the interrupt
    # controllers and the core clocks their own start-up took, after the
    # frequency and idle devices the machine registers), with their memory resources
    # and the number of interrupts each node describes: the golden list,
    # in the platform bus's order, and nothing more.
    ovrin_boot_check(of_platform.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        IN_ORDER
               "boottest: platform kirkwood-cpufreq mem f1020104-f1020107 irqs 0 node (null)"
               "boottest: platform kirkwood_cpuidle mem f1001418-f100141b irqs 0 node (null)"
               "boottest: platform gpio-poweroff irqs 0 node /gpio-poweroff"
               "boottest: platform mbus@f1000000 irqs 0 node /mbus@f1000000"
               "boottest: platform mbus@f1000000:pcie@f001000000040000 irqs 0 node /mbus@f1000000/pcie@f001000000040000"
               "boottest: platform mbus@f1000000:ocp@f001000000000000 irqs 0 node /mbus@f1000000/ocp@f001000000000000"
               "boottest: platform f1020000.mbus-controller mem f1020000-f102007f mem f1001500-f100151f irqs 0 node /mbus@f1000000/ocp@f001000000000000/mbus-controller@20000"
               "boottest: platform f1020000.system-controller mem f1020000-f102011f irqs 0 node /mbus@f1000000/ocp@f001000000000000/system-controller@20000"
               "boottest: platform f102011c.clock-gating-control mem f102011c-f102011f irqs 0 node /mbus@f1000000/ocp@f001000000000000/clock-gating-control@2011c"
               "boottest: platform f1020128.l2-cache mem f1020128-f102012b irqs 0 node /mbus@f1000000/ocp@f001000000000000/l2-cache@20128"
               "boottest: platform f1020300.timer mem f1020300-f102031f irqs 2 node /mbus@f1000000/ocp@f001000000000000/timer@20300"
               "boottest: platform f1010000.pin-controller mem f1010000-f101001f irqs 0 node /mbus@f1000000/ocp@f001000000000000/pin-controller@10000"
               "boottest: platform f1010078.thermal mem f1010078-f101007b irqs 0 node /mbus@f1000000/ocp@f001000000000000/thermal@10078"
               "boottest: platform f1010100.gpio mem f1010100-f101013f irqs 4 node /mbus@f1000000/ocp@f001000000000000/gpio@10100"
               "boottest: platform f1010140.gpio mem f1010140-f101017f irqs 3 node /mbus@f1000000/ocp@f001000000000000/gpio@10140"
               "boottest: platform f1060800.xor mem f1060800-f10608ff mem f1060a00-f1060aff irqs 0 node /mbus@f1000000/ocp@f001000000000000/xor@60800"
               "boottest: platform f1060900.xor mem f1060900-f10609ff mem f1060b00-f1060bff irqs 0 node /mbus@f1000000/ocp@f001000000000000/xor@60900"
               "boottest: platform f1082000.sata-phy mem f1082000-f1082333 irqs 0 node /mbus@f1000000/ocp@f001000000000000/sata-phy@82000"
               "boottest: platform f1072000.ethernet-controller mem f1072000-f1075fff irqs 0 node /mbus@f1000000/ocp@f001000000000000/ethernet-controller@72000"
               "boottest: platform f1072004.mdio mem f1072004-f1072087 irqs 0 node /mbus@f1000000/ocp@f001000000000000/mdio@72004"
               "boottest: platform f1011000.i2c mem f1011000-f101101f irqs 1 node /mbus@f1000000/ocp@f001000000000000/i2c@11000"
               "boottest: platform f1012000.serial mem f1012000-f10120ff irqs 1 node /mbus@f1000000/ocp@f001000000000000/serial@12000"
               "boottest: platform f1012100.serial mem f1012100-f10121ff irqs 1 node /mbus@f1000000/ocp@f001000000000000/serial@12100"
               "boottest: platform Fixed MDIO bus.0 irqs 0 node (null)"
               "boottest: platform serial8250 irqs 0 node (null)"
               "boottest: 26 platform devices")
    # The pin controller and both GPIO banks of the Kirkwood board probe,
    # the banks numbered from their aliases.
    ovrin_boot_check(drivers.kirkwood.pins_and_gpio
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        EXPECT "kirkwood-pinctrl f1010000.pin-controller: registered pinctrl driver"
               "boottest: bound f1010000.pin-controller to kirkwood-pinctrl"
               "boottest: bound f1010100.gpio to mvebu-gpio"
               "boottest: bound f1010140.gpio to mvebu-gpio"
               "boottest: gpio chip f1010100.gpio GPIOs 0-31"
               "boottest: gpio chip f1010140.gpio GPIOs 32-49")
    # CPU frequency scaling and both XOR engines on the Kirkwood board:
    # the policy runs the performance governor at the CPU clock, a round
    # trip through the DDR clock's frequency switches with bit 28 of the
    # CPU control register set around the wait for interrupt (the
    # simulator reports the wait it ended), and both engines pass their
    # copy and XOR self-tests.
    ovrin_boot_check(drivers.kirkwood.cpufreq_and_xor
        ARGS ${UNTIL_PANIC} --time-limit 1 --trace --bootargs "boottest"
        EXPECT "mv_xor f1060800.xor: Marvell XOR (Registers Mode): ( xor cpy intr )"
               "mv_xor f1060900.xor: Marvell XOR (Registers Mode): ( xor cpy intr )"
               "boottest: bound kirkwood-cpufreq to kirkwood-cpufreq"
               "boottest: cpufreq kirkwood-cpufreq cur 1200000 min 400000 max 1200000 latency 5000 governor performance"
               "boottest: cpufreq switch to 400000: 0, now 400000"
               "boottest: cpufreq switch to 1200000: 0, now 1200000"
        UNEXPECTED "disabling"
        EXPECT_STDERR "ovrin-sim: trace: cpu: wait for interrupt with CPU control bit 28 set: the clock switch ends it")
    # The PCIe port of the Kirkwood board: an emulated root port on bus 0,
    # and with the simulator's link down nothing behind it.
    ovrin_boot_check(drivers.kirkwood.pcie_link_down
        ARGS ${UNTIL_PANIC} --time-limit 1
        IN_ORDER "mvebu-pcie mbus@f1000000:pcie@f001000000040000: PCI host bridge to bus 0000:00"
                 "pci_bus 0000:00: root bus resource [bus 00-ff]"
                 "pci_bus 0000:00: root bus resource [mem 0xe0000000-0xefffffff]"
                 "pci_bus 0000:00: root bus resource [io  0x1000-0xeffff]"
                 "pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400"
                 "pci 0000:00:01.0: PCI bridge to [bus 01]"
        UNEXPECTED "pci 0000:01:" "bridge window" "enabling device")
    # With the link up, the test endpoint is found behind the port, its
    # BARs placed in the bridge's windows (the 3 MiB memory window opens
    # as two MBus windows), and the fixture driver (tests/fixtures/pci)
    # binds: it reads BAR0's identification word, round-trips both
    # scratch registers and counts the one INTx it raises.
    ovrin_boot_check(drivers.kirkwood.pcie_link_up KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 1 --pcie-link up
        IN_ORDER "PCI host bridge to bus 0000:00"
                 "pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400"
                 "pci 0000:01:00.0: [c0de:0066] type 00 class 0xff0000"
                 "pci 0000:01:00.0: reg 0x10: [mem 0x00000000-0x00000fff]"
                 "pci 0000:01:00.0: reg 0x18: [mem 0x00000000-0x001fffff 64bit pref]"
                 "pci 0000:01:00.0: reg 0x20: [io  0x0000-0x00ff]"
                 "pci 0000:00:01.0: BAR 8: assigned [mem 0xe0000000-0xe02fffff]"
                 "pci 0000:01:00.0: BAR 0: assigned [mem 0xe0200000-0xe0200fff]"
                 "pci 0000:00:01.0:   bridge window [mem 0xe0000000-0xe02fffff]"
                 # The root port already reports parity and SERR errors:
                 # the ARM bus fix-up turns them on on every bus (the port
                 # driver or the endpoint's, whichever binds first, enables
                 # it).
                 "0000:00:01.0: enabling device (0140 -> 0143)"
                 "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965, BAR4 id 0x50434965"
                 "pci-test-endpoint 0000:01:00.0: scratch BAR0 0xa5c3f00d, BAR4 0x3c5a0ff0"
                 # No MSI domain: the first request to reach it warns, every
                 # one fails, and the legacy interrupt is what the driver gets.
                 "WARNING: CPU: 0 PID: 1 at drivers/pci/msi.cpp"
                 "pci-test-endpoint 0000:01:00.0: vectors 1, again 1, MSI alone -19\n"
                 "pci-test-endpoint 0000:01:00.0: INTx on interrupt "
                 " counted 1\n"
                 # BARs written again after D3hot (by a plain state change
                 # and by a driver's sleep and wake-up), and put back after
                 # the function level reset, with Command.
                 "pci-test-endpoint 0000:01:00.0: D3hot 0, D0 0: BAR0 id 0x50434965\n"
                 "pci-test-endpoint 0000:01:00.0: sleep 0, wake 0: BAR0 id 0x50434965\n"
                 "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
                 "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
        UNEXPECTED "Could not create MBus window" "device attach failed" "can't" "Oops" "refused")
    # The same endpoint keeping its state across D3hot (nothing to write
    # back), and with "pci=nomsi": MSI refused before any domain is asked,
    # so nothing warns.
    ovrin_boot_check(drivers.kirkwood.pcie_no_soft_reset_nomsi KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 1 --pcie-link up --pcie-no-soft-reset --bootargs "pci=nomsi"
        IN_ORDER "pci-test-endpoint 0000:01:00.0: vectors 1, again 1, MSI alone -22\n"
                 " counted 1\n"
                 "pci-test-endpoint 0000:01:00.0: D3hot 0, D0 0: BAR0 id 0x50434965\n"
                 "pci-test-endpoint 0000:01:00.0: sleep 0, wake 0: BAR0 id 0x50434965\n"
                 "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
                 "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
        UNEXPECTED "WARNING" "Oops")
    # A function that answers all ones for 3 s after its reset is waited
    # for with doubling delays.
    ovrin_boot_check(drivers.kirkwood.pcie_flr_busy KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 8 --pcie-link up --pcie-flr-busy-ms 3000
        IN_ORDER "pci-test-endpoint 0000:01:00.0: not ready 1023ms after FLR; waiting\n"
                 "pci-test-endpoint 0000:01:00.0: not ready 2047ms after FLR; waiting\n"
                 "pci-test-endpoint 0000:01:00.0: ready 4095ms after FLR\n"
                 "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
                 "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
        UNEXPECTED "not ready 511ms" "giving up" "Oops")
    # An endpoint that answers retry status for 3 s is waited for, with
    # doubling delays, and then found.
    ovrin_boot_check(drivers.kirkwood.pcie_retry_status KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 6 --pcie-link up --pcie-crs-ms 3000
        IN_ORDER "pci 0000:01:00.0: not ready after 1023ms; waiting"
                 "pci 0000:01:00.0: not ready after 2047ms; waiting"
                 "pci 0000:01:00.0: ready after 4095ms"
                 "pci 0000:01:00.0: [c0de:0066] type 00 class 0xff0000"
                 "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965")
    # Process 1 runs as a thread of its own; the boot task became the idle
    # task.
    foreach(board kirkwood mv2120)
        ovrin_boot_check(sched.threads.${board}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "boottest"
            EXPECT "boottest: sched: pid 1 on its own stack: yes; idle task: pid 0, the boot task: yes, marked idle: yes"
                   "boottest: process 1: found by pid: yes, tgid 1, parent pid 0, reaper: yes, thread limit 4096, threads "
                   # kthreadd makes the kernel threads; ksoftirqd is the
                   # softirqs' per-CPU thread.
                   "boottest: task swapper: parent 0, alive, pid 1"
                   "boottest: task kthreadd: parent 0, alive, pid 2"
                   "boottest: task ksoftirqd/0: parent 2, per-CPU, pid "
            IN_ORDER "boottest: task swapper: parent 0, alive, pid 1" "boottest: task kthreadd: parent 0, alive, pid 2"
            UNEXPECTED ", dead, pid ")
    endforeach()
    # The security modules under the boot options, one row each: the
    # options, what securityfs's "qfx" file reads back, then the lines the
    # log must (and, after UNEXPECTED, must not) show.  "qfx=" replaces the
    # built-in order and overrides "security="; "qfx.debug" tells why.
    function(ovrin_qfx_check name bootargs names)
        ovrin_boot_check(security.order.${name}
            ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest ${bootargs}"
            EXPECT "QFX: Security Framework initializing" "boottest: qfx \"${names}\"" ${ARGN})
    endfunction()
    ovrin_qfx_check(builtin "" "capability,yama,apparmor"
        "Yama: disabled by default; enable with sysctl kernel.yama.*" "AppArmor: AppArmor initialized"
        UNEXPECTED "QFX: builtin")
    ovrin_qfx_check(debug "qfx.debug" "capability,yama,apparmor"
        "QFX: first ordering: capability (enabled)" "QFX: builtin ordering: yama (enabled)"
        "QFX: builtin ordering: apparmor (enabled)" "QFX: exclusive chosen: apparmor"
        "QFX: initializing capability" "QFX: initializing yama" "QFX: initializing apparmor"
        "QFX: cred blob size     = 4" "QFX: file blob size     = 8" "QFX: task blob size     = 24")
    ovrin_qfx_check(only_apparmor "qfx=apparmor qfx.debug" "capability,apparmor"
        "QFX: cmdline ordering: apparmor (enabled)" "QFX: cmdline disabled: yama"
        UNEXPECTED "Yama: disabled by default")
    ovrin_qfx_check(yama_twice "qfx=yama,yama qfx.debug" "capability,yama"
        "QFX: cmdline ordering: yama (enabled)" "QFX: cmdline disabled: apparmor")
    ovrin_qfx_check(only_capability "qfx=capability qfx.debug" "capability"
        "QFX: cmdline ignored: capability" "QFX: cmdline disabled: yama")
    ovrin_qfx_check(security_yama "security=yama qfx.debug" "capability,yama"
        "QFX: builtin ordering: yama (enabled)" "QFX: security=yama disabled: apparmor")
    ovrin_qfx_check(security_ignored "security=apparmor qfx=yama" "capability,yama"
        "QFX: security= is ignored because it is superseded by qfx=")
    # AppArmor's own boot options: "apparmor=" with a number switches it,
    # with anything else leaves it on; its parameters act before start-up.
    ovrin_qfx_check(apparmor_off "apparmor=0" "capability,yama"
        UNEXPECTED "AppArmor initialized")
    ovrin_qfx_check(apparmor_hex_on "apparmor=0x1" "capability,yama,apparmor" "AppArmor: AppArmor initialized")
    ovrin_qfx_check(apparmor_not_a_number "apparmor=off" "capability,yama,apparmor")
    ovrin_qfx_check(apparmor_param_off "apparmor.enabled=0" "capability,yama"
        UNEXPECTED "AppArmor initialized")
    ovrin_qfx_check(apparmor_complain "apparmor.mode=complain" "capability,yama,apparmor"
        "AppArmor: AppArmor initialized: complain mode enabled")
    ovrin_qfx_check(apparmor_path_max "apparmor.path_max=4 apparmor.rawdata_compression_level=-1"
        "capability,yama,apparmor" "AppArmor: buffer size set to 8 bytes"
        "AppArmor: policy rawdata compression level set to 0")
    ovrin_boot_check(security.securityfs_mount_point
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        EXPECT "boottest: sysfs kernel/security mode 040555")
    # Audit at start-up under its boot options, one row each: the options,
    # then the lines the log must (and, after UNEXPECTED, must not) show.
    # With no daemon registered kauditd prints every record.
    function(ovrin_audit_check name bootargs)
        ovrin_boot_check(audit.${name}
            ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${bootargs}" EXPECT ${ARGN})
    endfunction()
    ovrin_audit_check(startup_record "boottest"
        "audit: initializing netlink subsys (disabled)"
        "): state=initialized audit_enabled=0 res=1"
        IN_ORDER "QFX: Security Framework initializing" "audit: type=2000 audit(")
    ovrin_audit_check(on "audit=1"
        "audit: enabled (after initialization)" "audit: initializing netlink subsys (enabled)"
        "): state=initialized audit_enabled=1 res=1")
    ovrin_audit_check(invalid_value "audit=yes"
        "audit: audit: invalid 'audit' parameter value (yes)" "audit: enabled (after initialization)"
        "): state=initialized audit_enabled=1 res=1")
    ovrin_audit_check(off "audit=OFF"
        "audit: disabled (until reboot)"
        UNEXPECTED "audit: type=2000" "initializing netlink subsys")
    ovrin_audit_check(backlog_limit "audit_backlog_limit=0x100"
        "audit: audit_backlog_limit: 256")
    ovrin_audit_check(backlog_limit_unparsable "audit_backlog_limit=x"
        "audit: audit_backlog_limit: using default of 64, unable to parse x")
    # An unknown "mitigations" value is reported and changes nothing.
    ovrin_boot_check(cpu.mitigations_unknown
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mitigations=bogus"
        EXPECT "Unsupported mitigations=bogus, system may still be vulnerable")
    # The thread limit follows the RAM: stacks may take an eighth of it.
    ovrin_boot_check(sched.threads.ram128
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 128M --bootargs "boottest"
        EXPECT "boottest: process 1: found by pid: yes, tgid 1, parent pid 0, reaper: yes, thread limit 2048, threads ")
    # The Kirkwood board's device-tree interrupt controllers and Orion
    # timer: timer 0 is the clock source, scheduler clock and delay
    # counter, timer 1 ticks at 250 Hz through the bridge and main
    # controllers ("ticktest": process 1 sleeps a second).
    # The lock-up detectors ("lockuptest"): a thread stuck in
    # uninterruptible sleep reported by khungtaskd with a 2 s timeout, and
    # process 1 spinning in the kernel past twice a 1 s threshold.
    ovrin_boot_check(time.lockup_detectors
        ARGS ${UNTIL_PANIC} --time-limit 12 --bootargs "lockuptest watchdog_thresh=1"
        IN_ORDER "INFO: task stuck-d:"
                 " blocked for more than 2 seconds."
                 "boottest: lockup: spinning"
                 "watchdog: BUG: soft lockup - CPU#0 stuck for "
                 "boottest: lockup: tainted")
    ovrin_boot_check(time.kirkwood_ticks
        ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "ticktest"
        EXPECT "boottest: tick: 250 Hz over a second, scheduler clock in step"
        IN_ORDER "clocksource: orion_clocksource: mask: 0xffffffff"
                 "sched_clock: 32 bits at 200MHz, resolution 5ns"
                 "Switching to timer-based delay loop, resolution 5ns"
                 "Calibrating delay loop (skipped), value calculated using timer frequency.. 400.00 BogoMIPS (lpj=800000)"
                 "clocksource: Switched to clocksource orion_clocksource"
        UNEXPECTED "no matching timers found" "Failed to initialize")
    # The pool of uncached memory for coherent allocations that cannot
    # sleep: 256 KiB, or what "coherent_pool=" says.
    ovrin_boot_check(dma.atomic_pool
        ARGS ${UNTIL_PANIC} --time-limit 1
        EXPECT "DMA: preallocated 256 KiB pool for atomic coherent allocations")
    ovrin_boot_check(dma.coherent_pool_option
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "coherent_pool=1M"
        EXPECT "DMA: preallocated 1024 KiB pool for atomic coherent allocations")
    # A panic's backtrace, unwound through the image's tables from the
    # panic down to the first function of process 1.
    ovrin_boot_check(backtrace.panic
        ARGS ${UNTIL_PANIC} --time-limit 1
        IN_ORDER "Kernel panic - not syncing: VFS: Unable to mount root fs"
                 " (panic) from " " (kernel_init) from " " (ret_from_fork+0x"
        UNEXPECTED "unwind: ")
    # The Kirkwood SoC's identity, read from the first PCIe port's
    # registers with the port's clock on; the Orion5x tag-list board has no
    # device tree to find the port in and says nothing.
    ovrin_boot_check(soc_id.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1
        EXPECT "mvebu-soc-id: MVEBU SoC ID=0x6281, Rev=0x3\n"
        UNEXPECTED "mvebu-soc-id: cannot")
    ovrin_boot_check(soc_id.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120
        EXPECT "end Kernel panic"
        UNEXPECTED "mvebu-soc-id")
    # The Orion5x tag-list board's bridge timers: timer 0 the clock
    # source, scheduler clock and delay counter, timer 1 the 250 Hz tick
    # through the bridge cause and the main controller's "orion_irq" chip.
    ovrin_boot_check(time.mv2120_ticks
        ARGS ${UNTIL_PANIC} --board mv2120 --time-limit 3 --bootargs "ticktest"
        EXPECT "boottest: tick: 250 Hz over a second, scheduler clock in step"
        IN_ORDER "Switching to timer-based delay loop, resolution 6ns"
                 "sched_clock: 32 bits at 166MHz, resolution 6ns"
                 "clocksource: orion_clocksource: mask: 0xffffffff"
                 "Calibrating delay loop (skipped), value calculated using timer frequency.. 333.33 BogoMIPS (lpj=666666)"
                 "clocksource: Switched to clocksource orion_clocksource"
        UNEXPECTED "Failed to request irq")
    # The TWSI driver on the simulator's bus ("i2ctest"): a write and the
    # read back through a repeated START, a 1-byte read (not acknowledged,
    # then STOP), a zero-length write, an absent slave and one refusing
    # data (-ENXIO), a ten-bit slave, and a counted block read the
    # controller cannot do (-EOPNOTSUPP, no byte made up).
    ovrin_boot_check(i2c.twsi_transfers
        ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "i2ctest"
        IN_ORDER "boottest: i2c write 0x50: 1"
                 "boottest: i2c write then read 0x50: 2, ab"
                 "boottest: i2c 1-byte read 0x50: 1, ff"
                 "boottest: i2c zero-length write 0x50: 1"
                 "boottest: i2c write 0x51: -6"
                 "boottest: i2c write 0x30: -6"
                 "boottest: i2c ten-bit 0x1a0: 1 2, 5a"
                 "boottest: i2c block-data read 0x50: -95, count 0"
        UNEXPECTED "mv64xxx_i2c_fsm" "Ctlr Error" "I2C bus locked")
    # A bus that never answers an address: the transfer times out, the
    # driver gives up after a second budget and resets the controller.
    ovrin_boot_check(i2c.twsi_stuck_bus
        ARGS ${UNTIL_PANIC} --time-limit 8 --i2c-stuck --bootargs "i2ctest"
        IN_ORDER "mv64xxx: I2C bus locked, block: 1, time_left: 0"
                 "boottest: i2c write 0x50: -110")
    # The Orion5x SoC's name and timer clock come from its identity in the
    # PCIe block and its straps: an 88F6183 with strap bit 9 clear runs its
    # timers at 133 MHz; the 5281 D0 idles by polling.
    set(ORION_IDS
        "0x5182 2 0x220 MV88F5182-A2 166666667"
        "0x6183 3 0x0 MV88F6183-Rev-B0 133333333"
        "0x6183 3 0x200 MV88F6183-Rev-B0 166666667"
        "0x5281 4 0x0 MV88F5281-D0 166666667"
        "0x5181 9 0x0 MV88F5181L-Rev-A1 166666667"
        "0x1234 1 0x0 Device-Unknown 166666667")
    foreach(row ${ORION_IDS})
        string(REPLACE " " ";" row "${row}")
        list(GET row 0 dev)
        list(GET row 1 rev)
        list(GET row 2 sar)
        list(GET row 3 name)
        list(GET row 4 tclk)
        set(extra "")
        if(name STREQUAL "MV88F5281-D0")
            set(extra "Orion: Applying 5281 D0 WFI workaround.")
        endif()
        ovrin_boot_check(machine.orion5x_id.${dev}.${rev}.${sar}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --pcie-id ${dev} --pcie-rev ${rev} --sar ${sar}
            EXPECT "Orion ID: ${name}. TCLK=${tclk}.\n" ${extra})
    endforeach()
    # A stuck line whose handler never claims it (the simulator's test
    # source on main input 63) is switched off by the spurious-interrupt
    # detector, and the boot goes on.
    ovrin_boot_check(irq.stuck_line_switched_off
        ARGS ${UNTIL_PANIC} --time-limit 2 --bootargs "irqstorm ${RAMFS_ROOT}"
        IN_ORDER "nobody cared (try booting with the \"irqpoll\" option)" "Disabling IRQ #"
                 "boottest: storm: line switched off" "No working init found.")
    # The Kirkwood machine's set-up: MBus errors no longer propagated (CPU
    # configuration bit 2 cleared), the L2 on without prefetch, and the
    # MAC address the boot loader left in GbE port 0 carried into the tree.
    ovrin_boot_check(machine.kirkwood_setup
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        EXPECT "boottest: cpu configuration 0x00000000"
               "ethernet0-port@0 local-mac-address 00:50:43:01:02:03"
               "Feroceon L2: Disabling L2 prefetch." "Feroceon L2: Enabling L2")
    # The Kirkwood clock tree from the straps: the board's own (TCLK
    # 200 MHz, CPU index 9, L2 1/2, DDR 1/3) and TCLK 166 MHz from bit 21,
    # which the timer, the scheduler clock and the delay loop then run at.
    ovrin_boot_check(clk.kirkwood_tree
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        IN_ORDER "boottest: clk tclk rate 200000000 parent none"
                 "boottest: clk cpuclk rate 1200000000 parent none"
                 "boottest: clk l2clk rate 600000000 parent cpuclk"
                 "boottest: clk ddrclk rate 400000000 parent cpuclk"
                 "boottest: clk ge0 rate 200000000 parent tclk"
                 "boottest: clk crypto rate 200000000 parent tclk"
                 "clk: Disabling unused clocks")
    ovrin_boot_check(clk.kirkwood_tclk_strap
        ARGS ${UNTIL_PANIC} --time-limit 1 --sar 0x00200292 --bootargs "boottest"
        IN_ORDER "sched_clock: 32 bits at 166MHz"
                 "Calibrating delay loop (skipped), value calculated using timer frequency.. 333.33 BogoMIPS (lpj=666666)"
                 "boottest: clk tclk rate 166666667 parent none")
    # The Orion5x ATAG boards' clock is the "tclk" their straps give, which
    # UART0 keeps running, and the common set-up registers the 88F5182's
    # accelerator and the watchdog (the board's set-up adds its own eleven
    # devices).
    ovrin_boot_check(clk.mv2120_setup
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
        IN_ORDER "Orion ID: MV88F5182-A2. TCLK=166666667."
                 "boottest: clk tclk rate 166666667 parent none enabled yes"
                 "boottest: platform mv_crypto mem f1090000-f109ffff mem f2200000-f2201fff irqs 1"
                 "boottest: platform orion_wdt mem f1020300-f1020303 mem f1020108-f102010b irqs 0"
                 "boottest: platform serial8250.0 mem f1012000-f10120ff irqs 1"
                 "boottest: platform Fixed MDIO bus.0 irqs 0 node (null)"
                 "boottest: platform serial8250 irqs 0 node (null)"
                 "boottest: 17 platform devices")
    # "clk_ignore_unused" keeps the boot loader's clocks running.
    ovrin_boot_check(clk.ignore_unused
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "clk_ignore_unused"
        EXPECT "clk: Not disabling unused clocks"
        UNEXPECTED "clk: Disabling unused clocks")
    # The board idles through the idle core: the menu is current while the
    # tick stops in idle, the ladder while it never stops ("nohz=off"),
    # "cpuidle.governor=menu" picks the menu, and "cpuidle.off=1" keeps
    # the idle loop's own wait (no governor at all).
    ovrin_boot_check(cpuidle.menu
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${RAMFS_ROOT}"
        IN_ORDER "cpuidle: using governor ladder\n" "cpuidle: using governor menu\n")
    ovrin_boot_check(cpuidle.ladder
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "nohz=off ${RAMFS_ROOT}"
        EXPECT "cpuidle: using governor ladder\n"
        UNEXPECTED "cpuidle: using governor menu")
    ovrin_boot_check(cpuidle.menu_by_parameter
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cpuidle.governor=menu ${RAMFS_ROOT}"
        IN_ORDER "cpuidle: using governor ladder\n" "cpuidle: using governor menu\n")
    ovrin_boot_check(cpuidle.off
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cpuidle.off=1 ${RAMFS_ROOT}"
        EXPECT "No working init found"
        UNEXPECTED "cpuidle: using governor")
    # The test sensor at 95 degrees, over its zone's critical trip at 90:
    # the zone asks for an orderly power-off, which, once user-mode helpers
    # may run, finds no /sbin/poweroff in the test initramfs and is forced:
    # the board's GPIO line cuts the power (process 1 waits for a line
    # that never comes).  The sensor registers after every driver of the
    # board, so the power-off line is there however long start-up takes
    # (it was a race with the pin controller that boot timing decided).
    ovrin_boot_check(thermal.critical_poweroff KERNEL Image-devtest
        ARGS --time-limit 2 --no-rng-seed --dtb ${THERMAL_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "testsensor.temp=95000 rdinit=/bin/console_echo"
        IN_ORDER "thermal thermal_zone0: critical temperature reached (95 C), shutting down\n"
                 "test-thermal-sensor test-sensor: attached to board-thermal"
                 "reboot: Failed to start orderly shutdown: forcing the issue\n"
                 "reboot: Power down\n"
        EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
        UNEXPECTED "Oops")
    # The same forced power-off on a board with no power-off line halts:
    # the devices are shut down, so start-up must not go on.
    ovrin_boot_check(thermal.critical_poweroff_halts_without_a_line KERNEL Image-devtest
        ARGS --time-limit 2 --no-rng-seed --dtb ${THERMAL_NO_POWEROFF_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
             --bootargs "testsensor.temp=95000 rdinit=/bin/console_echo" --exit-on "reboot: System halted"
        IN_ORDER "thermal thermal_zone0: critical temperature reached (95 C), shutting down\n"
                 "reboot: Failed to start orderly shutdown: forcing the issue\n"
                 "reboot: System halted"
        UNEXPECTED "Power down" "Oops")
    # Below the critical trip, the zone is polled and nothing happens.
    ovrin_boot_check(thermal.below_critical KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 3 --dtb ${THERMAL_DTB} --bootargs "testsensor.temp=89999 ${RAMFS_ROOT}"
        EXPECT "test-thermal-sensor test-sensor: attached to board-thermal" "No working init found"
        UNEXPECTED "critical temperature" "Power down")
    # The boot loader's seed readies the random generator, unless the
    # command line says not to trust it.
    ovrin_boot_check(random.bootloader_seed
        ARGS ${UNTIL_PANIC} --time-limit 1 --rng-seed ${RNG_SEED} --bootargs "${RAMFS_ROOT}"
        IN_ORDER "random: crng init done" "Run /sbin/init as init process")
    # Given no seed, the simulated loader passes a fixed one of its own, as
    # `make run` passes the host's: the generator is ready before process 1
    # (no "uninitialized urandom read", no "(ptrval)" for hashed pointers).
    ovrin_boot_check(random.loader_seed_by_default
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${RAMFS_ROOT}"
        IN_ORDER "random: crng init done" "Run /sbin/init as init process")
    ovrin_boot_check(random.bootloader_seed_untrusted
        ARGS ${UNTIL_PANIC} --time-limit 1 --rng-seed ${RNG_SEED} --bootargs "random.trust_bootloader=0 ${RAMFS_ROOT}"
        EXPECT "No working init found"
        UNEXPECTED "crng init done")
    # The real vectors page: a kernel undefined instruction reaches its
    # hook, a faulting user access resumes at its fix-up, and user space
    # sees the value set_tls stored in the TLS word at once, though the word
    # is written through the kernel's address of the page and the data
    # cache is indexed by virtual address ("entrycheck", a test aid in
    # arch/arm/kernel/boottest.cpp).
    ovrin_boot_check(entry.vectors.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "console=ttyS0 entrycheck"
        EXPECT "boottest: entry: undefined-instruction hook gave r0=0xe7f222f2"
               "boottest: entry: get_user at 0x00001000 gave -14, value 0"
               "boottest: entry: user TLS word 0x00000000, after set_tls(0x7e570001) 0x7e570001")
    ovrin_boot_check(entry.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
        EXPECT "processor_id=0x41069260 __machine_arch_type=0x0000069d __atags_pointer=0x00000100"
               "boot data at 0xff800100 word0=0x00000005")
    # The interrupt numbers preallocated at start-up: the device-tree
    # machine leaves the count to its controllers (the default 16), the
    # MV2120 record asks for 65; each gets its /sys/kernel/irq/N.
    ovrin_boot_check(interrupts.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "console=ttyS0"
        EXPECT "NR_IRQS: 16, nr_irqs: 16, preallocated irqs: 16\n"
        UNEXPECTED "Failed to add kobject for irq" "WARNING")
    ovrin_boot_check(interrupts.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0"
        EXPECT "NR_IRQS: 16, nr_irqs: 65, preallocated irqs: 65\n"
        UNEXPECTED "Failed to add kobject for irq" "WARNING")
    # What the initcalls publish in sysfs: the interrupt descriptors, the
    # warning and oops counts, the parameters under /sys/module (built-in names by
    # their prefix, bare names under "kernel") and, with a device tree,
    # the blob as /sys/firmware/fdt, read-only and as large as the blob.
    ovrin_boot_check(sysfs.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
        EXPECT "boottest: sysfs kernel/irq/0/hwirq mode 0100444 size 4096"
               "boottest: sysfs kernel/warn_count mode 0100444 size 4096"
               "boottest: sysfs kernel/oops_count mode 0100444 size 4096"
               "boottest: sysfs firmware/fdt mode 0100400 size"
               "boottest: sysfs module/printk/parameters/time mode 0100644 size 4096"
               "boottest: sysfs module/kernel/parameters/panic mode 0100644 size 4096"
        UNEXPECTED "sysfs: cannot create duplicate filename" "CRC check failed")
    ovrin_boot_check(sysfs.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
        EXPECT "boottest: sysfs firmware/fdt missing"
               "boottest: sysfs module/printk/parameters/time mode 0100644 size 4096")
    # No record matches: the message on the physical UART, then a hang.
    ovrin_boot_check(unknown_processor CRLF STATUS 124
        ARGS --time-limit 0.01 --midr 0x12345678
        EXPECT "\nError: unrecognized/unsupported processor variant (0x12345678).\n"
        UNEXPECTED "boottest")
    ovrin_boot_check(old_id_other_variant
        ARGS ${UNTIL_PANIC} --time-limit 1 --midr 0x41129265 --bootargs "boottest"
        EXPECT "boottest: entry processor_id=0x41129265")
    # Without boot data the machine comes from the number (all ones: the
    # generic machine) with the default tags' 16 MiB.  Without a tree there
    # is no timer: the delay calibration then waits for ticks for ever, and
    # the run ends at its time limit.
    ovrin_boot_check(unaligned_dtb_is_absent
        ARGS --time-limit 1 --dtb-addr 0x01000002
        EXPECT "Machine: Generic DT based system" "Normal   [mem 0x0000000000000000-0x0000000000ffffff]"
               "timer_probe: no matching timers found"
        UNEXPECTED "OF: fdt"
        STATUS 124)
    # A core tag without data (size 2), then 16 MiB of memory for the
    # set-up that follows and the command line "boottest": the list goes in
    # as the "initrd" so that r2 can point at it (at 6 MiB, clear of the
    # kernel's image and bss, which reach past 3 MiB).
    set(ATAG_CORE2 ${CMAKE_BINARY_DIR}/atag-core-size2.bin)
    execute_process(COMMAND printf "\\002\\000\\000\\000\\001\\000AT\\004\\000\\000\\000\\002\\000AT\\000\\000\\000\\001\\000\\000\\000\\000\\005\\000\\000\\000\\011\\000ATboottest\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
        OUTPUT_FILE ${ATAG_CORE2})
    ovrin_boot_check(atag_core_size2_accepted
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${ATAG_CORE2} --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "__machine_arch_type=0x0000069d __atags_pointer=0x00c00000"
               "boot data at 0xff800000 word0=0x00000002")
    # A device tree crossing a MiB boundary reads the same through the
    # second fixed section as one that does not.
    ovrin_boot_check(dtb_straddles_1mib
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x010ffe00 --bootargs "boottest"
        EXPECT "__atags_pointer=0x010ffe00" "boot data at 0xff8ffe00 word0=0xedfe0dd0"
        SAME_AS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
        SAME_REGEX "size=0x[0-9a-f]+ last=0x[0-9a-f]+")
    ovrin_boot_check(ram_base_0x20000000
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0x20000000 --dtb-addr 0x21000000 --bootargs "boottest"
        EXPECT "__atags_pointer=0x21000000 __pv_offset=0xffffffff60000000"
               "__pa(stext)=0x20008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x20004000 PHYS_OFFSET=0x20000000"
               "word0=0xedfe0dd0")
    # RAM starting on a MiB that is not a multiple of 16 MiB: the
    # translation sites carry only the top byte of the offset, so the boot
    # code stops for ever without a word.
    ovrin_boot_check(ram_base_not_16mib_aligned SILENT STATUS 124
        ARGS --time-limit 0.05 --ram-base 0x00100000 --bootargs "earlyprintk boottest")
    ovrin_boot_check(ram_above_virtual_base
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0xd0000000 --dtb-addr 0xd1000000 --bootargs "boottest"
        EXPECT "__pv_offset=0x0000000010000000"
               "__pa(stext)=0xd0008000 __va=0xc0008000 __pa(swapper_pg_dir)=0xd0004000 PHYS_OFFSET=0xd0000000"
               "word0=0xedfe0dd0")

    # The start-up sequence in order, up to the missing-init panic.
    ovrin_boot_check(startup.sequence CRLF
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 ${RAMFS_ROOT}"
        IN_ORDER "Booting Ovrin on physical CPU 0x0"
                 "Ovrin version 5.10.0-0.tvn8.35-marvell ("
                 "Kernel command line: console=ttyS0,115200"
                 "mem auto-init: stack:off, heap alloc:on, heap free:off"
                 "K/262144K available ("
                 "Calibrating delay loop (skipped), value calculated using timer frequency.. 400.00 BogoMIPS (lpj=800000)"
                 "VFS: Mounted root (ramfs filesystem) readonly on device 0:"
                 "Kernel memory protection not selected by kernel config."
                 "Run /sbin/init as init process"
                 "Run /etc/init as init process"
                 "Run /bin/init as init process"
                 "Run /bin/sh as init process"
                 "Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. See Ovrin Documentation/admin-guide/init.rst for guidance."
                 "CPU: 0 PID: 1 Comm: swapper Not tainted 5.10.0-0.tvn8.35-marvell #1")
    # "earlyprintk": the early debug console shows the log from setup_arch
    # on (the lines before it replayed); the serial console takes over once
    # the 8250 driver has attached ttyS0, without replaying, and the boot
    # console goes.
    ovrin_boot_check(startup.earlyprintk
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0 earlyprintk ${RAMFS_ROOT}"
        IN_ORDER "Booting Ovrin on physical CPU 0x0" "printk: bootconsole [earlycon0] enabled"
                 "Kernel command line: console=ttyS0 earlyprintk" "printk: console [ttyS0] enabled"
                 "printk: bootconsole [earlycon0] disabled" "No working init found.")
    # "earlycon" without a value: the device tree's stdout (UART0 by its
    # alias, "serial0:115200n8", an "ns16550a" without "reg-io-width" or
    # "clock-frequency", so bytes and no divisor) gets the early console
    # before anything else prints, and it gives way to ttyS0.
    ovrin_boot_check(startup.earlycon
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "earlycon ${RAMFS_ROOT}"
        IN_ORDER "earlycon: ns16550a0 at MMIO 0xf1012000 (options '115200n8')"
                 "printk: bootconsole [ns16550a0] enabled" "Kernel command line: earlycon"
                 "printk: console [ttyS0] enabled" "printk: bootconsole [ns16550a0] disabled"
                 "No working init found.")
    # Option values: an empty one is refused, an unknown name ignored, an
    # address with settings starts the console (index 8250 from the name),
    # and the bare option after it finds it running.
    ovrin_boot_check(startup.earlycon_options
        ARGS ${UNTIL_PANIC} --time-limit 1
             --bootargs "earlycon= earlycon=foo earlycon=uart8250,mmio32,0xf1012000,115200n8 earlycon ${RAMFS_ROOT}"
        IN_ORDER "Malformed early option 'earlycon'"
                 "earlycon: uart8250 at MMIO32 0xf1012000 (options '115200n8')"
                 "printk: bootconsole [uart8250] enabled" "printk: console [ttyS0] enabled"
                 "printk: bootconsole [uart8250] disabled" "No working init found."
        UNEXPECTED "ns16550a0" "WARNING")
    # The hand-over on both boards: the console ttyS0 replaces the early one
    # at console_init, on the boot loader's UART; the 8250 driver then finds
    # UART0 again (from the device tree, or the board's platform data with
    # main controller input 4) as a 16550A, and the log goes on through it.
    ovrin_boot_check(serial.handover
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 earlyprintk ${RAMFS_ROOT}"
        IN_ORDER "printk: bootconsole [earlycon0] enabled"
                 "printk: console [ttyS0] enabled" "printk: bootconsole [earlycon0] disabled"
                 "Serial: 8250/16550 driver, 2 ports, IRQ sharing disabled"
                 "f1012000.serial: ttyS0 at MMIO 0xf1012000 (irq = " ", base_baud = 12500000) is a 16550A"
                 "Run /sbin/init as init process" "No working init found.")
    ovrin_boot_check(serial.handover.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200 earlyprintk ${RAMFS_ROOT}"
        IN_ORDER "printk: bootconsole [earlycon0] enabled"
                 "printk: console [ttyS0] enabled" "printk: bootconsole [earlycon0] disabled"
                 "Serial: 8250/16550 driver, 2 ports, IRQ sharing disabled"
                 "serial8250.0: ttyS0 at MMIO 0xf1012000 (irq = 4, " ") is a 16550A"
                 "Run /sbin/init as init process" "No working init found.")
    # The device-tree driver's choices: a register width it cannot use and
    # a UART the firmware keeps are refused, a 32-bit port with its own
    # clock frequency is taken as given (type fixed, no detection), and a
    # clock whose provider is not there yet defers the probe silently.
    ovrin_boot_check(serial.of_variants
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${UART_VARIANTS_DTB}
             --bootargs "console=ttyS0,115200 8250.nr_uarts=4 ${RAMFS_ROOT}"
        EXPECT "f1012100.serial: unsupported reg-io-width (3)"
               "of_serial: probe of f1012100.serial failed with error -22"
               "of_serial: probe of f1012300.serial failed with error -16"
               "at MMIO 0xf1012200 (irq = 0, base_baud = 12500000) is a 16550A"
               "f1012000.serial: ttyS0 at MMIO 0xf1012000"
        UNEXPECTED "failed to get clock" "f1012400.serial: ttyS")
    # Without the early console the driver's console (on the boot loader's
    # UART until the driver finds it again) replays the log from its first
    # line at console_init.
    ovrin_boot_check(serial.console_replays
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 ${RAMFS_ROOT}"
        IN_ORDER "Booting Ovrin on physical CPU 0x0" "Kernel command line: console=ttyS0,115200"
                 "printk: console [ttyS0] enabled" "ttyS0 at MMIO 0xf1012000" "No working init found.")
    # The initcalls run at boot, and every one of them succeeds but two
    # that report what the board lacks: the architecture describes no CPU
    # caches (-2), and a board booted without a device tree has none to
    # populate (-19).  The report names each by its symbol.
    foreach(board kirkwood mv2120)
        ovrin_boot_check(startup.initcalls.${board}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "console=ttyS0 initcall_debug debug ${RAMFS_ROOT}"
            IN_ORDER "calling  initialize_ptr_random+0x0/0x" "initcall initialize_ptr_random+0x0/0x"
                     " returned 0 after " "calling  customize_machine+0x0/0x" "Run /sbin/init as init process"
            UNEXPECTED " returned -1 " " returned -5 " " returned -12 " " returned -14 " " returned -16 "
                       " returned -17 " " returned -22 " " returned -517 " "calling  0x")
    endforeach()
    # init= names the program; the words after it and after "--" are its
    # arguments, unclaimed name=value words its environment.
    ovrin_boot_check(startup.requested_init_fails
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 debug ${RAMFS_ROOT} dropped init=/x a LANG=C b -- c=d e"
        IN_ORDER "Run /x as init process" "  with arguments:" "    /x" "    a" "    b" "    c=d" "    e"
                 "  with environment:" "    HOME=/" "    TERM=ovrin" "    LANG=C"
                 "Kernel panic - not syncing: Requested init /x failed (error -2)."
        UNEXPECTED "    dropped" "Run /sbin/init")
    ovrin_boot_check(startup.too_many_init_args
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs
             "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34"
        EXPECT "Kernel panic - not syncing: Too many boot init vars at `w33'"
        UNEXPECTED "Run /sbin/init")
    ovrin_boot_check(startup.preset_lpj
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "lpj=123456"
        EXPECT "Calibrating delay loop (skipped) preset value.. 61.72 BogoMIPS (lpj=123456)")
    # Early options of the start-up sequence: a bare "loglevel" is refused
    # and changes nothing; "quiet" keeps the info lines off the console.
    ovrin_boot_check(startup.early_options
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "loglevel bootconfig ${RAMFS_ROOT}"
        EXPECT "Malformed early option 'loglevel'"
               "WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set."
               "Run /sbin/init as init process")
    ovrin_boot_check(startup.quiet
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "quiet ${RAMFS_ROOT}"
        EXPECT "Kernel panic - not syncing: No working init found."
        UNEXPECTED "Run /sbin/init as init process" "mem auto-init")
    # "panic=1": the panic restarts the board after a second, which ends the
    # run with status 0 (the time limit would give 124).
    ovrin_boot_check(startup.panic_reboots
        ARGS --time-limit 3 --bootargs "console=ttyS0 panic=1 ${RAMFS_ROOT}"
        EXPECT "No working init found." "Rebooting in 1 seconds..")
    # An initrd ending in a boot-configuration block: a size word that does
    # not fit inside the initrd is refused.
    set(BOOTCONFIG_BAD ${CMAKE_BINARY_DIR}/initrd-bootconfig-oversized.bin)
    execute_process(COMMAND printf "archive-archive-key=value\\n\\360\\377\\377\\377\\0\\0\\0\\0#BOOTCONFIG\\n"
        OUTPUT_FILE ${BOOTCONFIG_BAD})
    ovrin_boot_check(startup.bootconfig_oversized
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_BAD} --bootargs "${RAMFS_ROOT}"
        EXPECT "bootconfig size -16 is greater than initrd size 46" "No working init found.")
    set(BOOTCONFIG_GOOD ${CMAKE_BINARY_DIR}/initrd-bootconfig.bin)
    execute_process(COMMAND printf "archive-archive-key=value\\n\\012\\0\\0\\0\\0\\0\\0\\0#BOOTCONFIG\\n\\0\\0"
        OUTPUT_FILE ${BOOTCONFIG_GOOD})
    ovrin_boot_check(startup.bootconfig_fits
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_GOOD} --bootargs "${RAMFS_ROOT}"
        EXPECT "No working init found."
        UNEXPECTED "bootconfig size")
endif()

# ---------------------------------------------------------------------------
# setup_arch on the simulator: the machine choice, memory banks, command
# line, processor record and the final page-table entries, as the
# "boottest" option reports them.
if(TARGET ovrin-sim)
    # Final entries common to both boards: kernel text and data RWX sections
    # over the first MiB, low memory RW sections, the debug UART as a device
    # page, the vectors (user read-only page) and the stubs page, and the
    # persistent-kmap and fixmap second-level tables (kernel domain).
    set(COMMON_MAPS
        "boottest: map text 0xc0008000: pmd=0000041e"
        "boottest: map lowmem-end 0xcfffffff: pmd=0ff0041e"
        "boottest: map uart 0xfe012000: pmd=0fffc851 pte=f1012653 hw=f1012552"
        "boottest: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cf hw=0fffeaae"
        "boottest: map stubs 0xffff1000: pmd=0fffbc71 pte=0ffff0cf hw=0ffff00e"
        "boottest: map pkmap 0xbfe00000: pmd=0fffa811"
        "boottest: map fixmap 0xffc80000: pmd=0fff9811"
        "boottest: map user 0x00008000: pmd=00000000"
        "boottest: map guard 0xd0000000: pmd=00000000"
        "boottest: map guard-end 0xd07fffff: pmd=00000000")
    ovrin_boot_check(setup.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 root=/dev/sda2 ${RAMFS_ROOT} boottest"
        EXPECT "Booting Ovrin on physical CPU 0x0"
               "CPU: Feroceon 88FR131 [56251311] revision 1 (ARMv5TE), cr=00053177"
               "CPU: VIVT data cache, VIVT instruction cache"
               "OF: fdt: Machine model: Ovrin simulated Kirkwood board"
               "Memory policy: Data cache writeback"
               "boottest: machine \"Marvell Kirkwood (Flattened Device Tree)\" nr=0xffffffff"
               "boottest: bank 0: 0x00000000-0x0fffffff\n"
               "boottest: command line: \"console=ttyS0 root=/dev/sda2 rootfstype=ramfs boottest\""
               "boottest: lowmem limit 0x10000000 high_memory 0xd0000000 vmalloc 0xd0800000-0xff800000 max_low_pfn 0x10000 max_pfn 0x10000"
               "boottest: atags copy 0 bytes"
               "processor\t: 0\nmodel name\t: Feroceon 88FR131 rev 1 (v5l)\nBogoMIPS\t: 1200.00\nFeatures\t: swp half thumb fastmult edsp \nCPU implementer\t: 0x56\nCPU architecture: 5TE\nCPU variant\t: 0x2\nCPU part\t: 0x131\nCPU revision\t: 1\n\nHardware\t: Marvell Kirkwood (Flattened Device Tree)\nRevision\t: 0000\nSerial\t\t: 0000000000000000\n"
               ${COMMON_MAPS}
               # The boot data stays readable, read-only (AP 00 with S set).
               "boottest: map bootdata 0xff800000: pmd=07f0001e"
               # No board mapping of the SoC registers on this machine.
               "boottest: map io 0xfec00000: pmd=00000000"
               # Boot memory to the page allocator, then the start-up sections.
               ", 0 of them high memory\n"
               "Freeing unused kernel memory: "
               # Freed start-up code is poisoned with an undefined instruction.
               "pages after the start-up sections, first word 0xe7fddef0"
               # The static I/O areas are the vmalloc layer's, never given out.
               "boottest: static vm 0xfe012000-0xfe012fff map, held by vmalloc"
               "boottest: static vm 0xfee00000-0xfeffffff hole, held by vmalloc"
               # The machine set-up brings the L2 up: the boot loader left it off.
               "Feroceon L2: Enabling L2\n"
               "Feroceon L2: Cache support initialised.\n"
               "Setting up static identity map for 0x"
        UNEXPECTED "Machine:" "BUG:" "Ignoring" "Firmware Bug")
    # A boot loader that left the L2 on: the kernel reports it and keeps the
    # L2 as it found it, running with it from the first instruction.
    ovrin_boot_check(setup.l2_left_on
        ARGS ${UNTIL_PANIC} --time-limit 1 --l2-on --bootargs "boottest"
        IN_ORDER "Feroceon L2: Disabling L2 prefetch.\n"
                 "[Firmware Bug]: Feroceon L2: bootloader left the L2 cache on!\n"
                 "Feroceon L2: Cache support initialised.\n"
                 "end Kernel panic"
        UNEXPECTED "Enabling L2" "BUG:" "Unable to handle" "Oops")
    # An Orion5x board by machine number: ATAG memory and command line, and
    # the board's static I/O maps.  The debug UART page stays mapped too,
    # though the board maps its own I/O.
    ovrin_boot_check(setup.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200 boottest"
        EXPECT "CPU: Feroceon [41069260] revision 0 (ARMv5TEJ)"
               "Machine: HP Media Vault mv2120"
               "boottest: machine \"HP Media Vault mv2120\" nr=0x0000069d"
               "boottest: bank 0: 0x00000000-0x0fffffff\n"
               "boottest: command line: \"console=ttyS0,115200 boottest\""
               "boottest: atags copy 84 bytes"
               "CPU architecture: 5TEJ\nCPU variant\t: 0x0\nCPU part\t: 0x926\nCPU revision\t: 0\n"
               "Hardware\t: HP Media Vault mv2120\n"
               ${COMMON_MAPS}
               "boottest: map io 0xfec00000: pmd=f1000452"
               "boottest: map pcicfg 0xfd000000: pmd=f0000452"
               "boottest: map bootdata 0xff800000: pmd=0000001e"
               # The internal registers end on an odd MiB: the other half
               # of their pair is kept free.
               "boottest: static vm 0xfec00000-0xfecfffff map, held by vmalloc\n"
               "boottest: static vm 0xfed00000-0xfedfffff hole, held by vmalloc\n"
               # The static areas are the vmalloc layer's, never given out.
               "boottest: static vm 0xfd000000-0xfdffffff map, held by vmalloc"
        UNEXPECTED "OF: fdt" "BUG:" "Feroceon L2")
    # "mem" options replace what the boot data reported, on either path.
    ovrin_boot_check(setup.mem_option_dt
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=64M mem=32M@0x08000000 boottest printk.time=0"
        EXPECT "boottest: bank 0: 0x00000000-0x03ffffff\nboottest: bank 1: 0x08000000-0x09ffffff\nboottest: command line"
               "lowmem limit 0x0a000000"
               # The descriptors of the 64 MiB between the banks go to the
               # page allocator.
               "boottest: descriptors of holes: 128 pages, 0 of them reserved")
    # A size reaching past 2^64: the bank is cut at the end of the 32-bit
    # space, not wrapped to a small end.  The simulated board has no RAM
    # there, so the boot cannot go on once a start-up allocation takes a
    # high page (the atomic DMA pool's bitmap, kept away by coherent_pool=0,
    # or any vmalloc area): the banks and the 255 high pages are read from
    # what memory set-up prints before the page allocator gives out any.
    ovrin_boot_check(setup.mem_option_past_2_64
        ARGS ${UNTIL_PANIC} --time-limit 2 --bootargs "mem=256M mem=0xffffffffffffffff@0xfff00000 coherent_pool=0 printk.time=0"
        EXPECT "Truncating memory at 0xfff00000 to fit in 32-bit physical address space\n"
               "  node   0: [mem 0x0000000000000000-0x000000000fffffff]\n"
               "  node   0: [mem 0x00000000fff00000-0x00000000ffffefff]\n"
               ", 1020K highmem)\n")
    # Memory ending in the middle of a first-level pair: the zone and the
    # memory the kernel reports are 63 MiB, the start-up allocations stay
    # in memory that is mapped while the pair is rebuilt, and the guard gap
    # above the end of memory stays empty.
    ovrin_boot_check(setup.mem_option_odd_mib
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=63M boottest"
        EXPECT "Normal   [mem 0x0000000000000000-0x0000000003efffff]\n"
               "K/64512K available ("
               "boottest: bank 0: 0x00000000-0x03efffff\n"
               "lowmem limit 0x03f00000 high_memory 0xc3f00000 vmalloc 0xc4000000-0xff800000"
               "boottest: map lowmem-end 0xc3efffff: pmd=03e0041e"
               "boottest: map guard 0xc3f00000: pmd=00000000"
               "boottest: map guard-end 0xc3ffffff: pmd=00000000"
               "end Kernel panic"
        UNEXPECTED "Unable to handle" "BUG:")
    ovrin_boot_check(setup.mem_option_atags
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "mem=96M boottest"
        EXPECT "boottest: bank 0: 0x00000000-0x05ffffff\n" "boottest: command line: \"mem=96M boottest\""
        UNEXPECTED "boottest: bank 1")
    # The standard resources: every RAM bank is "System RAM", the kernel's
    # code and data nest in the bank that holds them ("boottest" prints the
    # trees as /proc/ioports and /proc/iomem would); the only port range is
    # the PCIe host's, beside its memory aperture.
    ovrin_boot_check(resources.kirkwood_two_banks
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=64M mem=32M@0x08000000 boottest"
        IN_ORDER "boottest: ioports 00001000-000effff : PCI I/O\n"
                 "boottest: iomem 00000000-03ffffff : System RAM\n"
                 "boottest: iomem   00008000-" " : Kernel code\n"
                 "boottest: iomem   00" " : Kernel data\n"
                 "boottest: iomem 08000000-09ffffff : System RAM\n"
                 "boottest: iomem e0000000-efffffff : PCI MEM\n"
        UNEXPECTED "Video RAM")
    ovrin_boot_check(resources.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "mem=96M boottest"
        IN_ORDER "boottest: iomem 00000000-05ffffff : System RAM\n"
                 "boottest: iomem   00008000-" " : Kernel code\n"
                 "boottest: iomem   00" " : Kernel data\n"
        UNEXPECTED "boottest: ioports" "Video RAM")
    # Addresses print as symbols: start-up text (laid out behind the
    # symbol table itself), core text, the vectors page (after its image),
    # and nothing between text and start-up text; names find addresses.
    foreach(board kirkwood mv2120)
        ovrin_boot_check(symbols.${board}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "boottest"
            EXPECT "boottest: symbol init start_kernel+0x4/0x" "boottest: symbol text panic+0x8/0x"
                   "boottest: symbol vectors __vectors_start+0x4/0x20\n" "boottest: symbol none 0xc0"
                   "boottest: symbol lookup start_kernel found\n")
    endforeach()
    # Every profiling call site of the image holds the no-operation after
    # start-up, each recorded, in ceil(sites / 341) pages; a function's
    # first byte finds its site.
    ovrin_boot_check(ftrace.sites
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        EXPECT "ftrace: allocating " " entries in " "ftrace: allocated " " pages with "
               "boottest: ftrace every site nop yes (" "boottest: ftrace pages as counted\n"
               "boottest: ftrace location of a function found, past its site 0\n"
        UNEXPECTED "ftrace bug")
    # 1 GiB: low memory ends at the default vmalloc limit (768 MiB), the
    # rest is high memory.
    ovrin_boot_check(setup.highmem
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "boottest"
        EXPECT "HighMem  [mem 0x0000000030000000-0x000000003fffffff]"
               "boottest: lowmem limit 0x30000000 high_memory 0xf0000000 vmalloc 0xf0800000-0xff800000 max_low_pfn 0x30000 max_pfn 0x40000"
               # Every high page is free: none is reserved up there.
               ", 65536 of them high memory\n"
               # Nothing is mapped in the guard gap above low memory.
               "boottest: map guard 0xf0000000: pmd=00000000"
               "boottest: map guard-end 0xf07fffff: pmd=00000000"
               # vmalloc's pages come from high memory, cleared through an
               # atomic map.
               "boottest: vmalloc of 64 pages: 64 high, 0 bytes not cleared"
        UNEXPECTED "Unable to handle")
    # The device tree's reserved memory never reaches the page allocator.
    ovrin_boot_check(setup.reserved_memory
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${RESERVED_MEMORY_DTB} --bootargs "boottest"
        EXPECT "boottest: reserved-memory fixed@4000000 0x04000000+0x00100000: mapped, 0 pages with the page allocator"
               "boottest: reserved-memory nomap@5000000 0x05000000+0x00100000: no-map, 0 pages with the page allocator"
               "boottest: reserved-memory pool 0x06300000+0x00100000: mapped, 0 pages with the page allocator"
        UNEXPECTED "BUG:" "Unable to handle")
    # Pages cleared when freed instead: high ones too.
    ovrin_boot_check(setup.highmem_init_on_free
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "init_on_free=1 boottest"
        EXPECT "boottest: vmalloc of 64 pages: 64 high, 0 bytes not cleared"
        UNEXPECTED "Unable to handle")
    ovrin_boot_check(setup.vmalloc_option
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "vmalloc=512M boottest"
        EXPECT "boottest: lowmem limit 0x1f800000 high_memory 0xdf800000 vmalloc 0xe0000000-0xff800000"
              )
    # Another policy changes the cache bits of every kernel mapping.
    ovrin_boot_check(setup.writethrough_policy
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cachepolicy=writethrough boottest"
        EXPECT "Memory policy: Data cache writethrough"
               "boottest: map text 0xc0008000: pmd=0000041a"
               "boottest: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cb hw=0fffeaaa")
    ovrin_boot_check(setup.bad_cache_policy
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cachepolicy=fast boottest"
        EXPECT "ERROR: unknown or unsupported cache policy" "Memory policy: Data cache writeback"
              )
    # Neither a device tree nor a known machine number: the machine table
    # on the debug UART, then a hang.
    ovrin_boot_check(setup.unknown_machine STATUS 124
        ARGS --time-limit 0.05 --no-dtb --machine 9999
        EXPECT "\nError: invalid dtb and unrecognized/unsupported machine ID\n"
               "  r1=0x0000270f, r2=0x00000000\n"
               "Available machine support:\n" "ID (hex)\tNAME\n"
               "ffffffff\tGeneric DT based system\n" "ffffffff\tMarvell Kirkwood (Flattened Device Tree)\n"
               "0000054e\tMarvell Orion-2 Development Board\n" "0000069d\tHP Media Vault mv2120\n"
               "00000766\tMarvell Orion-1-90 AP GE Reference Design\n"
               "ffffffff\tMarvell Orion5x (Flattened Device Tree)\n"
               "\nPlease check your kernel config and/or bootloader.\n"
        UNEXPECTED "boottest: machine")
    # An ATAG list with an unknown machine number: the first bytes of the
    # boot data are shown too.
    ovrin_boot_check(setup.unknown_machine_with_atags STATUS 124
        ARGS --time-limit 0.05 --board mv2120 --machine 9999
        EXPECT "  r1=0x0000270f, r2=0x00000100\n"
               "  r2[]=05 00 00 00 01 00 41 54 00 00 00 00 00 10 00 00\n"
               "\nPlease check your kernel config and/or bootloader.\n"
        UNEXPECTED "boottest: machine")
    # Other boards by number: one without the memory-tag repair, and the
    # TS-78xx whose FPGA map lies in the boot-data window, outside the
    # vmalloc space (reported, and made anyway).
    ovrin_boot_check(setup.orion2_board
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --machine 1358 --bootargs "boottest"
        EXPECT "Machine: Marvell Orion-2 Development Board" "boottest: map io 0xfec00000: pmd=f1000452")
    ovrin_boot_check(setup.ts78xx_fpga_map
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --machine 1652 --bootargs "boottest"
        EXPECT "Machine: Technologic Systems TS-78xx SBC"
               "BUG: mapping for 0xe8000000 at 0xff900000 out of vmalloc space")
    # Every Orion5x board by its machine number, on the simulated Orion5x
    # board with the SoC it carries: its set-up's lines, its multi-purpose
    # pin registers as the set-up left them, its flash, LED and button
    # devices, and the PCI hosts it brings up (the 88F5182's root complex
    # is found only through its configuration window: read through the
    # registers, with the link down, it is not there; the 88F5281 has no
    # window).  Fields: machine, simulator
    # options, MPP registers, "^"-separated texts expected, texts not
    # expected ("-": none).
    file(WRITE ${CMAKE_BINARY_DIR}/qnap-nas-config.txt "00:11:32:aa:bb:0c\n")
    set(QNAP_FLASH "--flash^${CMAKE_BINARY_DIR}/qnap-nas-config.txt@0x700400")
    set(ORION5X_BOARDS
        "1358|--pcie-id^0x5281^--pcie-rev^6|00222203 44000000 00000000|platform physmap-flash.0 mem f4000000-f407ffff^platform physmap-flash.1 mem fc000000-fdffffff^platform orion_nand mem fa800000-fa8003ff^PCI host bridge to bus 0000:01|Applying Orion-1^pci 0000:00:00.0"
        "1508|-|00000003 55550000 00000000|platform physmap-flash.0 mem fc000000-fcffffff^platform leds-gpio^Applying Orion-1/Orion-NAS PCIe config read transaction workaround^pci 0000:00:00.0: [11ab:5182] type 00 class 0x058000^PCI host bridge to bus 0000:01|preinit failed"
        "1585|-|44000003 55550000 00000000|platform physmap-flash.0 mem f4000000-f403ffff^platform orion_nand mem fc000000-fc1fffff|PCI host bridge"
        "1509|-|44000003 55550000 00000000|platform orion_nand^PCI host bridge to bus 0000:00|PCI host bridge to bus 0000:01"
        "1584|-|44440000 00000000 00000000|platform physmap-flash.0 mem f4000000-f403ffff^PCI host bridge to bus 0000:01|failed"
        "2005|-|00000003 00000000 00000050|ls_hgl_init: finished^platform gpio-keys^platform leds-gpio|PCI host bridge"
        "1565|${QNAP_FLASH}|00000003 55550000 00000500|tsx09: found ethernet mac address 00:11:32:aa:bb:0c^platform physmap-flash.0 mem f4000000-f47fffff^platform gpio-keys^PCI host bridge to bus 0000:01|failed"
        "1601|${QNAP_FLASH}|00000003 00000000 00000000|tsx09: found ethernet mac address 00:11:32:aa:bb:0c^platform physmap-flash.0 mem ff800000-ffffffff^platform gpio-keys^platform leds-gpio^PCI host bridge to bus 0000:01|failed"
        "1633|-|00000003 11110010 00001111|platform physmap-flash.0 mem f4000000-f47fffff^platform leds-gpio^platform gpio-keys^PCI host bridge to bus 0000:01|-"
        "1652|-|00000003 00000000 00000000|ts78xx_setup: FPGA magic=0x00b480, rev=0x01^platform rtc-m48t86 mem e8000808-e8000808 mem e800080c-e800080c^platform gen_nand mem e8000804-e8000807^platform timeriomem_rng mem e8000044-e8000047|PCI host bridge"
        "1693|-|00000003 55550000 00005550|platform physmap-flash.0 mem f4000000-f407ffff^platform gpio-keys^platform leds-gpio|PCI host bridge"
        "2342|-|00000003 55000000 00005555|net2big: power up SATA hard disks^net2big: Flash writing is not yet supported.^platform physmap-flash.0 mem fff80000-ffffffff^platform leds-gpio^platform gpio-keys|PCI host bridge"
        "1801|-|00000003 11110010 00001111|platform physmap-flash.0 mem f4000000-f47fffff^PCI host bridge to bus 0000:01|-"
        "1812|--pcie-id^0x5181^--pcie-rev^9|55000003 11110000 00001111|platform physmap-flash.0 mem ff000000-ffffffff^PCI host bridge to bus 0000:01|unavailable"
        "1818|--pcie-id^0x5181^--pcie-rev^9|55000003 11110000 00001111|platform physmap-flash.0 mem ff800000-ffffffff^PCI host bridge to bus 0000:01|unavailable"
        "1894|--pcie-id^0x6183^--pcie-rev^3|00000000 00000000 00000000|PCI host bridge to bus 0000:00|PCI host bridge to bus 0000:01")
    foreach(row ${ORION5X_BOARDS})
        string(REPLACE "|" ";" row "${row}")
        list(GET row 0 nr)
        list(GET row 1 sim_args)
        list(GET row 2 mpp)
        list(GET row 3 expect)
        list(GET row 4 unexpected)
        foreach(field sim_args unexpected)
            if(${field} STREQUAL "-")
                set(${field} "")
            endif()
        endforeach()
        string(REPLACE "^" ";" sim_args "${sim_args}")
        string(REPLACE "^" ";" expect "${expect}")
        string(REPLACE "^" ";" unexpected "${unexpected}")
        ovrin_boot_check(machine.orion5x_board.${nr}
            ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine ${nr} ${sim_args}
                 --bootargs "console=ttyS0 boottest ${RAMFS_ROOT}"
            EXPECT "boottest: mpp ${mpp}\n" ${expect}
            UNEXPECTED "WARNING" "Oops" "Internal error" "receive failed" ${unexpected})
    endforeach()
    # And each of them to the busybox shell, its devices registered.
    if(busybox_bin)
        foreach(row ${ORION5X_BOARDS})
            string(REPLACE "|" ";" row "${row}")
            list(GET row 0 nr)
            list(GET row 1 sim_args)
            if(sim_args STREQUAL "-")
                set(sim_args "")
            endif()
            string(REPLACE "^" ";" sim_args "${sim_args}")
            ovrin_boot_check(busybox.shell.orion5x.${nr}
                ARGS --board mv2120 --machine ${nr} ${sim_args} --time-limit 30
                     --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --bootargs "console=ttyS0,115200"
                     --send-on "/ # " "echo devices-$(ls /sys/bus/platform/devices | wc -l)-shell-$((40+2))\\n"
                     --exit-on "-shell-42"
                IN_ORDER "Run /init as init process" "-shell-42"
                UNEXPECTED "WARNING" "Oops" "Internal error" "devices-0-")
        endforeach()
    endif()
    # Power-off on each kind of board: a GPIO line (mv2120), a restart
    # (LS-HGL), the Buffalo microcontroller, which acknowledges the three
    # commands (01 35 00 ca first), and the QNAP 'A' to UART1.
    ovrin_boot_check(machine.orion5x_power_off.1693
        ARGS --time-limit 2 --board mv2120 --machine 1693 --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "mv2120_power_off: triggering power-off...\n"
        EXPECT_STDERR "the board was powered off (GPIO power-off line)")
    ovrin_boot_check(machine.orion5x_power_off.2005
        ARGS --time-limit 2 --board mv2120 --machine 2005 --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "ls_hgl_init: finished"
        EXPECT_STDERR "the board was reset")
    ovrin_boot_check(machine.orion5x_power_off.1509
        ARGS --time-limit 2 --board mv2120 --machine 1509 --micon
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "kurobox_pro_power_off: triggering power-off...\n"
        UNEXPECTED ">kurobox_pro_power_off" "receive failed" "NAK"
        EXPECT_STDERR "the board was powered off (power microcontroller)")
    # The microcontroller's retries: a command it does not answer is
    # followed by the resynchronisation and sent again, a garbled answer
    # is reported and the command sent again; three bad answers give up
    # and the board stays on.
    ovrin_boot_check(machine.orion5x_power_off.1509_retries
        ARGS --time-limit 2 --board mv2120 --machine 1509 --micon-mute 1 --micon-bad 1
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        IN_ORDER "kurobox_pro_power_off: triggering power-off...\n"
                 ">kurobox_pro_power_off: receive failed.\n"
                 ">kurobox_pro_power_off: Checksum Error : Received data[01, 35, 00, cb]\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
        EXPECT_STDERR "the board was powered off (power microcontroller)")
    ovrin_boot_check(machine.orion5x_power_off.1509_gives_up
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1509 --micon-bad 3
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        IN_ORDER "kurobox_pro_power_off: triggering power-off...\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 "end Kernel panic"
        UNEXPECTED "receive failed")
    # An 88F5182 board whose MBus windows are all taken (the Orion-2
    # board's four device-bus windows) cannot open the configuration
    # window: its reads stay on the registers instead of aborting.
    ovrin_boot_check(machine.orion5x_no_config_window
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1358 --bootargs "console=ttyS0 ${RAMFS_ROOT}"
        IN_ORDER "Applying Orion-1/Orion-NAS PCIe config read transaction workaround"
                 "PCIe: no configuration window (-12), reading through the registers"
                 "PCI host bridge to bus 0000:01" "end Kernel panic"
        UNEXPECTED "Unhandled fault" "Internal error")
    ovrin_boot_check(machine.orion5x_power_off.1565
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1565
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "qnap_tsx09_power_off: triggering power-off...\n"
        UART1 "A")
    # Without boot data, a board with an ATAG offset still reads its list
    # from RAM + 0x100.
    ovrin_boot_check(setup.atags_at_offset
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --r2 0 --bootargs "from=offset boottest"
        EXPECT "__atags_pointer=0x00000000" "Machine: HP Media Vault mv2120"
               "boottest: command line: \"from=offset boottest\"")
    # A device tree whose root matches no board boots as the generic machine.
    file(READ ${CMAKE_SOURCE_DIR}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts GENERIC_DTS)
    string(REPLACE "\"ovrin,kirkwood-sim\", \"marvell,kirkwood-88f6281\", \"marvell,kirkwood\""
           "\"acme,unknown-board\"" GENERIC_DTS "${GENERIC_DTS}")
    file(WRITE ${CMAKE_BINARY_DIR}/generic-board.dts "${GENERIC_DTS}")
    execute_process(COMMAND dtc -q -I dts -O dtb -o ${CMAKE_BINARY_DIR}/generic-board.dtb
        ${CMAKE_BINARY_DIR}/generic-board.dts)
    ovrin_boot_check(setup.generic_dt
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${CMAKE_BINARY_DIR}/generic-board.dtb --bootargs "boottest"
        EXPECT "boottest: machine \"Generic DT based system\" nr=0xffffffff")
    # An initrd outside the memory left by "mem" is dropped.
    ovrin_boot_check(setup.initrd_outside_memory
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000
             --bootargs "mem=32M boottest"
        EXPECT "INITRD: 0x04000000+0x00002000 is not a memory region - disabling initrd"
        UNEXPECTED "boottest: initrd")
    ovrin_boot_check(setup.initrd
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000 --bootargs "boottest ${RAMFS_ROOT}"
        EXPECT "boottest: initrd 0xc4000000-0xc40"
        # Not an archive: reported, released, and the boot goes on.
        IN_ORDER "Trying to unpack rootfs image as initramfs..."
                 "Initramfs unpacking failed: invalid magic at start of compressed archive"
                 "Freeing initrd memory: 8K" "No working init found."
        UNEXPECTED "disabling initrd")
    # A gzip-compressed initramfs unpacks without a complaint (the file
    # calls are stand-ins, so nothing is made), on both boards; with
    # "retain_initrd" its memory is kept.
    set(TREE_GZ ${CMAKE_BINARY_DIR}/target/generated/cpio/tree.cpio.gz)
    ovrin_boot_check(setup.initramfs_gzip
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${TREE_GZ} --initrd-addr 0x04000000 --bootargs "${RAMFS_ROOT}"
        IN_ORDER "Trying to unpack rootfs image as initramfs..." "Freeing initrd memory: 4K"
                 "No working init found."
        UNEXPECTED "Initramfs unpacking failed")
    ovrin_boot_check(setup.initramfs_retained.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${TREE_GZ} --initrd-addr 0x00800000
             --bootargs "retain_initrd ${RAMFS_ROOT}"
        EXPECT "Trying to unpack rootfs image as initramfs..." "No working init found."
        UNEXPECTED "Initramfs unpacking failed" "Freeing initrd memory")
    # Crafted ATAG lists, handed over as the "initrd" so that r2 points at
    # them.  The walk stops at a size below 2 and at a tag running past the
    # 2 MiB boot-data window, instead of reading on.
    function(atag_list file)
        set(words "")
        foreach(w ${ARGN})
            foreach(shift 0 8 16 24)
                math(EXPR b "(${w} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
                string(REGEX REPLACE "^0x" "" b "${b}")
                string(LENGTH "${b}" n)
                if(n EQUAL 1)
                    set(b "0${b}")
                endif()
                string(APPEND words "${b}")
            endforeach()
        endforeach()
        file(WRITE ${file}.hex "${words}")
        execute_process(COMMAND xxd -r -p ${file}.hex ${file})
    endfunction()
    # Each list carries the command line "boottest" (a cmdline tag).  The
    # lists lie well above the kernel image, whose bss now reaches past
    # 5 MiB and would clear a list placed lower.
    set(ATAG_BOOTTEST 5 0x54410009 0x746f6f62 0x74736574 0)
    # core (no data), mem 64 MiB at 0, the command line, a size-1 tag, then
    # a mem tag that must never be seen.
    atag_list(${CMAKE_BINARY_DIR}/atags-size1.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 1 0x54410007 4 0x54410002 0x04000000 0x08000000 0 0)
    ovrin_boot_check(setup.atags_size_below_2
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-size1.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "boottest: bank 0: 0x00000000-0x03ffffff\n"
        UNEXPECTED "bank 1")
    # core, mem 128 MiB, the command line, an unknown tag stretching to 8
    # bytes before the end of the 2 MiB boot-data window, and there a
    # revision tag claiming 64 bytes: its value would lie past 0x00afffff (unmapped at 0xffa00000).
    atag_list(${CMAKE_BINARY_DIR}/atags-at-window-end.bin
        2 0x54410001 4 0x54410002 0x08000000 0 ${ATAG_BOOTTEST} 0x7fff3 0x12345678)
    execute_process(COMMAND truncate -s 2097144 ${CMAKE_BINARY_DIR}/atags-at-window-end.bin)
    file(WRITE ${CMAKE_BINARY_DIR}/atags-window-tail.hex "1000000007004154")
    execute_process(COMMAND xxd -r -p ${CMAKE_BINARY_DIR}/atags-window-tail.hex ${CMAKE_BINARY_DIR}/atags-window-tail.bin)
    execute_process(COMMAND sh -c "cat ${CMAKE_BINARY_DIR}/atags-window-tail.bin >> ${CMAKE_BINARY_DIR}/atags-at-window-end.bin")
    ovrin_boot_check(setup.atags_unterminated_at_window_end
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-at-window-end.bin
             --initrd-addr 0x00900000 --r2 0x00900000
        EXPECT "__atags_pointer=0x00900000" "Ignoring unrecognised tag 0x12345678"
               "boottest: bank 0: 0x00000000-0x07ffffff\n"
        UNEXPECTED "boottest: bank 1")
    # The board's memory-tag repair: a bank off a page boundary is cleared
    # and then ignored as an unknown tag.
    atag_list(${CMAKE_BINARY_DIR}/atags-bad-bank.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 4 0x54410002 0x00100800 0x08000000 0 0)
    ovrin_boot_check(setup.atags_invalid_bank_cleared
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-bad-bank.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "Clearing invalid memory bank 1026KB@0x08000000"
               "Ignoring unrecognised tag 0x00000000"
               "boottest: bank 0: 0x00000000-0x03ffffff\n"
        UNEXPECTED "boottest: bank 1")
    # An initrd tag whose size runs past the top of the address space is no
    # memory region, however small the wrapped size would be.
    atag_list(${CMAKE_BINARY_DIR}/atags-initrd-wraps.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 4 0x54420005 0x00800000 0xffffffff 0 0)
    ovrin_boot_check(setup.atags_initrd_size_wraps
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-initrd-wraps.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "INITRD: 0x00800000+0xffffffff is not a memory region - disabling initrd"
        UNEXPECTED "boottest: initrd")
endif()

# The bare-metal unit-test image on the simulated Feroceon as well: the
# processor-specific cases (cache geometry, range operations) meet the core
# they are written for.  The virtual-time limits only stop a hung image:
# the whole suite takes about 7 s on the Kirkwood clock and three times
# that on the slower Orion5x one, so each limit leaves it room to grow.
if(TARGET ovrin-sim)
    add_test(NAME unit.sim
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--time-limit\;20 -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted
                -DUNIT_FILTER_FROM_ENV=ON -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # The Orion5x board's old Feroceon ID looks like QEMU's ARM926 but for
    # the revision: the image must still find the simulator's UART and reset.
    add_test(NAME unit.sim.mv2120
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--board\;mv2120\;--time-limit\;60 -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted
                -DUNIT_FILTER_FROM_ENV=ON -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim.mv2120 PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # Without the cache model the simulator says so (its configuration
    # register), and the cases that look for stale memory skip that part.
    add_test(NAME unit.sim.no_cache_model
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=--time-limit\;10\;--bootargs\;ovtest=cache,l2
                -DEXPECT=cache\ model\ off\;OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim.no_cache_model PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # With a VFP unit: the support code's cases run against it.
    add_test(NAME unit.sim.vfp
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--vfp\;--time-limit\;10\;--bootargs\;ovtest=vfp_emulation,vfp_state
                -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted\;pass=0
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim.vfp PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # With the PCIe link up: the Marvell controller probed on the board's
    # own port finds the test endpoint (the cases do nothing elsewhere).
    add_test(NAME unit.sim.pcie
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--pcie-link\;up\;--pcie-pme\;--time-limit\;10\;--bootargs\;ovtest=pci_sim
                -DEXPECT=OVTEST\ SUMMARY\;\ fail=0\;c0de:0066 -DUNEXPECTED=FAIL\;aborted\;pass=0
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim.pcie PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # Cases that store through vmalloc addresses with the MMU off, then
    # cases that find programs and maps there: each new mapping must show
    # what its pages hold, not what the earlier cases left at those
    # addresses.
    add_test(NAME unit.sim.vmalloc_then_bpf
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--time-limit\;20\;--bootargs\;ovtest=bpf,vmalloc
                -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted\;pass=0
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim.vmalloc_then_bpf PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # The same check of case isolation, with the filter in the device tree.
    set(order "OVTEST FILTER ovtest_isolation"
        "unexpected BUG" "OVTEST ovtest_isolation.unexpected_bug FAIL"
        "unexpected undefined instruction" "OVTEST ovtest_isolation.undefined_instruction FAIL"
        "Kernel panic - not syncing" "unexpected panic" "OVTEST ovtest_isolation.oops_ends_in_panic FAIL"
        "unexpected BUG" "OVTEST ovtest_isolation.bug_on_a_thread_of_the_case FAIL"
        "OVTEST ovtest_isolation.later_cases_still_run PASS" "OVTEST SUMMARY pass=1 fail=4")
    string(REPLACE ";" "\\;" order "${order}")
    add_test(NAME unit.isolation.sim
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--time-limit\;10\;--bootargs\;ovtest=ovtest_isolation -DIN_ORDER=${order}
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.isolation.sim PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
endif()

# ---------------------------------------------------------------------------
# Benchmarks: the benchmark image on the board simulator prints its figures
# in instructions per unit of work; the test fails only if the image does
# (bench.sim also when the kernel warns on its console: a WARNING: or BUG:
# line, an oops).
if(TARGET ovrin-sim)
    # Each benchmark's figures are also kept (tests/bench/record-figures)
    # for the check of docs/performance.md below.
    set(BENCH_FIGURES ${CMAKE_BINARY_DIR}/bench-figures)
    add_test(NAME bench.sim
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/sim.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-bench $<TARGET_FILE:ovrin-sim> ${OVRIN_TARGET_OUT}/bench.bin)
    set_tests_properties(bench.sim PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # run-bench itself: a failed case and a complaint on the console fail
    # the run, each complaint named with its case.
    add_test(NAME check.run_bench
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/run-bench-test ${CMAKE_SOURCE_DIR}/tests/bench/run-bench)
    # The simulator's own speed in MIPS (tests/bench/sim-speed; with
    # --host-insns it also counts host instructions per guest instruction).
    add_test(NAME bench.sim.speed
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/sim-speed $<TARGET_FILE:ovrin-sim> $<TARGET_FILE:sim_cpu_bench>
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/unittest.bin ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf)
    set_tests_properties(bench.sim.speed PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # Boot cost: instructions to the init hand-off on both boards at 256
    # and 512 MiB, per page of RAM added, the image's initialised data, the
    # size of what the board's loader loads (the uImage with the board's
    # device tree appended) and the raw Image's with that tree (and the
    # Debian image's size, when it is built).
    find_program(ARM_SIZE arm-none-eabi-size REQUIRED)
    add_test(NAME bench.boot
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-boot-bench $<TARGET_FILE:ovrin-sim>
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/vmovrin ${ARM_SIZE}
                ${CMAKE_BINARY_DIR}/dts/kirkwood-ovrin-sim.dtb ${OVRIN_TARGET_OUT}/uImage.dtb ${DEBIAN_IMAGE})
    set_tests_properties(bench.boot PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # The boot's hand-off to the first instruction of /init, from the test
    # initramfs (packed by user.pack_initramfs).
    add_test(NAME bench.boot.init
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.init.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-init-bench $<TARGET_FILE:ovrin-sim>
                ${OVRIN_TARGET_OUT}/Image ${TEST_INITRAMFS})
    set_tests_properties(bench.boot.init PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING} FIXTURES_REQUIRED test_initramfs)
    # What system calls, processes, pipes and page faults cost a real
    # process: ubench (usr/bench) as /init of its own initramfs, its
    # brackets counted by the simulator's console marks.
    add_test(NAME bench.boot.user
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.user.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-user-bench $<TARGET_FILE:ovrin-sim>
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/usr/bench.cpio)
    set_tests_properties(bench.boot.user PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # Loading and removing a small module (usr/modules/modbench.c, the
    # same protocol as ubench, in its own initramfs).
    add_test(NAME bench.boot.modules
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.modules.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-user-bench $<TARGET_FILE:ovrin-sim>
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/usr/modbench.cpio)
    set_tests_properties(bench.boot.modules PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    # The delivered image's bytes by subsystem folder (make size prints
    # the same table).
    add_test(NAME bench.size
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/size.txt $<TARGET_FILE:ovrin-size>
                ${OVRIN_TARGET_OUT}/vmovrin.map --bench)
    set_tests_properties(bench.sim bench.boot bench.boot.init bench.boot.user bench.boot.modules bench.size
        PROPERTIES FIXTURES_SETUP bench_figures)
    # docs/performance.md's figures are those the benchmarks above printed,
    # each within 10 %: the document cannot go stale.  Without the Debian
    # image its benchmark (below) does not exist, and its rows stand
    # unchecked.
    set(doc_unbuilt "")
    if(NOT DEBIAN_IMAGE)
        set(doc_unbuilt --unbuilt boot.debian.,user.fork_exec_dynamic,user.fork_exec_static)
    endif()
    add_test(NAME check.performance_doc
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/check-performance-doc ${CMAKE_SOURCE_DIR}/docs/performance.md
                ${BENCH_FIGURES} ${doc_unbuilt})
    set_tests_properties(check.performance_doc PROPERTIES FIXTURES_REQUIRED bench_figures)
    # The check itself: a stale value and a missing figure are caught, and
    # a benchmark left out of the build excuses its own rows only.
    add_test(NAME check.performance_doc.self
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/check-performance-doc-test
                ${CMAKE_SOURCE_DIR}/tests/bench/check-performance-doc)
    # The Debian image: its boot to the first bash prompt, and fork, exec
    # and wait of its dynamically linked /bin/true against the static
    # program above.
    if(DEBIAN_IMAGE)
        add_test(NAME bench.boot.debian
            COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.debian.txt
                    ${CMAKE_SOURCE_DIR}/tests/bench/run-debian-bench $<TARGET_FILE:ovrin-sim>
                    ${OVRIN_TARGET_OUT}/Image ${DEBIAN_IMAGE})
        set_tests_properties(bench.boot.debian PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING} FIXTURES_SETUP bench_figures)
    endif()
endif()
