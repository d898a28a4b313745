// Real-time mutexes with threads at set priorities: the owner word through
// release and hand-off, who may take a released lock before its woken
// waiter, the boost passed along a chain of owners (and its following the
// waiter's priority changes), deadlocks and the chain-length limit, and the
// waits that end without the lock.
#include "ovtest.h"
#include "../actors.h"
#include "../time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/timekeeping.h>
#include <ovrin/preempt.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched.h>
#include <ovrin/vmalloc.h>
#include <uapi/ovrin/sched.h>

using namespace actors;

namespace {

struct rt_mutex l1, l2;

constexpr unsigned long W = RT_MUTEX_HAS_WAITERS;
// Kernel priorities: a nice-0 task, and FIFO levels.
constexpr int NORMAL = 120;
constexpr int fifo_prio(int level)
{
	return MAX_RT_PRIO - 1 - level;
}

// What the steps saw, checked by the test body afterwards.
char order[8];
int n_order;
unsigned long seen_word[4];
int seen_ret[4];
int seen_prio[4];

int me()
{
	for (int i = 0; i < 4; i++)
		if (cast[i].task == current)
			return i;
	return -1;
}

void reset()
{
	__rt_mutex_init(&l1, "l1", nullptr);
	__rt_mutex_init(&l2, "l2", nullptr);
	n_order = 0;
	for (int i = 0; i < 4; i++) {
		order[i] = 0;
		seen_word[i] = 0;
		seen_ret[i] = 0;
		seen_prio[i] = 0;
	}
}

void set_policy(struct task_struct *p, int policy, int level)
{
	struct sched_param sp = {.sched_priority = level};
	WARN_ON(sched_setscheduler_nocheck(p, policy, &sp) != 0);
}

// Takes l1, notes who it was and the owner word it left, gives it back.
void take_note_release()
{
	rt_mutex_lock(&l1);
	order[n_order++] = static_cast<char>('A' + me());
	seen_word[me()] = l1.owner;
	rt_mutex_unlock(&l1);
}

bool tree_empty(const struct rt_mutex *lock)
{
	return RB_EMPTY_ROOT(&lock->waiters.rb_root);
}

} // namespace

OVTEST(rt_mutex, release_hands_over_by_priority_and_deboosts_the_releaser)
{
	scene s;
	reset();
	set_policy(s.B, SCHED_FIFO, 10);
	set_policy(s.C, SCHED_FIFO, 10);
	set_policy(s.D, SCHED_FIFO, 20);

	s.run(s.A, [] { rt_mutex_lock(&l1); });
	EXPECT_EQ(l1.owner, s.A.word());
	s.run(s.B, take_note_release);
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(l1.owner, s.A.word() | W);
	EXPECT_EQ(s.A.task->prio, fifo_prio(10));
	// Equal to B: behind it, no change to the boost.
	s.run(s.C, take_note_release);
	EXPECT_EQ(s.A.task->prio, fifo_prio(10));
	// More urgent: first in line, and the owner follows it.
	s.run(s.D, take_note_release);
	EXPECT_EQ(s.A.task->prio, fifo_prio(20));
	EXPECT_EQ(rt_mutex_next_owner(&l1), s.D.task);

	s.run(s.A, [] {
		rt_mutex_unlock(&l1);
		// Before anyone woken runs: released, waiters, no owner, and the
		// releaser already back at its own priority.
		seen_word[0] = l1.owner;
		seen_prio[0] = current->prio;
	});
	EXPECT_EQ(seen_word[0], W);
	EXPECT_EQ(seen_prio[0], NORMAL);
	EXPECT_FALSE(s.B.busy() || s.C.busy() || s.D.busy());
	EXPECT_STREQ(order, "DBC");
	EXPECT_EQ(seen_word[3], s.D.word() | W);
	// The last one takes it with nobody behind it: bit 0 clear.
	EXPECT_EQ(seen_word[2], s.C.word());
	EXPECT_EQ(l1.owner, 0ul);
	EXPECT_TRUE(tree_empty(&l1));
}

