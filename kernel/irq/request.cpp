// Requesting and freeing interrupt lines: one action per registered
// handler on the line's list, under the sharing rules.  The first action
// sets the trigger, activates and starts the line; the last one freed
// shuts it down and releases the chip's resources.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/kthread.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

#include "internals.h"

using namespace irq_core;

namespace {

irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

int irq_request_resources(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	return d->chip->irq_request_resources ? d->chip->irq_request_resources(d) : 0;
}

void irq_release_resources(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (d->chip->irq_release_resources)
		d->chip->irq_release_resources(d);
}

void stop_thread(struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	struct task_struct *t = action->thread;
	action->thread = nullptr;
	kthread_stop(t);
	put_task_struct(t);
}

struct irq_desc *irq_get_desc_lock_checked(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, bus, check);
}

// A sharing mismatch: either side not shared, another trigger, another
// one-shot or per-CPU kind.
bool sharing_mismatch(const struct irqaction *old, const struct irqaction *new_action, unsigned int oldtype)
{
	if (!((old->flags & new_action->flags) & IRQREQ_SHARED))
		return true;
	if (oldtype != (new_action->flags & IRQ_TYPE_SENSE_MASK))
		return true;
	if ((old->flags ^ new_action->flags) & IRQREQ_ONESHOT)
		return true;
	return ((old->flags ^ new_action->flags) & IRQREQ_PERCPU) != 0;
}

const struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = desc->irq_data.irq;
	unsigned long flags;

	// Freeing sleeps (the mutex, the thread stop, the waits): from an
	// interrupt it would sleep in the interrupt.  Report and leave the
	// line as it is.
	if (WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq))
		return nullptr;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	flags = arch_local_irq_save();

	struct irqaction **action_ptr = &desc->action, *action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			arch_local_irq_restore(flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}
	*action_ptr = action->next;
	if (!desc->action) {
		settings(desc) &= ~IRQ_DISABLE_UNLAZY;
		irq_shutdown(desc);
	}
	arch_local_irq_restore(flags);
	// The thread may take the bus lock in its one-shot finish.
	chip_bus_sync_unlock(desc);
	unregister_handler_proc(irq, action);

	__synchronize_hardirq(desc, true);

	stop_thread(action);
	stop_thread(action->secondary);

	if (!desc->action) {
		chip_bus_lock(desc);
		flags = arch_local_irq_save();
		irq_domain_deactivate_irq(data_of(desc));
		arch_local_irq_restore(flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(data_of(desc));
	module_put(desc->owner);
	kfree(action->secondary);
	return action;
}

} // namespace

