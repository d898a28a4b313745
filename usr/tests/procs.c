/* Processes from the parent's side: every exit code and signal reaches
 * wait exactly, no child's status is lost (not to a bad buffer, a peek,
 * many children at once or a long wait), the wait selectors pick the
 * right children, exec hands a program its arguments and environment and
 * leaves its caller untouched when it fails, and an orphan goes to init.
 *
 * Run with "--exec-check PID ARGS..." the program checks what exec gave
 * it and exits with the number of the first thing that was wrong. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define SELF "/bin/procs"
#define EXEC_MARKER "--exec-check"

/* What the exec test passes, and the program checks when it finds the
 * marker. */
static const char *const exec_args[] = {"a b", "", "x=y", "last"};
static const char *const exec_env[] = {"PROCS_ONE=1", "EMPTY=", "PROCS_LAST=the end"};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

#define BIT(sig) (1ULL << ((sig)-1))

/* What the exec test's child sets up before it executes the checker:
 * a handler, an ignored signal, a blocked one left pending and an
 * alternate stack. */
static void noop_handler(int sig)
{
	(void)sig;
}

static unsigned long long alt_stack[1024];

static void set_up_signals_for_exec(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = noop_handler;
	sys_rt_sigaction(SIGUSR1, &sa, 0);
	sa.sa_handler = SIG_IGN;
	sys_rt_sigaction(SIGUSR2, &sa, 0);
	unsigned long long hup = BIT(SIGHUP);
	sys_rt_sigprocmask(SIG_BLOCK, &hup, 0);
	sys_kill((int)sys_getpid(), SIGHUP);
	stack_t ss = {alt_stack, 0, sizeof alt_stack};
	sys_sigaltstack(&ss, 0);
}

/* A new program keeps what was ignored, the mask and what is pending;
 * handlers of the old one go back to the default, and so does the
 * alternate stack, which lay in the old memory. */
static int signals_after_exec(void)
{
	struct sigaction sa;
	if (sys_rt_sigaction(SIGUSR1, 0, &sa) != 0 || sa.sa_handler != SIG_DFL)
		return 40;
	if (sys_rt_sigaction(SIGUSR2, 0, &sa) != 0 || sa.sa_handler != SIG_IGN)
		return 41;
	unsigned long long set = 0;
	if (sys_rt_sigprocmask(SIG_BLOCK, 0, &set) != 0 || set != BIT(SIGHUP))
		return 42;
	if (sys_rt_sigpending(&set) != 0 || set != BIT(SIGHUP))
		return 43;
	stack_t ss;
	if (sys_sigaltstack(0, &ss) != 0 || ss.ss_flags != SS_DISABLE)
		return 44;
	return 0;
}

static int exec_check(int argc, char **argv, char **envp)
{
	if (argc != 3 + (int)COUNT(exec_args) || argv[argc] != 0)
		return 10;
	char pid[16];
	user_snprintf(pid, sizeof pid, "%ld", sys_getpid());
	if (strcmp(argv[2], pid) != 0)
		return 11;
	for (unsigned i = 0; i < COUNT(exec_args); i++)
		if (strcmp(argv[3 + i], exec_args[i]) != 0)
			return 20 + (int)i;
	for (unsigned i = 0; i < COUNT(exec_env); i++)
		if (!envp[i] || strcmp(envp[i], exec_env[i]) != 0)
			return 30 + (int)i;
	if (envp[COUNT(exec_env)] != 0)
		return 39;
	return signals_after_exec();
}

int main(int argc, char **argv, char **envp)
{
	if (argc >= 2 && strcmp(argv[1], EXEC_MARKER) == 0)
		return exec_check(argc, argv, envp);
	return utest_run(argc > 0 ? argv[0] : 0);
}

/* --- Fixture ------------------------------------------------------------ */

/* A child that exits with code at once. */
static long child_exiting(int code)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(code);
	return pid;
}

/* A child that waits for a byte (or the end) on fd, then exits with code;
 * closes nothing of the caller's. */
static long child_exiting_when_told(int fd, int code)
{
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_read(fd, &c, 1);
		sys_exit_group(code);
	}
	return pid;
}

