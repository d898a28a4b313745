// Stand-in for the start-up of the scheduler, process management, control
// groups, CPU masks, RCU and workqueues until they are built.  Weak, so the
// real ones replace these without an edit.
//
// There are no threads yet: kernel_thread only records the function, and
// the idle loop (cpu_startup_entry, which the boot task enters at the end of
// rest_init) first runs the recorded ones in creation order as plain calls
// on the boot stack, process 1 (kernel_init) first.  A function that returns
// gives the processor to the next; the idle loop then waits for interrupts
// for ever.
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched_clock.h>
#include <ovrin/start_kernel.h>

namespace {

constexpr int max_threads = 4;
int (*thread_fn[max_threads])(void *);
void *thread_arg[max_threads];
int nr_threads;
bool started;

} // namespace

extern "C" {
__weak int kernel_thread(int (*fn)(void *), void *arg, unsigned long)
{
	if (nr_threads == max_threads)
		return -11; // -EAGAIN
	thread_fn[nr_threads] = fn;
	thread_arg[nr_threads] = arg;
	return ++nr_threads;
}

__weak __noreturn void cpu_startup_entry(int)
{
	if (!started) {
		started = true;
		for (int i = 0; i < nr_threads; i++)
			thread_fn[i](thread_arg[i]);
	}
	for (;;)
		asm volatile("mcr p15, 0, %0, c7, c0, 4" : : "r"(0) : "memory"); // wait for interrupt
}

__weak int kthreadd(void *) { return 0; }

__weak void set_task_stack_end_magic(struct task_struct *) {}
__weak void boot_cpu_init(void) {}
__weak void boot_cpu_hotplug_init(void) {}
__weak void cgroup_init_early(void) {}
__weak void cgroup_init(void) {}
__weak void sched_init(void) {}
__weak void sched_init_smp(void) {}
// The scheduler's clock set-up: only what the scheduler clock needs, the
// jiffies fallback and its refresh timer.
__weak void sched_clock_init(void)
{
	ovrin::irq_save_guard g;
	generic_sched_clock_init();
}
__weak void pid_idr_init(void) {}
__weak void cred_init(void) {}
__weak void fork_init(void) {}
__weak void proc_caches_init(void) {}
__weak void uts_ns_init(void) {}
__weak void signals_init(void) {}
__weak void taskstats_init_early(void) {}
__weak void delayacct_init(void) {}
__weak void async_synchronize_full(void) {}
__weak void set_cad_pid_to_current(void) {}
__weak void rcu_init(void) {}
__weak void rcu_scheduler_starting(void) {}
__weak void rcu_init_tasks_generic(void) {}
__weak void workqueue_init_early(void) {}
__weak void workqueue_init(void) {}
}
