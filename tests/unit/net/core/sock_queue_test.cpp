// A socket's queues and messages: packets queued through the filter and
// the receive buffer (the caller frees what is refused), the error queue
// and the pending error, datagrams taken, peeked at and peeked past, the
// owner's SIGURG and SIGIO, control messages put into a receive (cut
// with MSG_CTRUNC, or -EFAULT) and read from a send, and descriptors that
// may not travel.
#include "../socket_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/fcntl.h>
#include <ovrin/io_uring.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/scm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/io_uring.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/sockios.h>

using namespace socktest;

namespace {

struct sk_buff *packet(const char *text)
{
	size_t len = strlen(text);
	struct sk_buff *skb = alloc_skb(unsigned(len) + 16, GFP_KERNEL);
	BUG_ON(!skb);
	memcpy(skb_put(skb, unsigned(len)), text, len);
	return skb;
}

} // namespace

OVTEST(sock_queue, queued_through_the_filter_and_the_receive_buffer)
{
	session s;
	long fd = bound_dgram(801);
	struct sock *sk = sk_of(fd);
	// Without a filter: charged to the socket, woken, counted.
	struct sk_buff *skb = packet("0123456789");
	ASSERT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	EXPECT_TRUE(skb->sk == sk);
	EXPECT_EQ(atomic_read(&sk->sk_rmem_alloc), int(skb->truesize));
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 1U);

	// A filter answering 4 keeps four bytes; 0 refuses the packet.
	static struct bpf_prog *four = answer_prog(4), *none = answer_prog(0);
	long pfd = prog_fd(four);
	ASSERT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), 0);
	skb = packet("0123456789");
	ASSERT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	EXPECT_EQ(skb->len, 4U);
	long nfd = prog_fd(none);
	ASSERT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(nfd)), 0);
	skb = packet("0123456789");
	int drops = atomic_read(&sk->sk_drops);
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -EPERM);
	EXPECT_TRUE(skb->sk == nullptr);
	kfree_skb(skb);
	ASSERT_EQ(setsockopt_int(fd, SO_DETACH_FILTER, 0), 0);

	// A full receive buffer: -ENOMEM, counted as a drop, the packet left
	// to the caller.
	sk->sk_rcvbuf = atomic_read(&sk->sk_rmem_alloc);
	skb = packet("full");
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -ENOMEM);
	EXPECT_EQ(atomic_read(&sk->sk_drops), drops + 1);
	EXPECT_TRUE(skb->sk == nullptr);
	kfree_skb(skb);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 2U);
	// Receiving frees the space.
	char buf[16];
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_DONTWAIT), 10);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_DONTWAIT), 4);
	EXPECT_EQ(memcmp(buf, "0123", 4), 0);
	EXPECT_EQ(atomic_read(&sk->sk_rmem_alloc), 0);
	close(pfd);
	close(nfd);
	close(fd);
}

