/* Signals into a pid namespace from the namespace above it.  Process 1 of
 * a namespace ignores what its own namespace sends it without a handler,
 * as the system's process 1 does, but SIGKILL from an ancestor namespace
 * ends it whatever it is doing: asleep, stopped for its tracer, or stopped
 * by job control once its tracer let it go; sent to its pid, to its
 * process group or to everyone.  A sender the namespace does not hold has
 * no pid there: the record names none.
 *
 * Each case runs in a process that is itself process 1 of a namespace of
 * its own, in a process group of its own, as a system's init would be: a
 * kill of its group or of everyone reaches nothing outside the case. */
#include <ovrin/errno.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static void nap(int ms)
{
	struct __kernel_timespec t = {ms / 1000, (ms % 1000) * 1000000L};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

/* pid's next report (options: 0 for its end, WUNTRACED for a stop too)
 * within some two seconds: its status, or -1 when none came. */
static int report_of(long pid, int options)
{
	for (int i = 0; i < 200; i++) {
		int status;
		long r = sys_wait4((int)pid, &status, options | WNOHANG | __WALL, 0);
		if (r == pid)
			return status;
		if (r < 0)
			return -1;
		nap(10);
	}
	return -1;
}

/* Runs fn(arg) as process 1 of a new pid namespace, in a group of its
 * own: its exit status, or 256 + the signal that ended it. */
static int as_init(int (*fn)(const void *), const void *arg)
{
	long holder = sys_fork();
	if (holder == 0) {
		if (sys_unshare(CLONE_NEWPID))
			sys_exit_group(200);
		long init = sys_fork();
		if (init == 0) {
			sys_setpgid(0, 0);
			sys_exit_group(sys_getpid() == 1 ? fn(arg) : 201);
		}
		int status = -1;
		if (init < 0 || sys_wait4((int)init, &status, 0, 0) != init)
			sys_exit_group(202);
		sys_exit_group(WIFEXITED(status) ? WEXITSTATUS(status) : 203);
	}
	int status = -1;
	sys_wait4((int)holder, &status, 0, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

enum state { ASLEEP, TRACE_STOPPED, JOB_STOPPED };
enum reach { BY_PID, BY_GROUP, BY_EVERYONE };

struct row {
	const char *name;
	enum state state;
	enum reach reach;
};

/* The inner namespace's process 1: it sleeps, or asks its parent to trace
 * it and stops itself first (a traced task's own SIGSTOP is not ignored),
 * and ends by itself after some three seconds. */
static void __attribute__((noreturn)) inner_init(enum state state)
{
	if (state != ASLEEP) {
		if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0))
			sys_exit_group(90);
		sys_kill(1, SIGSTOP);
	}
	for (int i = 0; i < 30; i++)
		nap(100);
	sys_exit_group(0);
}

/* Puts the inner init into the row's state, sends SIGKILL its way and
 * sees it end by it; 0 when it did.  One the kill did not reach is let
 * go to end by itself. */
static int kill_from_above(const void *arg)
{
	const struct row *r = arg;
	if (sys_unshare(CLONE_NEWPID))
		return 1;
	long init = sys_fork();
	if (init == 0)
		inner_init(r->state);
	if (init < 0)
		return 2;
	if (r->state != ASLEEP) {
		int status = report_of(init, WUNTRACED);
		if (status < 0 || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP)
			return 3;
		/* Let go with its SIGSTOP, it stops again, for job control:
		 * a tracer that ended leaves it so. */
		if (r->state == JOB_STOPPED) {
			if (sys_ptrace(PTREQ_DETACH, (int)init, 0, SIGSTOP))
				return 4;
			status = report_of(init, WUNTRACED);
			if (status < 0 || !WIFSTOPPED(status))
				return 5;
		}
	}
	long sent = r->reach == BY_PID	   ? sys_kill((int)init, SIGKILL)
		    : r->reach == BY_GROUP ? sys_kill(0, SIGKILL)
					   : sys_kill(-1, SIGKILL);
	if (sent)
		return 6;
	int status = report_of(init, 0);
	if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
		return 0;
	if (status < 0) {
		if (r->state == TRACE_STOPPED)
			sys_ptrace(PTREQ_CONT, (int)init, 0, 0);
		sys_kill((int)init, SIGCONT);
		sys_wait4((int)init, &status, __WALL, 0);
	}
	return 7;
}

static const struct row rows[] = {
	{"asleep, killed by its pid", ASLEEP, BY_PID},
	{"stopped for its tracer, killed by everyone's kill", TRACE_STOPPED, BY_EVERYONE},
	{"stopped for its tracer, killed by its pid", TRACE_STOPPED, BY_PID},
	{"stopped after its tracer let it go, killed through its group", JOB_STOPPED, BY_GROUP},
	{"stopped after its tracer let it go, killed by everyone's kill", JOB_STOPPED, BY_EVERYONE},
};

UTEST(sigkill_from_above_ends_a_namespace_init_in_any_state)
{
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int code = as_init(kill_from_above, &rows[i]);
		if (code)
			utest_fail(__FILE__, __LINE__, rows[i].name, "step %d failed", code);
	}
}

