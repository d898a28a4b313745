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

# The lines changed since the formatter came in (or since FORMAT_BASE)
# are laid out as .clang-format says (tests/build/check-format); the
# check's own cases run on a scratch repository.
add_test(NAME check.format COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-format ${CMAKE_SOURCE_DIR})
add_test(NAME check.format.self COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-format-self ${CMAKE_SOURCE_DIR})
set_tests_properties(check.format PROPERTIES SKIP_RETURN_CODE 77)

# The Debian image's package list never brings a development or header
# package in (scripts/debian-packages, which setup runs before fetching).
add_test(NAME check.debian_packages
    COMMAND ${CMAKE_SOURCE_DIR}/tests/setup/debian-package-list ${CMAKE_SOURCE_DIR})

# The Makefile's variables: wrong values refused before anything is
# built, good ones reaching the commands (tests/build/check-make-variables).
add_test(NAME check.make_variables
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-make-variables ${CMAKE_SOURCE_DIR})
# A failed CI run ends with what failed, the seed and how to repeat it,
# where the CI's excerpt of the log keeps it (tests/build/check-ci-run).
add_test(NAME check.ci_run COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-ci-run ${CMAKE_SOURCE_DIR})
# The build's output holds no "parameter passing ... changed in GCC 7.1"
# note: a file that draws one compiles silently with the kernel's flags,
# and the user programs' flags leave it out too.
add_test(NAME check.no_psabi_notes
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-no-psabi-notes ${OVRIN_TARGET_OUT})

# Every test's name is the same from build to build: none carries the
# printed value of a parameter (tests/build/check-test-names, which lists
# them without writing over the running ctest's log).
add_test(NAME check.test_names_are_stable
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-test-names ${CMAKE_BINARY_DIR})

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
# Every symbol modules may link to by design is in the image's export
# table (the list: tests/build/module-exports).
add_test(NAME check.module_exports
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-module-exports ${CMAKE_SOURCE_DIR}/tests/build/module-exports
            ${OVRIN_TARGET_OUT}/symbol-versions)
# make size's goal for the uImage, apart from the partition's limit.
add_test(NAME check.size_goal
    COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check-size-goal $<TARGET_FILE:ovrin-size> ${OVRIN_TARGET_OUT}/vmovrin.map)
