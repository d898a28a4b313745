/* What UNIX-domain sockets carry besides data: descriptors passed (a pipe
 * end read through the received one, truncation, the per-user limit, a
 * cycle the collector frees, a sender that dies with descriptors in
 * flight), credentials (peer and passed, across a user namespace, and what
 * an unprivileged sender may claim), and /proc/net/unix.  Cases that give
 * up privilege or change namespaces do it in a child, which reports
 * through its exit status. */
#include "unix_fixture.h"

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
		{{0, USER, 4343}, -EPERM},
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
	if (syscall3(__NR_setresgid, USER, USER, USER) || sys_setresuid(USER, USER, USER) || sys_unshare(CLONE_NEWUSER))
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
