// Stand-in for the interrupt files in /proc until they are built: no
// /proc/irq/N directory exists, so there is none to remove.
#include <ovrin/irqdesc.h>

extern "C" void unregister_irq_proc(unsigned int, struct irq_desc *)
{
}
