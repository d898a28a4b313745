// The timer wheel: where a timer is filed and when it fires, the order of
// a bucket and of levels, the arming calls' answers, deferrable timers in
// idle, the callback contexts, sleeping with a timeout, and rounding.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>

using namespace time_test;

namespace {

struct probe {
	struct timer_list timer;
	char name;
	unsigned int fired;
	unsigned long fired_at;
	bool irqs_were_off;
};

char order[16];
unsigned int order_len;

void probe_fn(struct timer_list *t)
{
	struct probe *p = from_timer(p, t, timer);
	p->fired++;
	p->fired_at = jiffies;
	p->irqs_were_off = irqs_disabled();
	if (order_len < sizeof order - 1)
		order[order_len++] = p->name;
	order[order_len] = 0;
}

void arm(struct probe *p, char name, unsigned long expires, unsigned int flags = 0)
{
	*p = {};
	p->name = name;
	timer_setup(&p->timer, probe_fn, flags);
	mod_timer(&p->timer, expires);
}

// Moves jiffies to `to` and runs the wheel.
void run_until(unsigned long to)
{
	pass_jiffies(to - jiffies);
}

} // namespace

OVTEST(timer_wheel, files_by_distance_and_never_fires_early)
{
	static const struct {
		const char *what;
		unsigned long delta;
		unsigned int level;
	} rows[] = {
		{"62: level 0, to the jiffy", 62, 0},
		{"63: level 1, granularity 8", 63, 1},
		{"504: level 2, granularity 64", 504, 2},
		{"0x40000000: capped at level 8", 0x40000000, 8},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fresh_wheel w;
		unsigned long j0 = w.start();
		static probe p;
		arm(&p, 'p', j0 + r.delta);
		EXPECT_EQ(bucket_of(&p.timer) / 64, r.level);
		EXPECT_EQ(p.timer.expires, j0 + r.delta);

		// The bucket's expiry: the first multiple of the level's
		// granularity after the (capped) expiry.
		unsigned int shift = 3 * r.level;
		unsigned long filed = r.delta >= 0x3f000000 ? j0 + 0x3e000000 : j0 + r.delta;
		unsigned long due = ((filed >> shift) + 1) << shift;
		if (r.level == 0)
			EXPECT_EQ(due, j0 + r.delta + 1);
		if (r.level == 8)
			EXPECT_EQ(due % 16777216, 0ul);
		EXPECT_EQ(bucket_of(&p.timer) % 64, unsigned((due >> shift) & 63));

		run_until(due - 1);
		EXPECT_EQ(p.fired, 0u);
		run_until(due);
		EXPECT_EQ(p.fired, 1u);
		EXPECT_EQ(p.fired_at, due);
		EXPECT_FALSE(timer_pending(&p.timer));
	}
	t->context = nullptr;

	// Already due: filed at the wheel clock, run by the next pass.
	fresh_wheel w;
	static probe late;
	arm(&late, 'l', w.start() - 5);
	pass_jiffies(0);
	EXPECT_EQ(late.fired, 1u);
}

OVTEST(timer_wheel, buckets_are_stacks_and_coarse_levels_run_first)
{
	fresh_wheel w;
	unsigned long j0 = w.start();
	static probe a, b, c, far, near;
	order_len = 0;
	arm(&a, 'A', j0 + 10);
	arm(&b, 'B', j0 + 10);
	arm(&c, 'C', j0 + 10);
	run_until(j0 + 11);
	EXPECT_STREQ(order, "CBA");

	// A level-2 bucket and a level-0 bucket due at the same jiffy.
	unsigned long j1 = jiffies;
	unsigned long due = (((j1 + 600) >> 6) + 1) << 6;
	arm(&far, 'F', j1 + 600);
	EXPECT_EQ(bucket_of(&far.timer) / 64, 2u);
	run_until(due - 20);
	arm(&near, 'N', due - 1);
	EXPECT_EQ(bucket_of(&near.timer) / 64, 0u);
	order_len = 0;
	run_until(due);
	EXPECT_STREQ(order, "FN");
}