OVTEST(sock_queue, error_reports_and_the_pending_error)
{
	session s;
	long fd = bound_dgram(811);
	struct sock *sk = sk_of(fd);
	// The pending error is taken and cleared.
	sk->sk_err = EHOSTUNREACH;
	EXPECT_EQ(sock_error(sk), -EHOSTUNREACH);
	EXPECT_EQ(sock_error(sk), 0);
	// SO_ERROR reads it too, the soft error when there is none.
	sk->sk_err_soft = ETIMEDOUT;
	int val;
	EXPECT_EQ(getsockopt_int(fd, SO_ERROR, &val), 0);
	EXPECT_EQ(val, ETIMEDOUT);
	EXPECT_EQ(getsockopt_int(fd, SO_ERROR, &val), 0);
	EXPECT_EQ(val, 0);

	// Reports of the error queue: an ICMP one sets the pending error
	// to the next one's while another waits, and clears it at the last.
	const u8 origins[] = {SO_EE_ORIGIN_ICMP, SO_EE_ORIGIN_ICMP, SO_EE_ORIGIN_LOCAL};
	const u32 errnos[] = {EHOSTUNREACH, ENETUNREACH, EMSGSIZE};
	for (int i = 0; i < 3; i++) {
		struct sk_buff *skb = packet("err");
		struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
		memset(serr, 0, sizeof *serr);
		serr->ee.ee_origin = origins[i];
		serr->ee.ee_errno = errnos[i];
		ASSERT_EQ(sock_queue_err_skb(sk, skb), 0);
	}
	EXPECT_TRUE(atomic_read(&sk->sk_rmem_alloc) > 0);
	struct sk_buff *skb = sock_dequeue_err_skb(sk);
	EXPECT_EQ(SKB_EXT_ERR(skb)->ee.ee_errno, u32(EHOSTUNREACH));
	EXPECT_EQ(sk->sk_err, int(ENETUNREACH));
	kfree_skb(skb);
	skb = sock_dequeue_err_skb(sk);
	EXPECT_EQ(sk->sk_err, 0);
	kfree_skb(skb);
	// The last one through the family's read: the report as a message
	// of its level, with MSG_ERRQUEUE.
	char data[8];
	char ctl[64];
	struct iovec iov = {ovtest_user(data).cast<void>(), sizeof data};
	struct user_msghdr msg = {};
	msg.msg_iov = ovtest_user(&iov);
	msg.msg_iovlen = 1;
	msg.msg_control = ovtest_user(ctl).cast<void>();
	msg.msg_controllen = sizeof ctl;
	EXPECT_EQ(sys_recvmsg(int(fd), ovtest_user(&msg), MSG_ERRQUEUE), 3);
	EXPECT_TRUE(msg.msg_flags & MSG_ERRQUEUE);
	auto *cm = reinterpret_cast<struct cmsghdr *>(ctl);
	EXPECT_EQ(cm->cmsg_level, testsock::SOL_TESTSOCK);
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(sizeof(struct sock_extended_err)));
	auto *ee = reinterpret_cast<struct sock_extended_err *>(CMSG_DATA(cm));
	EXPECT_EQ(ee->ee_errno, u32(EMSGSIZE));
	EXPECT_EQ(sys_recvmsg(int(fd), ovtest_user(&msg), MSG_ERRQUEUE), -EAGAIN);
	EXPECT_EQ(atomic_read(&sk->sk_rmem_alloc), 0);
	// A full receive buffer refuses a report.
	sk->sk_rcvbuf = 0;
	skb = packet("err");
	EXPECT_EQ(sock_queue_err_skb(sk, skb), -ENOMEM);
	kfree_skb(skb);
	close(fd);
}

OVTEST(sock_queue, datagrams_taken_peeked_and_peeked_past)
{
	session s;
	long fd = bound_dgram(821), tx = bound_dgram(822);
	struct sock *sk = sk_of(fd);
	int err = 1;
	// Nothing queued, not waiting: -EAGAIN.
	EXPECT_TRUE(skb_recv_datagram(sk, 0, 1, &err) == nullptr);
	EXPECT_EQ(err, -EAGAIN);
	EXPECT_EQ(send_to(tx, "first", 5, 821), 5);
	EXPECT_EQ(send_to(tx, "second", 6, 821), 6);
	// A peek leaves it, with a reference of its own.
	struct sk_buff *skb = skb_recv_datagram(sk, MSG_PEEK, 1, &err);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(skb->len, 5U);
	EXPECT_EQ(refcount_read(&skb->users), 2U);
	skb_free_datagram(sk, skb);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 2U);

	// With a peek offset, peeks move through the queue; a read moves the
	// offset back.
	ASSERT_EQ(setsockopt_int(fd, SO_PEEK_OFF, 0), 0);
	char buf[16] = {};
	EXPECT_EQ(recv(fd, buf, 3, MSG_PEEK), 3);
	EXPECT_EQ(memcmp(buf, "fir", 3), 0);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_PEEK), 2);
	EXPECT_EQ(memcmp(buf, "st", 2), 0);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_PEEK), 6);
	EXPECT_EQ(memcmp(buf, "second", 6), 0);
	int off;
	EXPECT_EQ(getsockopt_int(fd, SO_PEEK_OFF, &off), 0);
	EXPECT_EQ(off, 11);
	EXPECT_EQ(recv(fd, buf, sizeof buf), 5);
	EXPECT_EQ(getsockopt_int(fd, SO_PEEK_OFF, &off), 0);
	EXPECT_EQ(off, 6);
	ASSERT_EQ(setsockopt_int(fd, SO_PEEK_OFF, -1), 0);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_PEEK), 6);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_PEEK), 6);

	// The socket's error comes first, once.
	sk->sk_err = ECONNREFUSED;
	EXPECT_TRUE(skb_recv_datagram(sk, 0, 1, &err) == nullptr);
	EXPECT_EQ(err, -ECONNREFUSED);
	skb = skb_recv_datagram(sk, 0, 1, &err);
	ASSERT_TRUE(skb != nullptr);
	skb_free_datagram(sk, skb);
	// At shutdown, nothing and no error.
	sk->sk_shutdown |= RCV_SHUTDOWN;
	err = 1;
	EXPECT_TRUE(skb_recv_datagram(sk, 0, 0, &err) == nullptr);
	EXPECT_EQ(err, 0);
	close(fd);
	close(tx);
}

