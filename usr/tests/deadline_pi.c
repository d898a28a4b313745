/* Deadline reservations as processes meet them through priority-inheritance
 * futexes: a blocked deadline task moved to another policy by another
 * process gives its bandwidth back (else after a few rounds nothing fits
 * any more); an owner boosted along a chain never keeps the entity of a
 * waiter that left and exited; and class changes of a boosted owner or of
 * its waiter before the waiter's wait times out, or the owner's death,
 * leave the bandwidth sums exact (no warning, everything admissible again
 * afterwards).
 *
 * The processes share one page with the lock words.  Its waits take
 * tenths of a virtual second: run alone, as process 1, by a boot test of
 * its own. */
#include <ovrin/errno.h>
#include <ovrin/futex.h>
#include <ovrin/mman.h>
#include <ovrin/sched.h>
#include <ovrin/signal_numbers.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define MS 1000000ull

struct shared {
	volatile int l1, l2;
	volatile int ready, blocked;
	volatile long result;
};

static struct shared *sh;

static int setup(void)
{
	if (sys_getpid() != 1) {
		user_printf("deadline_pi: skipped: run as process 1 by its own boot test\n");
		return 0;
	}
	if (!utest_clock_runs()) {
		user_printf("deadline_pi: skipped: the clock does not run on this board\n");
		return 0;
	}
	if (!sh) {
		long p = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (sys_failed(p))
			return 0;
		sh = (struct shared *)p;
	}
	memset((void *)sh, 0, sizeof *sh);
	return 1;
}

static struct sched_attr dl(unsigned long long runtime, unsigned long long deadline)
{
	struct sched_attr a = {sizeof a, SCHED_DEADLINE, 0, 0, 0, runtime, deadline, 0, 0, 0};
	return a;
}

static struct sched_attr policy(unsigned int policy)
{
	struct sched_attr a = {sizeof a, policy, 0, 0, policy == SCHED_FIFO ? 10 : 0, 0, 0, 0, 0, 0};
	return a;
}

static long setattr(int pid, struct sched_attr a)
{
	return syscall3(__NR_sched_setattr, pid, (long)&a, 0);
}

