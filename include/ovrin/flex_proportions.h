// Flexible proportions: each local counter's share of all events, where
// declaring a new period halves the weight of everything before it.
// Fractions are in 1024ths.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/seqlock.h>
#include <ovrin/types.h>

#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1UL << FPROP_FRAC_SHIFT)

struct fprop_global {
	s64 events; // starts at 1
	unsigned int period;
	seqcount_t sequence;
};

struct fprop_local_single {
	unsigned long events;
	unsigned int period;
};

struct fprop_local_percpu {
	s64 events;
	unsigned int period;
};

__BEGIN_DECLS
int fprop_global_init(struct fprop_global *p, gfp_t gfp);
void fprop_global_destroy(struct fprop_global *p);
// Ages everything by periods; false when there is nothing to age.
bool fprop_new_period(struct fprop_global *p, int periods);

int fprop_local_init_single(struct fprop_local_single *pl);
void fprop_local_destroy_single(struct fprop_local_single *pl);
void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl);
void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp);
void fprop_local_destroy_percpu(struct fprop_local_percpu *pl);
void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl);
// Counts only while the share stays at most max_frac / 1024.
void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac);
void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);
__END_DECLS
