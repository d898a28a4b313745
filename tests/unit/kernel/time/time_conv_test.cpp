// Time values at 250 Hz: the conversions' golden values (saturation
// included), negative nanoseconds, the overflow-safe sum, calendar
// conversion both ways, and a device's timecounter.
#include "ovtest.h"

#include <ovrin/jiffies.h>
#include <ovrin/ktime.h>
#include <ovrin/time.h>
#include <ovrin/timecounter.h>

OVTEST(time_conv, jiffies_golden_values)
{
	static const struct {
		const char *what;
		u64 got, want;
	} rows[] = {
		{"1 ms", __msecs_to_jiffies(1), 1},
		{"4 ms", __msecs_to_jiffies(4), 1},
		{"5 ms", __msecs_to_jiffies(5), 2},
		{"negative ms saturate", __msecs_to_jiffies(unsigned(-1)), 1073741822},
		{"4000 us", __usecs_to_jiffies(4000), 1},
		{"4001 us", __usecs_to_jiffies(4001), 2},
		{"us at the limit", __usecs_to_jiffies(4294959296u), 1073740},
		{"us past the limit saturate", __usecs_to_jiffies(4294959297u), 1073741822},
		{"jiffies to ms", jiffies_to_msecs(250), 1000},
		{"jiffies to us", jiffies_to_usecs(3), 12000},
		{"jiffies64 to ns", jiffies64_to_nsecs(5), 20000000},
		{"ns to jiffies64 truncates", nsecs_to_jiffies64(7999999), 1},
		{"jiffies to clock_t", u64(jiffies_to_clock_t(250)), 100},
		{"jiffies to clock_t rounds down", u64(jiffies_to_clock_t(3)), 1},
		{"64-bit jiffies to clock_t", jiffies_64_to_clock_t(5000000000ULL), 2000000000ULL},
		{"clock_t 100", clock_t_to_jiffies(100), 250},
		{"clock_t at the limit saturates", clock_t_to_jiffies(1717986900), 0xffffffff},
		{"clock_t below the limit", clock_t_to_jiffies(1717986899), 4294967247},
		{"ns to clock_t", nsec_to_clock_t(25000000), 2},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(r.got, r.want);
	}
	t->context = nullptr;
}

OVTEST(time_conv, timespec_to_jiffies_rounds_up_and_saturates)
{
	static const struct {
		struct timespec64 ts;
		unsigned long want;
	} rows[] = {
		{{0, 0}, 0},
		{{0, 1}, 1},
		{{0, 4000000}, 1},
		{{0, 4000001}, 2},
		{{1, 999999999}, 500},
		{{4294966, 0}, 1073741500},
		{{4294967, 0}, 1073741750},
		{{4294967, 999999999}, 1073741750},
		{{1LL << 40, 0}, 1073741750},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(timespec64_to_jiffies(&r.ts), r.want);
	}

	struct timespec64 ts;
	jiffies_to_timespec64(251, &ts);
	EXPECT_EQ(ts.tv_sec, 1LL);
	EXPECT_EQ(ts.tv_nsec, 4000000L);
}

OVTEST(time_conv, nanoseconds_are_never_negative)
{
	static const struct {
		s64 ns;
		time64_t sec;
		long nsec;
	} rows[] = {
		{0, 0, 0},
		{1, 0, 1},
		{1500000000, 1, 500000000},
		{-1, -1, 999999999},
		{-999999999, -1, 1},
		{-1000000000, -1, 0},
		{-1000000001, -2, 999999999},
		{KTIME_MIN, -9223372037LL, 145224192},
	};
	for (const auto &r : rows) {
		struct timespec64 ts = ns_to_timespec64(r.ns);
		EXPECT_EQ(ts.tv_sec, r.sec);
		EXPECT_EQ(ts.tv_nsec, r.nsec);
	}
	struct __kernel_old_timeval tv = ns_to_kernel_old_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1L);
	EXPECT_EQ(tv.tv_usec, 999999L);
}

