/* What the System V IPC test programs share: the calls, a message and its
 * send and receive, a private queue and semaphore set, a child's state
 * and exit status, and a segment's attach count. */
#pragma once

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

static inline long msgget(int key, int flg)
{
	return syscall2(__NR_msgget, key, flg);
}

static inline long msgsnd(int id, const void *buf, unsigned long size, int flg)
{
	return syscall4(__NR_msgsnd, id, __SC(buf), __SC(size), flg);
}

static inline long msgrcv(int id, void *buf, unsigned long size, long type, int flg)
{
	return syscall5(__NR_msgrcv, id, __SC(buf), __SC(size), type, flg);
}

static inline long msgctl(int id, int cmd, void *buf)
{
	return syscall3(__NR_old_msgctl, id, cmd, __SC(buf));
}

static inline long semget(int key, int nsems, int flg)
{
	return syscall3(__NR_semget, key, nsems, flg);
}

static inline long semop(int id, struct sembuf *sops, unsigned int n)
{
	return syscall3(__NR_semop, id, __SC(sops), n);
}

static inline long semtimedop(int id, struct sembuf *sops, unsigned int n, const struct __kernel_timespec *ts)
{
	return syscall4(__NR_semtimedop, id, __SC(sops), n, __SC(ts));
}

static inline long semctl(int id, int num, int cmd, unsigned long arg)
{
	return syscall4(__NR_old_semctl, id, num, cmd, arg);
}

static inline long shmget(int key, unsigned long size, int flg)
{
	return syscall3(__NR_shmget, key, __SC(size), flg);
}

static inline long shmat(int id, const void *addr, int flg)
{
	return syscall3(__NR_shmat, id, __SC(addr), flg);
}

static inline long shmdt(const void *addr)
{
	return syscall1(__NR_shmdt, __SC(addr));
}

static inline long shmctl(int id, int cmd, void *buf)
{
	return syscall3(__NR_old_shmctl, id, cmd, __SC(buf));
}

/* A message of up to 200 bytes. */
struct msg {
	long type;
	char text[200];
};

static inline long send(int id, long type, unsigned long size, int flg)
{
	struct msg m = {type, {0}};
	memset(m.text, (int)type, sizeof m.text);
	return msgsnd(id, &m, size, flg);
}

/* The type of the message msgrcv picks, or its error. */
static inline long recv_type(int id, long type, int flg)
{
	struct msg m = {0, {0}};
	long r = msgrcv(id, &m, sizeof m.text, type, flg | IPC_FLAG_NOWAIT);
	return r < 0 ? r : m.type;
}

static inline int new_queue(void)
{
	return (int)msgget(IPC_KEY_PRIVATE, 0600);
}

/* Whether needle occurs in text. */
static inline int contains(const char *text, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *text; text++)
		if (strncmp(text, needle, n) == 0)
			return 1;
	return 0;
}

/* Cuts text after its first line. */
static inline void first_line(char *text)
{
	char *nl = strchr(text, '\n');
	if (nl)
		nl[1] = 0;
}

/* The state letter of a process in /proc/PID/stat, or 0. */
static inline char proc_state(long pid)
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

/* Gives the processor away until the process sleeps in the kernel, as
 * /proc (mounted here when no case did yet) shows it. */
static inline int asleep(long pid)
{
	if (!utest_mount_proc())
		return 0;
	for (int i = 0; i < 2000; i++) {
		if (proc_state(pid) == 'S')
			return 1;
		sys_sched_yield();
	}
	return 0;
}

/* The exit status of the child, or -1 when it did not exit normally. */
static inline int reap(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static inline int new_set(int nsems)
{
	return (int)semget(IPC_KEY_PRIVATE, nsems, 0600);
}

static inline long op1(int id, int num, int op, int flg)
{
	struct sembuf s = {(unsigned short)num, (short)op, (short)flg};
	return semop(id, &s, 1);
}

static inline long value(int id, int num)
{
	return semctl(id, num, SEM_CMD_GET_VALUE, 0);
}

static inline unsigned long nattch(int id)
{
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	if (shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds))
		return ~0ul;
	return ds.shm_nattch;
}
