/* Event loops as a program builds them: epoll over pipes with its three
 * trigger modes, nesting and its errors, threads sharing an instance;
 * eventfd counters, signalfd records and timerfd expirations, each a
 * descriptor one epoll loop can wait on (asynchronous I/O is aio.c's). */
#include <ovrin/epoll.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/signalfd.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

static long epoll_create1(int flags)
{
	return syscall1(__NR_epoll_create1, flags);
}

static long epoll_ctl(int ep, int op, int fd, unsigned int events, unsigned long long data)
{
	struct epoll_event ev = {events, data};
	return syscall4(__NR_epoll_ctl, ep, op, fd, __SC(&ev));
}

static long epoll_wait(int ep, struct epoll_event *events, int max, int timeout)
{
	return syscall4(__NR_epoll_wait, ep, __SC(events), max, timeout);
}

static long eventfd2(unsigned int count, int flags)
{
	return syscall2(__NR_eventfd2, (long)count, flags);
}

static long signalfd4(int fd, unsigned long long mask, int flags)
{
	return syscall4(__NR_signalfd4, fd, __SC(&mask), 8, flags);
}

static long timerfd_create(int clock, int flags)
{
	return syscall2(__NR_timerfd_create, clock, flags);
}

static long timerfd_settime(int fd, int flags, long long value_ns, long long interval_ns)
{
	struct __kernel_itimerspec t = {
		{interval_ns / 1000000000, interval_ns % 1000000000},
		{value_ns / 1000000000, value_ns % 1000000000},
	};
	return syscall4(__NR_timerfd_settime, fd, flags, __SC(&t), 0);
}

static long poll_now(int fd)
{
	struct pollfd p = {fd, POLLIN | POLLOUT | POLLRDNORM, 0};
	long r = syscall3(__NR_poll, __SC(&p), 1, 0);
	return r < 0 ? r : p.revents;
}

static long write_u64(int fd, unsigned long long v)
{
	return sys_write(fd, &v, 8);
}

static unsigned long long read_u64(int fd, long *r)
{
	unsigned long long v = 0;
	*r = sys_read(fd, &v, 8);
	return v;
}

#define BIT(sig) (1ULL << ((sig)-1))

static void block_signals(unsigned long long mask)
{
	sys_rt_sigprocmask(SIG_BLOCK, &mask, 0);
}

static void unblock_signals(unsigned long long mask)
{
	sys_rt_sigprocmask(SIG_UNBLOCK, &mask, 0);
}

/* A read-only page: a destination every copy to user memory faults on. */
static void *read_only_page(void)
{
	long p = sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return sys_failed(p) ? 0 : (void *)p;
}

/* The monotonic clock in nanoseconds. */
static long long now_ns(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Cases whose threads must be asleep at a given moment, or that count
 * timer expirations, run where the clock does. */
static int needs_clock(const char *what)
{
	if (utest_clock_runs())
		return 1;
	user_printf("events: skipped %s: the clock does not run on this board\n", what);
	return 0;
}

/* ---- epoll ---- */

/* The three trigger modes over one pipe each: after a first wait took the
 * event, what a second wait sees with the data still there, after more
 * data, and after the watch is modified again. */
UTEST(epoll_level_edge_and_one_shot_over_pipes)
{
	static const struct {
		const char *name;
		unsigned int flags;
		int again, after_more, after_mod;
	} modes[] = {
		{"level", 0, 1, 1, 1},
		{"edge", EPOLLET, 0, 1, 1},
		{"one-shot", EPOLLONESHOT, 0, 0, 1},
	};
	for (unsigned int i = 0; i < sizeof modes / sizeof modes[0]; i++) {
		int p[2], ep = (int)epoll_create1(EPOLL_CLOEXEC);
		UT_ASSERT(ep >= 0 && sys_pipe2(p, 0) == 0);
		UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN | modes[i].flags, 0x1234567800000000ULL + i),
			     0);
		struct epoll_event ev[2];
		UT_EXPECT_EQ(epoll_wait(ep, ev, 2, 0), 0);
		UT_EXPECT_EQ(sys_write(p[1], "a", 1), 1);
		UT_EXPECT_EQ(epoll_wait(ep, ev, 2, 0), 1);
		UT_EXPECT_EQ(ev[0].events, EPOLLIN);
		UT_EXPECT_EQ(ev[0].data, 0x1234567800000000ULL + i);
		if (epoll_wait(ep, ev, 2, 0) != modes[i].again)
			utest_fail(__FILE__, __LINE__, modes[i].name, "second wait");
		UT_EXPECT_EQ(sys_write(p[1], "b", 1), 1);
		if (epoll_wait(ep, ev, 2, 0) != modes[i].after_more)
			utest_fail(__FILE__, __LINE__, modes[i].name, "after more data");
		UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_MOD, p[0], EPOLLIN | modes[i].flags, 7), 0);
		if (epoll_wait(ep, ev, 2, 0) != modes[i].after_mod)
			utest_fail(__FILE__, __LINE__, modes[i].name, "after modify");
		sys_close(p[0]);
		sys_close(p[1]);
		sys_close(ep);
	}
}

