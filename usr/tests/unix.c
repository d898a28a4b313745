/* UNIX-domain sockets from a program: the types and names the family
 * takes and refuses, permission on a path name, connections with their
 * backlog, shutdown and poll bits, datagram boundaries, the send buffer's
 * limit, descriptors passed (a pipe end read through the received one,
 * truncation, the per-user limit, a cycle the collector frees, a sender
 * that dies with descriptors in flight), credentials (peer and passed,
 * across a user namespace, and what an unprivileged sender may claim),
 * and /proc/net/unix.  Cases that give up privilege or change namespaces
 * do it in a child, which reports through its exit status. */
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

/* ---- Helpers ---- */

/* An address for name (a path, or an abstract name without its leading
 * NUL): its length. */
static int addr_of(struct sockaddr_un *a, const char *name, int abstract)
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

static long bind_name(long fd, const char *name, int abstract)
{
	struct sockaddr_un a;
	int len = addr_of(&a, name, abstract);
	return sys_bind((int)fd, (struct sockaddr *)&a, len);
}

static long connect_name(long fd, const char *name, int abstract)
{
	struct sockaddr_un a;
	int len = addr_of(&a, name, abstract);
	return sys_connect((int)fd, (struct sockaddr *)&a, len);
}

/* A stream or sequenced-packet listener on an abstract name. */
static long listener(int type, const char *name, int backlog)
{
	long l = sys_socket(AF_UNIX, type, 0);
	if (l < 0 || bind_name(l, name, 1) || sys_listen((int)l, backlog))
		return -1;
	return l;
}

static long do_poll(long fd, short events)
{
	struct pollfd p = {(int)fd, events, 0};
	long r = syscall3(__NR_poll, (long)&p, 1, 0);
	return r < 0 ? r : p.revents;
}

static long fcntl(long fd, int cmd, long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

/* The lowest free descriptor: what the next one opened gets. */
static long lowest_free_fd(void)
{
	long fd = sys_dup(0);
	sys_close((int)fd);
	return fd;
}

/* One byte with n descriptors (and, when creds, an SCM_CREDENTIALS
 * message before them). */
static long send_with(long sock, const int *fds, int n, const struct ucred *creds, unsigned flags)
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
static long send_two_lists(long sock, const int *fds, int a, int b)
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

static long send_fds(long sock, const int *fds, int n)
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

static struct got recv_with(long sock, __kernel_size_t control_len, unsigned flags)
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

static struct got recv_fds(long sock)
{
	return recv_with(sock, CMSG_SPACE(8 * sizeof(int)) + CMSG_SPACE(sizeof(struct ucred)), MSG_DONTWAIT);
}

static long set_int(long fd, int opt, int val)
{
	return sys_setsockopt((int)fd, SOL_SOCKET, opt, &val, sizeof val);
}

static struct ucred peercred(long fd)
{
	struct ucred c = {0, 0, 0};
	int len = sizeof c;
	if (sys_getsockopt((int)fd, SOL_SOCKET, SO_PEERCRED, &c, &len) || len != sizeof c)
		c.pid = 0xffffffffu;
	return c;
}

/* Runs fn in a child and gives back its exit code (0x100 | signal when
 * a signal ended it). */
static int in_child(int (*fn)(void))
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

static long reap(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

static void nap_ms(long ms)
{
	struct __kernel_timespec ts = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* The "sockets: used" count of /proc/net/sockstat. */
static long sockets_used(void)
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

static const char *find(const char *hay, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static volatile int sigpipes;

static void on_sigpipe(int sig)
{
	(void)sig;
	sigpipes++;
}

static void catch_sigpipe(int on)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on ? on_sigpipe : SIG_DFL;
	sys_rt_sigaction(SIGPIPE, &sa, 0);
}

/* ---- Types and names ---- */

UTEST(types_and_protocols)
{
	static const struct {
		int type, protocol;
		long err; /* 0: made */
	} cases[] = {
		{SOCK_STREAM, 0, 0},
		{SOCK_DGRAM, 0, 0},
		{SOCK_SEQPACKET, 0, 0},
		{SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, 0},
		{SOCK_RAW, 0, -ESOCKTNOSUPPORT},
		{SOCK_RDM, 0, -ESOCKTNOSUPPORT},
		{SOCK_PACKET, 0, -ESOCKTNOSUPPORT},
		{SOCK_STREAM, 1, -EPROTONOSUPPORT},
		{SOCK_DGRAM, 17, -EPROTONOSUPPORT},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int type = cases[i].type & SOCK_TYPE_MASK;
		long fd = sys_socket(AF_UNIX, cases[i].type, cases[i].protocol);
		int sv[2] = {-1, -1};
		long pair = sys_socketpair(AF_UNIX, cases[i].type, cases[i].protocol, sv);
		if (cases[i].err) {
			UT_EXPECT_EQ(fd, cases[i].err);
			UT_EXPECT_EQ(pair, cases[i].err);
			continue;
		}
		UT_ASSERT(fd >= 0);
		UT_ASSERT(pair == 0);
		int val = -1, len = sizeof val;
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_TYPE, &val, &len), 0);
		UT_EXPECT_EQ(val, type);
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_DOMAIN, &val, &len), 0);
		UT_EXPECT_EQ(val, AF_UNIX);
		UT_EXPECT_EQ(fcntl(sv[0], F_GETFD, 0), (cases[i].type & SOCK_CLOEXEC) ? FD_CLOEXEC : 0);
		UT_EXPECT_EQ(fcntl(sv[1], F_GETFL, 0) & O_NONBLOCK, (cases[i].type & SOCK_NONBLOCK) ? O_NONBLOCK : 0);
		/* Every pair is connected both ways, whatever its type. */
		char buf[4];
		UT_EXPECT_EQ(sys_send(sv[0], "ab", 2, 0), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 2);
		UT_EXPECT_EQ(sys_send(sv[1], "c", 1, 0), 1);
		UT_EXPECT_EQ(sys_recv(sv[0], buf, sizeof buf, MSG_DONTWAIT), 1);
		sys_close((int)fd);
		sys_close(sv[0]);
		sys_close(sv[1]);
	}
}