/* The status wait4 gives for pid (with options); -1 when it gives no pid. */
static int wait_status(long pid, int options)
{
	int status = -1;
	long w = sys_wait4((int)pid, &status, options, 0);
	return w == pid ? status : -1;
}

static unsigned char probe_area[256];

/* Reaps every child left; how many there were. */
static int reap_all(void)
{
	int n = 0, status;
	while (sys_wait4(-1, &status, 0, 0) > 0)
		n++;
	return n;
}

/* --- Exit codes and signals ------------------------------------------- */

UTEST(every_exit_code_reaches_wait_exactly)
{
	static const struct {
		int code, seen;
	} cases[] = {
		{0, 0}, {1, 1}, {42, 42}, {127, 127}, {128, 128}, {255, 255}, {256, 0}, {257, 1}, {-1, 255},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		/* wait4's status word. */
		long pid = child_exiting(cases[i].code);
		UT_ASSERT(pid > 0);
		int status = wait_status(pid, 0);
		UT_EXPECT_EQ(status, cases[i].seen << 8);
		UT_EXPECT(WIFEXITED(status) && !WIFSIGNALED(status));

		/* waitid's record of the same. */
		pid = child_exiting(cases[i].code);
		UT_ASSERT(pid > 0);
		siginfo_t info;
		memset(&info, 0xff, sizeof info);
		UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &info, WEXITED, 0), 0);
		UT_EXPECT_EQ(info.si_signo, SIGCHLD);
		UT_EXPECT_EQ(info.si_code, CLD_EXITED);
		UT_EXPECT_EQ(info.si_pid, pid);
		UT_EXPECT_EQ(info.si_uid, sys_getuid());
		UT_EXPECT_EQ(info.si_status, cases[i].seen);
	}
	UT_EXPECT_EQ(sys_wait4(-1, 0, WNOHANG, 0), -ECHILD);
}

static void touch_address_zero(void)
{
	*(volatile int *)0 = 1;
}

UTEST(a_child_killed_by_a_signal_is_reported_with_it)
{
	static const struct {
		int sig;
		int by_fault;
	} cases[] = {
		{SIGKILL, 0}, {SIGTERM, 0}, {SIGUSR1, 0}, {SIGINT, 0}, {SIGSEGV, 0}, {SIGABRT, 0}, {SIGSEGV, 1},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			if (cases[i].by_fault)
				touch_address_zero();
			/* Waits for a signal that ends it. */
			char c;
			sys_read(p[0], &c, 1);
			sys_exit_group(99);
		}
		UT_ASSERT(pid > 0);
		if (!cases[i].by_fault)
			UT_EXPECT_EQ(sys_kill((int)pid, cases[i].sig), 0);

		/* Peeked with waitid first, then taken by wait4: the two
		 * agree, and the core bit comes only with CLD_DUMPED. */
		siginfo_t info;
		memset(&info, 0, sizeof info);
		UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &info, WEXITED | WNOWAIT, 0), 0);
		int status = wait_status(pid, 0);
		UT_EXPECT(WIFSIGNALED(status));
		UT_EXPECT_EQ(WTERMSIG(status), cases[i].sig);
		UT_EXPECT_EQ(status & ~0xff, 0);
		UT_EXPECT_EQ(info.si_pid, pid);
		UT_EXPECT_EQ(info.si_status, cases[i].sig);
		UT_EXPECT_EQ(info.si_code, WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED);
		/* Only the signals whose default is a core dump may set it. */
		if (cases[i].sig != SIGSEGV && cases[i].sig != SIGABRT)
			UT_EXPECT_EQ(WCOREDUMP(status), 0);
		sys_close(p[0]);
		sys_close(p[1]);
	}
}

/* --- Waiting ------------------------------------------------------------ */