/* One ready descriptor among a thousand watched: one record, the right
 * one. */
UTEST(epoll_finds_the_one_ready_among_a_thousand)
{
	struct rlimit lim = {2048, 2048};
	UT_ASSERT(sys_setrlimit(RLIMIT_NOFILE, &lim) == 0);
	int ep = (int)epoll_create1(0);
	int fds[1000];
	for (int i = 0; i < 1000; i++) {
		fds[i] = (int)eventfd2(0, EFD_NONBLOCK);
		UT_ASSERT(fds[i] >= 0);
		UT_ASSERT(epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], EPOLLIN, (unsigned long long)i) == 0);
	}
	struct epoll_event ev[4];
	UT_EXPECT_EQ(epoll_wait(ep, ev, 4, 0), 0);
	UT_EXPECT_EQ(write_u64(fds[637], 1), 8);
	UT_EXPECT_EQ(epoll_wait(ep, ev, 4, 0), 1);
	UT_EXPECT_EQ(ev[0].data, 637);
	for (int i = 0; i < 1000; i++)
		sys_close(fds[i]);
	sys_close(ep);
}

/* More ready watches than the caller has room for: each wait fills
 * exactly maxevents records and never writes the one after them; the
 * rest come with the next waits. */
UTEST(epoll_wait_returns_at_most_maxevents_records)
{
	int ep = (int)epoll_create1(0), fds[3];
	UT_ASSERT(ep >= 0);
	for (int i = 0; i < 3; i++) {
		fds[i] = (int)eventfd2(1, EFD_NONBLOCK);
		UT_ASSERT(fds[i] >= 0);
		/* Edge-triggered: each record is given once. */
		UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], EPOLLIN | EPOLLET, 1ULL << i), 0);
	}
	static const int maxes[] = {1, 2};
	unsigned long long seen = 0;
	for (unsigned i = 0; i < sizeof maxes / sizeof maxes[0]; i++) {
		struct epoll_event ev[4];
		memset(ev, 0xa5, sizeof ev);
		UT_EXPECT_EQ(epoll_wait(ep, ev, maxes[i], 0), maxes[i]);
		for (int j = 0; j < maxes[i]; j++)
			seen |= ev[j].data;
		/* The record past the caller's room is as it was. */
		UT_EXPECT_EQ(ev[maxes[i]].events, 0xa5a5a5a5u);
		UT_EXPECT_EQ(ev[maxes[i]].data, 0xa5a5a5a5a5a5a5a5ULL);
	}
	UT_EXPECT_EQ(seen, 7);
	struct epoll_event ev;
	UT_EXPECT_EQ(epoll_wait(ep, &ev, 1, 0), 0);
	for (int i = 0; i < 3; i++)
		sys_close(fds[i]);
	sys_close(ep);
}

/* An instance watched by another, and by poll, is readable exactly while
 * one of its own watches is ready. */
UTEST(epoll_nested_instance_is_readable_only_when_a_watch_is)
{
	int p[2], inner = (int)epoll_create1(0), outer = (int)epoll_create1(0);
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(epoll_ctl(inner, EPOLL_CTL_ADD, p[0], EPOLLIN, 1), 0);
	UT_EXPECT_EQ(epoll_ctl(outer, EPOLL_CTL_ADD, inner, EPOLLIN, 2), 0);
	struct epoll_event ev[2];
	UT_EXPECT_EQ(poll_now(inner), 0);
	UT_EXPECT_EQ(epoll_wait(outer, ev, 2, 0), 0);
	UT_EXPECT_EQ(sys_write(p[1], "x", 1), 1);
	UT_EXPECT_EQ(poll_now(inner), POLLIN | POLLRDNORM);
	UT_EXPECT_EQ(epoll_wait(outer, ev, 2, 0), 1);
	UT_EXPECT_EQ(ev[0].data, 2);
	char c;
	UT_EXPECT_EQ(sys_read(p[0], &c, 1), 1);
	UT_EXPECT_EQ(epoll_wait(outer, ev, 2, 0), 0);
	UT_EXPECT_EQ(poll_now(inner), 0);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(inner);
	sys_close(outer);
}

