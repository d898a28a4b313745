// Timers of the tick wheel: a callback run from the TIMER softirq at or
// after a jiffy, never before it.  The wheel files a timer in a bucket
// whose granularity grows with its distance, so a far timer may fire late
// by up to one bucket of its level.
//
// A timer is unlinked before its callback runs: the callback may re-arm or
// delete its own timer.  Callbacks find their owner with from_timer().
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct timer_list {
	// In a bucket exactly when entry.pprev is set.
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

// The CPU whose base holds the timer (always 0), and the flag bits.
#define TIMER_CPUMASK 0x0003FFFFU
#define TIMER_MIGRATING 0x00040000U
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_MIGRATING)
// Lives on the deferrable base: never wakes an idle CPU.
#define TIMER_DEFERRABLE 0x00080000U
#define TIMER_PINNED 0x00100000U
// The callback runs with interrupts still masked, and may be cancelled
// synchronously from hard-interrupt context.
#define TIMER_IRQSAFE 0x00200000U
#define TIMER_INIT_FLAGS (TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xFFC00000U

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags, const char *name,
		    void *key);
// (Re)arms the timer; 1 when it was pending, else 0.
int mod_timer(struct timer_list *timer, unsigned long expires);
// Changes the expiry of a pending timer only; 0 (and nothing done) when idle.
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
// As mod_timer, but a pending timer only moves to an earlier expiry.
int timer_reduce(struct timer_list *timer, unsigned long expires);
// Arms an idle timer at its expires; a pending one is a BUG.
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
// Deactivates; 1 when it was pending.  Does not wait for a running callback.
int del_timer(struct timer_list *timer);
// -1 while the callback runs (nothing done), else as del_timer.
int try_to_del_timer_sync(struct timer_list *timer);
// Deactivates and waits until a running callback has returned.  Never
// from the timer's own callback, nor from hard-interrupt context unless
// the timer is TIMER_IRQSAFE.
int timer_delete_sync(struct timer_list *timer);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

// Sleeps: msleep never ends early; msleep_interruptible stops at a
// signal and answers the milliseconds left.
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);

// The tick's calls: the per-tick work (user_tick: the tick interrupted
// user mode), the softirq raise, and what the tickless code asks.
void update_process_times(int user_tick);
void run_local_timers(void);
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);
void timers_update_nohz(void);
void init_timers(void);
// Prints the pending timers and clock devices (panic_print, sysrq).
void sysrq_timer_list_show(void);
__END_DECLS

inline int del_timer_sync(struct timer_list *timer)
{
	return timer_delete_sync(timer);
}

inline int timer_pending(const struct timer_list *timer)
{
	return timer->entry.pprev != nullptr;
}

#define timer_setup(timer, callback, flags) init_timer_key(timer, callback, flags, #timer, nullptr)
#define from_timer(var, callback_timer, timer_fieldname) container_of(callback_timer, __typeof__(*var), timer_fieldname)