OVTEST(sock_queue, the_owner_hears_of_urgent_data_and_of_input)
{
	actors::scene sc;
	session s;
	int fds[2];
	ASSERT_EQ(sys_socketpair(testsock::FAMILY, SOCK_STREAM, 0, ovtest_user(fds)), 0);
	struct task_struct *owner = sc.A;
	auto signalled = [owner](int sig) {
		return sigismember(&owner->pending.signal, sig) ||
		       sigismember(&owner->signal->shared_pending.signal, sig);
	};
	// SIGURG is ignored by default: the owner blocks it to see it come.
	sigaddset(&owner->blocked, SIGURG);
	// No owner: nobody is signalled.
	EXPECT_EQ(send(fds[0], "u", 1, MSG_OOB), 1);
	EXPECT_FALSE(signalled(SIGURG));
	// The reader's owner: SIGURG for urgent data.
	int pid = task_tgid_vnr(owner);
	EXPECT_EQ(sys_ioctl(unsigned(fds[1]), FIOSETOWN, ovtest_user(&pid).addr()), 0);
	int got = 0;
	EXPECT_EQ(sys_ioctl(unsigned(fds[1]), SIOCGPGRP, ovtest_user(&got).addr()), 0);
	EXPECT_EQ(got, pid);
	EXPECT_EQ(send(fds[0], "u", 1, MSG_OOB), 1);
	EXPECT_TRUE(signalled(SIGURG));
	EXPECT_FALSE(signalled(SIGIO));
	flush_signals(owner);
	// With O_ASYNC, SIGIO for input.
	EXPECT_EQ(sys_fcntl(unsigned(fds[1]), F_SETFL, FASYNC), 0);
	EXPECT_TRUE(sock_flag(sk_of(fds[1]), SOCK_FASYNC));
	EXPECT_EQ(send(fds[0], "in", 2), 2);
	EXPECT_TRUE(signalled(SIGIO));
	flush_signals(owner);
	EXPECT_EQ(sys_fcntl(unsigned(fds[1]), F_SETFL, 0), 0);
	EXPECT_FALSE(sock_flag(sk_of(fds[1]), SOCK_FASYNC));
	EXPECT_EQ(send(fds[0], "in", 2), 2);
	EXPECT_FALSE(signalled(SIGIO));
	sigdelset(&owner->blocked, SIGURG);
	close(fds[0]);
	close(fds[1]);
}

