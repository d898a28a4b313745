// The Orion interrupt controllers: the main controller, whose banks the
// top-level handler scans on every interrupt, and the bridge controller of
// latched edges chained to one of its inputs.
//
// The enable state comes from the generic chips' mask caches, never from
// the mask registers: one device read per bank and interrupt.
#include <asm/io.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/irqchip.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_address.h>
#include <ovrin/of_irq.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

namespace {

constexpr int ORION_IRQ_CAUSE = 0x00;
constexpr int ORION_IRQ_MASK = 0x04;
constexpr int ORION_BRIDGE_IRQ_CAUSE = 0x00;
constexpr int ORION_BRIDGE_IRQ_MASK = 0x04;
constexpr unsigned int IRQS_PER_BANK = 32;
// Cleared on every mapping: the inputs become requestable, probeable and
// enabled at request.
constexpr unsigned int CLR_FLAGS = IRQ_NOREQUEST | IRQ_NOPROBE | IRQ_NOAUTOEN;

inline unsigned int highest_bit(u32 v)
{
	return 31 - static_cast<unsigned int>(__builtin_clz(v));
}

} // namespace

extern "C" {

struct irq_domain *orion_irq_domain;

void orion_handle_irq(struct pt_regs *regs)
{
	// The banks straight from the domain's chip list: set up once at
	// init, so the per-interrupt scan needs no look-up by number.
	struct irq_domain_chip_generic *dgc = orion_irq_domain->gc;
	for (unsigned int n = 0; n < dgc->num_chips; n++) {
		struct irq_chip_generic *gc = dgc->gc[n];
		u32 stat = readl_relaxed(static_cast<char *>(gc->reg_base) + ORION_IRQ_CAUSE) & gc->mask_cache;
		while (stat) {
			unsigned int hwirq = highest_bit(stat);
			__handle_domain_irq(orion_irq_domain, gc->irq_base + hwirq, true, regs);
			stat &= ~(1u << hwirq);
		}
	}
}

int __init orion_irq_init(struct device_node *np, struct device_node *parent)
{
	unsigned int nrirqs = 0;
	struct resource r;

	while (of_address_to_resource(np, static_cast<int>(nrirqs / IRQS_PER_BANK), &r) == 0)
		nrirqs += IRQS_PER_BANK;

	orion_irq_domain = irq_domain_add_linear(np, nrirqs, &irq_generic_chip_ops, nullptr);
	if (!orion_irq_domain)
		panic("%pOFn: unable to add irq domain\n", np);

	int ret = irq_alloc_domain_generic_chips(orion_irq_domain, IRQS_PER_BANK, 1, np->full_name, handle_level_irq,
						 CLR_FLAGS, 0, IRQ_GC_INIT_MASK_CACHE);
	if (ret)
		panic("%pOFn: unable to alloc irq domain gc\n", np);

	for (unsigned int n = 0; n < nrirqs / IRQS_PER_BANK; n++) {
		struct irq_chip_generic *gc = irq_get_domain_generic_chip(orion_irq_domain, n * IRQS_PER_BANK);
		int i = static_cast<int>(n);

		of_address_to_resource(np, i, &r);
		if (!request_mem_region(r.start, resource_size(&r), np->name))
			panic("%pOFn: unable to request mem region %d", np, i);
		gc->reg_base = of_iomap(np, i);
		if (!gc->reg_base)
			panic("%pOFn: unable to map resource %d", np, i);

		gc->chip_types[0].regs.mask = ORION_IRQ_MASK;
		gc->chip_types[0].chip.irq_mask = irq_gc_mask_clr_bit;
		gc->chip_types[0].chip.irq_unmask = irq_gc_mask_set_bit;

		writel_relaxed(0, static_cast<char *>(gc->reg_base) + ORION_IRQ_MASK);
	}

	// A second main controller keeps the first one's handler.
	set_handle_irq(orion_handle_irq);
	return 0;
}

void orion_bridge_irq_handler(struct irq_desc *desc)
{
	auto *d = static_cast<struct irq_domain *>(irq_desc_get_handler_data(desc));
	struct irq_chip_generic *gc = d->gc->gc[0];
	u32 stat = readl_relaxed(static_cast<char *>(gc->reg_base) + ORION_BRIDGE_IRQ_CAUSE) & gc->mask_cache;

	while (stat) {
		unsigned int hwirq = highest_bit(stat);
		generic_handle_domain_irq(d, gc->irq_base + hwirq);
		stat &= ~(1u << hwirq);
	}
}

// An edge latched while the input was off is stale: drop it before the
// input is enabled.
unsigned int orion_bridge_irq_startup(struct irq_data *d)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	ct->chip.irq_ack(d);
	ct->chip.irq_unmask(d);
	return 0;
}

int __init orion_bridge_irq_init(struct device_node *np, struct device_node *parent)
{
	struct resource r;
	u32 nrirqs = IRQS_PER_BANK;

	of_property_read_u32(np, "marvell,#interrupts", &nrirqs);
	// One cause register: a larger count would map inputs that do not exist.
	if (nrirqs > IRQS_PER_BANK) {
		pr_err("%pOFn: marvell,#interrupts %u above %u\n", np, nrirqs, IRQS_PER_BANK);
		return -EINVAL;
	}

	struct irq_domain *domain = irq_domain_add_linear(np, nrirqs, &irq_generic_chip_ops, nullptr);
	if (!domain) {
		pr_err("%pOFn: unable to add irq domain\n", np);
		return -ENOMEM;
	}

	int ret = irq_alloc_domain_generic_chips(domain, static_cast<int>(nrirqs), 1, np->name, handle_edge_irq,
						 CLR_FLAGS, 0, IRQ_GC_INIT_MASK_CACHE);
	if (ret) {
		pr_err("%pOFn: unable to alloc irq domain gc\n", np);
		return ret;
	}

	ret = of_address_to_resource(np, 0, &r);
	if (ret) {
		pr_err("%pOFn: unable to get resource\n", np);
		return ret;
	}

	if (!request_mem_region(r.start, resource_size(&r), np->name)) {
		pr_err("%s: unable to request mem region\n", np->name);
		return -ENOMEM;
	}

	int irq = static_cast<int>(irq_of_parse_and_map(np, 0));
	if (irq <= 0) {
		pr_err("%pOFn: unable to parse irq\n", np);
		return -EINVAL;
	}

	struct irq_chip_generic *gc = irq_get_domain_generic_chip(domain, 0);
	gc->reg_base = of_iomap(np, 0);
	if (!gc->reg_base) {
		pr_err("%pOFn: unable to map resource\n", np);
		return -ENOMEM;
	}

	gc->chip_types[0].regs.ack = ORION_BRIDGE_IRQ_CAUSE;
	gc->chip_types[0].regs.mask = ORION_BRIDGE_IRQ_MASK;
	gc->chip_types[0].chip.irq_startup = orion_bridge_irq_startup;
	gc->chip_types[0].chip.irq_ack = irq_gc_ack_clr_bit;
	gc->chip_types[0].chip.irq_mask = irq_gc_mask_clr_bit;
	gc->chip_types[0].chip.irq_unmask = irq_gc_mask_set_bit;

	// All inputs off, then every pending edge dropped.
	writel_relaxed(0, static_cast<char *>(gc->reg_base) + ORION_BRIDGE_IRQ_MASK);
	writel_relaxed(0, static_cast<char *>(gc->reg_base) + ORION_BRIDGE_IRQ_CAUSE);

	irq_set_chained_handler_and_data(static_cast<unsigned int>(irq), orion_bridge_irq_handler, domain);
	return 0;
}

} // extern "C"