OVTEST(rt_mutex, only_a_strictly_more_urgent_task_gets_ahead_of_the_woken_waiter)
{
	scene s;
	struct row {
		const char *name;
		int policy, level;
		bool taken;
	} rows[] = {
		{"more urgent than the waiter", SCHED_FIFO, 60, true},
		{"as urgent as the waiter", SCHED_FIFO, 50, false},
		{"less urgent", SCHED_NORMAL, 0, false},
	};
	set_policy(s.B, SCHED_FIFO, 50);
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		set_policy(s.A, r.policy, r.level);
		s.run(s.A, [] { rt_mutex_lock(&l1); });
		s.run(s.B, take_note_release);
		ASSERT_TRUE(s.B.busy());
		s.run(s.A, [] {
			rt_mutex_unlock(&l1);
			seen_ret[0] = rt_mutex_trylock(&l1);
			seen_word[0] = l1.owner;
			if (seen_ret[0])
				rt_mutex_unlock(&l1);
		});
		EXPECT_EQ(seen_ret[0], r.taken ? 1 : 0);
		EXPECT_EQ(seen_word[0], r.taken ? s.A.word() | W : W);
		// The waiter got it in the end either way.
		EXPECT_FALSE(s.B.busy());
		EXPECT_STREQ(order, "B");
		EXPECT_EQ(l1.owner, 0ul);
	}
	t->context = nullptr;
}

OVTEST(rt_mutex, a_boost_follows_the_chain_and_the_waiters_priority)
{
	scene s;
	reset();
	set_policy(s.B, SCHED_FIFO, 5);
	set_policy(s.C, SCHED_FIFO, 30);

	s.run(s.A, [] { rt_mutex_lock(&l1); });
	// B holds l2 and waits for l1; C waits for l2.
	s.run(s.B, [] {
		rt_mutex_lock(&l2);
		rt_mutex_lock(&l1);
		rt_mutex_unlock(&l1);
		seen_prio[1] = current->prio;
		rt_mutex_unlock(&l2);
		seen_prio[2] = current->prio;
	});
	EXPECT_EQ(s.A.task->prio, fifo_prio(5));
	s.run(s.C, [] {
		rt_mutex_lock(&l2);
		rt_mutex_unlock(&l2);
	});
	EXPECT_TRUE(s.B.busy() && s.C.busy());
	EXPECT_EQ(s.B.task->prio, fifo_prio(30));
	EXPECT_EQ(s.A.task->prio, fifo_prio(30));
	EXPECT_EQ(s.A.task->pi_top_task, s.B.task);
	EXPECT_EQ(s.B.task->pi_top_task, s.C.task);

	// The waiter's policy changes while it waits: both owners follow.
	set_policy(s.C, SCHED_FIFO, 40);
	EXPECT_EQ(s.B.task->prio, fifo_prio(40));
	EXPECT_EQ(s.A.task->prio, fifo_prio(40));
	set_policy(s.C, SCHED_FIFO, 20);
	EXPECT_EQ(s.B.task->prio, fifo_prio(20));
	EXPECT_EQ(s.A.task->prio, fifo_prio(20));
	// The owner's own change keeps what it borrows.
	set_policy(s.A, SCHED_FIFO, 1);
	EXPECT_EQ(s.A.task->normal_prio, fifo_prio(1));
	EXPECT_EQ(s.A.task->prio, fifo_prio(20));

	s.run(s.A, [] {
		rt_mutex_unlock(&l1);
		seen_prio[0] = current->prio;
	});
	EXPECT_EQ(seen_prio[0], fifo_prio(1));
	// B keeps C's priority while it holds l2, and only that long.
	EXPECT_EQ(seen_prio[1], fifo_prio(20));
	EXPECT_EQ(seen_prio[2], fifo_prio(5));
	EXPECT_FALSE(s.B.busy() || s.C.busy());
	EXPECT_EQ(s.A.task->pi_top_task, nullptr);
	EXPECT_EQ(l1.owner | l2.owner, 0ul);
}

