/* A parent traces its child as a debugger would: the child asks to be
 * traced and stops itself, the parent reads its registers and memory,
 * changes a word of it and lets it run to its exit; and the calls a
 * tracer may not make fail with their exact errors.  The ids in stop
 * reports are those their receiver sees, and process 1, traced through a
 * group stop, keeps its protection from signals (checked when the
 * program runs as process 1). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/syscall.h>
#include <user/test.h>

static volatile unsigned long marker;

/* The child: traced by its parent, it stops with SIGSTOP and exits with
 * whatever the marker then holds. */
static long traced_child(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0) != 0)
			sys_exit_group(100);
		/* A second request to be traced is refused. */
		if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0) != -EPERM)
			sys_exit_group(101);
		marker = 0x5a5a;
		sys_kill((int)sys_getpid(), SIGSTOP);
		sys_exit_group((int)marker);
	}
	return pid;
}

UTEST(a_tracer_reads_and_changes_a_stopped_child)
{
	long pid = traced_child();
	UT_ASSERT(pid > 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFSTOPPED(status));
	UT_EXPECT_EQ(WSTOPSIG(status), SIGSTOP);

	/* Stopped on its way out of kill(pid, SIGSTOP): the call's first
	 * argument, its number and its result are in the frame. */
	unsigned long word = 0;
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKUSR, (int)pid, PTUSR_ORIG_R0, (unsigned long)&word), 0);
	UT_EXPECT_EQ(word, (unsigned long)pid);
	unsigned long regs[18];
	UT_EXPECT_EQ(sys_ptrace(PTREQ_GETREGS, (int)pid, 0, (unsigned long)regs), 0);
	UT_EXPECT_EQ(regs[7], (unsigned long)__NR_kill);
	UT_EXPECT_EQ(regs[0], 0ul);
	UT_EXPECT_EQ(regs[16] & 0x1f, 0x10ul); /* user mode */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKUSR, (int)pid, 0x100, (unsigned long)&word), 0);
	UT_EXPECT_EQ(word, 0ul);

	/* Its memory is its own copy: the marker it set, not ours. */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKDATA, (int)pid, (unsigned long)&marker, (unsigned long)&word), 0);
	UT_EXPECT_EQ(word, 0x5a5aul);
	UT_EXPECT_EQ(marker, 0ul);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_POKEDATA, (int)pid, (unsigned long)&marker, 42), 0);

	/* What it stopped for. */
	siginfo_t si;
	UT_EXPECT_EQ(sys_ptrace(PTREQ_GETSIGINFO, (int)pid, 0, (unsigned long)&si), 0);
	UT_EXPECT_EQ(si.si_signo, SIGSTOP);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_GET_SYSCALL_INFO, (int)pid, 0, 0), 24);

	/* Resumed without the signal, it exits with the word we put there. */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 42);
}

UTEST(bad_requests_get_their_errors)
{
	long pid = traced_child();
	UT_ASSERT(pid > 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFSTOPPED(status));

	static const struct {
		long request;
		unsigned long addr, data;
		long expected;
	} cases[] = {
		{PTREQ_PEEKUSR, PTUSR_SIZE, 0, -EIO},
		{PTREQ_PEEKUSR, 2, 0, -EIO},
		{PTREQ_PEEKUSR, 0, 4, -EFAULT},
		{PTREQ_PEEKDATA, 0, 0, -EIO},
		{PTREQ_POKEDATA, 0, 0, -EIO},
		{PTREQ_DETACH, 0, 65, -EIO},
		{PTREQ_CONT, 0, 65, -EIO},
		{PTREQ_SINGLESTEP, 0, 0, -EIO},
		{PTREQ_SETOPTIONS, 0, 0x200000, -EINVAL},
		{PTREQ_GETSIGMASK, 4, 0, -EINVAL},
		{0x1234, 0, 0, -EIO},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
		UT_EXPECT_EQ(sys_ptrace(cases[i].request, (int)pid, cases[i].addr, cases[i].data), cases[i].expected);

	/* Requests to ourselves or to nobody; an attach to our own child,
	 * already traced, or to ourselves. */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKUSR, (int)sys_getpid(), 0, 0), -ESRCH);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKUSR, 99999, 0, 0), -ESRCH);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_ATTACH, (int)sys_getpid(), 0, 0), -EPERM);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_ATTACH, (int)pid, 0, 0), -EPERM);

	/* Detached, it runs on and exits as it would have. */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_DETACH, (int)pid, 0, 0), 0);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_PEEKUSR, (int)pid, 0, 0), -ESRCH);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0x5a);
}

