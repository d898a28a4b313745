// The timer wheel: low-resolution timers filed in a hashed wheel whose
// buckets grow coarser with the distance to the expiry, so arming and
// cancelling are constant-time and a far timer fires late by at most one
// bucket of its level, never early.  Expired timers run from the TIMER
// softirq that the tick raises; timers are never cascaded between levels.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/hardirq.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/math64.h>
#include <ovrin/posix-timers.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/timer.h>
#include <ovrin/trace_timer.h>
#include <ovrin/mutex.h>
#include <ovrin/workqueue.h>

#include "timer_internal.h"

namespace {

constexpr unsigned MOD_TIMER_PENDING_ONLY = 0x01;
constexpr unsigned MOD_TIMER_REDUCE = 0x02;
constexpr unsigned MOD_TIMER_NOTPENDING = 0x04;
constexpr unsigned int NO_INDEX = ~0u;

static_assert(LVL_START(1) == 63 && LVL_START(2) == 504 && WHEEL_SIZE == 576, "wheel geometry");
static_assert(WHEEL_TIMEOUT_CUTOFF == 0x3f000000UL && WHEEL_TIMEOUT_MAX == 0x3e000000UL, "wheel limits");

unsigned int timer_get_idx(const struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

// The bucket of a level, and its expiry: rounded up, so a timer never
// fires before its time.
unsigned int calc_index(unsigned long expires, unsigned lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return unsigned(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	for (unsigned lvl = 0; lvl < LVL_DEPTH - 1; lvl++)
		if (delta < LVL_START(lvl + 1))
			return calc_index(expires, lvl, bucket_expiry);
	if (long(delta) < 0) {
		// Already due: the bucket processed next.
		*bucket_expiry = clk;
		return unsigned(clk & LVL_MASK);
	}
	if (delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
}

struct timer_base *get_timer_base(u32 tflags)
{
	return &timer_bases[(tflags & TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD];
}

// The wheel clock lags while the tick is stopped: move it up before a
// timer's bucket is computed from it.
void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = READ_ONCE(jiffies);
	if (long(jnow - base->clk) <= 0)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

// The base of a timer, with interrupts masked; waits out a migration.
struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);
		if (!(tf & TIMER_MIGRATING)) {
			struct timer_base *base = get_timer_base(tf);
			local_irq_save(*flags);
			if (timer->flags == tf)
				return base;
			local_irq_restore(*flags);
		}
		barrier();
	}
}

void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx, unsigned long bucket_expiry)
{
	// A bucket is a stack: the timer queued last runs first.
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);
	trace_timer_start(timer, timer->expires, timer->flags);
	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
	}
}

void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;
	trace_timer_cancel(timer);
	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = static_cast<struct hlist_node *>(LIST_POISON2);
}

int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);
	if (!timer_pending(timer))
		return 0;
	// The bucket goes empty: next_expiry may now lie too early.
	if (hlist_is_singular_node(&timer->entry, base->vectors + idx)) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	unsigned int idx = NO_INDEX;
	struct timer_base *base;
	int ret = 0;

	BUG_ON(!timer->function);

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		// The re-arm of a networking timeout that did not move costs
		// no lock.
		long diff = long(timer->expires - expires);
		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) && time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}
		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);
		// The same bucket expires at the same jiffy: only expires changes.
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE) || time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	{
		struct timer_base *new_base = get_timer_base(timer->flags);
		// A timer whose callback runs stays where it is, so that
		// timer_delete_sync finds it.
		if (base != new_base && likely(base->running_timer != timer)) {
			timer->flags |= TIMER_MIGRATING;
			base = new_base;
			WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	timer->expires = expires;
	if (idx != NO_INDEX && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	local_irq_restore(flags);
	return ret;
}

void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned long baseclk)
{
	unsigned int count = unsigned(preempt_count());
	trace_timer_expire_entry(timer, baseclk);
	fn(timer);
	trace_timer_expire_exit(timer);
	if (count != unsigned(preempt_count())) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", reinterpret_cast<void *>(fn), count,
			  unsigned(preempt_count()));
		// Repaired, so one bad callback does not take the system down.
		preempt_count_set(int(count));
	}
}