UTEST(wnohang_with_a_running_child_reports_nothing_and_takes_nothing)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = child_exiting_when_told(p[0], 7);
	UT_ASSERT(pid > 0);
	int status = 12345;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	UT_EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, 0), 0);
	UT_EXPECT_EQ(status, 12345);
	siginfo_t info;
	memset(&info, 0xff, sizeof info);
	UT_EXPECT_EQ(sys_waitid(P_ALL, 0, &info, WEXITED | WNOHANG, 0), 0);
	UT_EXPECT_EQ(info.si_pid, 0);
	UT_EXPECT_EQ(info.si_signo, 0);

	UT_EXPECT_EQ(sys_write(p[1], "go", 1), 1);
	UT_EXPECT_EQ(wait_status(pid, 0), 7 << 8);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(waits_without_children_or_with_bad_requests_fail_and_lose_nothing)
{
	int status;
	siginfo_t info;
	/* No child of ours at all. */
	UT_EXPECT_EQ(sys_wait4(-1, &status, 0, 0), -ECHILD);
	UT_EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, 0), -ECHILD);
	UT_EXPECT_EQ(sys_wait4(0, &status, 0, 0), -ECHILD);
	UT_EXPECT_EQ(sys_waitid(P_ALL, 0, &info, WEXITED, 0), -ECHILD);
	UT_EXPECT_EQ(sys_wait4((int)sys_getpid(), &status, 0, 0), -ECHILD);

	/* A child that has exited stays for a wait that asks properly. */
	long pid = child_exiting(5);
	UT_ASSERT(pid > 0);
	static const struct {
		long which;
		int id, options;
		void *buf;
		long result;
	} cases[] = {
		/* which < 0: wait4(id, buf, options). */
		{-1, -1, 0, (void *)0xc0000000UL, -EFAULT},
		{-1, -1, 0, (void *)1, -EFAULT},
		{-1, -1, 0x100, 0, -EINVAL},
		{-1, -1, WNOWAIT, 0, -EINVAL},
		{-1, -2147483647 - 1, 0, 0, -ESRCH},
		{P_ALL, 0, WEXITED, (void *)0xc0000000UL, -EFAULT},
		{P_ALL, 0, 0, 0, -EINVAL},
		{P_ALL, 0, WEXITED | 0x100, 0, -EINVAL},
		{P_PID, 0, WEXITED, 0, -EINVAL},
		{P_PGID, -1, WEXITED, 0, -EINVAL},
		{7, 0, WEXITED, 0, -EINVAL},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		long r = cases[i].which < 0
				 ? sys_wait4(cases[i].id, cases[i].buf, cases[i].options, 0)
				 : sys_waitid((int)cases[i].which, cases[i].id, cases[i].buf, cases[i].options, 0);
		if (r != cases[i].result)
			utest_fail(__FILE__, __LINE__, "bad wait", "case %u: %ld, want %ld", i, r, cases[i].result);
	}
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, (void *)0xc0000000UL), -EFAULT);
	UT_EXPECT_EQ(wait_status(pid, 0), 5 << 8);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), -ECHILD);
}

UTEST(a_status_word_at_an_odd_address_is_written_whole)
{
	static unsigned char buf[12];
	long pid = child_exiting(0x5a);
	UT_ASSERT(pid > 0);
	memset(buf, 0xee, sizeof buf);
	UT_EXPECT_EQ(sys_wait4((int)pid, (int *)(buf + 1), 0, 0), pid);
	int status;
	memcpy(&status, buf + 1, sizeof status);
	UT_EXPECT_EQ(status, 0x5a << 8);
	UT_EXPECT_EQ(buf[0], 0xee);
	UT_EXPECT_EQ(buf[5], 0xee);

	pid = child_exiting(0x21);
	UT_ASSERT(pid > 0);
	siginfo_t *odd = (siginfo_t *)(probe_area + 2);
	UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, odd, WEXITED, 0), 0);
	int words[6];
	memcpy(words, probe_area + 2, sizeof words);
	UT_EXPECT_EQ(words[0], SIGCHLD);
	UT_EXPECT_EQ(words[3], pid);
	UT_EXPECT_EQ(words[5], 0x21);
}

UTEST(a_wait_for_one_pid_takes_that_child_only)
{
	long a = child_exiting(11), b = child_exiting(22);
	UT_ASSERT(a > 0 && b > 0);
	/* Whichever ended first, the wait for b is b's. */
	UT_EXPECT_EQ(wait_status(b, 0), 22 << 8);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4(-1, &status, 0, 0), a);
	UT_EXPECT_EQ(status, 11 << 8);
	UT_EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, 0), -ECHILD);
}

