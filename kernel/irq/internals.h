// Inside the interrupt core: accessors of a descriptor's settings and
// internal state, and the small checks every flow handler shares.
#pragma once

#include <ovrin/irqdesc.h>
#include <ovrin/kernel_stat.h>

extern "C" {
// The spurious-interrupt detector's misrouting search setting.
extern int irqfixup;
}

struct irq_domain;

namespace irq_core {

// A domain's reverse map of one hwirq (the caller holds irq_domain_mutex).
void irq_domain_set_mapping(struct irq_domain *domain, unsigned long hwirq, struct irq_data *irq_data);
void irq_domain_clear_mapping(struct irq_domain *domain, unsigned long hwirq);

// Events counted on a line before its unclaimed ones are judged.
constexpr unsigned int SPURIOUS_WINDOW = 100000;

// note_interrupt's common case, inline where every event passes: a claimed
// event on a line nobody polls, with no misrouting search, only counts
// towards the window.  Everything else (and the window's end) goes to
// note_interrupt.
__always_inline void note_interrupt_inline(struct irq_desc *desc, irqreturn_t action_ret)
{
	if (likely(action_ret == IRQ_HANDLED && !irqfixup &&
		   !(desc->core_internal_state__do_not_mess_with_it & IRQS_POLL_INPROGRESS) &&
		   !(desc->status_use_accessors & IRQ_IS_POLLED) && desc->irq_count + 1 < SPURIOUS_WINDOW)) {
		desc->irq_count++;
		return;
	}
	note_interrupt(desc, action_ret);
}

// The core-internal state word (IRQS_*).
inline unsigned int &istate(struct irq_desc *desc)
{
	return desc->core_internal_state__do_not_mess_with_it;
}

// The line's settings (IRQ_*).
inline unsigned int &settings(struct irq_desc *desc)
{
	return desc->status_use_accessors;
}

inline bool settings_has(struct irq_desc *desc, unsigned int bits)
{
	return desc->status_use_accessors & bits;
}

inline struct irq_data *data_of(struct irq_desc *desc)
{
	return &desc->irq_data;
}

inline bool irqd_has(struct irq_desc *desc, unsigned int bits)
{
	return desc->irq_common_data.state_use_accessors & bits;
}

// Counts one event: this CPU's counter, the CPU's sum and the line total.
inline void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	kstat.irqs_sum++;
	desc->tot_count++;
}

// As above without the line total (per-CPU flows).
inline void kstat_incr_irqs_this_cpu_only(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	kstat.irqs_sum++;
}

// A line without a handler to run, or switched off.
inline bool bad_line(struct irq_desc *desc)
{
	return !desc->action || irqd_has(desc, IRQD_IRQ_DISABLED);
}

// Masking and unmasking, sent to the chip only when the cached state says
// it changes something.  Inline for the flow handlers; mask_irq and its
// siblings are the same for everyone else.
inline void do_mask(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (irqd_irq_masked(d))
		return;
	if (d->chip->irq_mask) {
		d->chip->irq_mask(d);
		irqd_set(d, IRQD_IRQ_MASKED);
	}
}

inline void do_unmask(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (!irqd_irq_masked(d))
		return;
	if (d->chip->irq_unmask) {
		d->chip->irq_unmask(d);
		irqd_clear(d, IRQD_IRQ_MASKED);
	}
}

inline void do_mask_ack(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (d->chip->irq_mask_ack) {
		d->chip->irq_mask_ack(d);
		irqd_set(d, IRQD_IRQ_MASKED);
	} else {
		do_mask(desc);
		if (d->chip->irq_ack)
			d->chip->irq_ack(d);
	}
}

// The chip's bus lock around configuration of slow chips.
inline void chip_bus_lock(struct irq_desc *desc)
{
	if (unlikely(desc->irq_data.chip->irq_bus_lock))
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}

inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (unlikely(desc->irq_data.chip->irq_bus_sync_unlock))
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

} // namespace irq_core

__BEGIN_DECLS
// The descriptor's kobject: /sys/kernel/irq/N, and the last reference
// frees the descriptor.
extern const struct kobj_type irq_kobj_type;
// Adds a descriptor's /sys/kernel/irq/N once that directory exists.
void irq_sysfs_add(int irq, struct irq_desc *desc);
// Handling of a line the core found it cannot run: the flow handlers'
// "may run" check.
bool irq_may_run(struct irq_desc *desc);
// Waits until no hard handler of the line runs; with sync_chip also until
// the chip no longer holds an event of it active.
void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
// The action of every chained line, so that requests see the line busy.
extern struct irqaction chained_action;
__END_DECLS
