# Tests run by ctest that use the target build's outputs.  Host GoogleTest
# suites register themselves next to their programs in tools/.
set(OVRIN_TARGET_OUT ${CMAKE_BINARY_DIR}/target)

# The bare-metal unit-test image under QEMU: the semihosting exit status
# carries the result.
find_program(QEMU_ARM qemu-system-arm REQUIRED)
add_test(NAME unit.qemu
    COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/run-qemu ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf)
set_tests_properties(unit.qemu PROPERTIES TIMEOUT 120)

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
        string(REPLACE ";" "\\;" args "${C_ARGS}")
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
    ovrin_sim_check(time_limit STATUS 124
        ARGS --insn-limit 500
        EXPECT "virtual time limit"
        UNEXPECTED "bootcheck: done")
endif()

# ---------------------------------------------------------------------------
# The kernel Image booted on ovrin-sim: the boot entry up to the arrival
# report of start_kernel, and its failure paths.
if(TARGET ovrin-sim)
    set(BOOT_CHECK ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    function(ovrin_boot_check name)
        cmake_parse_arguments(C "CRLF" "STATUS;SAME_REGEX" "ARGS;EXPECT;UNEXPECTED;SAME_AS;IN_ORDER" ${ARGN})
        if(NOT DEFINED C_STATUS)
            set(C_STATUS 0)
        endif()
        set(extra "")
        if(C_SAME_AS)
            string(REPLACE ";" "|" same "${C_SAME_AS}")
            list(APPEND extra -DSAME_AS=${same} -DSAME_REGEX=${C_SAME_REGEX})
        endif()
        string(REPLACE ";" "\\;" args "${C_ARGS}")
        string(REPLACE ";" "\\;" expect "${C_EXPECT}")
        string(REPLACE ";" "\\;" unexpected "${C_UNEXPECTED}")
        string(REPLACE ";" "\\;" in_order "${C_IN_ORDER}")
        add_test(NAME boot.${name}
            COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/Image
                    -DARGS=${args} -DEXPECT=${expect} -DUNEXPECTED=${unexpected}
                    -DSTATUS=${C_STATUS} -DCRLF=${C_CRLF} -DIN_ORDER=${in_order} ${extra} -P ${BOOT_CHECK})
        set_tests_properties(boot.${name} PROPERTIES TIMEOUT 60)
    endfunction()

    # Without a file system every boot ends in the missing-init panic,
    # which then waits for ever: the run stops at the panic's end line.
    set(UNTIL_PANIC --exit-on "end Kernel panic - not syncing")
    ovrin_boot_check(arrival.kirkwood CRLF
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000
        EXPECT "Ovrin: start_kernel reached processor_id=0x56251311 __machine_arch_type=0xffffffff __atags_pointer=0x01000000 __pv_offset=0xffffffff40000000"
               "__pa(stext)=0x00008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x00004000 PHYS_OFFSET=0x00000000"
               "boot data at 0xff800000 word0=0xedfe0dd0")
    ovrin_boot_check(arrival.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120
        EXPECT "processor_id=0x41069260 __machine_arch_type=0x0000069d __atags_pointer=0x00000100"
               "boot data at 0xff800100 word0=0x00000005")
    # No record matches: the message on the physical UART, then a hang.
    ovrin_boot_check(unknown_processor CRLF STATUS 124
        ARGS --time-limit 0.01 --midr 0x12345678
        EXPECT "\nError: unrecognized/unsupported processor variant (0x12345678).\n"
        UNEXPECTED "start_kernel")
    ovrin_boot_check(old_id_other_variant
        ARGS ${UNTIL_PANIC} --time-limit 1 --midr 0x41129265
        EXPECT "start_kernel reached processor_id=0x41129265")
    ovrin_boot_check(unaligned_dtb_is_absent
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000002
        EXPECT "__atags_pointer=0x00000000"
        UNEXPECTED "boot data at")
    # A core tag without data (size 2): the list goes in as the "initrd"
    # so that r2 can point at it.
    set(ATAG_CORE2 ${CMAKE_BINARY_DIR}/atag-core-size2.bin)
    execute_process(COMMAND printf "\\002\\000\\000\\000\\001\\000AT\\000\\000\\000\\000\\000\\000\\000\\000"
        OUTPUT_FILE ${ATAG_CORE2})
    ovrin_boot_check(atag_core_size2_accepted
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${ATAG_CORE2} --initrd-addr 0x00300000 --r2 0x00300000
        EXPECT "__machine_arch_type=0x0000069d __atags_pointer=0x00300000"
               "boot data at 0xff800000 word0=0x00000002")
    # A device tree crossing a MiB boundary reads the same through the
    # second fixed section as one that does not.
    ovrin_boot_check(dtb_straddles_1mib
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x010ffe00
        EXPECT "__atags_pointer=0x010ffe00" "boot data at 0xff8ffe00 word0=0xedfe0dd0"
        SAME_AS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000
        SAME_REGEX "size=0x[0-9a-f]+ last=0x[0-9a-f]+")
    ovrin_boot_check(ram_base_0x20000000
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0x20000000 --dtb-addr 0x21000000
        EXPECT "__atags_pointer=0x21000000 __pv_offset=0xffffffff60000000"
               "__pa(stext)=0x20008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x20004000 PHYS_OFFSET=0x20000000"
               "word0=0xedfe0dd0")
    ovrin_boot_check(ram_above_virtual_base
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0xd0000000 --dtb-addr 0xd1000000
        EXPECT "__pv_offset=0x0000000010000000"
               "__pa(stext)=0xd0008000 __va=0xc0008000 __pa(swapper_pg_dir)=0xd0004000 PHYS_OFFSET=0xd0000000"
               "word0=0xedfe0dd0")

    # The start-up sequence in order, up to the missing-init panic.
    ovrin_boot_check(startup.sequence CRLF
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200"
        IN_ORDER "Booting Ovrin on physical CPU 0x0"
                 "Ovrin version 5.10.0-0.tvn8.35-marvell ("
                 "Kernel command line: console=ttyS0,115200"
                 "mem auto-init: stack:off, heap alloc:on, heap free:off"
                 "Calibrating delay loop (skipped), value calculated using timer frequency.. 400.00 BogoMIPS (lpj=800000)"
                 "Warning: unable to open an initial console."
                 "Kernel memory protection not selected by kernel config."
                 "Run /sbin/init as init process"
                 "Run /etc/init as init process"
                 "Run /bin/init as init process"
                 "Run /bin/sh as init process"
                 "Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. See Ovrin Documentation/admin-guide/init.rst for guidance.")
    # init= names the program; the words after it and after "--" are its
    # arguments, unclaimed name=value words its environment.
    ovrin_boot_check(startup.requested_init_fails
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 debug dropped init=/x a LANG=C b -- c=d e"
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
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "loglevel bootconfig"
        EXPECT "Malformed early option 'loglevel'"
               "WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set."
               "Run /sbin/init as init process")
    ovrin_boot_check(startup.quiet
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "quiet"
        EXPECT "Kernel panic - not syncing: No working init found."
        UNEXPECTED "Run /sbin/init as init process" "mem auto-init")
    # "panic=1": the panic restarts the board after a second, which ends the
    # run with status 0 (the time limit would give 124).
    ovrin_boot_check(startup.panic_reboots
        ARGS --time-limit 3 --bootargs "console=ttyS0 panic=1"
        EXPECT "No working init found." "Rebooting in 1 seconds..")
    # An initrd ending in a boot-configuration block: a size word that does
    # not fit inside the initrd is refused.
    set(BOOTCONFIG_BAD ${CMAKE_BINARY_DIR}/initrd-bootconfig-oversized.bin)
    execute_process(COMMAND printf "archive-archive-key=value\\n\\360\\377\\377\\377\\0\\0\\0\\0#BOOTCONFIG\\n"
        OUTPUT_FILE ${BOOTCONFIG_BAD})
    ovrin_boot_check(startup.bootconfig_oversized
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_BAD}
        EXPECT "bootconfig size -16 is greater than initrd size 46" "No working init found.")
    set(BOOTCONFIG_GOOD ${CMAKE_BINARY_DIR}/initrd-bootconfig.bin)
    execute_process(COMMAND printf "archive-archive-key=value\\n\\012\\0\\0\\0\\0\\0\\0\\0#BOOTCONFIG\\n\\0\\0"
        OUTPUT_FILE ${BOOTCONFIG_GOOD})
    ovrin_boot_check(startup.bootconfig_fits
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_GOOD}
        EXPECT "No working init found."
        UNEXPECTED "bootconfig size")
endif()

# The bare-metal unit-test image on the simulated Feroceon as well: the
# processor-specific cases (cache geometry, range operations) meet the core
# they are written for.
if(TARGET ovrin-sim)
    add_test(NAME unit.sim
        COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/unittest.bin
                -DARGS=--time-limit\;10 -DEXPECT=OVTEST\ SUMMARY\;\ fail=0 -DUNEXPECTED=FAIL\;aborted
                -P ${CMAKE_SOURCE_DIR}/tests/boot/run_boot_check.cmake)
    set_tests_properties(unit.sim PROPERTIES TIMEOUT 120)
endif()

# ---------------------------------------------------------------------------
# Benchmarks: the benchmark image on the board simulator prints its figures
# in instructions per unit of work; the test fails only if the image does.
if(TARGET ovrin-sim)
    add_test(NAME bench.sim
        COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/run-bench $<TARGET_FILE:ovrin-sim> ${OVRIN_TARGET_OUT}/bench.bin)
    set_tests_properties(bench.sim PROPERTIES TIMEOUT 600)
endif()
