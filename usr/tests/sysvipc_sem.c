/* System V semaphore sets between processes: atomic arrays, wake-up
 * order, timeouts, undo at exit, shared undo lists, waiter counts and
 * removal under sleepers. */
#include "sysvipc_fixture.h"

/* ---- semaphores ----------------------------------------------------- */

UTEST(sem_arrays_apply_whole_or_not_at_all)
{
	int id = new_set(2);
	UT_ASSERT(id >= 0);
	/* +1 then -1 on one semaphore passes; -1 then +1 would block. */
	struct sembuf up_down[2] = {{0, 1, IPC_FLAG_NOWAIT}, {0, -1, IPC_FLAG_NOWAIT}};
	struct sembuf down_up[2] = {{0, -1, IPC_FLAG_NOWAIT}, {0, 1, IPC_FLAG_NOWAIT}};
	UT_EXPECT_EQ(semop(id, up_down, 2), 0);
	UT_EXPECT_EQ(semop(id, down_up, 2), -EAGAIN);
	UT_EXPECT_EQ(value(id, 0), 0);

	/* 32767 + 1 fails and the earlier operation is not applied either. */
	UT_EXPECT_EQ(semctl(id, 1, SEM_CMD_SET_VALUE, 32767), 0);
	struct sembuf over[2] = {{0, 1, 0}, {1, 1, 0}};
	UT_EXPECT_EQ(semop(id, over, 2), -ERANGE);
	UT_EXPECT_EQ(value(id, 0), 0);
	UT_EXPECT_EQ(value(id, 1), 32767);
	struct sembuf over_slow[3] = {{0, 1, 0}, {0, 1, 0}, {1, 1, 0}};
	UT_EXPECT_EQ(semop(id, over_slow, 3), -ERANGE);
	UT_EXPECT_EQ(value(id, 0), 0);

	UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_SET_VALUE, 32768), -ERANGE);
	UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_SET_VALUE, (unsigned long)-1), -ERANGE);
	UT_EXPECT_EQ(semctl(id, 2, SEM_CMD_SET_VALUE, 1), -EINVAL);

	static struct sembuf many[501];
	UT_EXPECT_EQ(semop(id, many, 0), -EINVAL);
	UT_EXPECT_EQ(semop(id, many, 501), -E2BIG);
	UT_EXPECT_EQ(op1(id, 2, 1, 0), -EFBIG);
	UT_EXPECT_EQ(op1(-1, 0, 1, 0), -EINVAL);
	UT_EXPECT_EQ(semop(id, (struct sembuf *)16, 1), -EFAULT);

	/* A zero timeout ends a blocking call at once. */
	struct __kernel_timespec zero = {0, 0}, bad = {0, 1000000000};
	struct sembuf down = {0, -1, 0};
	UT_EXPECT_EQ(semtimedop(id, &down, 1, &zero), -EAGAIN);
	UT_EXPECT_EQ(semtimedop(id, &down, 1, &bad), -EINVAL);

	unsigned short all[2] = {5, 6};
	UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_SET_ALL, (unsigned long)all), 0);
	all[0] = all[1] = 0;
	UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_GET_ALL, (unsigned long)all), 0);
	UT_EXPECT(all[0] == 5 && all[1] == 6);
	UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_GET_PID, 0), sys_getpid());
	UT_EXPECT_EQ(semctl(id, 0, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(value(id, 0), -EINVAL);
}

static long sem_child(int id, struct sembuf *sops, unsigned n)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit((int)-semop(id, sops, n));
	return pid;
}

UTEST(sem_wait_for_zero_runs_before_decrements)
{
	int id = new_set(2);
	UT_ASSERT(id >= 0);
	UT_ASSERT(semctl(id, 0, SEM_CMD_SET_VALUE, 1) == 0);
	/* Z waits for semaphore 0 to be 0; D waits for semaphore 1 and then
	 * raises semaphore 0 again. */
	struct sembuf z[1] = {{0, 0, 0}};
	struct sembuf d[2] = {{1, -1, 0}, {0, 1, 0}};
	long zp = sem_child(id, z, 1);
	UT_ASSERT(zp > 0 && asleep(zp));
	long dp = sem_child(id, d, 2);
	UT_ASSERT(dp > 0 && asleep(dp));
	UT_EXPECT_EQ(semctl(id, 0, GETZCNT, 0), 1);
	UT_EXPECT_EQ(semctl(id, 1, GETNCNT, 0), 1);
	/* A waiter counts only for the semaphore that blocked it. */
	UT_EXPECT_EQ(semctl(id, 0, GETNCNT, 0), 0);

	struct sembuf go[2] = {{0, -1, 0}, {1, 1, 0}};
	UT_EXPECT_EQ(semop(id, go, 2), 0);
	UT_EXPECT_EQ(reap(zp), 0);
	UT_EXPECT_EQ(reap(dp), 0);
	UT_EXPECT_EQ(value(id, 0), 1);
	UT_EXPECT_EQ(value(id, 1), 0);
	semctl(id, 0, IPC_CMD_REMOVE, 0);
}

