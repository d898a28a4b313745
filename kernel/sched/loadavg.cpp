// The load average: the run queue folds its count of active tasks
// (runnable plus uninterruptible) into a global count every five seconds;
// a window of ten ticks later the three averages decay towards it.  Deltas
// folded while the tick is stopped go to one of two accumulators, picked
// by whether the current window has opened; a long tickless stretch is
// caught up in one step with the decay factor raised to the missed count.
#include "sched.h"

#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/loadavg.h>

extern "C" {
constinit unsigned long avenrun[3];
constinit unsigned long calc_load_update;
constinit long calc_load_tasks;
constinit int calc_load_idx;
constinit long calc_load_nohz[2];
}

// Also the pressure averages' decay (same fixed point).
// In 64 bits: load × exp passes 2^32 at about a thousand active tasks.
extern "C" unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	u64 newload = u64(load) * exp + u64(active) * (FIXED_1 - exp);
	// A rising average must be able to reach its target.
	if (active >= load)
		newload += FIXED_1 - 1;
	return static_cast<unsigned long>(newload >> FSHIFT);
}

// x^n in fixed point, by squaring.
extern "C" unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1ul << frac_bits;
	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1ul << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1ul << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

extern "C" unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

namespace {

constexpr unsigned long LOAD_WINDOW = 10;

int calc_load_write_idx()
{
	int idx = calc_load_idx;
	// The window has opened: deltas belong to the next one.
	if (!time_before(jiffies, calc_load_update))
		idx++;
	return idx & 1;
}

long atomic_xchg_long(long *v, long n)
{
	unsigned long flags = arch_local_irq_save();
	long old = *v;
	*v = n;
	arch_local_irq_restore(flags);
	return old;
}

void atomic_add_long(long *v, long d)
{
	unsigned long flags = arch_local_irq_save();
	*v += d;
	arch_local_irq_restore(flags);
}

void calc_load_nohz_fold(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);
	if (delta)
		atomic_add_long(&calc_load_nohz[calc_load_write_idx()], delta);
}

// Catch-up after a long tickless stretch: the missed windows at once.
void calc_global_nohz()
{
	if (time_before(jiffies, calc_load_update + LOAD_WINDOW))
		return;
	unsigned long n =
		1 + static_cast<unsigned long>(static_cast<long>(jiffies - calc_load_update - LOAD_WINDOW) / LOAD_FREQ);
	long active = READ_ONCE(calc_load_tasks);
	unsigned long a = active > 0 ? static_cast<unsigned long>(active) * FIXED_1 : 0;

	avenrun[0] = calc_load_n(avenrun[0], EXP_1, a, static_cast<unsigned>(n));
	avenrun[1] = calc_load_n(avenrun[1], EXP_5, a, static_cast<unsigned>(n));
	avenrun[2] = calc_load_n(avenrun[2], EXP_15, a, static_cast<unsigned>(n));
	WRITE_ONCE(calc_load_update, calc_load_update + n * LOAD_FREQ);
}

} // namespace

extern "C" void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

extern "C" long calc_load_fold_active(struct rq *rq, long adjust)
{
	long nr_active = static_cast<long>(rq->nr_running) - adjust + static_cast<long>(rq->nr_uninterruptible);
	long delta = 0;
	if (nr_active != rq->calc_load_active) {
		delta = nr_active - rq->calc_load_active;
		rq->calc_load_active = nr_active;
	}
	return delta;
}

extern "C" void calc_global_load_tick(struct rq *rq)
{
	if (time_before(jiffies, rq->calc_load_update))
		return;
	long delta = calc_load_fold_active(rq, 0);
	if (delta)
		atomic_add_long(&calc_load_tasks, delta);
	rq->calc_load_update += LOAD_FREQ;
}

extern "C" void calc_load_nohz_start(void)
{
	calc_load_nohz_fold(this_rq());
}

extern "C" void calc_load_nohz_remote(struct rq *rq)
{
	calc_load_nohz_fold(rq);
}

extern "C" void calc_load_nohz_stop(void)
{
	struct rq *rq = this_rq();

	rq->calc_load_update = READ_ONCE(calc_load_update);
	if (time_before(jiffies, rq->calc_load_update))
		return;
	// This window went through the tickless accumulator already.
	if (time_before(jiffies, rq->calc_load_update + LOAD_WINDOW))
		rq->calc_load_update += LOAD_FREQ;
}

extern "C" void calc_global_load(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	if (time_before(jiffies, sample_window + LOAD_WINDOW))
		return;

	long delta = 0;
	int idx = calc_load_idx & 1;
	if (READ_ONCE(calc_load_nohz[idx]))
		delta = atomic_xchg_long(&calc_load_nohz[idx], 0);
	if (delta)
		atomic_add_long(&calc_load_tasks, delta);

	long active = READ_ONCE(calc_load_tasks);
	unsigned long a = active > 0 ? static_cast<unsigned long>(active) * FIXED_1 : 0;

	avenrun[0] = calc_load(avenrun[0], EXP_1, a);
	avenrun[1] = calc_load(avenrun[1], EXP_5, a);
	avenrun[2] = calc_load(avenrun[2], EXP_15, a);

	WRITE_ONCE(calc_load_update, sample_window + LOAD_FREQ);
	calc_global_nohz();
	calc_load_idx++;
}
