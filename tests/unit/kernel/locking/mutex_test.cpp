// Mutexes: the owner word through take, release, queueing and hand-off,
// the signal-ended waits, and the wound/wait back-off rules, with real
// threads sleeping on them.
#include "ovtest.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/mutex.h>

using namespace actors;

namespace {

DEFINE_MUTEX(m);

constexpr unsigned long W = MUTEX_FLAG_WAITERS;
constexpr unsigned long H = MUTEX_FLAG_HANDOFF;
constexpr unsigned long P = MUTEX_FLAG_PICKUP;

// What the steps saw, checked by the test body afterwards.
unsigned long seen_word[4];
int seen_ret[4];
bool seen_flag[4];

void reset()
{
	__mutex_init(&m, "m", nullptr);
	for (int i = 0; i < 4; i++) {
		seen_word[i] = 0;
		seen_ret[i] = 0;
		seen_flag[i] = false;
	}
}

unsigned long self()
{
	return reinterpret_cast<unsigned long>(current);
}

void lock()
{
	mutex_lock(&m);
}

void unlock()
{
	mutex_unlock(&m);
}

} // namespace

OVTEST(mutex, uncontended_take_and_release_use_the_bare_owner_word)
{
	scene s;
	reset();
	s.run(s.A, [] {
		seen_flag[0] = mutex_is_locked(&m);
		mutex_lock(&m);
		seen_word[0] = m.owner;
		seen_flag[1] = mutex_is_locked(&m) && __mutex_owner(&m) == current;
		seen_ret[0] = mutex_trylock_recursive(&m);
	});
	EXPECT_FALSE(seen_flag[0]);
	EXPECT_EQ(seen_word[0], s.A.word());
	EXPECT_TRUE(seen_flag[1]);
	EXPECT_EQ(seen_ret[0], MUTEX_TRYLOCK_RECURSIVE);

	s.run(s.B, [] {
		seen_ret[1] = mutex_trylock(&m);
		seen_ret[2] = mutex_trylock_recursive(&m);
	});
	EXPECT_EQ(seen_ret[1], 0);
	EXPECT_EQ(seen_ret[2], MUTEX_TRYLOCK_FAILED);

	s.run(s.A, [] {
		mutex_unlock(&m);
		seen_word[1] = m.owner;
		seen_ret[3] = mutex_trylock_recursive(&m);
		seen_word[2] = m.owner;
		mutex_unlock(&m);
	});
	EXPECT_EQ(seen_word[1], 0ul);
	EXPECT_EQ(seen_ret[3], MUTEX_TRYLOCK_SUCCESS);
	EXPECT_EQ(seen_word[2], s.A.word());
	EXPECT_EQ(s.A.sleeps() + s.B.sleeps(), 0ul);
}

OVTEST(mutex, try_acquire_on_each_owner_word)
{
	scene s;
	const unsigned long a = s.A.word(), b = s.B.word();
	struct row {
		const char *name;
		unsigned long before;
		bool taken;
		unsigned long after;
	} rows[] = {
		{"free", 0, true, a},
		{"free with waiters", W, true, a | W},
		{"free, stale hand-off", W | H, true, a | W},
		{"owned by another", b, false, b},
		{"owned by another, waiters", b | W | H, false, b | W | H},
		{"own, no pick-up", a, false, a},
		{"handed to caller", a | P | W, true, a | W},
		{"handed to caller, no waiters", a | P, true, a},
		{"handed to another", b | P | W, false, b | P | W},
	};
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		m.owner = r.before;
		s.run(s.A, [] { seen_ret[0] = mutex_trylock(&m); });
		EXPECT_EQ(seen_ret[0], r.taken ? 1 : 0);
		EXPECT_EQ(m.owner, r.after);
	}
	t->context = nullptr;
	m.owner = 0;
}

