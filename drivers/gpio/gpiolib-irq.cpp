// The interrupt side of GPIO chips: the domain the core builds for a chip
// that describes an interrupt chip (simple, or stacked on a parent
// domain), the hooks through which a line's descriptor follows its
// interrupt's state, locking lines as interrupts so that they cannot be
// driven while their interrupt is on, and gpiod_to_irq.
#include "gpiolib.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_modify_status(irq, 0, IRQ_NESTED_THREAD);
	else
		irq_modify_status(irq, IRQ_NESTED_THREAD, 0);
}

struct gpio_chip *irqd_chip(struct irq_data *d)
{
	return static_cast<struct gpio_chip *>(irq_data_get_irq_chip_data(d));
}

// The operations hooked into the chip's irq_chip.
void gpiochip_irq_mask(struct irq_data *d)
{
	struct gpio_chip *gc = irqd_chip(d);
	if (gc->irq.irq_mask)
		gc->irq.irq_mask(d);
	gpiochip_disable_irq(gc, unsigned(d->hwirq));
}

void gpiochip_irq_unmask(struct irq_data *d)
{
	struct gpio_chip *gc = irqd_chip(d);
	gpiochip_enable_irq(gc, unsigned(d->hwirq));
	if (gc->irq.irq_unmask)
		gc->irq.irq_unmask(d);
}

void gpiochip_irq_enable(struct irq_data *d)
{
	struct gpio_chip *gc = irqd_chip(d);
	gpiochip_enable_irq(gc, unsigned(d->hwirq));
	gc->irq.irq_enable(d);
}

void gpiochip_irq_disable(struct irq_data *d)
{
	struct gpio_chip *gc = irqd_chip(d);
	gc->irq.irq_disable(d);
	gpiochip_disable_irq(gc, unsigned(d->hwirq));
}

int gpiochip_irq_reqres(struct irq_data *d)
{
	return gpiochip_reqres_irq(irqd_chip(d), unsigned(d->hwirq));
}

void gpiochip_irq_relres(struct irq_data *d)
{
	gpiochip_relres_irq(irqd_chip(d), unsigned(d->hwirq));
}

void gpiochip_set_irq_hooks(struct gpio_chip *gc)
{
	struct irq_chip *irqchip = gc->irq.chip;
	if (!irqchip->irq_request_resources && !irqchip->irq_release_resources) {
		irqchip->irq_request_resources = gpiochip_irq_reqres;
		irqchip->irq_release_resources = gpiochip_irq_relres;
	}
	if (WARN_ON(gc->irq.irq_enable))
		return;
	// One irq_chip serving several GPIO chips is hooked once.
	if (irqchip->irq_enable == gpiochip_irq_enable || irqchip->irq_mask == gpiochip_irq_mask) {
		chip_info(gc, "detected irqchip that is shared with multiple gpiochips: please fix the driver.\n");
		return;
	}
	if (irqchip->irq_disable) {
		gc->irq.irq_disable = irqchip->irq_disable;
		irqchip->irq_disable = gpiochip_irq_disable;
	} else {
		gc->irq.irq_mask = irqchip->irq_mask;
		irqchip->irq_mask = gpiochip_irq_mask;
	}
	if (irqchip->irq_enable) {
		gc->irq.irq_enable = irqchip->irq_enable;
		irqchip->irq_enable = gpiochip_irq_enable;
	} else {
		gc->irq.irq_unmask = irqchip->irq_unmask;
		irqchip->irq_unmask = gpiochip_irq_unmask;
	}
}

const struct irq_domain_ops gpiochip_domain_ops = {
	.map = gpiochip_irq_map,
	.unmap = gpiochip_irq_unmap,
	.xlate = irq_domain_xlate_twocell,
};

unsigned int gpiochip_child_offset_to_irq_noop(struct gpio_chip *, unsigned int offset)
{
	return offset;
}

