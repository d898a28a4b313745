/* A fault of the system-call fuzzer's own (seed 266, phase root): a
 * worker's audit rules for every call stayed loaded, so every call's
 * exit wrote records into a backlog that a worker registered as the
 * daemon never read; each record waited out the backlog's wait, and no
 * later call of that phase, or of the two after it, completed.  The
 * monitor's audit reset now takes every rule away with the backlog's
 * limits, whatever list the rules are on.
 * And seed 382: a process that had left its worker's group registered
 * itself as the daemon and was stopped, so every audited call waited out
 * the backlog for the rest of the phase and no worker finished its set-up
 * again.  A daemon that cannot read (stopped, or of no worker's group
 * the monitor names) is ended. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/syscall.h>
#include <user/test.h>

#include "audit_fixture.h"
#include "../fuzz/runtime.h"

static int rules_loaded(int fd)
{
	if (request(fd, AUDIT_REQ_LIST_RULES, 0, 0) != 0)
		return -1;
	int listed = 0;
	while (recv_type(fd, 0) > 0 && reply.h.nlmsg_type == AUDIT_REQ_LIST_RULES)
		listed++;
	return reply.h.nlmsg_type == NLMSG_DONE ? listed : -1;
}

UTEST(the_audit_reset_takes_every_rule_and_the_long_backlog_wait_away)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	s.backlog_limit = 2;
	s.backlog_wait_time = 60000;
	UT_ASSERT(set_status((int)fd,
			     AUDIT_STATUS_ENABLED | AUDIT_STATUS_BACKLOG_LIMIT | AUDIT_STATUS_BACKLOG_WAIT_TIME,
			     &s) == 0);
	/* What a worker leaves: rules on the exit and task lists, every
	 * call's and one call's, with and without a key. */
	static const struct {
		unsigned int list, nr;
		const char *key;
	} rules[] = {
		{AUDIT_FILTER_EXIT, ~0u, 0},
		{AUDIT_FILTER_EXIT, __NR_getpid, "fz"},
		{AUDIT_FILTER_TASK, ~0u, 0},
	};
	for (unsigned int i = 0; i < sizeof rules / sizeof rules[0]; i++) {
		unsigned int len = make_rule(&rule.r, rules[i].list, rules[i].nr, rules[i].key);
		if (rules[i].nr == ~0u && rules[i].list == AUDIT_FILTER_EXIT)
			memset(rule.r.mask, 0xff, sizeof rule.r.mask);
		UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	}
	UT_ASSERT(rules_loaded((int)fd) == (int)(sizeof rules / sizeof rules[0]));

	fz_env_reset_audit();

	UT_EXPECT_EQ(rules_loaded((int)fd), 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.backlog_limit, 64u);
	UT_EXPECT_EQ(s.backlog_wait_time, 250u);
	UT_EXPECT_EQ(s.enabled, 1u);
	sys_close((int)fd);
}

static void nap_10ms(void)
{
	struct __kernel_timespec ts = {0, 10000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* A child registered as the daemon, in a session of its own, stopped
 * when want_stop says; its pid. */
static long daemon_child(int want_stop)
{
	long pid = sys_fork();
	if (pid)
		return pid;
	syscall0(__NR_setsid);
	long fd = audit_socket(0);
	if (fd < 0 || register_daemon((int)fd, (unsigned int)sys_getpid()) != 0)
		sys_exit_group(1);
	if (want_stop)
		sys_kill(sys_getpid(), SIGSTOP);
	for (;;)
		syscall0(__NR_pause);
}

static unsigned int daemon_pid(void)
{
	long fd = audit_socket(0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	int ok = fd >= 0 && get_status((int)fd, &s);
	sys_close((int)fd);
	return ok ? s.pid : ~0u;
}

/* Waits (in 10 ms naps, up to a second) for the daemon to be pid. */
static int daemon_becomes(unsigned int pid)
{
	for (int i = 0; i < 100; i++) {
		if (daemon_pid() == pid)
			return 1;
		nap_10ms();
	}
	return 0;
}

/* The child reaped within a second (its pid), or 0. */
static long reaped(long pid, int *status)
{
	for (int i = 0; i < 100; i++) {
		long got = sys_wait4(pid, status, WNOHANG, 0);
		if (got)
			return got;
		nap_10ms();
	}
	return 0;
}

UTEST(a_daemon_that_cannot_read_is_ended_and_one_of_a_worker_kept)
{
	UT_ASSERT(utest_mount_proc());
	static const struct {
		int stopped, of_a_worker, ended;
	} cases[] = {
		{1, 0, 1}, /* stopped: whoever it is */
		{1, 1, 1},
		{0, 0, 1}, /* running, but of no worker's group */
		{0, 1, 0}, /* a worker's own: it reads when it will */
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long pid = daemon_child(cases[i].stopped);
		UT_ASSERT(pid > 0);
		if (!daemon_becomes((unsigned int)pid)) {
			utest_fail(__FILE__, __LINE__, "registered", "case %u: the daemon is %u", i, daemon_pid());
			sys_kill((int)pid, SIGKILL);
			sys_wait4(pid, 0, 0, 0);
			continue;
		}
		if (cases[i].stopped) {
			int st;
			UT_EXPECT_EQ(sys_wait4(pid, &st, WUNTRACED, 0), pid);
		}
		/* The daemon's group, or only another's. */
		unsigned int groups[1] = {cases[i].of_a_worker ? (unsigned int)pid : (unsigned int)sys_getpid()};
		if (cases[i].stopped && !cases[i].of_a_worker)
			fz_env_reset_audit();
		else
			fz_env_reset_audit_daemon(groups, 1);
		int status = 0;
		long got = reaped(pid, &status);
		if (cases[i].ended) {
			if (got != pid || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
				utest_fail(__FILE__, __LINE__, "ended", "case %u: wait %ld status %#x", i, got, status);
				sys_kill((int)pid, SIGKILL);
				sys_wait4(pid, &status, 0, 0);
			}
		} else {
			UT_EXPECT_EQ(got, 0);
			UT_EXPECT_EQ(daemon_pid(), (unsigned int)pid);
			sys_kill((int)pid, SIGKILL);
			sys_wait4(pid, &status, 0, 0);
		}
	}
	/* What the last case registered went with its process: another
	 * process may register (each case's first check says so for the
	 * one before). */
	long pid = daemon_child(0);
	UT_ASSERT(pid > 0);
	UT_EXPECT(daemon_becomes((unsigned int)pid));
	sys_kill((int)pid, SIGKILL);
	sys_wait4(pid, 0, 0, 0);
}