# The delivered uImage within the partition and the ceiling the Makefile
# sets (make size prints the same), so that a change past either fails
# make test as it fails make size.
file(STRINGS ${CMAKE_SOURCE_DIR}/Makefile OVRIN_SIZE_LIMITS REGEX "^(PARTITION_BYTES|UIMAGE_CEILING_BYTES) = [0-9]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Makefile)
foreach(line ${OVRIN_SIZE_LIMITS})
    string(REGEX MATCH "^([A-Z_]+) = ([0-9]+)$" unused "${line}")
    set(OVRIN_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT OVRIN_PARTITION_BYTES OR NOT OVRIN_UIMAGE_CEILING_BYTES)
    message(FATAL_ERROR "the Makefile sets no PARTITION_BYTES or UIMAGE_CEILING_BYTES")
endif()
add_test(NAME check.uimage_size
    COMMAND $<TARGET_FILE:ovrin-size> ${OVRIN_TARGET_OUT}/vmovrin.map --uimage ${OVRIN_TARGET_OUT}/uImage.dtb
            --partition ${OVRIN_PARTITION_BYTES} --ceiling ${OVRIN_UIMAGE_CEILING_BYTES})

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
        cmake_parse_arguments(C "CRLF;SILENT" "STATUS;SAME_REGEX;SAME_KERNEL;KERNEL;UART1;UNEXPECTED_BUT;CHECK"
            "ARGS;EXPECT;UNEXPECTED;SAME_AS;IN_ORDER;EXPECT_STDERR" ${ARGN})
        if(NOT DEFINED C_STATUS)
            set(C_STATUS 0)
        endif()
        if(NOT C_KERNEL)
            set(C_KERNEL Image)
        endif()
        # CHECK LIST: the simulator's checks of the kernel (docs/testing.md,
        # "The simulator's checks"), with the ELF file of the image booted.
        if(C_CHECK)
            string(REGEX REPLACE "^Image" "vmovrin" elf "${C_KERNEL}")
            list(PREPEND C_ARGS --check ${C_CHECK} --kernel-elf ${OVRIN_TARGET_OUT}/${elf})
        endif()
        set(extra "")
        if(DEFINED C_UART1)
            list(APPEND extra -DUART1=${C_UART1})
        endif()
        if(DEFINED C_UNEXPECTED_BUT)
            list(APPEND extra -DUNEXPECTED_BUT=${C_UNEXPECTED_BUT})
        endif()
        if(C_SAME_AS)
            string(REPLACE ";" "|" same "${OVRIN_SIM_MODEL};${C_SAME_AS}")
            list(APPEND extra -DSAME_AS=${same} -DSAME_REGEX=${C_SAME_REGEX})
            if(C_SAME_KERNEL)
                list(APPEND extra -DSAME_IMAGE=${OVRIN_TARGET_OUT}/${C_SAME_KERNEL})
            endif()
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
    # prog [INITRAMFS image] [KERNEL image] [ARGS ...] [EXPECT ...]
    # [UNEXPECTED ...]) boots
    # the Image (or the KERNEL image: Image-devtest for the test devices),
    # under all of the simulator's checks,
    # with
    # <target build>/usr/IMAGE.cpio (default "tests"), starts /bin/PROG as
    # init ("rdinit=") and expects the test harness's verdict
    # "usertest: PROG: PASS" (usr/include/user/test.h), never its FAIL nor
    # a kernel oops (whatever a user program does, the kernel must refuse
    # it before it traps), and the exit status 0 in the panic that follows
    # process 1's end.
    function(ovrin_user_boot_check name)
        cmake_parse_arguments(U "" "PROGRAM;INITRAMFS;KERNEL" "ARGS;EXPECT;UNEXPECTED" ${ARGN})
        if(NOT U_INITRAMFS)
            set(U_INITRAMFS tests)
        endif()
        if(NOT U_KERNEL)
            set(U_KERNEL Image)
        endif()
        ovrin_boot_check(user.${name} KERNEL ${U_KERNEL} CHECK all
            ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/${U_INITRAMFS}.cpio
                 --bootargs "rdinit=/bin/${U_PROGRAM}" ${U_ARGS}
            EXPECT "usertest: ${U_PROGRAM}: PASS" "Attempted to kill init! exitcode=0x00000000" ${U_EXPECT}
            UNEXPECTED "usertest: ${U_PROGRAM}: FAIL" "Internal error: Oops" ${U_UNEXPECTED})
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
    ovrin_boot_dtb(DEVLINKS_DTB tests/boot/kirkwood-devlinks)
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

    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_user.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_busybox.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_debian.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/cmake/realsuite.cmake)
    # Every program on the Orion5x tag-list board too, the console input
    # program among them: the list is /etc/usertests, as on Kirkwood (the
    # command line has room for fewer words than there are programs).
    # The slower board needs about twice the Kirkwood run's virtual time
    # (some 45 seconds with the io_uring exit case's 3.5-second wait for
    # the hung-task detector and the pid lists' one-second waits); the
    # limit only catches a hung boot, so it has 80.
    ovrin_init_boot_check(user.init.mv2120
        ARGS --board mv2120 --initrd-addr 0x00800000 --time-limit 80
        IN_ORDER "Run /init as init process" "init: 0 of ${USER_TEST_COUNT} programs failed"
                 "Attempted to kill init! exitcode=0x00000000")

    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_board.cmake)

    # The system-call fuzzer's bounded run (docs/fuzzing.md): fixed seeds, every phase, a few minutes each
    # (the cache model is make fuzz CACHE_MODEL=yes's: it costs three
    # times as long); any fault the kernel reports, a hang or a simulator
    # fault fails it, and the seed's console stays in
    # fuzz-bounded/seed-N.log.
    foreach(seed 1 5)
        add_test(NAME fuzz.bounded.seed${seed}
            COMMAND ovrin-fuzz run --sim $<TARGET_FILE:ovrin-sim> --kernel ${OVRIN_TARGET_OUT}/Image
                    --initrd ${OVRIN_TARGET_OUT}/usr/fuzz.cpio --map ${OVRIN_TARGET_OUT}/System.map
                    --seeds ${seed} --calls 100000 --workers 4
                    --check all --kernel-elf ${OVRIN_TARGET_OUT}/vmovrin
                    --quiet --log-dir ${CMAKE_BINARY_DIR}/fuzz-bounded)
        set_tests_properties(fuzz.bounded.seed${seed} PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
    endforeach()

    # The same campaign of the terminal family, seed 1, 30,000 calls, the
    # root phase, guided and with the generator alone: the guided one finds
    # the fault planted in a test module's ioctl (tests/modules/mt_deep: a
    # warning only after three calls of one process with its three 32-bit
    # keys in order, each within a tick of the one before) from the values
    # the module's compares take, which the simulator reads from the code
    # each call reached first; the generator alone, which never draws them,
    # does not, and ends clean (docs/fuzzing.md, "Coverage-guided fuzzing").
    add_test(NAME fuzz.planted
        COMMAND ${CMAKE_COMMAND} -DFUZZ=$<TARGET_FILE:ovrin-fuzz> -DLOG=${CMAKE_BINARY_DIR}/fuzz-planted
                "-DARGS=--sim;$<TARGET_FILE:ovrin-sim>;--kernel;${OVRIN_TARGET_OUT}/Image;--initrd;${OVRIN_TARGET_OUT}/usr/fuzz-planted.cpio;--map;${OVRIN_TARGET_OUT}/System.map;--seeds;1;--calls;30000;--workers;4;--phases;root;--quiet;--skip;fs,mm,proc,signal,ipc,event,net,netlink,bpf,io_uring,keys,perf,trace,cgroup,ns,apparmor,mount,+planted"
                -P ${CMAKE_CURRENT_LIST_DIR}/cmake/fuzz_planted.cmake)
    set_tests_properties(fuzz.planted PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})

    # A worker that could not start (a no-start) reduced on the board from
    # a guided seed's programs: a root program set the user namespaces'
    # limit to 0, and the userns phase's set-up failed; the replay runs
    # the root phase's programs, then the userns worker's set-up, and the
    # reduction keeps the two calls that set the limit
    # (docs/fuzzing.md).
    add_test(NAME fuzz.no_start
        COMMAND ${CMAKE_COMMAND} -DFUZZ=$<TARGET_FILE:ovrin-fuzz> -DFIXTURE=$<TARGET_FILE:fuzz-no-start-fixture>
                -DDIR=${CMAKE_BINARY_DIR}/fuzz-no-start
                "-DARGS=--sim;$<TARGET_FILE:ovrin-sim>;--kernel;${OVRIN_TARGET_OUT}/Image;--initrd;${OVRIN_TARGET_OUT}/usr/fuzz.cpio;--map;${OVRIN_TARGET_OUT}/System.map"
                -P ${CMAKE_CURRENT_LIST_DIR}/cmake/fuzz_no_start.cmake)
    set_tests_properties(fuzz.no_start PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})

    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_startup.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/cmake/boot_simcheck.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cmake/setup_arch.cmake)

