// Bad input to the socket calls: a descriptor that is not open or not a
// socket, addresses, lengths and headers that fault or are out of range.
// Each gets its exact error and consumes nothing: the queued datagram is
// still there, the pending connection can still be accepted, no
// descriptor is lost; what a call would write back (an address, its
// length, a header) is checked before anything is taken.
#include "socket_fixture.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/pipe_fs_i.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

using namespace socktest;

namespace {

struct scene {
	long dg, tx, listener, client, pipe_fd;
	scene()
	{
		init_pipe_fs();
		dg = bound_dgram(901);
		tx = bound_dgram(902);
		listener = new_socket(SOCK_STREAM | SOCK_NONBLOCK);
		BUG_ON(bind(listener, 903) || sys_listen(int(listener), 4));
		client = new_socket(SOCK_STREAM | SOCK_NONBLOCK);
		BUG_ON(connect(client, 903) != -EINPROGRESS);
		BUG_ON(send_to(tx, "kept", 4, 901) != 4);
		int p[2];
		BUG_ON(sys_pipe2(ovtest_user(p), 0));
		pipe_fd = p[0];
		close(p[1]);
	}
	~scene()
	{
		const long fds[] = {dg, tx, listener, client, pipe_fd};
		for (long fd : fds)
			close(fd);
	}
	// Nothing was consumed: the datagram and the connection are there.
	void still_there(struct ovtest *t)
	{
		EXPECT_EQ(skb_queue_len(&sk_of(dg)->sk_receive_queue), 1U);
		EXPECT_EQ(int(sk_of(listener)->sk_ack_backlog), 1);
	}
};

struct row {
	const char *what;
	long got, expect;
};

void check(struct ovtest *t, const row *rows, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (rows[i].got != rows[i].expect)
			ovtest_printf("  case: %s\n", rows[i].what);
		EXPECT_EQ(rows[i].got, rows[i].expect);
	}
}

} // namespace

