/* What the UNIX-domain socket test programs share: addresses, binding,
 * connecting and listening by name, descriptors and credentials sent and
 * received, children that report through their exit status, and the
 * sockets in use as /proc/net/sockstat counts them. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/uio.h>
#include <ovrin/un.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define USER 1000
#define OVERFLOW_ID 65534
#define DIR "/unix.d"
#define BAD_POINTER ((void *)8)

/* An address for name (a path, or an abstract name without its leading
 * NUL): its length. */
static inline int addr_of(struct sockaddr_un *a, const char *name, int abstract)
{
	memset(a, 0, sizeof *a);
	a->sun_family = AF_UNIX;
	int n = (int)strlen(name);
	if (abstract) {
		memcpy(a->sun_path + 1, name, (__kernel_size_t)n);
		return 2 + 1 + n;
	}
	memcpy(a->sun_path, name, (__kernel_size_t)n);
	return 2 + n + 1;
}

static inline long bind_name(long fd, const char *name, int abstract)
{
	struct sockaddr_un a;
	int len = addr_of(&a, name, abstract);
	return sys_bind((int)fd, (struct sockaddr *)&a, len);
}

static inline long connect_name(long fd, const char *name, int abstract)
{
	struct sockaddr_un a;
	int len = addr_of(&a, name, abstract);
	return sys_connect((int)fd, (struct sockaddr *)&a, len);
}

/* A stream or sequenced-packet listener on an abstract name. */
static inline long listener(int type, const char *name, int backlog)
{
	long l = sys_socket(AF_UNIX, type, 0);
	if (l < 0 || bind_name(l, name, 1) || sys_listen((int)l, backlog))
		return -1;
	return l;
}

static inline long do_poll(long fd, short events)
{
	struct pollfd p = {(int)fd, events, 0};
	long r = syscall3(__NR_poll, (long)&p, 1, 0);
	return r < 0 ? r : p.revents;
}

