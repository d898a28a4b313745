// Stand-in for tickless idle until it is built: the tick never stops, so
// there is nothing to catch up on interrupt entry or to decide at exit.
#include <ovrin/tick.h>

extern "C" void tick_irq_enter(void)
{
}

extern "C" void tick_nohz_irq_exit(void)
{
}

extern "C" bool tick_nohz_tick_stopped(void)
{
	return false;
}