OVTEST(time_conv, sums_normalise_and_saturate)
{
	struct timespec64 ts;
	set_normalized_timespec64(&ts, 5, -1);
	EXPECT_EQ(ts.tv_sec, 4LL);
	EXPECT_EQ(ts.tv_nsec, 999999999L);
	set_normalized_timespec64(&ts, 5, 2999999999LL);
	EXPECT_EQ(ts.tv_sec, 7LL);
	EXPECT_EQ(ts.tv_nsec, 999999999L);

	ts = timespec64_add_safe({1, 600000000}, {2, 600000000});
	EXPECT_EQ(ts.tv_sec, 4LL);
	EXPECT_EQ(ts.tv_nsec, 200000000L);
	ts = timespec64_add_safe({TIME64_MAX - 1, 600000000}, {1, 600000000});
	EXPECT_EQ(ts.tv_sec, TIME64_MAX);
	EXPECT_EQ(ts.tv_nsec, 0L);

	EXPECT_EQ(ktime_add_safe(KTIME_MAX - 5, 10), KTIME_MAX);
	EXPECT_EQ(ktime_add_safe(6, 4), 10LL);
	EXPECT_EQ(ktime_set(KTIME_SEC_MAX, 0), KTIME_MAX);
	EXPECT_EQ(__ktime_divns(-7000000000001LL, 1000000000000LL), -7LL);
	EXPECT_EQ(__ktime_divns(9000000000000000000LL, 3LL << 33), 349245965LL);
}

OVTEST(time_conv, calendar_both_ways)
{
	static const struct {
		time64_t secs;
		unsigned year, mon, day, hour, min, sec;
		int wday, yday;
	} rows[] = {
		{0, 1970, 1, 1, 0, 0, 0, 4, 0},
		{-1, 1969, 12, 31, 23, 59, 59, 3, 364},
		{951782400, 2000, 2, 29, 0, 0, 0, 2, 59}, // a leap day
		{951868800, 2000, 3, 1, 0, 0, 0, 3, 60},
		{4107542400LL, 2100, 3, 1, 0, 0, 0, 1, 59}, // 2100 is no leap year
		{-2208988800LL, 1900, 1, 1, 0, 0, 0, 1, 0},
		{4102444799LL, 2099, 12, 31, 23, 59, 59, 4, 364},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(mktime64(r.year, r.mon, r.day, r.hour, r.min, r.sec), r.secs);
		struct tm tm;
		time64_to_tm(r.secs, 0, &tm);
		EXPECT_EQ(tm.tm_year, long(r.year) - 1900);
		EXPECT_EQ(tm.tm_mon, int(r.mon) - 1);
		EXPECT_EQ(tm.tm_mday, int(r.day));
		EXPECT_EQ(tm.tm_hour, int(r.hour));
		EXPECT_EQ(tm.tm_min, int(r.min));
		EXPECT_EQ(tm.tm_sec, int(r.sec));
		EXPECT_EQ(tm.tm_wday, r.wday);
		EXPECT_EQ(tm.tm_yday, r.yday);
	}

	// Hour 24 is midnight at the end of the day; an offset moves the day.
	EXPECT_EQ(mktime64(2000, 2, 28, 24, 0, 0), 951782400LL);
	struct tm tm;
	time64_to_tm(951782400, -1, &tm);
	EXPECT_EQ(tm.tm_mday, 28);
	EXPECT_EQ(tm.tm_hour, 23);
}

namespace {
u64 tc_counter;
u64 read_tc(const struct cyclecounter *)
{
	return tc_counter;
}
} // namespace

OVTEST(time_conv, timecounter_carries_fractions_and_looks_back)
{
	// 3 ns per cycle in 2^1 fixed point: mult 3, shift 1 is 1.5 ns.
	const struct cyclecounter cc = {read_tc, 0xffff, 3, 1};
	struct timecounter tc;
	tc_counter = 0xfff0;
	timecounter_init(&tc, &cc, 1000);
	tc_counter = 0xfff1; // one cycle: 1.5 ns, half a nanosecond carried
	EXPECT_EQ(timecounter_read(&tc), 1001ull);
	tc_counter = 0x0000; // wrapped, 15 cycles later: 22.5 + 0.5
	EXPECT_EQ(timecounter_read(&tc), 1024ull);
	// A stamp 4 cycles back and one 4 cycles ahead of the last read.
	EXPECT_EQ(timecounter_cyc2time(&tc, 0xfffc), 1018ull);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x0004), 1030ull);
}
