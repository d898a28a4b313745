/* System V IPC between processes: identifiers and keys, message queues
 * (type rules, byte limits, hand-over to waiting receivers, senders woken
 * by a larger limit), semaphore sets (atomic arrays, wake-up order,
 * timeouts, undo at exit, shared undo lists, waiter counts) and shared
 * memory segments (across fork, rounded attach, removal while attached,
 * attach counts) with their /proc/sysvipc listings. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ipc.h>
#include <ovrin/mman.h>
#include <ovrin/msg.h>
#include <ovrin/sched.h>
#include <ovrin/sem.h>
#include <ovrin/shm.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

static long msgget(int key, int flg)
{
	return syscall2(__NR_msgget, key, flg);
}

static long msgsnd(int id, const void *buf, unsigned long size, int flg)
{
	return syscall4(__NR_msgsnd, id, __SC(buf), __SC(size), flg);
}

static long msgrcv(int id, void *buf, unsigned long size, long type, int flg)
{
	return syscall5(__NR_msgrcv, id, __SC(buf), __SC(size), type, flg);
}

static long msgctl(int id, int cmd, void *buf)
{
	return syscall3(__NR_old_msgctl, id, cmd, __SC(buf));
}

static long semget(int key, int nsems, int flg)
{
	return syscall3(__NR_semget, key, nsems, flg);
}

static long semop(int id, struct sembuf *sops, unsigned int n)
{
	return syscall3(__NR_semop, id, __SC(sops), n);
}

static long semtimedop(int id, struct sembuf *sops, unsigned int n, const struct __kernel_timespec *ts)
{
	return syscall4(__NR_semtimedop, id, __SC(sops), n, __SC(ts));
}

static long semctl(int id, int num, int cmd, unsigned long arg)
{
	return syscall4(__NR_old_semctl, id, num, cmd, arg);
}

static long shmget(int key, unsigned long size, int flg)
{
	return syscall3(__NR_shmget, key, __SC(size), flg);
}

static long shmat(int id, const void *addr, int flg)
{
	return syscall3(__NR_shmat, id, __SC(addr), flg);
}

static long shmdt(const void *addr)
{
	return syscall1(__NR_shmdt, __SC(addr));
}

static long shmctl(int id, int cmd, void *buf)
{
	return syscall3(__NR_old_shmctl, id, cmd, __SC(buf));
}

/* A message of up to 200 bytes. */
struct msg {
	long type;
	char text[200];
};

static long send(int id, long type, unsigned long size, int flg)
{
	struct msg m = {type, {0}};
	memset(m.text, (int)type, sizeof m.text);
	return msgsnd(id, &m, size, flg);
}

/* The type of the message msgrcv picks, or its error. */
static long recv_type(int id, long type, int flg)
{
	struct msg m = {0, {0}};
	long r = msgrcv(id, &m, sizeof m.text, type, flg | IPC_FLAG_NOWAIT);
	return r < 0 ? r : m.type;
}

static int new_queue(void)
{
	return (int)msgget(IPC_KEY_PRIVATE, 0600);
}

/* Whether needle occurs in text. */
static int contains(const char *text, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *text; text++)
		if (strncmp(text, needle, n) == 0)
			return 1;
	return 0;
}

/* Cuts text after its first line. */
static void first_line(char *text)
{
	char *nl = strchr(text, '\n');
	if (nl)
		nl[1] = 0;
}

/* The state letter of a process in /proc/PID/stat, or 0. */
static char proc_state(long pid)
{
	char path[32], buf[512];
	user_snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	if (utest_read_file(path, buf, sizeof buf) <= 0)
		return 0;
	char *p = 0;
	for (char *c = buf; *c; c++)
		if (*c == ')')
			p = c;
	return p && p[1] ? p[2] : 0;
}

/* Gives the processor away until the process sleeps in the kernel. */
static int asleep(long pid)
{
	for (int i = 0; i < 2000; i++) {
		if (proc_state(pid) == 'S')
			return 1;
		sys_sched_yield();
	}
	return 0;
}

