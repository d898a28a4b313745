// Mutexes: the owner word through take, release, queueing and hand-off,
// the signal-ended waits, and the wound/wait back-off rules.
#include "ovtest.h"
#include "task_sim.h"

#include <ovrin/errno.h>
#include <ovrin/mutex.h>

using namespace task_sim;

namespace {

DEFINE_MUTEX(m);

constexpr unsigned long W = MUTEX_FLAG_WAITERS;
constexpr unsigned long H = MUTEX_FLAG_HANDOFF;
constexpr unsigned long P = MUTEX_FLAG_PICKUP;

// What the hooks saw, checked by the test body afterwards.
int step;
unsigned long seen_word[4];
int seen_ret[4];
bool seen_flag[4];

void reset()
{
	__mutex_init(&m, "m", nullptr);
	step = 0;
	for (int i = 0; i < 4; i++) {
		seen_word[i] = 0;
		seen_ret[i] = 0;
		seen_flag[i] = false;
	}
}

} // namespace

OVTEST(mutex, uncontended_take_and_release_use_the_bare_owner_word)
{
	scope s;
	reset();
	EXPECT_FALSE(mutex_is_locked(&m));
	mutex_lock(&m);
	EXPECT_EQ(m.owner, word(A()));
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_TRUE(__mutex_owner(&m) == A());
	EXPECT_EQ(mutex_trylock_recursive(&m), MUTEX_TRYLOCK_RECURSIVE);
	as(B(), [] {
		seen_ret[0] = mutex_trylock(&m);
		seen_ret[1] = mutex_trylock_recursive(&m);
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(seen_ret[1], MUTEX_TRYLOCK_FAILED);
	mutex_unlock(&m);
	EXPECT_EQ(m.owner, 0ul);
	EXPECT_EQ(stub_schedule_calls, 0u);
	EXPECT_EQ(woken_count(), 0);

	EXPECT_EQ(mutex_trylock_recursive(&m), MUTEX_TRYLOCK_SUCCESS);
	EXPECT_EQ(m.owner, word(A()));
	mutex_unlock(&m);
}

OVTEST(mutex, try_acquire_on_each_owner_word)
{
	scope s;
	struct row {
		const char *name;
		unsigned long before;
		bool taken;
		unsigned long after;
	} rows[] = {
		{"free", 0, true, word(A())},
		{"free with waiters", W, true, word(A()) | W},
		{"free, stale hand-off", W | H, true, word(A()) | W},
		{"owned by another", word(B()), false, word(B())},
		{"owned by another, waiters", word(B()) | W | H, false, word(B()) | W | H},
		{"own, no pick-up", word(A()), false, word(A())},
		{"handed to caller", word(A()) | P | W, true, word(A()) | W},
		{"handed to caller, no waiters", word(A()) | P, true, word(A())},
		{"handed to another", word(B()) | P | W, false, word(B()) | P | W},
	};
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		m.owner = r.before;
		EXPECT_EQ(mutex_trylock(&m), r.taken ? 1 : 0);
		EXPECT_EQ(m.owner, r.after);
	}
	t->context = nullptr;
}

OVTEST(mutex, unlock_with_waiters_releases_and_wakes_the_first_waiter)
{
	scope s;
	reset();
	mutex_lock(&m);
	// Waiters queued by hand, as they would be by B and C sleeping.
	struct mutex_waiter wb = {{}, B(), nullptr}, wc = {{}, C(), nullptr};
	__mutex_add_waiter(&m, &wb, &m.wait_list);
	EXPECT_EQ(m.owner, word(A()) | W);
	__mutex_add_waiter(&m, &wc, &m.wait_list);

	mutex_unlock(&m);
	EXPECT_EQ(m.owner, W);
	EXPECT_EQ(woken_count(), 1);
	EXPECT_TRUE(woken(0) == B());
	// The woken waiter only races for it: a third task may get in first.
	as(D(), [] { seen_ret[0] = mutex_trylock(&m); });
	EXPECT_EQ(seen_ret[0], 1);
	EXPECT_EQ(m.owner, word(D()) | W);

	__mutex_remove_waiter(&m, &wb);
	EXPECT_EQ(m.owner, word(D()) | W);
	__mutex_remove_waiter(&m, &wc);
	EXPECT_EQ(m.owner, word(D()));
	EXPECT_EQ(stub_task_usage(B()), 1);
}

// B sleeps on A's mutex.  First wake: A unlocks and D slips in before B
// runs.  B, now first and still losing, asks for a hand-off; when D unlocks,
// the lock goes straight to B and a trylock by C cannot take it.
OVTEST(mutex, first_waiter_that_loses_gets_the_lock_handed_off)
{
	scope s;
	reset();
	mutex_lock(&m);
	stub_schedule_hook = [] {
		if (step == 0) {
			as(A(), [] { mutex_unlock(&m); });
			seen_word[0] = m.owner;
			as(D(), [] { seen_ret[0] = mutex_trylock(&m); });
		} else if (step == 1) {
			seen_word[1] = m.owner;
			as(D(), [] { mutex_unlock(&m); });
			seen_word[2] = m.owner;
			as(C(), [] { seen_ret[1] = mutex_trylock(&m); });
		} else {
			// No hand-off happened: free the lock by force so the
			// test ends (and fails) instead of B waiting forever.
			m.owner = 0;
		}
		step++;
	};
	as(B(), [] { mutex_lock(&m); });
	EXPECT_EQ(step, 2);
	EXPECT_EQ(seen_word[0], W);
	EXPECT_EQ(seen_ret[0], 1);
	EXPECT_EQ(seen_word[1], word(D()) | W | H);
	EXPECT_EQ(seen_word[2], word(B()) | W | P);
	EXPECT_EQ(seen_ret[1], 0);
	EXPECT_EQ(m.owner, word(B()));
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_TRUE(woken(0) == B() && woken(1) == B());
	EXPECT_EQ(stub_task_state(B()), (unsigned)TASK_RUNNING);
}

OVTEST(mutex, signals_end_only_the_waits_that_admit_them)
{
	scope s;
	struct row {
		const char *name;
		int (*lock)(struct mutex *);
		bool pending, kill;
		int ret;
		unsigned sleeps;
	} rows[] = {
		{"interruptible, signal", mutex_lock_interruptible, true, false, -EINTR, 0},
		{"interruptible, kill", mutex_lock_interruptible, false, true, -EINTR, 0},
		{"killable, kill", mutex_lock_killable, false, true, -EINTR, 0},
		{"killable, plain signal", mutex_lock_killable, true, false, 0, 1},
		{"interruptible, none", mutex_lock_interruptible, false, false, 0, 1},
		{"plain lock, kill", [](struct mutex *l) { mutex_lock(l); return 0; }, false, true, 0, 1},
	};
	static const row *cur;
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		stub_reset_tasks();
		cur = &r;
		mutex_lock(&m);
		// Whoever sleeps gets the lock once A lets go.
		stub_schedule_hook = [] { as(A(), [] { mutex_unlock(&m); }); };
		stub_set_signal(B(), r.pending, r.kill);
		as(B(), [] { seen_ret[0] = cur->lock(&m); });
		EXPECT_EQ(seen_ret[0], r.ret);
		EXPECT_EQ(stub_schedule_calls, r.sleeps);
		EXPECT_EQ(m.owner, r.ret ? word(A()) : word(B()));
		EXPECT_TRUE(list_empty(&m.wait_list));
		EXPECT_EQ(stub_task_state(B()), (unsigned)TASK_RUNNING);
	}
	t->context = nullptr;
}