OVTEST(socket_bad_input, descriptors_addresses_and_lengths)
{
	session s;
	scene sc;
	user_limit limit;
	auto bad = user_limit::bad<struct sockaddr>();
	auto badint = user_limit::bad<int>();
	char buf[16];
	auto ubuf = ovtest_user(buf).cast<void>();
	sockaddr_ts addr = at(901), out = {};
	auto uaddr_ = uaddr(&addr);
	auto uout = uaddr(&out);
	int len = sizeof out, neg = -1;
	auto ulen = ovtest_user(&len);
	int optval = 1;
	auto uopt = ovtest_user(&optval).cast<char>();
	int fds[2];
	int next_fd = int(new_socket(SOCK_DGRAM));
	close(next_fd);
	int dg = int(sc.dg), nf = int(sc.pipe_fd), l = int(sc.listener);
	const row rows[] = {
		{"bind, bad descriptor", sys_bind(99, uaddr_, sizeof addr), -EBADF},
		{"bind, no socket", sys_bind(nf, uaddr_, sizeof addr), -ENOTSOCK},
		{"bind, negative length", sys_bind(dg, uaddr_, -1), -EINVAL},
		{"bind, length past the storage", sys_bind(dg, uaddr_, 129), -EINVAL},
		{"bind, faulting address", sys_bind(dg, bad, sizeof addr), -EFAULT},
		{"connect, bad descriptor", sys_connect(99, uaddr_, sizeof addr), -EBADF},
		{"connect, no socket", sys_connect(nf, uaddr_, sizeof addr), -ENOTSOCK},
		{"connect, negative length", sys_connect(dg, uaddr_, -1), -EINVAL},
		{"connect, faulting address", sys_connect(dg, bad, sizeof addr), -EFAULT},
		{"listen, bad descriptor", sys_listen(99, 1), -EBADF},
		{"listen, no socket", sys_listen(nf, 1), -ENOTSOCK},
		{"accept, bad descriptor", sys_accept(99, uout, ulen), -EBADF},
		{"accept, no socket", sys_accept(nf, uout, ulen), -ENOTSOCK},
		{"accept, faulting length", sys_accept(l, uout, badint), -EFAULT},
		{"accept, negative length", sys_accept(l, uout, ovtest_user(&neg)), -EINVAL},
		{"accept, faulting address", sys_accept(l, bad, ulen), -EFAULT},
		{"accept4, unknown flags", sys_accept4(l, uout, ulen, 1), -EINVAL},
		{"getsockname, bad descriptor", sys_getsockname(99, uout, ulen), -EBADF},
		{"getsockname, no socket", sys_getsockname(nf, uout, ulen), -ENOTSOCK},
		{"getsockname, faulting length", sys_getsockname(dg, uout, badint), -EFAULT},
		{"getsockname, negative length", sys_getsockname(dg, uout, ovtest_user(&neg)), -EINVAL},
		{"getsockname, faulting address", sys_getsockname(dg, bad, ulen), -EFAULT},
		{"getpeername, no socket", sys_getpeername(nf, uout, ulen), -ENOTSOCK},
		{"socketpair, faulting vector", sys_socketpair(testsock::FAMILY, SOCK_DGRAM, 0, badint), -EFAULT},
		{"sendto, bad descriptor", sys_sendto(99, ubuf, 1, 0, uaddr_, sizeof addr), -EBADF},
		{"sendto, no socket", sys_sendto(nf, ubuf, 1, 0, uaddr_, sizeof addr), -ENOTSOCK},
		{"sendto, faulting buffer", sys_sendto(dg, user_limit::bad(), 1, 0, uaddr_, sizeof addr), -EFAULT},
		{"sendto, faulting address", sys_sendto(dg, ubuf, 1, 0, bad, sizeof addr), -EFAULT},
		{"sendto, negative address length", sys_sendto(dg, ubuf, 1, 0, uaddr_, -1), -EINVAL},
		{"sendto, address length past the storage", sys_sendto(dg, ubuf, 1, 0, uaddr_, 129), -EINVAL},
		{"send, no socket", sys_send(nf, ubuf, 1, 0), -ENOTSOCK},
		{"recvfrom, bad descriptor", sys_recvfrom(99, ubuf, sizeof buf, 0, uout, ulen), -EBADF},
		{"recvfrom, no socket", sys_recvfrom(nf, ubuf, sizeof buf, 0, uout, ulen), -ENOTSOCK},
		{"recvfrom, faulting buffer", sys_recvfrom(dg, user_limit::bad(), sizeof buf, 0, uout, ulen), -EFAULT},
		{"recvfrom, faulting length", sys_recvfrom(dg, ubuf, sizeof buf, 0, uout, badint), -EFAULT},
		{"recvfrom, negative length", sys_recvfrom(dg, ubuf, sizeof buf, 0, uout, ovtest_user(&neg)), -EINVAL},
		{"recvfrom, faulting address", sys_recvfrom(dg, ubuf, sizeof buf, 0, bad, ulen), -EFAULT},
		{"recv, no socket", sys_recv(nf, ubuf, sizeof buf, 0), -ENOTSOCK},
		{"shutdown, bad descriptor", sys_shutdown(99, SHUT_RDWR), -EBADF},
		{"shutdown, no socket", sys_shutdown(nf, SHUT_RDWR), -ENOTSOCK},
		{"setsockopt, bad descriptor", sys_setsockopt(99, SOL_SOCKET, SO_MARK, uopt, 4), -EBADF},
		{"setsockopt, no socket", sys_setsockopt(nf, SOL_SOCKET, SO_MARK, uopt, 4), -ENOTSOCK},
		{"setsockopt, negative length", sys_setsockopt(dg, SOL_SOCKET, SO_MARK, uopt, -1), -EINVAL},
		{"setsockopt, faulting value", sys_setsockopt(dg, SOL_SOCKET, SO_MARK, user_limit::bad<char>(), 4),
		 -EFAULT},
		{"getsockopt, bad descriptor", sys_getsockopt(99, SOL_SOCKET, SO_TYPE, uopt, ulen), -EBADF},
		{"getsockopt, no socket", sys_getsockopt(nf, SOL_SOCKET, SO_TYPE, uopt, ulen), -ENOTSOCK},
		{"getsockopt, faulting length", sys_getsockopt(dg, SOL_SOCKET, SO_TYPE, uopt, badint), -EFAULT},
		{"sendmsg, bad descriptor", sys_sendmsg(99, user_limit::bad<struct user_msghdr>(), 0), -EBADF},
		{"sendmsg, no socket", sys_sendmsg(nf, user_limit::bad<struct user_msghdr>(), 0), -ENOTSOCK},
		{"sendmsg, faulting header", sys_sendmsg(dg, user_limit::bad<struct user_msghdr>(), 0), -EFAULT},
		{"recvmsg, bad descriptor", sys_recvmsg(99, user_limit::bad<struct user_msghdr>(), 0), -EBADF},
		{"recvmsg, no socket", sys_recvmsg(nf, user_limit::bad<struct user_msghdr>(), 0), -ENOTSOCK},
		{"recvmsg, faulting header", sys_recvmsg(dg, user_limit::bad<struct user_msghdr>(), 0), -EFAULT},
		{"sendmmsg, no socket", sys_sendmmsg(nf, user_limit::bad<struct mmsghdr>(), 1, 0), -ENOTSOCK},
		{"sendmmsg, faulting vector", sys_sendmmsg(dg, user_limit::bad<struct mmsghdr>(), 1, 0), -EFAULT},
		{"recvmmsg, bad descriptor",
		 sys_recvmmsg(99, user_limit::bad<struct mmsghdr>(), 1, 0, user_ptr<struct __kernel_timespec>(0)),
		 -EBADF},
		{"recvmmsg, faulting vector",
		 sys_recvmmsg(dg, user_limit::bad<struct mmsghdr>(), 1, 0, user_ptr<struct __kernel_timespec>(0)),
		 -EFAULT},
		{"recvmmsg, faulting time-out",
		 sys_recvmmsg(dg, user_limit::bad<struct mmsghdr>(), 1, 0, user_limit::bad<struct __kernel_timespec>()),
		 -EFAULT},
	};
	check(t, rows, ARRAY_SIZE(rows));
	sc.still_there(t);
	// The pair's descriptors were given back.
	EXPECT_EQ(new_socket(SOCK_DGRAM), next_fd);
	close(next_fd);
	(void)fds;
}

