/* Scheduling policies as a program sets and reads them: priority ranges,
 * the real-time priority limit for an ordinary user, the attribute record
 * at every size a caller may know, affinity masks, nice and the
 * round-robin interval.  Cases that change the caller's policy or give up
 * privilege run in a child, which reports through its exit status. */
#include <ovrin/errno.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define USER 1000
#define PRIO_PROCESS 0

static long setscheduler(int pid, int policy, int prio)
{
	struct sched_param sp = {prio};
	return syscall3(__NR_sched_setscheduler, pid, policy, (long)&sp);
}

static long getscheduler(int pid)
{
	return syscall1(__NR_sched_getscheduler, pid);
}

static long setattr(void *attr, unsigned int flags)
{
	return syscall3(__NR_sched_setattr, 0, (long)attr, (long)flags);
}

static long getattr(void *attr, unsigned int size, unsigned int flags)
{
	return syscall4(__NR_sched_getattr, 0, (long)attr, (long)size, (long)flags);
}

static long set_limit(unsigned int resource, unsigned long value)
{
	struct rlimit r = {value, value};
	return sys_setrlimit(resource, &r);
}

/* Runs fn in a child and gives back its exit code (-1: no child). */
static int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	if (sys_failed(pid))
		return -1;
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

static int priority_bounds_child(void)
{
	static const struct {
		int policy, prio;
		long ret;
	} cases[] =
		{
			{SCHED_FIFO, 0, -EINVAL},
			{SCHED_NORMAL, 5, -EINVAL},
			{SCHED_FIFO, 100, -EINVAL},
			{4, 0, -EINVAL},
			{7, 0, -EINVAL},
			{-2, 0, -EINVAL},
			{SCHED_DEADLINE, 0, -EINVAL}, /* no parameters through this call */
			{SCHED_FIFO, 1, 0},
			{SCHED_RR, 99, 0},
			{SCHED_BATCH, 0, 0},
			{SCHED_IDLE, 0, 0},
			{SCHED_NORMAL, 0, 0},
		};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		if (setscheduler(0, cases[i].policy, cases[i].prio) != cases[i].ret)
			return 10 + (int)i;
		if (!cases[i].ret && getscheduler(0) != cases[i].policy)
			return 30 + (int)i;
	}
	/* The legacy reset-on-fork bit comes back the same way. */
	if (setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, 7) || getscheduler(0) != 0x40000002)
		return 50;
	struct sched_param sp = {0};
	if (syscall2(__NR_sched_getparam, 0, (long)&sp) || sp.sched_priority != 7)
		return 51;
	sp.sched_priority = 9;
	if (syscall2(__NR_sched_setparam, 0, (long)&sp) || getscheduler(0) != 0x40000002)
		return 52;
	if (syscall2(__NR_sched_getparam, 0, (long)&sp) || sp.sched_priority != 9)
		return 53;
	if (syscall2(__NR_sched_setparam, 0, 0) != -EINVAL || syscall2(__NR_sched_getparam, -1, (long)&sp) != -EINVAL)
		return 54;
	if (getscheduler(0x3ffffff0) != -ESRCH)
		return 55;
	return 0;
}