# The bare-metal unit-test image on the simulated Feroceon as well: the
# processor-specific cases (cache geometry, range operations) meet the core
# they are written for.  The virtual-time limits only stop a hung image:
# the whole suite takes about 7 s on the Kirkwood clock and three times
# that on the slower Orion5x one, so each limit leaves it room to grow.
# The Kirkwood board's run has the simulator's memory and lock checks on
# (the image's cases run on its idle task with interrupts masked: a
# sleeping call is no fault there); QEMU's and the Orion5x board's runs
# have none, and the few cases that do on purpose what the checks stop a
# run at (unit_sim_checks_memory) run whole there.
if(TARGET ovrin-sim)
    add_test(NAME unit.sim
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--check\;memory,locks\;--kernel-elf\;${OVRIN_TARGET_OUT}/unittest.elf\;--time-limit\;20
                -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted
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
    # A filter item that matches no case (a misspelt name) fails the run
    # and is named, where the run would otherwise pass with nothing run.
    set(order "OVTEST list.add_head_and_tail_order PASS"
        "OVTEST bitmap.parse FAIL: the filter matches no case" "OVTEST SUMMARY pass=1 fail=1")
    string(REPLACE ";" "\\;" order "${order}")
    add_test(NAME unit.filter_matching_nothing.sim
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=${OVRIN_SIM_MODEL_ARG}\;--time-limit\;10\;--bootargs\;ovtest=list.add_head,bitmap.parse
                -DIN_ORDER=${order} -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.filter_matching_nothing.sim PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING})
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
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/unittest.bin ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf
                ${OVRIN_TARGET_OUT}/vmovrin ${TEST_INITRAMFS})
    set_tests_properties(bench.sim.speed PROPERTIES TIMEOUT ${OVRIN_HANG_CEILING} FIXTURES_REQUIRED test_initramfs)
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
    # initramfs (packed by user.pack_initramfs), booted from what the
    # boards' loader loads (and on Kirkwood from the raw Image as well).
    add_test(NAME bench.boot.init
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/record-figures ${BENCH_FIGURES}/boot.init.txt ${CMAKE_SOURCE_DIR}/tests/bench/run-init-bench $<TARGET_FILE:ovrin-sim>
                ${OVRIN_TARGET_OUT}/Image ${OVRIN_TARGET_OUT}/uImage.dtb ${OVRIN_TARGET_OUT}/uImage ${TEST_INITRAMFS})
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