/* The exit status of the child, or -1 when it did not exit normally. */
static int reap(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

/* ---- identifiers and keys ------------------------------------------- */

UTEST(keys_and_ids)
{
	UT_ASSERT(utest_mount_proc());
	const int key = 0x7301;
	UT_EXPECT_EQ(msgget(key, 0600), -ENOENT);
	long id = msgget(key, IPC_FLAG_CREATE | 0600);
	UT_ASSERT(id >= 0);
	UT_EXPECT_EQ(msgget(key, IPC_FLAG_CREATE | IPC_FLAG_EXCLUSIVE | 0600), -EEXIST);
	UT_EXPECT_EQ(msgget(key, IPC_FLAG_EXCLUSIVE), id);
	UT_EXPECT_EQ(msgget(key, 0), id);

	/* Key 0 always makes a new object, even with the exclusive flag. */
	long a = msgget(IPC_KEY_PRIVATE, IPC_FLAG_EXCLUSIVE | 0600);
	long b = msgget(IPC_KEY_PRIVATE, IPC_FLAG_CREATE | IPC_FLAG_EXCLUSIVE | 0600);
	UT_EXPECT(a >= 0 && b >= 0 && a != b && a != id);

	/* Re-created at the same index, the id changes; the old one is stale. */
	UT_EXPECT_EQ(msgctl((int)id, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(msgctl((int)id, IPC_CMD_REMOVE, 0), -EINVAL);
	msgctl((int)a, IPC_CMD_REMOVE, 0);
	msgctl((int)b, IPC_CMD_REMOVE, 0);
	long again = msgget(key, IPC_FLAG_CREATE | 0600);
	UT_EXPECT(again >= 0 && again != id);
	UT_EXPECT_EQ(send((int)id, 1, 0, IPC_FLAG_NOWAIT), -EINVAL);
	UT_EXPECT_EQ(msgctl((int)again, IPC_CMD_REMOVE, 0), 0);

	UT_EXPECT_EQ(msgctl(-1, IPC_CMD_STAT | IPC_VERSION_64, 0), -EINVAL);
	UT_EXPECT_EQ(msgctl(0, -1, 0), -EINVAL);
	UT_EXPECT_EQ(msgctl(0, 99, 0), -EINVAL);
}

/* ---- message queues ------------------------------------------------- */

UTEST(msg_type_rules)
{
	static const struct {
		long queued[4];
		long want;
		int flg;
		long got;
	} cases[] = {
		{{7, 3, 2, 3}, -5, 0, 2},
		{{1, 2, 0, 0}, -5, 0, 1},
		{{3, 3, 4, 0}, 3, MSG_FLAG_EXCEPT, 4},
		{{5, 6, 0, 0}, 6, 0, 6},
		{{5, 6, 0, 0}, 0, 0, 5},
		{{5, 6, 0, 0}, 4, 0, -ENOMSG},
		{{7, 8, 0, 0}, -6, 0, -ENOMSG},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int q = new_queue();
		UT_ASSERT(q >= 0);
		for (int j = 0; j < 4 && cases[i].queued[j]; j++)
			UT_EXPECT_EQ(send(q, cases[i].queued[j], 8, IPC_FLAG_NOWAIT), 0);
		long got = recv_type(q, cases[i].want, cases[i].flg);
		if (got != cases[i].got)
			utest_fail(__FILE__, __LINE__, "type rule", "case %u: got %ld, want %ld", i, got,
				   cases[i].got);
		msgctl(q, IPC_CMD_REMOVE, 0);
	}
}

UTEST(msg_sizes_and_errors)
{
	int q = new_queue();
	UT_ASSERT(q >= 0);
	static struct {
		long type;
		char text[8200];
	} big, back;
	/* Around the piece boundaries (4072 in the header, 4092 per segment). */
	static const unsigned long sizes[] = {0, 1, 4072, 4073, 8164, 8165, 8192};
	for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
		big.type = 1;
		for (unsigned long j = 0; j < sizes[i]; j++)
			big.text[j] = (char)(j * 7 + i);
		UT_EXPECT_EQ(msgsnd(q, &big, sizes[i], IPC_FLAG_NOWAIT), 0);
		memset(&back, 0, sizeof back);
		UT_EXPECT_EQ(msgrcv(q, &back, sizeof back.text, 0, IPC_FLAG_NOWAIT), (long)sizes[i]);
		UT_EXPECT(memcmp(big.text, back.text, sizes[i]) == 0);
	}
	UT_EXPECT_EQ(msgsnd(q, &big, 8193, IPC_FLAG_NOWAIT), -EINVAL);
	big.type = 0;
	UT_EXPECT_EQ(msgsnd(q, &big, 1, IPC_FLAG_NOWAIT), -EINVAL);
	UT_EXPECT_EQ(msgsnd(q, (void *)16, 1, IPC_FLAG_NOWAIT), -EFAULT);

	/* Too small a buffer: -E2BIG and the message stays; NOERROR truncates. */
	UT_EXPECT_EQ(send(q, 4, 100, IPC_FLAG_NOWAIT), 0);
	UT_EXPECT_EQ(msgrcv(q, &back, 50, 0, IPC_FLAG_NOWAIT), -E2BIG);
	UT_EXPECT_EQ(msgrcv(q, &back, 50, 0, IPC_FLAG_NOWAIT | MSG_FLAG_NOERROR), 50);
	UT_EXPECT_EQ(msgrcv(q, &back, 50, 0, IPC_FLAG_NOWAIT), -ENOMSG);

	/* Copying by position is not available. */
	UT_EXPECT_EQ(msgrcv(q, &back, 50, 0, MSG_FLAG_COPY | IPC_FLAG_NOWAIT), -ENOSYS);
	UT_EXPECT_EQ(msgrcv(q, &back, 50, 0, MSG_FLAG_COPY), -EINVAL);

	/* A receive whose copy-out faults has consumed the message. */
	UT_EXPECT_EQ(send(q, 5, 10, IPC_FLAG_NOWAIT), 0);
	UT_EXPECT_EQ(msgrcv(q, (void *)16, 10, 0, IPC_FLAG_NOWAIT), -EFAULT);
	UT_EXPECT_EQ(msgrcv(q, &back, 10, 0, IPC_FLAG_NOWAIT), -ENOMSG);
	msgctl(q, IPC_CMD_REMOVE, 0);
}

UTEST(msg_byte_limit_and_status)
{
	int q = new_queue();
	UT_ASSERT(q >= 0);
	struct msqid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_ASSERT(msgctl(q, IPC_CMD_STAT | IPC_VERSION_64, &ds) == 0);
	UT_EXPECT_EQ(ds.msg_qbytes, 16384);

	/* The byte limit also bounds the number of messages. */
	ds.msg_qbytes = 3;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(send(q, 1, 0, IPC_FLAG_NOWAIT), 0);
	UT_EXPECT_EQ(send(q, 1, 0, IPC_FLAG_NOWAIT), -EAGAIN);
	ds.msg_qbytes = 0;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	while (recv_type(q, 0, 0) > 0)
		;
	UT_EXPECT_EQ(send(q, 1, 0, IPC_FLAG_NOWAIT), -EAGAIN);

	/* The old record narrows the limit to 16 bits, keeping it in lqbytes. */
	ds.msg_qbytes = 70000;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	struct msqid_ds old;
	memset(&old, 0, sizeof old);
	UT_EXPECT_EQ(msgctl(q, IPC_CMD_STAT, &old), 0);
	UT_EXPECT_EQ(old.msg_qbytes, 65535);
	UT_EXPECT_EQ(old.msg_lqbytes, 70000);
	UT_EXPECT_EQ(old.msg_perm.mode, 0600);

	struct msginfo info;
	long maxidx = msgctl(0, MSG_CMD_INFO, &info);
	UT_EXPECT(maxidx >= (q & 0x7fff));
	UT_EXPECT_EQ(info.msgmax, 8192);
	UT_EXPECT_EQ(info.msgmnb, 16384);
	UT_EXPECT_EQ(msgctl(q, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(msgctl(30000, MSG_CMD_STAT_INDEX, &ds), -EINVAL);
}

/* A child that receives with a buffer of size bytes and exits with 100 +
 * the type received, or with the error number. */
static long receiver(int q, unsigned long size)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct msg m;
		long r = msgrcv(q, &m, size, 0, 0);
		sys_exit(r < 0 ? (int)-r : 100 + (int)m.type);
	}
	return pid;
}

UTEST(msg_hand_over_skips_small_receivers)
{
	int q = new_queue();
	UT_ASSERT(q >= 0);
	long small = receiver(q, 50);
	UT_ASSERT(small > 0 && asleep(small));
	long large = receiver(q, 200);
	UT_ASSERT(large > 0 && asleep(large));
	UT_EXPECT_EQ(send(q, 9, 100, 0), 0);
	UT_EXPECT_EQ(reap(small), E2BIG);
	UT_EXPECT_EQ(reap(large), 109);
	/* Handed over, never queued. */
	UT_EXPECT_EQ(recv_type(q, 0, 0), -ENOMSG);
	msgctl(q, IPC_CMD_REMOVE, 0);
}

static long sender(int q, long type, unsigned long size)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit((int)-send(q, type, size, 0));
	return pid;
}

UTEST(msg_raised_limit_wakes_fitting_senders_in_order)
{
	int q = new_queue();
	UT_ASSERT(q >= 0);
	struct msqid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_ASSERT(msgctl(q, IPC_CMD_STAT | IPC_VERSION_64, &ds) == 0);
	ds.msg_qbytes = 10;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	UT_ASSERT(send(q, 9, 10, IPC_FLAG_NOWAIT) == 0);

	long a = sender(q, 1, 20), b, c;
	UT_ASSERT(a > 0 && asleep(a));
	b = sender(q, 2, 5);
	UT_ASSERT(b > 0 && asleep(b));
	c = sender(q, 3, 5);
	UT_ASSERT(c > 0 && asleep(c));

	ds.msg_qbytes = 20;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	UT_EXPECT_EQ(reap(b), 0);
	UT_EXPECT_EQ(reap(c), 0);
	UT_EXPECT(asleep(a));
	ds.msg_qbytes = 100;
	UT_ASSERT(msgctl(q, IPC_CMD_SET | IPC_VERSION_64, &ds) == 0);
	UT_EXPECT_EQ(reap(a), 0);

	static const long order[] = {9, 2, 3, 1};
	for (int i = 0; i < 4; i++)
		UT_EXPECT_EQ(recv_type(q, 0, 0), order[i]);
	msgctl(q, IPC_CMD_REMOVE, 0);
}

UTEST(msg_removal_wakes_sleepers_with_eidrm)
{
	int q = new_queue();
	UT_ASSERT(q >= 0);
	long r = receiver(q, 10);
	UT_ASSERT(r > 0 && asleep(r));
	UT_EXPECT_EQ(msgctl(q, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(reap(r), EIDRM);
}

/* ---- semaphores ----------------------------------------------------- */

static int new_set(int nsems)
{
	return (int)semget(IPC_KEY_PRIVATE, nsems, 0600);
}

static long op1(int id, int num, int op, int flg)
{
	struct sembuf s = {(unsigned short)num, (short)op, (short)flg};
	return semop(id, &s, 1);
}

static long value(int id, int num)
{
	return semctl(id, num, SEM_CMD_GET_VALUE, 0);
}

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

/* ---- shared memory -------------------------------------------------- */

static unsigned long nattch(int id)
{
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	if (shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds))
		return ~0ul;
	return ds.shm_nattch;
}

UTEST(shm_segment_written_by_child_is_read_by_parent)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 3 * 4096, 0600);
	UT_ASSERT(id >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		long a = shmat(id, 0, 0);
		if (a < 0 && a > -4096)
			sys_exit(1);
		char *p = (char *)a;
		for (int i = 0; i < 3 * 4096; i++)
			p[i] = (char)(i * 13);
		sys_exit(shmdt(p) ? 2 : 0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	long a = shmat(id, 0, SHM_FLAG_RDONLY);
	UT_ASSERT(a > 0 || a < -4096);
	const char *p = (const char *)a;
	int same = 1;
	for (int i = 0; i < 3 * 4096; i++)
		same &= p[i] == (char)(i * 13);
	UT_EXPECT(same);
	UT_EXPECT_EQ(nattch(id), 1);
	UT_EXPECT_EQ(shmdt(p), 0);
	UT_EXPECT_EQ(shmdt(p), -EINVAL);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_attach_address_rules)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 1, 0600);
	UT_ASSERT(id >= 0);
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT_EQ(ds.shm_segsz, 1);
	UT_EXPECT_EQ(shmget(IPC_KEY_PRIVATE, 0, 0600), -EINVAL);
	UT_EXPECT_EQ(shmget(IPC_KEY_PRIVATE, 4096, SHM_FLAG_HUGETLB | 0600), -EINVAL);

	/* A free, aligned window to attach in. */
	long area = sys_mmap2(0, 8 * SHM_ATTACH_ALIGN, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(area > 0 || area < -4096);
	unsigned long base = ((unsigned long)area + SHM_ATTACH_ALIGN - 1) & ~(unsigned long)(SHM_ATTACH_ALIGN - 1);
	sys_munmap((void *)area, 8 * SHM_ATTACH_ALIGN);

	UT_EXPECT_EQ(shmat(id, (void *)(base + 4096), 0), -EINVAL);
	UT_EXPECT_EQ(shmat(id, (void *)(base + 4096), SHM_FLAG_ROUND), (long)base);
	/* Overlapping an attachment needs the remap flag. */
	UT_EXPECT_EQ(shmat(id, (void *)base, 0), -EINVAL);
	UT_EXPECT_EQ(shmat(id, (void *)base, SHM_FLAG_REMAP), (long)base);
	UT_EXPECT_EQ(shmat(id, 0, SHM_FLAG_REMAP), -EINVAL);
	UT_EXPECT_EQ(shmat(-1, 0, 0), -EINVAL);
	/* Detaching in the middle of nothing attached fails. */
	UT_EXPECT_EQ(shmdt((void *)(base + 4096)), -EINVAL);
	UT_EXPECT_EQ(shmdt((void *)(base + 1)), -EINVAL);
	UT_EXPECT_EQ(shmdt((void *)base), 0);
	UT_EXPECT_EQ(nattch(id), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_removal_while_attached)
{
	const int key = 0x7302;
	int id = (int)shmget(key, 4096, IPC_FLAG_CREATE | 0600);
	UT_ASSERT(id >= 0);
	long a = shmat(id, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	*(volatile int *)a = 42;
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);

	/* Still there by id, no longer by key. */
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT_EQ(ds.shm_perm.key, 0);
	UT_EXPECT(ds.shm_perm.mode & SHM_MODE_DEST);
	UT_EXPECT_EQ(*(volatile int *)a, 42);
	long other = shmget(key, 4096, IPC_FLAG_CREATE | IPC_FLAG_EXCLUSIVE | 0600);
	UT_EXPECT(other >= 0 && other != id);

	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), -EINVAL);
	UT_EXPECT_EQ(shmctl((int)other, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_nattch_follows_fork_and_exit)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 4096, 0600);
	UT_ASSERT(id >= 0);
	long a = shmat(id, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	UT_EXPECT_EQ(nattch(id), 1);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_read(fds[0], &c, 1);
		sys_exit(0);
	}
	UT_EXPECT_EQ(nattch(id), 2);
	sys_write(fds[1], "x", 1);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(nattch(id), 1);
	sys_close(fds[0]);
	sys_close(fds[1]);

	/* Removed while attached, the segment goes when its last user exits. */
	pid = sys_fork();
	if (pid == 0)
		sys_exit(shmdt((void *)a) ? 1 : 0);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(nattch(id), 1);
	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(nattch(id), ~0ul);
}