UTEST(a_process_group_wait_takes_members_of_that_group_only)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	/* Two children in a group of their own, led by the first, held
	 * until told; one in ours that exits at once. */
	long leader = child_exiting_when_told(p[0], 31);
	UT_ASSERT(leader > 0);
	UT_EXPECT_EQ(sys_setpgid((int)leader, (int)leader), 0);
	long member = child_exiting_when_told(p[0], 33);
	UT_ASSERT(member > 0);
	UT_EXPECT_EQ(sys_setpgid((int)member, (int)leader), 0);
	UT_EXPECT_EQ(sys_getpgid((int)member), leader);
	long ours = child_exiting(32);
	UT_ASSERT(ours > 0);

	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)-leader, &status, WNOHANG, 0), 0);
	/* Our own group: only the one that stayed in it. */
	UT_EXPECT_EQ(sys_wait4(0, &status, 0, 0), ours);
	UT_EXPECT_EQ(status, 32 << 8);
	UT_EXPECT_EQ(sys_wait4(0, &status, WNOHANG, 0), -ECHILD);

	UT_EXPECT_EQ(sys_write(p[1], "go", 2), 2);
	long first = sys_wait4((int)-leader, &status, 0, 0);
	UT_EXPECT(first == leader || first == member);
	UT_EXPECT_EQ(status, (first == leader ? 31 : 33) << 8);
	siginfo_t info;
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(sys_waitid(P_PGID, (int)leader, &info, WEXITED, 0), 0);
	UT_EXPECT_EQ(info.si_pid, first == leader ? member : leader);
	UT_EXPECT_EQ(info.si_status, first == leader ? 33 : 31);
	UT_EXPECT_EQ(sys_waitid(P_PGID, (int)leader, &info, WEXITED, 0), -ECHILD);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(a_signal_to_a_process_group_reaches_every_member)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long leader = child_exiting_when_told(p[0], 1);
	UT_ASSERT(leader > 0);
	UT_EXPECT_EQ(sys_setpgid((int)leader, (int)leader), 0);
	long member = child_exiting_when_told(p[0], 1);
	UT_ASSERT(member > 0);
	UT_EXPECT_EQ(sys_setpgid((int)member, (int)leader), 0);
	UT_EXPECT_EQ(sys_kill((int)-leader, SIGTERM), 0);
	int status = 0;
	for (int n = 0; n < 2; n++) {
		long w = sys_wait4((int)-leader, &status, 0, 0);
		UT_EXPECT(w == leader || w == member);
		UT_EXPECT_EQ(status, SIGTERM);
	}
	UT_EXPECT_EQ(sys_kill((int)-leader, 0), -ESRCH);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(children_of_a_parent_that_ignores_sigchld_reap_themselves)
{
	struct sigaction sa, old;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = SIG_IGN;
	UT_ASSERT(sys_rt_sigaction(SIGCHLD, &sa, &old) == 0);
	long pid = child_exiting(3);
	UT_ASSERT(pid > 0);
	/* The wait sleeps until the child is gone, then finds no child. */
	int status = 12345;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), -ECHILD);
	UT_EXPECT_EQ(status, 12345);
	UT_EXPECT_EQ(sys_kill((int)pid, 0), -ESRCH);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGCHLD, &old, 0), 0);
}

/* SA_NOCLDWAIT with a handler: the handler hears of the child, and the
 * child leaves no zombie behind for a wait to take. */
static volatile int sigchld_seen;

static void count_sigchld(int sig)
{
	(void)sig;
	sigchld_seen++;
}

UTEST(children_of_a_parent_with_sa_nocldwait_leave_no_zombie)
{
	struct sigaction sa, old;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = count_sigchld;
	sa.sa_flags = SA_NOCLDWAIT;
	UT_ASSERT(sys_rt_sigaction(SIGCHLD, &sa, &old) == 0);
	sigchld_seen = 0;
	long pid = child_exiting(3);
	UT_ASSERT(pid > 0);
	int status = 12345;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), -ECHILD);
	UT_EXPECT_EQ(status, 12345);
	UT_EXPECT_EQ(sys_kill((int)pid, 0), -ESRCH);
	UT_EXPECT_EQ(sigchld_seen, 1);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGCHLD, &old, 0), 0);
}

