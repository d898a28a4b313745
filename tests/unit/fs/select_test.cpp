// The readiness waits on test files in the descriptor table stand-in:
// timer slack, how select and poll count ready descriptors, the poll
// table's registrations and wake-up keys, sleeping until a file is ready,
// the time left written back, a restarted poll keeping its deadline, and
// bad input refused with the right error.  The sleepers are actors on the
// fake clock source, whose time only the test moves.
#include "ovtest.h"

#include "../kernel/actors.h"
#include "../kernel/time/time_fixture.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/poll_types.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/timekeeping.h>
#include <ovrin/syscalls.h>
#include <ovrin/time_types.h>
#include <ovrin/wait.h>
#include <ovrin/file.h>

namespace {

// A file whose readiness the test sets; its poll registers its queue.
struct test_file {
	struct file file;
	wait_queue_head_t wq;
	__poll_t mask;
	__poll_t last_key;
	int polls;
};

__poll_t test_poll(struct file *f, poll_table *pt)
{
	test_file *tf = container_of(f, test_file, file);
	tf->polls++;
	tf->last_key = poll_requested_events(pt);
	poll_wait(f, &tf->wq, pt);
	return tf->mask;
}

constinit const struct file_operations test_fops = {.poll = test_poll};

constexpr int NFILES = 4;
constinit test_file files[NFILES] = {};

// Files 0..3 at descriptors 3..6 with the given readiness; the
// descriptors are closed at the end.  The test holds a reference of its
// own, so closing never releases its files.
struct fixture {
	explicit fixture(const __poll_t (&masks)[NFILES])
	{
		__close_range(0, ~0U, 0);
		for (int i = 0; i < NFILES; i++) {
			files[i] = {};
			files[i].file.f_op = &test_fops;
			atomic_long_set(&files[i].file.f_count, 1);
			init_waitqueue_head(&files[i].wq);
			files[i].mask = masks[i];
			BUG_ON(replace_fd(unsigned(3 + i), &files[i].file, 0) != 3 + i);
		}
	}
	~fixture() { __close_range(0, ~0U, 0); }
	fixture(const fixture &) = delete;
};

// Faults are only seen below the user address limit.
struct user_limit {
	mm_segment_t old = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(old); }
	user_limit(const user_limit &) = delete;
};

constexpr s64 SEC = 1000000000LL;
// A counter that moves a cycle a nanosecond, so that a test can step
// one nanosecond over a deadline.
constexpr u32 NS_CLOCK = 1000000000;

// Whether an actor is still asleep a nanosecond before ns have gone by,
// and once they have: the expired timers run and the actors have their
// turn after each step.
struct asleep {
	bool before, after;
};

asleep across_deadline(const time_test::fake_time &ft, const actors::actor &a, s64 ns)
{
	asleep r;
	ft.advance(u64(ns - 1));
	hrtimer_run_queues();
	actors::settle();
	r.before = a.busy();
	ft.advance(1);
	hrtimer_run_queues();
	actors::settle();
	r.after = a.busy();
	return r;
}

// A time some distance from now on the monotonic clock.
struct timespec64 from_now(s64 ns)
{
	return ns_to_timespec64(ktime_get() + ns);
}

} // namespace

OVTEST(poll, timer_slack_by_priority_and_time_left)
{
	struct task_struct *self = get_current();
	int prio = self->prio, static_prio = self->static_prio;
	struct row {
		const char *what;
		int prio, static_prio;
		s64 left;
		u64 slack;
	} rows[] = {
		{"0.1 % of the time left", 120, 120, 10 * SEC, 10000000},
		{"0.5 % when niced", 125, 125, 10 * SEC, 50000000},
		{"capped at 100 ms", 120, 120, 1000 * SEC, 100000000},
		{"niced and capped", 125, 125, 30 * SEC, 100000000},
		{"at least the task's own slack", 120, 120, SEC / 1000, 50000},
		{"past the end: the task's slack", 120, 120, -SEC, 50000},
		{"none for real-time tasks", 50, 120, 10 * SEC, 0},
	};
	time_test::fake_time ft;
	for (const row &r : rows) {
		t->context = r.what;
		self->prio = r.prio;
		self->static_prio = r.static_prio;
		struct timespec64 end = from_now(r.left);
		EXPECT_EQ(select_estimate_accuracy(&end), r.slack);
	}
	t->context = nullptr;
	self->prio = prio;
	self->static_prio = static_prio;
}

