// Timers of the tick wheel: a handler run from the timer softirq at or after
// its expiry tick.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct timer_list {
	struct timer_list *next; // owned by the wheel
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

#define TIMER_DEFERRABLE 0x00080000U

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
// (Re)arms the timer; 1 when it was pending, else 0.
int mod_timer(struct timer_list *timer, unsigned long expires);
// Stops the timer and waits for a running handler; 1 when it was pending.
int del_timer_sync(struct timer_list *timer);
// Prints the pending timers and clock devices (panic_print, sysrq).
void sysrq_timer_list_show(void);
__END_DECLS

#define timer_setup(timer, callback, flags) init_timer_key(timer, callback, flags, #timer, NULL)
