# Included from tests/tests.cmake inside its simulator section: the
# simulator's checks of the kernel (docs/simulator.md, "Checks"), each
# kind of fault caught, and the same code done right let through.  The
# block test image's fault fixture (tests/fixtures/mm/simcheck_boottest.cpp)
# makes the fault "simfault.make=NAME" names at the end of start-up; the
# run stops there with status 4 and the report on the simulator's
# standard error.
set(SIMFAULT_BOOT ${UNTIL_PANIC} --time-limit 5)

# Every fault's correct form, one after the other: nothing is reported.
ovrin_boot_check(simcheck.correct_code_passes KERNEL Image-blocktest CHECK all
    ARGS ${SIMFAULT_BOOT} --bootargs "console=ttyS0,115200 ${RAMFS_ROOT} simfault.make=none"
    IN_ORDER "boottest: simfault use_after_free" "boottest: simfault past_the_end" "boottest: simfault double_free"
             "boottest: simfault never_allocated" "boottest: simfault freed_page" "boottest: simfault past_vmalloc"
             "boottest: simfault lock_order" "boottest: simfault sleep_irqs_off" "boottest: simfault sleep_atomic"
             "boottest: simfault dma_into_freed" "boottest: simfault copy done"
             "boottest: simfault irq_use_after_free" "boottest: simfault irq done" "boottest: simfault end")

# ovrin_simfault(NAME REPORT...): the fault NAME stops the run, its report
# holding each REPORT text, and the console as it was at the end of it.
function(ovrin_simfault fault)
    ovrin_boot_check(simcheck.${fault} KERNEL Image-blocktest CHECK all STATUS 4
        ARGS ${SIMFAULT_BOOT} --bootargs "console=ttyS0,115200 ${RAMFS_ROOT} simfault.make=${fault}"
        EXPECT "boottest: simfault ${fault}"
        UNEXPECTED "boottest: simfault end"
        EXPECT_STDERR ${ARGN} "ovrin-sim: check: the kernel's console as it was:"
                      " boottest: simfault ${fault}" "ovrin-sim: check: (end of the console)")
endfunction()

# (No square brackets: a list's elements would run together.)
set(ALLOCATED "\n  allocated by:\n")
set(FREED "\n  freed by:\n")
ovrin_simfault(use_after_free "ovrin-sim: check: use after free: a 1-byte read at 0x" " by use_after_free+0x"
    "the kmalloc buffer at 0x" ": 64 bytes of the cache \"kmalloc-64\", freed (held back from reuse); the access is 8 bytes into it"
    ${ALLOCATED} " use_after_free+0x" ${FREED} " kfree+0x0\n" "\n  registers: r0=")
ovrin_simfault(past_the_end "ovrin-sim: check: out of bounds: a 1-byte write at 0x" " by past_the_end+0x"
    ": 13 bytes in 32 of the cache \"kmalloc-32\", allocated; the access is 0 bytes past its end" ${ALLOCATED})
ovrin_simfault(double_free "ovrin-sim: check: double free: kfree(0x" "), called from:\n"
    ": 32 bytes of the cache \"kmalloc-32\", freed" ${ALLOCATED} ${FREED})
ovrin_simfault(never_allocated "ovrin-sim: check: free of an address never allocated: kfree(0x" " never_allocated+0x")
ovrin_simfault(freed_page "ovrin-sim: check: use of a freed page: a 4-byte read at 0x" " by freed_page+0x"
    "  the block of 1 pages at physical 0x" ", freed by:\n" " __free_pages+0x0\n")
ovrin_simfault(past_vmalloc "ovrin-sim: check: an access past a vmalloc area: a 1-byte read at 0x" " by past_vmalloc+0x"
    "the vmalloc area at 0x" ": 5000 bytes in 8192, allocated; the access is 0 bytes past its end" ${ALLOCATED})
ovrin_simfault(lock_order "ovrin-sim: check: lock order inversion: mutex first_lock+0x0 taken while holding mutex second_lock+0x0"
    "  this task holds mutex second_lock+0x0, taken at lock_order+0x"
    "  the other order, taken before: mutex second_lock+0x0 while holding mutex first_lock+0x0 (taken at lock_order+0x")
# (The two are made by one helper, which their own functions tail-call.)
ovrin_simfault(sleep_irqs_off "ovrin-sim: check: sleeping call with interrupts off: mutex_lock" " sleep_masked+0x")
ovrin_simfault(sleep_atomic "ovrin-sim: check: sleeping call in atomic context: mutex_lock (preempt_count 0x200)"
    " sleep_masked+0x")
ovrin_simfault(dma_into_freed "ovrin-sim: check: device DMA: use after free: a 4096-byte write at physical 0x"
    " by xor0\n" "the processor, which started it, was at:\n" " mv_xor_tx_submit+0x"
    ": 4096 bytes of the cache \"kmalloc-4k\", freed (held back from reuse)" ${FREED})
# Taken inside the task's vzalloc: the interrupt's own fault, its chains.
ovrin_simfault(irq_use_after_free "ovrin-sim: check: use after free: a 1-byte read at 0x" " by irq_timer_fn+0x"
    ": 64 bytes of the cache \"kmalloc-64\", freed (held back from reuse); the access is 8 bytes into it"
    ${ALLOCATED} " irq_timer_fn+0x" ${FREED} " kfree+0x0\n")