UTEST(names_as_bound_and_their_errors)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	struct sockaddr_un a, got;
	/* A path, an abstract name with a NUL inside and no end, and the
	 * family alone (a fresh abstract name of five hex digits). */
	static const struct {
		const char *name;
		int len; /* given */
		int abstract;
		int want_len;
	} named[] = {
		{DIR "/s1", 2 + 10 + 1, 0, 2 + 10 + 1},
		/* A path's length is the name's own, whatever was given. */
		{DIR "/s2", 110, 0, 2 + 10 + 1},
		{"\0ab\0cd", 2 + 6, 1, 2 + 6},
		{"", 2, 1, 8},
	};
	for (unsigned i = 0; i < sizeof named / sizeof named[0]; i++) {
		long fd = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
		memset(&a, 0, sizeof a);
		a.sun_family = AF_UNIX;
		if (named[i].abstract)
			memcpy(a.sun_path, named[i].name, (__kernel_size_t)named[i].len - 2);
		else
			strcpy(a.sun_path, named[i].name);
		UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, named[i].len), 0);
		int len = sizeof got;
		memset(&got, 0x55, sizeof got);
		UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&got, &len), 0);
		UT_EXPECT_EQ(len, named[i].want_len);
		UT_EXPECT_EQ(got.sun_family, AF_UNIX);
		if (named[i].len == 2) {
			UT_EXPECT_EQ(got.sun_path[0], 0);
			for (int d = 1; d <= 5; d++)
				UT_EXPECT((got.sun_path[d] >= '0' && got.sun_path[d] <= '9') ||
					  (got.sun_path[d] >= 'a' && got.sun_path[d] <= 'f'));
		} else {
			UT_EXPECT_EQ(memcmp(got.sun_path, a.sun_path, (__kernel_size_t)len - 2), 0);
		}
		/* Bound once only. */
		UT_EXPECT_EQ(bind_name(fd, "again", 1), -EINVAL);
		sys_close((int)fd);
	}
	/* An unbound socket's name is the family alone. */
	long fd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	int len = sizeof got;
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&got, &len), 0);
	UT_EXPECT_EQ(len, 2);
	UT_EXPECT_EQ(sys_getpeername((int)fd, (struct sockaddr *)&got, &len), -ENOTCONN);

	/* Lengths outside the address, another family, names taken. */
	addr_of(&a, "bad", 1);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 1), -EINVAL);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 111), -EINVAL);
	UT_EXPECT_EQ(sys_connect((int)fd, (struct sockaddr *)&a, 1), -EINVAL);
	a.sun_family = AF_INET;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 6), -EINVAL);
	long holder = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(bind_name(holder, "taken", 1), 0);
	UT_EXPECT_EQ(bind_name(fd, "taken", 1), -EADDRINUSE);
	UT_EXPECT_EQ(bind_name(fd, DIR "/s1", 0), -EADDRINUSE);
	UT_EXPECT_EQ(bind_name(fd, DIR "/no/such", 0), -ENOENT);
	UT_EXPECT_EQ(sys_bind((int)fd, BAD_POINTER, 10), -EFAULT);
	/* The name of a closed socket is free again; a path stays taken
	 * while its node is there. */
	sys_close((int)holder);
	UT_EXPECT_EQ(bind_name(fd, "taken", 1), 0);
	sys_close((int)fd);
	sys_unlinkat(AT_FDCWD, DIR "/s1", 0);
	sys_unlinkat(AT_FDCWD, DIR "/s2", 0);
}

UTEST(path_names_are_socket_inodes)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long old = syscall1(__NR_umask, 027);
	long l = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(bind_name(l, DIR "/node", 0) == 0);
	syscall1(__NR_umask, old);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, DIR "/node", &st, 0) == 0);
	UT_EXPECT_EQ(st.st_mode, S_IFSOCK | 0750);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	long file = sys_openat(AT_FDCWD, DIR "/plain", O_CREAT | O_WRONLY, 0666);
	sys_close((int)file);
	/* What a connect finds at a name. */
	long dg = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(dg, DIR "/dgram", 0) == 0);
	static const struct {
		const char *name;
		int abstract;
		long err;
	} cases[] = {
		{DIR "/node", 0, 0},
		{DIR "/plain", 0, -ECONNREFUSED},
		{DIR "/missing", 0, -ENOENT},
		{DIR "/dgram", 0, -EPROTOTYPE},
		{"nobody-here", 1, -ECONNREFUSED},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		UT_EXPECT_EQ(connect_name(c, cases[i].name, cases[i].abstract), cases[i].err);
		sys_close((int)c);
	}
	/* A node whose socket closed refuses, and is not free to bind. */
	sys_close((int)l);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(connect_name(c, DIR "/node", 0), -ECONNREFUSED);
	UT_EXPECT_EQ(bind_name(c, DIR "/node", 0), -EADDRINUSE);
	/* Opening a socket node opens nothing. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/node", O_RDWR, 0), -ENXIO);
	sys_close((int)c);
	sys_close((int)dg);
	sys_unlinkat(AT_FDCWD, DIR "/node", 0);
	sys_unlinkat(AT_FDCWD, DIR "/dgram", 0);
	sys_unlinkat(AT_FDCWD, DIR "/plain", 0);
}

/* An ordinary user connects only to a node it may write. */
static int connect_as_user(void)
{
	if (sys_setresuid(USER, USER, USER))
		return 1;
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	if (connect_name(c, DIR "/private", 0) != -EACCES)
		return 2;
	if (connect_name(c, DIR "/public", 0) != 0)
		return 3;
	return 0;
}

UTEST(connect_needs_write_permission)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long old = syscall1(__NR_umask, 022);
	long priv = sys_socket(AF_UNIX, SOCK_STREAM, 0), pub = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(bind_name(priv, DIR "/private", 0) == 0);
	UT_ASSERT(bind_name(pub, DIR "/public", 0) == 0);
	syscall1(__NR_umask, old);
	UT_ASSERT(syscall4(__NR_fchmodat, AT_FDCWD, (long)(DIR "/public"), 0777, 0) == 0);
	UT_ASSERT(sys_listen((int)priv, 1) == 0 && sys_listen((int)pub, 1) == 0);
	UT_EXPECT_EQ(in_child(connect_as_user), 0);
	sys_close((int)priv);
	sys_close((int)pub);
	sys_unlinkat(AT_FDCWD, DIR "/private", 0);
	sys_unlinkat(AT_FDCWD, DIR "/public", 0);
}