UTEST(shm_lock_and_info)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 8192, 0600);
	UT_ASSERT(id >= 0);
	struct shmid64_ds ds;
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_UNLOCK, 0), 0);
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_LOCK, 0), 0);
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT(ds.shm_perm.mode & SHM_MODE_LOCKED);
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_UNLOCK, 0), 0);
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT(!(ds.shm_perm.mode & SHM_MODE_LOCKED));

	struct shminfo64 info;
	memset(&info, 0, sizeof info);
	UT_EXPECT(shmctl(0, IPC_CMD_INFO | IPC_VERSION_64, &info) >= 0);
	UT_EXPECT_EQ(info.shmmax, 0xFEFFFFFF);
	UT_EXPECT_EQ(info.shmmni, 4096);
	struct shminfo oldinfo;
	UT_EXPECT(shmctl(0, IPC_CMD_INFO, &oldinfo) >= 0);
	UT_EXPECT_EQ(oldinfo.shmmax, 0x7FFFFFFF);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

/* ---- rights ---------------------------------------------------------- */

/* Objects of root's with the mode given: a queue with a message for each
 * identity to take, a set of one semaphore at 3 and a segment. */
struct ipc_objects {
	int q, sem, shm;
};

static void make_objects(struct ipc_objects *o, int mode)
{
	o->q = (int)msgget(IPC_KEY_PRIVATE, mode);
	o->sem = (int)semget(IPC_KEY_PRIVATE, 1, mode);
	o->shm = (int)shmget(IPC_KEY_PRIVATE, 4096, mode);
	send(o->q, 1, 10, 0);
	send(o->q, 1, 10, 0);
	semctl(o->sem, 0, SEM_CMD_SET_VALUE, 3);
}

