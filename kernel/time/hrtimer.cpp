// High-resolution timers: per clock a time-ordered queue of timers with
// the earliest cached; the earliest timer of all programs the tick device
// in one-shot mode once high resolution is active, and hrtimer_interrupt
// runs what is due.  Until then the queues run once per tick.
//
// One CPU: the base lock is the masking of interrupts.  It is dropped
// around each callback by restoring the state saved on entry, so hard
// callbacks run with interrupts masked and soft ones (in the HRTIMER
// softirq) with them enabled.
#include <ovrin/bug.h>
#include <ovrin/clockchips.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timerfd.h>
#include <ovrin/trace_timer.h>
#include <ovrin/workqueue.h>

namespace {

constexpr unsigned int LOW_RES_NSEC = TICK_NSEC;
constexpr unsigned int HIGH_RES_NSEC = 1;
// An interrupt that keeps finding its next event in the past gives up
// after three passes and leaves at most this long before the next.
constexpr int HRTIMER_RETRIES = 3;
constexpr s64 HANG_DELAY_MAX = 100 * NSEC_PER_MSEC;

// Clock id to base index; HRTIMER_MAX_CLOCK_BASES: no base.
constexpr int clock_to_base(clockid_t id)
{
	switch (id) {
	case CLOCK_REALTIME:
		return HRTIMER_BASE_REALTIME;
	case CLOCK_MONOTONIC:
		return HRTIMER_BASE_MONOTONIC;
	case CLOCK_BOOTTIME:
		return HRTIMER_BASE_BOOTTIME;
	case CLOCK_TAI:
		return HRTIMER_BASE_TAI;
	default:
		return HRTIMER_MAX_CLOCK_BASES;
	}
}

constexpr struct hrtimer_clock_base make_base(int index, clockid_t clockid, ktime_t (*get_time)(void))
{
	struct hrtimer_clock_base b = {};
	b.cpu_base = &hrtimer_bases;
	b.index = unsigned(index);
	b.clockid = clockid;
	b.active = {RB_ROOT_CACHED};
	b.get_time = get_time;
	return b;
}

void clock_was_set_work(struct work_struct *)
{
	clock_was_set();
}

constinit struct work_struct hrtimer_work = __WORK_INITIALIZER(hrtimer_work, clock_was_set_work);

bool hres_active(const struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

// Twice around every change of running: hrtimer_active never sees a timer
// that is neither queued nor running while it moves between the two.
void seq_barrier(seqcount_t *s)
{
	barrier();
	s->sequence += 2;
	barrier();
}

int clockid_to_base(clockid_t clock_id)
{
	if (likely(unsigned(clock_id) < MAX_CLOCKS)) {
		int base = clock_to_base(clock_id);
		if (likely(base != HRTIMER_MAX_CLOCK_BASES))
			return base;
	}
	WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
	return HRTIMER_BASE_MONOTONIC;
}

void __hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	bool soft = mode & HRTIMER_MODE_SOFT;
	// Cleared field by field: a timer is set up anew at every arming of
	// some of its users (timerfd), where a call of memset costs more.
	timer->node.node.rb_right = nullptr;
	timer->node.node.rb_left = nullptr;
	timer->node.expires = 0;
	timer->_softexpires = 0;
	timer->function = nullptr;
	timer->state = HRTIMER_STATE_INACTIVE;
	timer->is_rel = 0;
	// Setting the wall clock never moves a relative timer.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	int base = (soft ? HRTIMER_MAX_CLOCK_BASES / 2 : 0) + clockid_to_base(clock_id);
	timer->is_soft = soft;
	timer->is_hard = (mode & HRTIMER_MODE_HARD) != 0;
	timer->base = &hrtimer_bases.clock_base[base];
	timerqueue_init(&timer->node);
}

// The current monotonic time, with the offsets of the other clocks
// refreshed when the clock was set since the last look.
ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);
	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude, unsigned int active,
				  ktime_t expires_next)
{
	for (unsigned int i = 0; active; i++, active >>= 1) {
		if (!(active & 1))
			continue;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[i];
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer = container_of(next, struct hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, struct hrtimer, node);
		}
		ktime_t expires = timer->node.expires - base->offset;
		if (expires < expires_next) {
			expires_next = expires;
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	// A real-time timer set before the epoch of the offset is due now.
	return expires_next < 0 ? 0 : expires_next;
}

ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base, unsigned int active_mask)
{
	struct hrtimer *next_timer = nullptr;
	ktime_t expires_next = KTIME_MAX;
	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		cpu_base->softirq_next_timer = nullptr;
		// No base queued: the walk would find nothing (and the soft
		// timers are seldom used), so it is not called.
		if (active)
			expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
		next_timer = cpu_base->softirq_next_timer;
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = next_timer;
		if (active)
			expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, expires_next);
	}
	return expires_next;
}

ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t soft = KTIME_MAX;
	// While the softirq is raised its timers are looked at when it ends.
	if (!cpu_base->softirq_activated) {
		soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
		cpu_base->softirq_expires_next = soft;
	}
	ktime_t expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
	// A soft timer first: the device fires to raise the softirq.
	if (expires_next > soft) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, struct hrtimer *next_timer, ktime_t expires_next)
{
	cpu_base->expires_next = expires_next;
	// After a hang the interrupt's delay stays in force until it runs.
	if (!hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	(void)next_timer;
	tick_program_event(expires_next, 1);
}

void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, int skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, cpu_base->next_timer, expires_next);
}