OVTEST(mutex, unlock_with_waiters_releases_and_wakes_the_first_waiter)
{
	scene s;
	reset();
	s.run(s.A, lock);
	// Waiters queued by hand, as B and C sleeping would have left them.
	static struct mutex_waiter wb, wc;
	wb = {{}, s.B, nullptr};
	wc = {{}, s.C, nullptr};
	__mutex_add_waiter(&m, &wb, &m.wait_list);
	EXPECT_EQ(m.owner, s.A.word() | W);
	__mutex_add_waiter(&m, &wc, &m.wait_list);
	const int usage = s.B.task->usage;

	s.run(s.A, [] {
		mutex_unlock(&m);
		seen_word[0] = m.owner;
		seen_flag[0] = task_is_running(cast[1].task);
		seen_flag[1] = task_is_running(cast[2].task);
	});
	EXPECT_EQ(seen_word[0], W);
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_FALSE(seen_flag[1]);
	// The woken waiter only races for it: a third task may get in first.
	s.run(s.D, [] { seen_ret[0] = mutex_trylock(&m); });
	EXPECT_EQ(seen_ret[0], 1);
	EXPECT_EQ(m.owner, s.D.word() | W);

	__mutex_remove_waiter(&m, &wb);
	EXPECT_EQ(m.owner, s.D.word() | W);
	__mutex_remove_waiter(&m, &wc);
	EXPECT_EQ(m.owner, s.D.word());
	// The wake queue's reference is dropped.
	EXPECT_EQ(s.B.task->usage, usage);
	s.run(s.D, unlock);
}

// B sleeps on A's mutex.  First wake: A unlocks and D slips in before B
// runs.  B, now first and still losing, asks for a hand-off; when D unlocks,
// the lock goes straight to B and a trylock by C cannot take it.
OVTEST(mutex, first_waiter_that_loses_gets_the_lock_handed_off)
{
	scene s;
	reset();
	s.run(s.A, lock);
	s.run(s.B, lock);
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(s.B.state(), unsigned(TASK_UNINTERRUPTIBLE));

	s.post(s.A, [] {
		mutex_unlock(&m);
		seen_word[0] = m.owner;
	});
	s.post(s.D, [] { seen_ret[0] = mutex_trylock(&m); });
	settle();
	EXPECT_EQ(seen_word[0], W);
	EXPECT_EQ(seen_ret[0], 1);
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(m.owner, s.D.word() | W | H);

	s.post(s.D, [] {
		mutex_unlock(&m);
		seen_word[1] = m.owner;
	});
	s.post(s.C, [] { seen_ret[1] = mutex_trylock(&m); });
	settle();
	EXPECT_EQ(seen_word[1], s.B.word() | W | P);
	EXPECT_EQ(seen_ret[1], 0);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 2ul);
	EXPECT_EQ(m.owner, s.B.word());
	EXPECT_TRUE(list_empty(&m.wait_list));

	if (s.B.busy()) {
		// No hand-off: free the lock by force so that B ends.
		m.owner = 0;
		wake_up_process(s.B);
		settle();
	}
	s.run(s.B, unlock);
}

OVTEST(mutex, signals_end_only_the_waits_that_admit_them)
{
	struct row {
		const char *name;
		int (*lock)(struct mutex *);
		bool pending, kill;
		int ret;
		unsigned long sleeps;
	} rows[] = {
		{"interruptible, signal", mutex_lock_interruptible, true, false, -EINTR, 0},
		{"interruptible, kill", mutex_lock_interruptible, false, true, -EINTR, 0},
		{"killable, kill", mutex_lock_killable, false, true, -EINTR, 0},
		{"killable, plain signal", mutex_lock_killable, true, false, 0, 1},
		{"interruptible, none", mutex_lock_interruptible, false, false, 0, 1},
		{"plain lock, kill",
		 [](struct mutex *l) {
			 mutex_lock(l);
			 return 0;
		 },
		 false, true, 0, 1},
	};
	static const row *cur;
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		cur = &r;
		s.run(s.A, lock);
		stub_set_signal(s.B, r.pending, r.kill);
		s.run(s.B, [] { seen_ret[0] = cur->lock(&m); });
		// Whoever sleeps gets the lock once A lets go.
		s.run(s.A, unlock);
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(seen_ret[0], r.ret);
		EXPECT_EQ(s.B.sleeps(), r.sleeps);
		EXPECT_EQ(m.owner, r.ret ? 0ul : s.B.word());
		EXPECT_TRUE(list_empty(&m.wait_list));
		EXPECT_EQ(s.B.state(), unsigned(TASK_UNINTERRUPTIBLE)); // back in its idle wait
		stub_set_signal(s.B, false, false);
		if (!r.ret)
			s.run(s.B, unlock);
	}
	t->context = nullptr;
}