int gpiochip_hierarchy_irq_domain_translate(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *hwirq,
					    unsigned int *type)
{
	if (is_of_node(fwspec->fwnode)) {
		if (fwspec->param_count != 2)
			return -EINVAL;
		*hwirq = fwspec->param[0];
		*type = fwspec->param[1];
		return 0;
	}
	if (is_fwnode_irqchip(fwspec->fwnode)) {
		if (fwspec->param_count < 2)
			return -EINVAL;
		*hwirq = fwspec->param[0];
		*type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
		WARN_ON(*type == IRQ_TYPE_NONE);
		return 0;
	}
	return -EINVAL;
}

int gpiochip_hierarchy_irq_domain_alloc(struct irq_domain *d, unsigned int irq, unsigned int nr_irqs, void *data)
{
	auto *gc = static_cast<struct gpio_chip *>(d->host_data);
	auto *fwspec = static_cast<struct irq_fwspec *>(data);
	struct gpio_irq_chip *girq = &gc->irq;
	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	unsigned int parent_hwirq, parent_type;

	// Only multi-MSI asks for more than one.
	WARN_ON(nr_irqs != 1);
	int ret = gc->irq.child_irq_domain_ops.translate(d, fwspec, &hwirq, &type);
	if (ret)
		return ret;
	chip_dbg(gc, "allocate IRQ %d, hwirq %lu\n", irq, hwirq);
	ret = girq->child_to_parent_hwirq(gc, unsigned(hwirq), type, &parent_hwirq, &parent_type);
	if (ret) {
		chip_err(gc, "can't look up hwirq %lu\n", hwirq);
		return ret;
	}
	chip_dbg(gc, "found parent hwirq %u\n", parent_hwirq);
	irq_domain_set_info(d, irq, hwirq, gc->irq.chip, gc, girq->handler, nullptr, nullptr);
	irq_modify_status(irq, IRQ_NOPROBE, 0);

	void *parent_arg = girq->populate_parent_alloc_arg(gc, parent_hwirq, parent_type);
	if (!parent_arg)
		return -ENOMEM;
	chip_dbg(gc, "alloc_irqs_parent for %d parent hwirq %d\n", irq, parent_hwirq);
	ret = irq_domain_alloc_irqs_parent(d, irq, 1, parent_arg);
	if (d->parent && (d->parent->flags & IRQ_DOMAIN_FLAG_MSI) && ret == -EEXIST)
		ret = 0;
	if (ret)
		chip_err(gc, "failed to allocate parent hwirq %d for hwirq %lu\n", parent_hwirq, hwirq);
	kfree(parent_arg);
	return ret;
}

void gpiochip_set_hierarchical_irqchip(struct gpio_chip *gc)
{
	struct gpio_irq_chip *girq = &gc->irq;
	// A device-tree node's interrupts are allocated as consumers map them.
	if (is_of_node(girq->fwnode))
		return;
	if (is_fwnode_irqchip(girq->fwnode)) {
		for (unsigned int i = 0; i < gc->ngpio; i++) {
			unsigned int parent_hwirq, parent_type;
			int ret = girq->child_to_parent_hwirq(gc, i, IRQ_TYPE_EDGE_RISING, &parent_hwirq, &parent_type);
			if (ret) {
				chip_err(gc, "skip set-up on hwirq %d\n", i);
				continue;
			}
			struct irq_fwspec fwspec = {};
			fwspec.fwnode = girq->fwnode;
			fwspec.param[0] = girq->child_offset_to_irq(gc, i);
			fwspec.param[1] = IRQ_TYPE_EDGE_RISING;
			fwspec.param_count = 2;
			ret = __irq_domain_alloc_irqs(girq->domain, -1, 1, -1, &fwspec, false, nullptr);
			if (ret < 0)
				chip_err(gc,
					 "can not allocate irq for GPIO line %d parent hwirq %d in hierarchy domain: "
					 "%d\n",
					 i, parent_hwirq, ret);
		}
		return;
	}
	chip_err(gc, "%s unknown fwnode type proceed anyway\n", "gpiochip_set_hierarchical_irqchip");
}