static long long now_ns(int clock)
{
	struct __kernel_timespec ts;
	sys_clock_gettime(clock, &ts);
	return ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

/* Takes a PI word: 0 or the error of the kernel's wait, which ends at
 * ms milliseconds from now (0: never). */
static long lock_pi(volatile int *word, int ms)
{
	int me = (int)sys_gettid();
	if (user_cas(word, 0, me) == 0)
		return 0;
	struct __kernel_timespec at;
	if (ms) {
		long long t = now_ns(CLOCK_REALTIME) + ms * (long long)MS;
		at.tv_sec = t / 1000000000;
		at.tv_nsec = t % 1000000000;
	}
	return sys_futex(word, FUTEX_LOCK_PI, 0, ms ? &at : 0, 0, 0);
}

static long unlock_pi(volatile int *word)
{
	int me = (int)sys_gettid();
	if (user_cas(word, me, 0) == me)
		return 0;
	return sys_futex(word, FUTEX_UNLOCK_PI, 0, 0, 0, 0);
}

/* Waits (sleeping) until *word has a bit of mask, or a second passed. */
static int await_bits(volatile int *word, int mask)
{
	for (int i = 0; !(*word & mask) && i < 1000; i++)
		user_sleep_ms(1);
	return (*word & mask) != 0;
}

/* Keeps the processor for ms milliseconds. */
static void spin_ms(int ms)
{
	long long end = now_ns(CLOCK_MONOTONIC) + ms * (long long)MS;
	while (now_ns(CLOCK_MONOTONIC) < end)
		;
}

static int reap(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

/* Whether a reservation of 0.9 can still be admitted: nothing leaked.  A
 * deadline task that exited gives its bandwidth back at its zero-lag time,
 * within its deadline (30 ms at most here): that passes first, and the
 * probe's own passes after it. */
static int all_bandwidth_free(void)
{
	user_sleep_ms(40);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(setattr(0, dl(9 * MS, 10 * MS)) ? 1 : 0);
	int free = reap(pid) == 0;
	user_sleep_ms(20);
	return free;
}

/* --- Leaving the class while blocked ---------------------------------- */

/* A reservation of 0.3, then a long block: asleep, or waiting for l1. */
static void blocked_child(int in_lock)
{
	sh->result = setattr(0, dl(3 * MS, 10 * MS));
	sh->ready = 1;
	if (sh->result)
		sys_exit_group(1);
	if (in_lock)
		lock_pi(&sh->l1, 0);
	else
		user_sleep_ms(1000);
	sys_exit_group(0);
}

UTEST(a_blocked_task_moved_out_of_the_class_gives_its_bandwidth_back)
{
	static const struct {
		const char *name;
		unsigned int to;
		int in_lock;
	} rows[] = {
		{"asleep, made normal", SCHED_NORMAL, 0},
		{"asleep, made idle", SCHED_IDLE, 0},
		{"asleep, made FIFO", SCHED_FIFO, 0},
		{"waiting for a PI lock, made normal", SCHED_NORMAL, 1},
		{"waiting for a PI lock, made batch", SCHED_BATCH, 1},
	};
	if (!setup())
		return;
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		/* Four rounds of 0.3: only with the bandwidth given back. */
		for (int round = 0; round < 4; round++) {
			sh->ready = 0;
			if (rows[i].in_lock)
				UT_ASSERT(lock_pi(&sh->l1, 0) == 0);
			long pid = sys_fork();
			if (pid == 0)
				blocked_child(rows[i].in_lock);
			UT_ASSERT(pid > 0);
			await_bits(&sh->ready, 1);
			if (sh->result) {
				utest_fail(__FILE__, __LINE__, rows[i].name, "round %d: admission %ld", round,
					   sh->result);
				reap(pid);
				if (rows[i].in_lock)
					unlock_pi(&sh->l1);
				return;
			}
			/* Blocked past its zero-lag time. */
			if (rows[i].in_lock)
				UT_EXPECT(await_bits(&sh->l1, FUTEX_WAITERS));
			user_sleep_ms(30);
			UT_EXPECT_EQ(setattr((int)pid, policy(rows[i].to)), 0);
			sys_kill((int)pid, SIGKILL);
			UT_EXPECT_EQ(reap(pid), 0x100 | SIGKILL);
			if (rows[i].in_lock)
				UT_EXPECT_EQ(unlock_pi(&sh->l1), 0);
		}
	}
	UT_EXPECT(all_bandwidth_free());
}

/* --- A reservation lent along a chain --------------------------------- */

/* P: 5 ms every second; holds l2 and, once X waits for it, waits for l1. */
static void chain_p(void)
{
	if (setattr(0, dl(5 * MS, 1000 * MS)) || lock_pi(&sh->l2, 0))
		sys_exit_group(1);
	sh->ready = 1;
	if (!await_bits(&sh->l2, FUTEX_WAITERS))
		sys_exit_group(2);
	if (lock_pi(&sh->l1, 0))
		sys_exit_group(3);
	sys_exit_group(unlock_pi(&sh->l1) || unlock_pi(&sh->l2) ? 4 : 0);
}

/* X: 5 ms every 20, due sooner than P; waits for l2 until it times out
 * (or for ever, to be killed). */
static void chain_x(int timeout_ms)
{
	if (setattr(0, dl(5 * MS, 20 * MS)))
		sys_exit_group(1);
	long r = lock_pi(&sh->l2, timeout_ms);
	sys_exit_group(r == -ETIMEDOUT ? 0 : 2);
}

/* O holds l1, P holds l2 and waits for l1, X waits for l2: O runs on X's
 * entity through P.  X's wait ends and X exits; O goes on boosted through
 * P and replenishes many times, never from X's freed task. */
UTEST(a_reservation_lent_along_a_chain_never_outlives_its_lender)
{
	static const struct {
		const char *name;
		int killed;
	} rows[] = {
		{"X's wait times out", 0},
		{"X is killed", 1},
	};
	if (!setup())
		return;
	long warns = utest_warn_count();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		memset((void *)sh, 0, sizeof *sh);
		UT_ASSERT(lock_pi(&sh->l1, 0) == 0);
		long p = sys_fork();
		if (p == 0)
			chain_p();
		UT_ASSERT(p > 0);
		await_bits(&sh->ready, 1);
		long x = sys_fork();
		if (x == 0)
			chain_x(rows[i].killed ? 0 : 40);
		UT_ASSERT(x > 0);
		UT_EXPECT(await_bits(&sh->l1, FUTEX_WAITERS));
		if (rows[i].killed)
			sys_kill((int)x, SIGKILL);
		UT_EXPECT_EQ(reap(x), rows[i].killed ? 0x100 | SIGKILL : 0);
		/* X's task is freed: let new tasks take its memory. */
		user_sleep_ms(10);
		for (int k = 0; k < 4; k++) {
			long c = sys_fork();
			if (c == 0)
				sys_exit_group(0);
			reap(c);
		}
		spin_ms(60);
		UT_EXPECT_EQ(unlock_pi(&sh->l1), 0);
		UT_EXPECT_EQ(reap(p), 0);
	}
	UT_EXPECT_EQ(utest_warn_count(), warns);
	UT_EXPECT(all_bandwidth_free());
}

