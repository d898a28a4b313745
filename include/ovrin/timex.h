// Cycle counts for entropy and short measurements.
#pragma once

#include <asm/delay.h>
#include <ovrin/compiler.h>

__BEGIN_DECLS
// A time-keeping counter value for when no cycle counter can be read.
unsigned long random_get_entropy_fallback(void);
__END_DECLS

// The registered delay timer when there is one, else the fallback.
static inline unsigned long random_get_entropy(void)
{
	unsigned long v;
	if (read_current_timer(&v) == 0 && v)
		return v;
	return random_get_entropy_fallback();
}
