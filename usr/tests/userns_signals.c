/* The uid a signal's record names, as the receiver's user namespace knows
 * it: a sender's own id mapped at queueing (kill, tkill, a pidfd without
 * a record), a record the sender wrote converted from its namespace to
 * the receiver's (rt_sigqueueinfo, rt_tgsigqueueinfo, a pidfd with a
 * record), the overflow id for what the receiver's namespace lacks, a
 * child's exit or stop naming the child as its parent knows it (once,
 * not converted again from the child's namespace), and a timer's record,
 * which names nobody, left as it is; and a message queue's notice, which
 * names the process that sent the message.
 *
 * The namespace of each row maps its 0 onto 1000 outside, as
 * `unshare -U -r` run by user 1000 does; a receiver "outside" is user
 * 1000 of the initial namespace. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define OUTSIDE_ID 1000
#define OVERFLOW_ID 65534
#define VALUE 0x5151
#define QUEUE "userns_signals"

enum sender {
	SELF,		 /* the receiver itself */
	HOST_ROOT,	 /* root of the initial namespace */
	HOST_USER,	 /* user 1000 of the initial namespace */
	PEER_IN_NS,	 /* user 1000 as 0 of a namespace of its own */
	CHILD,		 /* the receiver's child, in the receiver's namespace */
	CHILD_ENTERS_NS, /* the receiver's child, which makes a namespace first */
};

enum how { KILL, TKILL, SIGQUEUE, TGSIGQUEUE, PIDFD, PIDFD_RECORD, TIMER, CHILD_EXIT, CHILD_STOP, MQ_NOTIFY };

static const int code_of[] = {
	[KILL] = SI_USER,	    [TKILL] = SI_TKILL,	       [SIGQUEUE] = SI_QUEUE, [TGSIGQUEUE] = SI_QUEUE,
	[PIDFD] = SI_USER,	    [PIDFD_RECORD] = SI_QUEUE, [TIMER] = SI_TIMER,    [CHILD_EXIT] = CLD_EXITED,
	[CHILD_STOP] = CLD_STOPPED, [MQ_NOTIFY] = SI_MESGQ,
};

static const struct row {
	const char *name;
	int inside; /* the receiver is 0 of a new namespace */
	enum sender from;
	enum how how;
	unsigned int record_uid; /* what a record the sender writes names */
	unsigned int uid;	 /* what the receiver reads */
} rows[] = {
	{"kill of itself inside", 1, SELF, KILL, 0, 0},
	{"tkill of itself inside", 1, SELF, TKILL, 0, 0},
	{"pidfd_send_signal of itself inside", 1, SELF, PIDFD, 0, 0},
	{"rt_sigqueueinfo of itself inside", 1, SELF, SIGQUEUE, 0, 0},
	{"a timer inside (its overrun where a uid would be)", 1, SELF, TIMER, 0, 0},
	{"kill by host root", 1, HOST_ROOT, KILL, 0, OVERFLOW_ID},
	{"rt_sigqueueinfo by host root naming root", 1, HOST_ROOT, SIGQUEUE, 0, OVERFLOW_ID},
	{"rt_tgsigqueueinfo by host root naming root", 1, HOST_ROOT, TGSIGQUEUE, 0, OVERFLOW_ID},
	{"kill by the namespace's owner outside", 1, HOST_USER, KILL, 0, 0},
	{"tkill by the namespace's owner outside", 1, HOST_USER, TKILL, 0, 0},
	{"a pidfd record by the owner naming itself", 1, HOST_USER, PIDFD_RECORD, OUTSIDE_ID, 0},
	{"rt_sigqueueinfo from another namespace naming its 0", 1, PEER_IN_NS, SIGQUEUE, 0, 0},
	{"rt_sigqueueinfo naming an id its sender's namespace lacks", 1, PEER_IN_NS, SIGQUEUE, 5, OVERFLOW_ID},
	{"kill out of a namespace", 0, PEER_IN_NS, KILL, 0, OUTSIDE_ID},
	{"tkill out of a namespace", 0, PEER_IN_NS, TKILL, 0, OUTSIDE_ID},
	{"rt_sigqueueinfo out of a namespace naming its 0", 0, PEER_IN_NS, SIGQUEUE, 0, OUTSIDE_ID},
	{"a pidfd record out of a namespace naming its 0", 0, PEER_IN_NS, PIDFD_RECORD, 0, OUTSIDE_ID},
	{"kill by host root outside", 0, HOST_ROOT, KILL, 0, 0},
	{"a message queue's notice of a message from outside", 1, HOST_USER, MQ_NOTIFY, 0, 0},
	{"a message queue's notice of a message from a namespace", 0, PEER_IN_NS, MQ_NOTIFY, 0, OUTSIDE_ID},
	{"SIGCHLD of a child's exit inside", 1, CHILD, CHILD_EXIT, 0, 0},
	{"SIGCHLD of the exit of a child in a namespace", 0, CHILD_ENTERS_NS, CHILD_EXIT, 0, OUTSIDE_ID},
	{"SIGCHLD of the stop of a child in a namespace", 0, CHILD_ENTERS_NS, CHILD_STOP, 0, OUTSIDE_ID},
};

