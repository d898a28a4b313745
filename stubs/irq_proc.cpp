// Stand-in for the interrupt files in /proc until they are built: no
// /proc/irq/N directory or handler entry is made, so there is none to
// remove, and /proc/interrupts shows no line per interrupt, only the
// processor layer's summary at its last position.
#include <asm/irq.h>
#include <ovrin/irqdesc.h>

extern "C" void register_irq_proc(unsigned int, struct irq_desc *) {}

extern "C" void unregister_irq_proc(unsigned int, struct irq_desc *) {}

extern "C" void register_handler_proc(unsigned int, struct irqaction *) {}

extern "C" void unregister_handler_proc(unsigned int, struct irqaction *) {}

extern "C" int show_interrupts(struct seq_file *p, void *v)
{
	if (*static_cast<loff_t *>(v) == nr_irqs)
		arch_show_interrupts(p, 3);
	return 0;
}