/* In a new network namespace the parent's abstract name is unseen and
 * free, while a path name still leads to the parent's socket. */
static int abstract_in_new_netns(void)
{
	if (sys_unshare(CLONE_NEWNET))
		return 1;
	long c = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (connect_name(c, "per-ns", 1) != -ECONNREFUSED)
		return 2;
	long b = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (bind_name(b, "per-ns", 1))
		return 3;
	if (connect_name(c, "per-ns", 1) || sys_send((int)c, "in", 2, 0) != 2)
		return 4;
	char buf[4];
	if (sys_recv((int)b, buf, sizeof buf, MSG_DONTWAIT) != 2)
		return 5;
	long p = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (connect_name(p, DIR "/across", 0) || sys_send((int)p, "x", 1, 0) != 1)
		return 6;
	return 0;
}

UTEST(abstract_names_belong_to_the_network_namespace)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long a = sys_socket(AF_UNIX, SOCK_DGRAM, 0), p = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(a, "per-ns", 1) == 0);
	UT_ASSERT(bind_name(p, DIR "/across", 0) == 0);
	UT_EXPECT_EQ(in_child(abstract_in_new_netns), 0);
	char buf[4];
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);
	UT_EXPECT_EQ(sys_recv((int)p, buf, sizeof buf, MSG_DONTWAIT), 1);
	sys_close((int)a);
	sys_close((int)p);
	sys_unlinkat(AT_FDCWD, DIR "/across", 0);
}

/* ---- Connections ---- */

UTEST(stream_connections)
{
	static const int types[] = {SOCK_STREAM, SOCK_SEQPACKET};
	for (unsigned t = 0; t < 2; t++) {
		int type = types[t];
		long l = listener(type, t ? "conn-seq" : "conn-stream", 4);
		UT_ASSERT(l >= 0);
		long c = sys_socket(AF_UNIX, type, 0);
		UT_EXPECT_EQ(do_poll(l, POLLIN | POLLOUT), 0);
		UT_ASSERT(connect_name(c, t ? "conn-seq" : "conn-stream", 1) == 0);
		UT_EXPECT_EQ(connect_name(c, t ? "conn-seq" : "conn-stream", 1), -EISCONN);
		/* Data goes before the server accepts. */
		UT_EXPECT_EQ(sys_send((int)c, "early", 5, 0), 5);
		UT_EXPECT_EQ(do_poll(l, POLLIN), POLLIN);
		struct sockaddr_un peer;
		int len = sizeof peer;
		long s = sys_accept4((int)l, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
		UT_ASSERT(s >= 0);
		UT_EXPECT_EQ(len, 2); /* the client is unbound */
		UT_EXPECT_EQ(fcntl(s, F_GETFD, 0), FD_CLOEXEC);
		UT_EXPECT(fcntl(s, F_GETFL, 0) & O_NONBLOCK);
		/* The accepted socket is named as the listener; the client's
		 * peer is that name. */
		struct sockaddr_un name;
		len = sizeof name;
		UT_EXPECT_EQ(sys_getsockname((int)s, (struct sockaddr *)&name, &len), 0);
		UT_EXPECT_EQ(len, 2 + 1 + (t ? 8 : 11));
		len = sizeof name;
		UT_EXPECT_EQ(sys_getpeername((int)c, (struct sockaddr *)&name, &len), 0);
		UT_EXPECT_EQ(len, 2 + 1 + (t ? 8 : 11));
		char buf[8];
		UT_EXPECT_EQ(sys_recv((int)s, buf, sizeof buf, 0), 5);
		UT_EXPECT_EQ(memcmp(buf, "early", 5), 0);
		/* Both ends name this process as their peer. */
		UT_EXPECT_EQ(peercred(s).pid, sys_getpid());
		UT_EXPECT_EQ(peercred(c).pid, sys_getpid());
		UT_EXPECT_EQ(peercred(c).uid, 0);
		/* Nothing left to accept; a connected socket does not accept
		 * or listen. */
		UT_EXPECT_EQ(sys_accept((int)s, 0, 0), -EINVAL);
		UT_EXPECT_EQ(sys_listen((int)c, 1), -EINVAL);
		sys_close((int)s);
		sys_close((int)c);
		sys_close((int)l);
	}
	/* What does not listen: an unbound socket cannot, a datagram socket
	 * does not, and connecting to a bound socket that does not listen is
	 * refused. */
	long u = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(sys_listen((int)u, 1), -EINVAL);
	long d = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(sys_listen((int)d, 1), -EOPNOTSUPP);
	UT_EXPECT_EQ(sys_accept((int)d, 0, 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(bind_name(u, "not-listening", 1), 0);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(connect_name(c, "not-listening", 1), -ECONNREFUSED);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, MSG_NOSIGNAL), -ENOTCONN);
	sys_close((int)c);
	sys_close((int)u);
	sys_close((int)d);
}

/* The server ends of accepted connections carry the listener's name but
 * are not bound to it: while they live, the name leads to the listener,
 * and is free once the listener closes.  Many names, so that some share
 * the table's buckets with the server ends. */
UTEST(accepted_connections_do_not_hold_the_name)
{
	enum { NAMES = 256, ENDS = 8 };
	int refused = 0, held = 0;
	for (int n = 0; n < NAMES; n++) {
		char name[16];
		user_snprintf(name, sizeof name, "many-%d", n);
		long l = listener(SOCK_STREAM, name, ENDS);
		UT_ASSERT(l >= 0);
		fcntl(l, F_SETFL, O_NONBLOCK);
		long ends[ENDS];
		for (int i = 0; i < ENDS; i++) {
			long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
			if (connect_name(c, name, 1))
				refused++;
			ends[i] = sys_accept4((int)l, 0, 0, SOCK_NONBLOCK);
			sys_close((int)c);
		}
		sys_close((int)l);
		long again = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		if (bind_name(again, name, 1))
			held++;
		sys_close((int)again);
		for (int i = 0; i < ENDS; i++)
			if (ends[i] >= 0)
				sys_close((int)ends[i]);
	}
	UT_EXPECT_EQ(refused, 0);
	UT_EXPECT_EQ(held, 0);
}

/* A blocking connect to a full backlog: done once the parent accepts (or
 * makes room). */
static const char *blocked_name = "backlog";

static int blocked_connect(void)
{
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	return connect_name(c, blocked_name, 1) ? 1 : 0;
}

UTEST(a_full_backlog_blocks_or_fails)
{
	long l = listener(SOCK_STREAM, "backlog", 1);
	UT_ASSERT(l >= 0);
	long c[3];
	/* The backlog and one more are queued; then no room. */
	for (int i = 0; i < 3; i++) {
		c[i] = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		UT_EXPECT_EQ(connect_name(c[i], "backlog", 1), i < 2 ? 0 : -EAGAIN);
	}
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(blocked_connect());
	nap_ms(50);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	long s = sys_accept((int)l, 0, 0);
	UT_EXPECT(s >= 0);
	UT_EXPECT_EQ(reap(pid), 0);
	/* A listener closed with connections queued resets them. */
	sys_close((int)l);
	char buf[2];
	UT_EXPECT_EQ(sys_recv((int)c[1], buf, 1, MSG_DONTWAIT), -ECONNRESET);
	for (int i = 0; i < 3; i++)
		sys_close((int)c[i]);
	sys_close((int)s);
}

/* A longer backlog given to a full listener lets a waiting connector in
 * at once, with nothing accepted. */
UTEST(a_longer_backlog_lets_a_waiting_connector_in)
{
	long l = listener(SOCK_STREAM, "longer", 1);
	UT_ASSERT(l >= 0);
	long c[2];
	for (int i = 0; i < 2; i++) {
		c[i] = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		UT_EXPECT_EQ(connect_name(c[i], "longer", 1), 0);
	}
	blocked_name = "longer";
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(blocked_connect());
	blocked_name = "backlog";
	nap_ms(50);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	UT_EXPECT_EQ(sys_listen((int)l, 8), 0);
	nap_ms(50);
	long got = sys_wait4((int)pid, &status, WNOHANG, 0);
	UT_EXPECT_EQ(got, pid);
	if (got == pid) {
		UT_EXPECT_EQ(status, 0);
	} else {
		sys_kill((int)pid, SIGKILL);
		reap(pid);
	}
	sys_close((int)l);
	for (int i = 0; i < 2; i++)
		sys_close((int)c[i]);
}

UTEST(shutdown_and_broken_pipes)
{
	catch_sigpipe(1);
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_EXPECT_EQ(sys_shutdown(sv[0], 3), -EINVAL);
	UT_EXPECT_EQ(sys_shutdown(sv[0], -1), -EINVAL);
	UT_EXPECT_EQ(sys_send(sv[0], "last", 4, 0), 4);
	UT_EXPECT_EQ(sys_shutdown(sv[0], SHUT_WR), 0);
	char buf[8];
	/* The other end reads what was sent, then the end. */
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 4);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 0);
	sigpipes = 0;
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, 0), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	/* The reading half still works. */
	UT_EXPECT_EQ(sys_send(sv[1], "back", 4, 0), 4);
	UT_EXPECT_EQ(sys_recv(sv[0], buf, sizeof buf, 0), 4);
	/* Closing with data unread resets the writer; then a broken pipe. */
	UT_EXPECT_EQ(sys_send(sv[1], "unread", 6, 0), 6);
	sys_close(sv[0]);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -ECONNRESET);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 0);
	UT_EXPECT_EQ(sys_write(sv[1], "x", 1), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 2);
	sys_close(sv[1]);
	/* A sequenced-packet end shut for writing: -EPIPE too. */
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0);
	UT_EXPECT_EQ(sys_shutdown(sv[1], SHUT_RD), 0);
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 0);
	sys_close(sv[0]);
	sys_close(sv[1]);
	catch_sigpipe(0);
}