int gpiochip_hierarchy_add_domain(struct gpio_chip *gc)
{
	struct gpio_irq_chip *girq = &gc->irq;
	if (!girq->child_to_parent_hwirq || !girq->fwnode) {
		chip_err(gc, "missing irqdomain vital data\n");
		return -EINVAL;
	}
	if (!girq->child_offset_to_irq)
		girq->child_offset_to_irq = gpiochip_child_offset_to_irq_noop;
	if (!girq->populate_parent_alloc_arg)
		girq->populate_parent_alloc_arg = gpiochip_populate_parent_fwspec_twocell;
	struct irq_domain_ops *ops = &girq->child_irq_domain_ops;
	ops->activate = gpiochip_irq_domain_activate;
	ops->deactivate = gpiochip_irq_domain_deactivate;
	ops->alloc = gpiochip_hierarchy_irq_domain_alloc;
	ops->free = irq_domain_free_irqs_common;
	if (!ops->translate)
		ops->translate = gpiochip_hierarchy_irq_domain_translate;
	girq->domain = irq_domain_create_hierarchy(girq->parent_domain, 0, gc->ngpio, girq->fwnode, ops, gc);
	if (!girq->domain)
		return -ENOMEM;
	gpiochip_set_hierarchical_irqchip(gc);
	return 0;
}

} // namespace

