/* The user benchmarks of waits and messages within one program: futexes,
 * a POSIX message queue and System V semaphores, messages and shared
 * memory. */
#include <ovrin/fcntl.h>
#include <ovrin/futex.h>
#include <ovrin/mqueue.h>
#include <ovrin/msg.h>
#include <ovrin/sem.h>
#include <ovrin/shm.h>
#include <user/string.h>
#include <user/thread.h>
#include "ubench.h"

/* A private futex woken with nobody waiting: the key, the hash and an
 * empty bucket. */
static volatile int futex_word;

void bench_futex_wake(long n)
{
	if (sys_futex(&futex_word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0) != 0)
		fail("futex wake", -1);
	phase("futex_wake", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_futex(&futex_word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	stop();
}

/* A wait on a word that no longer holds the value: the check and -EAGAIN. */
void bench_futex_wait_changed(long n)
{
	futex_word = 1;
	if (sys_futex(&futex_word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0) != -EAGAIN)
		fail("futex wait", -1);
	phase("futex_wait_changed", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_futex(&futex_word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	stop();
	futex_word = 0;
}

/* Two threads of one process hand a turn back and forth: each sets the
 * word to the other's number, wakes it and waits for its own.  A round
 * trip is two waits, two wakes and two thread switches (no change of
 * address space). */
static volatile int turn;
static volatile long rounds_left;
static unsigned long long partner_stack[1024];
static struct user_thread partner;

static void pass_turn(int to, int mine)
{
	turn = to;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	while (turn != mine)
		sys_futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, to, 0, 0, 0);
}

static int partner_fn(void *arg)
{
	(void)arg;
	while (turn != 2)
		sys_futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, turn, 0, 0, 0);
	while (rounds_left > 0)
		pass_turn(1, 2);
	turn = 1;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	return 0;
}

void bench_futex_rtt(long n)
{
	turn = 1;
	rounds_left = n + WARMUP + 1;
	check("thread", user_thread_start(&partner, partner_fn, 0, partner_stack, sizeof partner_stack, 0));
	for (int i = 0; i < WARMUP; i++) {
		rounds_left--;
		pass_turn(2, 1);
	}
	struct rusage before, after;
	usage(&before);
	phase("futex_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		rounds_left--;
		pass_turn(2, 1);
	}
	stop();
	usage(&after);
	count("futex_rtt", "switches-of-caller",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	rounds_left = 0;
	turn = 2;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	user_thread_join(&partner);
}

/* A 64-byte message sent to a POSIX queue and received back by the same
 * process, which never blocks. */
void bench_mq_pair(long n)
{
	struct mq_attr attr;
	char buf[64];
	memset(&attr, 0, sizeof attr);
	attr.mq_maxmsg = 4;
	attr.mq_msgsize = sizeof buf;
	memset(buf, 'm', sizeof buf);
	sys_mq_unlink("ubench");
	int q = (int)check("mq_open", sys_mq_open("ubench", O_RDWR | O_CREAT | O_EXCL, 0600, &attr));
	for (int i = 0; i < WARMUP; i++) {
		check("mq_timedsend", sys_mq_timedsend(q, buf, sizeof buf, 1, 0));
		check("mq_timedreceive", sys_mq_timedreceive(q, buf, sizeof buf, 0, 0));
	}
	phase("mq_pair", n, "pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_mq_timedsend(q, buf, sizeof buf, 1, 0);
		sys_mq_timedreceive(q, buf, sizeof buf, 0, 0);
	}
	stop();
	sys_close(q);
	check("mq_unlink", sys_mq_unlink("ubench"));
}

/* System V IPC in one process that never sleeps: a semaphore taken and
 * given back (-1, +1), a 64-byte message sent and received back, and a
 * one-page segment attached and detached. */
static int sysv_id;
static struct sembuf sysv_ops[2] = {{0, -1, 0}, {0, 1, 0}};
static struct {
	long type;
	char text[64];
} sysv_msg = {1, {0}};

static void semop_pair_step(void)
{
	syscall3(__NR_semop, sysv_id, __SC(&sysv_ops[0]), 1);
	syscall3(__NR_semop, sysv_id, __SC(&sysv_ops[1]), 1);
}

static void msg_pair_step(void)
{
	syscall4(__NR_msgsnd, sysv_id, __SC(&sysv_msg), sizeof sysv_msg.text, IPC_FLAG_NOWAIT);
	syscall5(__NR_msgrcv, sysv_id, __SC(&sysv_msg), sizeof sysv_msg.text, 0, IPC_FLAG_NOWAIT);
}

static void shmat_dt_step(void)
{
	long a = syscall3(__NR_shmat, sysv_id, 0, 0);
	syscall1(__NR_shmdt, a);
}

void bench_semop_pair(long n)
{
	sysv_id = (int)check("semget", syscall3(__NR_semget, IPC_KEY_PRIVATE, 1, 0600));
	check("semctl", syscall4(__NR_old_semctl, sysv_id, 0, SEM_CMD_SET_VALUE, 1));
	repeat("semop_pair", n, "pairs", semop_pair_step);
	check("semop left the value", syscall4(__NR_old_semctl, sysv_id, 0, SEM_CMD_GET_VALUE, 0) == 1 ? 0 : -1);
	syscall4(__NR_old_semctl, sysv_id, 0, IPC_CMD_REMOVE, 0);
}

void bench_msg_pair(long n)
{
	sysv_id = (int)check("msgget", syscall2(__NR_msgget, IPC_KEY_PRIVATE, 0600));
	repeat("msg_pair", n, "pairs", msg_pair_step);
	check("msgrcv", syscall5(__NR_msgrcv, sysv_id, __SC(&sysv_msg), 64, 0, IPC_FLAG_NOWAIT) == -ENOMSG ? 0 : -1);
	syscall3(__NR_old_msgctl, sysv_id, IPC_CMD_REMOVE, 0);
}

void bench_shmat_dt(long n)
{
	sysv_id = (int)check("shmget", syscall3(__NR_shmget, IPC_KEY_PRIVATE, 4096, 0600));
	repeat("shmat_dt", n, "pairs", shmat_dt_step);
	syscall3(__NR_old_shmctl, sysv_id, IPC_CMD_REMOVE, 0);
}