OVTEST(socket_bad_input, message_headers)
{
	session s;
	scene sc;
	char data[8];
	struct iovec iov = {ovtest_user(data).cast<void>(), sizeof data};
	sockaddr_ts to = at(901);
	auto header = [&](struct user_msghdr &m) {
		m = {};
		m.msg_name = ovtest_user(&to).cast<void>();
		m.msg_namelen = sizeof to;
		m.msg_iov = ovtest_user(&iov);
		m.msg_iovlen = 1;
	};
	struct user_msghdr m;
	int dg = int(sc.tx), rx = int(sc.dg);
	user_limit limit;
	const struct {
		const char *what;
		void (*change)(struct user_msghdr &m);
		long send, recv;
	} cases[] = {
		{"an address length below zero", [](struct user_msghdr &m) { m.msg_namelen = -1; }, -EINVAL, -EINVAL},
		{"more than UIO_MAXIOV segments", [](struct user_msghdr &m) { m.msg_iovlen = UIO_MAXIOV + 1; },
		 -EMSGSIZE, -EMSGSIZE},
		{"a faulting vector", [](struct user_msghdr &m) { m.msg_iov = user_limit::bad<struct iovec>(); },
		 -EFAULT, -EFAULT},
		{"a faulting address", [](struct user_msghdr &m) { m.msg_name = user_limit::bad(); }, -EFAULT, -EFAULT},
		{"a faulting control buffer",
		 [](struct user_msghdr &m) {
			 m.msg_control = user_limit::bad();
			 m.msg_controllen = 16;
		 },
		 -EFAULT, 1},
	};
	for (const auto &c : cases) {
		header(m);
		c.change(m);
		long got = sys_sendmsg(dg, ovtest_user(&m), 0);
		if (got != c.send)
			ovtest_printf("  send with %s\n", c.what);
		EXPECT_EQ(got, c.send);
		header(m);
		c.change(m);
		if (c.recv > 0)
			continue;
		got = sys_recvmsg(rx, ovtest_user(&m), MSG_DONTWAIT);
		if (got != c.recv)
			ovtest_printf("  receive with %s\n", c.what);
		EXPECT_EQ(got, c.recv);
	}
	sc.still_there(t);
}