extern "C" {

int gpiochip_irqchip_init_valid_mask(struct gpio_chip *gc)
{
	struct gpio_irq_chip *girq = &gc->irq;
	if (!girq->init_valid_mask)
		return 0;
	girq->valid_mask = bitmap_alloc(gc->ngpio, GFP_KERNEL);
	if (!girq->valid_mask)
		return -ENOMEM;
	bitmap_fill(girq->valid_mask, gc->ngpio);
	girq->init_valid_mask(gc, girq->valid_mask, gc->ngpio);
	return 0;
}

void gpiochip_irqchip_free_valid_mask(struct gpio_chip *gc)
{
	bitmap_free(gc->irq.valid_mask);
	gc->irq.valid_mask = nullptr;
}

bool gpiochip_irqchip_irq_valid(const struct gpio_chip *gc, unsigned int offset)
{
	if (!gpiochip_line_is_valid(gc, offset))
		return false;
	if (likely(!gc->irq.valid_mask))
		return true;
	return test_bit(offset, gc->irq.valid_mask);
}

int gpiochip_irqchip_init_hw(struct gpio_chip *gc)
{
	if (!gc->irq.init_hw)
		return 0;
	return gc->irq.init_hw(gc);
}

int gpiochip_add_irqchip(struct gpio_chip *gc, struct lock_class_key *lock_key, struct lock_class_key *request_key)
{
	struct irq_chip *irqchip = gc->irq.chip;
	if (!irqchip)
		return 0;
	if (gc->irq.parent_handler && gc->can_sleep) {
		chip_err(gc, "you cannot have chained interrupts on a chip that may sleep\n");
		return -EINVAL;
	}
	struct device_node *np = gc->gpiodev->dev.of_node;
	unsigned int type = gc->irq.default_type;
	// The tree gives each interrupt its own trigger.
	if (WARN(np && type != IRQ_TYPE_NONE, "%s: Ignoring %u default trigger\n", np->name, type))
		type = IRQ_TYPE_NONE;
	gc->to_irq = gpiochip_to_irq;
	gc->irq.default_type = type;
	gc->irq.lock_key = lock_key;
	gc->irq.request_key = request_key;

	if (gc->irq.parent_domain) {
		int ret = gpiochip_hierarchy_add_domain(gc);
		if (ret)
			return ret;
	} else {
		const struct irq_domain_ops *ops = gc->irq.domain_ops ? gc->irq.domain_ops : &gpiochip_domain_ops;
		gc->irq.domain = irq_domain_add_simple(np, gc->ngpio, gc->irq.first, ops, gc);
		if (!gc->irq.domain)
			return -EINVAL;
	}

	if (gc->irq.parent_handler) {
		void *data = gc->irq.parent_handler_data ? gc->irq.parent_handler_data : gc;
		for (unsigned int i = 0; i < gc->irq.num_parents; i++) {
			if (gc->irq.per_parent_data)
				data = gc->irq.parent_handler_data_array[i];
			irq_set_chained_handler_and_data(gc->irq.parents[i], gc->irq.parent_handler, data);
		}
	}
	gpiochip_set_irq_hooks(gc);
	// Everything above is in place before to_irq answers.
	barrier();
	gc->irq.initialized = true;
	return 0;
}

void gpiochip_irqchip_remove(struct gpio_chip *gc)
{
	struct irq_chip *irqchip = gc->irq.chip;
	if (irqchip && gc->irq.parent_handler) {
		for (unsigned int i = 0; i < gc->irq.num_parents; i++)
			irq_set_chained_handler_and_data(gc->irq.parents[i], nullptr, nullptr);
	}
	if (gc->irq.domain) {
		for (unsigned int offset = 0; offset < gc->ngpio; offset++) {
			if (!gpiochip_irqchip_irq_valid(gc, offset))
				continue;
			irq_dispose_mapping(irq_find_mapping(gc->irq.domain, offset));
		}
		irq_domain_remove(gc->irq.domain);
		gc->irq.domain = nullptr;
	}
	if (irqchip) {
		if (irqchip->irq_request_resources == gpiochip_irq_reqres) {
			irqchip->irq_request_resources = nullptr;
			irqchip->irq_release_resources = nullptr;
		}
		// Every operation this chip hooked is given back (one that
		// shares the irq_chip with another saved none of them).
		if (irqchip->irq_enable == gpiochip_irq_enable && gc->irq.irq_enable) {
			irqchip->irq_enable = gc->irq.irq_enable;
			if (gc->irq.irq_disable)
				irqchip->irq_disable = gc->irq.irq_disable;
		}
		if (irqchip->irq_disable == gpiochip_irq_disable && gc->irq.irq_disable)
			irqchip->irq_disable = gc->irq.irq_disable;
		if (irqchip->irq_mask == gpiochip_irq_mask && gc->irq.irq_mask)
			irqchip->irq_mask = gc->irq.irq_mask;
		if (irqchip->irq_unmask == gpiochip_irq_unmask && gc->irq.irq_unmask)
			irqchip->irq_unmask = gc->irq.irq_unmask;
	}
	gc->irq.irq_enable = nullptr;
	gc->irq.irq_disable = nullptr;
	gc->irq.irq_mask = nullptr;
	gc->irq.irq_unmask = nullptr;
	gc->irq.chip = nullptr;
	gc->irq.initialized = false;
	gpiochip_irqchip_free_valid_mask(gc);
}

int gpiochip_irqchip_add_domain(struct gpio_chip *gc, struct irq_domain *domain)
{
	if (!domain)
		return -EINVAL;
	gc->to_irq = gpiochip_to_irq;
	gc->irq.domain = domain;
	gc->irq.initialized = true;
	return 0;
}

int gpiochip_irqchip_add_key(struct gpio_chip *gc, struct irq_chip *irqchip, unsigned int first_irq,
			     irq_flow_handler_t handler, unsigned int type, bool threaded,
			     struct lock_class_key *lock_key, struct lock_class_key *request_key)
{
	if (!gc || !irqchip)
		return -EINVAL;
	if (!gc->parent) {
		chip_err(gc, "missing gpiochip .dev parent pointer\n");
		return -EINVAL;
	}
	gc->irq.threaded = threaded;
	struct device_node *of_node = gc->of_node ? gc->of_node : gc->parent->of_node;
	if (WARN(of_node && type != IRQ_TYPE_NONE, "%pOF: Ignoring %d default trigger\n", of_node, type))
		type = IRQ_TYPE_NONE;
	gc->irq.chip = irqchip;
	gc->irq.handler = handler;
	gc->irq.default_type = type;
	gc->to_irq = gpiochip_to_irq;
	gc->irq.lock_key = lock_key;
	gc->irq.request_key = request_key;
	gc->irq.domain = irq_domain_add_simple(of_node, gc->ngpio, first_irq, &gpiochip_domain_ops, gc);
	if (!gc->irq.domain) {
		chip_err(gc, "unable to add IRQ domain\n");
		gc->irq.chip = nullptr;
		return -EINVAL;
	}
	gpiochip_set_irq_hooks(gc);
	gc->irq.initialized = true;
	return 0;
}

void gpiochip_set_nested_irqchip(struct gpio_chip *gc, struct irq_chip *, unsigned int)
{
	if (!gc->irq.domain)
		chip_err(gc, "called %s before setting up irqchip\n", "gpiochip_set_cascaded_irqchip");
}

int gpiochip_lock_as_irq(struct gpio_chip *gc, unsigned int offset)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, offset);
	if (IS_ERR(desc))
		return int(PTR_ERR(desc));
	// A fast chip's direction may have changed behind the core's back.
	if (!gc->can_sleep && gc->get_direction) {
		int dir = gpiod_get_direction(desc);
		if (dir < 0) {
			chip_err(gc, "%s: cannot get GPIO direction\n", __func__);
			return dir;
		}
	}
	if (test_bit(DESC_IS_OUT, &desc->flags) && !test_bit(DESC_OPEN_DRAIN, &desc->flags)) {
		chip_err(gc, "%s: tried to flag a GPIO set as output for IRQ\n", __func__);
		return -EIO;
	}
	set_bit(DESC_USED_AS_IRQ, &desc->flags);
	set_bit(DESC_IRQ_ENABLED, &desc->flags);
	if (!desc->label)
		desc->label = "interrupt";
	return 0;
}