/* Waits for pid's stop (or continue) through wait4 or waitid. */
static void expect_reported(long pid, int by_waitid, int stopped)
{
	if (!by_waitid) {
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, stopped ? WUNTRACED : WCONTINUED, 0), pid);
		UT_EXPECT(stopped ? WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP : WIFCONTINUED(status));
		return;
	}
	siginfo_t info;
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &info, stopped ? WSTOPPED : WCONTINUED, 0), 0);
	UT_EXPECT_EQ(info.si_code, stopped ? CLD_STOPPED : CLD_CONTINUED);
	UT_EXPECT_EQ(info.si_status, stopped ? SIGSTOP : SIGCONT);
}

/* A stop and a continue are each reported once, to the waits that ask
 * for them; the read the child was in carries on as if nothing happened. */
UTEST(stops_and_continues_are_reported_once_to_waits_that_ask)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		unsigned char c = 0;
		long n = sys_read(p[0], &c, 1);
		sys_exit_group(n == 1 ? c : 100);
	}
	UT_ASSERT(pid > 0);
	int status = 0;
	for (int round = 0; round < 2; round++) {
		UT_EXPECT_EQ(sys_kill((int)pid, SIGSTOP), 0);
		expect_reported(pid, round, 1);
		/* Reported once; a plain wait does not see it at all. */
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, WUNTRACED | WNOHANG, 0), 0);
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);

		UT_EXPECT_EQ(sys_kill((int)pid, SIGCONT), 0);
		expect_reported(pid, round, 0);
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, WCONTINUED | WNOHANG, 0), 0);
	}
	UT_EXPECT_EQ(sys_write(p[1], "\x2a", 1), 1);
	UT_EXPECT_EQ(wait_status(pid, 0), 42 << 8);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(a_zombie_keeps_its_status_through_peeks_until_it_is_waited_for)
{
	long zombie = child_exiting(77);
	UT_ASSERT(zombie > 0);
	/* Another child comes and goes meanwhile. */
	long other = child_exiting(1);
	UT_ASSERT(other > 0);
	UT_EXPECT_EQ(wait_status(other, 0), 1 << 8);

	for (int peek = 0; peek < 2; peek++) {
		siginfo_t info;
		memset(&info, 0, sizeof info);
		UT_EXPECT_EQ(sys_waitid(P_PID, (int)zombie, &info, WEXITED | WNOWAIT, 0), 0);
		UT_EXPECT_EQ(info.si_pid, zombie);
		UT_EXPECT_EQ(info.si_code, CLD_EXITED);
		UT_EXPECT_EQ(info.si_status, 77);
	}
	UT_EXPECT_EQ(wait_status(zombie, 0), 77 << 8);
	UT_EXPECT_EQ(sys_waitid(P_PID, (int)zombie, 0, WEXITED | WNOHANG, 0), -ECHILD);
}

UTEST(many_children_are_all_reaped_with_their_own_codes)
{
	enum { N = 20 };
	long pids[N];
	int seen[N];
	for (int i = 0; i < N; i++) {
		pids[i] = child_exiting(100 + i);
		seen[i] = 0;
		UT_ASSERT(pids[i] > 0);
	}
	for (int n = 0; n < N; n++) {
		int status = 0;
		long w = sys_wait4(-1, &status, 0, 0);
		int i = 0;
		while (i < N && pids[i] != w)
			i++;
		if (i == N) {
			utest_fail(__FILE__, __LINE__, "wait4(-1)", "gave %ld, no child of ours", w);
			break;
		}
		UT_EXPECT_EQ(seen[i], 0);
		seen[i]++;
		UT_EXPECT_EQ(status, (100 + i) << 8);
	}
	UT_EXPECT_EQ(sys_wait4(-1, 0, 0, 0), -ECHILD);
}

/* --- Exec --------------------------------------------------------------- */

