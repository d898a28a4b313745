// The NTP discipline through adjtimex: what a request may do and with
// which right, the values it clamps, the leap seconds at midnight, the
// loop switched off, the old adjtime's slew, the remaining offset as a
// daemon reads it, and the tick length the boot option stretches.
#include "ovtest.h"
#include "time_fixture.h"

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/timex.h>

using namespace time_test;

namespace {

struct __kernel_timex request(unsigned int modes)
{
	struct __kernel_timex t = {};
	t.modes = modes;
	return t;
}

// The state after adjtimex sets the wall clock to a time and the status
// to PLL plus the given bits (synchronised).
void synchronised_at(time64_t sec, long nsec, int status)
{
	struct timespec64 ts = {sec, nsec};
	do_settimeofday64(&ts);
	struct __kernel_timex t = request(ADJ_STATUS | ADJ_MAXERROR);
	t.status = STA_PLL | status;
	t.maxerror = 0;
	do_adjtimex(&t);
}

// Runs the discipline's once-a-second step for the given wall second.
int second(time64_t secs)
{
	return second_overflow(secs);
}

} // namespace

OVTEST(ntp, requests_are_checked_and_clamped)
{
	fake_time ft;
	static const struct {
		const char *what;
		unsigned int modes;
		s64 value; // into the field the mode names
		int ret;
		s64 reply; // of that field
	} rows[] = {
		{"600 ppm is 500", ADJ_FREQUENCY, 39321600, TIME_ERROR, 32768000},
		{"-600 ppm is -500", ADJ_FREQUENCY, -39321600, TIME_ERROR, -32768000},
		{"100 ppm", ADJ_FREQUENCY, 6553600, TIME_ERROR, 6553600},
		{"0 ppm", ADJ_FREQUENCY, 0, TIME_ERROR, 0},
		{"maximum error above the limit", ADJ_MAXERROR, 20000000, TIME_ERROR, 16000000},
		{"negative estimated error", ADJ_ESTERROR, -5, TIME_ERROR, 0},
		{"time constant 20 in microseconds", ADJ_TIMECONST, 20, TIME_ERROR, 10},
		{"time constant -3 in microseconds", ADJ_TIMECONST, -3, TIME_ERROR, 4},
		{"time constant 3 in nanoseconds", ADJ_TIMECONST | ADJ_NANO, 3, TIME_ERROR, 3},
		{"TAI offset 37", ADJ_TAI, 37, TIME_ERROR, 37},
		{"TAI offset beyond 100,000 ignored", ADJ_TAI, 100001, TIME_ERROR, 37},
		{"negative TAI offset ignored", ADJ_TAI, -1, TIME_ERROR, 37},
		{"tick 9,000", ADJ_TICK, 9000, TIME_ERROR, 9000},
		{"tick 11,000", ADJ_TICK, 11000, TIME_ERROR, 11000},
		{"tick 8,999", ADJ_TICK, 8999, -EINVAL, 11000},
		{"tick 11,001", ADJ_TICK, 11001, -EINVAL, 11000},
		{"single shot without the offset bit", 0x8000, 0, -EINVAL, 0},
		{"set-offset microseconds 999,999", ADJ_SETOFFSET, 999999, TIME_ERROR, 0},
		{"set-offset microseconds 1,000,000", ADJ_SETOFFSET, 1000000, -EINVAL, 0},
		{"set-offset negative microseconds", ADJ_SETOFFSET, -1, -EINVAL, 0},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct __kernel_timex x = request(r.modes);
		s64 *field = r.modes & ADJ_FREQUENCY		   ? &x.freq
			     : r.modes & ADJ_MAXERROR		   ? &x.maxerror
			     : r.modes & ADJ_ESTERROR		   ? &x.esterror
			     : r.modes & (ADJ_TIMECONST | ADJ_TAI) ? &x.constant
			     : r.modes & ADJ_TICK		   ? &x.tick
								   : &x.time.tv_usec;
		*field = r.value;
		int ret = do_adjtimex(&x);
		EXPECT_EQ(ret, r.ret);
		if (ret < 0 || r.modes & (ADJ_SETOFFSET | 0x8000))
			continue;
		struct __kernel_timex now = request(0);
		do_adjtimex(&now);
		s64 got = r.modes & ADJ_FREQUENCY   ? now.freq
			  : r.modes & ADJ_MAXERROR  ? now.maxerror
			  : r.modes & ADJ_ESTERROR  ? now.esterror
			  : r.modes & ADJ_TIMECONST ? now.constant
			  : r.modes & ADJ_TAI	    ? now.tai
						    : now.tick;
		EXPECT_EQ(got, r.reply);
	}
	t->context = nullptr;
	// A tick of 11,000 µs is 10 % more: at once, in every tick.
	EXPECT_EQ(ntp_tick_length(), u64(4400000) << NTP_SCALE_SHIFT);
	EXPECT_EQ(tick_usec, 11000ul);
}

