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
        cmake_parse_arguments(C "CRLF" "STATUS;SAME_REGEX" "ARGS;EXPECT;UNEXPECTED;SAME_AS" ${ARGN})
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
        add_test(NAME boot.${name}
            COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:ovrin-sim> -DIMAGE=${OVRIN_TARGET_OUT}/Image
                    -DARGS=${args} -DEXPECT=${expect} -DUNEXPECTED=${unexpected}
                    -DSTATUS=${C_STATUS} -DCRLF=${C_CRLF} ${extra} -P ${BOOT_CHECK})
        set_tests_properties(boot.${name} PROPERTIES TIMEOUT 60)
    endfunction()

    ovrin_boot_check(arrival.kirkwood CRLF
        ARGS --time-limit 1 --dtb-addr 0x01000000
        EXPECT "Ovrin: start_kernel reached processor_id=0x56251311 __machine_arch_type=0xffffffff __atags_pointer=0x01000000 __pv_offset=0xffffffff40000000"
               "__pa(stext)=0x00008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x00004000 PHYS_OFFSET=0x00000000"
               "boot data at 0xff800000 word0=0xedfe0dd0")
    # The real vectors page: a kernel undefined instruction reaches its
    # hook, a faulting user access resumes at its fix-up.
    ovrin_boot_check(entry.kirkwood
        ARGS --time-limit 1 --dtb-addr 0x01000000 --bootargs "console=ttyS0 entrycheck"
        EXPECT "Ovrin: entry: undefined-instruction hook gave r0=0xe7f222f2"
               "Ovrin: entry: get_user at 0x00001000 gave -14, value 0")
    ovrin_boot_check(arrival.mv2120
        ARGS --time-limit 1 --board mv2120
        EXPECT "processor_id=0x41069260 __machine_arch_type=0x0000069d __atags_pointer=0x00000100"
               "boot data at 0xff800100 word0=0x00000005")
    # No record matches: the message on the physical UART, then a hang.
    ovrin_boot_check(unknown_processor CRLF STATUS 124
        ARGS --time-limit 0.01 --midr 0x12345678
        EXPECT "\nError: unrecognized/unsupported processor variant (0x12345678).\n"
        UNEXPECTED "start_kernel")
    ovrin_boot_check(old_id_other_variant
        ARGS --time-limit 1 --midr 0x41129265
        EXPECT "start_kernel reached processor_id=0x41129265")
    ovrin_boot_check(unaligned_dtb_is_absent
        ARGS --time-limit 1 --dtb-addr 0x01000002
        EXPECT "__atags_pointer=0x00000000"
        UNEXPECTED "boot data at")
    # A core tag without data (size 2), then 16 MiB of memory for the
    # set-up that follows: the list goes in as the "initrd" so that r2 can
    # point at it.
    set(ATAG_CORE2 ${CMAKE_BINARY_DIR}/atag-core-size2.bin)
    execute_process(COMMAND printf "\\002\\000\\000\\000\\001\\000AT\\004\\000\\000\\000\\002\\000AT\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
        OUTPUT_FILE ${ATAG_CORE2})
    ovrin_boot_check(atag_core_size2_accepted
        ARGS --time-limit 1 --board mv2120 --initrd ${ATAG_CORE2} --initrd-addr 0x00300000 --r2 0x00300000
        EXPECT "__machine_arch_type=0x0000069d __atags_pointer=0x00300000"
               "boot data at 0xff800000 word0=0x00000002")
    # A device tree crossing a MiB boundary reads the same through the
    # second fixed section as one that does not.
    ovrin_boot_check(dtb_straddles_1mib
        ARGS --time-limit 1 --dtb-addr 0x010ffe00
        EXPECT "__atags_pointer=0x010ffe00" "boot data at 0xff8ffe00 word0=0xedfe0dd0"
        SAME_AS --time-limit 1 --dtb-addr 0x01000000
        SAME_REGEX "size=0x[0-9a-f]+ last=0x[0-9a-f]+")
    ovrin_boot_check(ram_base_0x20000000
        ARGS --time-limit 1 --ram-base 0x20000000 --dtb-addr 0x21000000
        EXPECT "__atags_pointer=0x21000000 __pv_offset=0xffffffff60000000"
               "__pa(stext)=0x20008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x20004000 PHYS_OFFSET=0x20000000"
               "word0=0xedfe0dd0")
    ovrin_boot_check(ram_above_virtual_base
        ARGS --time-limit 1 --ram-base 0xd0000000 --dtb-addr 0xd1000000
        EXPECT "__pv_offset=0x0000000010000000"
               "__pa(stext)=0xd0008000 __va=0xc0008000 __pa(swapper_pg_dir)=0xd0004000 PHYS_OFFSET=0xd0000000"
               "word0=0xedfe0dd0")