UTEST(exec_hands_the_program_its_arguments_and_environment)
{
	long pid = sys_fork();
	if (pid == 0) {
		char self[16];
		user_snprintf(self, sizeof self, "%ld", sys_getpid());
		char *argv[4 + COUNT(exec_args)];
		argv[0] = SELF;
		argv[1] = EXEC_MARKER;
		argv[2] = self;
		for (unsigned i = 0; i < COUNT(exec_args); i++)
			argv[3 + i] = (char *)exec_args[i];
		argv[3 + COUNT(exec_args)] = 0;
		char *envp[COUNT(exec_env) + 1];
		for (unsigned i = 0; i < COUNT(exec_env); i++)
			envp[i] = (char *)exec_env[i];
		envp[COUNT(exec_env)] = 0;
		set_up_signals_for_exec();
		sys_execve(SELF, argv, envp);
		sys_exit_group(100);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(wait_status(pid, 0), 0);
}

static volatile int shared_word;

UTEST(vfork_lends_the_parent_its_memory_until_the_child_is_done)
{
	shared_word = 0;
	long pid = syscall0(__NR_vfork);
	if (pid == 0) {
		/* The parent's memory, and the parent waits. */
		shared_word = 42;
		sys_exit_group(9);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(shared_word, 42);
	UT_EXPECT_EQ(wait_status(pid, 0), 9 << 8);
}

/* A parent waiting in vfork can still be killed: SIGKILL ends it at once,
 * while its child goes on running on the memory they shared.  The child
 * waits (a while) for word that the parent has been reaped, and says
 * whether it came. */
UTEST(a_vfork_parent_killed_while_it_waits_dies_at_once)
{
	int reaped[2], verdict[2];
	UT_ASSERT(sys_pipe2(reaped, 0) == 0);
	UT_ASSERT(sys_pipe2(verdict, 0) == 0);
	long parent = sys_fork();
	if (parent == 0) {
		long child = syscall0(__NR_vfork);
		if (child == 0) {
			sys_kill((int)sys_getppid(), SIGKILL);
			struct pollfd pfd = {reaped[0], POLLIN, 0};
			long r = syscall3(__NR_poll, __SC(&pfd), 1, 2000);
			long said[2] = {sys_getpid(), r == 1};
			sys_write(verdict[1], said, sizeof said);
			sys_exit_group(0);
		}
		sys_exit_group(50);
	}
	UT_ASSERT(parent > 0);
	int status = wait_status(parent, 0);
	UT_EXPECT(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	UT_EXPECT_EQ(sys_write(reaped[1], "r", 1), 1);
	long said[2] = {0, 0};
	UT_EXPECT_EQ(sys_read(verdict[0], said, sizeof said), (long)sizeof said);
	UT_EXPECT_EQ(said[1], 1);
	/* The orphan comes back to process 1: to this program when it is
	 * that process. */
	if (sys_getpid() == 1 && said[0] > 0)
		wait_status(said[0], 0);
	sys_close(reaped[0]);
	sys_close(reaped[1]);
	sys_close(verdict[0]);
	sys_close(verdict[1]);
}

/* A child made with CLONE_PARENT, and a thread, belong to the caller's
 * parent: they see it as their parent, and it (not the caller) waits for
 * the CLONE_PARENT child. */
static int ppid_pipe[2];
static unsigned long long thread_stack[1024];

static int note_ppid(void *arg)
{
	(void)arg;
	long ppid = sys_getppid();
	sys_write(ppid_pipe[1], &ppid, sizeof ppid);
	return 0;
}

UTEST(clone_parent_and_threads_share_the_callers_parent)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_ASSERT(sys_pipe2(ppid_pipe, 0) == 0);
	long self = sys_getpid();
	long middle = sys_fork();
	if (middle == 0) {
		long sibling = sys_clone(CLONE_PARENT | SIGCHLD, 0, 0, 0, 0);
		if (sibling == 0)
			sys_exit_group(sys_getppid() == self ? 7 : 8);
		int fail = sibling <= 0;
		/* Not ours to wait for. */
		fail |= (sys_wait4(-1, 0, WNOHANG, 0) != -ECHILD) << 1;
		long tid = user_clone_fn(USER_THREAD_FLAGS, thread_stack + 1024, note_ppid, 0);
		long thread_ppid = 0;
		fail |= (tid <= 0 || sys_read(ppid_pipe[0], &thread_ppid, sizeof thread_ppid) != sizeof thread_ppid)
			<< 2;
		fail |= (thread_ppid != self) << 3;
		sys_write(p[1], &sibling, sizeof sibling);
		sys_exit_group(fail);
	}
	UT_ASSERT(middle > 0);
	UT_EXPECT_EQ(wait_status(middle, 0), 0);
	long sibling = 0;
	UT_EXPECT_EQ(sys_read(p[0], &sibling, sizeof sibling), (long)sizeof sibling);
	UT_ASSERT(sibling > 0);
	UT_EXPECT_EQ(wait_status(sibling, 0), 7 << 8);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(ppid_pipe[0]);
	sys_close(ppid_pipe[1]);
}

/* Strings past exec's limits: one longer than an argument may be, and a
 * list whose total is over the room for arguments. */
static char huge_arg[132 * 1024];
static char *many_args[80];

static void write_file(const char *path, int mode, const void *data, long len)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (!sys_failed(fd)) {
		sys_write((int)fd, data, (unsigned long)len);
		sys_close((int)fd);
	}
}

static volatile int marker = 1234;
static char long_path[4200], long_name[300];

/* Copies this program to path with mode; the write end stays open and
 * is returned (or -errno). */
static long copy_self(const char *path, int mode)
{
	long in = sys_openat(AT_FDCWD, SELF, O_RDONLY, 0);
	if (sys_failed(in))
		return in;
	long out = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
	static char buf[4096];
	long n;
	while (!sys_failed(out) && (n = sys_read((int)in, buf, sizeof buf)) > 0)
		sys_write((int)out, buf, (unsigned long)n);
	sys_close((int)in);
	return out;
}

UTEST(failed_execs_leave_the_caller_running_unchanged)
{
	static const char garbage[] = "\x7f"
				      "ELG not a program at all, just bytes\n";
	write_file("/tmp/procs-plain", 0644, "#!/bin/procs\n", 13);
	write_file("/tmp/procs-garbage", 0755, garbage, sizeof garbage);
	write_file("/tmp/procs-empty", 0755, "", 0);
	/* A program file still open for writing cannot run. */
	long busy = copy_self("/tmp/procs-busy", 0755);
	UT_ASSERT(busy >= 0);
	memset(long_path, 'p', sizeof long_path - 1);
	long_path[0] = '/';
	memcpy(long_name, "/tmp/", 5);
	memset(long_name + 5, 'n', sizeof long_name - 6);
	memset(huge_arg, 'h', sizeof huge_arg - 1);
	for (unsigned i = 2; i + 1 < COUNT(many_args); i++)
		many_args[i] = huge_arg + sizeof huge_arg - 100 * 1024;
	/* Should an exec wrongly go through, the program it starts fails the
	 * check the marker asks for. */
	char *ok_argv[] = {SELF, EXEC_MARKER, "none", 0};
	char *bad_entry[] = {SELF, EXEC_MARKER, (char *)0xc0000000UL, 0};
	char *one_huge[] = {SELF, EXEC_MARKER, huge_arg, 0};

	static const struct {
		const char *path;
		int argv_kind; /* 0 fine, 1 bad array, 2 bad entry, 3 one huge, 4 too many bytes, 5 bad envp */
		long result;
	} cases[] = {
		{"/no/such/program", 0, -ENOENT},
		{"/tmp/no-such-program", 0, -ENOENT},
		{"", 0, -ENOENT},
		{"/tmp/procs-plain", 0, -EACCES},
		{"/tmp", 0, -EACCES},
		{"/tmp/procs-garbage", 0, -ENOEXEC},
		{"/tmp/procs-empty", 0, -ENOEXEC},
		{"/bin/procs/x", 0, -ENOTDIR},
		{"/tmp/procs-busy", 0, -ETXTBSY},
		{long_path, 0, -ENAMETOOLONG},
		{long_name, 0, -ENAMETOOLONG},
		{(const char *)0xc0000000UL, 0, -EFAULT},
		{SELF, 1, -EFAULT},
		{SELF, 2, -EFAULT},
		{SELF, 5, -EFAULT},
		{SELF, 3, -E2BIG},
		{SELF, 4, -E2BIG},
	};

	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long self = sys_getpid();
	for (unsigned i = 0; i < COUNT(cases); i++) {
		char **argv = ok_argv, **envp = environ;
		switch (cases[i].argv_kind) {
		case 1:
			argv = (char **)0xc0000000UL;
			break;
		case 2:
			argv = bad_entry;
			break;
		case 3:
			argv = one_huge;
			break;
		case 4:
			argv = many_args;
			many_args[0] = SELF;
			many_args[1] = EXEC_MARKER;
			break;
		case 5:
			envp = (char **)0xc0000000UL;
			break;
		}
		long r = sys_execve(cases[i].path, argv, envp);
		if (r != cases[i].result)
			utest_fail(__FILE__, __LINE__, "execve", "case %u: %ld, want %ld", i, r, cases[i].result);
	}
	/* Still us, with our memory and our descriptors. */
	UT_EXPECT_EQ(sys_getpid(), self);
	UT_EXPECT_EQ(marker, 1234);
	UT_EXPECT_EQ(sys_write(p[1], "k", 1), 1);
	char c = 0;
	UT_EXPECT_EQ(sys_read(p[0], &c, 1), 1);
	UT_EXPECT_EQ(c, 'k');
	sys_close(p[0]);
	sys_close(p[1]);
	sys_unlinkat(AT_FDCWD, "/tmp/procs-plain", 0);
	sys_unlinkat(AT_FDCWD, "/tmp/procs-garbage", 0);
	sys_unlinkat(AT_FDCWD, "/tmp/procs-empty", 0);

	/* Closed, the copy runs; and the program running cannot be opened
	 * for writing. */
	sys_close((int)busy);
	long pid = sys_fork();
	if (pid == 0) {
		char *argv[] = {"/tmp/procs-busy", EXEC_MARKER, "none", 0};
		sys_execve(argv[0], argv, environ);
		sys_exit_group(100);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(wait_status(pid, 0), 10 << 8);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, SELF, O_WRONLY, 0), -ETXTBSY);
	sys_unlinkat(AT_FDCWD, "/tmp/procs-busy", 0);
}