OVTEST(poll, timeouts_are_checked_and_saturate)
{
	struct timespec64 to;
	EXPECT_EQ(poll_select_set_timeout(&to, -1, 0), -EINVAL);
	EXPECT_EQ(poll_select_set_timeout(&to, 0, 1000000000), -EINVAL);
	EXPECT_EQ(poll_select_set_timeout(&to, 0, -1), -EINVAL);
	EXPECT_EQ(poll_select_set_timeout(&to, 0, 0), 0);
	EXPECT_TRUE(to.tv_sec == 0 && to.tv_nsec == 0);
	time_test::fake_time ft;
	ft.advance_updating(5 * SEC);
	EXPECT_EQ(poll_select_set_timeout(&to, 1, 999999999), 0);
	EXPECT_TRUE(to.tv_sec == 6 && to.tv_nsec == 999999999);
	EXPECT_EQ(poll_select_set_timeout(&to, TIME64_MAX - 1, 999999999), 0);
	EXPECT_EQ(to.tv_sec, TIME64_MAX);
}

OVTEST(poll, select_counts_each_set_a_descriptor_is_ready_in)
{
	fixture fx({POLLMASK_IN | POLLMASK_OUT, POLLMASK_OUT, POLLMASK_PRI, 0});
	// Descriptors 3 and 4 asked for reading and writing, 5 for
	// exceptions, 6 for reading (not ready).
	unsigned long in = 0x58, out = 0x18, ex = 0x20;
	struct timespec64 zero = {0, 0};
	EXPECT_EQ(core_sys_select(7, ovtest_user(&in), ovtest_user(&out), ovtest_user(&ex), &zero), 4);
	EXPECT_EQ(in, 0x08ul);
	EXPECT_EQ(out, 0x18ul);
	EXPECT_EQ(ex, 0x20ul);
	// A zero timeout registers nothing.
	EXPECT_FALSE(waitqueue_active(&files[0].wq));
	EXPECT_EQ(files[0].last_key, POLLMASK_EX_SET | POLLMASK_IN_SET | POLLMASK_OUT_SET);

	// Bits past n are not looked at; a descriptor that is not open is.
	in = 0x08 | (1UL << 9);
	EXPECT_EQ(core_sys_select(7, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(), &zero), 1);
	in = 1UL << 9;
	EXPECT_EQ(core_sys_select(10, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(), &zero),
		  -EBADF);
	EXPECT_EQ(in, 1UL << 9);
	EXPECT_EQ(core_sys_select(-1, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(), &zero),
		  -EINVAL);
}

OVTEST(poll, poll_counts_ready_and_closed_records_not_negative_ones)
{
	fixture fx({POLLMASK_IN, POLLMASK_HUP, POLLMASK_OUT, 0});
	struct pollfd fds[] = {
		{3, POLLMASK_IN, -1},  // ready
		{-1, POLLMASK_IN, -1}, // ignored, not counted
		{9, POLLMASK_IN, -1},  // not open: counted
		{4, 0, -1},	       // hang-up reported unasked
		{5, POLLMASK_IN, -1},  // writable only: not what was asked
	};
	struct timespec64 zero = {0, 0};
	EXPECT_EQ(do_sys_poll(ovtest_user(fds), 5, &zero), 3);
	short want[] = {POLLMASK_IN, 0, POLLMASK_NVAL, POLLMASK_HUP, 0};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(fds[i].revents, want[i]);
	EXPECT_EQ(files[2].last_key, POLLMASK_IN | POLLMASK_ERR | POLLMASK_HUP);

	// More records than fit the first chunk, and none at all.
	static struct pollfd many[600];
	for (auto &p : many)
		p = {3, POLLMASK_IN, 0};
	EXPECT_EQ(do_sys_poll(ovtest_user(many), 600, &zero), 600);
	EXPECT_EQ(many[599].revents, short(POLLMASK_IN));
	EXPECT_EQ(do_sys_poll(ovtest_user(many), 0, &zero), 0);
}