// The right to change the clock: a read needs none, a change or a slew
// needs CAP_SYS_TIME, reading the slew left needs none.
OVTEST(ntp, changes_need_the_right)
{
	fake_time ft;
	without_capability no_time(CAP_SYS_TIME);
	static const struct {
		unsigned int modes;
		int ret;
	} rows[] = {
		{0, TIME_ERROR},
		{ADJ_FREQUENCY, -EPERM},
		{ADJ_SETOFFSET, -EPERM},
		{ADJ_OFFSET_SINGLESHOT, -EPERM},
		{ADJ_OFFSET_SS_READ, TIME_ERROR},
	};
	for (const auto &r : rows) {
		struct __kernel_timex x = request(r.modes);
		x.freq = 65536;
		EXPECT_EQ(do_adjtimex(&x), r.ret);
	}
	EXPECT_EQ(time_freq, 0);
	EXPECT_EQ(time_adjust, 0l);
}

// A second inserted at midnight: armed on the first second with the
// insert bit, 23:59:59 shown twice (the second time as 23:59:60, with TAI
// one more), then waiting for the daemon to clear the bit.
OVTEST(ntp, leap_second_inserted)
{
	fake_time ft;
	synchronised_at(86400 - 3, 500000000, STA_INS);
	s32 tai = 0;
	struct __kernel_timex x = request(ADJ_TAI);
	x.constant = 37;
	do_adjtimex(&x);

	ovtest_capture_start();
	ft.advance_updating(1000000000); // 23:59:58.5
	EXPECT_EQ(time_state, TIME_INS);
	EXPECT_EQ(ntp_next_leap_sec, 86400ll);
	ft.advance_updating(1000000000); // 23:59:59.5
	x = request(0);
	EXPECT_EQ(do_adjtimex(&x), TIME_INS);
	EXPECT_EQ(x.tai, 37);
	ft.advance_updating(1000000000); // 23:59:60.5
	ovtest_capture_stop();
	EXPECT_LOGGED("Clock: inserting leap second 23:59:60 UTC\n");
	x = request(0);
	EXPECT_EQ(do_adjtimex(&x), TIME_OOP);
	EXPECT_EQ(x.time.tv_sec, 86399ll);
	EXPECT_EQ(x.tai, 38);
	ft.advance_updating(1000000000); // 00:00:00.5
	x = request(0);
	EXPECT_EQ(do_adjtimex(&x), TIME_WAIT);
	EXPECT_EQ(x.time.tv_sec, 86400ll);

	// Read right at midnight before the tick applied it: the reply
	// shows the leap itself.
	time_state = TIME_INS;
	ntp_next_leap_sec = 86400;
	struct timespec64 midnight = {86400, 0};
	tai = 37;
	x = request(0);
	struct audit_ntp_data ad = {};
	EXPECT_EQ(__do_adjtimex(&x, &midnight, &tai, &ad), TIME_OOP);
	EXPECT_EQ(x.time.tv_sec, 86399ll);
	EXPECT_EQ(x.tai, 38);
}

OVTEST(ntp, leap_second_deleted)
{
	fake_time ft;
	synchronised_at(86400 - 3, 500000000, STA_DEL);
	ovtest_capture_start();
	ft.advance_updating(1000000000); // 23:59:58.5: armed
	EXPECT_EQ(time_state, TIME_DEL);
	EXPECT_EQ(ntp_next_leap_sec, 86399ll);
	ft.advance_updating(1000000000); // 23:59:59 is skipped
	ovtest_capture_stop();
	EXPECT_LOGGED("Clock: deleting leap second 23:59:59 UTC\n");
	struct __kernel_timex x = request(0);
	EXPECT_EQ(do_adjtimex(&x), TIME_WAIT);
	EXPECT_EQ(x.time.tv_sec, 86400ll);
	// The daemon clears the bit: back to normal at the next second.
	x = request(ADJ_STATUS);
	x.status = STA_PLL;
	do_adjtimex(&x);
	ft.advance_updating(1000000000);
	EXPECT_EQ(time_state, TIME_OK);
}

