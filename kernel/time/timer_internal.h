// Inside the timer wheel: the two bases (standard and deferrable) and the
// wheel's geometry, for the tick code and the tests.
#pragma once

#include <ovrin/bitmap.h>
#include <ovrin/list.h>
#include <ovrin/timer.h>

// Nine levels of 64 buckets, each level eight times coarser.
#define LVL_CLK_SHIFT 3
#define LVL_CLK_DIV (1UL << LVL_CLK_SHIFT)
#define LVL_CLK_MASK (LVL_CLK_DIV - 1)
#define LVL_SHIFT(n) ((n)*LVL_CLK_SHIFT)
#define LVL_GRAN(n) (1UL << LVL_SHIFT(n))
#define LVL_START(n) ((LVL_SIZE - 1) << (((n)-1) * LVL_CLK_SHIFT))
#define LVL_BITS 6
#define LVL_SIZE (1UL << LVL_BITS)
#define LVL_MASK (LVL_SIZE - 1)
#define LVL_OFFS(n) ((n)*LVL_SIZE)
#define LVL_DEPTH 9
#define WHEEL_SIZE (LVL_SIZE * LVL_DEPTH)
// Distances from here on are filed at WHEEL_TIMEOUT_MAX.
#define WHEEL_TIMEOUT_CUTOFF (LVL_START(LVL_DEPTH))
#define WHEEL_TIMEOUT_MAX (WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1))
// next_expiry of an empty wheel, from clk.
#define NEXT_TIMER_MAX_DELTA ((1UL << 30) - 1)

enum { BASE_STD, BASE_DEF, NR_BASES };

struct timer_base {
	struct timer_list *running_timer;
	// The next jiffy to process; lags jiffies while idle.
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	DECLARE_BITMAP(pending_map, WHEEL_SIZE);
	struct hlist_head vectors[WHEEL_SIZE];
};

__BEGIN_DECLS
extern struct timer_base timer_bases[NR_BASES];
__END_DECLS