UTEST(poll_bits)
{
	const short ALL = POLLIN | POLLOUT | POLLHUP | POLLRDHUP | POLLERR;
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	char buf[8];
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLOUT);
	sys_send(sv[1], "x", 1, 0);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLOUT);
	sys_recv(sv[0], buf, sizeof buf, 0);
	sys_shutdown(sv[1], SHUT_WR);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLRDHUP | POLLOUT);
	sys_close(sv[1]);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLRDHUP | POLLHUP | POLLOUT);
	sys_close(sv[0]);
	/* Never connected: a hang-up, and writable. */
	long s = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(do_poll(s, ALL), POLLOUT | POLLHUP);
	sys_close((int)s);
	/* A datagram socket whose peer's queue is full is not writable; it
	 * is again once a message is read there. */
	long r = sys_socket(AF_UNIX, SOCK_DGRAM, 0), w = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(r, "poll-full", 1) == 0);
	UT_ASSERT(connect_name(w, "poll-full", 1) == 0);
	int sent = 0;
	while (sys_send((int)w, "m", 1, MSG_DONTWAIT) == 1 && sent < 100)
		sent++;
	UT_EXPECT(sent > 1 && sent < 100);
	UT_EXPECT_EQ(do_poll(w, POLLOUT), 0);
	UT_EXPECT_EQ(sys_send((int)w, "m", 1, MSG_DONTWAIT), -EAGAIN);
	sys_recv((int)r, buf, sizeof buf, 0);
	UT_EXPECT_EQ(do_poll(w, POLLOUT), POLLOUT);
	sys_close((int)r);
	sys_close((int)w);
}

/* ---- Messages ---- */