OVTEST(poll, registrations_follow_the_key_and_pin_the_file)
{
	fixture fx({0, 0, 0, 0});
	struct poll_wqueues pwq;
	poll_initwait(&pwq);
	pwq.pt._key = POLLMASK_IN;
	// More registrations than fit inline go to a page.
	for (int i = 0; i < POLL_INLINE_ENTRIES + 2; i++)
		poll_wait(&files[0].file, &files[0].wq, &pwq.pt);
	// One reference per registration, beside the test's and the table's.
	EXPECT_EQ(atomic_long_read(&files[0].file.f_count), long(POLL_INLINE_ENTRIES + 4));
	EXPECT_TRUE(pwq.table != nullptr);

	__wake_up(&files[0].wq, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLMASK_OUT));
	EXPECT_EQ(pwq.triggered, 0);
	__wake_up(&files[0].wq, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLMASK_IN | POLLMASK_RDNORM));
	EXPECT_EQ(pwq.triggered, 1);
	pwq.triggered = 0;
	__wake_up(&files[0].wq, TASK_INTERRUPTIBLE, 1, nullptr);
	EXPECT_EQ(pwq.triggered, 1);

	poll_freewait(&pwq);
	EXPECT_FALSE(waitqueue_active(&files[0].wq));
	EXPECT_EQ(atomic_long_read(&files[0].file.f_count), 2L);
}

OVTEST(poll, a_sleep_ends_when_a_registered_file_becomes_ready)
{
	fixture fx({0, 0, 0, 0});
	time_test::fake_time ft(NS_CLOCK);
	actors::scene s;
	static unsigned long in;
	static struct old_timeval32 tv;
	static long ret;
	in = 1UL << 4;
	tv = {5, 0};
	s.run(s.B, [] {
		ret = sys_select(5, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(),
				 ovtest_user(&tv));
	});
	EXPECT_TRUE(s.B.busy());
	EXPECT_TRUE(waitqueue_active(&files[1].wq));
	// A wake-up for what nobody asked for leaves the sleeper asleep.
	__wake_up(&files[1].wq, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLMASK_OUT));
	actors::settle();
	EXPECT_TRUE(s.B.busy());

	ft.advance(2 * SEC);
	files[1].mask = POLLMASK_IN;
	__wake_up(&files[1].wq, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLMASK_IN));
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(ret, 1);
	EXPECT_EQ(in, 1UL << 4);
	EXPECT_FALSE(waitqueue_active(&files[1].wq));
	// Three seconds were left.
	EXPECT_EQ(tv.tv_sec, 3);
	EXPECT_EQ(tv.tv_usec, 0);

	// Nothing ready: the sleep ends when the time runs out, not before.
	files[1].mask = 0;
	tv = {1, 0};
	s.run(s.B, [] {
		ret = sys_select(5, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(),
				 ovtest_user(&tv));
	});
	// The slack (0.1 % of a second) is allowed, never needed.
	asleep r = across_deadline(ft, s.B, SEC);
	EXPECT_TRUE(r.before);
	EXPECT_FALSE(r.after);
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(in, 0ul);
	EXPECT_TRUE(tv.tv_sec == 0 && tv.tv_usec == 0);

	// With sticky timeouts the caller's value stays.
	files[1].mask = POLLMASK_IN;
	in = 1UL << 4;
	tv = {5, 0};
	s.run(s.B, [] {
		get_current()->personality |= 0x4000000;
		ret = sys_select(5, ovtest_user(&in), user_ptr<unsigned long>(), user_ptr<unsigned long>(),
				 ovtest_user(&tv));
		get_current()->personality &= ~0x4000000U;
	});
	EXPECT_EQ(ret, 1);
	EXPECT_EQ(tv.tv_sec, 5);
}

