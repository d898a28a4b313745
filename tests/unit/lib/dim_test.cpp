// Dynamic interrupt moderation: measurement windows of 64 events, the
// network walk to a top and its parking (on top, tired), the profile
// tables, a window without time, and the RDMA decision's drop to the first
// profile.
#include "ovtest.h"

#include "../kernel/time/time_fixture.h"

#include <ovrin/dim.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace {

// The driver's work item: applies the profile and measures again.
void apply_profile(struct work_struct *work)
{
	struct dim *dim = container_of(work, struct dim, work);
	dim->state = DIM_START_MEASURE;
}

struct net_fixture {
	struct dim dim;
	u32 pkts = 0, bytes = 0;
	u16 events = 0;

	net_fixture()
	{
		memset(&dim, 0, sizeof dim);
		INIT_WORK(&dim.work, apply_profile);
		dim.tune_state = DIM_GOING_RIGHT;
		dim.profile_ix = NET_DIM_DEFAULT_PROFILE_IX;
		window(0, 0, 1); // the first sample starts the measurement
	}
	// One sample nevents after the last, dt_us after the window's start.
	void window(u16 nevents, u32 nbytes, u32 dt_us)
	{
		events = u16(events + nevents);
		bytes += nbytes;
		pkts += nbytes / 1000;
		struct dim_sample s = {};
		s.time = dim.start_sample.time + ktime_t(dt_us) * 1000;
		s.event_ctr = events;
		s.pkt_ctr = pkts;
		s.byte_ctr = bytes;
		net_dim(&dim, s);
		flush_scheduled_work();
		// After a new profile the next interrupt starts measuring again.
		if (dim.state == DIM_START_MEASURE) {
			s.time = dim.start_sample.time;
			net_dim(&dim, s);
		}
	}
};

} // namespace

OVTEST(dim, windows_of_64_events)
{
	net_fixture f;
	EXPECT_EQ(f.dim.state, DIM_MEASURE_IN_PROGRESS);
	f.window(63, 63000, 1000);
	EXPECT_EQ(f.dim.prev_stats.bpms, 0); // nothing measured yet
	// Two samples in the same microsecond: no decision.
	f.window(1, 1000, 0);
	EXPECT_EQ(f.dim.prev_stats.bpms, 0);
	EXPECT_EQ(f.dim.profile_ix, 1);
	f.window(0, 0, 1000); // 64 events, 64000 bytes in a millisecond
	EXPECT_EQ(f.dim.prev_stats.bpms, 64000);
	EXPECT_EQ(f.dim.prev_stats.ppms, 64);
	EXPECT_EQ(f.dim.prev_stats.epms, 64);
	EXPECT_EQ(f.dim.profile_ix, 2); // better than nothing: one step right
	EXPECT_EQ(f.dim.state, DIM_MEASURE_IN_PROGRESS);
}