static void remove_objects(struct ipc_objects *o)
{
	msgctl(o->q, IPC_CMD_REMOVE, 0);
	semctl(o->sem, 0, IPC_CMD_REMOVE, 0);
	shmctl(o->shm, IPC_CMD_REMOVE, 0);
}

/* Read permission without write (mode 0644): what only reads is let
 * through, what changes values is refused with -EACCES, and what only
 * the owner or an administrator may do with -EPERM. */
static void read_only_rights(int who, void *arg)
{
	(void)who;
	const struct ipc_objects *o = arg;
	struct semid_ds sds;
	struct sembuf zero = {0, 0, IPC_FLAG_NOWAIT}, up = {0, 1, IPC_FLAG_NOWAIT};
	unsigned short all[1] = {9};
	UT_EXPECT_EQ(value(o->sem, 0), 3);
	UT_EXPECT_EQ(semctl(o->sem, 0, SEM_CMD_GET_ALL, (unsigned long)all), 0);
	UT_EXPECT_EQ(semctl(o->sem, 0, GETNCNT, 0), 0);
	UT_EXPECT_EQ(semctl(o->sem, 0, IPC_CMD_STAT, (unsigned long)&sds), 0);
	UT_EXPECT_EQ(semop(o->sem, &zero, 1), -EAGAIN);
	UT_EXPECT_EQ(semctl(o->sem, 0, SEM_CMD_SET_VALUE, 1), -EACCES);
	UT_EXPECT_EQ(semctl(o->sem, 0, SEM_CMD_SET_ALL, (unsigned long)all), -EACCES);
	UT_EXPECT_EQ(semop(o->sem, &up, 1), -EACCES);
	UT_EXPECT_EQ(semctl(o->sem, 0, IPC_CMD_SET, (unsigned long)&sds), -EPERM);
	UT_EXPECT_EQ(semctl(o->sem, 0, IPC_CMD_REMOVE, 0), -EPERM);

	UT_EXPECT_EQ(send(o->q, 2, 10, IPC_FLAG_NOWAIT), -EACCES);
	UT_EXPECT_EQ(recv_type(o->q, 0, 0), 1);
	UT_EXPECT_EQ(msgctl(o->q, IPC_CMD_REMOVE, 0), -EPERM);

	long a = shmat(o->shm, 0, SHM_FLAG_RDONLY);
	UT_EXPECT(!sys_failed(a));
	if (!sys_failed(a))
		shmdt((void *)a);
	UT_EXPECT_EQ(shmat(o->shm, 0, 0), -EACCES);
	UT_EXPECT_EQ(shmctl(o->shm, IPC_CMD_REMOVE, 0), -EPERM);
}