UTEST(messages_keep_their_boundaries)
{
	static const int types[] = {SOCK_DGRAM, SOCK_SEQPACKET};
	for (unsigned t = 0; t < 2; t++) {
		int sv[2];
		UT_ASSERT(sys_socketpair(AF_UNIX, types[t], 0, sv) == 0);
		UT_EXPECT_EQ(sys_send(sv[0], "abc", 3, 0), 3);
		UT_EXPECT_EQ(sys_send(sv[0], "defgh", 5, 0), 5);
		UT_EXPECT_EQ(sys_send(sv[0], "", 0, 0), 0);
		UT_EXPECT_EQ(sys_send(sv[0], "ij", 2, 0), 2);
		char buf[8];
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 3);
		/* A short read takes the whole message, and says so. */
		char small[2];
		struct iovec iov = {small, sizeof small};
		struct msghdr msg;
		memset(&msg, 0, sizeof msg);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		UT_EXPECT_EQ(sys_recvmsg(sv[1], &msg, 0), 2);
		UT_EXPECT(msg.msg_flags & MSG_TRUNC);
		UT_EXPECT_EQ(memcmp(small, "de", 2), 0);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 0);
		/* MSG_TRUNC reports the full length. */
		UT_EXPECT_EQ(sys_recv(sv[1], buf, 1, MSG_TRUNC | MSG_PEEK), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, 1, MSG_TRUNC), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);
		sys_close(sv[0]);
		sys_close(sv[1]);
	}
	/* A stream joins what was written. */
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	sys_send(sv[0], "abc", 3, 0);
	sys_send(sv[0], "defgh", 5, 0);
	char buf[8];
	UT_EXPECT_EQ(sys_recv(sv[1], buf, 2, 0), 2);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_PEEK), 6);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 6);
	UT_EXPECT_EQ(memcmp(buf, "cdefgh", 6), 0);
	sys_close(sv[0]);
	sys_close(sv[1]);
}

UTEST(datagrams_by_name_and_by_connection)
{
	long a = sys_socket(AF_UNIX, SOCK_DGRAM, 0), b = sys_socket(AF_UNIX, SOCK_DGRAM, 0),
	     c = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(a, "dg-a", 1) == 0 && bind_name(b, "dg-b", 1) == 0 && bind_name(c, "dg-c", 1) == 0);
	struct sockaddr_un to, from;
	int tolen = addr_of(&to, "dg-a", 1);
	UT_EXPECT_EQ(sys_sendto((int)b, "hi", 2, 0, (struct sockaddr *)&to, tolen), 2);
	char buf[8];
	int len = sizeof from;
	UT_EXPECT_EQ(sys_recvfrom((int)a, buf, sizeof buf, 0, (struct sockaddr *)&from, &len), 2);
	UT_EXPECT_EQ(len, 2 + 1 + 4);
	UT_EXPECT_EQ(memcmp(from.sun_path + 1, "dg-b", 4), 0);
	/* Once a is connected to b, only b gets through to it. */
	UT_ASSERT(connect_name(a, "dg-b", 1) == 0);
	UT_EXPECT_EQ(sys_sendto((int)c, "no", 2, 0, (struct sockaddr *)&to, tolen), -EPERM);
	UT_EXPECT_EQ(sys_sendto((int)b, "ok", 2, 0, (struct sockaddr *)&to, tolen), 2);
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), 2);
	UT_EXPECT_EQ(sys_send((int)a, "to-b", 4, 0), 4);
	UT_EXPECT_EQ(sys_recv((int)b, buf, sizeof buf, MSG_DONTWAIT), 4);
	/* Unconnected, a takes from anyone again; an unconnected send
	 * without a name has nowhere to go. */
	struct sockaddr unspec = {AF_UNSPEC, {0}};
	UT_EXPECT_EQ(sys_connect((int)a, &unspec, sizeof unspec), 0);
	UT_EXPECT_EQ(sys_sendto((int)c, "yes", 3, 0, (struct sockaddr *)&to, tolen), 3);
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), 3);
	UT_EXPECT_EQ(sys_send((int)a, "x", 1, 0), -ENOTCONN);
	/* A peer that closed: refused. */
	UT_ASSERT(connect_name(c, "dg-b", 1) == 0);
	sys_close((int)b);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, 0), -ECONNREFUSED);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, 0), -ENOTCONN);
	sys_close((int)a);
	sys_close((int)c);
}

