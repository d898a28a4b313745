// The idle loop and the idle class.  With nothing else runnable the CPU runs
// the idle task (the boot task), which lets the CPU-idle framework pick a
// low-power state or waits for an interrupt, and calls the scheduler as
// soon as a wake-up asks for it.  The idle class comes last: its pick
// always returns the idle task, so the class walk never comes up empty.
//
// There is no polling flag on this processor: a waker always sets
// need-resched, and the idle task notices it when the waking interrupt
// returns.
#include "sched.h"

#include <asm/system_misc.h>
#include <ovrin/bug.h>
#include <ovrin/cpu.h>
#include <ovrin/cpuidle.h>
#include <ovrin/percpu.h>
#include <ovrin/trace_power.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/start_kernel.h>
#include <ovrin/tick.h>

extern "C" {
constinit int cpu_idle_force_poll;
}

// The idle functions proper live in their own section, so that samplers
// and stack reporters can tell idle time by address.
#define __cpuidle __section(".cpuidle.text")

extern "C" void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

namespace {
int __init cpu_idle_poll_setup(char *)
{
	cpu_idle_force_poll = 1;
	return 1;
}

int __init cpu_idle_nopoll_setup(char *)
{
	cpu_idle_force_poll = 0;
	return 1;
}
} // namespace
__setup("nohlt", cpu_idle_poll_setup);
__setup("hlt", cpu_idle_nopoll_setup);

namespace {

int __cpuidle cpu_idle_poll()
{
	trace_cpu_idle(0, smp_processor_id());
	arch_local_irq_enable();
	while (!need_resched() && READ_ONCE(cpu_idle_force_poll))
		barrier();
	trace_cpu_idle(PWR_EVENT_EXIT, smp_processor_id());
	return 1;
}

// Enters a state the governor chose, unless a wake-up came in between.
int call_cpuidle(struct cpuidle_driver *drv, struct cpuidle_device *dev, int next_state)
{
	if (need_resched()) {
		dev->last_residency_ns = 0;
		arch_local_irq_enable();
		return -EBUSY;
	}
	return cpuidle_enter(drv, dev, next_state);
}

// Called with interrupts disabled; returns with them enabled.
void cpuidle_idle_call()
{
	struct cpuidle_device *dev = cpuidle_devices;
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);

	if (need_resched()) {
		arch_local_irq_enable();
		return;
	}

	if (cpuidle_not_available(drv, dev)) {
		tick_nohz_idle_stop_tick();
		default_idle_call();
	} else if (dev->forced_idle_latency_limit_ns) {
		tick_nohz_idle_stop_tick();
		int next = cpuidle_find_deepest_state(drv, dev, dev->forced_idle_latency_limit_ns);
		call_cpuidle(drv, dev, next);
	} else {
		bool stop_tick = true;
		int next = cpuidle_select(drv, dev, &stop_tick);
		if (stop_tick || tick_nohz_tick_stopped())
			tick_nohz_idle_stop_tick();
		else
			tick_nohz_idle_retain_tick();
		int entered = call_cpuidle(drv, dev, next);
		cpuidle_reflect(dev, entered);
	}

	if (WARN_ON_ONCE(irqs_disabled()))
		arch_local_irq_enable();
}

} // namespace

extern "C" void __cpuidle default_idle_call(void)
{
	if (need_resched()) {
		arch_local_irq_enable();
		return;
	}
	trace_cpu_idle(1, smp_processor_id());
	arch_cpu_idle();
	trace_cpu_idle(PWR_EVENT_EXIT, smp_processor_id());
}

extern "C" void do_idle(void)
{
	tick_nohz_idle_enter();
	while (!need_resched()) {
		arch_local_irq_disable();
		arch_cpu_idle_enter();
		if (cpu_idle_force_poll) {
			tick_nohz_idle_restart_tick();
			cpu_idle_poll();
		} else {
			cpuidle_idle_call();
		}
		arch_cpu_idle_exit();
	}
	tick_nohz_idle_exit();
	schedule_idle();
}

extern "C" __noreturn void cpu_startup_entry(int)
{
	arch_cpu_idle_prepare();
	for (;;)
		do_idle();
}

extern "C" void sched_idle_set_state(struct cpuidle_state *idle_state)
{
	this_rq()->idle_state = idle_state;
}

extern "C" bool cpu_in_idle(unsigned long pc)
{
	return pc >= reinterpret_cast<unsigned long>(__cpuidle_text_start) &&
	       pc < reinterpret_cast<unsigned long>(__cpuidle_text_end);
}

// --- Idle injection -------------------------------------------------------------

namespace {
struct idle_timer {
	struct hrtimer timer;
	int done;
};

enum hrtimer_restart idle_inject_timer_fn(struct hrtimer *timer)
{
	struct idle_timer *it = container_of(timer, struct idle_timer, timer);
	WRITE_ONCE(it->done, 1);
	current_thread_info()->flags |= _TIF_NEED_RESCHED;
	return HRTIMER_NORESTART;
}
} // namespace

extern "C" void play_idle_precise(u64 duration_ns, u64 latency_ns)
{
	WARN_ON_ONCE(current->policy != SCHED_FIFO);
	WARN_ON_ONCE(current->nr_cpus_allowed != 1);
	WARN_ON_ONCE(!(current->flags & PF_KTHREAD));
	WARN_ON_ONCE(!(current->flags & PF_NO_SETAFFINITY));
	WARN_ON_ONCE(!duration_ns);

	current->flags |= PF_IDLE;
	cpuidle_use_deepest_state(latency_ns);

	struct idle_timer it;
	it.done = 0;
	hrtimer_init(&it.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	it.timer.function = idle_inject_timer_fn;
	hrtimer_start(&it.timer, static_cast<ktime_t>(duration_ns), HRTIMER_MODE_REL_PINNED_HARD);

	while (!READ_ONCE(it.done))
		do_idle();

	cpuidle_use_deepest_state(0);
	current->flags &= ~PF_IDLE;
}

// --- The idle class -------------------------------------------------------------

extern "C" struct task_struct *pick_next_task_idle(struct rq *rq)
{
	return rq->idle;
}

namespace {

void dequeue_task_idle(struct rq *, struct task_struct *, int)
{
	arch_local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	arch_local_irq_disable();
}

// Anything that becomes runnable beats the idle task.
void check_preempt_curr_idle(struct rq *rq, struct task_struct *, int)
{
	resched_curr(rq);
}

struct task_struct *__pick_next_task_idle(struct rq *rq)
{
	return pick_next_task_idle(rq);
}

void put_prev_task_idle(struct rq *, struct task_struct *)
{
}
void set_next_task_idle(struct rq *, struct task_struct *, bool)
{
}
void task_tick_idle(struct rq *, struct task_struct *, int)
{
}
void update_curr_idle(struct rq *)
{
}

void switched_to_idle(struct rq *, struct task_struct *)
{
	BUG();
}

void prio_changed_idle(struct rq *, struct task_struct *, int)
{
	BUG();
}

} // namespace

extern "C" {
DEFINE_SCHED_CLASS(idle) = {
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = __pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};
}