static const unsigned long long waited = 1ULL << (SIGUSR1 - 1) | 1ULL << (SIGCHLD - 1);

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

/* 0 of a new namespace whose 0 is the caller's own id outside. */
static int enter_namespace(void)
{
	char line[24];
	user_snprintf(line, sizeof line, "0 %u 1\n", OUTSIDE_ID);
	return !sys_unshare(CLONE_NEWUSER) && write_text("/proc/self/uid_map", line) > 0 &&
	       write_text("/proc/self/setgroups", "deny") > 0 && write_text("/proc/self/gid_map", line) > 0;
}

/* User 1000 of the initial namespace, and 0 of a new one when inside. */
static int become(int inside)
{
	if (sys_setgroups(0, 0) || sys_setresgid(OUTSIDE_ID, OUTSIDE_ID, OUTSIDE_ID) ||
	    sys_setresuid(OUTSIDE_ID, OUTSIDE_ID, OUTSIDE_ID))
		return 0;
	/* As a program user 1000 started would be: its /proc files its own. */
	if (syscall2(__NR_prctl, PR_SET_DUMPABLE, 1))
		return 0;
	return !inside || enter_namespace();
}

static long send(const struct row *row, int pid)
{
	siginfo_t info;
	memset(&info, 0, sizeof info);
	info.si_signo = SIGUSR1;
	info.si_code = SI_QUEUE;
	info.si_pid = (int)sys_getpid();
	info.si_uid = row->record_uid;
	info.si_value.sival_int = VALUE;
	long pidfd;
	switch (row->how) {
	case KILL:
		return sys_kill(pid, SIGUSR1);
	case TKILL:
		return syscall2(__NR_tkill, pid, SIGUSR1);
	case SIGQUEUE:
		return syscall3(__NR_rt_sigqueueinfo, pid, SIGUSR1, __SC(&info));
	case TGSIGQUEUE:
		return syscall4(__NR_rt_tgsigqueueinfo, pid, pid, SIGUSR1, __SC(&info));
	case PIDFD:
	case PIDFD_RECORD:
		pidfd = syscall2(__NR_pidfd_open, pid, 0);
		if (pidfd < 0)
			return pidfd;
		return syscall4(__NR_pidfd_send_signal, pidfd, SIGUSR1, row->how == PIDFD ? 0 : __SC(&info), 0);
	case MQ_NOTIFY: {
		/* A message into the receiver's empty queue. */
		long q = syscall4(__NR_mq_open, __SC(QUEUE), O_WRONLY, 0, 0);
		return q < 0 ? q : syscall5(__NR_mq_timedsend, q, __SC("m"), 1, 0, 0);
	}
	case TIMER: {
		struct sigevent ev;
		memset(&ev, 0, sizeof ev);
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIGUSR1;
		ev.sigev_value.sival_int = VALUE;
		int id = -1;
		long r = syscall3(__NR_timer_create, CLOCK_MONOTONIC, __SC(&ev), __SC(&id));
		struct __kernel_itimerspec when = {.it_value = {.tv_nsec = 1000000}};
		return r ? r : syscall4(__NR_timer_settime, id, 0, __SC(&when), 0);
	}
	default:
		return -EINVAL;
	}
}

/* The receiver's child: leaves, or stops and waits to be killed. */
static void __attribute__((noreturn)) child(const struct row *row)
{
	if (row->from == CHILD_ENTERS_NS && !enter_namespace())
		sys_exit_group(90);
	if (row->how == CHILD_STOP)
		sys_kill((int)sys_getpid(), SIGSTOP);
	sys_exit_group(7);
}

