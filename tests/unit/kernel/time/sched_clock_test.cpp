// The scheduler clock: the factors and wrap of registered counters, the
// faster counter winning, time going on across a change of counter, the
// jiffies fallback, and a suspend that does not count.
#include "ovtest.h"
#include "time_fixture.h"
#include "../../../../kernel/time/sched_clock_internal.h"

#include <ovrin/sched_clock.h>

using namespace time_test;

namespace {

u64 slow_counter, fast_counter;
u64 read_slow(void)
{
	return slow_counter;
}
u64 read_fast(void)
{
	return fast_counter;
}

// The clock as it was before the test, put back afterwards, with its
// refresh timer (which the test's fake_time holds back meanwhile).
class saved_clock {
public:
	saved_clock() : saved_(cd), timer_(sched_clock_timer) {}
	~saved_clock()
	{
		hrtimer_cancel(&sched_clock_timer);
		cd = saved_;
		sched_clock_timer = timer_;
	}
	const struct clock_data &initial() const { return saved_; }

private:
	struct clock_data saved_;
	struct hrtimer timer_;
};

const struct clock_read_data &in_use()
{
	unsigned int seq;
	return *sched_clock_read_begin(&seq);
}

} // namespace

OVTEST(sched_clock, registration_factors_and_the_faster_counter)
{
	fake_time ft;
	saved_clock saved;
	cd.rate = 0;

	static const struct {
		const char *what;
		u64 (*read)(void);
		int bits;
		unsigned long rate;
		bool taken;
		u32 mult, shift;
		u64 wrap;
		const char *message;
	} rows[] = {
		{"1 kHz", read_slow, 32, 1000, true, 4096000000u, 12, 2147483647500000ULL,
		 "sched_clock: 32 bits at 1kHz, resolution 1000000ns, wraps every 2147483647500000ns\n"},
		{"6.25 MHz", read_fast, 32, 6250000, true, 335544320u, 21, 343597383600ULL,
		 "sched_clock: 32 bits at 6MHz, resolution 160ns, wraps every 343597383600ns\n"},
		{"slower again", read_slow, 32, 1000, false, 335544320u, 21, 343597383600ULL, nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		slow_counter += 7;
		fast_counter += 7000;
		u64 before = sched_clock();
		ovtest_capture_start();
		sched_clock_register(r.read, r.bits, r.rate);
		ovtest_capture_stop();
		EXPECT_EQ(in_use().read_sched_clock == r.read, r.taken);
		EXPECT_EQ(in_use().mult, r.mult);
		EXPECT_EQ(in_use().shift, r.shift);
		EXPECT_EQ(u64(cd.wrap_kt), r.wrap);
		if (r.message)
			EXPECT_LOGGED(r.message);
		else
			EXPECT_EQ(ovtest_captured()[0], 0);
		// No jump at the change of counter.
		EXPECT_EQ(sched_clock(), before);
	}
	t->context = nullptr;

	// 160 ns a cycle, through the counter's wrap.
	u64 now = sched_clock();
	fast_counter += 1000;
	EXPECT_EQ(sched_clock(), now + 160000);
	fast_counter = (fast_counter & ~0xffffffffULL) + 0x100000000ULL + 5;
	u64 wrapped = sched_clock();
	EXPECT_LT(wrapped - now, 687194767360ull);
}

OVTEST(sched_clock, jiffies_fallback_and_suspend)
{
	fake_time ft;
	saved_clock saved;
	// Nothing registered yet (the image registered its own counter) and no
	// refresh timer: every reading is 0.
	cd = saved.initial();
	cd.rate = 0;
	cd.actual_read_sched_clock = jiffy_sched_clock_read;
	sched_clock_timer = {};
	cd.read_data[0].sched_clock_mask = 0;
	cd.read_data[0].epoch_ns = 0;
	cd.read_data[0].epoch_cyc = 0;
	cd.read_data[0].mult = NSEC_PER_SEC / HZ;
	cd.read_data[0].shift = 0;
	cd.read_data[0].read_sched_clock = cd.actual_read_sched_clock;
	EXPECT_EQ(sched_clock(), 0ull);

	ovtest_capture_start();
	generic_sched_clock_init();
	ovtest_capture_stop();
	EXPECT_LOGGED("sched_clock: 32 bits at 250 Hz, resolution 4000000ns, wraps every 8589934590000000ns\n");
	EXPECT_EQ(in_use().mult, 4096000000u);
	EXPECT_EQ(in_use().shift, 10u);
	u64 start = sched_clock();
	jiffies_64 += 3;
	EXPECT_EQ(sched_clock(), start + 12000000);

	// Suspended time does not count.
	EXPECT_EQ(sched_clock_suspend(), 0);
	u64 frozen = sched_clock();
	jiffies_64 += 250;
	EXPECT_EQ(sched_clock(), frozen);
	sched_clock_resume();
	EXPECT_EQ(sched_clock(), frozen);
	jiffies_64 += 1;
	EXPECT_EQ(sched_clock(), frozen + 4000000);
	EXPECT_EQ(local_clock(), sched_clock());
	// The refresh timer stops with the suspend.
	sched_clock_suspend();
	jiffies_64 -= 254;
}