OVTEST(dim, walk_parks_on_top_and_when_tired)
{
	net_fixture f;
	u32 rate = 64000;
	for (int i = 0; i < 3; i++) {
		f.window(64, rate, 1000);
		rate = rate * 3 / 2; // every window better
	}
	EXPECT_EQ(f.dim.profile_ix, 4);
	EXPECT_EQ(f.dim.tune_state, DIM_GOING_RIGHT);
	f.window(64, rate, 1000); // at the edge: park on top
	EXPECT_EQ(f.dim.tune_state, DIM_PARKING_ON_TOP);
	EXPECT_EQ(f.dim.profile_ix, 4);
	struct dim_stats parked = f.dim.prev_stats;
	// The same rates keep it parked (the reference stays the old window's).
	for (int i = 0; i < 3; i++)
		f.window(64, rate * 102 / 100, 1000);
	EXPECT_EQ(f.dim.tune_state, DIM_PARKING_ON_TOP);
	EXPECT_EQ(f.dim.prev_stats.bpms, parked.bpms);
	// A change leaves parking towards the other side.
	f.window(64, rate * 2, 1000);
	EXPECT_EQ(f.dim.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(f.dim.profile_ix, 3);

	// Tired after 10 steps: parked for 10 windows, then walking again.
	f.dim.tune_state = DIM_GOING_LEFT;
	f.dim.tired = 10;
	f.window(64, rate * 4, 1000);
	EXPECT_EQ(f.dim.tune_state, DIM_PARKING_TIRED);
	EXPECT_EQ(f.dim.profile_ix, 3);
	for (int i = 0; i < 9; i++)
		f.window(64, rate * 4, 1000);
	EXPECT_EQ(f.dim.tune_state, DIM_PARKING_TIRED);
	f.window(64, rate * 4, 1000);
	EXPECT_EQ(f.dim.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(f.dim.profile_ix, 2);
}

OVTEST(dim, profile_tables_and_helpers)
{
	struct dim_cq_moder m = net_dim_get_def_tx_moderation(DIM_CQ_PERIOD_MODE_START_FROM_CQE);
	EXPECT_EQ(m.usec, 8);
	EXPECT_EQ(m.pkts, 64);
	EXPECT_EQ(m.comps, 0);
	EXPECT_EQ(m.cq_period_mode, 1);
	m = net_dim_get_rx_moderation(DIM_CQ_PERIOD_MODE_START_FROM_EQE, 4);
	EXPECT_EQ(m.usec, 256);
	EXPECT_EQ(m.pkts, 256);
	m = net_dim_get_def_rx_moderation(DIM_CQ_PERIOD_MODE_START_FROM_CQE);
	EXPECT_EQ(m.usec, 8);
	EXPECT_EQ(m.pkts, 128);

	struct dim d = {};
	d.tune_state = DIM_GOING_RIGHT;
	d.steps_left = 2;
	d.steps_right = 1;
	EXPECT_TRUE(dim_on_top(&d));
	dim_turn(&d);
	EXPECT_EQ(d.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(d.steps_left, 0);
	EXPECT_FALSE(dim_on_top(&d));

	// Rates round up; counters wrap.
	struct dim_sample a = {}, b = {};
	a.time = 0;
	b.time = 3000; // 3 us
	a.pkt_ctr = 0xfffffffe;
	b.pkt_ctr = 1; // 3 packets
	struct dim_stats s;
	EXPECT_TRUE(dim_calc_stats(&a, &b, &s));
	EXPECT_EQ(s.ppms, 1000);
	EXPECT_EQ(s.epms, 21334);
	b.time = 999;
	EXPECT_FALSE(dim_calc_stats(&a, &b, &s));
}

OVTEST(dim, rdma_drops_to_the_first_profile)
{
	time_test::fake_time ftime(1000000000);
	struct dim d;
	memset(&d, 0, sizeof d);
	INIT_WORK(&d.work, apply_profile);
	d.tune_state = DIM_GOING_RIGHT;
	d.profile_ix = 5;
	rdma_dim(&d, 1); // starts the measurement
	EXPECT_EQ(d.state, DIM_MEASURE_IN_PROGRESS);
	for (int i = 0; i < 63; i++) {
		ftime.advance(10000);
		rdma_dim(&d, 1);
	}
	EXPECT_EQ(d.profile_ix, 5);
	ftime.advance(10000);
	rdma_dim(&d, 1); // 64 events, one completion each: ratio 100 <= 250
	EXPECT_EQ(d.profile_ix, 0);
	EXPECT_EQ(d.state, DIM_APPLY_NEW_PROFILE);
	flush_scheduled_work();
	rdma_dim(&d, 1);
	for (int i = 0; i < 64; i++) {
		ftime.advance(10000);
		rdma_dim(&d, 4); // four times the completions: better, a step right
	}
	EXPECT_EQ(d.profile_ix, 1);
	flush_scheduled_work();
}