/* --- Orphans ------------------------------------------------------------ */

UTEST(an_orphan_is_adopted_by_init)
{
	int report[2], hold[2];
	UT_ASSERT(sys_pipe2(report, 0) == 0);
	UT_ASSERT(sys_pipe2(hold, 0) == 0);
	long middle = sys_fork();
	if (middle == 0) {
		long orphan = sys_fork();
		if (orphan == 0) {
			/* Only the middle child holds the write end now: the
			 * read ends when it has exited. */
			char c;
			sys_close(hold[1]);
			sys_read(hold[0], &c, 1);
			long ppid = sys_getppid();
			for (int i = 0; i < 1000 && ppid != 1; i++) {
				sys_sched_yield();
				ppid = sys_getppid();
			}
			sys_write(report[1], &ppid, sizeof ppid);
			sys_exit_group(3);
		}
		sys_write(report[1], &orphan, sizeof orphan);
		sys_exit_group(0);
	}
	UT_ASSERT(middle > 0);
	sys_close(hold[1]);
	sys_close(hold[0]);
	UT_EXPECT_EQ(wait_status(middle, 0), 0);
	long orphan = 0, ppid = 0;
	UT_EXPECT_EQ(sys_read(report[0], &orphan, sizeof orphan), sizeof orphan);
	UT_EXPECT_EQ(sys_read(report[0], &ppid, sizeof ppid), sizeof ppid);
	UT_EXPECT_EQ(ppid, 1);
	/* When this program is init itself, the orphan is now its child. */
	if (sys_getpid() == 1)
		UT_EXPECT_EQ(wait_status(orphan, 0), 3 << 8);
	else
		UT_EXPECT_EQ(sys_wait4((int)orphan, 0, 0, 0), -ECHILD);
	sys_close(report[0]);
	sys_close(report[1]);
	UT_EXPECT_EQ(reap_all(), 0);
}