UTEST(epoll_refuses_what_it_cannot_do)
{
	int p[2], a = (int)epoll_create1(0), b = (int)epoll_create1(0);
	UT_ASSERT(a >= 0 && b >= 0 && sys_pipe2(p, 0) == 0);
	int file = (int)sys_openat(AT_FDCWD, "/events.file", O_RDWR | O_CREAT, 0600);
	UT_ASSERT(file >= 0);
	struct epoll_event ev;
	UT_EXPECT_EQ(syscall1(__NR_epoll_create, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_create1(1), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, a, EPOLLIN, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(p[0], EPOLL_CTL_ADD, p[1], EPOLLIN, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, 999, EPOLLIN, 0), -EBADF);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, file, EPOLLIN, 0), -EPERM);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, p[0], EPOLLIN | EPOLLEXCLUSIVE | EPOLLONESHOT, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, b, EPOLLIN | EPOLLEXCLUSIVE, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, p[0], EPOLLIN | EPOLLEXCLUSIVE, 0), 0);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_MOD, p[0], EPOLLIN, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, p[0], EPOLLIN, 0), -EEXIST);
	UT_EXPECT_EQ(syscall4(__NR_epoll_ctl, a, EPOLL_CTL_DEL, p[0], 0), 0);
	UT_EXPECT_EQ(syscall4(__NR_epoll_ctl, a, EPOLL_CTL_DEL, p[0], 0), -ENOENT);
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_MOD, p[0], EPOLLIN, 0), -ENOENT);
	UT_EXPECT_EQ(epoll_ctl(a, 4, p[0], EPOLLIN, 0), -EINVAL);
	UT_EXPECT_EQ(syscall4(__NR_epoll_ctl, a, EPOLL_CTL_ADD, p[0], 0xc0000000), -EFAULT);
	/* A loop between two instances. */
	UT_EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, b, EPOLLIN, 0), 0);
	UT_EXPECT_EQ(epoll_ctl(b, EPOLL_CTL_ADD, a, EPOLLIN, 0), -ELOOP);
	UT_EXPECT_EQ(epoll_wait(a, &ev, 0, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_wait(a, &ev, 134217728, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_wait(p[0], &ev, 1, 0), -EINVAL);
	UT_EXPECT_EQ(epoll_wait(a, (struct epoll_event *)0xc0000000, 1, 0), -EFAULT);
	sys_close(file);
	sys_unlinkat(AT_FDCWD, "/events.file", 0);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(a);
	sys_close(b);
}

/* Instances nest at most four levels below the one added; a plain file
 * is reached through at most 500 paths of length 2. */
UTEST(epoll_nesting_depth_and_wakeup_paths_are_bounded)
{
	int chain[7];
	for (int i = 0; i < 7; i++) {
		chain[i] = (int)epoll_create1(0);
		UT_ASSERT(chain[i] >= 0);
	}
	for (int i = 0; i < 5; i++)
		UT_EXPECT_EQ(epoll_ctl(chain[i + 1], EPOLL_CTL_ADD, chain[i], EPOLLIN, 0), 0);
	UT_EXPECT_EQ(epoll_ctl(chain[6], EPOLL_CTL_ADD, chain[5], EPOLLIN, 0), -ELOOP);
	for (int i = 0; i < 7; i++)
		sys_close(chain[i]);

	struct rlimit64 old, more = {2048, 2048};
	UT_ASSERT(sys_prlimit64(0, RLIMIT_NOFILE, &more, &old) == 0);
	int p[2], inner = (int)epoll_create1(0);
	UT_ASSERT(inner >= 0 && sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(epoll_ctl(inner, EPOLL_CTL_ADD, p[0], EPOLLIN, 0), 0);
	static int outer[501];
	int made = 0;
	for (; made < 501; made++) {
		outer[made] = (int)epoll_create1(0);
		if (outer[made] < 0)
			break;
		long r = epoll_ctl(outer[made], EPOLL_CTL_ADD, inner, EPOLLIN, 0);
		if (made < 500)
			UT_EXPECT_EQ(r, 0);
		else
			UT_EXPECT_EQ(r, -EINVAL);
	}
	UT_EXPECT_EQ(made, 501);
	/* The refused add left nothing behind: a wait on it finds no watch. */
	struct epoll_event ev;
	UT_EXPECT_EQ(sys_write(p[1], "x", 1), 1);
	UT_EXPECT_EQ(epoll_wait(outer[500], &ev, 1, 0), 0);
	UT_EXPECT_EQ(epoll_wait(outer[0], &ev, 1, 0), 1);
	for (int i = 0; i < made; i++)
		sys_close(outer[i]);
	sys_close(inner);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_prlimit64(0, RLIMIT_NOFILE, &old, 0);
}

/* Closing one of two descriptors of a watched file keeps the watch; the
 * last close drops it. */
UTEST(epoll_watch_lives_as_long_as_the_file)
{
	int ep = (int)epoll_create1(0);
	int efd = (int)eventfd2(0, 0);
	int dup = (int)sys_dup(efd);
	UT_ASSERT(ep >= 0 && efd >= 0 && dup >= 0);
	UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, efd, EPOLLIN, 9), 0);
	sys_close(efd);
	UT_EXPECT_EQ(write_u64(dup, 1), 8);
	struct epoll_event ev;
	UT_EXPECT_EQ(epoll_wait(ep, &ev, 1, 0), 1);
	UT_EXPECT_EQ(ev.data, 9);
	sys_close(dup);
	UT_EXPECT_EQ(epoll_wait(ep, &ev, 1, 0), 0);
	sys_close(ep);
}