endif()

# ---------------------------------------------------------------------------
# setup_arch on the simulator: the machine choice, memory banks, command
# line, processor record and the final page-table entries, as the arrival
# stand-in reports them.
if(TARGET ovrin-sim)
    # Final entries common to both boards: kernel text and data RWX sections
    # over the first MiB, low memory RW sections, the debug UART as a device
    # page, the vectors (user read-only page) and the stubs page, and the
    # persistent-kmap and fixmap second-level tables (kernel domain).
    set(COMMON_MAPS
        "Ovrin: map text 0xc0008000: pmd=0000041e"
        "Ovrin: map lowmem-end 0xcfffffff: pmd=0ff0041e"
        "Ovrin: map uart 0xfe012000: pmd=0fffc851 pte=f1012653 hw=f1012552"
        "Ovrin: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cf hw=0fffeaae"
        "Ovrin: map stubs 0xffff1000: pmd=0fffbc71 pte=0ffff0cf hw=0ffff00e"
        "Ovrin: map pkmap 0xbfe00000: pmd=0fffa811"
        "Ovrin: map fixmap 0xffc80000: pmd=0fff9811"
        "Ovrin: map user 0x00008000: pmd=00000000")
    ovrin_boot_check(setup.kirkwood
        ARGS --time-limit 1 --bootargs "console=ttyS0 root=/dev/sda2"
        EXPECT "Booting Ovrin on physical CPU 0x0"
               "CPU: Feroceon 88FR131 [56251311] revision 1 (ARMv5TE), cr=00053177"
               "CPU: VIVT data cache, VIVT instruction cache"
               "OF: fdt: Machine model: Ovrin simulated Kirkwood board"
               "Memory policy: Data cache writeback"
               "Ovrin: machine \"Marvell Kirkwood (Flattened Device Tree)\" nr=0xffffffff"
               "Ovrin: bank 0: 0x00000000-0x0fffffff\n"
               "Ovrin: command line: \"console=ttyS0 root=/dev/sda2\""
               "Ovrin: lowmem limit 0x10000000 high_memory 0xd0000000 vmalloc 0xd0800000-0xff800000 max_low_pfn 0x10000 max_pfn 0x10000"
               "Ovrin: atags copy 0 bytes"
               "processor\t: 0\nmodel name\t: Feroceon 88FR131 rev 1 (v5l)\nBogoMIPS\t: 2.04\nFeatures\t: swp half thumb fastmult edsp \nCPU implementer\t: 0x56\nCPU architecture: 5TE\nCPU variant\t: 0x2\nCPU part\t: 0x131\nCPU revision\t: 1\n\nHardware\t: Marvell Kirkwood (Flattened Device Tree)\nRevision\t: 0000\nSerial\t\t: 0000000000000000\n"
               ${COMMON_MAPS}
               # The boot data stays readable, read-only (AP 00 with S set).
               "Ovrin: map bootdata 0xff800000: pmd=07f0001e"
               # No board mapping of the SoC registers on this machine.
               "Ovrin: map io 0xfec00000: pmd=00000000"
               # Boot memory to the page allocator, then the start-up sections.
               ", 0 of them high memory\n"
               "Freeing unused kernel memory: "
               # Freed start-up code is poisoned with an undefined instruction.
               "pages after the start-up sections, first word 0xe7fddef0"
        UNEXPECTED "Machine:" "BUG:" "Ignoring")
    # An Orion5x board by machine number: ATAG memory and command line, and
    # the board's static I/O maps.  The debug UART page stays mapped too,
    # though the board maps its own I/O.
    ovrin_boot_check(setup.mv2120
        ARGS --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200 quiet"
        EXPECT "CPU: Feroceon [41069260] revision 0 (ARMv5TEJ)"
               "Machine: HP Media Vault mv2120"
               "Ovrin: machine \"HP Media Vault mv2120\" nr=0x0000069d"
               "Ovrin: bank 0: 0x00000000-0x0fffffff\n"
               "Ovrin: command line: \"console=ttyS0,115200 quiet\""
               "Ovrin: atags copy 80 bytes"
               "CPU architecture: 5TEJ\nCPU variant\t: 0x0\nCPU part\t: 0x926\nCPU revision\t: 0\n"
               "Hardware\t: HP Media Vault mv2120\n"
               ${COMMON_MAPS}
               "Ovrin: map io 0xfec00000: pmd=f1000452"
               "Ovrin: map pcicfg 0xfd000000: pmd=f0000452"
               "Ovrin: map bootdata 0xff800000: pmd=0000001e"
        UNEXPECTED "OF: fdt" "BUG:")
    # "mem" options replace what the boot data reported, on either path.
    ovrin_boot_check(setup.mem_option_dt
        ARGS --time-limit 1 --bootargs "mem=64M mem=32M@0x08000000"
        EXPECT "Ovrin: bank 0: 0x00000000-0x03ffffff\n[    0.000000] Ovrin: bank 1: 0x08000000-0x09ffffff\n[    0.000000] Ovrin: command line"
               "lowmem limit 0x0a000000")
    ovrin_boot_check(setup.mem_option_atags
        ARGS --time-limit 1 --board mv2120 --bootargs "mem=96M"
        EXPECT "Ovrin: bank 0: 0x00000000-0x05ffffff\n[    0.000000] Ovrin: command line: \"mem=96M\""
              )
    # 1 GiB: low memory ends at the default vmalloc limit (768 MiB), the
    # rest is high memory.
    ovrin_boot_check(setup.highmem
        ARGS --time-limit 1 --ram 1G
        EXPECT "HighMem  [mem 0x0000000030000000-0x000000003fffffff]"
               "Ovrin: lowmem limit 0x30000000 high_memory 0xf0000000 vmalloc 0xf0800000-0xff800000 max_low_pfn 0x30000 max_pfn 0x40000"
               # Every high page is free: none is reserved up there.
               ", 65536 of them high memory\n"
              )
    ovrin_boot_check(setup.vmalloc_option
        ARGS --time-limit 1 --ram 1G --bootargs "vmalloc=512M"
        EXPECT "Ovrin: lowmem limit 0x1f800000 high_memory 0xdf800000 vmalloc 0xe0000000-0xff800000"
              )
    # Another policy changes the cache bits of every kernel mapping.
    ovrin_boot_check(setup.writethrough_policy
        ARGS --time-limit 1 --bootargs "cachepolicy=writethrough"
        EXPECT "Memory policy: Data cache writethrough"
               "Ovrin: map text 0xc0008000: pmd=0000041a"
               "Ovrin: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cb hw=0fffeaaa")
    ovrin_boot_check(setup.bad_cache_policy
        ARGS --time-limit 1 --bootargs "cachepolicy=fast"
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
        UNEXPECTED "Ovrin: machine")
    # An ATAG list with an unknown machine number: the first bytes of the
    # boot data are shown too.
    ovrin_boot_check(setup.unknown_machine_with_atags STATUS 124
        ARGS --time-limit 0.05 --board mv2120 --machine 9999
        EXPECT "  r1=0x0000270f, r2=0x00000100\n"
               "  r2[]=05 00 00 00 01 00 41 54 00 00 00 00 00 10 00 00\n"
               "\nPlease check your kernel config and/or bootloader.\n"
        UNEXPECTED "Ovrin: machine")
    # Other boards by number: one without the memory-tag repair, and the
    # TS-78xx whose FPGA map lies in the boot-data window, outside the
    # vmalloc space (reported, and made anyway).
    ovrin_boot_check(setup.orion2_board
        ARGS --time-limit 1 --board mv2120 --machine 1358
        EXPECT "Machine: Marvell Orion-2 Development Board" "Ovrin: map io 0xfec00000: pmd=f1000452")
    ovrin_boot_check(setup.ts78xx_fpga_map
        ARGS --time-limit 1 --board mv2120 --machine 1652
        EXPECT "Machine: Technologic Systems TS-78xx SBC"
               "BUG: mapping for 0xe8000000 at 0xff900000 out of vmalloc space")
    # Without boot data, a board with an ATAG offset still reads its list
    # from RAM + 0x100.
    ovrin_boot_check(setup.atags_at_offset
        ARGS --time-limit 1 --board mv2120 --r2 0 --bootargs "from=offset"
        EXPECT "__atags_pointer=0x00000000" "Machine: HP Media Vault mv2120"
               "Ovrin: command line: \"from=offset\"")
    # A device tree whose root matches no board boots as the generic machine.
    file(READ ${CMAKE_SOURCE_DIR}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts GENERIC_DTS)
    string(REPLACE "\"ovrin,kirkwood-sim\", \"marvell,kirkwood-88f6281\", \"marvell,kirkwood\""
           "\"acme,unknown-board\"" GENERIC_DTS "${GENERIC_DTS}")
    file(WRITE ${CMAKE_BINARY_DIR}/generic-board.dts "${GENERIC_DTS}")
    execute_process(COMMAND dtc -q -I dts -O dtb -o ${CMAKE_BINARY_DIR}/generic-board.dtb
        ${CMAKE_BINARY_DIR}/generic-board.dts)
    ovrin_boot_check(setup.generic_dt
        ARGS --time-limit 1 --dtb ${CMAKE_BINARY_DIR}/generic-board.dtb
        EXPECT "Ovrin: machine \"Generic DT based system\" nr=0xffffffff")
    # An initrd outside the memory left by "mem" is dropped.
    ovrin_boot_check(setup.initrd_outside_memory
        ARGS --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000
             --bootargs "mem=32M"
        EXPECT "INITRD: 0x04000000+0x00002000 is not a memory region - disabling initrd"
        UNEXPECTED "Ovrin: initrd")
    ovrin_boot_check(setup.initrd
        ARGS --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000
        EXPECT "Ovrin: initrd 0xc4000000-0xc40"
        UNEXPECTED "disabling initrd")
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
    # core (no data), mem 64 MiB at 0, a size-1 tag, then a mem tag that
    # must never be seen.
    atag_list(${CMAKE_BINARY_DIR}/atags-size1.bin
        2 0x54410001 4 0x54410002 0x04000000 0 1 0x54410007 4 0x54410002 0x04000000 0x08000000 0 0)
    ovrin_boot_check(setup.atags_size_below_2
        ARGS --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-size1.bin
             --initrd-addr 0x00300000 --r2 0x00300000
        EXPECT "Ovrin: bank 0: 0x00000000-0x03ffffff\n[    0.000000] Ovrin: command line"
        UNEXPECTED "bank 1")
    # core, mem 128 MiB, an unknown tag stretching to 8 bytes before the end
    # of the 2 MiB boot-data window, and there a revision tag claiming 64
    # bytes: its value would lie past 0x006fffff (unmapped at 0xffa00000).
    atag_list(${CMAKE_BINARY_DIR}/atags-at-window-end.bin
        2 0x54410001 4 0x54410002 0x08000000 0 0x7fff8 0x12345678)
    execute_process(COMMAND truncate -s 2097144 ${CMAKE_BINARY_DIR}/atags-at-window-end.bin)
    file(WRITE ${CMAKE_BINARY_DIR}/atags-window-tail.hex "1000000007004154")
    execute_process(COMMAND xxd -r -p ${CMAKE_BINARY_DIR}/atags-window-tail.hex ${CMAKE_BINARY_DIR}/atags-window-tail.bin)
    execute_process(COMMAND sh -c "cat ${CMAKE_BINARY_DIR}/atags-window-tail.bin >> ${CMAKE_BINARY_DIR}/atags-at-window-end.bin")
    ovrin_boot_check(setup.atags_unterminated_at_window_end
        ARGS --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-at-window-end.bin
             --initrd-addr 0x00500000 --r2 0x00500000
        EXPECT "__atags_pointer=0x00500000" "Ignoring unrecognised tag 0x12345678"
               "Ovrin: bank 0: 0x00000000-0x07ffffff\n[    0.000000] Ovrin: command line")
    # The board's memory-tag repair: a bank off a page boundary is cleared
    # and then ignored as an unknown tag.
    atag_list(${CMAKE_BINARY_DIR}/atags-bad-bank.bin
        2 0x54410001 4 0x54410002 0x04000000 0 4 0x54410002 0x00100800 0x08000000 0 0)
    ovrin_boot_check(setup.atags_invalid_bank_cleared
        ARGS --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-bad-bank.bin
             --initrd-addr 0x00300000 --r2 0x00300000
        EXPECT "Clearing invalid memory bank 1026KB@0x08000000"
               "Ignoring unrecognised tag 0x00000000"
               "Ovrin: bank 0: 0x00000000-0x03ffffff\n[    0.000000] Ovrin: command line")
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
