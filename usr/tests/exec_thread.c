/* A program executed by a thread that is not its process's first: the
 * new image runs alone, in the place and under the process id of the old
 * leader, and the parent sees one process that ran a new program.
 *
 * Run with "--after-exec LEADER PARENT OLD-TIDS..." the program checks
 * what exec left it and exits with the number of the first thing that
 * was wrong, or with PASSED. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define SELF "/bin/exec_thread"
#define MARKER "--after-exec"
/* Not 0, which a process whose exec went wrong may end with too. */
#define PASSED 42

static long number(const char *s)
{
	long n = 0;
	while (*s >= '0' && *s <= '9')
		n = n * 10 + (*s++ - '0');
	return n;
}

static int contains(const char *s, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, n))
			return 1;
	return 0;
}

static int after_exec(int argc, char **argv)
{
	if (argc < 5)
		return 10;
	if (sys_getpid() != number(argv[2]))
		return 11;
	if (sys_gettid() != sys_getpid())
		return 12;
	if (sys_getppid() != number(argv[3]))
		return 13;
	/* The thread that executed and the one that watched are gone. */
	for (int i = 4; i < argc; i++)
		if (sys_kill((int)number(argv[i]), 0) != -ESRCH)
			return 20 + i;
	char text[1024];
	if (!utest_mount_proc() || utest_read_file("/proc/self/status", text, sizeof text) <= 0)
		return 30;
	if (!contains(text, "\nThreads:\t1\n"))
		return 31;
	return PASSED;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc >= 2 && strcmp(argv[1], MARKER) == 0)
		return after_exec(argc, argv);
	return utest_run(argc > 0 ? argv[0] : 0);
}

static unsigned long long stacks[2][1024];
static long leader_pid, parent_pid;
/* Shared by the threads: never written (the threads wait on it until
 * exec ends them), and the bystander's thread id for the executor. */
static int hold[2], ready[2];

/* A thread that only waits to be ended. */
static int bystander(void *arg)
{
	(void)arg;
	long tid = sys_gettid();
	sys_write(ready[1], &tid, sizeof tid);
	char c;
	sys_read(hold[0], &c, 1);
	return 0;
}

static int executor(void *arg)
{
	(void)arg;
	long other_tid = 0;
	if (sys_read(ready[0], &other_tid, sizeof other_tid) != sizeof other_tid)
		return 98;
	char leader[16], parent[16], me[16], other[16];
	user_snprintf(leader, sizeof leader, "%ld", leader_pid);
	user_snprintf(parent, sizeof parent, "%ld", parent_pid);
	user_snprintf(me, sizeof me, "%ld", sys_gettid());
	user_snprintf(other, sizeof other, "%ld", other_tid);
	char *argv[] = {SELF, MARKER, leader, parent, me, other, 0};
	char *envp[] = {0};
	sys_execve(SELF, argv, envp);
	return 99;
}

UTEST(exec_by_a_second_thread_takes_the_leaders_place)
{
	UT_ASSERT(utest_mount_proc());
	parent_pid = sys_getpid();
	UT_ASSERT(sys_pipe2(hold, 0) == 0);
	UT_ASSERT(sys_pipe2(ready, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		leader_pid = sys_getpid();
		if (user_clone_fn(USER_THREAD_FLAGS, stacks[0] + 1024, bystander, 0) < 0)
			sys_exit_group(1);
		if (user_clone_fn(USER_THREAD_FLAGS, stacks[1] + 1024, executor, 0) < 0)
			sys_exit_group(2);
		/* The leader waits too, in a call, until exec ends it. */
		char c;
		sys_read(hold[0], &c, 1);
		sys_exit_group(3);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, PASSED << 8);
	/* One process, reported once. */
	UT_EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, 0), -ECHILD);
	sys_close(hold[0]);
	sys_close(hold[1]);
	sys_close(ready[0]);
	sys_close(ready[1]);
}
