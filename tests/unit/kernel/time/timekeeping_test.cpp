// The timekeeping core on a fake counter: the tick interval's factors,
// accumulation after a long idle, a change of clock source and shift,
// the clocks' agreement, setting the clock within its limits, a leap
// second, and settimeofday's zone.
#include "ovtest.h"
#include "time_fixture.h"
#include "../../../../kernel/time/timekeeping_internal.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/time.h>

using namespace time_test;

namespace {

const struct timekeeper &tk()
{
	return tk_core.timekeeper;
}

struct timespec64 real_now()
{
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	return ts;
}

} // namespace

OVTEST(timekeeping, tick_interval_of_a_200mhz_counter)
{
	fake_time ft(200000000);
	EXPECT_EQ(tk().tkr_mono.clock, &fake_cs);
	EXPECT_EQ(tk().cycle_interval, 800000ull);
	EXPECT_EQ(tk().xtime_interval, 4000000ull << 29);
	EXPECT_EQ(tk().xtime_remainder, 0ll);
	EXPECT_EQ(tk().ntp_error_shift, 3u);
	EXPECT_EQ(ktime_get_resolution_ns(), 5u);
}

OVTEST(timekeeping, long_idle_is_accumulated_in_one_update)
{
	fake_time ft;
	const struct timespec64 start = {1000, 5};
	EXPECT_EQ(do_settimeofday64(&start), 0);
	u64 sec = tk().xtime_sec, raw = tk().raw_sec;
	// Every second crossed adds 500 µs to the error bound.
	time_maxerror = 0;
	ktime_t mono = ktime_get();

	// Less than a tick (800,000 cycles of 5 ns): nothing to do.
	fake_cycles += 799999;
	update_wall_time();
	EXPECT_EQ(tk().xtime_sec, sec);
	// Five seconds and one cycle later, one update takes all whole ticks.
	fake_cycles += 1000000001 - 799999;
	update_wall_time();
	EXPECT_EQ(tk().xtime_sec, sec + 5);
	EXPECT_EQ(tk().raw_sec, raw + 5);
	EXPECT_EQ(time_maxerror, 5 * 500l);
	EXPECT_EQ(ktime_get() - mono, 5000000005ll);
	// The cycle left over waits for the next update.
	EXPECT_EQ(tk().tkr_mono.xtime_nsec >> tk().tkr_mono.shift, 5ull);
	EXPECT_EQ(real_now().tv_nsec, 10l);
}

OVTEST(timekeeping, clock_source_change_keeps_time_continuous)
{
	fake_time ft(1000000000);
	// Two views of a 1 GHz counter, with shifts 10 and 20.
	static struct clocksource cs10, cs20;
	static const struct {
		struct clocksource *cs;
		u32 shift;
	} views[] = {{&cs10, 10}, {&cs20, 20}};
	for (auto [cs, shift] : views) {
		*cs = {};
		cs->read = fake_read;
		cs->mask = CLOCKSOURCE_MASK(32);
		cs->name = shift == 10 ? "shift10" : "shift20";
		cs->mult = 1u << shift;
		cs->shift = shift;
		cs->flags = CS_FLAG_CONTINUOUS | CS_FLAG_VALID_FOR_HRES;
		__clocksource_update_freq_scale(cs, 1, 0);
	}
	EXPECT_EQ(timekeeping_notify(&cs10), 0);
	fake_cycles += 1234567;
	ktime_t mono = ktime_get(), raw = ktime_get_raw(), real = ktime_get_real();
	u64 nsec = tk().tkr_mono.xtime_nsec >> tk().tkr_mono.shift;

	EXPECT_EQ(timekeeping_notify(&cs20), 0);
	EXPECT_EQ(tk().tkr_mono.shift, 20u);
	// The nanoseconds since the last tick were taken in first.
	EXPECT_EQ(tk().tkr_mono.xtime_nsec >> 20, nsec + 1234567);
	EXPECT_EQ(tk().tkr_mono.xtime_nsec & ((1u << 20) - 1), 0ull);
	EXPECT_EQ(ktime_get(), mono);
	EXPECT_EQ(ktime_get_raw(), raw);
	EXPECT_EQ(ktime_get_real(), real);
	fake_cycles += 1000;
	EXPECT_EQ(ktime_get(), mono + 1000);
	EXPECT_EQ(ktime_get_raw(), raw + 1000);
	// Back to a clock that needs the 11%-room check: no change either.
	EXPECT_EQ(timekeeping_notify(&fake_cs), 0);
	EXPECT_EQ(ktime_get(), mono + 1000);
}