/* Two threads asleep in one instance: one readiness change wakes one of
 * them, the next one the other. */
static int shared_ep;
static volatile int woken;
static unsigned long long waiter_stacks[2][1024];
static struct user_thread waiters[2];

static int epoll_waiter(void *arg)
{
	(void)arg;
	struct epoll_event ev;
	long r = epoll_wait(shared_ep, &ev, 1, 2000);
	user_fetch_add(&woken, 1);
	return (int)r;
}

UTEST(epoll_one_change_wakes_one_of_two_waiters)
{
	if (!needs_clock("two waiters"))
		return;
	shared_ep = (int)epoll_create1(0);
	int efd = (int)eventfd2(0, EFD_NONBLOCK);
	UT_ASSERT(epoll_ctl(shared_ep, EPOLL_CTL_ADD, efd, EPOLLIN | EPOLLET, 0) == 0);
	woken = 0;
	for (int i = 0; i < 2; i++)
		UT_ASSERT(user_thread_start(&waiters[i], epoll_waiter, 0, waiter_stacks[i], sizeof waiter_stacks[i],
					    0) > 0);
	user_sleep_ms(20);
	UT_EXPECT_EQ(woken, 0);
	UT_EXPECT_EQ(write_u64(efd, 1), 8);
	user_sleep_ms(20);
	UT_EXPECT_EQ(woken, 1);
	UT_EXPECT_EQ(write_u64(efd, 1), 8);
	UT_EXPECT_EQ(user_thread_join(&waiters[0]), 1);
	UT_EXPECT_EQ(user_thread_join(&waiters[1]), 1);
	UT_EXPECT_EQ(woken, 2);
	sys_close(efd);
	sys_close(shared_ep);
}

/* A signal that the call's own mask lets through, pending before the
 * wait begins: with nothing ready the wait ends at once with -EINTR and
 * the handler runs before the old mask comes back; with a watch ready the
 * events win and the signal waits, still blocked, for the old mask to be
 * lifted. */
static volatile int usr1_seen;

static void count_usr1(int sig)
{
	(void)sig;
	usr1_seen++;
}