OVTEST(sock_queue, control_messages_of_a_receive)
{
	session s;
	long fd = bound_dgram(831), tx = bound_dgram(832);
	ASSERT_EQ(setsockopt_int(fd, SO_TIMESTAMP_OLD, 1), 0);
	ASSERT_EQ(setsockopt_int(fd, SO_RXQ_OVFL, 1), 0);
	sk_of(fd)->sk_drops.counter = 5;
	char data[8];
	char ctl[64];
	struct iovec iov = {ovtest_user(data).cast<void>(), sizeof data};
	struct user_msghdr msg = {};
	msg.msg_iov = ovtest_user(&iov);
	msg.msg_iovlen = 1;
	msg.msg_control = ovtest_user(ctl).cast<void>();
	const struct {
		size_t controllen;
		bool truncated;
		size_t used;
	} cases[] = {
		// Room for both: the stamp and the drop count.
		{sizeof ctl, false, CMSG_SPACE(sizeof(struct __kernel_old_timeval)) + CMSG_SPACE(sizeof(u32))},
		// Room for the stamp only.
		{CMSG_SPACE(sizeof(struct __kernel_old_timeval)), true,
		 CMSG_SPACE(sizeof(struct __kernel_old_timeval))},
		// Room for part of the stamp: what fits of it.
		{CMSG_LEN(4), true, CMSG_LEN(4)},
		// Not even a header.
		{4, true, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(send_to(tx, "ts", 2, 831), 2);
		memset(ctl, 0, sizeof ctl);
		msg.msg_controllen = c.controllen;
		msg.msg_flags = 0;
		EXPECT_EQ(sys_recvmsg(int(fd), ovtest_user(&msg), 0), 2);
		EXPECT_EQ(bool(msg.msg_flags & MSG_CTRUNC), c.truncated);
		EXPECT_EQ(msg.msg_controllen, c.used);
		auto *cm = reinterpret_cast<struct cmsghdr *>(ctl);
		if (c.used) {
			EXPECT_EQ(cm->cmsg_level, SOL_SOCKET);
			EXPECT_EQ(cm->cmsg_type, SO_TIMESTAMP_OLD);
			EXPECT_EQ(cm->cmsg_len, c.used < CMSG_SPACE(8) ? c.used : CMSG_LEN(8));
		}
		if (!c.truncated) {
			auto *tv = reinterpret_cast<struct __kernel_old_timeval *>(CMSG_DATA(cm));
			struct timespec64 now = ktime_to_timespec64(ktime_get_real());
			EXPECT_TRUE(tv->tv_sec <= now.tv_sec && tv->tv_usec >= 0 && tv->tv_usec < 1000000);
			auto *cm2 = reinterpret_cast<struct cmsghdr *>(ctl + CMSG_SPACE(8));
			EXPECT_EQ(cm2->cmsg_type, SO_RXQ_OVFL);
			EXPECT_EQ(*reinterpret_cast<u32 *>(CMSG_DATA(cm2)), 5U);
		}
	}
	// A control buffer that faults: put_cmsg says so, the receive goes
	// on.
	{
		user_limit limit;
		struct msghdr kmsg = {};
		kmsg.msg_control_is_user = true;
		kmsg.msg_control_user = user_limit::bad();
		kmsg.msg_controllen = 64;
		int v = 1;
		EXPECT_EQ(put_cmsg(&kmsg, SOL_SOCKET, SO_MARK, sizeof v, &v), -EFAULT);
	}
	close(fd);
	close(tx);
}

OVTEST(sock_queue, control_messages_of_a_send)
{
	session s;
	long fd = bound_dgram(841);
	struct sock *sk = sk_of(fd);
	alignas(8) char ctl[64];
	struct msghdr msg = {};
	msg.msg_control = ctl;
	auto put = [&](size_t at, int level, int type, size_t len, u32 value) {
		auto *cm = reinterpret_cast<struct cmsghdr *>(ctl + at);
		cm->cmsg_len = CMSG_LEN(len);
		cm->cmsg_level = level;
		cm->cmsg_type = type;
		memcpy(CMSG_DATA(cm), &value, len < 4 ? len : 4);
		return CMSG_SPACE(len);
	};
	const struct {
		int level, type;
		size_t len;
		u32 value;
		int expect;
		u16 tsflags;
		u32 mark;
	} cases[] = {
		{SOL_SOCKET, SO_TIMESTAMPING_OLD, 4, SOF_TIMESTAMPING_TX_SOFTWARE, 0, SOF_TIMESTAMPING_TX_SOFTWARE, 0},
		{SOL_SOCKET, SO_MARK, 4, 77, 0, 0, 77},
		// Other levels are the family's.
		{99, 12345, 4, 0, 0, 0, 0},
		// Descriptors and credentials are the UNIX family's business.
		{SOL_SOCKET, SCM_RIGHTS, 4, 0, 0, 0, 0},
		// Malformed or unknown: -EINVAL.
		{SOL_SOCKET, SO_TIMESTAMPING_OLD, 2, 0, -EINVAL, 0, 0},
		{SOL_SOCKET, SO_TIMESTAMPING_OLD, 4, SOF_TIMESTAMPING_RX_SOFTWARE, -EINVAL, 0, 0},
		{SOL_SOCKET, SCM_TXTIME, 8, 0, -EINVAL, 0, 0},
		{SOL_SOCKET, 4242, 4, 0, -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		memset(ctl, 0, sizeof ctl);
		msg.msg_controllen = put(0, c.level, c.type, c.len, c.value);
		struct sockcm_cookie sockc = {};
		EXPECT_EQ(sock_cmsg_send(sk, &msg, &sockc), c.expect);
		if (!c.expect) {
			EXPECT_EQ(sockc.tsflags, c.tsflags);
			EXPECT_EQ(sockc.mark, c.mark);
		}
	}
	// A header whose length runs past the buffer.
	memset(ctl, 0, sizeof ctl);
	put(0, SOL_SOCKET, SO_MARK, 4, 1);
	reinterpret_cast<struct cmsghdr *>(ctl)->cmsg_len = 200;
	msg.msg_controllen = sizeof ctl;
	struct sockcm_cookie sockc = {};
	EXPECT_EQ(sock_cmsg_send(sk, &msg, &sockc), -EINVAL);
	close(fd);
}

OVTEST(sock_queue, descriptors_in_flight_are_never_io_uring_instances)
{
	session s;
	init_pipe_fs();
	int fds[2];
	ASSERT_EQ(sys_pipe2(ovtest_user(fds), 0), 0);
	// A socket of the UNIX family, as far as __scm_send looks.
	static const struct proto_ops unix_like = {.family = AF_UNIX};
	static const struct proto_ops other = {.family = testsock::FAMILY};
	struct socket sock = {};
	alignas(8) char ctl[CMSG_SPACE(2 * sizeof(int))];
	auto *cm = reinterpret_cast<struct cmsghdr *>(ctl);
	cm->cmsg_len = CMSG_LEN(2 * sizeof(int));
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	struct msghdr msg = {};
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof ctl;
	int *fdp = reinterpret_cast<int *>(CMSG_DATA(cm));
	struct file *f1 = fget(unsigned(fds[1]));
	long count = atomic_long_read(&f1->f_count);
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	struct io_uring_params params = {};
	int ring = int(sys_io_uring_setup(1, ovtest_user(&params)));
	ASSERT_TRUE(ring >= 0);
	const struct {
		const struct proto_ops *ops;
		int fd2;
		int expect;
	} cases[] = {
		{&unix_like, fds[1], 0},
		// Only the UNIX family carries descriptors.
		{&other, fds[1], -EINVAL},
		{&unix_like, 999, -EBADF},
		{&unix_like, ring, -EINVAL},
	};
	for (const auto &c : cases) {
		sock.ops = c.ops;
		fdp[0] = fds[1];
		fdp[1] = c.fd2;
		struct scm_cookie scm = {};
		EXPECT_EQ(__scm_send(&sock, &msg, &scm), c.expect);
		if (!c.expect) {
			ASSERT_TRUE(scm.fp != nullptr);
			EXPECT_EQ(int(scm.fp->count), 2);
			scm_destroy(&scm);
		}
		// Nothing stays held when it fails.
		EXPECT_TRUE(scm.fp == nullptr);
		EXPECT_EQ(atomic_long_read(&f1->f_count), count);
	}
	fput(f1);
	close(fds[0]);
	close(fds[1]);
	close(ring);
}
