// Stand-in for the interrupt core's entry (`__handle_domain_irq`) until
// time and interrupts are built: the interrupts handed to it are logged
// for tests (the last eight, and a count) and nothing is run.
#include <asm/irq.h>

#include "irqdesc.h"

extern "C" {
constinit struct stub_irq_record stub_irq = {};

__weak int __handle_domain_irq(struct irq_domain *, unsigned int hwirq, bool, struct pt_regs *)
{
	stub_irq.irqs[stub_irq.count % 8] = hwirq;
	stub_irq.count++;
	return 0;
}
}