/* A tracer that asked for fork events hears of the child's fork with the
 * new pid, and traces the new process too, from its first instruction:
 * it starts stopped, and its exit goes to the tracer before its parent. */
UTEST(fork_event_traces_the_new_process)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0) != 0)
			sys_exit_group(100);
		sys_kill((int)sys_getpid(), SIGSTOP);
		long g = sys_fork();
		if (g == 0)
			sys_exit_group(9);
		int st = 0;
		if (sys_wait4((int)g, &st, 0, 0) != g)
			sys_exit_group(101);
		sys_exit_group(WEXITSTATUS(st));
	}
	UT_ASSERT(pid > 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFSTOPPED(status));
	UT_EXPECT_EQ(sys_ptrace(PTREQ_SETOPTIONS, (int)pid, 0, PTOPT_TRACEFORK), 0);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);

	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(WIFSTOPPED(status));
	UT_EXPECT_EQ(status >> 8, SIGTRAP | (PTEV_FORK << 8));
	unsigned long g = 0;
	UT_EXPECT_EQ(sys_ptrace(PTREQ_GETEVENTMSG, (int)pid, 0, (unsigned long)&g), 0);
	UT_ASSERT(g > 0);

	UT_EXPECT_EQ(sys_wait4((int)g, &status, __WALL, 0), (long)g);
	UT_ASSERT(WIFSTOPPED(status));
	UT_EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
	UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)g, 0, 0), 0);
	UT_EXPECT_EQ(sys_wait4((int)g, &status, __WALL, 0), (long)g);
	UT_ASSERT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 9);

	/* Its parent still gets it back, and passes the status on; the
	 * SIGCHLD that tells it so stops it for us first. */
	UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);
	for (int stops = 0; stops < 4; stops++) {
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		if (!WIFSTOPPED(status))
			break;
		UT_EXPECT_EQ(WSTOPSIG(status), SIGCHLD);
		UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);
	}
	UT_ASSERT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 9);
}

/* A traced process's new child is traced too when the clone asks for it
 * (CLONE_PTRACE) or the tracer asked for that kind of child (the
 * automatic-attach options): it starts stopped by SIGSTOP, and the caller
 * reports the event first when there is one.  Otherwise the child is left
 * alone. */