extern "C" {

irqreturn_t no_action(int, void *)
{
	return IRQ_NONE;
}

int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
{
	unsigned long flags, thread_mask = 0;
	bool shared = false;
	int ret;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	if (!try_module_get(desc->owner))
		return -ENODEV;

	new_action->irq = irq;
	// A request without a trigger takes the line's.
	if (!(new_action->flags & IRQ_TYPE_SENSE_MASK))
		new_action->flags |= irqd_get_trigger_type(data_of(desc));

	bool nested = settings_has(desc, IRQ_NESTED_THREAD);
	if (nested) {
		// The parent's thread calls thread_fn; the primary never runs.
		if (!new_action->thread_fn) {
			ret = -EINVAL;
			goto out_mput;
		}
		new_action->handler = irq_nested_primary_handler;
	} else if (!settings_has(desc, IRQ_NOTHREAD)) {
		ret = irq_setup_forced_threading(new_action);
		if (ret)
			goto out_mput;
	}

	if (new_action->thread_fn && !nested) {
		ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			goto out_mput;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQREQ_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", new_action->name,
			       irq, desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	flags = arch_local_irq_save();
	{
		struct irqaction **old_ptr = &desc->action, *old = *old_ptr;
		if (old) {
			if (istate(desc) & IRQS_NMI) {
				pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
				       new_action->name, irq, desc->irq_data.chip->name);
				ret = -EINVAL;
				goto out_unlock;
			}
			// Nobody set the line's trigger: the requester's becomes it.
			unsigned int oldtype;
			if (irqd_has(desc, IRQD_DEFAULT_TRIGGER_SET)) {
				oldtype = irqd_get_trigger_type(data_of(desc));
			} else {
				oldtype = new_action->flags & IRQ_TYPE_SENSE_MASK;
				irqd_set_trigger_type(data_of(desc), oldtype);
			}
			if (sharing_mismatch(old, new_action, oldtype)) {
				if (!(new_action->flags & IRQREQ_PROBE_SHARED))
					pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
					       new_action->flags, new_action->name, old->flags, old->name);
				ret = -EBUSY;
				goto out_unlock;
			}
			do {
				thread_mask |= old->thread_mask;
				old_ptr = &old->next;
				old = *old_ptr;
			} while (old);
			shared = true;
		}

		// Each one-shot action owns one bit of threads_oneshot.
		if (new_action->flags & IRQREQ_ONESHOT) {
			if (thread_mask == ~0UL) {
				ret = -EBUSY;
				goto out_unlock;
			}
			new_action->thread_mask = 1UL << ffz(thread_mask);
		} else if (new_action->handler == irq_default_primary_handler &&
			   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
			// A level line would fire again at once, before the
			// thread could silence the device.
			pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
			       new_action->name, irq);
			ret = -EINVAL;
			goto out_unlock;
		}

		if (!shared) {
			if (new_action->flags & IRQ_TYPE_SENSE_MASK) {
				ret = __irq_set_trigger(desc, new_action->flags & IRQ_TYPE_SENSE_MASK);
				if (ret)
					goto out_unlock;
			}
			ret = irq_activate(desc);
			if (ret)
				goto out_unlock;
			istate(desc) &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
			irqd_clear(data_of(desc), IRQD_IRQ_INPROGRESS);
			if (new_action->flags & IRQREQ_PERCPU) {
				irqd_set(data_of(desc), IRQD_PER_CPU);
				settings(desc) |= IRQ_PER_CPU;
			}
			if (new_action->flags & IRQREQ_ONESHOT)
				istate(desc) |= IRQS_ONESHOT;
			if (new_action->flags & IRQREQ_NOBALANCING) {
				settings(desc) |= IRQ_NO_BALANCING;
				irqd_set(data_of(desc), IRQD_NO_BALANCING);
			}
			if (!(new_action->flags & IRQREQ_NO_AUTOEN) && !settings_has(desc, IRQ_NOAUTOEN)) {
				irq_startup(desc, true, false);
			} else {
				// A shared line cannot stay off for one of its users.
				WARN_ON_ONCE(new_action->flags & IRQREQ_SHARED);
				desc->depth = 1;
			}
		} else if (new_action->flags & IRQ_TYPE_SENSE_MASK) {
			unsigned int nmsk = new_action->flags & IRQ_TYPE_SENSE_MASK;
			unsigned int omsk = irqd_get_trigger_type(data_of(desc));
			if (nmsk != omsk)
				pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
		}

		*old_ptr = new_action;
		desc->irq_count = 0;
		desc->irqs_unhandled = 0;
		// Another handler may claim what made the detector give up.
		if (shared && (istate(desc) & IRQS_SPURIOUS_DISABLED)) {
			istate(desc) &= ~IRQS_SPURIOUS_DISABLED;
			__enable_irq(desc);
		}
	}
	arch_local_irq_restore(flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wake_up_and_wait_for_irq_thread_ready(desc, new_action);
	wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);
	register_irq_proc(irq, desc);
	new_action->dir = nullptr;
	register_handler_proc(irq, new_action);
	return 0;

out_unlock:
	arch_local_irq_restore(flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	stop_thread(new_action);
	stop_thread(new_action->secondary);
out_mput:
	module_put(desc->owner);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	// A shared line needs the cookie that tells its users apart, and is
	// on for all of them or for none.
	if (((irqflags & IRQREQ_SHARED) && !dev_id) || ((irqflags & IRQREQ_SHARED) && (irqflags & IRQREQ_NO_AUTOEN)) ||
	    (!(irqflags & IRQREQ_SHARED) && (irqflags & IRQREQ_COND_SUSPEND)) ||
	    ((irqflags & IRQREQ_NO_SUSPEND) && (irqflags & IRQREQ_COND_SUSPEND)))
		return -EINVAL;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (settings_has(desc, IRQ_NOREQUEST) || WARN_ON(settings_has(desc, IRQ_PER_CPU_DEVID)))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	auto *action = static_cast<struct irqaction *>(kzalloc(sizeof(struct irqaction), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = unsigned(irqflags);
	action->name = devname;
	action->dev_id = dev_id;

	int retval = irq_chip_pm_get(data_of(desc));
	if (retval < 0) {
		kfree(action);
		return retval;
	}
	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(data_of(desc));
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (settings_has(desc, IRQ_NESTED_THREAD)) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : IRQC_IS_NESTED;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return ret ? ret : IRQC_IS_HARDIRQ;
}

const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(settings_has(desc, IRQ_PER_CPU_DEVID)))
		return nullptr;
	const struct irqaction *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock_checked(irq, &flags, false, 0);
	if (!desc)
		return 0;
	int canrequest = 0;
	if (!settings_has(desc, IRQ_NOREQUEST) && (!desc->action || (irqflags & desc->action->flags & IRQREQ_SHARED)))
		canrequest = 1;
	__irq_put_desc_unlock(desc, flags, false);
	return canrequest;
}

} // extern "C"
