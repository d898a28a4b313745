// Interrupt threads: the thread of each threaded action, from its creation
// and start-up handshake to its wake protocol, its loop with the one-shot
// unmask after the last pass of a line, the clean-up when it dies, and the
// handlers that "threadirqs" moves into threads.
#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/task_work.h>
#include <ovrin/wait.h>

#include "internals.h"

using namespace irq_core;

namespace {

// Sets or tests a thread flag with interrupts off: the flow handler
// changes the same word from hard-interrupt context.
bool test_and_clear_flag(struct irqaction *action, unsigned int bit)
{
	ovrin::irq_save_guard g;
	return __test_and_clear_bit(bit, &action->thread_flags);
}

void set_flag(struct irqaction *action, unsigned int bit)
{
	ovrin::irq_save_guard g;
	__set_bit(bit, &action->thread_flags);
}

bool flag_set(struct irqaction *action, unsigned int bit)
{
	return test_bit(bit, &action->thread_flags);
}

// The line stays masked until every one-shot thread woken for it has
// finished; the last one unmasks it.
void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(istate(desc) & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
	for (;;) {
		chip_bus_lock(desc);
		unsigned long flags = arch_local_irq_save();
		// A hard handler of the line runs: it may set our bit again.
		if (unlikely(irqd_has(desc, IRQD_IRQ_INPROGRESS))) {
			arch_local_irq_restore(flags);
			chip_bus_sync_unlock(desc);
			barrier();
			continue;
		}
		// A new event came during the pass: the thread runs again and
		// the line stays masked until then.
		if (!flag_set(action, IRQTF_RUNTHREAD)) {
			desc->threads_oneshot &= ~action->thread_mask;
			if (!desc->threads_oneshot && !irqd_irq_disabled(data_of(desc)) &&
			    irqd_irq_masked(data_of(desc)))
				unmask_threaded_irq(desc);
		}
		arch_local_irq_restore(flags);
		chip_bus_sync_unlock(desc);
		return;
	}
}

irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn(int(action->irq), action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

// A hard handler moved into the thread still runs as it expects: bottom
// halves and interrupts off.
irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	local_bh_disable();
	local_irq_disable();
	irqreturn_t ret = action->thread_fn(int(action->irq), action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	local_irq_enable();
	local_bh_enable();
	return ret;
}

void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

// Whether there is a pass to do: false when the thread is to stop with
// nothing pending.
bool irq_wait_for_interrupt(struct irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			// One last pass for an event that came before the stop.
			if (test_and_clear_flag(action, IRQTF_RUNTHREAD)) {
				__set_current_state(TASK_RUNNING);
				return true;
			}
			__set_current_state(TASK_RUNNING);
			return false;
		}
		if (test_and_clear_flag(action, IRQTF_RUNTHREAD)) {
			__set_current_state(TASK_RUNNING);
			return true;
		}
		schedule();
	}
}

// The thread's exit work, on its stack: whether it died inside a pass.
struct irq_thread_exit {
	struct callback_head work;
	bool in_pass;
};

// Runs when the thread exits other than by kthread_stop: nobody must wait
// for it, nor for the line to be unmasked.  A pass it died in never came
// to its end, which counts threads_active down: that is done here.
void irq_thread_dtor(struct callback_head *work)
{
	struct task_struct *tsk = current;
	if (WARN_ON_ONCE(!(tsk->flags & PF_EXITING)))
		return;
	auto *exit = container_of(work, struct irq_thread_exit, work);
	auto *action = static_cast<struct irqaction *>(kthread_data(tsk));
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid, action->irq);
	struct irq_desc *desc = irq_to_desc(action->irq);
	if (exit->in_pass)
		wake_threads_waitq(desc);
	if (test_and_clear_flag(action, IRQTF_RUNTHREAD))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;
	if (WARN_ON_ONCE(!secondary))
		return;
	ovrin::irq_save_guard g;
	__irq_wake_thread(desc, secondary);
}

int irq_thread(void *data)
{
	struct irq_thread_exit on_exit = {};
	auto *action = static_cast<struct irqaction *>(data);
	struct irq_desc *desc = irq_to_desc(action->irq);

	set_flag(action, IRQTF_READY);
	wake_up(&desc->wait_for_threads);

	irqreturn_t (*handler_fn)(struct irq_desc *, struct irqaction *) =
		force_irqthreads && flag_set(action, IRQTF_FORCED_THREAD) ? irq_forced_thread_fn : irq_thread_fn;

	init_task_work(&on_exit.work, irq_thread_dtor);
	task_work_add(current, &on_exit.work, TWA_NONE);

	while (irq_wait_for_interrupt(action)) {
		WRITE_ONCE(on_exit.in_pass, true);
		if (handler_fn(desc, action) == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		WRITE_ONCE(on_exit.in_pass, false);
		wake_threads_waitq(desc);
	}

	task_work_cancel_func(current, irq_thread_dtor);
	return 0;
}

int __init setup_forced_irqthreads(char *)
{
	force_irqthreads = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

} // namespace

extern "C" {

constinit bool force_irqthreads;

irqreturn_t irq_default_primary_handler(int, void *)
{
	return IRQ_WAKE_THREAD;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

int irq_setup_forced_threading(struct irqaction *new_action)
{
	if (!force_irqthreads)
		return 0;
	if (new_action->flags & (IRQREQ_NO_THREAD | IRQREQ_PERCPU | IRQREQ_ONESHOT))
		return 0;
	if (new_action->handler == irq_default_primary_handler)
		return 0;

	new_action->flags |= IRQREQ_ONESHOT;
	// Both handlers: the threaded one moves to a second action whose
	// thread the first thread wakes.
	if (new_action->handler && new_action->thread_fn) {
		auto *secondary = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
		if (!secondary)
			return -ENOMEM;
		secondary->handler = irq_forced_secondary_handler;
		secondary->thread_fn = new_action->thread_fn;
		secondary->dev_id = new_action->dev_id;
		secondary->irq = new_action->irq;
		secondary->name = new_action->name;
		new_action->secondary = secondary;
	}
	set_flag(new_action, IRQTF_FORCED_THREAD);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;
	if (!secondary)
		t = kthread_create(irq_thread, new_action, "irq/%d-%s", irq, new_action->name);
	else
		t = kthread_create(irq_thread, new_action, "irq/%d-s-%s", irq, new_action->name);
	if (IS_ERR(t))
		return PTR_ERR(t);
	sched_set_fifo(t);
	// The reference keeps the record valid if the thread dies before
	// free_irq stops it.
	get_task_struct(t);
	new_action->thread = t;
	set_flag(new_action, IRQTF_AFFINITY);
	return 0;
}

void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	// The boot task requests lines before it becomes idle for good, and
	// the idle task never sleeps: it lets the thread run until it is
	// ready.
	if (is_idle_task(current)) {
		while (!test_bit(IRQTF_READY, &action->thread_flags))
			schedule();
		return;
	}
	wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	// A dying thread takes no more events: count this one as handled.
	if (action->thread->flags & PF_EXITING)
		return;
	if (__test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(settings_has(desc, IRQ_PER_CPU_DEVID)))
		return;
	ovrin::irq_save_guard g;
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
}

} // extern "C"
