/* System V IPC between processes: identifiers and keys, message queues
 * (type rules, byte limits, hand-over to waiting receivers, senders woken
 * by a larger limit), the rights of each kind of object, the
 * /proc/sysvipc listings and the objects of each IPC namespace
 * (semaphores: sysvipc_sem.c; shared memory: sysvipc_shm.c). */
#include "sysvipc_fixture.h"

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
		{{7, 3, 2, 3}, -5, 0, 2},	{{1, 2, 0, 0}, -5, 0, 1}, {{3, 3, 4, 0}, 3, MSG_FLAG_EXCEPT, 4},
		{{5, 6, 0, 0}, 6, 0, 6},	{{5, 6, 0, 0}, 0, 0, 5},  {{5, 6, 0, 0}, 4, 0, -ENOMSG},
		{{7, 8, 0, 0}, -6, 0, -ENOMSG},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int q = new_queue();
		UT_ASSERT(q >= 0);
		for (int j = 0; j < 4 && cases[i].queued[j]; j++)
			UT_EXPECT_EQ(send(q, cases[i].queued[j], 8, IPC_FLAG_NOWAIT), 0);
		long got = recv_type(q, cases[i].want, cases[i].flg);
		if (got != cases[i].got)
			utest_fail(__FILE__, __LINE__, "type rule", "case %u: got %ld, want %ld", i, got, cases[i].got);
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
	user_snprintf(line, sizeof line,
		      "\n     29445 %10d   666          12          1 %5ld     0     0     0     0     0 ", q,
		      sys_getpid());
	UT_EXPECT(contains(buf, line));

	shmdt((void *)a);
	shmctl(shm, IPC_CMD_REMOVE, 0);
	semctl(sem, 0, IPC_CMD_REMOVE, 0);
	msgctl(q, IPC_CMD_REMOVE, 0);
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