void gpiochip_unlock_as_irq(struct gpio_chip *gc, unsigned int offset)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, offset);
	if (IS_ERR(desc))
		return;
	clear_bit(DESC_USED_AS_IRQ, &desc->flags);
	clear_bit(DESC_IRQ_ENABLED, &desc->flags);
	if (desc->label && !strcmp(desc->label, "interrupt"))
		desc->label = nullptr;
}

void gpiochip_disable_irq(struct gpio_chip *gc, unsigned int offset)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, offset);
	if (!IS_ERR(desc) && !WARN_ON(!test_bit(DESC_USED_AS_IRQ, &desc->flags)))
		clear_bit(DESC_IRQ_ENABLED, &desc->flags);
}

void gpiochip_enable_irq(struct gpio_chip *gc, unsigned int offset)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, offset);
	if (!IS_ERR(desc) && !WARN_ON(!test_bit(DESC_USED_AS_IRQ, &desc->flags))) {
		WARN_ON(test_bit(DESC_IS_OUT, &desc->flags) && !test_bit(DESC_OPEN_DRAIN, &desc->flags));
		set_bit(DESC_IRQ_ENABLED, &desc->flags);
	}
}

bool gpiochip_line_is_irq(struct gpio_chip *gc, unsigned int offset)
{
	if (offset >= gc->ngpio)
		return false;
	return test_bit(DESC_USED_AS_IRQ, &gc->gpiodev->descs[offset].flags);
}

int gpiochip_reqres_irq(struct gpio_chip *gc, unsigned int offset)
{
	if (!try_module_get(gc->gpiodev->owner))
		return -ENODEV;
	int ret = gpiochip_lock_as_irq(gc, offset);
	if (ret) {
		chip_err(gc, "unable to lock HW IRQ %u for IRQ\n", offset);
		module_put(gc->gpiodev->owner);
		return ret;
	}
	return 0;
}

void gpiochip_relres_irq(struct gpio_chip *gc, unsigned int offset)
{
	gpiochip_unlock_as_irq(gc, offset);
	module_put(gc->gpiodev->owner);
}

