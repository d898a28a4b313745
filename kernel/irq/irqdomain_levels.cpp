// The chip levels of a line in its domains: finding and setting up a
// domain's level, and activating the levels (root first) before a line
// starts and deactivating them (top first) after it stops.  The same calls
// serve single-level lines, whose only level is the descriptor's own.
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>

#include "internals.h"

namespace {

void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;
		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;
	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;
		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			// Undo the parents: a half-activated line is never
			// left behind.
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

} // namespace

extern "C" {

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  struct irq_chip *chip, void *chip_data)
{
	struct irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -ENOENT;
	d->hwirq = hwirq;
	d->chip = chip ? chip : &no_irq_chip;
	d->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq, struct irq_chip *chip,
			 void *chip_data, irq_flow_handler_t handler, void *handler_data, const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;
	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, IRQD_ACTIVATED);
	}
}

} // extern "C"