void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = timer->node.expires - base->offset;

	WARN_ON_ONCE(timer->node.expires < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;
		if (timer_cpu_base->softirq_activated)
			return;
		if (!ktime_before(expires, timer_cpu_base->softirq_expires_next))
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (!ktime_before(expires, timer_cpu_base->expires_next) || !reprogram)
			return;
	}
	if (base->cpu_base != cpu_base)
		return;
	// The interrupt evaluates the queues again when it ends.
	if (cpu_base->in_hrtirq)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, timer, expires);
}

void retrigger_next_event(void *)
{
	struct hrtimer_cpu_base *base = &hrtimer_bases;
	if (!hres_active(base))
		return;
	ovrin::irq_save_guard g;
	hrtimer_update_base(base);
	hrtimer_force_reprogram(base, 0);
}

bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, enum hrtimer_mode mode)
{
	trace_hrtimer_start(timer, mode);
	WARN_ON_ONCE(!base->cpu_base->online);
	base->cpu_base->active_bases |= 1u << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, int reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;
	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1u << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, 1);
}

int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart)
{
	u8 state = timer->state;
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return 0;
	trace_hrtimer_cancel(timer);
	// A timer re-queued at once keeps its state and leaves the device to
	// the start's own check.
	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	__remove_hrtimer(timer, base, state, !restart);
	return 1;
}

bool __hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode,
			      struct hrtimer_clock_base *base)
{
	// The programmed event's timer: evaluated once at the end instead of
	// reprogramming the device on removal and again on insertion.
	bool force_local = base->cpu_base->next_timer == timer;
	remove_hrtimer(timer, base, true);
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	bool first = enqueue_hrtimer(timer, base, mode);
	if (!force_local)
		return first;
	hrtimer_force_reprogram(base->cpu_base, 1);
	return false;
}

void __run_hrtimer(struct hrtimer_cpu_base *, struct hrtimer_clock_base *base, struct hrtimer *timer, ktime_t now,
		   unsigned long flags)
{
	base->running = timer;
	seq_barrier(&base->seq);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, 0);
	enum hrtimer_restart (*fn)(struct hrtimer *) = timer->function;

	local_irq_restore(flags);
	trace_hrtimer_expire_entry(timer, now);
	enum hrtimer_restart restart = fn(timer);
	trace_hrtimer_expire_exit(timer);
	local_irq_disable();

	// The callback may have started the timer itself.
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS);
	seq_barrier(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags, unsigned int active_mask)
{
	unsigned int active = cpu_base->active_bases & active_mask;
	for (unsigned int i = 0; active; i++, active >>= 1) {
		if (!(active & 1))
			continue;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[i];
		ktime_t basenow = now + base->offset;
		struct timerqueue_node *node;
		// In order of hard expiry; the first whose soft expiry has not
		// come ends the pass, even if a later one's has.
		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);
			if (basenow < timer->_softexpires)
				break;
			__run_hrtimer(cpu_base, base, timer, basenow, flags);
		}
	}
}