UTEST(priority_bounds_and_policies)
{
	UT_EXPECT_EQ(in_child(priority_bounds_child), 0);
	static const struct {
		int policy;
		long max, min;
	} ranges[] = {
		{SCHED_NORMAL, 0, 0},  {SCHED_FIFO, 99, 1}, {SCHED_RR, 99, 1},	    {SCHED_BATCH, 0, 0},
		{4, -EINVAL, -EINVAL}, {SCHED_IDLE, 0, 0},  {SCHED_DEADLINE, 0, 0}, {7, -EINVAL, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof ranges / sizeof ranges[0]; i++) {
		UT_EXPECT_EQ(syscall1(__NR_sched_get_priority_max, ranges[i].policy), ranges[i].max);
		UT_EXPECT_EQ(syscall1(__NR_sched_get_priority_min, ranges[i].policy), ranges[i].min);
	}
	UT_EXPECT_EQ(getscheduler(0), SCHED_NORMAL);
}

/* An ordinary user with RLIMIT_RTPRIO 10 may take FIFO 10 but not 11; with
 * 0 it may lower its FIFO priority and leave, but not come back; deadline
 * is never open to it, nor clearing reset-on-fork. */
static int rtprio_child(void)
{
	if (set_limit(RLIMIT_RTPRIO, 10) || sys_setresuid(USER, USER, USER))
		return 1;
	if (setscheduler(0, SCHED_FIFO, 11) != -EPERM)
		return 2;
	if (setscheduler(0, SCHED_FIFO, 10) || getscheduler(0) != SCHED_FIFO)
		return 3;
	if (set_limit(RLIMIT_RTPRIO, 0))
		return 4;
	if (setscheduler(0, SCHED_FIFO, 5))
		return 5;
	if (setscheduler(0, SCHED_FIFO, 6) != -EPERM)
		return 6;
	if (setscheduler(0, SCHED_NORMAL, 0))
		return 7;
	if (setscheduler(0, SCHED_FIFO, 1) != -EPERM || getscheduler(0) != SCHED_NORMAL)
		return 8;
	struct sched_attr a = {sizeof a, SCHED_DEADLINE, 0, 0, 0, 10000000, 100000000, 100000000, 0, 0};
	if (setattr(&a, 0) != -EPERM)
		return 9;
	if (setscheduler(0, SCHED_BATCH | SCHED_RESET_ON_FORK, 0))
		return 10;
	if (setscheduler(0, SCHED_BATCH, 0) != -EPERM || getscheduler(0) != (SCHED_BATCH | SCHED_RESET_ON_FORK))
		return 11;
	/* Another user's task is out of reach. */
	if (setscheduler(1, SCHED_NORMAL, 0) != -EPERM)
		return 12;
	return 0;
}

UTEST(real_time_limit_of_an_ordinary_user)
{
	UT_EXPECT_EQ(in_child(rtprio_child), 0);
}

/* The record at the sizes a caller may know: below 48 and above a page are
 * too big (and the size field then says 56), a longer record must be zero
 * past 56. */
UTEST(attribute_record_sizes)
{
	static const struct {
		unsigned int size;
		unsigned char tail;
		long ret;
		unsigned int size_after;
	} cases[] = {
		{40, 0, -E2BIG, 56}, {48, 0, 0, 48},	  {56, 0, 0, 56},	 {0, 0, 0, 0},
		{64, 0, 0, 64},	     {64, 1, -E2BIG, 56}, {4097, 0, -E2BIG, 56},
	};
	static unsigned char buf[4200];
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		memset(buf, 0, sizeof buf);
		struct sched_attr *a = (struct sched_attr *)buf;
		a->size = cases[i].size;
		a->sched_policy = SCHED_NORMAL;
		buf[60] = cases[i].tail;
		UT_EXPECT_EQ(setattr(a, 0), cases[i].ret);
		UT_EXPECT_EQ(a->size, cases[i].size_after);
	}
	struct sched_attr a = {sizeof a, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0};
	UT_EXPECT_EQ(setattr(&a, 1), -EINVAL);
	UT_EXPECT_EQ(setattr(0, 0), -EINVAL);
	UT_EXPECT_EQ(setattr((void *)0xc0000000, 0), -EFAULT);
	a.sched_flags = 0x80;
	UT_EXPECT_EQ(setattr(&a, 0), -EINVAL);
	a.sched_flags = 0x10000000;
	UT_EXPECT_EQ(setattr(&a, 0), -EINVAL);
	a.sched_flags = SCHED_FLAG_UTIL_CLAMP_MIN;
	UT_EXPECT_EQ(setattr(&a, 0), -EOPNOTSUPP);
	a.size = 48;
	UT_EXPECT_EQ(setattr(&a, 0), -EINVAL);
	a.sched_flags = 0;
	a.sched_policy = 0x80000000u;
	UT_EXPECT_EQ(setattr(&a, 0), -EINVAL);

	/* Reading: the record is cut to what the caller knows, never longer
	 * than 56. */
	memset(buf, 0xa5, sizeof buf);
	UT_EXPECT_EQ(getattr(buf, 48, 0), 0);
	UT_EXPECT_EQ(((struct sched_attr *)buf)->size, 48u);
	UT_EXPECT_EQ(buf[48], 0xa5);
	UT_EXPECT_EQ(getattr(buf, 4096, 0), 0);
	UT_EXPECT_EQ(((struct sched_attr *)buf)->size, 56u);
	UT_EXPECT_EQ(buf[56], 0xa5);
	UT_EXPECT_EQ(getattr(buf, 47, 0), -EINVAL);
	UT_EXPECT_EQ(getattr(buf, 4097, 0), -EINVAL);
	UT_EXPECT_EQ(getattr(buf, 56, 1), -EINVAL);
	UT_EXPECT_EQ(getattr((void *)0xc0000000, 56, 0), -EFAULT);
}

