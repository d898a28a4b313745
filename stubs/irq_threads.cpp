// Stand-in for interrupt threads until they are built: no line is forced
// into a thread and no thread is created, so a threaded request succeeds
// without one (action->thread stays NULL) and a handler's request to wake
// its thread is only counted (in stub_irq_thread_wakes).
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>

extern "C" {
constinit bool force_irqthreads = false;
constinit unsigned int stub_irq_thread_wakes = 0;

void __irq_wake_thread(struct irq_desc *, struct irqaction *)
{
	stub_irq_thread_wakes++;
}

irqreturn_t irq_default_primary_handler(int, void *)
{
	return IRQ_WAKE_THREAD;
}

int irq_setup_forced_threading(struct irqaction *)
{
	return 0;
}

int setup_irq_thread(struct irqaction *, unsigned int, bool)
{
	return 0;
}

void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *, struct irqaction *) {}
}
