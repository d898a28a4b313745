// The socket calls on testsock sockets: creation and its refusals, the
// socket file, datagrams by address and by connection, names, stream
// connections with accept4's flags, pairs and shutdown, reads and writes
// through the file, and the batched sends and receives stopping at the
// first error with the count so far.
#include "socket_fixture.h"

#include <ovrin/dcache.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/net_namespace.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>

using namespace socktest;

OVTEST(socket_calls, creation_table)
{
	session sess;
	const struct {
		int family, type, protocol;
		long expect; // 0: a descriptor
	} cases[] = {
		{testsock::FAMILY, SOCK_DGRAM, 0, 0},
		{testsock::FAMILY, SOCK_STREAM, 0, 0},
		{testsock::FAMILY, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, 0},
		// The family refuses what it does not know.
		{testsock::FAMILY, SOCK_SEQPACKET, 0, -ESOCKTNOSUPPORT},
		{testsock::FAMILY, SOCK_DGRAM, 17, -EPROTONOSUPPORT},
		// No family registered there, or out of the table.
		{AF_INET6, SOCK_STREAM, 0, -EAFNOSUPPORT},
		{AF_PACKET, SOCK_STREAM, 0, -EAFNOSUPPORT},
		{AF_MAX, SOCK_DGRAM, 0, -EAFNOSUPPORT},
		{-1, SOCK_DGRAM, 0, -EAFNOSUPPORT},
		// Types out of range and unknown creation flags.
		{testsock::FAMILY, SOCK_MAX, 0, -EINVAL},
		{testsock::FAMILY, SOCK_DGRAM | 0x100000, 0, -EINVAL},
	};
	int used = sock_inuse_get(&init_net);
	for (const auto &c : cases) {
		long fd = sys_socket(c.family, c.type, c.protocol);
		if (c.expect) {
			EXPECT_EQ(fd, c.expect);
			continue;
		}
		ASSERT_TRUE(fd >= 0);
		EXPECT_EQ(sock_inuse_get(&init_net), used + 1);
		struct file *file = fget(unsigned(fd));
		ASSERT_TRUE(file != nullptr);
		// The file is the socket's: its name, its type, the creation
		// flags on the file and descriptor.
		char buf[64];
		char *name = d_path(&file->f_path, buf, sizeof buf);
		char want[64];
		snprintf(want, sizeof want, "socket:[%lu]", file_inode(file)->i_ino);
		EXPECT_STREQ(name, want);
		EXPECT_TRUE(S_ISSOCK(file_inode(file)->i_mode));
		int err;
		struct socket *sock = sock_from_file(file, &err);
		ASSERT_TRUE(sock != nullptr);
		EXPECT_EQ(int(sock->type), c.type & SOCK_TYPE_MASK);
		EXPECT_EQ(bool(file->f_flags & O_NONBLOCK), bool(c.type & SOCK_NONBLOCK));
		EXPECT_EQ(get_close_on_exec(unsigned(fd)), bool(c.type & SOCK_CLOEXEC));
		int type;
		EXPECT_EQ(getsockopt_int(fd, SO_TYPE, &type), 0);
		EXPECT_EQ(type, c.type & SOCK_TYPE_MASK);
		EXPECT_EQ(getsockopt_int(fd, SO_DOMAIN, &type), 0);
		EXPECT_EQ(type, testsock::FAMILY);
		fput(file);
		EXPECT_EQ(close(fd), 0);
		EXPECT_EQ(sock_inuse_get(&init_net), used);
	}
}