OVTEST(socket_bad_input, what_would_be_written_back_is_checked_first)
{
	session s;
	scene sc;
	user_window w;
	// The read-only page holds what the calls can read but not write.
	auto *ro = reinterpret_cast<char *>(backing[1]);
	memset(ro, 0, PAGE);
	char data[8];
	struct iovec iov = {ovtest_user(data).cast<void>(), sizeof data};
	// A header that can be read, not written back.
	auto *hdr = reinterpret_cast<struct user_msghdr *>(ro);
	hdr->msg_iov = ovtest_user(&iov);
	hdr->msg_iovlen = 1;
	auto ro_hdr = w.at<struct user_msghdr>(PG_RO, 0);
	EXPECT_EQ(sys_recvmsg(int(sc.dg), ro_hdr, MSG_DONTWAIT), -EFAULT);
	// An address length that can be read, not written.
	*reinterpret_cast<int *>(ro + 512) = sizeof(sockaddr_ts);
	sockaddr_ts from;
	char buf[8];
	EXPECT_EQ(sys_recvfrom(int(sc.dg), ovtest_user(buf), sizeof buf, MSG_DONTWAIT, uaddr(&from),
			       w.at<int>(PG_RO, 512)),
		  -EFAULT);
	// An address buffer that cannot be written.
	int len = sizeof from;
	EXPECT_EQ(sys_recvfrom(int(sc.dg), ovtest_user(buf), sizeof buf, MSG_DONTWAIT,
			       w.at<struct sockaddr>(PG_RO, 1024), ovtest_user(&len)),
		  -EFAULT);
	EXPECT_EQ(sys_accept(int(sc.listener), w.at<struct sockaddr>(PG_HOLE, 0), ovtest_user(&len)), -EFAULT);
	EXPECT_EQ(sys_accept(int(sc.listener), uaddr(&from), w.at<int>(PG_RO, 512)), -EFAULT);
	// One message of a batch whose count cannot be written.
	auto *mm = reinterpret_cast<struct mmsghdr *>(ro + 2048);
	mm->msg_hdr.msg_iov = ovtest_user(&iov);
	mm->msg_hdr.msg_iovlen = 1;
	EXPECT_EQ(sys_recvmmsg(int(sc.dg), w.at<struct mmsghdr>(PG_RO, 2048), 1, MSG_DONTWAIT,
			       user_ptr<struct __kernel_timespec>(0)),
		  -EFAULT);
	sc.still_there(t);
	// A receive buffer that faults part-way: -EFAULT, and the family
	// drops the datagram (as a datagram protocol does).
	EXPECT_EQ(sys_recv(int(sc.dg), w.at<void>(PG_RW0, PAGE - 2), 4, MSG_DONTWAIT), -EFAULT);
	EXPECT_EQ(skb_queue_len(&sk_of(sc.dg)->sk_receive_queue), 0U);
	// Everything right: the connection is accepted, with its address.
	len = sizeof from;
	long fd = sys_accept(int(sc.listener), uaddr(&from), ovtest_user(&len));
	EXPECT_TRUE(fd >= 0);
	EXPECT_EQ(len, int(sizeof from));
	close(fd);
}
