// Stand-in for wake-up sources until system suspend is built: a device can
// be marked wake-up capable and enabled, and its wake interrupt is
// recorded, but nothing suspends, so no interrupt is ever armed for wake.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/list.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include "pm_wakeup.h"

namespace {

struct wake_irq {
	struct hlist_node node;
	struct device *dev;
	int irq;
};

// Empty when zero: no start-up word.
struct hlist_head wake_irqs;
DEFINE_SPINLOCK(wake_irqs_lock);

struct wake_irq *find(struct device *dev)
{
	struct wake_irq *w;
	hlist_for_each_entry(w, &wake_irqs, node) {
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
	if (!capable)
		dev->power.should_wakeup = false;
	return 0;
}

int device_set_wakeup_enable(struct device *dev, bool enable)
{
	if (!dev->power.can_wakeup)
		return -EINVAL;
	dev->power.should_wakeup = enable;
	return 0;
}

int device_init_wakeup(struct device *dev, bool enable)
{
	device_set_wakeup_capable(dev, enable);
	return enable ? device_set_wakeup_enable(dev, true) : 0;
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
		hlist_add_head(&w->node, &wake_irqs);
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
		hlist_del(&w->node);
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