/* The same from root of a user namespace, which owns the pid namespaces
 * it makes. */
static void from_user_namespace(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct row traced = {"", TRACE_STOPPED, BY_EVERYONE};
	UT_EXPECT_EQ(as_init(kill_from_above, &traced), 0);
}

UTEST(sigkill_from_above_reaches_into_a_user_namespace_s_pid_namespace)
{
	utest_unprivileged(UTEST_USERNS_ROOT, from_user_namespace, 0);
}

/* The inner init takes SIGUSR1 by waiting for it: from its own child the
 * record names the child by its pid there; from above, by none.  SIGKILL
 * from its own namespace leaves it be.  Its exit status tells which step
 * went wrong. */
static int inner_records(int ready)
{
	unsigned long long usr1 = 1ull << (SIGUSR1 - 1);
	if (sys_rt_sigprocmask(SIG_BLOCK, &usr1, 0))
		return 10;
	long child = sys_fork();
	if (child == 0) {
		sys_kill(1, SIGKILL);
		sys_kill(1, SIGUSR1);
		sys_exit_group(0);
	}
	int status;
	if (child != 2 || sys_wait4((int)child, &status, 0, 0) != child)
		return 11;
	siginfo_t info;
	memset(&info, 0, sizeof info);
	if (sys_rt_sigtimedwait(&usr1, &info, 0) != SIGUSR1 || info.si_code != SI_USER)
		return 12;
	if (info.si_pid != 2)
		return 13;
	char c = 1;
	if (sys_write(ready, &c, 1) != 1)
		return 14;
	struct __kernel_timespec wait = {3, 0};
	memset(&info, 0, sizeof info);
	if (sys_rt_sigtimedwait(&usr1, &info, &wait) != SIGUSR1 || info.si_code != SI_USER)
		return 15;
	if (info.si_pid != 0)
		return 16;
	return 0;
}

static int records_from_above(const void *arg)
{
	(void)arg;
	int fds[2];
	if (sys_pipe2(fds, 0) || sys_unshare(CLONE_NEWPID))
		return 1;
	long init = sys_fork();
	if (init == 0) {
		sys_close(fds[0]);
		sys_exit_group(inner_records(fds[1]));
	}
	sys_close(fds[1]);
	char c;
	if (init < 0 || sys_read(fds[0], &c, 1) != 1)
		return 2;
	if (sys_kill((int)init, SIGUSR1))
		return 3;
	int status = report_of(init, 0);
	if (status < 0)
		return 4;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

UTEST(a_namespace_init_ignores_its_own_sigkill_and_sees_no_sender_from_above)
{
	UT_EXPECT_EQ(as_init(records_from_above, 0), 0);
}
