// Flexible proportions: a global event count aged by declared periods and
// local counts brought up to the current period lazily, when they are next
// counted or read.
#include <ovrin/flex_proportions.h>
#include <ovrin/irqflags.h>

namespace {

// Ages a local count to the global period (d periods behind: shifted by d).
template <class L>
void reaper(struct fprop_global *p, L *pl)
{
	unsigned int period = p->period;
	if (pl->period == period)
		return;
	ovrin::irq_save_guard g; // the local lock of this build
	if (pl->period >= period)
		return;
	unsigned int d = period - pl->period;
	if (d < 32)
		pl->events >>= d;
	else
		pl->events = 0;
	pl->period = period;
}

template <class L>
void fraction(struct fprop_global *p, L *pl, unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;
	do {
		seq = read_seqcount_begin(&p->sequence);
		reaper(p, pl);
		num = s64(pl->events);
		den = p->events;
	} while (read_seqcount_retry(&p->sequence, seq));
	// The fraction never exceeds one.
	if (den <= num) {
		if (num)
			den = num;
		else
			den = 1;
	}
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

} // namespace

extern "C" {

int fprop_global_init(struct fprop_global *p, gfp_t)
{
	p->period = 0;
	p->events = 1;
	p->sequence = SEQCNT_ZERO(p->sequence);
	return 0;
}

void fprop_global_destroy(struct fprop_global *)
{
}

bool fprop_new_period(struct fprop_global *p, int periods)
{
	ovrin::irq_save_guard g;
	s64 events = p->events;
	if (events <= 1)
		return false;
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	// Everything before is weighed down.
	p->events -= events;
	p->period += unsigned(periods);
	write_seqcount_end(&p->sequence);
	return true;
}

int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	return 0;
}

void fprop_local_destroy_single(struct fprop_local_single *)
{
}

void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	reaper(p, pl);
	pl->events++;
	p->events++;
}

void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	fraction(p, pl, numerator, denominator);
}

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t)
{
	pl->events = 0;
	pl->period = 0;
	return 0;
}

void fprop_local_destroy_percpu(struct fprop_local_percpu *)
{
}

void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	reaper(p, pl);
	pl->events++;
	p->events++;
}

void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	fraction(p, pl, numerator, denominator);
}

void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac)
{
	if (unlikely(max_frac < int(FPROP_FRAC_BASE))) {
		unsigned long numerator, denominator;
		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		if (numerator > ((u64(denominator) * unsigned(max_frac)) >> FPROP_FRAC_SHIFT))
			return;
	}
	__fprop_inc_percpu(p, pl);
}

} // extern "C"