// Waiters queue in arrival order; one that gives up leaves the others (and
// the waiters flag) in place, and the unlock wakes the earliest.
OVTEST(mutex, waiters_queue_in_order_and_an_interrupted_one_leaves_cleanly)
{
	scope s;
	reset();
	mutex_lock(&m);
	stub_schedule_hook = [] {
		int me = step++;
		if (me == 0) {
			// B sleeps; C arrives and queues behind it.
			as(C(), [] { seen_ret[0] = mutex_lock_interruptible(&m); });
			seen_word[1] = m.owner;
			as(A(), [] { mutex_unlock(&m); });
		} else if (me == 1) {
			struct mutex_waiter *first = list_first_entry(&m.wait_list, struct mutex_waiter, list);
			struct mutex_waiter *last = list_last_entry(&m.wait_list, struct mutex_waiter, list);
			seen_flag[0] = first->task == B() && last->task == C();
			seen_word[0] = m.owner;
			stub_set_signal(C(), true, false);
		}
	};
	as(B(), [] { mutex_lock(&m); });
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_EQ(seen_word[0], word(A()) | W);
	EXPECT_EQ(seen_ret[0], -EINTR);
	EXPECT_EQ(seen_word[1], word(A()) | W);
	EXPECT_TRUE(woken(0) == B());
	EXPECT_EQ(m.owner, word(B()));
	EXPECT_TRUE(list_empty(&m.wait_list));
}