// Waiters queue in arrival order; one that gives up leaves the others (and
// the waiters flag) in place, and the unlock wakes the earliest.
OVTEST(mutex, waiters_queue_in_order_and_an_interrupted_one_leaves_cleanly)
{
	scene s;
	reset();
	s.run(s.A, lock);
	s.run(s.B, lock);
	s.run(s.C, [] { seen_ret[0] = mutex_lock_interruptible(&m); });
	ASSERT_TRUE(s.B.busy() && s.C.busy());
	struct mutex_waiter *first = list_first_entry(&m.wait_list, struct mutex_waiter, list);
	struct mutex_waiter *last = list_last_entry(&m.wait_list, struct mutex_waiter, list);
	EXPECT_TRUE(first->task == s.B.task && last->task == s.C.task);
	EXPECT_EQ(m.owner, s.A.word() | W);

	// A signal for C: it wakes and gives up.
	stub_set_signal(s.C, true, false);
	wake_up_state(s.C, TASK_INTERRUPTIBLE);
	settle();
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(seen_ret[0], -EINTR);
	EXPECT_EQ(m.owner, s.A.word() | W);
	EXPECT_TRUE(list_is_singular(&m.wait_list));
	EXPECT_TRUE(s.B.busy());

	s.run(s.A, unlock);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(m.owner, s.B.word());
	EXPECT_TRUE(list_empty(&m.wait_list));
	s.run(s.B, unlock);
}

OVTEST(mutex, lock_io_marks_the_wait_as_io)
{
	scene s;
	reset();
	s.run(s.A, lock);
	s.run(s.B, [] { mutex_lock_io(&m); });
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(s.B.task->in_iowait, 1u);
	EXPECT_EQ(nr_iowait(), 1u);
	s.run(s.A, unlock);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.task->in_iowait, 0u);
	EXPECT_EQ(nr_iowait(), 0u);
	EXPECT_EQ(m.owner, s.B.word());
	s.run(s.B, unlock);
}

OVTEST(mutex, atomic_dec_and_mutex_lock_takes_the_lock_only_for_the_last_count)
{
	struct row {
		int count;
		int ret;
		int after;
		bool held;
	} rows[] = {{5, 0, 4, false}, {2, 0, 1, false}, {1, 1, 0, true}, {0, 0, -1, false}};
	static atomic_t cnt;
	scene s;
	for (const row &r : rows) {
		reset();
		atomic_set(&cnt, r.count);
		s.run(s.A, [] { seen_ret[0] = atomic_dec_and_mutex_lock(&cnt, &m); });
		EXPECT_EQ(seen_ret[0], r.ret);
		EXPECT_EQ(atomic_read(&cnt), r.after);
		EXPECT_EQ(m.owner, r.held ? s.A.word() : 0ul);
		m.owner = 0;
	}
}

OVTEST(mutex, guard_releases_at_scope_end)
{
	scene s;
	reset();
	s.run(s.A, [] {
		{
			ovrin::mutex_guard g(m);
			seen_word[0] = m.owner;
		}
		seen_word[1] = m.owner;
		seen_word[2] = self();
	});
	EXPECT_EQ(seen_word[0], seen_word[2]);
	EXPECT_EQ(seen_word[1], 0ul);
}

namespace {
DEFINE_WW_CLASS(wound_class);
DEFINE_WD_CLASS(die_class);
struct ww_mutex w1, w2, w3;
struct ww_acquire_ctx ctx_old, ctx_mid, ctx_young;
} // namespace