UTEST(epoll_pwait_with_a_signal_already_pending)
{
	static const struct {
		const char *what;
		int ready, timeout;
		long result;
		int seen_in_call;
	} cases[] = {
		{"nothing ready, no time limit", 0, -1, -EINTR, 1},
		{"nothing ready, a time limit", 0, 5000, -EINTR, 1},
		{"nothing ready, no wait", 0, 0, 0, 0},
		{"a watch ready, no time limit", 1, -1, 1, 0},
		{"a watch ready, a time limit", 1, 5000, 1, 0},
	};
	struct sigaction sa, old;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = count_usr1;
	UT_ASSERT(sys_rt_sigaction(SIGUSR1, &sa, &old) == 0);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int p[2], ep = (int)epoll_create1(0);
		UT_ASSERT(ep >= 0 && sys_pipe2(p, 0) == 0);
		UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 0x5a5a0000ULL + i), 0);
		if (cases[i].ready)
			UT_EXPECT_EQ(sys_write(p[1], "r", 1), 1);
		block_signals(BIT(SIGUSR1));
		usr1_seen = 0;
		sys_kill((int)sys_getpid(), SIGUSR1);
		unsigned long long empty = 0;
		struct epoll_event ev[2];
		long r = syscall6(__NR_epoll_pwait, ep, __SC(ev), 2, cases[i].timeout, __SC(&empty), 8);
		int seen = usr1_seen;
		unblock_signals(BIT(SIGUSR1));
		if (r != cases[i].result || seen != cases[i].seen_in_call || usr1_seen != 1)
			user_printf("events: %s: epoll_pwait %ld, handler ran %d times in the call, %d in all\n",
				    cases[i].what, r, seen, usr1_seen);
		UT_EXPECT_EQ(r, cases[i].result);
		UT_EXPECT_EQ(seen, cases[i].seen_in_call);
		UT_EXPECT_EQ(usr1_seen, 1);
		if (r == 1) {
			UT_EXPECT_EQ(ev[0].events, EPOLLIN);
			UT_EXPECT_EQ(ev[0].data, 0x5a5a0000ULL + i);
		}
		sys_close(p[0]);
		sys_close(p[1]);
		sys_close(ep);
	}
	sys_rt_sigaction(SIGUSR1, &old, 0);
}

/* ---- eventfd ---- */

UTEST(eventfd_semaphore_and_the_counter_ceiling)
{
	long r;
	int sem = (int)eventfd2(3, EFD_SEMAPHORE | EFD_NONBLOCK);
	UT_ASSERT(sem >= 0);
	for (int i = 0; i < 3; i++) {
		UT_EXPECT_EQ(read_u64(sem, &r), 1);
		UT_EXPECT_EQ(r, 8);
	}
	read_u64(sem, &r);
	UT_EXPECT_EQ(r, -EAGAIN);
	sys_close(sem);

	int efd = (int)eventfd2(0, EFD_NONBLOCK);
	UT_EXPECT_EQ(poll_now(efd), POLLOUT);
	UT_EXPECT_EQ(write_u64(efd, ~0ULL), -EINVAL);
	/* 2^64 - 2: readable, and no longer writable. */
	UT_EXPECT_EQ(write_u64(efd, ~0ULL - 1), 8);
	UT_EXPECT_EQ(poll_now(efd), POLLIN);
	UT_EXPECT_EQ(write_u64(efd, 1), -EAGAIN);
	UT_EXPECT_EQ(write_u64(efd, 0), 8);
	unsigned int small;
	UT_EXPECT_EQ(sys_read(efd, &small, 4), -EINVAL);
	UT_EXPECT_EQ(read_u64(efd, &r), ~0ULL - 1);
	UT_EXPECT_EQ(write_u64(efd, ~0ULL - 2), 8);
	UT_EXPECT_EQ(poll_now(efd), POLLIN | POLLOUT);
	sys_close(efd);
	UT_EXPECT_EQ(eventfd2(0, 2), -EINVAL);
}

/* The exit status of a child that should end within ms milliseconds; one
 * that does not is killed and reported as -1. */
static int ends_within(long pid, int ms)
{
	int status = 0;
	for (int i = 0; i <= ms; i++) {
		if (sys_wait4((int)pid, &status, WNOHANG, 0) == pid)
			return status;
		user_sleep_ms(1);
	}
	sys_kill((int)pid, SIGKILL);
	sys_wait4((int)pid, &status, 0, 0);
	return -1;
}

/* A child asleep on a counter is woken by the other side's call: a writer
 * that found it too full by the read that empties it, a reader that found
 * it empty by a write. */
UTEST(eventfd_wakes_the_other_side)
{
	if (!needs_clock("sleeping readers and writers"))
		return;
	static const struct {
		const char *name;
		unsigned long long start;
		int child_writes;			      /* else it reads */
		unsigned long long child_value, parent_reads; /* what each side moves */
	} rows[] = {
		{"a full counter's writer, by the read", ~0ULL - 1, 1, 1, ~0ULL - 1},
		{"an empty counter's reader, by the write", 0, 0, 5, 0},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int efd = (int)eventfd2(0, 0);
		UT_ASSERT(efd >= 0);
		if (rows[i].start)
			UT_EXPECT_EQ(write_u64(efd, rows[i].start), 8);
		long pid = sys_fork();
		if (pid == 0) {
			long r;
			if (rows[i].child_writes) {
				r = write_u64(efd, rows[i].child_value);
			} else {
				unsigned long long v = read_u64(efd, &r);
				r = v == rows[i].child_value ? r : -1;
			}
			sys_exit_group(r == 8 ? 0 : 1);
		}
		UT_ASSERT(pid > 0);
		user_sleep_ms(5);
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
		long r;
		if (rows[i].child_writes)
			UT_EXPECT_EQ(read_u64(efd, &r), rows[i].parent_reads);
		else
			UT_EXPECT_EQ(write_u64(efd, rows[i].child_value), 8);
		status = ends_within(pid, 100);
		if (status != 0)
			utest_fail(__FILE__, __LINE__, rows[i].name, "the child ended with %d", status);
		/* The child's write is the counter now; its read left none. */
		UT_EXPECT_EQ(poll_now(efd), rows[i].child_writes ? POLLIN | POLLOUT : POLLOUT);
		sys_close(efd);
	}
}