/* Out-of-range nice values are clamped, not refused; deadline tasks get
 * their reservation back and report no round-robin interval. */
static int attr_values_child(void)
{
	struct sched_attr a = {sizeof a, SCHED_NORMAL, 0, -100, 0, 0, 0, 0, 0, 0};
	if (setattr(&a, 0))
		return 1;
	struct sched_attr r;
	if (getattr(&r, sizeof r, 0) || r.sched_nice != -20 || r.sched_policy != SCHED_NORMAL)
		return 2;
	struct sched_attr dl = {sizeof dl, SCHED_DEADLINE, 0, 0, 0, 10000000, 30000000, 0, 0, 0};
	if (setattr(&dl, 0))
		return 3;
	if (getattr(&r, sizeof r, 0) || r.sched_policy != SCHED_DEADLINE || r.sched_runtime != 10000000 ||
	    r.sched_deadline != 30000000 || r.sched_period != 30000000)
		return 4;
	struct __kernel_timespec ts = {1, 1};
	if (syscall2(__NR_sched_rr_get_interval, 0, (long)&ts) || ts.tv_sec || ts.tv_nsec)
		return 5;
	/* A deadline task cannot fork. */
	if (sys_fork() != -EAGAIN)
		return 6;
	/* Too little runtime, too short a period. */
	struct sched_attr bad = {sizeof bad, SCHED_DEADLINE, 0, 0, 0, 1000, 100000, 0, 0, 0};
	if (setattr(&bad, 0) != -EINVAL)
		return 7;
	bad.sched_runtime = 10000;
	bad.sched_deadline = 50000;
	if (setattr(&bad, 0) != -EINVAL)
		return 8;
	/* Keep-policy changes only the parameters' owner part. */
	struct sched_attr keep = {sizeof keep, SCHED_NORMAL, SCHED_FLAG_KEEP_POLICY, 0, 0, 20000000, 40000000, 0, 0, 0};
	if (setattr(&keep, 0) || getattr(&r, sizeof r, 0) || r.sched_policy != SCHED_DEADLINE ||
	    r.sched_runtime != 20000000)
		return 9;
	return 0;
}

UTEST(attribute_values)
{
	UT_EXPECT_EQ(in_child(attr_values_child), 0);
}

