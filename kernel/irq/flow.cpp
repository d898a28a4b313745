// Flow handlers: what generic_handle_irq runs for each hardware event,
// driving the chip in the order the line's kind of signalling needs
// (level, edge, fast end-of-interrupt, per-CPU, nested in a thread) and
// running the drivers' handlers through the event loop.  All but the
// nested one run with IRQs masked from the interrupt entry; the
// descriptor lock is implicit on one CPU.  Also the parent's side of a
// chained handler.
#include <ovrin/bug.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/trace_irq.h>

#include "internals.h"

using namespace irq_core;

namespace {

void clear_replay_waiting(struct irq_desc *desc)
{
	istate(desc) &= ~(IRQS_REPLAY | IRQS_WAITING);
}

// The checks the simple flows make first: false when the handlers must
// not run now, because the line is busy, or disabled or without action
// (which leaves the event pending).
bool may_handle(struct irq_desc *desc)
{
	if (!irq_may_run(desc))
		return false;
	clear_replay_waiting(desc);
	if (unlikely(bad_line(desc))) {
		istate(desc) |= IRQS_PENDING;
		return false;
	}
	return true;
}

// A level line stays masked while a one-shot thread has yet to run.
void cond_unmask_irq(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (!irqd_irq_disabled(d) && irqd_irq_masked(d) && !desc->threads_oneshot)
		do_unmask(desc);
}

void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	struct irq_data *d = data_of(desc);
	if (!(istate(desc) & IRQS_ONESHOT)) {
		chip->irq_eoi(d);
		return;
	}
	if (!irqd_irq_disabled(d) && irqd_irq_masked(d) && !desc->threads_oneshot) {
		chip->irq_eoi(d);
		do_unmask(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(d);
	}
}

// The single-action per-CPU flows: counted per CPU, the end of interrupt
// before or after the handler, which gets this CPU's cookie or the
// action's own.
template <bool EoiFirst, bool PercpuCookie>
void percpu_fasteoi(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	kstat_incr_irqs_this_cpu_only(desc);
	if (EoiFirst && chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
	trace_irq_handler_entry(int(irq), action);
	void *cookie = PercpuCookie ? raw_cpu_ptr(action->percpu_dev_id) : action->dev_id;
	irqreturn_t res = action->handler(int(irq), cookie);
	trace_irq_handler_exit(int(irq), action, res);
	if (!EoiFirst && chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

} // namespace

extern "C" {

bool irq_may_run(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	if (!(istate(desc) & IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

void handle_simple_irq(struct irq_desc *desc)
{
	if (!may_handle(desc))
		return;
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
}

// For lines whose events the spurious detector must not see.
void handle_untracked_irq(struct irq_desc *desc)
{
	if (!may_handle(desc))
		return;
	istate(desc) &= ~IRQS_PENDING;
	irqd_set(data_of(desc), IRQD_IRQ_INPROGRESS);
	unsigned int flags = 0;
	__handle_irq_event_percpu(desc, &flags);
	irqd_clear(data_of(desc), IRQD_IRQ_INPROGRESS);
}

// The line stays masked from the acknowledgement until its handlers ran,
// so that it does not fire again while still asserted.
void handle_level_irq(struct irq_desc *desc)
{
	do_mask_ack(desc);
	if (!may_handle(desc))
		return;
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
}

void handle_fasteoi_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (!irq_may_run(desc))
		goto out;
	clear_replay_waiting(desc);
	if (unlikely(bad_line(desc))) {
		istate(desc) |= IRQS_PENDING;
		do_mask(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (istate(desc) & IRQS_ONESHOT)
		do_mask(desc);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	return;
out:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
}

// An edge is acknowledged at once, so a new edge during the handlers is
// latched: the nested entry finds the line in progress, marks it pending
// and masks it, and this loop unmasks it and runs the handlers again.
void handle_edge_irq(struct irq_desc *desc)
{
	clear_replay_waiting(desc);
	if (!irq_may_run(desc) || unlikely(bad_line(desc))) {
		istate(desc) |= IRQS_PENDING;
		do_mask_ack(desc);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);

	do {
		if (unlikely(!desc->action)) {
			do_mask(desc);
			return;
		}
		if (unlikely(istate(desc) & IRQS_PENDING)) {
			struct irq_data *d = data_of(desc);
			if (!irqd_irq_disabled(d) && irqd_irq_masked(d))
				do_unmask(desc);
		}
		handle_irq_event(desc);
	} while ((istate(desc) & IRQS_PENDING) && !irqd_irq_disabled(data_of(desc)));
}

void handle_percpu_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	kstat_incr_irqs_this_cpu_only(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	kstat_incr_irqs_this_cpu_only(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);

	if (likely(action)) {
		trace_irq_handler_entry(int(irq), action);
		irqreturn_t res = action->handler(int(irq), raw_cpu_ptr(action->percpu_dev_id));
		trace_irq_handler_exit(int(irq), action, res);
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
		if (enabled)
			irq_percpu_disable(desc, cpu);
		printk_once(KERN_ERR "Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
	}

	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_fasteoi_ipi(struct irq_desc *desc)
{
	percpu_fasteoi<true, true>(desc);
}

void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	percpu_fasteoi<false, true>(desc);
}

void handle_fasteoi_nmi(struct irq_desc *desc)
{
	percpu_fasteoi<false, false>(desc);
}

// Called by the thread of the parent interrupt: the thread functions run
// with IRQs on, the state changes around them with IRQs masked.
void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	_cond_resched();
	local_irq_disable();
	clear_replay_waiting(desc);
	struct irqaction *action = desc->action;
	if (unlikely(!action || irqd_irq_disabled(data_of(desc)))) {
		istate(desc) |= IRQS_PENDING;
		local_irq_enable();
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	irqd_set(data_of(desc), IRQD_IRQ_INPROGRESS);
	local_irq_enable();

	unsigned int ret = IRQ_NONE;
	for (; action; action = action->next)
		ret |= action->thread_fn(int(action->irq), action->dev_id);
	if (!noirqdebug)
		note_interrupt(desc, irqreturn_t(ret));

	local_irq_disable();
	irqd_clear(data_of(desc), IRQD_IRQ_INPROGRESS);
	local_irq_enable();
}

// The parent's side of a chained handler: a fast-EOI parent needs nothing
// on entry and its EOI on the way out; another is masked and acknowledged
// (in one step when it can) and unmasked after.
void chained_irq_enter(struct irq_chip *chip, struct irq_desc *desc)
{
	if (chip->irq_eoi)
		return;
	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		return;
	}
	if (chip->irq_mask)
		chip->irq_mask(&desc->irq_data);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
}

void chained_irq_exit(struct irq_chip *chip, struct irq_desc *desc)
{
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
	else if (chip->irq_unmask)
		chip->irq_unmask(&desc->irq_data);
}

} // extern "C"
