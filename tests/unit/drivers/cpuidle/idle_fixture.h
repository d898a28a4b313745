// The idle core's tests: the core's global state saved and emptied for a
// case and put back after it, and a driver of fake states whose entry
// moves the scheduler clock by a chosen stay and returns a chosen result.
#pragma once

#include "../../image/image.h"
#include "../../../ovtest/ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/cpu_device.h>

#include <ovrin/cpuidle.h>
#include <ovrin/list.h>
#include <ovrin/string.h>
#include <ovrin/clockchips.h>
#include <ovrin/tick.h>
#include "../../../../kernel/time/tick_sched.h"

namespace idle_test {

// The idle device's directory goes under the CPU device.
inline void cpu_device_ready()
{
	dmtest::cpu0();
}

// Whatever a case registers is forgotten when it ends.
class core_scope {
public:
	core_scope()
	    : devices_(cpuidle_devices), driver_(cpuidle_curr_driver), gov_(cpuidle_curr_governor),
	      prev_(cpuidle_prev_governor), off_(cpuidle_off), initialized_(cpuidle_initialized),
	      enabled_(cpuidle_enabled_devices)
	{
		cpu_device_ready();
		memcpy(param_, cpuidle_param_governor, sizeof param_);
		take(&cpuidle_governors, &govs_);
		take(&cpuidle_detected_devices, &devs_);
		cpuidle_devices = nullptr;
		cpuidle_curr_driver = nullptr;
		cpuidle_curr_governor = nullptr;
		cpuidle_prev_governor = nullptr;
		cpuidle_off = 0;
		cpuidle_initialized = 0;
		cpuidle_enabled_devices = 0;
		cpuidle_param_governor[0] = 0;
		cpuidle_dev = {};
	}
	~core_scope()
	{
		take(&govs_, &cpuidle_governors);
		take(&devs_, &cpuidle_detected_devices);
		cpuidle_devices = devices_;
		cpuidle_curr_driver = driver_;
		cpuidle_curr_governor = gov_;
		cpuidle_prev_governor = prev_;
		cpuidle_off = off_;
		cpuidle_initialized = initialized_;
		cpuidle_enabled_devices = enabled_;
		memcpy(cpuidle_param_governor, param_, sizeof param_);
		cpuidle_dev = {};
	}
	core_scope(const core_scope &) = delete;
	core_scope &operator=(const core_scope &) = delete;

private:
	// Moves a list's entries to another head, leaving the first empty.
	static void take(struct list_head *from, struct list_head *to)
	{
		INIT_LIST_HEAD(to);
		if (!list_empty(from))
			list_replace_init(from, to);
	}

	struct cpuidle_device *devices_;
	struct cpuidle_driver *driver_;
	struct cpuidle_governor *gov_, *prev_;
	int off_, initialized_, enabled_;
	char param_[CPUIDLE_NAME_LEN];
	struct list_head govs_, devs_;
};

// The tick as the governors see it, for the test's scope: an idle period
// that began at a fixed time, the tick device's next event a chosen time
// after it, and the tick kept running (tickless mode is not active in the
// test image), so the sleep length is the time to that event.
class tick_view {
public:
	tick_view() : saved_dev_(tick_cpu_device.evtdev)
	{
		tick_cpu_sched = {};
		tick_cpu_sched.inidle = 1;
		tick_cpu_sched.idle_entrytime = START;
		dev_ = {};
		dev_.next_event = KTIME_MAX;
		tick_cpu_device.evtdev = &dev_;
	}
	~tick_view()
	{
		tick_cpu_device.evtdev = saved_dev_;
		tick_cpu_sched = {};
	}
	tick_view(const tick_view &) = delete;
	tick_view &operator=(const tick_view &) = delete;

	void next_event_in(u64 ns) { dev_.next_event = START + static_cast<ktime_t>(ns); }
	// Whether the tick ended the stay about to be reflected.
	void tick_ends_stay(bool woke) { tick_cpu_sched.got_idle_tick = woke; }

private:
	static constexpr ktime_t START = 1000000;
	struct clock_event_device *saved_dev_;
	static inline struct clock_event_device dev_;
};

// What the fake states' entry does next: how long the stay lasts and
// what it returns (the index asked for when `result` is unset).
struct fake_entry {
	u64 stay_ns;
	int result;
	bool use_result;
	unsigned int calls;
};
inline fake_entry fake_next;

inline int fake_enter(struct cpuidle_device *, struct cpuidle_driver *, int index)
{
	fake_next.calls++;
	unit_sched_clock_ns += fake_next.stay_ns;
	return fake_next.use_result ? fake_next.result : index;
}

// Three states: 1/1, 10/100 and 100/1000 µs of exit latency and target
// residency.
inline struct cpuidle_driver three_states()
{
	struct cpuidle_driver drv = {};
	drv.name = "fake_idle";
	const unsigned int lat[] = {1, 10, 100}, res[] = {1, 100, 1000};
	for (int i = 0; i < 3; i++) {
		drv.states[i].exit_latency = lat[i];
		drv.states[i].target_residency = res[i];
		drv.states[i].enter = fake_enter;
	}
	drv.state_count = 3;
	return drv;
}

// The Kirkwood states with their nanosecond fields, as registration makes
// them.
inline struct cpuidle_driver kirkwood_states()
{
	struct cpuidle_driver drv = {};
	drv.name = "kw";
	drv.states[0].exit_latency_ns = 1000;
	drv.states[0].target_residency_ns = 1000;
	drv.states[1].exit_latency_ns = 10000;
	drv.states[1].target_residency_ns = 100000000;
	drv.state_count = 2;
	return drv;
}

} // namespace idle_test
