/* A reduced program's case (runtime.h, fz_repro): the statements run in
 * a child that is the worker they came from, and the kernel's count of
 * warnings and its taint are compared before and after. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/syscall.h>
#include <user/test.h>

#include "runtime.h"

static long tainted(void)
{
	char buf[32];
	long n = utest_read_file("/proc/sys/kernel/tainted", buf, sizeof buf);
	if (n <= 0)
		return -1;
	long v = 0;
	for (long i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; i++)
		v = v * 10 + (buf[i] - '0');
	return v;
}

/* The child's status when it could not become the worker. */
#define SETUP_FAILED 97

/* The fuzzer's environment changes the system for good (mounts, the
 * perf and BPF settings, a loaded profile, control groups): a reduced
 * program runs only as process 1 of its own boot, and skips itself in
 * boot.user.init's run of every program. */
static int own_boot(void)
{
	if (sys_getpid() == 1)
		return 1;
	user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
	return 0;
}

void fz_repro(unsigned int phase, unsigned int worker, void (*body)(long *r))
{
	if (!own_boot())
		return;
	fz_env_prepare();
	long warns = utest_warn_count(), taint = tainted();
	long pid = sys_fork();
	if (pid == 0) {
		const char *what = "";
		long r = fz_worker_setup(phase, worker, FZ_CONFINED(worker), &what);
		if (r) {
			utest_fail(__FILE__, __LINE__, "fz_worker_setup", "%s: %ld", what, r);
			sys_exit_group(SETUP_FAILED);
		}
		body(fz_r);
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	UT_EXPECT_EQ(w, pid);
	UT_EXPECT(!(WIFEXITED(status) && WEXITSTATUS(status) == SETUP_FAILED));
	/* The statements may end their own process (a signal, a filter):
	 * what counts is what the kernel said about itself. */
	UT_EXPECT_EQ(utest_warn_count(), warns);
	UT_EXPECT_EQ(tainted(), taint);
}

void fz_repro_group(unsigned int phase, unsigned int n, const unsigned int *workers, void (*const *bodies)(long *r))
{
	if (!own_boot())
		return;
	fz_env_prepare();
	long warns = utest_warn_count(), taint = tainted();
	long pids[16];
	if (n > 16)
		n = 16;
	for (unsigned int i = 0; i < n; i++) {
		pids[i] = sys_fork();
		if (pids[i] == 0) {
			const char *what = "";
			long r = fz_worker_setup(phase, workers[i], FZ_CONFINED(workers[i]), &what);
			if (r) {
				utest_fail(__FILE__, __LINE__, "fz_worker_setup", "%s: %ld", what, r);
				sys_exit_group(SETUP_FAILED);
			}
			bodies[i](fz_r);
			sys_exit_group(0);
		}
	}
	for (unsigned int i = 0; i < n; i++) {
		if (pids[i] <= 0)
			continue;
		int status = 0;
		long w;
		do
			w = sys_wait4((int)pids[i], &status, 0, 0);
		while (w == -EINTR);
		UT_EXPECT(!(WIFEXITED(status) && WEXITSTATUS(status) == SETUP_FAILED));
	}
	UT_EXPECT_EQ(utest_warn_count(), warns);
	UT_EXPECT_EQ(tainted(), taint);
}
