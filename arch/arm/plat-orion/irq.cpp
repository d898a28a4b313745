// The Orion main interrupt controller of the boards without a device tree:
// one generic chip of 32 level-triggered sources over the mask register
// (a set bit enables the source).  The machine's top-level handler reads
// the cause register itself.
#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/panic.h>

namespace plat_orion {

void __init orion_irq_init(unsigned int irq_start, void __iomem *maskaddr)
{
	// Every source off until its driver asks for it.
	writel_relaxed(0, maskaddr);

	struct irq_chip_generic *gc = irq_alloc_generic_chip("orion_irq", 1, irq_start, maskaddr, handle_level_irq);
	if (!gc)
		panic("orion_irq: cannot allocate the interrupt chip\n");
	struct irq_chip_type *ct = gc->chip_types;
	ct->chip.irq_mask = irq_gc_mask_clr_bit;
	ct->chip.irq_unmask = irq_gc_mask_set_bit;
	irq_setup_generic_chip(gc, ~0u, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST, IRQ_LEVEL | IRQ_NOPROBE);
}

} // namespace plat_orion