/* --- Class changes while boosted -------------------------------------- */

enum holder_kind { FAIR, SOONER, LATER };

/* H takes l1, then for 60 ms sleeps, or works in bursts; then gives it
 * back. */
static void holder(enum holder_kind kind, int bursts)
{
	if (kind != FAIR && setattr(0, dl(2 * MS, kind == SOONER ? 10 * MS : 100 * MS)))
		sys_exit_group(1);
	if (lock_pi(&sh->l1, 0))
		sys_exit_group(2);
	sh->ready = 1;
	if (bursts) {
		for (int i = 0; i < 30; i++) {
			spin_ms(1);
			user_sleep_ms(1);
		}
	} else {
		user_sleep_ms(60);
	}
	sys_exit_group(unlock_pi(&sh->l1) ? 3 : 0);
}

/* W: 5 ms every 20; waits for l1 30 ms and times out. */
static void waiter(void)
{
	if (setattr(0, dl(5 * MS, 20 * MS)))
		sys_exit_group(1);
	sys_exit_group(lock_pi(&sh->l1, 30) == -ETIMEDOUT ? 0 : 2);
}

UTEST(class_changes_of_a_boosted_holder_or_its_waiter_keep_the_sums)
{
	static const struct {
		const char *name;
		enum holder_kind holder;
		int bursts;
		int of_waiter;
		unsigned int to;
	} rows[] = {
		{"a fair holder made a deadline task", FAIR, 0, 0, SCHED_DEADLINE},
		{"a fair holder at work made a deadline task", FAIR, 1, 0, SCHED_DEADLINE},
		{"a fair holder made FIFO", FAIR, 0, 0, SCHED_FIFO},
		{"a holder on its own reservation made normal", SOONER, 0, 0, SCHED_NORMAL},
		{"a holder on its own reservation at work made idle", SOONER, 1, 0, SCHED_IDLE},
		{"a holder on the waiter's reservation made normal", LATER, 0, 0, SCHED_NORMAL},
		{"a holder on the waiter's reservation at work made FIFO", LATER, 1, 0, SCHED_FIFO},
		{"a holder on the waiter's reservation given another", LATER, 0, 0, SCHED_DEADLINE},
		{"the waiter made normal", FAIR, 0, 1, SCHED_NORMAL},
		{"the waiter made FIFO, the holder at work", FAIR, 1, 1, SCHED_FIFO},
		{"the waiter made idle, a deadline holder", LATER, 0, 1, SCHED_IDLE},
		{"the waiter given another reservation", SOONER, 0, 1, SCHED_DEADLINE},
	};
	if (!setup())
		return;
	long warns = utest_warn_count();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		memset((void *)sh, 0, sizeof *sh);
		long h = sys_fork();
		if (h == 0)
			holder(rows[i].holder, rows[i].bursts);
		UT_ASSERT(h > 0);
		await_bits(&sh->ready, 1);
		long w = sys_fork();
		if (w == 0)
			waiter();
		UT_ASSERT(w > 0);
		if (!await_bits(&sh->l1, FUTEX_WAITERS))
			utest_fail(__FILE__, __LINE__, rows[i].name, "the waiter never queued");
		struct sched_attr to = rows[i].to == SCHED_DEADLINE ? dl(3 * MS, 30 * MS) : policy(rows[i].to);
		long r = setattr((int)(rows[i].of_waiter ? w : h), to);
		if (r)
			utest_fail(__FILE__, __LINE__, rows[i].name, "sched_setattr: %ld", r);
		int ws = reap(w), hs = reap(h);
		if (ws || hs)
			utest_fail(__FILE__, __LINE__, rows[i].name, "waiter %#x, holder %#x", ws, hs);
		if (utest_warn_count() != warns) {
			utest_fail(__FILE__, __LINE__, rows[i].name, "the kernel warned");
			warns = utest_warn_count();
		}
		if (!all_bandwidth_free())
			utest_fail(__FILE__, __LINE__, rows[i].name, "bandwidth left admitted");
	}
}

