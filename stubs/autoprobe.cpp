// Stand-in for interrupt auto-probing until it is built: no line is ever
// armed, so a probe finds none and the prober falls back to no interrupt
// (a polled port).
#include <ovrin/interrupt.h>

extern "C" {

unsigned long probe_irq_on(void)
{
	return 0;
}

int probe_irq_off(unsigned long)
{
	return 0;
}

} // extern "C"
