// The scheduler clock: nanoseconds since boot from the fastest counter a
// platform registered, read without locks.  The conversion data sit in a
// two-copy latch, so a reader that interrupted a refresh still sees one
// consistent copy, and a timer refreshes the epoch at half the counter's
// wrap so that readers never need to check for overflow.
#include <ovrin/clocksource.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/sched_clock.h>
#include <ovrin/syscore_ops.h>

#include "sched_clock_internal.h"

// Ticks since boot: the jiffies count starts 75,000 below the wrap.
extern "C" u64 jiffy_sched_clock_read(void)
{
	return u64(u32(jiffies - INITIAL_JIFFIES));
}

// Until a counter registers, the mask of 0 makes every reading 0.
constinit struct clock_data cd = {
	.seq = SEQCNT_LATCH_ZERO(cd.seq),
	.read_data = {{.read_sched_clock = jiffy_sched_clock_read, .mult = NSEC_PER_SEC / HZ},
		      {.read_sched_clock = jiffy_sched_clock_read, .mult = NSEC_PER_SEC / HZ}},
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

constinit struct hrtimer sched_clock_timer;

namespace {

// Interrupt-time accounting is not built; the option is only accepted.
constinit int irqtime = -1;
core_param(irqtime, irqtime, int, 0400);

__always_inline u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

void update_clock_read_data(const struct clock_read_data *rd)
{
	cd.read_data[1] = *rd;
	raw_write_seqcount_latch(&cd.seq);
	cd.read_data[0] = *rd;
	raw_write_seqcount_latch(&cd.seq);
}

void update_sched_clock(void)
{
	struct clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();
	rd.epoch_ns += cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

enum hrtimer_restart sched_clock_poll(struct hrtimer *hrt)
{
	update_sched_clock();
	hrtimer_forward_now(hrt, cd.wrap_kt);
	return HRTIMER_RESTART;
}

// Frozen at the epoch while suspended.
u64 suspended_sched_clock_read(void)
{
	unsigned int seq = raw_read_seqcount_latch(&cd.seq);
	return cd.read_data[seq & 1].epoch_cyc;
}

constinit struct syscore_ops sched_clock_ops = {
	.node = {},
	.suspend = sched_clock_suspend,
	.resume = sched_clock_resume,
};

int __init sched_clock_syscore_init(void)
{
	register_syscore_ops(&sched_clock_ops);
	return 0;
}
device_initcall(sched_clock_syscore_init);

} // namespace

extern "C" {

notrace u64 sched_clock(void)
{
	unsigned int seq;
	u64 res;
	do {
		seq = raw_read_seqcount_latch(&cd.seq);
		const struct clock_read_data *rd = cd.read_data + (seq & 1);
		u64 cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (read_seqcount_latch_retry(&cd.seq, seq));
	return res;
}

// One CPU with one stable clock: the CPU's clock is the scheduler clock.
notrace u64 local_clock(void)
{
	return sched_clock();
}

struct clock_read_data *sched_clock_read_begin(unsigned int *seq)
{
	*seq = raw_read_seqcount_latch(&cd.seq);
	return cd.read_data + (*seq & 1);
}

int sched_clock_read_retry(unsigned int seq)
{
	return read_seqcount_latch_retry(&cd.seq, seq);
}

void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate)
{
	// The faster counter stays.
	if (cd.rate > rate)
		return;

	unsigned long flags;
	local_irq_save(flags);
	u32 new_mult, new_shift;
	clocks_calc_mult_shift(&new_mult, &new_shift, u32(rate), NSEC_PER_SEC, 3600);
	u64 new_mask = CLOCKSOURCE_MASK(bits);
	cd.rate = rate;

	// Already half the time to the wrap.
	u64 wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = ktime_t(wrap);

	// Time goes on from where the old clock stands.
	struct clock_read_data rd = cd.read_data[0];
	u64 new_epoch = read();
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;

	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer.function)
		hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);

	unsigned long r = rate;
	char r_unit;
	if (r >= 4000000) {
		r /= 1000000;
		r_unit = 'M';
	} else if (r >= 1000) {
		r /= 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	pr_info("sched_clock: %u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", unsigned(bits), r, r_unit,
		cyc_to_ns(1, new_mult, new_shift), wrap);
	local_irq_restore(flags);
	pr_debug("Registered %pS as sched_clock source\n", reinterpret_cast<void *>(read));
}

void generic_sched_clock_init(void)
{
	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 32, HZ);
	update_sched_clock();
	hrtimer_init(&sched_clock_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	sched_clock_timer.function = sched_clock_poll;
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
}

__cold int sched_clock_suspend(void)
{
	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	cd.read_data[0].read_sched_clock = suspended_sched_clock_read;
	return 0;
}

__cold void sched_clock_resume(void)
{
	// The time spent suspended does not count.
	cd.read_data[0].epoch_cyc = cd.actual_read_sched_clock();
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	cd.read_data[0].read_sched_clock = cd.actual_read_sched_clock;
}

} // extern "C"