OVTEST(timekeeping, clocks_agree)
{
	fake_time ft;
	struct timespec64 ts = {1700000000, 999999999};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	for (int step = 0; step < 4; step++) {
		t->context = step == 0 ? "just set" : "after ticks";
		ktime_t mono = ktime_get();
		ktime_t real = ktime_get_real();
		EXPECT_EQ(real - mono, tk().offs_real);
		EXPECT_EQ(ktime_get_boottime(), mono);
		EXPECT_EQ(ktime_get_clocktai() - real, s64(tk().tai_offset) * NSEC_PER_SEC);
		EXPECT_EQ(ktime_get_mono_fast_ns(), u64(mono));
		EXPECT_EQ(ktime_get_real_fast_ns(), u64(real));
		EXPECT_EQ(ktime_get_boot_fast_ns(), u64(mono));
		struct ktime_timestamps snap;
		ktime_get_fast_timestamps(&snap);
		EXPECT_EQ(snap.mono, u64(mono));
		EXPECT_EQ(snap.real, u64(real));
		struct timespec64 m;
		ktime_get_ts64(&m);
		EXPECT_EQ(timespec64_to_ns(&m), mono);
		struct timespec64 r = real_now();
		EXPECT_EQ(timespec64_to_ns(&r), real);
		struct timespec64 boot;
		getboottime64(&boot);
		EXPECT_EQ(timespec64_to_ns(&boot), real - mono);
		EXPECT_LE(ktime_get_coarse_real(), real);
		ft.advance(4000000ULL * 3 + 17);
		update_wall_time();
	}
	t->context = nullptr;
	// The raw clock is not steered: it runs with the monotonic one.
	ktime_t raw0 = ktime_get_raw(), mono0 = ktime_get();
	ft.advance(123456789);
	EXPECT_EQ(ktime_get_raw() - raw0, ktime_get() - mono0);
}

OVTEST(timekeeping, setting_the_clock_within_its_limits)
{
	fake_time ft;
	ft.advance(10ULL * NSEC_PER_SEC); // ten seconds of uptime
	static const struct {
		const char *what;
		struct timespec64 ts;
		int ret;
	} rows[] = {
		{"the last settable second", {8277292035LL, 999999999}, 0},
		{"one beyond", {8277292036LL, 0}, -EINVAL},
		{"nanoseconds out of range", {100, 1000000000}, -EINVAL},
		{"negative nanoseconds", {100, -1}, -EINVAL},
		{"negative seconds", {-1, 0}, -EINVAL},
		{"before boot", {5, 0}, -EINVAL},
		{"after boot", {20, 0}, 0},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct timespec64 before = real_now();
		unsigned int set_seq = tk().clock_was_set_seq;
		EXPECT_EQ(do_settimeofday64(&r.ts), r.ret);
		struct timespec64 after = real_now();
		if (r.ret == 0) {
			EXPECT_EQ(after.tv_sec, r.ts.tv_sec);
			EXPECT_EQ(after.tv_nsec, r.ts.tv_nsec);
		} else {
			EXPECT_EQ(after.tv_sec, before.tv_sec);
		}
		// Valid or not past the first check, the update runs.
		if (timespec64_valid_settod(&r.ts))
			EXPECT_EQ(tk().clock_was_set_seq, set_seq + 1);
	}
	t->context = nullptr;

	// Offsets: a nanosecond back is fine well after boot; nanoseconds of a
	// whole second never are.
	struct timespec64 back = {-1, 999999999};
	ktime_t real = ktime_get_real();
	EXPECT_EQ(timekeeping_inject_offset(&back), 0);
	EXPECT_EQ(ktime_get_real(), real - 1);
	struct timespec64 bad = {0, 1000000000};
	EXPECT_EQ(timekeeping_inject_offset(&bad), -EINVAL);
	struct timespec64 far_back = {-100, 0};
	EXPECT_EQ(timekeeping_inject_offset(&far_back), -EINVAL);
}