/* Neither (mode 0600): even reading is refused. */
static void no_rights(int who, void *arg)
{
	(void)who;
	const struct ipc_objects *o = arg;
	struct semid_ds sds;
	struct sembuf zero = {0, 0, IPC_FLAG_NOWAIT};
	UT_EXPECT_EQ(value(o->sem, 0), -EACCES);
	UT_EXPECT_EQ(semctl(o->sem, 0, IPC_CMD_STAT, (unsigned long)&sds), -EACCES);
	UT_EXPECT_EQ(semop(o->sem, &zero, 1), -EACCES);
	UT_EXPECT_EQ(recv_type(o->q, 0, 0), -EACCES);
	UT_EXPECT_EQ(shmat(o->shm, 0, SHM_FLAG_RDONLY), -EACCES);
}

/* The IPC namespace is the initial user namespace's: root of another
 * user namespace fares as anyone does. */
UTEST(ipc_rights_by_mode)
{
	static const struct {
		int mode;
		void (*body)(int who, void *arg);
	} rows[] = {{0644, read_only_rights}, {0600, no_rights}};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		struct ipc_objects o;
		make_objects(&o, rows[i].mode);
		UT_ASSERT(o.q >= 0 && o.sem >= 0 && o.shm >= 0);
		utest_unprivileged(UTEST_UNPRIVILEGED, rows[i].body, &o);
		/* Nothing refused changed anything. */
		UT_EXPECT_EQ(value(o.sem, 0), 3);
		UT_EXPECT_EQ(recv_type(o.q, 0, 0), rows[i].mode == 0644 ? -ENOMSG : 1);
		remove_objects(&o);
	}
}