/* W2: 5 ms every 20; waits for l1 up to a second, takes it from a holder
 * that died, gives it back. */
static void heir(void)
{
	if (setattr(0, dl(5 * MS, 20 * MS)))
		sys_exit_group(1);
	if (lock_pi(&sh->l1, 1000))
		sys_exit_group(2);
	if (!(sh->l1 & FUTEX_OWNER_DIED))
		sys_exit_group(3);
	sh->l1 &= ~FUTEX_OWNER_DIED;
	sys_exit_group(unlock_pi(&sh->l1) ? 4 : 0);
}

/* A holder killed while boosted (after a class change of its own, or
 * none): the lock goes to the waiter, and the holder's own reservation,
 * if any, comes back with the boost's end and its death. */
UTEST(a_boosted_holder_that_dies_leaves_the_sums_exact)
{
	static const struct {
		const char *name;
		enum holder_kind holder;
		int bursts;
		int changed_to;
	} rows[] = {
		{"a fair holder", FAIR, 0, -1},
		{"a fair holder at work", FAIR, 1, -1},
		{"a holder on its own reservation", SOONER, 0, -1},
		{"a holder on the waiter's reservation at work", LATER, 1, -1},
		{"a fair holder made a deadline task", FAIR, 0, SCHED_DEADLINE},
		{"a holder on the waiter's reservation made normal", LATER, 0, SCHED_NORMAL},
		{"a holder on its own reservation at work made FIFO", SOONER, 1, SCHED_FIFO},
	};
	if (!setup())
		return;
	long warns = utest_warn_count();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		memset((void *)sh, 0, sizeof *sh);
		long h = sys_fork();
		if (h == 0)
			holder(rows[i].holder, rows[i].bursts);
		UT_ASSERT(h > 0);
		await_bits(&sh->ready, 1);
		long w = sys_fork();
		if (w == 0)
			heir();
		UT_ASSERT(w > 0);
		if (!await_bits(&sh->l1, FUTEX_WAITERS))
			utest_fail(__FILE__, __LINE__, rows[i].name, "the waiter never queued");
		if (rows[i].changed_to >= 0) {
			unsigned int to = (unsigned int)rows[i].changed_to;
			long r = setattr((int)h, to == SCHED_DEADLINE ? dl(3 * MS, 30 * MS) : policy(to));
			if (r)
				utest_fail(__FILE__, __LINE__, rows[i].name, "sched_setattr: %ld", r);
		}
		sys_kill((int)h, SIGKILL);
		int hs = reap(h), ws = reap(w);
		if (hs != (0x100 | SIGKILL) || ws)
			utest_fail(__FILE__, __LINE__, rows[i].name, "holder %#x, waiter %#x", hs, ws);
		if (utest_warn_count() != warns) {
			utest_fail(__FILE__, __LINE__, rows[i].name, "the kernel warned");
			warns = utest_warn_count();
		}
		if (!all_bandwidth_free())
			utest_fail(__FILE__, __LINE__, rows[i].name, "bandwidth left admitted");
	}
}
