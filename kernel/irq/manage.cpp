// Line management: setting a line's trigger type through its chip.
#include <ovrin/printk.h>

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
