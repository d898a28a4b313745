/* A parent traces its child as a debugger would: the child asks to be
 * traced and stops itself, the parent reads its registers and memory,
 * changes a word of it and lets it run to its exit; and the calls a
 * tracer may not make fail with their exact errors. */
#include <ovrin/errno.h>
#include <ovrin/ptrace.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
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