UTEST(affinity_masks)
{
	static const struct {
		unsigned int len;
		unsigned long mask;
		long ret;
	} sets[] = {
		{4, 0, -EINVAL}, {4, 1, 0}, {4, 3, 0}, {4, 2, -EINVAL}, {1, 1, 0}, {8, 1, 0}, {0, 1, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof sets / sizeof sets[0]; i++) {
		unsigned long m[2] = {sets[i].mask, 0};
		UT_EXPECT_EQ(syscall3(__NR_sched_setaffinity, 0, sets[i].len, (long)m), sets[i].ret);
	}
	static const struct {
		unsigned int len;
		long ret;
	} gets[] = {{2, -EINVAL}, {0, -EINVAL}, {4, 4}, {8, 4}, {0x20000000, -EINVAL}};
	for (unsigned i = 0; i < sizeof gets / sizeof gets[0]; i++) {
		unsigned long m[2] = {~0ul, ~0ul};
		UT_EXPECT_EQ(syscall3(__NR_sched_getaffinity, 0, gets[i].len, (long)m), gets[i].ret);
		if (gets[i].ret == 4) {
			UT_EXPECT_EQ(m[0], 1ul);
			UT_EXPECT_EQ(m[1], ~0ul);
		}
	}
	unsigned long m = 1;
	UT_EXPECT_EQ(syscall3(__NR_sched_setaffinity, 0x3ffffff0, 4, (long)&m), -ESRCH);
	UT_EXPECT_EQ(syscall3(__NR_sched_getaffinity, 0x3ffffff0, 4, (long)&m), -ESRCH);
	UT_EXPECT_EQ(syscall3(__NR_sched_setaffinity, 0, 4, 0xc0000000), -EFAULT);
}

/* nice(-1) at nice 0 needs RLIMIT_NICE above 20 or the capability;
 * nice(100) stops at 19. */
static int nice_child(void)
{
	if (set_limit(RLIMIT_NICE, 20) || sys_setresuid(USER, USER, USER))
		return 1;
	if (syscall1(__NR_nice, -1) != -EPERM)
		return 2;
	if (syscall1(__NR_nice, 100))
		return 3;
	if (syscall2(__NR_getpriority, PRIO_PROCESS, 0) != 20 - 19)
		return 4;
	return 0;
}

UTEST(nice_increments)
{
	UT_EXPECT_EQ(in_child(nice_child), 0);
}

/* Round-robin tasks rotate every 25 ticks (100 ms); FIFO tasks never. */
static int interval_child(void)
{
	struct __kernel_timespec ts;
	if (setscheduler(0, SCHED_RR, 3) || syscall2(__NR_sched_rr_get_interval, 0, (long)&ts) || ts.tv_sec ||
	    ts.tv_nsec != 100000000)
		return 1;
	if (setscheduler(0, SCHED_FIFO, 3) || syscall2(__NR_sched_rr_get_interval, 0, (long)&ts) || ts.tv_sec ||
	    ts.tv_nsec)
		return 2;
	if (syscall1(__NR_sched_yield, 0))
		return 3;
	if (syscall2(__NR_sched_rr_get_interval, -1, (long)&ts) != -EINVAL)
		return 4;
	if (syscall2(__NR_sched_rr_get_interval, 0, 0xc0000000) != -EFAULT)
		return 5;
	return 0;
}

UTEST(round_robin_interval)
{
	UT_EXPECT_EQ(in_child(interval_child), 0);
}

/* Burns ms of the calling thread's own processor time, then writes its
 * mark into the pipe. */
static int fds[2];

static void burn_and_mark(int ms, char mark)
{
	struct __kernel_timespec ts;
	do {
		if (sys_clock_gettime(3 /* this thread's CPU time */, &ts))
			sys_exit_group(90);
	} while (ts.tv_sec * 1000 + ts.tv_nsec / 1000000 < ms);
	sys_write(fds[1], &mark, 1);
}

static int fair_burner(void)
{
	burn_and_mark(40, 'n');
	return 0;
}

static int fifo_burner(void)
{
	if (setscheduler(0, SCHED_FIFO, 1))
		return 1;
	burn_and_mark(40, 'F');
	return 0;
}

/* A FIFO task started after a fair one that has the same work to do ends
 * first: once real-time, it keeps the processor until it is done. */
UTEST(fifo_task_outruns_a_fair_one)
{
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long fair = sys_fork();
	if (fair == 0)
		sys_exit_group(fair_burner());
	/* Let the fair one get a head start of a few slices. */
	struct __kernel_timespec t0, t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t0);
	do
		sys_clock_gettime(CLOCK_MONOTONIC, &t);
	while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 < 10);
	long fifo = sys_fork();
	if (fifo == 0)
		sys_exit_group(fifo_burner());
	char order[3] = {0};
	UT_EXPECT_EQ(sys_read(fds[0], order, 1), 1);
	UT_EXPECT_EQ(sys_read(fds[0], order + 1, 1), 1);
	UT_EXPECT_STREQ(order, "Fn");
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)fair, &status, 0, 0), fair);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(sys_wait4((int)fifo, &status, 0, 0), fifo);
	UT_EXPECT_EQ(status, 0);
	sys_close(fds[0]);
	sys_close(fds[1]);
}
