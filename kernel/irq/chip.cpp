// Chip-level state of a line and its setters: start-up, shut-down, enable,
// disable, mask and unmask (each sent to the chip only when the cached
// state bits say it changes something), the setters of chip, type, data
// and flow handler, chained handlers, and the operations on the parent
// level of a hierarchical line.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/msi.h>
#include <ovrin/printk.h>

#include "internals.h"

using namespace irq_core;

namespace {

irqreturn_t bad_chained_irq(int irq, void *)
{
	WARN_ONCE(true, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

constexpr struct irqaction make_chained_action()
{
	struct irqaction a {};
	a.handler = bad_chained_irq;
	return a;
}

struct desc_lock {
	struct irq_desc *desc;
	unsigned long flags;
	bool bus;

	desc_lock(unsigned int irq, bool with_bus, unsigned int check)
	    : desc(__irq_get_desc_lock(irq, &flags, with_bus, check)), bus(with_bus)
	{
	}
	~desc_lock()
	{
		if (desc)
			__irq_put_desc_unlock(desc, flags, bus);
	}
	desc_lock(const desc_lock &) = delete;
	desc_lock &operator=(const desc_lock &) = delete;
};

void __irq_disable(struct irq_desc *desc, bool mask)
{
	struct irq_data *d = data_of(desc);
	if (irqd_irq_disabled(d)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irqd_set(d, IRQD_IRQ_DISABLED);
	if (d->chip->irq_disable) {
		d->chip->irq_disable(d);
		irqd_set(d, IRQD_IRQ_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

int __irq_startup(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	int ret = 0;
	if (d->chip->irq_startup) {
		ret = int(d->chip->irq_startup(d));
		irqd_clear(d, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set(d, IRQD_IRQ_STARTED);
	return ret;
}

void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		struct irq_data *d = data_of(desc);
		// The first level with a real chip; a chained handler needs one
		// at the top.
		while (d) {
			if (d->chip != &no_irq_chip)
				break;
			if (WARN_ON(is_chained))
				return;
			d = d->parent_data;
		}
		if (WARN_ON(!d || d->chip == &no_irq_chip))
			return;
	}

	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set(data_of(desc), IRQD_IRQ_DISABLED);
		if (is_chained)
			desc->action = nullptr;
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(data_of(desc));
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			// The chip's set_type may have switched the handler.
			desc->handle_irq = handle;
		}
		settings(desc) |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		desc->action = &chained_action;
		irq_activate_and_startup(desc, true);
	}
}

} // namespace

extern "C" {

constinit struct irqaction chained_action = make_chained_action();

int irq_set_chip(unsigned int irq, struct irq_chip *chip)
{
	desc_lock l(irq, false, 0);
	if (!l.desc)
		return -EINVAL;
	l.desc->irq_data.chip = chip ? chip : &no_irq_chip;
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	desc_lock l(irq, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!l.desc)
		return -EINVAL;
	return __irq_set_trigger(l.desc, type);
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	desc_lock l(irq, false, 0);
	if (!l.desc)
		return -EINVAL;
	l.desc->irq_common_data.handler_data = data;
	return 0;
}

int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry)
{
	desc_lock l(irq_base + irq_offset, false, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!l.desc)
		return -EINVAL;
	l.desc->irq_common_data.msi_desc = entry;
	// The block's first line is its number.
	if (entry && !irq_offset)
		entry->irq = irq_base;
	return 0;
}

int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

struct msi_desc *irq_get_msi_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->irq_common_data.msi_desc : nullptr;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	desc_lock l(irq, false, 0);
	if (!l.desc)
		return -EINVAL;
	l.desc->irq_data.chip_data = data;
	return 0;
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	desc_lock l(irq, true, 0);
	if (l.desc)
		__irq_do_set_handler(l.desc, handle, is_chained, name);
}

void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	desc_lock l(irq, true, 0);
	if (!l.desc)
		return;
	l.desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(l.desc, handle, 1, nullptr);
}

void irq_set_probe(unsigned int irq)
{
	irq_modify_status(irq, IRQ_NOPROBE, 0);
}

void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	desc_lock l(irq, false, 0);
	struct irq_desc *desc = l.desc;
	if (!desc)
		return;

	// An enabled line cannot become "not enabled at request".
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	settings(desc) = (settings(desc) & ~(clr & IRQF_MODIFY_MASK)) | (set & IRQF_MODIFY_MASK);

	struct irq_data *d = data_of(desc);
	unsigned int trigger = irqd_get_trigger_type(d);
	irqd_clear(d, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL | IRQD_MOVE_PCNTXT);
	if (settings_has(desc, IRQ_NO_BALANCING))
		irqd_set(d, IRQD_NO_BALANCING);
	if (settings_has(desc, IRQ_PER_CPU))
		irqd_set(d, IRQD_PER_CPU);
	if (settings_has(desc, IRQ_MOVE_PCNTXT))
		irqd_set(d, IRQD_MOVE_PCNTXT);
	if (settings_has(desc, IRQ_LEVEL))
		irqd_set(d, IRQD_LEVEL);
	unsigned int tmp = settings(desc) & IRQ_TYPE_SENSE_MASK;
	if (tmp != IRQ_TYPE_NONE)
		trigger = tmp;
	irqd_set(d, trigger);
}

void mask_irq(struct irq_desc *desc)
{
	do_mask(desc);
}

void unmask_irq(struct irq_desc *desc)
{
	do_unmask(desc);
}

void mask_ack_irq(struct irq_desc *desc)
{
	do_mask_ack(desc);
}

void unmask_threaded_irq(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (d->chip->flags & IRQCHIP_EOI_THREADED)
		d->chip->irq_eoi(d);
	unmask_irq(desc);
}

void irq_enable(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (!irqd_irq_disabled(d)) {
		unmask_irq(desc);
		return;
	}
	irqd_clear(d, IRQD_IRQ_DISABLED);
	if (d->chip->irq_enable) {
		d->chip->irq_enable(d);
		irqd_clear(d, IRQD_IRQ_MASKED);
	} else {
		unmask_irq(desc);
	}
}

// Lazy unless the line asks otherwise: a chip without irq_disable keeps
// the line unmasked until an event comes, which the flow handler then
// masks and marks pending.
void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, settings_has(desc, IRQ_DISABLE_UNLAZY));
}