void expire_timers(struct timer_base *base, struct hlist_head *head)
{
	// clk moved one past the jiffy being processed.
	unsigned long baseclk = base->clk - 1;
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
		base->running_timer = timer;
		detach_timer(timer, true);
		void (*fn)(struct timer_list *) = timer->function;
		if (timer->flags & TIMER_IRQSAFE) {
			call_timer_fn(timer, fn, baseclk);
		} else {
			local_irq_enable();
			call_timer_fn(timer, fn, baseclk);
			local_irq_disable();
		}
		base->running_timer = nullptr;
	}
}

int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	// Empty jiffies are skipped at once.
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;
	for (unsigned i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = unsigned((clk & LVL_MASK) + i * LVL_SIZE);
		if (__test_and_clear_bit(idx, base->pending_map))
			hlist_move_list(base->vectors + idx, heads + levels++);
		// A higher level's bucket expires only when all lower levels' clocks wrap.
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

// Distance from clk & LVL_MASK to the first pending bucket of the level at
// offset, wrapping round; -1 when none.
int next_pending_bucket(struct timer_base *base, unsigned offset, unsigned clk)
{
	unsigned start = offset + clk, end = offset + unsigned(LVL_SIZE);
	unsigned pos = unsigned(find_next_bit(base->pending_map, end, start));
	if (pos < end)
		return int(pos - start);
	pos = unsigned(find_next_bit(base->pending_map, start, offset));
	return pos < start ? int(pos + LVL_SIZE - start) : -1;
}

unsigned long __next_timer_interrupt(struct timer_base *base)
{
	unsigned long clk = base->clk;
	unsigned long next = base->clk + NEXT_TIMER_MAX_DELTA;
	unsigned offset = 0;
	for (unsigned lvl = 0; lvl < LVL_DEPTH; lvl++, offset += unsigned(LVL_SIZE)) {
		int pos = next_pending_bucket(base, offset, unsigned(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;
		if (pos >= 0) {
			unsigned long tmp = (clk + unsigned(pos)) << LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
			// Nothing in a higher level can expire before this.
			if (unsigned(pos) <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		// The next level's clock, rounded up when this one is not at a
		// multiple of 8: that level's current bucket is already behind.
		clk = (clk >> LVL_CLK_SHIFT) + (lvl_clk ? 1 : 0);
	}
	base->next_expiry_recalc = false;
	base->timers_pending = next != base->clk + NEXT_TIMER_MAX_DELTA;
	return next;
}

void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];
	if (time_before(jiffies, base->next_expiry))
		return;

	unsigned long flags;
	local_irq_save(flags);
	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		int levels = collect_expired_timers(base, heads);
		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		base->next_expiry = __next_timer_interrupt(base);
		// Coarse levels first.
		while (levels--)
			expire_timers(base, heads + levels);
	}
	local_irq_restore(flags);
}

void run_timer_softirq(struct softirq_action *)
{
	__run_timers(&timer_bases[BASE_STD]);
	__run_timers(&timer_bases[BASE_DEF]);
}

u64 cmp_next_hrtimer_event(u64 basem, u64 expires)
{
	u64 nextevt = hrtimer_get_next_event();
	if (expires <= nextevt)
		return expires;
	if (nextevt <= basem)
		return basem;
	// The tick comes by jiffies: round up to a whole one.
	return DIV_ROUND_UP_ULL(nextevt, TICK_NSEC) * TICK_NSEC;
}

unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	// Each CPU rounds at its own skew, so they do not all wake together.
	j += unsigned(cpu) * 3;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= unsigned(cpu) * 3;
	// Rounding into the past would fire at once: keep the original.
	return time_is_after_jiffies(j) ? j : original;
}

// Set once tickless mode is active.  With no static keys to patch there
// is nothing to defer to a worker.
constinit bool timers_nohz_active;

} // namespace