/* ---- /proc/sysvipc -------------------------------------------------- */

UTEST(proc_sysvipc_lists_objects)
{
	UT_ASSERT(utest_mount_proc());
	static char buf[4096];
	UT_ASSERT(utest_read_file("/proc/sysvipc/shm", buf, sizeof buf) > 0);
	first_line(buf);
	UT_EXPECT_STREQ(buf, "       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid      "
			     "atime      dtime      ctime        rss       swap\n");
	UT_ASSERT(utest_read_file("/proc/sysvipc/sem", buf, sizeof buf) > 0);
	first_line(buf);
	UT_EXPECT_STREQ(buf, "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n");
	UT_ASSERT(utest_read_file("/proc/sysvipc/msg", buf, sizeof buf) > 0);
	first_line(buf);
	UT_EXPECT_STREQ(buf, "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid "
			     "     stime      rtime      ctime\n");

	int shm = (int)shmget(0x7303, 4096, IPC_FLAG_CREATE | 0640);
	int sem = (int)semget(0x7304, 3, IPC_FLAG_CREATE | 0600);
	int q = (int)msgget(0x7305, IPC_FLAG_CREATE | 0666);
	UT_ASSERT(shm >= 0 && sem >= 0 && q >= 0);
	UT_EXPECT_EQ(send(q, 1, 12, IPC_FLAG_NOWAIT), 0);
	long a = shmat(shm, 0, 0);
	*(volatile char *)a = 1;

	char line[200];
	UT_ASSERT(utest_read_file("/proc/sysvipc/shm", buf, sizeof buf) > 0);
	user_snprintf(line, sizeof line, "\n     29443 %10d   640       4096 %5ld %5ld      1     0     0     0     0 ",
		      shm, sys_getpid(), sys_getpid());
	UT_EXPECT(contains(buf, line));
	UT_EXPECT(contains(buf, "       4096          0\n"));
	UT_ASSERT(utest_read_file("/proc/sysvipc/sem", buf, sizeof buf) > 0);
	user_snprintf(line, sizeof line, "\n     29444 %10d   600          3     0     0     0     0 ", sem);
	UT_EXPECT(contains(buf, line));
	UT_ASSERT(utest_read_file("/proc/sysvipc/msg", buf, sizeof buf) > 0);
	user_snprintf(line, sizeof line, "\n     29445 %10d   666          12          1 %5ld     0     0     0     0     0 ",
		      q, sys_getpid());
	UT_EXPECT(contains(buf, line));

	shmdt((void *)a);
	shmctl(shm, IPC_CMD_REMOVE, 0);
	semctl(sem, 0, IPC_CMD_REMOVE, 0);
	msgctl(q, IPC_CMD_REMOVE, 0);
}

