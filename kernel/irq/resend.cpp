// Replaying an edge that arrived while its line was off: the chip raises
// it again when it can, else a tasklet runs the line's flow handler.
// Level lines need nothing: the hardware keeps asserting them.
#include <ovrin/bitmap.h>
#include <ovrin/errno.h>

#include "internals.h"

using namespace irq_core;

namespace {

constinit DECLARE_BITMAP(irqs_resend, IRQ_BITMAP_BITS);

void resend_irqs(struct tasklet_struct *)
{
	while (!bitmap_empty(irqs_resend, unsigned(nr_irqs))) {
		unsigned int irq = unsigned(find_first_bit(irqs_resend, unsigned(nr_irqs)));
		clear_bit(irq, irqs_resend);
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		desc->handle_irq(desc);
	}
}

constinit DECLARE_TASKLET(resend_tasklet, resend_irqs);

int irq_sw_resend(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);
	// Such a line must run in a hard interrupt, not from a tasklet.
	if (irqd_has(desc, IRQD_HANDLE_ENFORCE_IRQCTX))
		return -EINVAL;
	if (settings_has(desc, IRQ_NESTED_THREAD)) {
		if (!desc->parent_irq)
			return -EINVAL;
		irq = unsigned(desc->parent_irq);
	}
	set_bit(irq, irqs_resend);
	tasklet_schedule(&resend_tasklet);
	return 0;
}

int try_retrigger(struct irq_desc *desc)
{
	struct irq_data *d = data_of(desc);
	if (d->chip->irq_retrigger)
		return d->chip->irq_retrigger(d);
	return irq_chip_retrigger_hierarchy(d);
}

} // namespace

extern "C" int check_irq_resend(struct irq_desc *desc, bool inject)
{
	if (settings_has(desc, IRQ_LEVEL)) {
		istate(desc) &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (istate(desc) & IRQS_REPLAY)
		return -EBUSY;
	if (!(istate(desc) & IRQS_PENDING) && !inject)
		return 0;
	istate(desc) &= ~IRQS_PENDING;
	int err = 0;
	if (!try_retrigger(desc))
		err = irq_sw_resend(desc);
	if (!err)
		istate(desc) |= IRQS_REPLAY;
	return err;
}
