// Busy-wait delays: udelay, ndelay (asm/delay.h) and mdelay, for code that
// must not sleep.  Sleeping waits (msleep) belong to the timer subsystem.
#pragma once

#include <asm/delay.h>

#define mdelay(n)                         \
	do {                              \
		unsigned long __ms = (n); \
		while (__ms--)            \
			udelay(1000);     \
	} while (0)