/* ---- shm_rmid_forced ------------------------------------------------ */

static int set_rmid_forced(const char *v)
{
	int fd = (int)sys_openat(AT_FDCWD, "/proc/sys/kernel/shm_rmid_forced", O_RDWR, 0);
	if (fd < 0)
		return fd;
	long r = sys_write(fd, v, 1);
	sys_close(fd);
	return r == 1 ? 0 : (int)r;
}

/* A child that makes a segment (attached when attach is set), hands its
 * id over the pipe and exits. */
static long creator_exits(int attach)
{
	int fds[2];
	if (sys_pipe2(fds, 0))
		return -1;
	long pid = sys_fork();
	if (pid == 0) {
		long id = shmget(IPC_KEY_PRIVATE, 4096, 0600);
		if (attach)
			shmat((int)id, 0, 0);
		sys_write(fds[1], &id, sizeof id);
		sys_exit(0);
	}
	long id = -1;
	sys_read(fds[0], &id, sizeof id);
	reap(pid);
	sys_close(fds[0]);
	sys_close(fds[1]);
	return id;
}

UTEST(shm_rmid_forced)
{
	UT_ASSERT(utest_mount_proc());
	if (set_rmid_forced("1") < 0) {
		user_printf("sysvipc: skipped shm_rmid_forced: no /proc/sys/kernel/shm_rmid_forced\n");
		return;
	}
	/* Never attached: destroyed when its creator exits. */
	long id = creator_exits(0);
	UT_EXPECT(id >= 0);
	UT_EXPECT_EQ(nattch((int)id), ~0ul);

	/* Attached elsewhere: destroyed at the last detach. */
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		long sid = shmget(IPC_KEY_PRIVATE, 4096, 0600);
		sys_write(fds[1], &sid, sizeof sid);
		char c;
		sys_read(fds[0], &c, 1);
		sys_exit(0);
	}
	long sid = -1;
	UT_ASSERT(sys_read(fds[0], &sid, sizeof sid) == sizeof sid);
	long a = shmat((int)sid, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	sys_write(fds[1], "x", 1);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close(fds[0]);
	sys_close(fds[1]);
	UT_EXPECT_EQ(nattch((int)sid), 1);
	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(nattch((int)sid), ~0ul);

	/* Unforced, an orphan stays; forcing again sweeps it. */
	UT_ASSERT(set_rmid_forced("0") == 0);
	id = creator_exits(0);
	UT_EXPECT_EQ(nattch((int)id), 0);
	UT_ASSERT(set_rmid_forced("1") == 0);
	UT_EXPECT_EQ(nattch((int)id), ~0ul);
	UT_EXPECT_EQ(set_rmid_forced("0"), 0);
}

