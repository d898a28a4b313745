// Busy-wait delays of the ARM core.
//
// Delays run through arm_delay_ops: at boot a calibrated instruction loop
// (loops_per_jiffy loops per tick), and once the platform registers a
// free-running counter, polling of that counter.  Microsecond values are
// scaled by UDELAY_MULT (2^31 * HZ / 10^6) so that one 32x32->64 multiply
// by the per-tick count and a shift by 31 give loops or ticks.
#pragma once

#include <asm/param.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define MAX_UDELAY_MS 2
// 2^31 * HZ / 10^6, rounded down (536870 at HZ 250).
#define UDELAY_MULT ((unsigned long)((2147483648ULL * HZ) / 1000000))

struct arm_delay_ops {
	void (*delay)(unsigned long);	     // loops or timer ticks
	void (*const_udelay)(unsigned long); // microseconds * UDELAY_MULT
	void (*udelay)(unsigned long);	     // microseconds
	unsigned long ticks_per_jiffy;	     // 0 while the loop is in use
};

// A free-running 32-bit counter offered by the platform timer.
struct delay_timer {
	unsigned long (*read_current_timer)(void);
	unsigned long freq; // Hz
};

__BEGIN_DECLS
extern struct arm_delay_ops arm_delay_ops;
extern unsigned long loops_per_jiffy;
extern unsigned long lpj_fine;

void __loop_delay(unsigned long loops);
void __loop_const_udelay(unsigned long xloops);
void __loop_udelay(unsigned long usecs);
void __timer_delay(unsigned long ticks);
void __timer_const_udelay(unsigned long xloops);
void __timer_udelay(unsigned long usecs);

// Reads the registered delay timer: 0, or -ENXIO when none is registered.
int read_current_timer(unsigned long *timer_value);
// Boot only: switches delays to the timer when its resolution is 1 us or better.
void register_current_timer_delay(const struct delay_timer *timer);
// The calibration code asks whether the timer already gives the loop count
// (lpj_fine, 0 when no timer) and tells us when it has decided; later timer
// registrations are then ignored.
unsigned long calibrate_delay_is_known(void);
void calibration_delay_done(void);

// Deliberately never defined: a constant delay too long for udelay fails the link.
void __bad_udelay(void);
__END_DECLS

#define __delay(n) arm_delay_ops.delay(n)
#define __const_udelay(n) arm_delay_ops.const_udelay(n)
#define __udelay(n) arm_delay_ops.udelay(n)

// Waits at least n microseconds (n up to MAX_UDELAY_MS * 1000; use mdelay
// beyond that: the scaled value would overflow).
#define udelay(n)                                                                                                    \
	(__builtin_constant_p(n) ? ((n) > (MAX_UDELAY_MS * 1000) ? __bad_udelay() : __const_udelay((n)*UDELAY_MULT)) \
				 : __udelay(n))

// Nanosecond delays are rounded up to whole microseconds.
#define ndelay(n) udelay(((n) + 999) / 1000)
