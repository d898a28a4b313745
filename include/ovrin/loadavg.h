// The load average: 1, 5 and 15 minute averages of the runnable and
// uninterruptible tasks, in fixed point with 11 fraction bits, sampled every
// five seconds.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define FSHIFT 11
#define FIXED_1 (1 << FSHIFT)
// Five seconds and a tick at 250 Hz.
#define LOAD_FREQ (5 * 250 + 1)
// 2048 * e^(-5 s / 1, 5 and 15 minutes).
#define EXP_1 1884
#define EXP_5 2014
#define EXP_15 2037

#define LOAD_INT(x) ((x) >> FSHIFT)
#define LOAD_FRAC(x) LOAD_INT(((x) & (FIXED_1 - 1)) * 100)

__BEGIN_DECLS
extern unsigned long avenrun[3];
extern unsigned long calc_load_update;
extern long calc_load_tasks;
extern int calc_load_idx;
extern long calc_load_nohz[2];

void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
// Once per jiffies update, from the timer code.
void calc_global_load(void);
// Around a tickless stretch.
void calc_load_nohz_start(void);
void calc_load_nohz_stop(void);
__END_DECLS
