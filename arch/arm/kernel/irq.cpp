// Interrupt glue: what the entry code and the board's top-level handler
// call to have one interrupt handled by the interrupt core, and the
// count of interrupts that reached nothing.
#include <asm/irq.h>
#include <asm/ptrace.h>
#include <ovrin/irqdesc.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>

extern "C" {
constinit volatile u32 *orion5x_main_irq_regs = reinterpret_cast<volatile u32 *>(0xfec20200);
constinit unsigned long irq_err_count = 0;

void ack_bad_irq(unsigned int irq)
{
	irq_err_count++;
	pr_crit("unexpected IRQ trap at vector %02x\n", irq);
}

// One processor, so no cross-processor interrupts: the error count alone.
int arch_show_interrupts(struct seq_file *p, int prec)
{
	seq_printf(p, "%*s: %10lu\n", prec, "Err", irq_err_count);
	return 0;
}

void handle_IRQ(unsigned int irq, struct pt_regs *regs)
{
	__handle_domain_irq(nullptr, irq, false, regs);
}

void asm_do_IRQ(unsigned int irq, struct pt_regs *regs)
{
	handle_IRQ(irq, regs);
}

// One interrupt per entry, the highest pending one first; the entry code
// comes back for the rest.  The controller numbers its lines from 1.
void orion5x_legacy_handle_irq(struct pt_regs *regs)
{
	u32 stat = orion5x_main_irq_regs[0] & orion5x_main_irq_regs[1];
	if (!stat)
		return;
	unsigned int hwirq = 1 + (31 - __builtin_clz(stat));
	handle_IRQ(hwirq, regs);
}
}