OVTEST(mutex, lock_io_marks_the_wait_as_io)
{
	scope s;
	reset();
	mutex_lock(&m);
	stub_schedule_hook = [] {
		seen_flag[0] = stub_task_iowait(B());
		as(A(), [] { mutex_unlock(&m); });
	};
	as(B(), [] { mutex_lock_io(&m); });
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_EQ(stub_task_iowait(B()), 0);
	EXPECT_EQ(m.owner, word(B()));
}

OVTEST(mutex, atomic_dec_and_mutex_lock_takes_the_lock_only_for_the_last_count)
{
	scope s;
	struct row {
		int count;
		int ret;
		int after;
		bool held;
	} rows[] = {{5, 0, 4, false}, {2, 0, 1, false}, {1, 1, 0, true}, {0, 0, -1, false}};
	for (const row &r : rows) {
		reset();
		atomic_t cnt = ATOMIC_INIT(r.count);
		EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), r.ret);
		EXPECT_EQ(atomic_read(&cnt), r.after);
		EXPECT_EQ(m.owner, r.held ? word(A()) : 0ul);
	}
}

OVTEST(mutex, guard_releases_at_scope_end)
{
	scope s;
	reset();
	{
		ovrin::mutex_guard g(m);
		EXPECT_EQ(m.owner, word(A()));
	}
	EXPECT_EQ(m.owner, 0ul);
}

namespace {
DEFINE_WW_CLASS(wound_class);
DEFINE_WD_CLASS(die_class);
struct ww_mutex w1, w2;
struct ww_acquire_ctx ctx_old, ctx_young;
} // namespace

OVTEST(ww_mutex, same_context_twice_is_ealready_and_unlock_drops_the_context)
{
	scope s;
	ww_mutex_init(&w1, &wound_class);
	ww_acquire_init(&ctx_old, &wound_class);
	EXPECT_EQ(ww_mutex_lock(&w1, &ctx_old), 0);
	EXPECT_TRUE(w1.ctx == &ctx_old);
	EXPECT_EQ(ctx_old.acquired, 1u);
	EXPECT_EQ(ww_mutex_lock(&w1, &ctx_old), -EALREADY);
	EXPECT_EQ(ctx_old.acquired, 1u);
	ww_mutex_unlock(&w1);
	EXPECT_TRUE(w1.ctx == nullptr);
	EXPECT_EQ(ctx_old.acquired, 0u);
	EXPECT_EQ(w1.base.owner, 0ul);

	// Without a context it is a plain mutex.
	EXPECT_EQ(ww_mutex_lock(&w1, nullptr), 0);
	EXPECT_TRUE(w1.ctx == nullptr);
	EXPECT_EQ(w1.base.owner, word(A()));
	ww_mutex_unlock(&w1);
}

