// The request paths of the two special kinds of line: per-CPU-devid lines,
// whose one action has a per-CPU cookie and which are enabled CPU by CPU,
// and lines delivered as non-maskable interrupts, never shared or
// threaded.  Both install through __setup_irq.
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

#include "internals.h"

using namespace irq_core;

namespace {

constexpr unsigned int THIS_CPU = 0;

struct irqaction *new_action(irq_handler_t handler, unsigned long flags, const char *name, void *dev_id,
			     void __percpu *percpu_dev_id)
{
	auto *action = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
	if (!action)
		return nullptr;
	action->handler = handler;
	action->flags = unsigned(flags);
	action->name = name;
	action->dev_id = dev_id;
	action->percpu_dev_id = percpu_dev_id;
	return action;
}

// Installs a prepared action: 0, or the action freed and the error.
int install(unsigned int irq, struct irq_desc *desc, struct irqaction *action)
{
	int ret = irq_chip_pm_get(data_of(desc));
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(data_of(desc));
		kfree(action);
	}
	return ret;
}

// Only a line of its own level, on a chip without a bus lock that can
// deliver NMIs.
bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (d->parent_data)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

struct irqaction *__free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq))
		return nullptr;
	struct irqaction *action;
	{
		ovrin::irq_save_guard g;
		action = desc->action;
		if (!action || action->percpu_dev_id != dev_id) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			return nullptr;
		}
		if (!cpumask_empty(desc->percpu_enabled)) {
			WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, int(THIS_CPU));
			return nullptr;
		}
		desc->action = nullptr;
		istate(desc) &= ~IRQS_NMI;
	}
	unregister_handler_proc(irq, action);
	irq_chip_pm_put(data_of(desc));
	module_put(desc->owner);
	return action;
}

bool percpu_devid(struct irq_desc *desc)
{
	return desc && settings_has(desc, IRQ_PER_CPU_DEVID);
}

// With interrupts off: the NMI action and the line's set-up undone.
const char *__cleanup_nmi(unsigned int irq, struct irq_desc *desc)
{
	const char *devname = nullptr;
	istate(desc) &= ~IRQS_NMI;
	if (!WARN_ON(!desc->action)) {
		devname = desc->action->name;
		unregister_handler_proc(irq, desc->action);
		kfree(desc->action);
		desc->action = nullptr;
	}
	settings(desc) &= ~IRQ_DISABLE_UNLAZY;
	irq_shutdown_and_deactivate(desc);
	if (desc->irq_data.chip->irq_release_resources)
		desc->irq_data.chip->irq_release_resources(&desc->irq_data);
	irq_chip_pm_put(data_of(desc));
	module_put(desc->owner);
	return devname;
}

} // namespace

extern "C" {

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void __percpu *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || settings_has(desc, IRQ_NOREQUEST) || !settings_has(desc, IRQ_PER_CPU_DEVID))
		return -EINVAL;
	if (flags && flags != IRQREQ_TIMER)
		return -EINVAL;
	struct irqaction *action =
		new_action(handler, flags | IRQREQ_PERCPU | IRQREQ_NO_SUSPEND, devname, nullptr, dev_id);
	if (!action)
		return -ENOMEM;
	return install(irq, desc, action);
}

int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!percpu_devid(desc))
		return -EINVAL;
	int ret = irq_chip_pm_get(data_of(desc));
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		irq_chip_pm_put(data_of(desc));
	return ret;
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(data_of(desc));
	if (type != IRQ_TYPE_NONE && __irq_set_trigger(desc, type)) {
		WARN(1, "failed to set type for IRQ%d\n", irq);
	} else {
		irq_percpu_enable(desc, THIS_CPU);
	}
	__irq_put_desc_unlock(desc, flags, false);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_percpu_disable(desc, THIS_CPU);
	__irq_put_desc_unlock(desc, flags, false);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return false;
	bool is_enabled = cpumask_test_cpu(THIS_CPU, desc->percpu_enabled);
	__irq_put_desc_unlock(desc, flags, false);
	return is_enabled;
}

void free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!percpu_devid(desc))
		return;
	chip_bus_lock(desc);
	struct irqaction *action = __free_percpu_irq(irq, dev_id);
	chip_bus_sync_unlock(desc);
	kfree(action);
}

void remove_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (percpu_devid(desc))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	// Neither shared nor polled, and per-CPU in kind.
	if (irqflags & (IRQREQ_SHARED | IRQREQ_COND_SUSPEND | IRQREQ_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQREQ_PERCPU) || !handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	// Not enabled at request: the caller sets delivery up first.
	if (!desc || (!settings_has(desc, IRQ_NOAUTOEN) && !(irqflags & IRQREQ_NO_AUTOEN)) ||
	    settings_has(desc, IRQ_NOREQUEST) || WARN_ON(settings_has(desc, IRQ_PER_CPU_DEVID)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	struct irqaction *action =
		new_action(handler, irqflags | IRQREQ_NO_THREAD | IRQREQ_NOBALANCING, name, dev_id, nullptr);
	if (!action)
		return -ENOMEM;
	int retval = install(irq, desc, action);
	if (retval)
		return retval;

	ovrin::irq_save_guard g;
	istate(desc) |= IRQS_NMI;
	struct irq_chip *chip = desc->irq_data.chip;
	if (!chip->irq_nmi_setup || chip->irq_nmi_setup(&desc->irq_data)) {
		__cleanup_nmi(irq, desc);
		return -EINVAL;
	}
	return 0;
}

void enable_nmi(unsigned int irq)
{
	enable_irq(irq);
}

void disable_nmi_nosync(unsigned int irq)
{
	disable_irq_nosync(irq);
}

const void *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(!(istate(desc) & IRQS_NMI)) || WARN_ON(settings_has(desc, IRQ_PER_CPU_DEVID)))
		return nullptr;
	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);
	ovrin::irq_save_guard g;
	if (desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	return __cleanup_nmi(irq, desc);
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void __percpu *dev_id)
{
	if (!handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || settings_has(desc, IRQ_NOREQUEST) || !settings_has(desc, IRQ_PER_CPU_DEVID) ||
	    !settings_has(desc, IRQ_NOAUTOEN) || !irq_supports_nmi(desc) || (istate(desc) & IRQS_NMI))
		return -EINVAL;
	struct irqaction *action =
		new_action(handler, IRQREQ_PERCPU | IRQREQ_NOBALANCING | IRQREQ_NO_SUSPEND | IRQREQ_NO_THREAD, name,
			   nullptr, dev_id);
	if (!action)
		return -ENOMEM;
	int retval = install(irq, desc, action);
	if (retval)
		return retval;
	ovrin::irq_save_guard g;
	istate(desc) |= IRQS_NMI;
	return 0;
}

int prepare_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (WARN(!(istate(desc) & IRQS_NMI), "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq)) {
		ret = -EINVAL;
	} else if (!desc->irq_data.chip->irq_nmi_setup) {
		ret = -EINVAL;
	} else {
		ret = desc->irq_data.chip->irq_nmi_setup(&desc->irq_data);
		if (ret)
			pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
	}
	__irq_put_desc_unlock(desc, flags, true);
	return ret;
}

void teardown_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(istate(desc) & IRQS_NMI)) && desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	__irq_put_desc_unlock(desc, flags, true);
}

void enable_percpu_nmi(unsigned int irq, unsigned int type)
{
	enable_percpu_irq(irq, type);
}

void disable_percpu_nmi(unsigned int irq)
{
	disable_percpu_irq(irq);
}

void free_percpu_nmi(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!percpu_devid(desc) || WARN_ON(!(istate(desc) & IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}

} // extern "C"
