// Stand-in for wake-up sources until system suspend is built: a device can
// be marked wake-up capable and enabled, and its wake interrupt is
// recorded, but nothing suspends, so no interrupt is ever armed for wake.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include "pm_wakeup.h"

namespace {

struct wake_irq {
	struct list_head node;
	struct device *dev;
	int irq;
};

struct list_head wake_irqs;
BSS_INIT_LIST_HEAD(wake_irqs, &wake_irqs);
DEFINE_SPINLOCK(wake_irqs_lock);

struct wake_irq *find(struct device *dev)
{
	struct wake_irq *w;
	list_for_each_entry(w, &wake_irqs, node) {
		if (w->dev == dev)
			return w;
	}
	return nullptr;
}

} // namespace

extern "C" {

int device_set_wakeup_capable(struct device *dev, bool capable)
{
	dev->power.can_wakeup = capable;
	return 0;
}

int device_init_wakeup(struct device *dev, bool enable)
{
	if (!dev)
		return -EINVAL;
	dev->power.can_wakeup = enable;
	dev->power.should_wakeup = enable;
	return 0;
}

bool device_can_wakeup(struct device *dev)
{
	return dev->power.can_wakeup;
}

bool device_may_wakeup(struct device *dev)
{
	return dev->power.can_wakeup && dev->power.should_wakeup;
}

int dev_pm_set_wake_irq(struct device *dev, int irq)
{
	if (irq < 0)
		return -EINVAL;
	auto *w = static_cast<struct wake_irq *>(kzalloc(sizeof(struct wake_irq), GFP_KERNEL));
	if (!w)
		return -ENOMEM;
	w->dev = dev;
	w->irq = irq;
	unsigned long flags;
	spin_lock_irqsave(&wake_irqs_lock, flags);
	bool taken = find(dev) != nullptr;
	if (!taken)
		list_add(&w->node, &wake_irqs);
	spin_unlock_irqrestore(&wake_irqs_lock, flags);
	if (taken) {
		kfree(w);
		return -EEXIST;
	}
	return 0;
}

void dev_pm_clear_wake_irq(struct device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&wake_irqs_lock, flags);
	struct wake_irq *w = find(dev);
	if (w)
		list_del(&w->node);
	spin_unlock_irqrestore(&wake_irqs_lock, flags);
	kfree(w);
}

int stub_wake_irq(struct device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&wake_irqs_lock, flags);
	struct wake_irq *w = find(dev);
	int irq = w ? w->irq : 0;
	spin_unlock_irqrestore(&wake_irqs_lock, flags);
	return irq;
}

} // extern "C"
