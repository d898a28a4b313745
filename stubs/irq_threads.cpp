// Stand-in for interrupt threads until they are built: no line is forced
// into a thread, and a handler's request to wake its thread is only
// counted (in stub_irq_thread_wakes), since there is no thread to run the
// threaded part.
#include <ovrin/irqdesc.h>

extern "C" {
constinit bool force_irqthreads = false;
constinit unsigned int stub_irq_thread_wakes = 0;

void __irq_wake_thread(struct irq_desc *, struct irqaction *)
{
	stub_irq_thread_wakes++;
}
}
