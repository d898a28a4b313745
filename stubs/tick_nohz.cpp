// Stand-in for tickless operation until it is built: the tick never stops
// and never leaves periodic mode by itself, so idle entry and exit change
// nothing, there is nothing to catch up on interrupt entry or to decide at
// exit, and no tick emulation to set up.  A test may let the next check
// report that one-shot mode may be entered (stub_tick_oneshot_change).
#include <ovrin/clockchips.h>
#include <ovrin/hrtimer.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include "tick_nohz.h"

extern "C" {

constinit int stub_tick_oneshot_change;
constinit s64 stub_tick_sleep_length;
constinit bool stub_tick_got_tick;
constinit bool tick_nohz_enabled;

// The tick keeps running: the next event is the next tick, or a
// high-resolution timer due before it.
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	ktime_t d = stub_tick_sleep_length;
	if (!d) {
		ktime_t now = ktime_get();
		ktime_t next = tick_next_period;
		ktime_t hr = static_cast<ktime_t>(hrtimer_get_next_event());
		if (hr < next)
			next = hr;
		d = next > now ? next - now : 0;
	}
	*delta_next = d;
	return d;
}

bool tick_nohz_idle_got_tick(void)
{
	return stub_tick_got_tick;
}

// The tick device is programmed for the next event: the tick, or a
// high-resolution timer due before it.
ktime_t tick_nohz_get_next_hrtimer(void)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	return dev ? dev->next_event : KTIME_MAX;
}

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

int tick_check_oneshot_change(int)
{
	int ret = stub_tick_oneshot_change;
	stub_tick_oneshot_change = 0;
	return ret;
}

void tick_oneshot_notify(void) {}

void tick_clock_notify(void) {}

void tick_setup_sched_timer(void) {}

} // extern "C"