OVTEST(ww_mutex, same_context_twice_is_ealready_and_unlock_drops_the_context)
{
	scene s;
	s.run(s.A, [] {
		ww_mutex_init(&w1, &wound_class);
		ww_acquire_init(&ctx_old, &wound_class);
		seen_ret[0] = ww_mutex_lock(&w1, &ctx_old);
		seen_flag[0] = w1.ctx == &ctx_old && ctx_old.acquired == 1;
		seen_ret[1] = ww_mutex_lock(&w1, &ctx_old);
		seen_flag[1] = ctx_old.acquired == 1;
		ww_mutex_unlock(&w1);
		seen_flag[2] = w1.ctx == nullptr && ctx_old.acquired == 0 && w1.base.owner == 0;
		// Without a context it is a plain mutex.
		seen_ret[2] = ww_mutex_lock(&w1, nullptr);
		seen_flag[3] = w1.ctx == nullptr && w1.base.owner == self();
		ww_mutex_unlock(&w1);
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_EQ(seen_ret[1], -EALREADY);
	EXPECT_TRUE(seen_flag[1]);
	EXPECT_TRUE(seen_flag[2]);
	EXPECT_EQ(seen_ret[2], 0);
	EXPECT_TRUE(seen_flag[3]);
}

// Wait-die: a younger context holding a lock meets an older context's
// waiter on the queue and dies at once, without sleeping.
OVTEST(ww_mutex, wait_die_younger_holder_backs_off_without_sleeping)
{
	scene s;
	ww_mutex_init(&w1, &die_class);
	ww_mutex_init(&w2, &die_class);
	ww_acquire_init(&ctx_old, &die_class);
	ww_acquire_init(&ctx_young, &die_class);
	EXPECT_TRUE(ctx_old.stamp < ctx_young.stamp);

	s.run(s.A, [] { seen_ret[0] = ww_mutex_lock(&w1, nullptr); }); // no context
	static struct mutex_waiter old_waiter;
	old_waiter = {{}, s.C, &ctx_old};
	__mutex_add_waiter(&w1.base, &old_waiter, &w1.base.wait_list);

	s.run(s.B, [] {
		seen_ret[1] = ww_mutex_lock(&w2, &ctx_young);
		seen_ret[2] = ww_mutex_lock(&w1, &ctx_young);
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(seen_ret[1], 0);
	EXPECT_EQ(seen_ret[2], -EDEADLK);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 0ul);
	EXPECT_TRUE(list_first_entry(&w1.base.wait_list, struct mutex_waiter, list) == &old_waiter);
	EXPECT_TRUE(list_is_singular(&w1.base.wait_list));
	__mutex_remove_waiter(&w1.base, &old_waiter);
	EXPECT_EQ(w1.base.owner, s.A.word());
	s.run(s.B, [] { ww_mutex_unlock(&w2); });
	s.run(s.A, [] { ww_mutex_unlock(&w1); });
}

// A context that backed off takes the contended lock in slow mode: with
// nothing else held it waits for the older holder and gets the lock,
// never an error.
OVTEST(ww_mutex, slow_mode_after_a_back_off_waits_and_takes_the_lock)
{
	scene s;
	ww_mutex_init(&w1, &die_class);
	ww_mutex_init(&w2, &die_class);
	ww_acquire_init(&ctx_old, &die_class);
	ww_acquire_init(&ctx_young, &die_class);
	s.run(s.A, [] { seen_ret[0] = ww_mutex_lock(&w1, &ctx_old); });
	s.run(s.B, [] {
		seen_ret[1] = ww_mutex_lock(&w2, &ctx_young);
		seen_ret[2] = ww_mutex_lock(&w1, &ctx_young); // younger: dies
		ww_mutex_unlock(&w2);
		ww_mutex_lock_slow(&w1, &ctx_young);
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(seen_ret[1], 0);
	EXPECT_EQ(seen_ret[2], -EDEADLK);
	EXPECT_TRUE(s.B.busy()); // asleep on w1
	s.run(s.A, [] { ww_mutex_unlock(&w1); });
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(w1.base.owner, s.B.word());
	EXPECT_TRUE(w1.ctx == &ctx_young);
	EXPECT_EQ(ctx_young.acquired, 1u);
	s.run(s.B, [] { ww_mutex_unlock(&w1); });
}

// Wound-wait: an older context that holds locks and queues behind a
// younger holder wounds it; the younger one backs off at its next block.
OVTEST(ww_mutex, wound_wait_older_waiter_wounds_the_younger_holder)
{
	scene s;
	ww_mutex_init(&w1, &wound_class);
	ww_mutex_init(&w2, &wound_class);
	ww_mutex_init(&w3, &wound_class);
	s.run(s.B, [] { ww_acquire_init(&ctx_old, &wound_class); });
	s.run(s.C, [] {
		ww_acquire_init(&ctx_young, &wound_class);
		seen_ret[0] = ww_mutex_lock(&w1, &ctx_young);
	});
	EXPECT_EQ(seen_ret[0], 0);
	s.run(s.A, [] { mutex_lock(&w2.base); });

	// B (old) sleeps on w1: C (young) is wounded and woken.
	const unsigned long c_switches = s.C.task->nvcsw;
	s.run(s.B, [] {
		seen_ret[2] = ww_mutex_lock(&w3, &ctx_old);
		seen_ret[3] = ww_mutex_lock(&w1, &ctx_old);
	});
	EXPECT_TRUE(s.B.busy());
	EXPECT_TRUE(ctx_young.wounded);
	EXPECT_EQ(s.C.task->nvcsw, c_switches + 1);

	// C now blocks on w2 (held by A) and backs off; its release lets B in.
	s.run(s.C, [] {
		seen_ret[1] = ww_mutex_lock(&w2, &ctx_young);
		ww_mutex_unlock(&w1);
	});
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(seen_ret[1], -EDEADLK);
	EXPECT_EQ(seen_ret[2], 0);
	EXPECT_EQ(seen_ret[3], 0);
	EXPECT_EQ(ctx_old.acquired, 2u);
	EXPECT_EQ(ctx_young.acquired, 0u);
	EXPECT_TRUE(w1.ctx == &ctx_old);
	EXPECT_EQ(w1.base.owner, s.B.word());
	EXPECT_EQ(w2.base.owner, s.A.word());
	EXPECT_TRUE(list_empty(&w2.base.wait_list));
	s.run(s.B, [] {
		ww_mutex_unlock(&w1);
		ww_mutex_unlock(&w3);
	});
	s.run(s.A, [] { mutex_unlock(&w2.base); });
}

// Wait-die: an older context queues in front of younger ones and wakes
// those that hold locks so they can die; a younger context meeting an older
// holder dies at its first check, before sleeping.
OVTEST(ww_mutex, wait_die_orders_by_age_and_kills_the_younger)
{
	scene s;
	ww_mutex_init(&w1, &die_class);
	ww_acquire_init(&ctx_old, &die_class);
	ww_acquire_init(&ctx_mid, &die_class);
	ww_acquire_init(&ctx_young, &die_class);

	// A holds w1 without a context; C (young, holding a lock) waits.
	s.run(s.A, [] { ww_mutex_lock(&w1, nullptr); });
	ctx_young.acquired = 1;
	static struct mutex_waiter young_waiter;
	young_waiter = {{}, s.C, &ctx_young};
	__mutex_add_waiter(&w1.base, &young_waiter, &w1.base.wait_list);

	const unsigned long c_switches = s.C.task->nvcsw;
	s.run(s.B, [] { seen_ret[0] = ww_mutex_lock(&w1, &ctx_old); });
	ASSERT_TRUE(s.B.busy());
	struct mutex_waiter *first = list_first_entry(&w1.base.wait_list, struct mutex_waiter, list);
	EXPECT_TRUE(first->task == s.B.task);
	EXPECT_TRUE(list_is_last(&young_waiter.list, &w1.base.wait_list));
	EXPECT_EQ(s.C.task->nvcsw, c_switches + 1);

	// C backs off; A lets go: B, the oldest, gets it.
	__mutex_remove_waiter(&w1.base, &young_waiter);
	s.run(s.A, [] { ww_mutex_unlock(&w1); });
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(w1.base.owner, s.B.word());
	EXPECT_TRUE(w1.ctx == &ctx_old);

	// B (old) holds w1 now; D with the middle context, holding a lock,
	// must die rather than wait for it.
	ctx_mid.acquired = 1;
	s.run(s.D, [] { seen_ret[1] = ww_mutex_lock(&w1, &ctx_mid); });
	EXPECT_EQ(seen_ret[1], -EDEADLK);
	EXPECT_EQ(s.D.sleeps(), 0ul);
	EXPECT_TRUE(list_empty(&w1.base.wait_list));
	EXPECT_EQ(w1.base.owner, s.B.word());
	s.run(s.B, [] { ww_mutex_unlock(&w1); });
	EXPECT_EQ(ctx_old.acquired, 0u);
}
