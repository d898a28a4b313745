// Test runtime: what a case may leave changed when it traps out of the
// middle of its work, noted before each case and put back after such a
// trap, so that the next case starts where this one did: the processor's
// interrupt mask, MMU control, translation table and domains, the thread's
// address limit and preemption count, and what an oops or panic leaves
// behind (console level, taint mask, lock debugging, the tracing switch,
// the panic owner).  That last part is put back after every case, as a
// case that oopses on purpose (a child task that takes the kernel's own
// report, a report left through a die notifier) leaves it too.
//
// A case that trapped on one of its own threads rather than on the runner
// (the boot task, which the scheduler made the idle task) cannot jump back
// from there: that thread ends, and the runner takes the report once the
// scheduler switches back to it.
//
// What a case built for itself (hooks it registered, stand-in records it
// armed, other threads it started) is not known here; a case that traps
// with such state in place may disturb the ones after it, which then fail
// on their own account.
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/tlbflush.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/interrupt.h>
#include <ovrin/rcupdate.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>
#include <ovrin/trace.h>

#include "../../../drivers/char/random_internal.h"
#include "image.h"
#include "mm/slab.h"

namespace {

struct case_state {
	unsigned long irq_flags;
	unsigned long control;
	unsigned long ttbr;
	u32 dacr;
	mm_segment_t fs;
	int preempt_count;
	int console_level;
	unsigned long taint;
	int debug_locks;
	bool tracing;
};

constinit case_state saved = {};

// Why the case's thread trapped, for the runner to report.
constinit const char *thread_trap;

// The first code the runner runs when the scheduler switches back to it
// after a case's thread trapped: the report, and on to the next case (or
// the end of the run, outside a case).
int runner_takes_the_trap(void *)
{
	ovtest_case_crashed(thread_trap);
	ovtest_printf("OVTEST SUMMARY pass=0 fail=1 aborted\n");
	ovtest_platform_exit(1);
}

// What an oops or a panic changes on the way out.
void put_back_oops_state()
{
	panic_cpu = PANIC_CPU_INVALID;
	suppress_printk = 0;
	oops_in_progress = 0;
	console_loglevel = saved.console_level;
	tainted_mask = saved.taint;
	debug_locks = saved.debug_locks;
	if (saved.tracing && !tracing_is_on())
		tracing_on();
}

} // namespace

extern "C" void unit_finish_pending_work(void)
{
	// RCU callbacks (no tick or ksoftirqd would run them) and the threads
	// woken (workers with queued items), which may queue more of each.
	unsigned long flags;
	local_irq_save(flags);
	for (int pass = 0; pass < 3; pass++) {
		rcu_qs();
		do_softirq();
		schedule();
	}
	local_irq_restore(flags);
}

extern "C" void ovtest_platform_case_start(void)
{
	// What the last case left pending finishes first.  A case that turns
	// on an address space of its own must not switch to a thread inside it.
	unit_finish_pending_work();
	unit_end_open_log_line();
	// Threads are real, and page tables come, unless a case asks
	// otherwise.
	unit_kthread_inline = false;
	unit_pte_alloc_fail = 0;
	saved.irq_flags = arch_local_save_flags();
	saved.control = get_cr();
	saved.ttbr = get_ttbr();
	saved.dacr = get_domain();
	saved.fs = get_fs();
	saved.preempt_count = current_thread_info()->preempt_count;
	saved.console_level = console_loglevel;
	saved.taint = tainted_mask;
	saved.debug_locks = debug_locks;
	saved.tracing = tracing_is_on();
	// The random generator freshly keyed, and so ready, whatever earlier
	// cases did: otherwise a case's draws take the pool's hashing (some
	// 900 bytes of stack more, under whatever the draw is under) while it
	// is empty or once a minute of the jiffies earlier cases passed makes
	// its reseed due, which depends on the order of the suites.
	crng_reseed();
	unit_paint_runner_stack();
}

extern "C" const char *ovtest_platform_case_end(void)
{
	// The runner's stack is a thread stack of its own size: a case whose
	// frames (or the code under it) ran past its end overwrote the thread
	// record below it, which only a later pass through the scheduler
	// would notice.
	put_back_oops_state();
	unit_failslab_settle();
	if (*end_of_stack(current) != STACK_END_MAGIC) {
		set_task_stack_end_magic(current);
		return "the runner's stack ran past its end";
	}
	return unit_runner_stack_check();
}

extern "C" void ovtest_platform_case_recover(void)
{
	// Every table the cases build maps the image where it lies, so the
	// address space may change under the running code.  Dirty lines go to
	// memory first, in case the data cache is turned off.
	if (get_cr() != saved.control || get_ttbr() != saved.ttbr) {
		feroceon_flush_kern_cache_all();
		set_ttbr(saved.ttbr);
		local_flush_tlb_all();
		set_cr(saved.control);
	}
	set_fs(saved.fs);
	set_domain(saved.dacr);
	current_thread_info()->preempt_count = saved.preempt_count;

	panic_blink = nullptr;
	put_back_oops_state();
	// A fault the case meant for its own allocations is not the next one's.
	failslab_hook_set(nullptr);
	arch_local_irq_restore(saved.irq_flags);
}

extern "C" void unit_leave_trapped_thread(const char *what)
{
	if (get_current() == &init_task)
		return;
	// The runner resumes as a new thread would, at ret_from_fork, which
	// ends the switch and then calls r5 with r4; the frames it left in
	// schedule() are dropped with the case.
	thread_trap = what;
	struct cpu_context_save *runner = &task_thread_info(&init_task)->cpu_context;
	runner->pc = reinterpret_cast<unsigned long>(&ret_from_fork);
	runner->r4 = 0;
	runner->r5 = reinterpret_cast<unsigned long>(&runner_takes_the_trap);
	current_thread_info()->preempt_count = 0;
	do_task_dead();
}