OVTEST(timer_wheel, arming_calls_answer_whether_it_was_pending)
{
	fresh_wheel w;
	unsigned long j0 = w.start();
	static probe p;
	arm(&p, 'p', j0 + 100);
	EXPECT_TRUE(timer_pending(&p.timer));
	unsigned int bucket = bucket_of(&p.timer);

	EXPECT_EQ(mod_timer(&p.timer, j0 + 100), 1);
	EXPECT_EQ(bucket_of(&p.timer), bucket);
	EXPECT_EQ(timer_reduce(&p.timer, j0 + 200), 1);
	EXPECT_EQ(p.timer.expires, j0 + 100);
	EXPECT_EQ(timer_reduce(&p.timer, j0 + 50), 1);
	EXPECT_EQ(p.timer.expires, j0 + 50);
	EXPECT_EQ(mod_timer(&p.timer, j0 + 3000), 1);
	EXPECT_NE(bucket_of(&p.timer), bucket);

	EXPECT_EQ(del_timer(&p.timer), 1);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(del_timer(&p.timer), 0);
	EXPECT_EQ(mod_timer_pending(&p.timer, j0 + 10), 0);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(mod_timer(&p.timer, j0 + 10), 0);
	EXPECT_EQ(mod_timer_pending(&p.timer, j0 + 20), 1);
	EXPECT_EQ(p.timer.expires, j0 + 20);
	EXPECT_BUG(add_timer(&p.timer));
	EXPECT_EQ(timer_delete_sync(&p.timer), 1);

	struct timer_list nofn;
	timer_setup(&nofn, nullptr, 0);
	EXPECT_BUG(mod_timer(&nofn, j0 + 1));
}

namespace {
struct self_deleting {
	struct timer_list timer;
	int try_result;
	int rearmed;
};

void self_delete_fn(struct timer_list *t)
{
	struct self_deleting *s = from_timer(s, t, timer);
	s->try_result = try_to_del_timer_sync(t);
	// The timer is off its bucket already: it may arm itself again.
	s->rearmed = mod_timer(t, jiffies + 5);
}

void leaky_fn(struct timer_list *)
{
	__preempt_count_add(1);
}
} // namespace

OVTEST(timer_wheel, callbacks_see_their_own_timer_running)
{
	fresh_wheel w;
	static self_deleting s;
	timer_setup(&s.timer, self_delete_fn, 0);
	mod_timer(&s.timer, w.start() + 1);
	pass_jiffies(2);
	EXPECT_EQ(s.try_result, -1);
	EXPECT_EQ(s.rearmed, 0);
	EXPECT_TRUE(timer_pending(&s.timer));
	EXPECT_EQ(try_to_del_timer_sync(&s.timer), 1);

	// Interrupt-safe callbacks run with interrupts masked, the others not.
	static probe plain, irqsafe;
	arm(&plain, 'p', jiffies + 1);
	arm(&irqsafe, 'i', jiffies + 1, TIMER_IRQSAFE);
	pass_jiffies(2);
	EXPECT_FALSE(plain.irqs_were_off);
	EXPECT_TRUE(irqsafe.irqs_were_off);

	// A callback that leaks a preemption count is reported and repaired.
	static struct timer_list leaky;
	timer_setup(&leaky, leaky_fn, 0);
	mod_timer(&leaky, jiffies + 1);
	unsigned int count = unsigned(preempt_count());
	ovtest_capture_start();
	pass_jiffies(2);
	ovtest_capture_stop();
	EXPECT_EQ(unsigned(preempt_count()), count);
	EXPECT_LOGGED("preempt leak: 00000000 -> 00000001");
}

