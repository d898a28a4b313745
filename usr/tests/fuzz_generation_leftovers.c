/* A fault of the system-call fuzzer's own (seed 259 and most others, the
 * whole of the root phase): a worker's calls registered a socket of its
 * as the audit daemon and forked a child that stopped.  The worker's
 * generation ended, the child lived on in its group, stopped, until the
 * phase's end, and with it the socket, which nobody read: the backlog
 * stayed over its limit and every call that made an audit record waited
 * its second there, a few hundred calls a second for the rest of the
 * phase.  What a generation leaves in its group now goes when its worker
 * is waited for.  It registers an audit daemon: it runs only as process 1
 * of its own boot. */
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/netlink.h>
#include <ovrin/poll.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/runtime.h"

static void pause_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

static long audit_socket(void)
{
	return sys_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT);
}

static long audit_send(int fd, __u16 type, const void *payload, __u32 len)
{
	struct {
		struct nlmsghdr h;
		char body[64];
	} m;
	memset(&m, 0, sizeof m);
	m.h.nlmsg_len = (__u32)sizeof m.h + len;
	m.h.nlmsg_type = type;
	m.h.nlmsg_flags = NLM_F_REQUEST;
	memcpy(m.body, payload, len);
	struct sockaddr_nl to = {.nl_family = AF_NETLINK};
	return sys_sendto(fd, &m, m.h.nlmsg_len, 0, (const struct sockaddr *)&to, sizeof to);
}

/* The kernel's audit daemon, as it says: its pid, 0 for none, or -errno. */
static long audit_daemon(void)
{
	long fd = audit_socket();
	if (fd < 0)
		return fd;
	long r = audit_send((int)fd, AUDIT_REQ_GET_STATUS, 0, 0);
	static __u32 reply[64];
	/* The reply comes from a thread of the kernel's. */
	struct pollfd in = {.fd = (int)fd, .events = POLLIN};
	if (r >= 0)
		r = syscall3(__NR_poll, __SC(&in), 1, 2000);
	if (r > 0)
		r = sys_recvfrom((int)fd, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
	else if (!r)
		r = -ETIMEDOUT;
	sys_close((int)fd);
	if (r < 0)
		return r;
	const struct nlmsghdr *h = (const struct nlmsghdr *)reply;
	if (h->nlmsg_type != AUDIT_REQ_GET_STATUS || r < (long)(sizeof *h + sizeof(struct audit_status)))
		return -EPROTO;
	return ((const struct audit_status *)(h + 1))->pid;
}

/* A generation as the fuzzer's calls made it: the worker registers its
 * socket as the daemon, forks a child that stops with the socket, tells
 * the child's pid and ends. */
static void generation(int report)
{
	syscall0(__NR_setsid);
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_AUDIT);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.mask = AUDIT_STATUS_PID;
	s.pid = (__u32)sys_getpid();
	if (fd < 0 || audit_send((int)fd, AUDIT_REQ_SET_STATUS, &s, sizeof s) < 0)
		sys_exit_group(1);
	long child = sys_fork();
	if (child == 0) {
		for (;;)
			sys_kill((int)sys_getpid(), 19 /* SIGSTOP */);
	}
	int status;
	if (child < 0 || sys_wait4((int)child, &status, WUNTRACED, 0) != child || !WIFSTOPPED(status))
		sys_exit_group(1);
	sys_write(report, &child, sizeof child);
	sys_exit_group(0);
}

UTEST(what_a_generation_leaves_in_its_group_goes_with_it)
{
	if (sys_getpid() != 1) {
		user_printf("fuzz_generation_leftovers: skipped: not process 1 of its own boot\n");
		return;
	}
	/* The fuzzer's audit settings: on, a backlog of 64, a second's wait. */
	fz_env_reset_audit();
	int p[2];
	UT_ASSERT(sys_pipe2(p, O_CLOEXEC) == 0);
	long worker = sys_fork();
	if (worker == 0)
		generation(p[1]);
	UT_ASSERT(worker > 0);
	sys_close(p[1]);
	long child = 0;
	UT_ASSERT(sys_read(p[0], &child, sizeof child) == sizeof child);
	sys_close(p[0]);
	int status = 0;
	UT_ASSERT(sys_wait4((int)worker, &status, 0, 0) == worker);
	UT_ASSERT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	UT_EXPECT_EQ(audit_daemon(), worker);

	fz_generation_end(worker);

	/* The stopped child, ours now, is gone... */
	long w = 0;
	for (int i = 0; i < 100 && !(w = sys_wait4((int)child, &status, WNOHANG | WUNTRACED, 0)); i++)
		pause_ms(10);
	UT_EXPECT_EQ(w, child);
	UT_EXPECT(w == child && WIFSIGNALED(status) && WTERMSIG(status) == 9);
	/* ... and with it the daemon's socket: the kernel lets the daemon go
	 * at its next record, which no longer waits for a reader. */
	long fd = audit_socket();
	UT_ASSERT(fd >= 0);
	long daemon = worker;
	for (int i = 0; i < 100 && daemon == worker; i++) {
		static const char text[] = "fuzz_generation_leftovers";
		audit_send((int)fd, AUDIT_FIRST_USER_MSG, text, sizeof text);
		pause_ms(10);
		daemon = audit_daemon();
	}
	sys_close((int)fd);
	UT_EXPECT_EQ(daemon, 0);
}