void raise_soft_if_due(struct hrtimer_cpu_base *cpu_base, ktime_t now)
{
	if (!ktime_before(now, cpu_base->softirq_expires_next)) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
}

void hrtimer_run_softirq(struct softirq_action *)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	unsigned long flags;
	local_irq_save(flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	if (__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT) != KTIME_MAX)
		hrtimer_reprogram(cpu_base->softirq_next_timer, true);
	local_irq_restore(flags);
}

void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = &hrtimer_bases;
	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = HIGH_RES_NSEC;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

// Moves an expiry and its soft expiry, not before now, past now by whole
// intervals (at least the resolution): how many.
u64 forward_expiry(ktime_t *expires, ktime_t *soft, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = now - *expires;
	if (interval < ktime_t(hrtimer_resolution))
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = interval;
		orun = u64(ktime_divns(delta, incr));
		*expires += incr * s64(orun);
		*soft += incr * s64(orun);
		if (*expires > now)
			return orun;
		// Exactly on an interval boundary: one more to land after now.
		orun++;
	}
	*expires = ktime_add_safe(*expires, interval);
	*soft = ktime_add_safe(*soft, interval);
	return orun;
}

} // namespace

extern "C" {

constinit struct hrtimer_cpu_base hrtimer_bases = {
	.lock = 0,
	.cpu = 0,
	.active_bases = 0,
	.clock_was_set_seq = 0,
	.hres_active = 0,
	.in_hrtirq = 0,
	.hang_detected = 0,
	.softirq_activated = 0,
	.online = 1,
	.nr_events = 0,
	.nr_retries = 0,
	.nr_hangs = 0,
	.max_hang_time = 0,
	.expires_next = KTIME_MAX,
	.next_timer = nullptr,
	.softirq_expires_next = KTIME_MAX,
	.softirq_next_timer = nullptr,
	.clock_base =
		{
			make_base(HRTIMER_BASE_MONOTONIC, CLOCK_MONOTONIC, ktime_get),
			make_base(HRTIMER_BASE_REALTIME, CLOCK_REALTIME, ktime_get_real),
			make_base(HRTIMER_BASE_BOOTTIME, CLOCK_BOOTTIME, ktime_get_boottime),
			make_base(HRTIMER_BASE_TAI, CLOCK_TAI, ktime_get_clocktai),
			make_base(HRTIMER_BASE_MONOTONIC_SOFT, CLOCK_MONOTONIC, ktime_get),
			make_base(HRTIMER_BASE_REALTIME_SOFT, CLOCK_REALTIME, ktime_get_real),
			make_base(HRTIMER_BASE_BOOTTIME_SOFT, CLOCK_BOOTTIME, ktime_get_boottime),
			make_base(HRTIMER_BASE_TAI_SOFT, CLOCK_TAI, ktime_get_clocktai),
		},
};

constinit unsigned int hrtimer_resolution = LOW_RES_NSEC;
constinit bool hrtimer_hres_enabled = true;

ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = ktime_t(u64(lhs) + u64(rhs));
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

s64 __ktime_divns(ktime_t kt, s64 div)
{
	s64 dclc = kt;
	u64 tmp = u64(dclc < 0 ? -dclc : dclc);
	int sft = 0;
	// A 64-by-32 division: the divisor and the dividend lose their low
	// bits together.
	while (u64(div) >> 32) {
		sft++;
		div = s64(u64(div) >> 1);
	}
	tmp >>= sft;
	do_div(tmp, u32(div));
	return dclc < 0 ? -s64(tmp) : s64(tmp);
}

void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	trace_hrtimer_init(timer, clock_id, mode);
	__hrtimer_init(timer, clock_id, mode);
}

enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;
	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	trace_hrtimer_init(&sl->timer, clock_id, mode);
	__hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode)
{
	if (WARN_ON_ONCE(!timer->function))
		return;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);
	unsigned long flags;
	local_irq_save(flags);
	if (__hrtimer_start_range_ns(timer, tim, delta_ns, mode, timer->base))
		hrtimer_reprogram(timer, true);
	local_irq_restore(flags);
}

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_start_expires(&sl->timer, mode);
}

bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;
	do {
		base = READ_ONCE(timer->base);
		seq = read_seqcount_begin(&base->seq);
		if (timer->state != HRTIMER_STATE_INACTIVE || base->running == timer)
			return true;
	} while (read_seqcount_retry(&base->seq, seq) || base != READ_ONCE(timer->base));
	return false;
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	if (!hrtimer_active(timer))
		return 0;
	int ret = -1;
	unsigned long flags;
	local_irq_save(flags);
	struct hrtimer_clock_base *base = timer->base;
	if (base->running != timer)
		ret = remove_hrtimer(timer, base, false);
	local_irq_restore(flags);
	return ret;
}

int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;
	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			barrier();
	} while (ret < 0);
	return ret;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	if (now - timer->node.expires < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	return forward_expiry(&timer->node.expires, &timer->_softexpires, now, interval);
}

void hrtimer_start_forwarded(struct hrtimer *timer, ktime_t from, ktime_t now, ktime_t interval, enum hrtimer_mode mode)
{
	ktime_t expires = from, soft = from;
	if (now - from >= 0)
		forward_expiry(&expires, &soft, now, interval);
	hrtimer_start_range_ns(timer, soft, u64(expires - soft), mode);
}

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool)
{
	ovrin::irq_save_guard g;
	return timer->node.expires - timer->base->get_time();
}

u64 hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	u64 expires = KTIME_MAX;
	ovrin::irq_save_guard g;
	if (!hres_active(cpu_base))
		expires = u64(__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL));
	return expires;
}

u64 hrtimer_next_event_without(const struct hrtimer *exclude)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	ktime_t expires = KTIME_MAX;
	ovrin::irq_save_guard g;
	if (hres_active(cpu_base)) {
		unsigned int soft = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		unsigned int hard = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		if (soft && !cpu_base->softirq_activated)
			expires = __hrtimer_next_event_base(cpu_base, exclude, soft, KTIME_MAX);
		if (hard)
			expires = __hrtimer_next_event_base(cpu_base, exclude, hard, expires);
	}
	return u64(expires);
}

void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	local_irq_save(flags);
	ktime_t entry_time = hrtimer_update_base(cpu_base), now = entry_time;
	ktime_t expires_next;
	for (;;) {
		cpu_base->in_hrtirq = 1;
		cpu_base->expires_next = KTIME_MAX;
		raise_soft_if_due(cpu_base, now);
		__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
		expires_next = hrtimer_update_next_event(cpu_base);
		cpu_base->expires_next = expires_next;
		cpu_base->in_hrtirq = 0;
		local_irq_restore(flags);

		if (!tick_program_event(expires_next, 0)) {
			cpu_base->hang_detected = 0;
			return;
		}
		// The next event has passed meanwhile: run the queues again.
		local_irq_save(flags);
		now = hrtimer_update_base(cpu_base);
		cpu_base->nr_retries++;
		if (++retries >= HRTIMER_RETRIES)
			break;
	}

	// Give up for now: leave the system time to breathe, as long as this
	// interrupt took but no more than 100 ms, before the next one.
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	local_irq_restore(flags);
	ktime_t delta = now - entry_time;
	if (unsigned(delta) > cpu_base->max_hang_time)
		cpu_base->max_hang_time = unsigned(delta);
	expires_next = now + (delta > HANG_DELAY_MAX ? HANG_DELAY_MAX : delta);
	tick_program_event(expires_next, 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", u64(delta));
}

void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	if (hres_active(cpu_base))
		return;
	// The tick's chance to switch to high resolution (or tickless).
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	raise_soft_if_due(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	local_irq_restore(flags);
}

void clock_was_set(void)
{
	{
		ovrin::irq_save_guard g;
		retrigger_next_event(nullptr);
	}
	timerfd_clock_was_set();
}

void clock_was_set_delayed(void)
{
	schedule_work(&hrtimer_work);
}

void hrtimers_resume(void)
{
	retrigger_next_event(nullptr);
	clock_was_set_delayed();
}

int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	for (struct hrtimer_clock_base &b : cpu_base->clock_base) {
		b.cpu_base = cpu_base;
		b.seq.sequence = 0;
		timerqueue_init_head(&b.active);
	}
	cpu_base->cpu = cpu;
	return 0;
}

int hrtimers_cpu_starting(unsigned int)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	cpu_base->online = 1;
	return 0;
}

void hrtimers_init(void)
{
	hrtimers_prepare_cpu(0);
	hrtimers_cpu_starting(0);
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

} // extern "C"