static inline long fcntl(long fd, int cmd, long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

/* The lowest free descriptor: what the next one opened gets. */
static inline long lowest_free_fd(void)
{
	long fd = sys_dup(0);
	sys_close((int)fd);
	return fd;
}

/* One byte with n descriptors (and, when creds, an SCM_CREDENTIALS
 * message before them). */
static inline long send_with(long sock, const int *fds, int n, const struct ucred *creds, unsigned flags)
{
	union {
		char buf[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(260 * sizeof(int))];
		struct cmsghdr align;
	} u;
	char data = 'F';
	struct iovec iov = {&data, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	memset(&u, 0, sizeof u);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = u.buf;
	struct cmsghdr *cm = (struct cmsghdr *)u.buf;
	if (creds) {
		cm->cmsg_level = SOL_SOCKET;
		cm->cmsg_type = SCM_CREDENTIALS;
		cm->cmsg_len = CMSG_LEN(sizeof *creds);
		memcpy(CMSG_DATA(cm), creds, sizeof *creds);
		msg.msg_controllen += CMSG_SPACE(sizeof *creds);
		cm = (struct cmsghdr *)(u.buf + CMSG_SPACE(sizeof *creds));
	}
	if (n) {
		cm->cmsg_level = SOL_SOCKET;
		cm->cmsg_type = SCM_RIGHTS;
		cm->cmsg_len = CMSG_LEN((unsigned)n * sizeof(int));
		memcpy(CMSG_DATA(cm), fds, (unsigned)n * sizeof(int));
		msg.msg_controllen += CMSG_SPACE((unsigned)n * sizeof(int));
	}
	if (!msg.msg_controllen)
		msg.msg_control = 0;
	return sys_sendmsg((int)sock, &msg, flags);
}

/* One byte with two SCM_RIGHTS lists of a and b descriptors from fds. */
static inline long send_two_lists(long sock, const int *fds, int a, int b)
{
	static union {
		char buf[2 * CMSG_SPACE(260 * sizeof(int))];
		struct cmsghdr align;
	} u;
	char data = 'T';
	struct iovec iov = {&data, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	memset(&u, 0, sizeof u);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = u.buf;
	struct cmsghdr *cm = (struct cmsghdr *)u.buf;
	for (int n = a, k = 0; k < 2; n = b, k++) {
		cm->cmsg_level = SOL_SOCKET;
		cm->cmsg_type = SCM_RIGHTS;
		cm->cmsg_len = CMSG_LEN((unsigned)n * sizeof(int));
		memcpy(CMSG_DATA(cm), fds, (unsigned)n * sizeof(int));
		msg.msg_controllen += CMSG_SPACE((unsigned)n * sizeof(int));
		cm = (struct cmsghdr *)(u.buf + msg.msg_controllen);
	}
	return sys_sendmsg((int)sock, &msg, MSG_DONTWAIT);
}

static inline long send_fds(long sock, const int *fds, int n)
{
	return send_with(sock, fds, n, 0, MSG_DONTWAIT);
}

/* What one read gives: its data byte count, the descriptors (up to max)
 * and credentials received, the message flags; control_len bytes of
 * control buffer. */
struct got {
	long ret;
	int nfds;
	int fds[8];
	int have_creds;
	struct ucred creds;
	unsigned flags;
};

static inline struct got recv_with(long sock, __kernel_size_t control_len, unsigned flags)
{
	struct got g;
	memset(&g, 0, sizeof g);
	union {
		char buf[512];
		struct cmsghdr align;
	} u;
	char data[64];
	struct iovec iov = {data, sizeof data};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	memset(&u, 0, sizeof u);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control_len ? u.buf : 0;
	msg.msg_controllen = control_len;
	g.ret = sys_recvmsg((int)sock, &msg, flags);
	g.flags = msg.msg_flags;
	if (g.ret < 0)
		return g;
	for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
		if (cm->cmsg_level != SOL_SOCKET)
			continue;
		if (cm->cmsg_type == SCM_RIGHTS) {
			int n = (int)((cm->cmsg_len - CMSG_LEN(0)) / sizeof(int));
			for (int i = 0; i < n && g.nfds < 8; i++)
				memcpy(&g.fds[g.nfds++], CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
		} else if (cm->cmsg_type == SCM_CREDENTIALS) {
			g.have_creds = 1;
			memcpy(&g.creds, CMSG_DATA(cm), sizeof g.creds);
		}
	}
	return g;
}

static inline struct got recv_fds(long sock)
{
	return recv_with(sock, CMSG_SPACE(8 * sizeof(int)) + CMSG_SPACE(sizeof(struct ucred)), MSG_DONTWAIT);
}

static inline long set_int(long fd, int opt, int val)
{
	return sys_setsockopt((int)fd, SOL_SOCKET, opt, &val, sizeof val);
}

static inline struct ucred peercred(long fd)
{
	struct ucred c = {0, 0, 0};
	int len = sizeof c;
	if (sys_getsockopt((int)fd, SOL_SOCKET, SO_PEERCRED, &c, &len) || len != sizeof c)
		c.pid = 0xffffffffu;
	return c;
}

/* Runs fn in a child and gives back its exit code (0x100 | signal when
 * a signal ended it). */
static inline int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	if (pid < 0)
		return -1;
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

static inline long reap(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

static inline void nap_ms(long ms)
{
	struct __kernel_timespec ts = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* The "sockets: used" count of /proc/net/sockstat. */
static inline long sockets_used(void)
{
	static char text[1024];
	if (utest_read_file("/proc/net/sockstat", text, sizeof text) < 0)
		return -1;
	const char *key = "sockets: used ";
	if (strncmp(text, key, strlen(key)))
		return -1;
	long n = 0;
	for (const char *p = text + strlen(key); *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	return n;
}

static inline const char *find(const char *hay, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static volatile int sigpipes;

static inline void on_sigpipe(int sig)
{
	(void)sig;
	sigpipes++;
}

static inline void catch_sigpipe(int on)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on ? on_sigpipe : SIG_DFL;
	sys_rt_sigaction(SIGPIPE, &sa, 0);
}
