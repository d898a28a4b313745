// Device-managed interrupts: a line's registration, a range of descriptors
// or a generic chip set-up tied to a device and released, last first,
// when its driver unbinds.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>

namespace {

struct irq_devres {
	unsigned int irq;
	void *dev_id;
};

struct irq_desc_devres {
	unsigned int from;
	unsigned int cnt;
};

struct irq_generic_chip_devres {
	struct irq_chip_generic *gc;
	u32 msk;
	unsigned int clr;
	unsigned int set;
};

void devm_irq_release(struct device *, void *res)
{
	auto *dr = static_cast<struct irq_devres *>(res);
	free_irq(dr->irq, dr->dev_id);
}

int devm_irq_match(struct device *, void *res, void *data)
{
	auto *a = static_cast<struct irq_devres *>(res), *b = static_cast<struct irq_devres *>(data);
	return a->irq == b->irq && a->dev_id == b->dev_id;
}

void devm_irq_desc_release(struct device *, void *res)
{
	auto *dr = static_cast<struct irq_desc_devres *>(res);
	irq_free_descs(dr->from, dr->cnt);
}

void devm_irq_remove_generic_chip(struct device *, void *res)
{
	auto *dr = static_cast<struct irq_generic_chip_devres *>(res);
	irq_remove_generic_chip(dr->gc, dr->msk, dr->clr, dr->set);
}

const char *name_or_device(struct device *dev, const char *name)
{
	return name ? name : dev_name(dev);
}

} // namespace

extern "C" {

int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long irqflags, const char *devname, void *dev_id)
{
	auto *dr =
		static_cast<struct irq_devres *>(devres_alloc(devm_irq_release, sizeof(struct irq_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = request_threaded_irq(irq, handler, thread_fn, irqflags, name_or_device(dev, devname), dev_id);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	dr->irq = irq;
	dr->dev_id = dev_id;
	devres_add(dev, dr);
	return 0;
}

int devm_request_any_context_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long irqflags,
				 const char *devname, void *dev_id)
{
	auto *dr =
		static_cast<struct irq_devres *>(devres_alloc(devm_irq_release, sizeof(struct irq_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = request_any_context_irq(irq, handler, irqflags, name_or_device(dev, devname), dev_id);
	if (rc < 0) {
		devres_free(dr);
		return rc;
	}
	dr->irq = irq;
	dr->dev_id = dev_id;
	devres_add(dev, dr);
	return rc;
}

void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	struct irq_devres match_data = {irq, dev_id};
	WARN_ON(devres_destroy(dev, devm_irq_release, devm_irq_match, &match_data));
	free_irq(irq, dev_id);
}

int __devm_irq_alloc_descs(struct device *dev, int irq, unsigned int from, unsigned int cnt, int node,
			   struct module *owner, const struct irq_affinity_desc *affinity)
{
	auto *dr = static_cast<struct irq_desc_devres *>(
		devres_alloc(devm_irq_desc_release, sizeof(struct irq_desc_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int base = __irq_alloc_descs(irq, from, cnt, node, owner, affinity);
	if (base < 0) {
		devres_free(dr);
		return base;
	}
	dr->from = unsigned(base);
	dr->cnt = cnt;
	devres_add(dev, dr);
	return base;
}

struct irq_chip_generic *devm_irq_alloc_generic_chip(struct device *dev, const char *name, int num_ct,
						     unsigned int irq_base, void *reg_base, irq_flow_handler_t handler)
{
	// A count no allocation can hold asks for everything, and fails.
	size_t sz = SIZE_MAX;
	if (num_ct >= 0 &&
	    size_t(num_ct) <= (SIZE_MAX - sizeof(struct irq_chip_generic)) / sizeof(struct irq_chip_type))
		sz = sizeof(struct irq_chip_generic) + size_t(num_ct) * sizeof(struct irq_chip_type);
	auto *gc = static_cast<struct irq_chip_generic *>(devm_kzalloc(dev, sz, GFP_KERNEL));
	if (gc)
		irq_init_generic_chip(gc, name, num_ct, irq_base, reg_base, handler);
	return gc;
}

int devm_irq_setup_generic_chip(struct device *dev, struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags,
				unsigned int clr, unsigned int set)
{
	auto *dr = static_cast<struct irq_generic_chip_devres *>(
		devres_alloc(devm_irq_remove_generic_chip, sizeof(struct irq_generic_chip_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	irq_setup_generic_chip(gc, msk, flags, clr, set);
	dr->gc = gc;
	dr->msk = msk;
	dr->clr = clr;
	dr->set = set;
	devres_add(dev, dr);
	return 0;
}

} // extern "C"