UTEST(the_send_buffer_limits_what_is_queued)
{
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_EXPECT_EQ(set_int(sv[0], SO_SNDBUF, 4096), 0);
	static char chunk[256];
	long queued = 0, r;
	while ((r = sys_send(sv[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0 && queued < (1 << 20))
		queued += r;
	UT_EXPECT_EQ(r, -EAGAIN);
	UT_EXPECT(queued > 0 && queued <= 8192);
	UT_EXPECT_EQ(do_poll(sv[0], POLLOUT), 0);
	long n = 0;
	UT_EXPECT_EQ(sys_ioctl(sv[1], FIONREAD, (long)&n), 0);
	UT_EXPECT_EQ(n, queued);
	/* Read, and there is room again: a writer waiting in poll or in a
	 * blocking send is woken at once, not when its 5 s are over. */
	static char sink[16384];
	for (int how = 0; how < 2; how++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (how == 0) {
				struct pollfd p = {sv[0], POLLOUT, 0};
				sys_exit_group(syscall3(__NR_poll, (long)&p, 1, 5000) == 1 && p.revents == POLLOUT ? 0 : 1);
			}
			struct __kernel_old_timeval tv = {5, 0};
			sys_setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
			sys_exit_group(sys_send(sv[0], chunk, sizeof chunk, 0) == sizeof chunk ? 0 : 1);
		}
		nap_ms(20);
		UT_EXPECT_EQ(sys_recv(sv[1], sink, sizeof sink, 0), queued);
		nap_ms(50);
		int status = 0;
		long w = sys_wait4((int)pid, &status, WNOHANG, 0);
		UT_EXPECT_EQ(w, pid);
		UT_EXPECT_EQ(w == pid ? status : reap(pid), 0);
		/* What the child sent, then full again. */
		queued = how ? (long)sizeof chunk : 0;
		while ((r = sys_send(sv[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
			queued += r;
	}
	UT_EXPECT_EQ(sys_recv(sv[1], sink, sizeof sink, 0), queued);
	UT_EXPECT_EQ(do_poll(sv[0], POLLOUT), POLLOUT);
	sys_close(sv[0]);
	sys_close(sv[1]);
	/* A datagram larger than the send buffer never goes. */
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
	UT_EXPECT_EQ(set_int(sv[0], SO_SNDBUF, 4096), 0);
	UT_EXPECT_EQ(sys_send(sv[0], sink, 8192, 0), -EMSGSIZE);
	UT_EXPECT_EQ(sys_send(sv[0], sink, 4000, 0), 4000);
	sys_close(sv[0]);
	sys_close(sv[1]);
}

/* ---- Descriptors ---- */

UTEST(a_pipe_end_passed_and_read_through)
{
	int sv[2], p[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(send_fds(sv[0], &p[0], 1), 1);
	sys_close(p[0]);
	UT_EXPECT_EQ(sys_write(p[1], "through", 7), 7);
	struct got g = recv_with(sv[1], CMSG_SPACE(sizeof(int)), MSG_CMSG_CLOEXEC);
	UT_EXPECT_EQ(g.ret, 1);
	UT_ASSERT(g.nfds == 1);
	UT_EXPECT_EQ(fcntl(g.fds[0], F_GETFD, 0), FD_CLOEXEC);
	char buf[8];
	UT_EXPECT_EQ(sys_read(g.fds[0], buf, sizeof buf), 7);
	UT_EXPECT_EQ(memcmp(buf, "through", 7), 0);
	/* Without MSG_CMSG_CLOEXEC, no close-on-exec; a peek gives copies
	 * and leaves the message. */
	UT_EXPECT_EQ(send_fds(sv[0], &g.fds[0], 1), 1);
	struct got peek = recv_with(sv[1], CMSG_SPACE(sizeof(int)), MSG_PEEK);
	UT_EXPECT_EQ(peek.nfds, 1);
	struct got again = recv_with(sv[1], CMSG_SPACE(sizeof(int)), 0);
	UT_ASSERT(again.nfds == 1);
	UT_EXPECT_EQ(fcntl(again.fds[0], F_GETFD, 0), 0);
	UT_EXPECT_EQ(sys_write(p[1], "x", 1), 1);
	UT_EXPECT_EQ(sys_read(peek.fds[0], buf, 1), 1);
	sys_close(peek.fds[0]);
	sys_close(again.fds[0]);
	sys_close(g.fds[0]);
	sys_close(p[1]);
	sys_close(sv[0]);
	sys_close(sv[1]);
}

UTEST(bad_descriptors_install_nothing)
{
	int sv[2], p[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long free_before = lowest_free_fd();
	static int many[254];
	for (int i = 0; i < 254; i++)
		many[i] = p[0];
	int bad[2] = {p[0], 400};
	/* A descriptor not open, too many in one message, a control buffer
	 * that faults: refused, nothing sent. */
	UT_EXPECT_EQ(send_fds(sv[0], bad, 2), -EBADF);
	UT_EXPECT_EQ(send_fds(sv[0], many, 254), -EINVAL);
	char data = 'x';
	struct iovec iov = {&data, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = BAD_POINTER;
	msg.msg_controllen = CMSG_SPACE(sizeof(int));
	UT_EXPECT_EQ(sys_sendmsg(sv[0], &msg, 0), -EFAULT);
	UT_EXPECT_EQ(sys_recv(sv[1], &data, 1, MSG_DONTWAIT), -EAGAIN);
	/* The most a message carries goes. */
	UT_EXPECT_EQ(send_fds(sv[0], many, 253), 1);
	/* A control buffer too short for them: MSG_CTRUNC, those that did
	 * not fit closed, none leaked. */
	struct got g = recv_with(sv[1], CMSG_SPACE(2 * sizeof(int)), 0);
	UT_EXPECT_EQ(g.ret, 1);
	UT_EXPECT_EQ(g.nfds, 2);
	UT_EXPECT(g.flags & MSG_CTRUNC);
	for (int i = 0; i < g.nfds; i++)
		sys_close(g.fds[i]);
	UT_EXPECT_EQ(send_fds(sv[0], &p[0], 1), 1);
	g = recv_with(sv[1], 0, 0);
	UT_EXPECT_EQ(g.ret, 1);
	UT_EXPECT_EQ(g.nfds, 0);
	UT_EXPECT(g.flags & MSG_CTRUNC);
	/* A faulting receive buffer: -EFAULT, the message kept. */
	UT_EXPECT_EQ(send_fds(sv[0], &p[0], 1), 1);
	memset(&msg, 0, sizeof msg);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = BAD_POINTER;
	msg.msg_controllen = CMSG_SPACE(sizeof(int));
	UT_EXPECT_EQ(sys_recvmsg(sv[1], &msg, MSG_DONTWAIT), -EFAULT);
	g = recv_fds(sv[1]);
	UT_EXPECT_EQ(g.nfds, 1);
	for (int i = 0; i < g.nfds; i++)
		sys_close(g.fds[i]);
	UT_EXPECT_EQ(lowest_free_fd(), free_before);
	/* The most a message carries counts every descriptor list it holds:
	 * two lists together past it are refused as one too long. */
	static const struct {
		int first, second;
		long ret;
	} split[] = {
		{200, 53, 1},
		{200, 54, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof split / sizeof split[0]; i++) {
		UT_EXPECT_EQ(send_two_lists(sv[0], many, split[i].first, split[i].second), split[i].ret);
		if (split[i].ret == 1) {
			g = recv_with(sv[1], 0, 0);
			UT_EXPECT_EQ(g.ret, 1);
		}
	}
	UT_EXPECT_EQ(sys_recv(sv[1], &data, 1, MSG_DONTWAIT), -EAGAIN);
	UT_EXPECT_EQ(lowest_free_fd(), free_before);
	/* Every copy of the read end is gone: the writer sees no reader. */
	sys_close(p[0]);
	catch_sigpipe(1);
	UT_EXPECT_EQ(sys_write(p[1], "x", 1), -EPIPE);
	catch_sigpipe(0);
	sys_close(p[1]);
	sys_close(sv[0]);
	sys_close(sv[1]);
}

/* Sends single descriptors until refused: how many went, with the
 * sender's descriptor limit at 8. */
static int fill_inflight(void)
{
	int sv[2], p[2];
	if (sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) || sys_pipe2(p, 0))
		return 200;
	struct rlimit lim = {8, 8};
	if (sys_setrlimit(RLIMIT_NOFILE, &lim))
		return 201;
	int sent = 0;
	long r;
	while ((r = send_fds(sv[0], &p[0], 1)) == 1 && sent < 100)
		sent++;
	if (r != -ETOOMANYREFS)
		return 202;
	/* One taken back by the receiver makes room for one. */
	struct got g = recv_fds(sv[1]);
	if (g.nfds != 1)
		return 203;
	sys_close(g.fds[0]);
	if (send_fds(sv[0], &p[0], 1) != 1 || send_fds(sv[0], &p[0], 1) != -ETOOMANYREFS)
		return 204;
	return sent;
}

static int fill_inflight_as_user(void)
{
	if (sys_setresuid(USER, USER, USER))
		return 205;
	return fill_inflight();
}

UTEST(descriptors_in_flight_are_limited_per_user)
{
	/* Past the limit only with the right to exceed it. */
	UT_EXPECT_EQ(in_child(fill_inflight_as_user), 9);
	UT_EXPECT_EQ(in_child(fill_inflight), 202);
}

UTEST(a_cycle_only_in_flight_is_collected)
{
	UT_ASSERT(utest_mount_proc());
	long before = sockets_used();
	UT_ASSERT(before >= 0);
	for (int round = 0; round < 2; round++) {
		int sv[2];
		UT_ASSERT(sys_socketpair(AF_UNIX, round ? SOCK_DGRAM : SOCK_STREAM, 0, sv) == 0);
		/* Each end travels in the other's queue. */
		UT_EXPECT_EQ(send_fds(sv[0], &sv[0], 1), 1);
		UT_EXPECT_EQ(send_fds(sv[1], &sv[1], 1), 1);
		sys_close(sv[0]);
		sys_close(sv[1]);
		UT_EXPECT_EQ(sockets_used(), before + 2);
		/* The next socket closed runs the collector. */
		long s = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		sys_close((int)s);
		UT_EXPECT_EQ(sockets_used(), before);
	}
	/* A listener holding a connection whose queue holds the listener. */
	long l = listener(SOCK_STREAM, "gc-listener", 2);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(connect_name(c, "gc-listener", 1) == 0);
	int lfd = (int)l;
	UT_EXPECT_EQ(send_fds(c, &lfd, 1), 1);
	sys_close((int)l);
	sys_close((int)c);
	long s = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	sys_close((int)s);
	UT_EXPECT_EQ(sockets_used(), before);
}

/* A child sends both ends of a pipe and a socket of its own to the
 * parent's socket, then dies. */
static int sender_dies(void)
{
	long c = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	int p[2];
	if (sys_pipe2(p, 0) || connect_name(c, "dies", 1))
		return 1;
	int fds[3] = {p[0], p[1], (int)c};
	return send_fds(c, fds, 3) == 1 ? 0 : 2;
}

UTEST(a_sender_that_dies_leaks_nothing)
{
	UT_ASSERT(utest_mount_proc());
	long before = sockets_used();
	long r = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(r, "dies", 1) == 0);
	UT_EXPECT_EQ(in_child(sender_dies), 0);
	UT_EXPECT_EQ(sockets_used(), before + 2);
	/* Closed unread: the pipe and the child's socket go with it. */
	sys_close((int)r);
	UT_EXPECT_EQ(sockets_used(), before);
}

/* ---- Credentials ---- */

/* What an ordinary user may state as its credentials. */
static int claim_as_user(void)
{
	int sv[2];
	if (sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) || set_int(sv[1], SO_PASSCRED, 1))
		return 1;
	if (sys_setresuid(USER, USER, USER))
		return 2;
	unsigned pid = (unsigned)sys_getpid();
	static const struct {
		struct ucred c;
		long ret;
	} claims[] = {
		{{0, USER, 0}, 1},
		{{0, 0, 0}, -EPERM},
		{{1, USER, 0}, -EPERM},
	};
	for (unsigned i = 0; i < sizeof claims / sizeof claims[0]; i++) {
		struct ucred c = claims[i].c;
		if (!c.pid)
			c.pid = pid;
		if (send_with(sv[0], 0, 0, &c, MSG_DONTWAIT) != claims[i].ret)
			return 10 + (int)i;
	}
	struct got g = recv_fds(sv[1]);
	if (!g.have_creds || g.creds.pid != pid || g.creds.uid != USER || g.creds.gid != 0)
		return 3;
	return 0;
}

UTEST(passed_credentials_are_checked)
{
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_ASSERT(set_int(sv[1], SO_PASSCRED, 1) == 0);
	/* Stated by a privileged sender, or added by the system. */
	struct ucred other = {(unsigned)sys_getpid(), 4242, 4343};
	UT_EXPECT_EQ(send_with(sv[0], 0, 0, &other, 0), 1);
	UT_EXPECT_EQ(sys_send(sv[0], "y", 1, 0), 1);
	struct got g = recv_fds(sv[1]);
	UT_EXPECT_EQ(g.ret, 1); /* a read never joins two senders' data */
	UT_EXPECT(g.have_creds);
	UT_EXPECT_EQ(g.creds.uid, 4242);
	UT_EXPECT_EQ(g.creds.gid, 4343);
	g = recv_fds(sv[1]);
	UT_EXPECT(g.have_creds);
	UT_EXPECT_EQ(g.creds.uid, 0);
	UT_EXPECT_EQ(g.creds.pid, sys_getpid());
	/* Malformed: a short message, an id no namespace maps. */
	struct ucred unmapped = {(unsigned)sys_getpid(), 0xffffffffu, 0};
	UT_EXPECT_EQ(send_with(sv[0], 0, 0, &unmapped, 0), -EINVAL);
	sys_close(sv[0]);
	sys_close(sv[1]);
	UT_EXPECT_EQ(in_child(claim_as_user), 0);
}

/* Data sent to a connection not yet accepted carries the sender's
 * credentials: whoever accepts it may ask for them only afterwards. */
UTEST(credentials_of_data_sent_before_the_accept)
{
	long l = listener(SOCK_STREAM, "embryo", 1);
	UT_ASSERT(l >= 0);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(connect_name(c, "embryo", 1) == 0);
	UT_EXPECT_EQ(sys_send((int)c, "e", 1, 0), 1);
	long s = sys_accept((int)l, 0, 0);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(set_int(s, SO_PASSCRED, 1), 0);
	struct got g = recv_fds(s);
	UT_EXPECT_EQ(g.ret, 1);
	UT_EXPECT(g.have_creds);
	UT_EXPECT_EQ(g.creds.pid, sys_getpid());
	UT_EXPECT_EQ(g.creds.uid, 0);
	UT_EXPECT_EQ(g.creds.gid, 0);
	sys_close((int)s);
	sys_close((int)c);
	sys_close((int)l);
}

static int go_pipe[2], ready_pipe[2];

/* USER, become root of a user namespace of its own (mapped to USER
 * outside). */
static int in_user_namespace(void)
{
	char c = 0;
	if (syscall3(__NR_setresgid, USER, USER, USER) || sys_setresuid(USER, USER, USER) ||
	    sys_unshare(CLONE_NEWUSER))
		return 1;
	sys_write(ready_pipe[1], "u", 1);
	if (sys_read(go_pipe[0], &c, 1) != 1)
		return 2;
	long s = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	if (set_int(s, SO_PASSCRED, 1) || connect_name(s, "userns", 1))
		return 3;
	/* The listener's root is nobody here. */
	struct ucred pc = peercred(s);
	if (pc.pid != (unsigned)sys_getppid() || pc.uid != OVERFLOW_ID || pc.gid != OVERFLOW_ID)
		return 4;
	/* Its own ids as this namespace names them; not another's pid. */
	struct ucred own = {(unsigned)sys_getpid(), 0, 0};
	if (send_with(s, 0, 0, &own, 0) != 1)
		return 5;
	struct ucred init = {1, 0, 0};
	if (send_with(s, 0, 0, &init, 0) != -EPERM)
		return 6;
	struct got g = recv_with(s, 256, 0);
	if (g.ret != 1 || !g.have_creds || g.creds.pid != (unsigned)sys_getppid() || g.creds.uid != OVERFLOW_ID ||
	    g.creds.gid != OVERFLOW_ID)
		return 7;
	return 0;
}

/* Writes a short text to a file: 0 or -errno. */
static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

UTEST(credentials_across_a_user_namespace)
{
	UT_ASSERT(utest_mount_proc());
	/* An ordinary user may make a user namespace for this case. */
	static const char knob[] = "/proc/sys/kernel/unprivileged_userns_clone";
	UT_ASSERT(write_text(knob, "1\n") == 0);
	long l = listener(SOCK_STREAM, "userns", 1);
	UT_ASSERT(l >= 0);
	UT_ASSERT(sys_pipe2(go_pipe, 0) == 0 && sys_pipe2(ready_pipe, 0) == 0);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(in_user_namespace());
	/* A child that fails early ends the waits on the pipes. */
	sys_close(ready_pipe[1]);
	sys_close(go_pipe[0]);
	char c;
	long got_ready = sys_read(ready_pipe[0], &c, 1);
	write_text(knob, "0\n");
	if (got_ready != 1) {
		UT_EXPECT_EQ(reap(pid), 0);
		return;
	}
	static const char *maps[] = {"uid_map", "gid_map"};
	for (int i = 0; i < 2; i++) {
		char path[64];
		user_snprintf(path, sizeof path, "/proc/%ld/%s", pid, maps[i]);
		UT_EXPECT_EQ(write_text(path, "0 1000 1\n"), 0);
	}
	sys_write(go_pipe[1], "g", 1);
	long s = sys_accept((int)l, 0, 0);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(set_int(s, SO_PASSCRED, 1), 0);
	struct ucred pc = peercred(s);
	UT_EXPECT_EQ(pc.pid, pid);
	UT_EXPECT_EQ(pc.uid, USER);
	UT_EXPECT_EQ(pc.gid, USER);
	struct got g = recv_with(s, 256, 0);
	UT_EXPECT_EQ(g.ret, 1);
	UT_EXPECT(g.have_creds);
	UT_EXPECT_EQ(g.creds.pid, pid);
	UT_EXPECT_EQ(g.creds.uid, USER);
	UT_EXPECT_EQ(g.creds.gid, USER);
	UT_EXPECT_EQ(sys_send((int)s, "z", 1, 0), 1);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)s);
	sys_close((int)l);
	sys_close(go_pipe[1]);
	sys_close(ready_pipe[0]);
}

/* ---- Views ---- */

UTEST(proc_net_unix_lists_the_sockets)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long l = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(bind_name(l, DIR "/listed", 0) == 0);
	UT_ASSERT(sys_listen((int)l, 1) == 0);
	long d = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	struct sockaddr_un a;
	memset(&a, 0, sizeof a);
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path, "\0ab\0c", 5);
	UT_ASSERT(sys_bind((int)d, (struct sockaddr *)&a, 2 + 5) == 0);
	static char text[16384];
	UT_ASSERT(utest_read_file("/proc/net/unix", text, sizeof text) > 0);
	UT_EXPECT(!strncmp(text, "Num       RefCount Protocol Flags    Type St Inode Path\n", 55));
	struct stat64 st;
	UT_ASSERT(sys_fstat64((int)l, &st) == 0);
	/* The listener: flags, type, state, inode and path. */
	char want[96];
	user_snprintf(want, sizeof want, " 00000000 00010000 0001 01 %5lu " DIR "/listed\n", (unsigned long)st.st_ino);
	UT_EXPECT(find(text, want) != 0);
	UT_ASSERT(sys_fstat64((int)d, &st) == 0);
	user_snprintf(want, sizeof want, " 00000000 00000000 0002 01 %5lu @ab@c\n", (unsigned long)st.st_ino);
	UT_EXPECT(find(text, want) != 0);
	sys_close((int)l);
	sys_close((int)d);
	UT_ASSERT(utest_read_file("/proc/net/unix", text, sizeof text) > 0);
	UT_EXPECT(find(text, "@ab@c") == 0);
	sys_unlinkat(AT_FDCWD, DIR "/listed", 0);
}
