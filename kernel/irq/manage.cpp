// Line management: the trigger type, nested disables and enables, the
// wake-up count, the waits for running handlers, and the chip's view of a
// line's state.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/wait.h>

#include "internals.h"

using namespace irq_core;

extern "C" int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irq_data *d = data_of(desc);
	unsigned int irq = irq_desc_get_irq(desc);

	if (!chip || !chip->irq_set_type) {
		pr_debug("genirq: No set_type function for IRQ %d (%s)\n", irq,
			 chip && chip->name ? chip->name : "unknown");
		return 0;
	}

	bool unmask = false;
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(d))
			mask_irq(desc);
		if (!irqd_irq_disabled(d))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(d, unsigned(flags));
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clear(d, IRQD_TRIGGER_MASK);
		irqd_set(d, unsigned(flags));
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY: {
		// The chip may have chosen the trigger itself (NOCOPY): the
		// settings and level bits follow the state bits.
		unsigned int type = irqd_get_trigger_type(d);
		settings(desc) = (settings(desc) & ~IRQ_TYPE_SENSE_MASK) | type;
		irqd_clear(d, IRQD_LEVEL);
		settings(desc) &= ~IRQ_LEVEL;
		if (type & IRQ_TYPE_LEVEL_MASK) {
			settings(desc) |= IRQ_LEVEL;
			irqd_set(d, IRQD_LEVEL);
		}
		ret = 0;
		break;
	}
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, irq,
		       reinterpret_cast<void *>(chip->irq_set_type));
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

namespace {

struct irq_desc *lock_global_bus(unsigned int irq, unsigned long *flags)
{
	return __irq_get_desc_lock(irq, flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
}

int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = lock_global_bus(irq, &flags);
	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	__irq_put_desc_unlock(desc, flags, true);
	return 0;
}

int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	return chip->irq_set_wake ? chip->irq_set_wake(data_of(desc), on) : -ENXIO;
}

// The first level of the chip hierarchy that has the operation (has()
// says whether a chip has it); -ENODEV for a level without chip, -EINVAL
// when no level has it.
template <typename Has>
struct irq_data *chip_level_with(struct irq_data *data, Has has, int *err)
{
	while (data) {
		if (WARN_ON_ONCE(!data->chip)) {
			*err = -ENODEV;
			return nullptr;
		}
		if (has(data->chip))
			return data;
		data = data->parent_data;
	}
	*err = -EINVAL;
	return nullptr;
}

int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	int err;
	data = chip_level_with(
		data, [](struct irq_chip *c) { return c->irq_get_irqchip_state != nullptr; }, &err);
	return data ? data->chip->irq_get_irqchip_state(data, which, state) : err;
}

// Sleeps until no thread of the line has an event left.
void wait_for_threads(struct irq_desc *desc)
{
	if (!atomic_read(&desc->threads_active))
		return;
	DEFINE_WAIT_FUNC(wait, default_wake_function);
	for (;;) {
		{
			ovrin::irq_save_guard g;
			if (list_empty(&wait.entry))
				__add_wait_queue_entry_tail(&desc->wait_for_threads, &wait);
			set_current_state(TASK_UNINTERRUPTIBLE);
		}
		if (!atomic_read(&desc->threads_active))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	ovrin::irq_save_guard g;
	list_del_init(&wait.entry);
}

} // namespace

extern "C" {

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
err_out:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (istate(desc) & IRQS_SUSPENDED)
			goto err_out;
		// An enabled line can no longer be autoprobed.
		settings(desc) |= IRQ_NOPROBE;
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = lock_global_bus(irq, &flags);
	if (!desc)
		return;
	if (!WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq))
		__enable_irq(desc);
	__irq_put_desc_unlock(desc, flags, true);
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = lock_global_bus(irq, &flags);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (istate(desc) & IRQS_NMI) {
		ret = -EINVAL;
	} else if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(data_of(desc), IRQD_WAKEUP_STATE);
		}
	} else if (desc->wake_depth == 0) {
		WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
	} else if (--desc->wake_depth == 0) {
		ret = set_irq_wake_real(desc, on);
		if (ret)
			desc->wake_depth = 1;
		else
			irqd_clear(data_of(desc), IRQD_WAKEUP_STATE);
	}
	__irq_put_desc_unlock(desc, flags, true);
	return ret;
}

void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	bool inprogress;
	do {
		while (irqd_irq_inprogress(data_of(desc)))
			barrier();
		ovrin::irq_save_guard g;
		inprogress = irqd_irq_inprogress(data_of(desc));
		// An event the chip still holds active would run after us.
		if (!inprogress && sync_chip)
			__irq_get_irqchip_state(data_of(desc), IRQCHIP_STATE_ACTIVE, &inprogress);
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return true;
	__synchronize_hardirq(desc, false);
	return !atomic_read(&desc->threads_active);
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	__synchronize_hardirq(desc, true);
	wait_for_threads(desc);
}

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, true, 0);
	if (!desc)
		return -EINVAL;
	int err = __irq_get_irqchip_state(data_of(desc), which, state);
	__irq_put_desc_unlock(desc, flags, true);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, true, 0);
	if (!desc)
		return -EINVAL;
	int err;
	struct irq_data *d = chip_level_with(
		data_of(desc), [](struct irq_chip *c) { return c->irq_set_irqchip_state != nullptr; }, &err);
	if (d)
		err = d->chip->irq_set_irqchip_state(d, which, val);
	__irq_put_desc_unlock(desc, flags, true);
	return err;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, false, 0);
	if (!desc)
		return -EINVAL;
	int ret = -ENOSYS;
	for (struct irq_data *d = data_of(desc); d; d = d->parent_data) {
		if (d->chip && d->chip->irq_set_vcpu_affinity) {
			ret = d->chip->irq_set_vcpu_affinity(d, vcpu_info);
			break;
		}
	}
	__irq_put_desc_unlock(desc, flags, false);
	return ret;
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(unsigned(irq), &flags, false, 0);
	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	__irq_put_desc_unlock(desc, flags, false);
	return 0;
}

} // extern "C"