UTEST(children_of_a_traced_process_are_traced_when_asked)
{
	static const struct {
		const char *name;
		unsigned long flags;
		unsigned long options;
		int event;  /* the caller's event stop, or 0 */
		int traced; /* the child starts traced */
	} cases[] = {
		{"CLONE_PTRACE", CLONE_PTRACE | SIGCHLD, 0, 0, 1},
		{"vfork, TRACEVFORK", CLONE_VFORK | CLONE_VM | SIGCHLD, PTOPT_TRACEVFORK, PTEV_VFORK, 1},
		{"no exit signal, TRACECLONE", 0, PTOPT_TRACECLONE, PTEV_CLONE, 1},
		{"fork, TRACECLONE", SIGCHLD, PTOPT_TRACECLONE, 0, 0},
		{"CLONE_UNTRACED, TRACEFORK", CLONE_UNTRACED | SIGCHLD, PTOPT_TRACEFORK, 0, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0) != 0)
				sys_exit_group(100);
			sys_kill((int)sys_getpid(), SIGSTOP);
			/* No stack of its own: the vfork child borrows ours
			 * while we wait, the others have a copy. */
			long g = sys_clone(cases[i].flags, 0, 0, 0, 0);
			if (g == 0)
				sys_exit_group(9);
			int st = 0;
			if (g < 0 || sys_wait4((int)g, &st, __WALL, 0) != g)
				sys_exit_group(101);
			sys_exit_group(WIFEXITED(st) ? WEXITSTATUS(st) : 102);
		}
		UT_ASSERT(pid > 0);
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		UT_ASSERT(WIFSTOPPED(status));
		UT_EXPECT_EQ(sys_ptrace(PTREQ_SETOPTIONS, (int)pid, 0, cases[i].options), 0);
		UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);

		long g = 0;
		if (cases[i].event) {
			UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
			if (status >> 8 != (SIGTRAP | (cases[i].event << 8)))
				utest_fail(__FILE__, __LINE__, "event stop", "%s: status %#x", cases[i].name, status);
			unsigned long msg = 0;
			UT_EXPECT_EQ(sys_ptrace(PTREQ_GETEVENTMSG, (int)pid, 0, (unsigned long)&msg), 0);
			g = (long)msg;
		}
		/* The first stop the tracer hears of: the child's own when it is
		 * traced, the caller's (or its end) when it is not. */
		long w = sys_wait4(g ? (int)g : -1, &status, __WALL, 0);
		if (cases[i].traced) {
			if (w <= 0 || w == pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
				utest_fail(__FILE__, __LINE__, "child traced", "%s: %ld, status %#x", cases[i].name, w,
					   status);
				sys_kill((int)pid, SIGKILL);
				sys_wait4((int)pid, &status, __WALL, 0);
				continue;
			}
			UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)w, 0, 0), 0);
			UT_EXPECT_EQ(sys_wait4((int)w, &status, __WALL, 0), w);
			UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 9);
			if (cases[i].event)
				UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);
			w = sys_wait4((int)pid, &status, 0, 0);
		} else if (w != pid) {
			utest_fail(__FILE__, __LINE__, "child untraced", "%s: %ld stopped for the tracer",
				   cases[i].name, w);
			sys_kill((int)w, SIGKILL);
			w = sys_wait4((int)pid, &status, 0, 0);
		}
		/* The caller's SIGCHLD stops it for us on its way to its end. */
		for (int stops = 0; stops < 4 && w == pid && WIFSTOPPED(status); stops++) {
			UT_EXPECT_EQ(WSTOPSIG(status), SIGCHLD);
			UT_EXPECT_EQ(sys_ptrace(PTREQ_CONT, (int)pid, 0, 0), 0);
			w = sys_wait4((int)pid, &status, 0, 0);
		}
		if (w != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 9)
			utest_fail(__FILE__, __LINE__, "caller's end", "%s: %ld, status %#x", cases[i].name, w, status);
	}
}

/* --- Ids in what a tracer and a parent are told -------------------------- */

/* Inside the user namespace of the test below, uid 5 is root outside. */
#define NS_UID 5

#define SIGBIT(sig) (1ULL << ((sig)-1))

/* In the new namespace: a traced child stops, is given SIGUSR1 in place
 * of its SIGSTOP, and exits; every record on the way (the SIGCHLD of each
 * stop and of the death, the tracer's signal, the exit event's record)
 * carries uid 5, the one its receiver sees. */
