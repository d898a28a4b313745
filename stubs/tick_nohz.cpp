// Stand-in for tickless idle until it is built: the tick never stops, so
// idle entry and exit change nothing, and there is nothing to catch up on
// interrupt entry or to decide at exit.
#include <ovrin/tick.h>

extern "C" {
void tick_nohz_idle_enter(void) {}
void tick_nohz_idle_exit(void) {}
void tick_nohz_idle_stop_tick(void) {}
void tick_nohz_idle_retain_tick(void) {}
void tick_nohz_idle_restart_tick(void) {}
void tick_irq_enter(void) {}
void tick_nohz_irq_exit(void) {}

bool tick_nohz_tick_stopped(void)
{
	return false;
}
}