UTEST(sem_undo_at_exit_wakes_a_waiter)
{
	int id = new_set(1);
	UT_ASSERT(id >= 0);
	UT_ASSERT(semctl(id, 0, SEM_CMD_SET_VALUE, 1) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long holder = sys_fork();
	if (holder == 0) {
		if (op1(id, 0, -1, SEM_FLAG_UNDO))
			sys_exit(1);
		sys_write(fds[1], "x", 1);
		for (;;)
			sys_read(fds[0], &id, sizeof id);
	}
	UT_ASSERT(holder > 0);
	char c;
	UT_ASSERT(sys_read(fds[0], &c, 1) == 1);
	sys_close(fds[0]);
	sys_close(fds[1]);
	UT_ASSERT(value(id, 0) == 0);
	struct sembuf down = {0, -1, 0};
	long waiter = sem_child(id, &down, 1);
	UT_ASSERT(waiter > 0 && asleep(waiter));
	UT_EXPECT_EQ(semctl(id, 0, GETNCNT, 0), 1);

	sys_kill((int)holder, SIGKILL);
	sys_wait4((int)holder, 0, 0, 0);
	UT_EXPECT_EQ(reap(waiter), 0);
	UT_EXPECT_EQ(value(id, 0), 0);

	/* Exit adjustments are clamped to the largest value. */
	long p = sys_fork();
	if (p == 0) {
		struct sembuf down5 = {0, -5, SEM_FLAG_UNDO};
		semctl(id, 0, SEM_CMD_SET_VALUE, 5);
		semop(id, &down5, 1);
		op1(id, 0, 32765, 0);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(p), 0);
	UT_EXPECT_EQ(value(id, 0), 32767);
	semctl(id, 0, IPC_CMD_REMOVE, 0);
}

/* Setting a value drops what the undo records would give back for that
 * semaphore, setting them all drops all of it: the exit then applies
 * only what is left. */
UTEST(sem_set_commands_clear_the_undo_adjustments)
{
	static const struct {
		const char *name;
		int all;
		unsigned short after_exit[2];
	} rows[] = {
		{"set-value of the first", 0, {5, 0}},
		{"set-all", 1, {5, 7}},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int id = new_set(2);
		UT_ASSERT(id >= 0);
		int ready[2], go[2];
		UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
		long p = sys_fork();
		if (p == 0) {
			struct sembuf up[2] = {{0, 1, SEM_FLAG_UNDO}, {1, 2, SEM_FLAG_UNDO}};
			char c = semop(id, up, 2) ? 'x' : 'r';
			sys_write(ready[1], &c, 1);
			sys_read(go[0], &c, 1);
			sys_exit(0);
		}
		char c = 0;
		UT_EXPECT(sys_read(ready[0], &c, 1) == 1 && c == 'r');
		unsigned short all[2] = {5, 7};
		if (rows[i].all)
			UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_SET_ALL, (unsigned long)all), 0);
		else
			UT_EXPECT_EQ(semctl(id, 0, SEM_CMD_SET_VALUE, 5), 0);
		sys_write(go[1], "g", 1);
		UT_EXPECT_EQ(reap(p), 0);
		for (int n = 0; n < 2; n++)
			if (value(id, n) != rows[i].after_exit[n])
				utest_fail(__FILE__, __LINE__, rows[i].name, "semaphore %d is %ld, not %d", n,
					   value(id, n), rows[i].after_exit[n]);
		semctl(id, 0, IPC_CMD_REMOVE, 0);
		for (int k = 0; k < 2; k++) {
			sys_close(ready[k]);
			sys_close(go[k]);
		}
	}
}

UTEST(sem_shared_undo_applies_at_the_last_exit)
{
	int id = new_set(1);
	UT_ASSERT(id >= 0);
	UT_ASSERT(semctl(id, 0, SEM_CMD_SET_VALUE, 1) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long first = sys_fork();
	if (first == 0) {
		if (op1(id, 0, -1, SEM_FLAG_UNDO))
			sys_exit(1);
		long second = sys_clone(CLONE_SYSVSEM | SIGCHLD, 0, 0, 0, 0);
		if (second == 0) {
			for (;;)
				sys_sched_yield();
		}
		sys_write(fds[1], &second, sizeof second);
		sys_exit(0);
	}
	long second = 0;
	UT_EXPECT_EQ(sys_read(fds[0], &second, sizeof second), (long)sizeof second);
	UT_EXPECT_EQ(reap(first), 0);
	/* The second holder of the list keeps the adjustment pending. */
	UT_EXPECT_EQ(value(id, 0), 0);
	/* The second is no child of ours (its parent exited): wait for its
	 * exit to apply the adjustment. */
	UT_EXPECT_EQ(sys_kill((int)second, SIGKILL), 0);
	for (int i = 0; i < 5000 && value(id, 0) != 1; i++) {
		if (utest_clock_runs())
			user_sleep_ms(1);
		else
			sys_sched_yield();
	}
	UT_EXPECT_EQ(value(id, 0), 1);
	sys_close(fds[0]);
	sys_close(fds[1]);
	semctl(id, 0, IPC_CMD_REMOVE, 0);
}

UTEST(sem_removal_wakes_sleepers_with_eidrm)
{
	int id = new_set(1);
	UT_ASSERT(id >= 0);
	struct sembuf down = {0, -1, 0};
	long w = sem_child(id, &down, 1);
	UT_ASSERT(w > 0 && asleep(w));
	UT_EXPECT_EQ(semctl(id, 0, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(reap(w), EIDRM);
}