// Wait-die: a younger context holding a lock meets an older context's
// waiter on the queue and dies at once, without sleeping.
OVTEST(ww_mutex, wait_die_younger_holder_backs_off_without_sleeping)
{
	scope s;
	ww_mutex_init(&w1, &die_class);
	ww_mutex_init(&w2, &die_class);
	ww_acquire_init(&ctx_old, &die_class);
	ww_acquire_init(&ctx_young, &die_class);
	EXPECT_TRUE(ctx_old.stamp < ctx_young.stamp);

	EXPECT_EQ(ww_mutex_lock(&w1, nullptr), 0); // held by A, no context
	struct mutex_waiter old_waiter = {{}, C(), &ctx_old};
	__mutex_add_waiter(&w1.base, &old_waiter, &w1.base.wait_list);

	as(B(), [] {
		seen_ret[0] = ww_mutex_lock(&w2, &ctx_young);
		seen_ret[1] = ww_mutex_lock(&w1, &ctx_young);
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(seen_ret[1], -EDEADLK);
	EXPECT_EQ(stub_schedule_calls, 0u);
	EXPECT_TRUE(list_first_entry(&w1.base.wait_list, struct mutex_waiter, list) == &old_waiter);
	EXPECT_TRUE(list_is_singular(&w1.base.wait_list));
	__mutex_remove_waiter(&w1.base, &old_waiter);
	EXPECT_EQ(w1.base.owner, word(A()));
}

// Wound-wait: an older context that holds locks and queues behind a
// younger holder wounds it; the younger one backs off at its next block.
OVTEST(ww_mutex, wound_wait_older_waiter_wounds_the_younger_holder)
{
	scope s;
	ww_mutex_init(&w1, &wound_class);
	ww_mutex_init(&w2, &wound_class);
	ww_acquire_init(&ctx_old, &wound_class);
	ww_acquire_init(&ctx_young, &wound_class);
	ctx_old.task = B();
	ctx_young.task = C();
	static struct ww_mutex w3;
	ww_mutex_init(&w3, &wound_class);

	as(C(), [] { seen_ret[0] = ww_mutex_lock(&w1, &ctx_young); });
	EXPECT_EQ(seen_ret[0], 0);

	stub_schedule_hook = [] {
		// B (old) sleeps on w1: C (young) must have been wounded and
		// woken.  C now blocks on w2 (held by A) and backs off.
		seen_flag[0] = ctx_young.wounded;
		seen_flag[1] = woken(0) == C();
		as(C(), [] { seen_ret[1] = ww_mutex_lock(&w2, &ctx_young); });
		as(C(), [] { ww_mutex_unlock(&w1); });
	};
	mutex_lock(&w2.base);
	as(B(), [] {
		seen_ret[2] = ww_mutex_lock(&w3, &ctx_old);
		seen_ret[3] = ww_mutex_lock(&w1, &ctx_old);
	});
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_TRUE(seen_flag[1]);
	EXPECT_EQ(seen_ret[1], -EDEADLK);
	EXPECT_EQ(seen_ret[2], 0);
	EXPECT_EQ(seen_ret[3], 0);
	EXPECT_EQ(ctx_old.acquired, 2u);
	EXPECT_EQ(ctx_young.acquired, 0u);
	EXPECT_TRUE(w1.ctx == &ctx_old);
	EXPECT_EQ(w1.base.owner, word(B()));
	EXPECT_EQ(w2.base.owner, word(A()));
	EXPECT_TRUE(list_empty(&w2.base.wait_list));
}

// Wait-die: an older context queues in front of younger ones and wakes
// those that hold locks so they can die; a younger context meeting an older
// holder dies at its first check, before sleeping.
OVTEST(ww_mutex, wait_die_orders_by_age_and_kills_the_younger)
{
	scope s;
	static struct ww_acquire_ctx ctx_mid;
	ww_mutex_init(&w1, &die_class);
	ww_acquire_init(&ctx_old, &die_class);
	ww_acquire_init(&ctx_mid, &die_class);
	ww_acquire_init(&ctx_young, &die_class);

	// A holds w1 without a context; C (young, holding a lock) waits.
	EXPECT_EQ(ww_mutex_lock(&w1, nullptr), 0);
	ctx_young.acquired = 1;
	static struct mutex_waiter young_waiter = {{}, C(), &ctx_young};
	__mutex_add_waiter(&w1.base, &young_waiter, &w1.base.wait_list);

	step = 0;
	stub_schedule_hook = [] {
		if (step++ != 0)
			return;
		struct mutex_waiter *first = list_first_entry(&w1.base.wait_list, struct mutex_waiter, list);
		seen_flag[0] = first->task == B() && list_is_last(&young_waiter.list, &w1.base.wait_list);
		seen_flag[1] = woken(0) == C();
		// C backs off; A lets go: B, the oldest, gets it.
		__mutex_remove_waiter(&w1.base, &young_waiter);
		as(A(), [] { ww_mutex_unlock(&w1); });
	};
	as(B(), [] { seen_ret[0] = ww_mutex_lock(&w1, &ctx_old); });
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_TRUE(seen_flag[1]);
	EXPECT_EQ(w1.base.owner, word(B()));
	EXPECT_TRUE(w1.ctx == &ctx_old);

	// B (old) holds w1 now; D with the middle context, holding a lock,
	// must die rather than wait for it.
	ctx_mid.acquired = 1;
	stub_schedule_hook = nullptr;
	unsigned sleeps = stub_schedule_calls;
	as(D(), [] { seen_ret[1] = ww_mutex_lock(&w1, &ctx_mid); });
	EXPECT_EQ(seen_ret[1], -EDEADLK);
	EXPECT_EQ(stub_schedule_calls, sleeps);
	EXPECT_TRUE(list_empty(&w1.base.wait_list));
	EXPECT_EQ(w1.base.owner, word(B()));
	as(B(), [] { ww_mutex_unlock(&w1); });
	EXPECT_EQ(ctx_old.acquired, 0u);
}
