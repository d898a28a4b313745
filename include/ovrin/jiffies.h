// The tick counter: jiffies counts HZ ticks a second and wraps; compare
// values only through the wrap-safe time_after family.
#pragma once

#include <asm/param.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
extern volatile unsigned long jiffies;
// Rounds a tick count to a whole second.
unsigned long round_jiffies(unsigned long j);
__END_DECLS

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