/* A read whose destination faults gives the counter back. */
UTEST(eventfd_read_that_faults_keeps_the_count)
{
	void *ro = read_only_page();
	UT_ASSERT(ro);
	int efd = (int)eventfd2(5, EFD_NONBLOCK);
	UT_EXPECT_EQ(sys_read(efd, ro, 8), -EFAULT);
	long r;
	UT_EXPECT_EQ(read_u64(efd, &r), 5);
	UT_EXPECT_EQ(r, 8);
	sys_close(efd);
	sys_munmap(ro, 4096);
}

/* ---- signalfd ---- */

UTEST(signalfd_reports_queued_and_child_signals)
{
	unsigned long long mask = BIT(SIGUSR1) | BIT(SIGUSR2) | BIT(SIGCHLD);
	block_signals(mask);
	/* SIGKILL and SIGSTOP in the mask are dropped, not refused. */
	int sfd = (int)signalfd4(-1, mask | BIT(SIGKILL) | BIT(SIGSTOP), SFD_NONBLOCK);
	UT_ASSERT(sfd >= 0);
	struct signalfd_siginfo rec[3];
	UT_EXPECT_EQ(sys_read(sfd, rec, sizeof rec), -EAGAIN);
	UT_EXPECT_EQ(poll_now(sfd), 0);

	siginfo_t info;
	memset(&info, 0, sizeof info);
	info.si_signo = SIGUSR1;
	info.si_code = SI_QUEUE;
	info.si_pid = (int)sys_getpid();
	info.si_value.sival_int = (int)0x80000001;
	UT_EXPECT_EQ(sys_rt_sigqueueinfo((int)sys_getpid(), SIGUSR1, &info), 0);
	UT_EXPECT_EQ(poll_now(sfd), POLLIN);
	UT_EXPECT_EQ(sys_read(sfd, rec, 127), -EINVAL);
	UT_EXPECT_EQ(sys_read(sfd, rec, sizeof rec), 128);
	UT_EXPECT_EQ(rec[0].ssi_signo, SIGUSR1);
	UT_EXPECT_EQ(rec[0].ssi_code, SI_QUEUE);
	UT_EXPECT_EQ(rec[0].ssi_pid, sys_getpid());
	UT_EXPECT_EQ(rec[0].ssi_int, (int)0x80000001);
	UT_EXPECT_EQ(rec[0].ssi_ptr, 0xffffffff80000001ULL);

	long child = sys_fork();
	if (child == 0)
		sys_exit_group(7);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(sys_read(sfd, rec, sizeof rec), 128);
	UT_EXPECT_EQ(rec[0].ssi_signo, SIGCHLD);
	UT_EXPECT_EQ(rec[0].ssi_code, CLD_EXITED);
	UT_EXPECT_EQ(rec[0].ssi_pid, child);
	UT_EXPECT_EQ(rec[0].ssi_status, 7);

	/* 300 bytes hold two records. */
	sys_kill((int)sys_getpid(), SIGUSR1);
	sys_kill((int)sys_getpid(), SIGUSR2);
	UT_EXPECT_EQ(sys_read(sfd, rec, 300), 256);
	UT_EXPECT_EQ(rec[0].ssi_signo, SIGUSR1);
	UT_EXPECT_EQ(rec[1].ssi_signo, SIGUSR2);
	sys_close(sfd);
	unblock_signals(mask);
}