extern "C" {

// Zero-initialised: the wheels start empty, and the two words of each base
// that start elsewhere are stored by the entry code with the bss.
constinit struct timer_base timer_bases[NR_BASES];
BSS_INIT_WORD(timer_std_clk, &timer_bases[BASE_STD].clk, INITIAL_JIFFIES);
BSS_INIT_WORD(timer_std_next, &timer_bases[BASE_STD].next_expiry, INITIAL_JIFFIES + NEXT_TIMER_MAX_DELTA);
BSS_INIT_WORD(timer_def_clk, &timer_bases[BASE_DEF].clk, INITIAL_JIFFIES);
BSS_INIT_WORD(timer_def_next, &timer_bases[BASE_DEF].next_expiry, INITIAL_JIFFIES + NEXT_TIMER_MAX_DELTA);

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags, const char *,
		    void *)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	trace_timer_init(timer);
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags | 0; // CPU 0
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	BUG_ON(timer_pending(timer) || !timer->function);
	(void)cpu; // one CPU, one base of each kind
	unsigned long flags;
	struct timer_base *base = lock_timer_base(timer, &flags);
	forward_timer_base(base);
	internal_add_timer(base, timer);
	local_irq_restore(flags);
}

int del_timer(struct timer_list *timer)
{
	if (!timer_pending(timer))
		return 0;
	unsigned long flags;
	struct timer_base *base = lock_timer_base(timer, &flags);
	int ret = detach_if_pending(timer, base, true);
	local_irq_restore(flags);
	return ret;
}

int try_to_del_timer_sync(struct timer_list *timer)
{
	unsigned long flags;
	struct timer_base *base = lock_timer_base(timer, &flags);
	int ret = -1;
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	local_irq_restore(flags);
	return ret;
}

int timer_delete_sync(struct timer_list *timer)
{
	// From hard-interrupt context an ordinary callback that this
	// interrupt interrupted could never finish.
	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	int ret;
	do {
		ret = try_to_del_timer_sync(timer);
		if (ret < 0)
			barrier();
	} while (ret < 0);
	return ret;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, 0, false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, 0);
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, 0, true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, 0);
}

u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = &timer_bases[BASE_STD];
	u64 expires = KTIME_MAX;
	unsigned long flags;

	local_irq_save(flags);
	if (base->next_expiry_recalc)
		base->next_expiry = __next_timer_interrupt(base);
	unsigned long nextevt = base->next_expiry;
	// The wheel clock moves up to now, never past the next expiry and
	// never back.
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}
	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + u64(nextevt - basej) * TICK_NSEC;
		if (expires - basem > TICK_NSEC)
			base->is_idle = true;
	}
	local_irq_restore(flags);
	return cmp_next_hrtimer_event(basem, expires);
}

void timer_clear_idle(void)
{
	timer_bases[BASE_STD].is_idle = false;
}

void timers_update_nohz(void)
{
	WRITE_ONCE(timers_nohz_active, true);
}

void run_local_timers(void)
{
	hrtimer_run_queues();
	if (time_before(jiffies, timer_bases[BASE_STD].next_expiry) &&
	    time_before(jiffies, timer_bases[BASE_DEF].next_expiry))
		return;
	raise_softirq(TIMER_SOFTIRQ);
}

void update_process_times(int user_tick)
{
	struct task_struct *p = current;

	// Timing noise for the network generator: the tick's jiffy, mode
	// and task.
	unsigned long a = net_rand_noise ^ jiffies, b = (unsigned long)user_tick;
	unsigned long c = (unsigned long)p;
	net_rand_noise = (((a + b) << 16 | (a + b) >> 16) + c) ^ (c << 7 | c >> 25);

	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_hardirq())
		irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers();
}

void init_timers(void)
{
	for (struct timer_base &base : timer_bases) {
		base.cpu = 0;
		base.clk = jiffies;
		base.next_expiry = base.clk + NEXT_TIMER_MAX_DELTA;
		base.timers_pending = false;
		base.next_expiry_recalc = false;
		base.is_idle = false;
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

} // extern "C"
