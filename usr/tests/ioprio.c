/* I/O priorities as a program sets and reads them: the errors of bad
 * values and targets, what an ordinary user and the root of a new user
 * namespace are refused, a process group's best priority, a user's
 * processes, a child's copy of its parent's priority, and a zombie
 * child's priority set by any user.  Each case runs
 * in a child, which reports through its exit status. */
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/syscall.h>
#include <user/test.h>

#define USER 1000
#define WHO_PROCESS 1
#define WHO_PGRP 2
#define WHO_USER 3
#define NONE 0
#define RT 1
#define BE 2
#define IDLE 3

#define prio(cls, data) ((cls) << 13 | (data))

static long ioprio_set(int which, int who, int value)
{
	return syscall3(__NR_ioprio_set, which, who, value);
}

static long ioprio_get(int which, int who)
{
	return syscall2(__NR_ioprio_get, which, who);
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

/* As root: the values and targets refused, and those taken. */
static int errors_child(void)
{
	/* Never set: class none, level 4. */
	if (ioprio_get(WHO_PROCESS, 0) != 4)
		return 1;
	static const struct {
		int which, who, value;
		long ret;
	} cases[] = {
		{WHO_PROCESS, 0, prio(RT, 8), -EINVAL},
		{WHO_PROCESS, 0, prio(BE, 8), -EINVAL},
		{WHO_PROCESS, 0, prio(NONE, 1), -EINVAL},
		{WHO_PROCESS, 0, prio(4, 0), -EINVAL},
		{WHO_PROCESS, 0, -1, -EINVAL},
		{4, 0, prio(BE, 0), -EINVAL},
		{0, 0, prio(BE, 0), -EINVAL},
		/* The value is checked before the target. */
		{4, 0, prio(BE, 9), -EINVAL},
		{WHO_PROCESS, 0x3ffffff0, prio(BE, 0), -ESRCH},
		{WHO_PGRP, 0x3ffffff0, prio(BE, 0), -ESRCH},
		{WHO_USER, 4242, prio(BE, 0), -ESRCH},
		{WHO_PROCESS, 0, prio(IDLE, 1000), 0},
		{WHO_PROCESS, 0, prio(RT, 0), 0},
		{WHO_PROCESS, 0, prio(NONE, 0), 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
		if (ioprio_set(cases[i].which, cases[i].who, cases[i].value) != cases[i].ret)
			return 10 + (int)i;
	if (ioprio_get(4, 0) != -EINVAL || ioprio_get(WHO_PROCESS, 0x3ffffff0) != -ESRCH)
		return 40;
	if (ioprio_set(WHO_PROCESS, 0, prio(IDLE, 1000)) || ioprio_get(WHO_PROCESS, 0) != prio(IDLE, 1000))
		return 41;
	return 0;
}

UTEST(errors_of_values_and_targets)
{
	UT_EXPECT_EQ(in_child(errors_child), 0);
}

/* An ordinary user: no real-time class, and nobody else's processes. */
static int user_child(void)
{
	if (sys_setresuid(USER, USER, USER))
		return 1;
	if (ioprio_set(WHO_PROCESS, 0, prio(RT, 0)) != -EPERM)
		return 2;
	if (ioprio_set(WHO_PROCESS, 0, prio(BE, 7)) || ioprio_get(WHO_PROCESS, 0) != prio(BE, 7))
		return 3;
	if (ioprio_set(WHO_PROCESS, 1, prio(IDLE, 0)) != -EPERM)
		return 4;
	/* Reading another user's process is allowed. */
	if (ioprio_get(WHO_PROCESS, 1) < 0)
		return 5;
	/* Its own user's processes: this one alone. */
	if (ioprio_set(WHO_USER, 0, prio(BE, 6)) || ioprio_get(WHO_USER, 0) != prio(BE, 6))
		return 6;
	if (ioprio_get(WHO_USER, USER) != prio(BE, 6))
		return 7;
	return 0;
}

UTEST(refusals_of_an_ordinary_user)
{
	UT_EXPECT_EQ(in_child(user_child), 0);
}

/* Root of a new user namespace has no capability outside it: no real-time
 * class; with no user ids mapped, a user target maps to none. */
static int userns_child(void)
{
	if (syscall1(__NR_unshare, CLONE_NEWUSER))
		return 1;
	if (ioprio_set(WHO_PROCESS, 0, prio(RT, 0)) != -EPERM)
		return 2;
	if (ioprio_set(WHO_USER, 0, prio(BE, 1)) != -ESRCH)
		return 3;
	if (ioprio_set(WHO_PROCESS, 0, prio(BE, 1)) || ioprio_get(WHO_PROCESS, 0) != prio(BE, 1))
		return 4;
	return 0;
}

UTEST(refusals_as_root_of_a_new_user_namespace)
{
	UT_EXPECT_EQ(in_child(userns_child), 0);
}

/* A group of two: best effort 2 here, real time 6 in the other member;
 * the group reads the better, real time 6.  The other member's own copy
 * came from this one at fork. */
static int group_child(void)
{
	if (sys_setpgid(0, 0) || ioprio_set(WHO_PROCESS, 0, prio(BE, 2)))
		return 1;
	int ready[2], go[2];
	if (sys_pipe2(ready, 0) || sys_pipe2(go, 0))
		return 2;
	long pid = sys_fork();
	if (pid == 0) {
		char c = ioprio_get(WHO_PROCESS, 0) == prio(BE, 2) ? 'y' : 'n';
		if (ioprio_set(WHO_PROCESS, 0, prio(RT, 6)))
			c = 'e';
		sys_write(ready[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit_group(0);
	}
	if (sys_failed(pid))
		return 3;
	char c = 0;
	if (sys_read(ready[0], &c, 1) != 1)
		return 4;
	int ret = 0;
	if (c != 'y')
		ret = 5;
	else if (ioprio_get(WHO_PGRP, 0) != prio(RT, 6))
		ret = 6;
	else if (ioprio_get(WHO_PROCESS, 0) != prio(BE, 2))
		ret = 7;
	sys_write(go[1], &c, 1);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	/* Alone again: its own value. */
	if (!ret && ioprio_get(WHO_PGRP, 0) != prio(BE, 2))
		ret = 8;
	return ret;
}

UTEST(group_reads_its_best_member)
{
	UT_EXPECT_EQ(in_child(group_child), 0);
}

/* One's own child that has exited but is not reaped yet: no context can be
 * made for it any more, and its priority no longer matters, so setting it
 * succeeds (as psutil's ionice on a zombie expects) and reading it gives
 * the default. */
static void zombie_child(int who, void *arg)
{
	(void)who;
	(void)arg;
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(0);
	UT_ASSERT(!sys_failed(pid));
	struct siginfo info;
	UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &info, WEXITED | WNOWAIT, 0), 0);
	UT_EXPECT_EQ(ioprio_set(WHO_PROCESS, (int)pid, prio(BE, 7)), 0);
	UT_EXPECT_EQ(ioprio_set(WHO_PROCESS, (int)pid, prio(IDLE, 0)), 0);
	UT_EXPECT_EQ(ioprio_get(WHO_PROCESS, (int)pid), 4);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
}

UTEST(priority_of_a_zombie_child)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, zombie_child, 0);
}