/* A record that cannot be copied leaves its signal pending. */
UTEST(signalfd_read_that_faults_keeps_the_signal)
{
	void *ro = read_only_page();
	UT_ASSERT(ro);
	block_signals(BIT(SIGUSR1));
	int sfd = (int)signalfd4(-1, BIT(SIGUSR1), SFD_NONBLOCK);
	sys_kill((int)sys_getpid(), SIGUSR1);
	UT_EXPECT_EQ(sys_read(sfd, ro, 128), -EFAULT);
	struct signalfd_siginfo rec;
	UT_EXPECT_EQ(sys_read(sfd, &rec, sizeof rec), 128);
	UT_EXPECT_EQ(rec.ssi_signo, SIGUSR1);
	sys_close(sfd);
	unblock_signals(BIT(SIGUSR1));
	sys_munmap(ro, 4096);
}

/* ---- timerfd ---- */

UTEST(timerfd_periodic_expirations_and_errors)
{
	UT_EXPECT_EQ(timerfd_create(2, 0), -EINVAL);
	UT_EXPECT_EQ(timerfd_create(CLOCK_MONOTONIC, 1), -EINVAL);
	int tfd = (int)timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	UT_ASSERT(tfd >= 0);
	UT_EXPECT_EQ(timerfd_settime(tfd, 4, 1000000, 0), -EINVAL);
	UT_EXPECT_EQ(timerfd_settime(tfd, 0, 1000000000LL * 5, 0), 0);
	long r;
	read_u64(tfd, &r);
	UT_EXPECT_EQ(r, -EAGAIN);
	UT_EXPECT_EQ(poll_now(tfd), 0);
	if (needs_clock("periodic timer")) {
		/* Every 1 ms, read after 10 ms and again 3 ms later: the reads
		 * count every period that ended since the arming, bounded by
		 * the clock read around the arming and around each read,
		 * however late the timer itself ran. */
		long long armed_before = now_ns();
		UT_EXPECT_EQ(timerfd_settime(tfd, 0, 1000000, 1000000), 0);
		long long armed_after = now_ns();
		unsigned long long total = 0;
		static const int sleeps[] = {10, 3};
		for (unsigned i = 0; i < sizeof sleeps / sizeof sleeps[0]; i++) {
			user_sleep_ms(sleeps[i]);
			long long read_before = now_ns();
			total += read_u64(tfd, &r);
			long long read_after = now_ns();
			UT_EXPECT_EQ(r, 8);
			long long least = (read_before - armed_after) / 1000000;
			long long most = (read_after - armed_before) / 1000000;
			if ((long long)total < least || (long long)total > most)
				utest_fail(__FILE__, __LINE__, "total",
					   "%llu expirations after %d reads, not %lld to %lld", total, i + 1, least,
					   most);
		}
	}
	/* Setting it anew reports the setting it replaces when asked: the
	 * time left and the period; a disarmed timer's is zero. */
	struct __kernel_itimerspec set = {{2, 0}, {7, 0}}, old;
	UT_EXPECT_EQ(syscall4(__NR_timerfd_settime, tfd, 0, __SC(&set), 0), 0);
	memset(&old, 0xff, sizeof old);
	UT_EXPECT_EQ(syscall4(__NR_timerfd_settime, tfd, 0, __SC(&set), __SC(&old)), 0);
	UT_EXPECT_EQ(old.it_interval.tv_sec, 2);
	UT_EXPECT_EQ(old.it_interval.tv_nsec, 0);
	UT_EXPECT(old.it_value.tv_sec == 6 || (old.it_value.tv_sec == 7 && old.it_value.tv_nsec == 0));
	struct __kernel_itimerspec off = {{0, 0}, {0, 0}};
	UT_EXPECT_EQ(syscall4(__NR_timerfd_settime, tfd, 0, __SC(&off), __SC(&old)), 0);
	UT_EXPECT_EQ(old.it_interval.tv_sec, 2);
	memset(&old, 0xff, sizeof old);
	UT_EXPECT_EQ(syscall4(__NR_timerfd_settime, tfd, 0, __SC(&off), __SC(&old)), 0);
	UT_EXPECT_EQ(old.it_value.tv_sec, 0);
	UT_EXPECT_EQ(old.it_value.tv_nsec, 0);
	UT_EXPECT_EQ(old.it_interval.tv_sec, 0);
	/* Disarmed: gettime reports zero. */
	UT_EXPECT_EQ(timerfd_settime(tfd, 0, 0, 0), 0);
	struct __kernel_itimerspec cur;
	UT_EXPECT_EQ(syscall2(__NR_timerfd_gettime, tfd, __SC(&cur)), 0);
	UT_EXPECT_EQ(cur.it_value.tv_sec, 0);
	UT_EXPECT_EQ(cur.it_value.tv_nsec, 0);
	sys_close(tfd);
}