int gpiochip_irq_map(struct irq_domain *d, unsigned int irq, unsigned long hwirq)
{
	auto *gc = static_cast<struct gpio_chip *>(d->host_data);
	int ret = 0;
	if (!gpiochip_irqchip_irq_valid(gc, unsigned(hwirq)))
		return -ENXIO;
	irq_set_chip_data(irq, gc);
	irq_set_chip_and_handler(irq, gc->irq.chip, gc->irq.handler);
	if (gc->irq.threaded)
		irq_set_nested_thread(irq, true);
	irq_set_noprobe(irq);
	if (gc->irq.num_parents == 1)
		ret = irq_set_parent(int(irq), int(gc->irq.parents[0]));
	else if (gc->irq.map)
		ret = irq_set_parent(int(irq), int(gc->irq.map[hwirq]));
	if (ret < 0)
		return ret;
	if (gc->irq.default_type != IRQ_TYPE_NONE)
		irq_set_irq_type(irq, gc->irq.default_type);
	return 0;
}

void gpiochip_irq_unmap(struct irq_domain *d, unsigned int irq)
{
	auto *gc = static_cast<struct gpio_chip *>(d->host_data);
	if (gc->irq.threaded)
		irq_set_nested_thread(irq, false);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	irq_set_chip_data(irq, nullptr);
}

int gpiochip_irq_domain_activate(struct irq_domain *domain, struct irq_data *data, bool)
{
	return gpiochip_lock_as_irq(static_cast<struct gpio_chip *>(domain->host_data), unsigned(data->hwirq));
}

void gpiochip_irq_domain_deactivate(struct irq_domain *domain, struct irq_data *data)
{
	gpiochip_unlock_as_irq(static_cast<struct gpio_chip *>(domain->host_data), unsigned(data->hwirq));
}

void *gpiochip_populate_parent_fwspec_twocell(struct gpio_chip *gc, unsigned int parent_hwirq, unsigned int parent_type)
{
	auto *fwspec = static_cast<struct irq_fwspec *>(kzalloc(sizeof(struct irq_fwspec), GFP_KERNEL));
	if (!fwspec)
		return nullptr;
	fwspec->fwnode = gc->irq.parent_domain->fwnode;
	fwspec->param_count = 2;
	fwspec->param[0] = parent_hwirq;
	fwspec->param[1] = parent_type;
	return fwspec;
}

void *gpiochip_populate_parent_fwspec_fourcell(struct gpio_chip *gc, unsigned int parent_hwirq,
					       unsigned int parent_type)
{
	auto *fwspec = static_cast<struct irq_fwspec *>(kzalloc(sizeof(struct irq_fwspec), GFP_KERNEL));
	if (!fwspec)
		return nullptr;
	fwspec->fwnode = gc->irq.parent_domain->fwnode;
	fwspec->param_count = 4;
	fwspec->param[0] = 0;
	fwspec->param[1] = parent_hwirq;
	fwspec->param[2] = 0;
	fwspec->param[3] = parent_type;
	return fwspec;
}

int gpiochip_to_irq(struct gpio_chip *gc, unsigned int offset)
{
	struct irq_domain *domain = gc->irq.domain;
	if (!gc->irq.initialized)
		return -EPROBE_DEFER;
	if (!gpiochip_irqchip_irq_valid(gc, offset))
		return -ENXIO;
	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		struct irq_fwspec spec = {};
		spec.fwnode = domain->fwnode;
		spec.param_count = 2;
		spec.param[0] = gc->irq.child_offset_to_irq(gc, offset);
		spec.param[1] = IRQ_TYPE_NONE;
		return int(irq_create_fwspec_mapping(&spec));
	}
	return int(irq_create_mapping(domain, offset));
}

int gpiod_to_irq(const struct gpio_desc *desc)
{
	if (!desc || IS_ERR(desc) || !desc->gdev || !desc->gdev->chip)
		return -EINVAL;
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned int offset = gpio_chip_hwgpio(desc);
	if (gc->to_irq) {
		int retirq = gc->to_irq(gc, offset);
		// 0 is no interrupt.
		return retirq ? retirq : -ENXIO;
	}
	// The interrupt side is not set up yet.
	if (gc->irq.chip)
		return -EPROBE_DEFER;
	return -ENXIO;
}

} // extern "C"