/* ---- namespaces ----------------------------------------------------- */

UTEST(objects_stay_in_their_ipc_namespace)
{
	UT_ASSERT(utest_mount_proc());
	int outside = (int)msgget(0x7310, IPC_FLAG_CREATE | 0600);
	UT_ASSERT(outside >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		long r = sys_unshare(CLONE_NEWIPC);
		if (r == -EINVAL)
			sys_exit(77);
		if (r)
			sys_exit(1);
		/* Nothing of the old namespace is seen or listed. */
		if (msgget(0x7310, 0) != -ENOENT)
			sys_exit(2);
		static char buf[4096];
		if (utest_read_file("/proc/sysvipc/msg", buf, sizeof buf) <= 0 || strchr(buf, '\n')[1])
			sys_exit(3);
		/* Objects left behind go with the namespace. */
		int q = (int)msgget(0x7311, IPC_FLAG_CREATE | 0600);
		int s = (int)semget(0x7312, 2, IPC_FLAG_CREATE | 0600);
		int m = (int)shmget(0x7313, 4096, IPC_FLAG_CREATE | 0600);
		if (q < 0 || s < 0 || m < 0 || send(q, 1, 10, IPC_FLAG_NOWAIT) || op1(s, 0, 1, SEM_FLAG_UNDO))
			sys_exit(4);
		if (shmat(m, 0, 0) == -1)
			sys_exit(5);
		sys_exit(0);
	}
	int status = reap(pid);
	if (status == 77) {
		user_printf("sysvipc: skipped objects_stay_in_their_ipc_namespace: no IPC namespaces\n");
	} else {
		UT_EXPECT_EQ(status, 0);
		UT_EXPECT_EQ(msgget(0x7311, 0), -ENOENT);
		UT_EXPECT_EQ(semget(0x7312, 0, 0), -ENOENT);
		UT_EXPECT_EQ(shmget(0x7313, 0, 0), -ENOENT);
	}
	msgctl(outside, IPC_CMD_REMOVE, 0);
}