/* An absolute real-time timer that asked to be cancelled when the clock
 * is set says so once. */
UTEST(timerfd_cancel_on_clock_set_is_reported_once)
{
	struct __kernel_timespec now;
	sys_clock_gettime(CLOCK_REALTIME, &now);
	now.tv_sec += 1000;
	int tfd = (int)timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	long long far = (now.tv_sec + 3600) * 1000000000LL;
	UT_EXPECT_EQ(timerfd_settime(tfd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, far, 0), 0);
	long r;
	read_u64(tfd, &r);
	UT_EXPECT_EQ(r, -EAGAIN);
	UT_EXPECT_EQ(syscall2(__NR_clock_settime, CLOCK_REALTIME, __SC(&now)), 0);
	UT_EXPECT_EQ(poll_now(tfd), POLLIN);
	read_u64(tfd, &r);
	UT_EXPECT_EQ(r, -ECANCELED);
	read_u64(tfd, &r);
	UT_EXPECT_EQ(r, -EAGAIN);
	sys_close(tfd);
}

/* ---- one loop ---- */

/* A pipe, an eventfd, a signalfd, a timerfd and an inotify descriptor in
 * one epoll instance: each reports in its turn, and the loop ends once
 * every one has been read. */
UTEST(one_epoll_loop_serves_every_kind_of_descriptor)
{
	enum { PIPE, EVENT, SIGNAL, TIMER, NOTIFY, KINDS };
	int ep = (int)epoll_create1(EPOLL_CLOEXEC), p[2], fd[KINDS];
	UT_ASSERT(ep >= 0 && sys_pipe2(p, O_NONBLOCK) == 0);
	block_signals(BIT(SIGUSR2));
	fd[PIPE] = p[0];
	fd[EVENT] = (int)eventfd2(0, EFD_NONBLOCK);
	fd[SIGNAL] = (int)signalfd4(-1, BIT(SIGUSR2), SFD_NONBLOCK);
	fd[TIMER] = (int)timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	fd[NOTIFY] = (int)syscall1(__NR_inotify_init1, 04000);
	int watched = (int)sys_openat(AT_FDCWD, "/events.loop", O_RDWR | O_CREAT, 0600);
	UT_ASSERT(watched >= 0);
	UT_ASSERT(syscall3(__NR_inotify_add_watch, fd[NOTIFY], __SC("/events.loop"), 2 /* modify */) >= 1);
	for (int k = 0; k < KINDS; k++) {
		UT_ASSERT(fd[k] >= 0);
		UT_EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd[k], EPOLLIN, (unsigned long long)k), 0);
	}
	struct epoll_event ev[KINDS];
	UT_EXPECT_EQ(epoll_wait(ep, ev, KINDS, 0), 0);

	UT_EXPECT_EQ(sys_write(p[1], "p", 1), 1);
	UT_EXPECT_EQ(write_u64(fd[EVENT], 7), 8);
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR2), 0);
	UT_EXPECT_EQ(sys_write(watched, "w", 1), 1);
	/* 1 ms from now; where the clock does not run, a timer already due. */
	UT_EXPECT_EQ(timerfd_settime(fd[TIMER], 0, 1000000, 0), 0);

	unsigned int seen = 0;
	char buf[256] __attribute__((aligned(8)));
	for (int round = 0; round < 20 && seen != (1u << KINDS) - 1; round++) {
		long n = epoll_wait(ep, ev, KINDS, needs_clock("the timer's wait") ? 1000 : 0);
		for (long i = 0; i < n; i++) {
			int k = (int)ev[i].data;
			UT_EXPECT_EQ(ev[i].events, (unsigned int)EPOLLIN);
			UT_EXPECT(sys_read(fd[k], buf, sizeof buf) > 0);
			seen |= 1u << k;
		}
		if (n <= 0 && !utest_clock_runs())
			break;
	}
	unsigned int want = (1u << KINDS) - 1;
	if (!utest_clock_runs())
		want &= ~(1u << TIMER);
	UT_EXPECT_EQ(seen & want, want);
	UT_EXPECT_EQ(epoll_wait(ep, ev, KINDS, 0), 0);

	for (int k = 0; k < KINDS; k++)
		sys_close(fd[k]);
	sys_close(p[1]);
	sys_close(watched);
	sys_unlinkat(AT_FDCWD, "/events.loop", 0);
	sys_close(ep);
	unblock_signals(BIT(SIGUSR2));
}
