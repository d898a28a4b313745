// Stand-in for the tickless idle of the time core until it is built: there
// is no periodic tick to stop, so idle entry and exit change nothing.
#include <ovrin/tick.h>

extern "C" {
void tick_nohz_idle_enter(void) {}
void tick_nohz_idle_exit(void) {}
void tick_nohz_idle_stop_tick(void) {}
void tick_nohz_idle_retain_tick(void) {}
void tick_nohz_idle_restart_tick(void) {}

bool tick_nohz_tick_stopped(void)
{
	return false;
}
}