void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	struct irq_data *d = data_of(desc);
	if (d->chip->irq_enable)
		d->chip->irq_enable(d);
	else
		d->chip->irq_unmask(d);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	struct irq_data *d = data_of(desc);
	if (d->chip->irq_disable)
		d->chip->irq_disable(d);
	else
		d->chip->irq_mask(d);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	(void)force; // affinity set-up is empty on one CPU
	struct irq_data *d = data_of(desc);
	int ret = 0;
	desc->depth = 0;
	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else {
		WARN_ON_ONCE(!irqd_is_activated(d));
		ret = __irq_startup(desc);
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

int irq_activate(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (irqd_get(d) & IRQD_AFFINITY_MANAGED)
		return 0;
	return irq_domain_activate_irq(d, false);
}

int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

void irq_shutdown(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (!irqd_is_started(d))
		return;
	desc->depth = 1;
	if (d->chip->irq_shutdown) {
		d->chip->irq_shutdown(d);
		irqd_set(d, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(d, IRQD_IRQ_STARTED);
}

void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(data_of(desc));
}

// ---------------------------------------------------------------------------
// The parent level of a hierarchical line.

void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

void irq_chip_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_ack(data);
}

void irq_chip_mask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask(data);
}

void irq_chip_mask_ack_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask_ack(data);
}

void irq_chip_unmask_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_unmask(data);
}

void irq_chip_eoi_parent(struct irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_eoi(data);
}

int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent_data;
	if (data->chip->irq_set_affinity)
		return data->chip->irq_set_affinity(data, dest, force);
	return -ENOSYS;
}

int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent_data;
	if (data->chip->irq_set_type)
		return data->chip->irq_set_type(data, type);
	return -ENOSYS;
}

int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	if (data->chip->irq_set_vcpu_affinity)
		return data->chip->irq_set_vcpu_affinity(data, vcpu_info);
	return -ENOSYS;
}

int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (data->chip->irq_set_wake)
		return data->chip->irq_set_wake(data, on);
	return -ENOSYS;
}

int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_request_resources)
		return data->chip->irq_request_resources(data);
	return 0;
}

void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	for (; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_compose_msi_msg) {
			data->chip->irq_compose_msi_msg(data, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

// No run-time power management of chips on this build.
int irq_chip_pm_get(struct irq_data *)
{
	return 0;
}

int irq_chip_pm_put(struct irq_data *)
{
	return 0;
}

} // extern "C"

namespace {

template <void (*irq_chip::*Op)(struct irq_data *)>
void for_each_cpu_callback()
{
	for (unsigned int irq = irq_get_next_irq(0); irq < unsigned(nr_irqs); irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		struct irq_data *d = data_of(desc);
		struct irq_chip *chip = d->chip;
		if (chip && chip->*Op && (!(chip->flags & IRQCHIP_ONOFFLINE_ENABLED) || !irqd_irq_disabled(d)))
			(chip->*Op)(d);
	}
}

} // namespace

extern "C" void irq_cpu_online(void)
{
	for_each_cpu_callback<&irq_chip::irq_cpu_online>();
}

extern "C" void irq_cpu_offline(void)
{
	for_each_cpu_callback<&irq_chip::irq_cpu_offline>();
}
