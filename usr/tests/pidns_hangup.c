/* The kernel's own kill on a task's behalf, seen from a pid namespace:
 * a session leader that gives up its controlling terminal (TIOCNOTTY)
 * has the kernel send SIGHUP and SIGCONT to the terminal's foreground
 * group, as if the leader had sent them with kill.  The record names the
 * leader as the receiver's namespace knows it: by its number there when
 * the namespace holds it, by none (pid 0) when the leader sits in an
 * ancestor namespace, where the receiver cannot name it.
 *
 * A leader in a session of its own takes a pseudo terminal's slave as
 * its controlling terminal, makes its child's group the foreground one
 * and gives the terminal up; the child takes both signals by waiting for
 * them and ends with the number of the step that went wrong. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/termios.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/tmp/pidns_hangup_dev"

#define BIT(sig) (1ULL << ((sig)-1))

/* A devtmpfs with its ptmx and a devpts instance beside it, which the
 * ptmx finds. */
static int setup(void)
{
	static int mounted;
	if (mounted)
		return 1;
	sys_mkdirat(AT_FDCWD, "/tmp", 0755);
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	if (sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) != 0)
		return 0;
	sys_mkdirat(AT_FDCWD, DIR "/pts", 0755);
	if (sys_mount("devpts", DIR "/pts", "devpts", 0, "mode=0600") != 0)
		return 0;
	mounted = 1;
	return 1;
}

/* Where the receiver sits against the leader. */
enum place {
	SAME_NAMESPACE, /* the leader's child, in the leader's namespace */
	CHILD_INIT,	/* process 1 of a namespace the leader made */
	CHILD_OTHER,	/* process 2 there, its init beside it */
	NESTED_SAME,	/* both in a namespace below the first one */
};

struct row {
	const char *name;
	enum place place;
};

/* The receiver: both signals blocked and in a group of its own before it
 * says it is ready, then each record as the row expects it.  sender is
 * the pid the record must name. */
static int receive(int ready, int sender)
{
	unsigned long long both = BIT(SIGHUP) | BIT(SIGCONT);
	if (sys_rt_sigprocmask(SIG_BLOCK, &both, 0) || sys_setpgid(0, 0))
		return 10;
	char c = 1;
	if (sys_write(ready, &c, 1) != 1)
		return 11;
	static const int sigs[] = {SIGHUP, SIGCONT};
	for (unsigned i = 0; i < sizeof sigs / sizeof sigs[0]; i++) {
		unsigned long long one = BIT(sigs[i]);
		struct __kernel_timespec wait = {3, 0};
		siginfo_t info;
		memset(&info, 0xff, sizeof info);
		if (sys_rt_sigtimedwait(&one, &info, &wait) != sigs[i])
			return 12 + 4 * (int)i;
		if (info.si_code != SI_USER)
			return 13 + 4 * (int)i;
		if (info.si_pid != sender)
			return 14 + 4 * (int)i;
		if (info.si_uid != 0)
			return 15 + 4 * (int)i;
	}
	return 0;
}

/* The leader, in a session of its own with the slave as its controlling
 * terminal: starts the receiver where the row puts it, gives it the
 * terminal's foreground and the terminal up.  Its exit status is the
 * receiver's, or the step of its own that failed. */
static int lead(const struct row *r)
{
	if (sys_failed(syscall0(__NR_setsid)))
		return 1;
	int m = (int)sys_openat(AT_FDCWD, DIR "/ptmx", O_RDWR | O_NOCTTY, 0);
	unsigned n = 0;
	int zero = 0;
	if (m < 0 || sys_ioctl(m, TIOCGPTN, (unsigned long)&n) || sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero))
		return 2;
	char path[48];
	user_snprintf(path, sizeof path, DIR "/pts/%u", n);
	int s = (int)sys_openat(AT_FDCWD, path, O_RDWR, 0);
	int sid = 0;
	if (s < 0 || sys_ioctl(s, TIOCGSID, (unsigned long)&sid) || sid != (int)sys_getpid())
		return 3;

	int below = r->place == CHILD_INIT || r->place == CHILD_OTHER;
	if (below && sys_unshare(CLONE_NEWPID))
		return 4;
	/* An init that holds the namespace open until the leader goes. */
	int hold[2];
	if (sys_pipe2(hold, 0))
		return 5;
	long init = 0;
	if (r->place == CHILD_OTHER) {
		init = sys_fork();
		if (init == 0) {
			char c;
			sys_close(hold[1]);
			sys_read(hold[0], &c, 1);
			sys_exit_group(0);
		}
		if (init < 0)
			return 6;
	}
	sys_close(hold[0]);

	int ready[2];
	if (sys_pipe2(ready, 0))
		return 7;
	long child = sys_fork();
	if (child == 0) {
		sys_close(ready[0]);
		sys_close(m);
		sys_close(s);
		if (below && sys_getpid() != (r->place == CHILD_INIT ? 1 : 2))
			sys_exit_group(8);
		sys_exit_group(receive(ready[1], below ? 0 : (int)sys_getppid()));
	}
	sys_close(ready[1]);
	char c;
	int pgrp = (int)child;
	if (child < 0 || sys_read(ready[0], &c, 1) != 1)
		return 9;
	int step = 0;
	if (sys_ioctl(s, TIOCSPGRP, (unsigned long)&pgrp))
		step = 30;
	else if (sys_ioctl(s, TIOCNOTTY, 0))
		step = 31;
	if (step)
		sys_kill((int)child, SIGKILL);
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	sys_close(hold[1]);
	if (init > 0)
		sys_wait4((int)init, 0, 0, 0);
	if (step)
		return step;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

/* The leader's exit status; for a nested row the leader runs as process 1
 * of a namespace of its own, under a holder that relays its status. */
static int run(const struct row *r)
{
	long holder = sys_fork();
	if (holder == 0) {
		if (r->place != NESTED_SAME)
			sys_exit_group(lead(r));
		if (sys_unshare(CLONE_NEWPID))
			sys_exit_group(40);
		long leader = sys_fork();
		if (leader == 0)
			sys_exit_group(sys_getpid() == 1 ? lead(r) : 41);
		int status = -1;
		if (leader < 0 || sys_wait4((int)leader, &status, 0, 0) != leader)
			sys_exit_group(42);
		sys_exit_group(WIFEXITED(status) ? WEXITSTATUS(status) : 43);
	}
	int status = -1;
	if (holder < 0 || sys_wait4((int)holder, &status, 0, 0) != holder)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

static const struct row rows[] = {
	{"a receiver in the leader's namespace", SAME_NAMESPACE},
	{"the init of a namespace below the leader's", CHILD_INIT},
	{"a process other than init in a namespace below the leader's", CHILD_OTHER},
	{"both in a namespace below the first", NESTED_SAME},
};

UTEST(a_hangup_the_kernel_sends_for_a_leader_names_it_as_the_receiver_s_namespace_does)
{
	UT_ASSERT(setup());
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int code = run(&rows[i]);
		if (code)
			utest_fail(__FILE__, __LINE__, rows[i].name, "step %d failed", code);
	}
}
