/* The scheduler's views and calls as a program sees them: membarrier's
 * commands, before and after the registrations they need, and what exec
 * leaves of them. */
#include <ovrin/errno.h>
#include <ovrin/wait.h>
#include <ovrin/membarrier.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/sched_views"
#define MARKER "--after-exec"

static long membarrier(long cmd, long flags, long cpu_id)
{
	return syscall3(__NR_membarrier, cmd, flags, cpu_id);
}

/* The steps run in order in one fresh process: each command before the
 * registration it needs, the registration (twice), and the command
 * again. */
static const struct {
	int cmd;
	unsigned int flags;
	int cpu_id;
	long want;
} steps[] = {
	{MEMBARRIER_CMD_QUERY, 0, 0, 511},
	{MEMBARRIER_CMD_QUERY, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{3, 0, 0, -EINVAL},
	{1 << 9, 0, 0, -EINVAL},
	{-1, 0, 0, -EINVAL},
	{MEMBARRIER_CMD_GLOBAL, 0, 0, 0},
	{MEMBARRIER_CMD_GLOBAL, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, MEMBARRIER_CMD_FLAG_CPU, 5, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0, 0},
	/* Each private kind has its own registration. */
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 0, 0, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, MEMBARRIER_CMD_FLAG_CPU, 5, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 2, 0, -EINVAL},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 3, 0},
	/* Only the rseq barrier takes a CPU. */
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0, 0},
};

UTEST(membarrier_commands_before_and_after_registration)
{
	long pid = sys_fork();
	if (pid == 0) {
		for (unsigned int i = 0; i < sizeof steps / sizeof steps[0]; i++)
			if (membarrier(steps[i].cmd, steps[i].flags, steps[i].cpu_id) != steps[i].want)
				sys_exit((int)i + 1);
		sys_exit(0);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	/* The exit status names the first step that went wrong. */
	UT_EXPECT_EQ(status, 0);
}

/* A registered process that executes a program starts over: the new
 * image must register again. */
UTEST(membarrier_registration_ends_at_exec)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) ||
		    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0))
			sys_exit(1);
		char *argv[] = {SELF, MARKER, 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit(2);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT_EQ(status, 0);
}

static int after_exec(void)
{
	if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != -EPERM)
		return 3;
	if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) ||
	    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0))
		return 4;
	return 0;
}

int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], MARKER) == 0)
		return after_exec();
	return utest_run(argc > 0 ? argv[0] : 0);
}
