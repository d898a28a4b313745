// Stand-in for the interrupt core's request and event-checking parts until
// they are built (handler requests, the spurious-interrupt detector and
// the resend of lost edges): nothing is detected or replayed, and waiting
// for a line's handlers returns at once (on one CPU no handler runs beside
// process context).
#include <ovrin/irqdesc.h>

extern "C" {
constinit bool noirqdebug = false;

void note_interrupt(struct irq_desc *, irqreturn_t)
{
}

bool irq_wait_for_poll(struct irq_desc *)
{
	return false;
}

int check_irq_resend(struct irq_desc *, bool)
{
	return 0;
}

void synchronize_irq(unsigned int)
{
}
}
