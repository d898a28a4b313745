// The interrupt glue between the entry code and the interrupt core, and
// the Orion5x boards' top-level interrupt handler.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;
struct irq_domain;

__BEGIN_DECLS
void handle_IRQ(unsigned int irq, struct pt_regs *regs);
void asm_do_IRQ(unsigned int irq, struct pt_regs *regs);
void orion5x_legacy_handle_irq(struct pt_regs *regs);

// The interrupt core's entry for one interrupt: the number is used as is
// without a domain.
int __handle_domain_irq(struct irq_domain *domain, unsigned int hwirq, bool lookup,
			struct pt_regs *regs);

// The Orion5x main interrupt controller's cause and mask registers, as
// mapped (virtual 0xfec20200 and 0xfec20204); only tests point it elsewhere.
extern volatile u32 *orion5x_main_irq_regs;
__END_DECLS