OVTEST(socket_calls, a_descriptor_that_is_no_socket)
{
	session sess;
	init_pipe_fs(); // mounted once; later calls find it registered
	int fds[2];
	ASSERT_EQ(sys_pipe2(ovtest_user(fds), 0), 0);
	struct file *file = fget(unsigned(fds[0]));
	int err = 0;
	EXPECT_TRUE(sock_from_file(file, &err) == nullptr);
	EXPECT_EQ(err, -ENOTSOCK);
	fput(file);
	EXPECT_TRUE(sockfd_lookup(fds[0], &err) == nullptr);
	EXPECT_EQ(err, -ENOTSOCK);
	EXPECT_TRUE(sockfd_lookup(999, &err) == nullptr);
	EXPECT_EQ(err, -EBADF);
	close(fds[0]);
	close(fds[1]);
}

OVTEST(socket_calls, datagrams_by_address_and_by_connection)
{
	session sess;
	long a = bound_dgram(101), b = bound_dgram(102);
	ASSERT_TRUE(a >= 0 && b >= 0);
	EXPECT_EQ(bind(a, 103), -EINVAL);
	long c = new_socket(SOCK_DGRAM);
	EXPECT_EQ(bind(c, 102), -EADDRINUSE);
	EXPECT_EQ(bind(c, 0), -EINVAL);
	sockaddr_ts short_addr = at(104);
	EXPECT_EQ(sys_bind(int(c), uaddr(&short_addr), 4), -EINVAL);
	short_addr.family = AF_INET;
	EXPECT_EQ(sys_bind(int(c), uaddr(&short_addr), sizeof short_addr), -EAFNOSUPPORT);

	EXPECT_EQ(send_to(a, "hello", 5, 102), 5);
	char buf[16] = {};
	sockaddr_ts from = {};
	int fromlen = sizeof from;
	EXPECT_EQ(sys_recvfrom(int(b), ovtest_user(buf), sizeof buf, 0, uaddr(&from), ovtest_user(&fromlen)), 5);
	EXPECT_EQ(memcmp(buf, "hello", 5), 0);
	EXPECT_EQ(fromlen, int(sizeof from));
	EXPECT_EQ(from.id, 101U);
	EXPECT_EQ(recv(b, buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);

	// Refusals of the send.
	EXPECT_EQ(send_to(a, "x", 1, 999), -ECONNREFUSED);
	EXPECT_EQ(send(a, "x", 1), -EDESTADDRREQ);
	EXPECT_EQ(send(a, "x", 1, MSG_OOB), -EOPNOTSUPP);

	// Connected: plain send, and the names.
	EXPECT_EQ(connect(a, 102), 0);
	EXPECT_EQ(connect(c, 999), -ECONNREFUSED);
	EXPECT_EQ(send(a, "peek", 4), 4);
	sockaddr_ts name = {};
	int namelen = sizeof name;
	EXPECT_EQ(sys_getpeername(int(a), uaddr(&name), ovtest_user(&namelen)), 0);
	EXPECT_EQ(name.id, 102U);
	EXPECT_EQ(sys_getsockname(int(a), uaddr(&name), ovtest_user(&namelen)), 0);
	EXPECT_EQ(name.id, 101U);
	EXPECT_EQ(sys_getpeername(int(c), uaddr(&name), ovtest_user(&namelen)), -ENOTCONN);
	// A short buffer gets what fits, and the full length.
	namelen = 2;
	name = {};
	EXPECT_EQ(sys_getsockname(int(a), uaddr(&name), ovtest_user(&namelen)), 0);
	EXPECT_EQ(namelen, int(sizeof name));
	EXPECT_EQ(name.id, 0U);

	// A peek leaves the datagram; a short read truncates it, MSG_TRUNC
	// tells its real length.
	EXPECT_EQ(recv(b, buf, 2, MSG_PEEK), 2);
	EXPECT_EQ(recv(b, buf, 2, MSG_PEEK | MSG_TRUNC), 4);
	EXPECT_EQ(recv(b, buf, sizeof buf), 4);
	EXPECT_EQ(memcmp(buf, "peek", 4), 0);

	// Reads and writes of the file are receives and sends.
	EXPECT_EQ(sys_write(unsigned(a), ovtest_user("via write").cast<const char>(), 9), 9);
	EXPECT_EQ(sys_read(unsigned(b), ovtest_user(buf), sizeof buf), 9);
	EXPECT_EQ(memcmp(buf, "via write", 9), 0);

	// Disconnecting with an unspecified address.
	sockaddr_ts unspec = {};
	EXPECT_EQ(sys_connect(int(a), uaddr(&unspec), sizeof unspec), 0);
	EXPECT_EQ(send(a, "x", 1), -EDESTADDRREQ);
	close(a);
	close(b);
	close(c);
}

OVTEST(socket_calls, stream_connection_through_accept4)
{
	session sess;
	long l = new_socket(SOCK_STREAM | SOCK_NONBLOCK), cl = new_socket(SOCK_STREAM | SOCK_NONBLOCK);
	ASSERT_TRUE(l >= 0 && cl >= 0);
	// Listening needs an address.
	EXPECT_EQ(sys_listen(int(l), 4), -EINVAL);
	ASSERT_EQ(bind(l, 201), 0);
	ASSERT_EQ(sys_listen(int(l), 4), 0);
	int val;
	EXPECT_EQ(getsockopt_int(l, SO_ACCEPTCONN, &val), 0);
	EXPECT_EQ(val, 1);
	// The listener does not wait; accept4's flags are the new file's.
	EXPECT_EQ(sys_accept4(int(l), user_ptr<struct sockaddr>(0), user_ptr<int>(0), 0), -EAGAIN);
	EXPECT_EQ(sys_accept4(int(l), user_ptr<struct sockaddr>(0), user_ptr<int>(0), 0x10), -EINVAL);
	// A non-blocking connect is under way until the listener accepts.
	EXPECT_EQ(connect(cl, 201), -EINPROGRESS);
	EXPECT_EQ(connect(cl, 201), -EINPROGRESS);
	EXPECT_EQ(send(cl, "x", 1), -EAGAIN);

	sockaddr_ts peer = {};
	int peerlen = sizeof peer;
	long s = sys_accept4(int(l), uaddr(&peer), ovtest_user(&peerlen), SOCK_NONBLOCK | SOCK_CLOEXEC);
	ASSERT_TRUE(s >= 0);
	EXPECT_EQ(peerlen, int(sizeof peer));
	EXPECT_EQ(peer.family, testsock::FAMILY);
	struct file *sf = fget(unsigned(s));
	EXPECT_TRUE(sf->f_flags & O_NONBLOCK);
	fput(sf);
	EXPECT_TRUE(get_close_on_exec(unsigned(s)));
	EXPECT_EQ(sk_of(s)->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(sk_of(cl)->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(connect(cl, 201), -EISCONN);

	// Data both ways.
	char buf[32] = {};
	EXPECT_EQ(send(cl, "ping", 4), 4);
	EXPECT_EQ(recv(s, buf, sizeof buf), 4);
	EXPECT_EQ(memcmp(buf, "ping", 4), 0);
	EXPECT_EQ(send(s, "pong!", 5), 5);
	EXPECT_EQ(recv(cl, buf, 3), 3);
	EXPECT_EQ(recv(cl, buf + 3, sizeof buf), 2);
	EXPECT_EQ(memcmp(buf, "pong!", 5), 0);
	EXPECT_EQ(recv(cl, buf, sizeof buf), -EAGAIN);

	// accept of a datagram socket, listen of one.
	long d = new_socket(SOCK_DGRAM);
	EXPECT_EQ(sys_accept(int(d), user_ptr<struct sockaddr>(0), user_ptr<int>(0)), -EOPNOTSUPP);
	EXPECT_EQ(sys_listen(int(d), 1), -EOPNOTSUPP);
	close(d);
	close(s);
	close(cl);
	close(l);
}

OVTEST(socket_calls, the_listen_backlog_and_close_of_a_listener)
{
	session sess;
	long l = new_socket(SOCK_STREAM);
	ASSERT_EQ(bind(l, 211), 0);
	ASSERT_EQ(sys_listen(int(l), 1), 0);
	long c[3];
	for (long &fd : c)
		fd = new_socket(SOCK_STREAM | SOCK_NONBLOCK);
	// A backlog of 1 holds two pending connections (more than the
	// backlog is full).
	EXPECT_EQ(connect(c[0], 211), -EINPROGRESS);
	EXPECT_EQ(connect(c[1], 211), -EINPROGRESS);
	EXPECT_EQ(connect(c[2], 211), -EAGAIN);
	EXPECT_EQ(int(sk_of(l)->sk_ack_backlog), 2);
	// Closing the listener resets what it never accepted.
	close(l);
	EXPECT_EQ(send(c[0], "x", 1, MSG_NOSIGNAL), -ECONNRESET);
	for (long fd : c)
		close(fd);
}

OVTEST(socket_calls, pairs_and_shutdown)
{
	session sess;
	int fds[2];
	testsock::setup();
	ASSERT_EQ(sys_socketpair(testsock::FAMILY, SOCK_STREAM, 0, ovtest_user(fds)), 0);
	char buf[8];
	EXPECT_EQ(send(fds[0], "abc", 3), 3);
	EXPECT_EQ(sys_shutdown(fds[0], SHUT_WR), 0);
	EXPECT_EQ(sys_shutdown(fds[0], 3), -EINVAL);
	EXPECT_EQ(sys_shutdown(fds[0], -1), -EINVAL);
	// The reader gets the data, then the end.
	EXPECT_EQ(recv(fds[1], buf, sizeof buf), 3);
	EXPECT_EQ(recv(fds[1], buf, sizeof buf), 0);
	// A write after shutdown: -EPIPE, with SIGPIPE unless MSG_NOSIGNAL.
	// The signal is blocked so that it waits in the queue: unblocked, its
	// default action would mark the whole group as exiting.
	sigset_t blocked = current->blocked;
	sigaddset(&current->blocked, SIGPIPE);
	EXPECT_EQ(send(fds[0], "x", 1, MSG_NOSIGNAL), -EPIPE);
	EXPECT_FALSE(sigismember(&current->pending.signal, SIGPIPE));
	EXPECT_EQ(send(fds[0], "x", 1), -EPIPE);
	EXPECT_TRUE(sigismember(&current->pending.signal, SIGPIPE));
	flush_signals(current);
	current->blocked = blocked;
	close(fds[0]);
	close(fds[1]);

	ASSERT_EQ(sys_socketpair(testsock::FAMILY, SOCK_DGRAM, 0, ovtest_user(fds)), 0);
	EXPECT_EQ(send(fds[1], "dg", 2), 2);
	EXPECT_EQ(recv(fds[0], buf, sizeof buf), 2);
	close(fds[0]);
	close(fds[1]);
	// A family without pairs.
	EXPECT_EQ(sys_socketpair(AF_INET, SOCK_DGRAM, 0, ovtest_user(fds)), -EOPNOTSUPP);
}

namespace {

struct batch {
	char data[4][8];
	struct iovec iov[4];
	sockaddr_ts to[4];
	struct mmsghdr msgs[4];

	// Entry i sends data[i] (its length len) to ids[i] (0: the connected
	// peer).
	void set(int i, u32 id, size_t len)
	{
		iov[i] = {ovtest_user(data[i]).cast<void>(), len};
		to[i] = at(id);
		msgs[i] = {};
		msgs[i].msg_hdr.msg_iov = ovtest_user(&iov[i]);
		msgs[i].msg_hdr.msg_iovlen = 1;
		if (id) {
			msgs[i].msg_hdr.msg_name = ovtest_user(&to[i]).cast<void>();
			msgs[i].msg_hdr.msg_namelen = sizeof to[i];
		}
		msgs[i].msg_len = 0xdead;
	}
};

} // namespace

OVTEST(socket_calls, mmsg_batches_stop_at_the_first_error_with_the_count)
{
	session sess;
	long a = bound_dgram(301), b = bound_dgram(302);
	ASSERT_TRUE(a >= 0 && b >= 0);
	static batch s;
	for (int i = 0; i < 4; i++) {
		snprintf(s.data[i], sizeof s.data[i], "dg%d", i);
		s.set(i, 302, 3);
	}
	// The third goes nowhere: the batch ends after two.
	s.set(2, 999, 3);
	EXPECT_EQ(sys_sendmmsg(int(a), ovtest_user(s.msgs), 4, 0), 2);
	EXPECT_EQ(s.msgs[0].msg_len, 3U);
	EXPECT_EQ(s.msgs[1].msg_len, 3U);
	EXPECT_EQ(s.msgs[2].msg_len, 0xdeadU);
	// The first failing: its error.
	EXPECT_EQ(sys_sendmmsg(int(a), ovtest_user(s.msgs + 2), 2, 0), -ECONNREFUSED);
	EXPECT_EQ(sys_sendmmsg(int(a), ovtest_user(s.msgs), 0, 0), 0);

	static batch r;
	for (int i = 0; i < 4; i++)
		r.set(i, 0, sizeof r.data[i]);
	sockaddr_ts from[4] = {};
	for (int i = 0; i < 4; i++) {
		r.msgs[i].msg_hdr.msg_name = ovtest_user(&from[i]).cast<void>();
		r.msgs[i].msg_hdr.msg_namelen = sizeof from[i];
	}
	// Two queued: the batch takes them and stops at the empty queue.
	EXPECT_EQ(sys_recvmmsg(int(b), ovtest_user(r.msgs), 4, MSG_DONTWAIT, user_ptr<struct __kernel_timespec>(0)), 2);
	EXPECT_EQ(r.msgs[0].msg_len, 3U);
	EXPECT_EQ(r.msgs[1].msg_len, 3U);
	EXPECT_EQ(r.msgs[2].msg_len, 0xdeadU);
	EXPECT_EQ(memcmp(r.data[0], "dg0", 3), 0);
	EXPECT_EQ(memcmp(r.data[1], "dg1", 3), 0);
	EXPECT_EQ(from[1].id, 301U);
	EXPECT_EQ(r.msgs[1].msg_hdr.msg_namelen, int(sizeof from[1]));
	// Nothing queued: the error itself.
	EXPECT_EQ(sys_recvmmsg(int(b), ovtest_user(r.msgs), 4, MSG_DONTWAIT, user_ptr<struct __kernel_timespec>(0)),
		  -EAGAIN);
	// MSG_WAITFORONE: after the first, only what is there.
	EXPECT_EQ(send_to(a, "one", 3, 302), 3);
	struct __kernel_timespec ts = {5, 0};
	EXPECT_EQ(sys_recvmmsg(int(b), ovtest_user(r.msgs), 4, MSG_WAITFORONE, ovtest_user(&ts)), 1);
	// The time-out is written back with what is left of it.
	EXPECT_TRUE(ts.tv_sec <= 5);
	// The 32-bit time form, and a bad time-out.
	EXPECT_EQ(send_to(a, "two", 3, 302), 3);
	struct old_timespec32 ts32 = {1, 0};
	EXPECT_EQ(sys_recvmmsg_time32(int(b), ovtest_user(r.msgs), 1, 0, ovtest_user(&ts32)), 1);
	EXPECT_EQ(memcmp(r.data[0], "two", 3), 0);
	ts = {0, 2000000000};
	EXPECT_EQ(sys_recvmmsg(int(b), ovtest_user(r.msgs), 1, MSG_DONTWAIT, ovtest_user(&ts)), -EINVAL);
	close(a);
	close(b);
}
