// The ladder and menu governors over the Kirkwood states (WFI 1/1 µs, DDR
// self-refresh 10/100000 µs): the ladder's climb and fall, the menu's
// prediction from the next timer, its correction and the repeating stays.
#include "idle_fixture.h"

#include <ovrin/pm_qos.h>

using namespace idle_test;

namespace {

struct governed {
	struct cpuidle_driver drv = kirkwood_states();
	struct cpuidle_device dev = {};
};

// One idle period as the idle loop runs it: select, a stay of the given
// length in the chosen state, reflect.
int period(int (*select)(struct cpuidle_driver *, struct cpuidle_device *, bool *),
	   void (*reflect)(struct cpuidle_device *, int), governed &g, u64 stay_ns, bool *stop_tick = nullptr)
{
	bool stop = true;
	int idx = select(&g.drv, &g.dev, &stop);
	if (stop_tick)
		*stop_tick = stop;
	g.dev.last_residency_ns = stay_ns;
	reflect(&g.dev, idx);
	return idx;
}

} // namespace

OVTEST(idle_governors, no_latency_allowed_means_the_first_state)
{
	core_scope scope;
	tick_view tick;
	struct pm_qos_request qos = {};
	cpu_latency_qos_add_request(&qos, 0);
	tick.next_event_in(1000000000);
	governed g;
	ladder_enable_device(&g.drv, &g.dev);
	g.dev.last_state_idx = 1;
	g.dev.last_residency_ns = 1000000000;
	bool stop = true;
	EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, &stop), 0);
	menu_enable_device(&g.drv, &g.dev);
	EXPECT_EQ(menu_select(&g.drv, &g.dev, &stop), 0);
	cpu_latency_qos_remove_request(&qos);
}

// Stays of 2001 ns in WFI (1001 ns past its exit latency, over its
// promotion time of 1000 ns) promote on the fourth select; one stay in DDR
// SR shorter than 10 µs past its latency demotes at once.
OVTEST(idle_governors, ladder_climbs_and_falls)
{
	core_scope scope;
	governed g;
	ASSERT_EQ(ladder_enable_device(&g.drv, &g.dev), 0);
	EXPECT_EQ(g.dev.last_state_idx, 0);
	g.dev.last_residency_ns = 2001;
	for (int i = 1; i <= 3; i++)
		EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);
	EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 1);
	EXPECT_EQ(g.dev.last_state_idx, 1);

	g.dev.last_residency_ns = 10000 + 9999;
	EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);

	// Exactly the promotion time is not over it.
	ladder_enable_device(&g.drv, &g.dev);
	g.dev.last_residency_ns = 2000;
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);

	// A stay shorter than the exit latency is measured modulo 2^64: long.
	ladder_enable_device(&g.drv, &g.dev);
	g.dev.last_residency_ns = 500;
	for (int i = 1; i <= 3; i++)
		EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);
	EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 1);

	// Disabled while it is the state in use, DDR SR is left at once, long
	// stays or not, and never climbed to again.
	g.dev.states_usage[1].disable = 1;
	g.dev.last_residency_ns = 1000000000;
	EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(ladder_select_state(&g.drv, &g.dev, nullptr), 0);

	// Reflect follows the entered state, but not state 0 or refusals.
	g.dev.last_state_idx = 1;
	ladder_reflect(&g.dev, 0);
	ladder_reflect(&g.dev, -16);
	EXPECT_EQ(g.dev.last_state_idx, 1);
}

// Each row: eight earlier periods of the given stay (filling the ring of
// recent stays), then one select with the next timer at the given time.
OVTEST(idle_governors, menu_choices)
{
	const struct {
		const char *row;
		u64 next_timer_ns;
		u64 earlier_stay_ns;
		int earlier_periods;
		bool tick_woke;
		int index;
		bool stop_tick;
	} rows[] = {
		{"timer 50 ms away: shorter than DDR SR's residency", 50000000, 0, 0, false, 0, true},
		{"timer 200 ms away, long stays", 200000000, 200001000, 8, false, 1, true},
		{"timer 200 ms away, stays of 200 us", 200000000, 201000, 8, false, 0, false},
		// A predicted stay of a tick or more stops the tick even when DDR
		// SR does not pay: a tick kept running would end every stay early
		// and, counted as 45 ms, keep the prediction there for good.
		{"every stay ended by the tick counts 45 ms", 200000000, 200001000, 8, true, 0, true},
		{"timer 200 ms away, stays of 20 ms", 200000000, 20001000, 8, false, 0, true},
		// Stays measured 1 us short of their length (WFI's exit latency):
		// 4 ms exactly is one tick, a microsecond less is not.
		{"timer 200 ms away, stays of one tick", 200000000, 4001000, 8, false, 0, true},
		{"timer 200 ms away, stays just under a tick", 200000000, 4000999, 8, false, 0, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		core_scope scope;
		tick_view tick;
		governed g;
		menu_enable_device(&g.drv, &g.dev);
		tick.next_event_in(r.next_timer_ns);
		for (int i = 0; i < r.earlier_periods; i++) {
			tick.tick_ends_stay(r.tick_woke);
			period(menu_select, menu_reflect, g, r.earlier_stay_ns);
		}
		bool stop = true;
		EXPECT_EQ(menu_select(&g.drv, &g.dev, &stop), r.index);
		EXPECT_EQ(stop, r.stop_tick);
	}
}

// The ring of recent stays holds eight: eight short stays then eight
// long ones leave no trace of the short ones; seven long ones do.
OVTEST(idle_governors, menu_ring_of_stays_wraps)
{
	const struct {
		int long_periods;
		int index;
	} rows[] = {{8, 1}, {7, 0}};
	for (const auto &r : rows) {
		core_scope scope;
		tick_view tick;
		governed g;
		menu_enable_device(&g.drv, &g.dev);
		tick.next_event_in(200000000);
		for (int i = 0; i < 8; i++)
			period(menu_select, menu_reflect, g, 201000);
		for (int i = 0; i < r.long_periods; i++)
			period(menu_select, menu_reflect, g, 200001000);
		bool stop = true;
		EXPECT_EQ(menu_select(&g.drv, &g.dev, &stop), r.index);
	}
}