/* In a child of the case: takes the row's identity, says so with its
 * ready byte, and writes the record of the first signal it waits for. */
static void __attribute__((noreturn)) receive(const struct row *row, int report)
{
	unsigned long long mask = waited;
	sys_rt_sigprocmask(SIG_BLOCK, &mask, 0);
	if (!become(row->inside))
		sys_exit_group(91);
	long kid = -1;
	if (row->how == MQ_NOTIFY) {
		/* Its queue, which tells it of the first message. */
		struct sigevent ev;
		memset(&ev, 0, sizeof ev);
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIGUSR1;
		ev.sigev_value.sival_int = VALUE;
		syscall1(__NR_mq_unlink, __SC(QUEUE));
		long q = syscall4(__NR_mq_open, __SC(QUEUE), O_RDONLY | O_CREAT, 0666, 0);
		if (q < 0 || syscall2(__NR_mq_notify, q, __SC(&ev)))
			sys_exit_group(96);
	}
	if (row->from == SELF && send(row, (int)sys_getpid()))
		sys_exit_group(92);
	if (row->from == CHILD || row->from == CHILD_ENTERS_NS) {
		kid = sys_fork();
		if (kid == 0)
			child(row);
	}
	sys_write(report, "r", 1);
	siginfo_t si;
	memset(&si, 0, sizeof si);
	struct __kernel_timespec limit = {.tv_sec = 5};
	if (sys_rt_sigtimedwait(&mask, &si, &limit) < 0)
		sys_exit_group(93);
	sys_write(report, &si, sizeof si);
	if (kid > 0) {
		sys_kill((int)kid, SIGKILL);
		sys_wait4((int)kid, 0, 0, 0);
	}
	sys_exit_group(0);
}

/* The sender of a row that is neither the receiver nor its child. */
static long send_from(const struct row *row, int pid)
{
	if (row->from == HOST_ROOT)
		return send(row, pid);
	long s = sys_fork();
	if (s == 0) {
		if (!become(row->from == PEER_IN_NS))
			sys_exit_group(94);
		sys_exit_group(send(row, pid) ? 95 : 0);
	}
	int status = -1;
	sys_wait4((int)s, &status, 0, 0);
	return status;
}

UTEST(a_signal_names_its_sender_as_the_receivers_namespace_knows_it)
{
	UT_ASSERT(utest_mount_proc());
	/* User 1000 makes its namespace itself, as unshare -U -r does. */
	UT_ASSERT(write_text("/proc/sys/kernel/unprivileged_userns_clone", "1") == 1);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		const struct row *row = &rows[i];
		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			sys_close(p[0]);
			receive(row, p[1]);
		}
		sys_close(p[1]);
		char ready = 0;
		siginfo_t si;
		memset(&si, 0, sizeof si);
		long sent = 0;
		if (sys_read(p[0], &ready, 1) == 1 && row->from != SELF && row->from != CHILD &&
		    row->from != CHILD_ENTERS_NS)
			sent = send_from(row, (int)pid);
		long got = sys_read(p[0], &si, sizeof si);
		sys_close(p[0]);
		int status = -1;
		sys_wait4((int)pid, &status, 0, 0);
		if (sent || got != (long)sizeof si || status) {
			utest_fail(__FILE__, __LINE__, row->name, "sent %ld, record of %ld bytes, receiver status %#x",
				   sent, got, status);
			continue;
		}
		int want_sig = row->how == CHILD_EXIT || row->how == CHILD_STOP ? SIGCHLD : SIGUSR1;
		if (si.si_signo != want_sig || si.si_code != code_of[row->how] || si.si_uid != row->uid)
			utest_fail(__FILE__, __LINE__, row->name, "signal %d code %d uid %u, not %d %d %u", si.si_signo,
				   si.si_code, si.si_uid, want_sig, code_of[row->how], row->uid);
		/* What rides past the uid is the sender's, as it gave it. */
		if (code_of[row->how] == SI_QUEUE || row->how == TIMER || row->how == MQ_NOTIFY)
			UT_EXPECT_EQ(si.si_value.sival_int, VALUE);
	}
	write_text("/proc/sys/kernel/unprivileged_userns_clone", "0");
}