static int ids_in_namespace(int go_fd)
{
	char c;
	if (sys_read(go_fd, &c, 1) != 1)
		return 1;
	if (sys_getuid() != NS_UID)
		return 2;
	unsigned long long chld = SIGBIT(SIGCHLD);
	sys_rt_sigprocmask(SIG_BLOCK, &chld, 0);
	long pid = sys_fork();
	if (pid == 0) {
		unsigned long long usr1 = SIGBIT(SIGUSR1);
		sys_rt_sigprocmask(SIG_BLOCK, &usr1, 0);
		if (sys_ptrace(PTREQ_TRACEME, 0, 0, 0))
			sys_exit_group(50);
		sys_kill((int)sys_getpid(), SIGSTOP);
		/* The tracer's signal came in place of SIGSTOP: blocked, it
		 * waits here with the record the tracer's stop made. */
		siginfo_t si = {0};
		struct __kernel_timespec zero = {0, 0};
		if (sys_rt_sigtimedwait(&usr1, &si, &zero) != SIGUSR1)
			sys_exit_group(51);
		if (si.si_code != SI_USER || si.si_pid != sys_getppid())
			sys_exit_group(52);
		sys_exit_group(si.si_uid == NS_UID ? 0 : 53);
	}
	if (pid < 0)
		return 3;
	siginfo_t si = {0};
	struct __kernel_timespec second = {1, 0};
	if (sys_rt_sigtimedwait(&chld, &si, &second) != SIGCHLD)
		return 4;
	if (si.si_code != CLD_TRAPPED || si.si_pid != pid)
		return 5;
	if (si.si_uid != NS_UID)
		return 6;
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid || !WIFSTOPPED(status))
		return 7;
	if (sys_ptrace(PTREQ_SETOPTIONS, (int)pid, 0, PTOPT_TRACEEXIT))
		return 8;
	if (sys_ptrace(PTREQ_CONT, (int)pid, 0, SIGUSR1))
		return 9;
	/* The exit event's record names the tracee as it sees itself. */
	if (sys_wait4((int)pid, &status, 0, 0) != pid || status >> 8 != (SIGTRAP | (PTEV_EXIT << 8)))
		return 10;
	if (sys_ptrace(PTREQ_GETSIGINFO, (int)pid, 0, (unsigned long)&si))
		return 11;
	if (si.si_pid != pid)
		return 12;
	if (si.si_uid != NS_UID)
		return 13;
	if (sys_rt_sigtimedwait(&chld, &si, &second) != SIGCHLD || si.si_code != CLD_TRAPPED)
		return 14;
	/* And so does the report of its death. */
	sys_ptrace(PTREQ_CONT, (int)pid, 0, 0);
	if (sys_rt_sigtimedwait(&chld, &si, &second) != SIGCHLD || si.si_code != CLD_EXITED)
		return 15;
	if (si.si_pid != pid || si.si_uid != NS_UID)
		return 16;
	if (sys_wait4((int)pid, &status, 0, 0) != pid || !WIFEXITED(status))
		return 17;
	return WEXITSTATUS(status);
}

UTEST(ids_in_stop_reports_are_the_receivers)
{
	UT_ASSERT(utest_mount_proc());
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long child = sys_clone(CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
	if (child == 0) {
		sys_close(go[1]);
		sys_exit_group(ids_in_namespace(go[0]));
	}
	UT_ASSERT(child > 0);
	sys_close(go[0]);
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/uid_map", child);
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	UT_EXPECT(fd >= 0);
	static const char map[] = "5 0 1\n";
	UT_EXPECT_EQ(sys_write((int)fd, map, sizeof map - 1), (long)sizeof map - 1);
	sys_close((int)fd);
	sys_write(go[1], "g", 1);
	sys_close(go[1]);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
}

/* --- A traced process 1 ---------------------------------------------------- */

/* The tracer of process 1: a group stop while traced, then SIGTERM
 * delivered by the tracer, which process 1 must survive. */
static int trace_init(void)
{
	int status = 0;
	if (sys_ptrace(PTREQ_ATTACH, 1, 0, 0))
		return 1;
	if (sys_wait4(1, &status, __WALL, 0) != 1 || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP)
		return 2;
	/* The attach's SIGSTOP let through: process 1 stops its group. */
	if (sys_ptrace(PTREQ_CONT, 1, 0, SIGSTOP))
		return 3;
	if (sys_wait4(1, &status, __WALL, 0) != 1 || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP)
		return 4;
	if (sys_kill(1, SIGCONT) || sys_kill(1, SIGTERM))
		return 5;
	if (sys_ptrace(PTREQ_CONT, 1, 0, 0))
		return 6;
	if (sys_wait4(1, &status, __WALL, 0) != 1 || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTERM)
		return 7;
	return sys_ptrace(PTREQ_DETACH, 1, 0, SIGTERM) ? 8 : 0;
}

UTEST(a_traced_process_1_stays_unkillable_after_a_group_stop)
{
	/* Only process 1 has the protection. */
	if (sys_getpid() != 1)
		return;
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(trace_init());
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}