OVTEST(rt_mutex, a_wait_for_oneself_is_a_deadlock)
{
	scene s;
	reset();
	s.run(s.A, [] { rt_mutex_lock(&l1); });
	s.run(s.B, [] {
		rt_mutex_lock(&l2);
		rt_mutex_lock(&l1);
		rt_mutex_unlock(&l1);
		rt_mutex_unlock(&l2);
	});
	s.run(s.A, [] {
		struct rt_mutex_waiter w;
		rt_mutex_init_waiter(&w);
		// A would wait for B, which waits for A.
		seen_ret[0] = rt_mutex_start_proxy_lock(&l2, &w, current);
		seen_word[0] = reinterpret_cast<unsigned long>(current->pi_blocked_on);
		seen_ret[1] = tree_empty(&l2);
		// And for a lock it holds itself.
		rt_mutex_init_waiter(&w);
		seen_ret[2] = rt_mutex_start_proxy_lock(&l1, &w, current);
		rt_mutex_unlock(&l1);
	});
	EXPECT_EQ(seen_ret[0], -EDEADLK);
	EXPECT_EQ(seen_word[0], 0ul);
	EXPECT_TRUE(seen_ret[1]);
	EXPECT_EQ(seen_ret[2], -EDEADLK);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(l1.owner | l2.owner, 0ul);
}

namespace {

// A chain of made-up owners: owner i holds lock i and waits for lock
// i + 1, held by owner i + 1, which waits for nothing at the end.
struct chain {
	struct task_struct *owners;
	struct rt_mutex *locks;
	struct rt_mutex_waiter *waiters;
	int blocked;
};
struct chain ch;

void build_chain(int blocked)
{
	ch.blocked = blocked;
	ch.owners = static_cast<struct task_struct *>(vzalloc(sizeof(struct task_struct) * (blocked + 1)));
	ch.locks = static_cast<struct rt_mutex *>(vzalloc(sizeof(struct rt_mutex) * (blocked + 1)));
	ch.waiters = static_cast<struct rt_mutex_waiter *>(vzalloc(sizeof(struct rt_mutex_waiter) * blocked));
	BUG_ON(!ch.owners || !ch.locks || !ch.waiters);
	for (int i = 0; i <= blocked; i++) {
		struct task_struct *p = &ch.owners[i];
		p->usage = 1;
		p->prio = p->normal_prio = p->static_prio = NORMAL;
		p->pi_waiters = RB_ROOT_CACHED;
		__rt_mutex_init(&ch.locks[i], "chain", nullptr);
		ch.locks[i].owner = reinterpret_cast<unsigned long>(p);
	}
	// Queued as blocking would queue them, without the walks.
	for (int i = 0; i < blocked; i++) {
		struct rt_mutex_waiter *w = &ch.waiters[i];
		rt_mutex_init_waiter(w);
		w->task = &ch.owners[i];
		w->lock = &ch.locks[i + 1];
		w->prio = NORMAL;
		auto less = [](const struct rb_node *, const struct rb_node *) { return false; };
		rb_add_cached(&w->tree_entry, &w->lock->waiters, less);
		rb_add_cached(&w->pi_tree_entry, &ch.owners[i + 1].pi_waiters, less);
		w->lock->owner |= W;
		ch.owners[i].pi_blocked_on = w;
	}
}

void free_chain()
{
	vfree(ch.owners);
	vfree(ch.locks);
	vfree(ch.waiters);
}

} // namespace

