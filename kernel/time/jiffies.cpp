// The tick count and the clock source made of it: jiffies_64 with jiffies
// as its low half, read consistently through jiffies_seq, and the
// "jiffies" clock that timekeeping runs on until a hardware counter takes
// over.
#include <ovrin/export.h>
#include <ovrin/clocksource.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/string.h>

extern "C" {

// jiffies aliases the low word (little-endian): one storage, so the 32-bit
// count never disagrees with the 64-bit one.
alignas(8) constinit u64 jiffies_64 = INITIAL_JIFFIES;
extern volatile unsigned long jiffies __attribute__((alias("jiffies_64")));

constinit seqcount_t jiffies_seq = SEQCNT_ZERO(jiffies_seq);

u64 get_jiffies_64(void)
{
	unsigned int seq;
	u64 ret;
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		ret = jiffies_64;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	return ret;
}

u64 jiffies_read(struct clocksource *)
{
	return u64(jiffies);
}

} // extern "C"

namespace {

// One tick of nanoseconds, shifted: a tick is the counter's only unit.
constexpr u32 JIFFIES_SHIFT = 8;

constexpr struct clocksource make_jiffies_clock()
{
	struct clocksource cs = {};
	cs.read = jiffies_read;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.mult = TICK_NSEC << JIFFIES_SHIFT;
	cs.shift = JIFFIES_SHIFT;
	// Up to eight ticks of doubt.
	cs.uncertainty_margin = 32 * NSEC_PER_MSEC;
	cs.max_cycles = 10;
	cs.name = "jiffies";
	cs.rating = 1;
	return cs;
}

constinit struct clocksource clocksource_jiffies = make_jiffies_clock();
static_assert(TICK_NSEC << JIFFIES_SHIFT == 1024000000, "jiffies multiplier");

constinit struct clocksource refined_jiffies;

} // namespace

extern "C" int __init init_jiffies_clocksource(void)
{
	return __clocksource_register_scale(&clocksource_jiffies, 1, 0);
}
core_initcall(init_jiffies_clocksource);

extern "C" struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

extern "C" int register_refined_jiffies(long cycles_per_second)
{
	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	u64 cycles_per_tick = (u64(cycles_per_second) + HZ / 2) / HZ;
	u64 shift_hz = ((u64(cycles_per_second) << 8) + cycles_per_tick / 2) / cycles_per_tick;
	u64 nsec_per_tick = ((u64(NSEC_PER_SEC) << 8) + shift_hz / 2) / shift_hz;
	refined_jiffies.mult = u32(nsec_per_tick << JIFFIES_SHIFT);
	__clocksource_register_scale(&refined_jiffies, 1, 0);
	return 0;
}

// Exported to modules.
EXPORT_SYMBOL(jiffies);
