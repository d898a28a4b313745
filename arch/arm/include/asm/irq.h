// The interrupt glue between the entry code and the interrupt core, and
// the Orion5x boards' top-level interrupt handler.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;

// Interrupt numbers below this are preallocated when the machine does not
// say how many it has.
#define NR_IRQS 16

__BEGIN_DECLS
void handle_IRQ(unsigned int irq, struct pt_regs *regs);
void asm_do_IRQ(unsigned int irq, struct pt_regs *regs);
void orion5x_legacy_handle_irq(struct pt_regs *regs);

// Interrupts that reached no descriptor or no chip.
extern unsigned long irq_err_count;
// The bad-interrupt acknowledgement: counts it and reports the number.
void ack_bad_irq(unsigned int irq);
// The processor layer's summary lines of /proc/interrupts, numbers
// right-aligned in prec columns after the label.
struct seq_file;
int arch_show_interrupts(struct seq_file *p, int prec);
// How many interrupt numbers the machine has (its record's count, or
// NR_IRQS): sets nr_irqs and returns it.
int arch_probe_nr_irqs(void);

// The Orion5x main interrupt controller's cause and mask registers, as
// mapped (virtual 0xfec20200 and 0xfec20204); only tests point it elsewhere.
extern volatile u32 *orion5x_main_irq_regs;
__END_DECLS