OVTEST(rt_mutex, a_chain_longer_than_max_lock_depth_is_a_deadlock)
{
	scene s;
	struct row {
		const char *name;
		int blocked;
		int ret;
		bool reported;
	} rows[] = {
		{"1024 blocked owners", 1024, 0, false},
		{"1025 blocked owners", 1025, -EDEADLK, true},
		// Told once for a limit.
		{"1025 again", 1025, -EDEADLK, false},
	};
	ASSERT_EQ(max_lock_depth, 1024);
	for (const row &r : rows) {
		t->context = r.name;
		build_chain(r.blocked);
		ovtest_capture_start();
		s.run(s.A, [] {
			struct rt_mutex_waiter w;
			rt_mutex_init_waiter(&w);
			seen_ret[0] = rt_mutex_start_proxy_lock(&ch.locks[0], &w, current);
			if (seen_ret[0] == 0)
				seen_ret[1] = rt_mutex_cleanup_proxy_lock(&ch.locks[0], &w);
			seen_word[0] = reinterpret_cast<unsigned long>(current->pi_blocked_on);
		});
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("Maximum lock depth 1024 reached task: "), r.reported);
		EXPECT_EQ(seen_ret[0], r.ret);
		if (!r.ret)
			EXPECT_EQ(seen_ret[1], 1);
		EXPECT_EQ(seen_word[0], 0ul);
		EXPECT_TRUE(tree_empty(&ch.locks[0]));
		EXPECT_EQ(ch.owners[0].pi_top_task, nullptr);
		// Every made-up owner's reference came back.
		for (int i = 0; i <= r.blocked; i++)
			if (ch.owners[i].usage != 1) {
				EXPECT_EQ(ch.owners[i].usage, 1);
				break;
			}
		free_chain();
	}
	t->context = nullptr;
}

namespace {
struct hrtimer_sleeper sleeper;
}

OVTEST(rt_mutex, waits_ended_by_time_or_signal_leave_no_waiter)
{
	scene s;
	time_test::fake_time ft(1000000000);
	constexpr u64 MS = 1000000;
	reset();
	set_policy(s.B, SCHED_FIFO, 10);
	s.run(s.A, [] { rt_mutex_lock(&l1); });

	s.run(s.B, [] {
		hrtimer_init_sleeper(&sleeper, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&sleeper.timer, ktime_get() + 5 * MS);
		seen_ret[1] = rt_mutex_timed_lock(&l1, &sleeper);
	});
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(s.A.task->prio, fifo_prio(10));
	ft.advance(5 * MS - 1);
	hrtimer_run_queues();
	settle();
	EXPECT_TRUE(s.B.busy());
	ft.advance(1);
	hrtimer_run_queues();
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(seen_ret[1], -ETIMEDOUT);
	EXPECT_TRUE(tree_empty(&l1));
	EXPECT_EQ(s.B.task->pi_blocked_on, nullptr);
	EXPECT_EQ(s.A.task->prio, NORMAL);
	EXPECT_EQ(l1.owner, s.A.word());

	s.run(s.B, [] { seen_ret[1] = rt_mutex_lock_interruptible(&l1); });
	ASSERT_TRUE(s.B.busy());
	stub_set_signal(s.B, true, false);
	wake_up_process(s.B);
	settle();
	stub_set_signal(s.B, false, false);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(seen_ret[1], -EINTR);
	EXPECT_TRUE(tree_empty(&l1));
	EXPECT_EQ(s.A.task->prio, NORMAL);
	// Nothing queued: the plain release does.
	s.run(s.A, [] {
		rt_mutex_unlock(&l1);
		seen_word[0] = l1.owner;
	});
	EXPECT_EQ(seen_word[0], 0ul);
}

OVTEST(rt_mutex, trylock_refuses_interrupt_context)
{
	reset();
	const int contexts[] = {SOFTIRQ_OFFSET, HARDIRQ_OFFSET};
	for (int offset : contexts) {
		__preempt_count_add(offset);
		int got = rt_mutex_trylock(&l1);
		__preempt_count_sub(offset);
		EXPECT_EQ(got, 0);
		EXPECT_EQ(l1.owner, 0ul);
	}
	EXPECT_EQ(rt_mutex_trylock(&l1), 1);
	EXPECT_EQ(l1.owner, reinterpret_cast<unsigned long>(current));
	rt_mutex_unlock(&l1);
	EXPECT_EQ(l1.owner, 0ul);
}
