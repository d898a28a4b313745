// The built-in chips: "none", the chip of every line no driver has set
// up (acknowledging it is a bad interrupt), and "dummy", for lines whose
// controller needs no operations.
#include <asm/irq.h>

#include "internals.h"

namespace {

void noop(struct irq_data *)
{
}

unsigned int noop_ret(struct irq_data *)
{
	return 0;
}

// An event on a line without chip: dump it and count it as bad.
void ack_bad(struct irq_data *data)
{
	print_irq_desc(data->irq, irq_data_to_desc(data));
	ack_bad_irq(data->irq);
}

constexpr struct irq_chip make_no_irq_chip()
{
	struct irq_chip c {};
	c.name = "none";
	c.irq_startup = noop_ret;
	c.irq_shutdown = noop;
	c.irq_enable = noop;
	c.irq_disable = noop;
	c.irq_ack = ack_bad;
	c.flags = IRQCHIP_SKIP_SET_WAKE;
	return c;
}

constexpr struct irq_chip make_dummy_irq_chip()
{
	struct irq_chip c {};
	c.name = "dummy";
	c.irq_startup = noop_ret;
	c.irq_shutdown = noop;
	c.irq_enable = noop;
	c.irq_disable = noop;
	c.irq_ack = noop;
	c.irq_mask = noop;
	c.irq_unmask = noop;
	c.flags = IRQCHIP_SKIP_SET_WAKE;
	return c;
}

} // namespace

extern "C" {
constinit struct irq_chip no_irq_chip = make_no_irq_chip();
constinit struct irq_chip dummy_irq_chip = make_dummy_irq_chip();
}
