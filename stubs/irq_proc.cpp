// Stand-in for the interrupt files in /proc until they are built: no
// /proc/irq/N directory or handler entry is made, so there is none to
// remove.
#include <ovrin/irqdesc.h>

extern "C" void register_irq_proc(unsigned int, struct irq_desc *) {}

extern "C" void unregister_irq_proc(unsigned int, struct irq_desc *) {}

extern "C" void register_handler_proc(unsigned int, struct irqaction *) {}

extern "C" void unregister_handler_proc(unsigned int, struct irqaction *) {}
