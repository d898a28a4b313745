// Nanosecond time kept from a device's free-running cycle counter, with
// the fractional nanoseconds carried so that many small reads lose
// nothing.
#include <ovrin/timecounter.h>

extern "C" void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

extern "C" u64 timecounter_read(struct timecounter *tc)
{
	u64 now = tc->cc->read(tc->cc);
	u64 delta = (now - tc->cycle_last) & tc->cc->mask;
	u64 ns = delta * tc->cc->mult + tc->frac;
	tc->frac = ns & tc->mask;
	tc->nsec += ns >> tc->cc->shift;
	tc->cycle_last = now;
	return tc->nsec;
}

extern "C" u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	const struct cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;
	// More than half the counter's range ahead: the stamp lies behind.
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult + tc->frac) >> cc->shift);
}