OVTEST(timekeeping, inserted_leap_second)
{
	fake_time ft;
	struct timespec64 ts = {86399, 500000000};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	ktime_t mono = ktime_get();
	struct timespec64 wtm = tk().wall_to_monotonic;
	s32 tai = tk().tai_offset;
	unsigned int set_seq = tk().clock_was_set_seq;

	// A second inserted at this midnight: 23:59:60.
	time_status |= STA_INS;
	time_state = TIME_INS;
	ntp_next_leap_sec = 86400;
	ft.advance(600000000);
	update_wall_time();
	EXPECT_EQ(real_now().tv_sec, 86399ll);
	EXPECT_EQ(tk().wall_to_monotonic.tv_sec, wtm.tv_sec + 1);
	EXPECT_EQ(tk().tai_offset, tai + 1);
	EXPECT_EQ(ktime_get_clocktai() - ktime_get_real(), s64(tai + 1) * NSEC_PER_SEC);
	EXPECT_EQ(ktime_get(), mono + 600000000);
	EXPECT_GT(tk().clock_was_set_seq, set_seq);
	ft.advance(1000000000);
	update_wall_time();
	EXPECT_EQ(real_now().tv_sec, 86400ll);
}

// The first settimeofday that carries a zone is the only one that may
// warp the clock: this test must be the first to pass one that passes
// the checks.
OVTEST(timekeeping, settimeofday_zone)
{
	fake_time ft;
	struct timespec64 ts = {1000000, 0};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	struct timezone zone = {60, 0};

	// Without the right, nothing changes.
	{
		without_capability no_time(CAP_SYS_TIME);
		EXPECT_EQ(do_sys_settimeofday64(nullptr, &zone), -EPERM);
		EXPECT_EQ(do_sys_settimeofday64(&ts, nullptr), -EPERM);
	}
	EXPECT_EQ(sys_tz.tz_minuteswest, 0);

	// A local-time persistent clock: the first zone moves the clock on
	// by the zone, once.
	EXPECT_EQ(do_sys_settimeofday64(nullptr, &zone), 0);
	EXPECT_EQ(real_now().tv_sec, 1003600ll);
	EXPECT_EQ(persistent_clock_is_local, 1);
	EXPECT_EQ(do_sys_settimeofday64(nullptr, &zone), 0);
	EXPECT_EQ(real_now().tv_sec, 1003600ll);

	static const struct {
		int minuteswest;
		int ret;
	} zones[] = {{900, 0}, {-900, 0}, {901, -EINVAL}, {-901, -EINVAL}, {0, 0}};
	for (const auto &z : zones) {
		struct timezone tz = {z.minuteswest, 3};
		struct timezone old = sys_tz;
		EXPECT_EQ(do_sys_settimeofday64(nullptr, &tz), z.ret);
		EXPECT_EQ(sys_tz.tz_minuteswest, z.ret ? old.tz_minuteswest : z.minuteswest);
	}
	// A bad time is refused before the zone is looked at.
	struct timespec64 bad = {-1, 0};
	zone.tz_minuteswest = 30;
	EXPECT_EQ(do_sys_settimeofday64(&bad, &zone), -EINVAL);
	EXPECT_EQ(sys_tz.tz_minuteswest, 0);
	sys_tz = {0, 0};
}