OVTEST(poll, an_interrupted_poll_restarts_with_its_deadline)
{
	fixture fx({0, 0, 0, 0});
	time_test::fake_time ft(NS_CLOCK);
	actors::scene s;
	static struct pollfd fds[1];
	static long ret;
	fds[0] = {3, POLLMASK_IN, 0};
	stub_set_signal(s.B, true, false);
	s.run(s.B, [] { ret = sys_poll(ovtest_user(fds), 1, 1500); });
	EXPECT_EQ(ret, -ERESTART_RESTARTBLOCK);
	struct restart_block *rb = &s.B.task->restart_block;
	EXPECT_EQ(rb->poll.has_timeout, 1);
	EXPECT_EQ(rb->poll.tv_sec, 1ul);
	EXPECT_EQ(rb->poll.tv_nsec, 500000000ul);

	// Restarted a second later: it sleeps until the first deadline, not
	// 1.5 s on.
	stub_set_signal(s.B, false, false);
	ft.advance(SEC);
	s.run(s.B, [] {
		struct restart_block *r = &get_current()->restart_block;
		ret = r->fn(r);
	});
	asleep r = across_deadline(ft, s.B, SEC / 2);
	EXPECT_TRUE(r.before);
	EXPECT_FALSE(r.after);
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(fds[0].revents, 0);

	// Without a timeout the restart has none either.
	stub_set_signal(s.B, true, false);
	s.run(s.B, [] { ret = sys_poll(ovtest_user(fds), 1, -1); });
	EXPECT_EQ(ret, -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(rb->poll.has_timeout, 0);
	stub_set_signal(s.B, false, false);
}

OVTEST(poll, bad_input_is_refused)
{
	fixture fx({POLLMASK_IN, 0, 0, 0});
	user_limit limit;
	unsigned long in = 1UL << 3;
	auto none = user_ptr<unsigned long>();
	auto bad_set = user_ptr<unsigned long>(USER_DS - 2);
	struct old_timeval32 neg_sec = {-1, 0}, neg_usec = {0, -1};
	struct __kernel_timespec big_nsec = {0, 1000000000}, ts_ok = {0, 0};
	struct pollfd fds[] = {{3, POLLMASK_IN, 0}};

	struct row {
		const char *what;
		long ret, want;
	} rows[] = {
		{"negative count", sys_select(-1, ovtest_user(&in), none, none, user_ptr<struct old_timeval32>()),
		 -EINVAL},
		{"negative seconds", sys_select(4, ovtest_user(&in), none, none, ovtest_user(&neg_sec)), -EINVAL},
		{"negative microseconds", sys_select(4, ovtest_user(&in), none, none, ovtest_user(&neg_usec)), -EINVAL},
		{"a set that faults", sys_select(4, bad_set, none, none, user_ptr<struct old_timeval32>()), -EFAULT},
		{"a timeval that faults",
		 sys_select(4, ovtest_user(&in), none, none, user_ptr<struct old_timeval32>(USER_DS - 4)), -EFAULT},
		{"nanoseconds of a second",
		 sys_pselect6(4, ovtest_user(&in), none, none, ovtest_user(&big_nsec), user_ptr<void>()), -EINVAL},
		{"an argument pack that faults",
		 sys_pselect6(4, ovtest_user(&in), none, none, ovtest_user(&ts_ok), user_ptr<void>(USER_DS - 4)),
		 -EFAULT},
		{"records that fault", sys_poll(user_ptr<struct pollfd>(USER_DS - 4), 1, 0), -EFAULT},
		{"more records than open files",
		 sys_poll(ovtest_user(fds), unsigned(current->signal->rlim[RLIMIT_NOFILE].rlim_cur) + 1, 0), -EINVAL},
		{"a ppoll timeout out of range",
		 sys_ppoll(ovtest_user(fds), 1, ovtest_user(&big_nsec), user_ptr<const sigset_t>(), 8), -EINVAL},
		{"a signal mask of the wrong size",
		 sys_ppoll(ovtest_user(fds), 1, ovtest_user(&ts_ok),
			   ovtest_user(&get_current()->blocked).cast<const sigset_t>(), 4),
		 -EINVAL},
	};
	for (const row &r : rows) {
		t->context = r.what;
		EXPECT_EQ(r.ret, r.want);
	}
	t->context = nullptr;
	// The caller's set changed on none of them.
	EXPECT_EQ(in, 1UL << 3);
}