OVTEST(timer_wheel, deferrable_timers_never_wake_idle)
{
	fresh_wheel w;
	unsigned long j0 = w.start();
	const u64 basem = 1000000000;
	u64 nothing = get_next_timer_interrupt(j0, basem);

	static probe def, std_timer;
	arm(&def, 'd', j0 + 5, TIMER_DEFERRABLE);
	EXPECT_EQ(get_next_timer_interrupt(j0, basem), nothing);
	EXPECT_TRUE(timer_bases[BASE_STD].is_idle);

	arm(&std_timer, 's', j0 + 20);
	u64 next = get_next_timer_interrupt(j0, basem);
	EXPECT_EQ(next, basem + 21 * 4000000ULL);

	// Once awake, the deferrable timer runs at the first tick.
	run_until(j0 + 8);
	EXPECT_EQ(def.fired, 1u);
	EXPECT_EQ(std_timer.fired, 0u);
	run_until(j0 + 21);
	EXPECT_EQ(std_timer.fired, 1u);
	timer_clear_idle();
	EXPECT_FALSE(timer_bases[BASE_STD].is_idle);
}

namespace {
long slept;
long state_after;
unsigned long slept_from;
} // namespace

OVTEST(timer_wheel, sleeping_with_a_timeout)
{
	actors::scene s;
	fresh_wheel w;

	// Without a limit the sleep lasts until a wake-up.
	s.run(s.B, [] {
		set_current_state(TASK_INTERRUPTIBLE);
		slept = schedule_timeout(MAX_SCHEDULE_TIMEOUT);
	});
	EXPECT_TRUE(s.B.busy());
	wake_up_process(s.B);
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(slept, MAX_SCHEDULE_TIMEOUT);

	ovtest_capture_start();
	s.run(s.B, [] {
		set_current_state(TASK_INTERRUPTIBLE);
		slept = schedule_timeout(-1);
		state_after = current->state;
	});
	ovtest_capture_stop();
	EXPECT_LOGGED("schedule_timeout: wrong timeout value ffffffff\n");
	EXPECT_EQ(slept, 0L);
	EXPECT_EQ(state_after, long(TASK_RUNNING));
	EXPECT_EQ(s.B.sleeps(), 0ul);

	// The timer wakes the sleeper when the time has passed...
	s.run(s.B, [] {
		slept = schedule_timeout_uninterruptible(5);
		state_after = current->state;
	});
	EXPECT_TRUE(s.B.busy());
	actors::pass_ticks(7);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(slept, 0L);
	EXPECT_EQ(state_after, long(TASK_RUNNING));
	// ...and an early wake-up leaves the rest.
	s.run(s.B, [] { slept = schedule_timeout_interruptible(5); });
	actors::pass_ticks(2);
	EXPECT_TRUE(s.B.busy());
	wake_up_process(s.B);
	actors::settle();
	EXPECT_EQ(slept, 3L);

	// msleep keeps sleeping until the whole time (plus a tick) has gone:
	// through a wake-up before, not after.
	slept_from = jiffies;
	s.run(s.B, [] { msleep(10); });
	actors::pass_ticks(2);
	wake_up_process(s.B);
	actors::settle();
	EXPECT_TRUE(s.B.busy());
	actors::pass_ticks(1);
	EXPECT_TRUE(s.B.busy());
	actors::pass_ticks(1);
	wake_up_process(s.B);
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(jiffies - slept_from, 4ul);
	EXPECT_EQ(s.B.sleeps(), 2ul);
}

OVTEST(timer_wheel, rounding_to_whole_seconds)
{
	fresh_wheel w;
	unsigned long s = (jiffies / HZ + 10) * HZ; // a second well ahead
	static const struct {
		const char *what;
		unsigned long j;
		unsigned long (*fn)(unsigned long);
		unsigned long want;
	} rows[] = {
		{"61 past rounds down", s + 61, round_jiffies, s},
		{"62 past rounds up", s + 62, round_jiffies, s + HZ},
		{"on the second", s, round_jiffies, s},
		{"up form", s + 1, round_jiffies_up, s + HZ},
		{"up form on the second", s, round_jiffies_up, s + HZ},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(r.fn(r.j), r.want);
	}
	t->context = nullptr;
	// Rounding into the past gives the input back.
	unsigned long past = (jiffies / HZ - 3) * HZ + 10;
	EXPECT_EQ(round_jiffies(past), past);
	unsigned long rel = round_jiffies_relative(s + 61 - jiffies);
	EXPECT_EQ(rel, s - jiffies);
}