// Switching the loop off drops a pending leap and the synchronisation.
OVTEST(ntp, clearing_the_loop_drops_the_leap)
{
	fake_time ft;
	synchronised_at(1000, 0, STA_INS);
	EXPECT_EQ(second(1001), 0);
	ASSERT_EQ(time_state, TIME_INS);
	struct __kernel_timex x = request(ADJ_STATUS);
	x.status = 0;
	EXPECT_EQ(do_adjtimex(&x), TIME_ERROR);
	EXPECT_EQ(time_state, TIME_OK);
	EXPECT_EQ(time_status, STA_UNSYNC);
	EXPECT_EQ(ntp_next_leap_sec, TIME64_MAX);
	EXPECT_EQ(ntp_get_next_leap(), KTIME_MAX);

	// With the loop off an offset changes nothing but the reply.
	x = request(ADJ_OFFSET);
	x.offset = 1000;
	do_adjtimex(&x);
	EXPECT_EQ(time_offset, 0);
	EXPECT_EQ(time_freq, 0);
}

// adjtime of 1,000 µs: 500 µs in each of two seconds, then nothing.
OVTEST(ntp, one_shot_slew_takes_two_seconds)
{
	fake_time ft;
	struct __kernel_timex x = request(ADJ_OFFSET_SINGLESHOT);
	x.offset = 1000;
	EXPECT_EQ(do_adjtimex(&x), TIME_ERROR);
	EXPECT_EQ(x.offset, 0);
	u64 base = tick_length_base;
	u64 extra = u64(2000) << NTP_SCALE_SHIFT; // 500 µs over 250 ticks
	second(1);
	EXPECT_EQ(tick_length, base + extra);
	x = request(ADJ_OFFSET_SS_READ);
	do_adjtimex(&x);
	EXPECT_EQ(x.offset, 500);
	second(2);
	EXPECT_EQ(tick_length, base + extra);
	second(3);
	EXPECT_EQ(tick_length, base);
	EXPECT_EQ(time_adjust, 0l);

	// A slew backwards of 700: 500, then the 200 left.
	x = request(ADJ_OFFSET_SINGLESHOT);
	x.offset = -700;
	do_adjtimex(&x);
	second(4);
	EXPECT_EQ(tick_length, base - extra);
	second(5);
	EXPECT_EQ(tick_length, base - (u64(800) << NTP_SCALE_SHIFT));
}

// The phase offset still to slew, as a daemon reads it: negative stays
// negative in microseconds too.
OVTEST(ntp, remaining_offset_keeps_its_sign)
{
	fake_time ft;
	static const struct {
		unsigned int modes;
		s64 offset;
	} rows[] = {
		{ADJ_MICRO, -5},
		{ADJ_NANO, -5000},
	};
	for (const auto &r : rows) {
		struct __kernel_timex x = request(r.modes);
		do_adjtimex(&x);
		time_offset = div_s64(-5000LL << NTP_SCALE_SHIFT, HZ);
		x = request(0);
		do_adjtimex(&x);
		EXPECT_EQ(x.offset, r.offset);
	}
}

// An offset through the loop: slewed a share a second, the frequency
// corrected by the phase-locked share.
OVTEST(ntp, offset_is_slewed_through_the_loop)
{
	fake_time ft;
	synchronised_at(1000, 0, 0);
	struct timespec64 later = {1000 + 16, 0};
	do_settimeofday64(&later);
	synchronised_at(1016, 0, 0);
	struct __kernel_timex x = request(ADJ_OFFSET | ADJ_NANO);
	x.offset = 1000000; // 1 ms
	do_adjtimex(&x);
	EXPECT_EQ(time_offset, div_s64(1000000LL << NTP_SCALE_SHIFT, HZ));
	x = request(0);
	do_adjtimex(&x);
	EXPECT_EQ(x.offset, 1000000);
	// A quarter (time constant 2: shift 4) goes into the next second.
	s64 before = time_offset;
	u64 base = tick_length_base;
	second(1017);
	EXPECT_EQ(tick_length - base, u64(before >> 4));
	EXPECT_EQ(time_offset, before - (before >> 4));
}

// "ntp_tick_adj=1000": every second is 1,000 ns longer.
OVTEST(ntp, tick_adjustment_stretches_every_second)
{
	fake_time ft;
	s64 saved = ntp_tick_adj;
	ntp_tick_adj = 1000LL << NTP_SCALE_SHIFT;
	ntp_clear();
	EXPECT_EQ(tick_length_base * HZ, u64(1000001000) << NTP_SCALE_SHIFT);
	EXPECT_EQ(tick_nsec, 4000004ul);
	ntp_tick_adj = saved;
	ntp_clear();
	EXPECT_EQ(tick_length_base, u64(4000000) << NTP_SCALE_SHIFT);
}
