# Tests run by ctest that use the target build's outputs.  Host GoogleTest
# suites register themselves next to their programs in tools/.
set(OVRIN_TARGET_OUT ${CMAKE_BINARY_DIR}/target)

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
        EXPECT "bootcheck: r0=00000000 r1=ffffffff r2=07f00000 cpsr="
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
