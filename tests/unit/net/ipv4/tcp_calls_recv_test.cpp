// TCP reads: a listener and a closed socket refused, the end of stream
// read as 0 for good, peeking, waiting for all, urgent data read out of
// band or skipped in the stream, the low-water mark, faulting buffers,
// the bytes-readable message, in-kernel readers and splice, and the ACK
// a read owes the peer.
#include "tcp_calls_fixture.h"

#include <ovrin/file.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/sockios.h>

using namespace tcpcalls;

namespace {

// A listening TCP socket of the case's namespace.
struct listener {
	tsock s;
	explicit listener(struct net *net) : s(net)
	{
		BUG_ON(s.bind(LOCAL, 7777));
		lock_sock(s.sk());
		s.sk()->sk_max_ack_backlog = 4;
		BUG_ON(inet_csk_listen_start(s.sk(), 4));
		release_sock(s.sk());
	}
};

int recv_on(struct socket *sock, void *buf, size_t len, int flags)
{
	struct msghdr msg = {};
	struct kvec v = {buf, len};
	return kernel_recvmsg(sock, &msg, &v, 1, len, flags);
}

// The ACKs the peer saw, none carrying data.
unsigned int acks_seen(conn &k, u32 *ack = nullptr, u16 *window = nullptr)
{
	unsigned int n = 0;
	k.each_sent([&](const tcppeer::parsed &p) {
		if ((p.flags & tcppeer::ACK) && !p.len) {
			n++;
			if (ack)
				*ack = p.ack;
			if (window)
				*window = p.window;
		}
	});
	return n;
}

} // namespace

OVTEST(tcp_calls_recv, a_listener_is_no_stream)
{
	tcp_fixture f;
	listener l(f.net());
	char buf[8];
	int v = -1;
	EXPECT_EQ(recv_on(l.s.sock, buf, sizeof buf, MSG_DONTWAIT), -ENOTCONN);
	EXPECT_EQ(recv_on(l.s.sock, buf, sizeof buf, MSG_OOB), -ENOTCONN);
	read_descriptor_t desc = {.count = 8};
	EXPECT_EQ(tcp_read_sock(l.s.sk(), &desc,
				[](read_descriptor_t *, struct sk_buff *, unsigned int, size_t) { return 0; }),
		  -ENOTCONN);
	const unsigned int refused[] = {FIONREAD, TIOCOUTQ, 0x894B};
	for (unsigned int cmd : refused)
		EXPECT_EQ(tcp_ioctl(l.s.sk(), int(cmd), ovtest_user(&v).addr()), -EINVAL);
	EXPECT_EQ(tcp_ioctl(l.s.sk(), SIOCATMARK, ovtest_user(&v).addr()), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(tcp_ioctl(l.s.sk(), 0x1234, ovtest_user(&v).addr()), -ENOIOCTLCMD);
}

OVTEST(tcp_calls_recv, without_data_a_read_tells_why)
{
	struct {
		const char *name;
		int state;
		int sk_err;
		u8 shutdown;
		int result;
	} cases[] = {
		{"open, nothing yet, non-blocking", TCP_ESTABLISHED, 0, 0, -EAGAIN},
		{"reset: the error once", TCP_CLOSE, ECONNRESET, 0, -ECONNRESET},
		{"never connected", TCP_CLOSE, 0, 0, -ENOTCONN},
		{"receiving side shut down", TCP_ESTABLISHED, 0, RCV_SHUTDOWN, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.sk()->sk_state = u8(c.state);
		k.sk()->sk_err = c.sk_err;
		k.sk()->sk_shutdown = c.shutdown;
		char buf[8];
		EXPECT_EQ(k.recv(buf, sizeof buf), c.result);
		EXPECT_EQ(k.sk()->sk_err, 0);
		k.sk()->sk_state = TCP_ESTABLISHED;
	}
}

OVTEST(tcp_calls_recv, after_the_fin_every_read_returns_zero)
{
	conn k;
	k.deliver(300);
	k.deliver(200, TCPHDR_ACK | TCPHDR_FIN);
	int inq = -1;
	ASSERT_EQ(tcp_ioctl(k.sk(), FIONREAD, ovtest_user(&inq).addr()), 0);
	EXPECT_EQ(inq, 500);
	u8 buf[1024];
	EXPECT_EQ(k.recv(buf, sizeof buf, 0), 500);
	EXPECT_TRUE(holds_pattern(buf, 500, IRS + 1));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(k.recv(buf, sizeof buf, 0), 0);
	EXPECT_EQ(k.tp()->copied_seq, k.tp()->rcv_nxt);
	EXPECT_TRUE(skb_queue_empty(&k.sk()->sk_receive_queue));
	ASSERT_EQ(tcp_ioctl(k.sk(), FIONREAD, ovtest_user(&inq).addr()), 0);
	EXPECT_EQ(inq, 0);
	// The hint says 1 after the FIN so that a reader reads on to the end.
	EXPECT_EQ(tcp_inq_hint(k.sk()), 1);
}

OVTEST(tcp_calls_recv, the_bytes_readable_message_counts_the_fin_as_one_while_it_is_unread)
{
	conn k;
	k.tp()->recvmsg_inq = 1;
	k.deliver(10);
	k.deliver(0, TCPHDR_ACK | TCPHDR_FIN);
	struct {
		size_t len;
		int result;
		int inq;
	} reads[] = {{4, 4, 7}, {6, 6, 1}, {8, 0, 1}};
	for (const auto &r : reads) {
		u8 buf[16];
		union {
			struct cmsghdr h;
			u8 room[CMSG_SPACE(sizeof(int))];
		} ctl = {};
		struct msghdr msg = {};
		msg.msg_control = &ctl;
		msg.msg_controllen = sizeof ctl;
		struct kvec v = {buf, r.len};
		EXPECT_EQ(kernel_recvmsg(k.s.sock, &msg, &v, 1, r.len, MSG_DONTWAIT), r.result);
		EXPECT_EQ(ctl.h.cmsg_level, IPPROTO_TCP);
		EXPECT_EQ(ctl.h.cmsg_type, 36);
		int inq;
		memcpy(&inq, CMSG_DATA(&ctl.h), sizeof inq);
		EXPECT_EQ(inq, r.inq);
	}
}

OVTEST(tcp_calls_recv, peeking_reads_without_consuming)
{
	conn k;
	k.deliver(100);
	k.deliver(50);
	u8 buf[256];
	EXPECT_EQ(k.recv(buf, 120, MSG_PEEK | MSG_DONTWAIT), 120);
	EXPECT_TRUE(holds_pattern(buf, 120, IRS + 1));
	EXPECT_EQ(k.tp()->copied_seq, IRS + 1);
	EXPECT_EQ(skb_queue_len(&k.sk()->sk_receive_queue), 2U);
	EXPECT_EQ(k.recv(buf, sizeof buf), 150);
	EXPECT_TRUE(holds_pattern(buf, 150, IRS + 1));
	EXPECT_TRUE(skb_queue_empty(&k.sk()->sk_receive_queue));
}

OVTEST(tcp_calls_recv, wait_all_gathers_the_whole_length_or_stops_at_the_end)
{
	struct {
		const char *name;
		unsigned int first, second;
		bool fin;
		long timeo;
		int result;
	} cases[] = {
		{"two segments fill it", 4, 6, false, 0, 10},
		{"the end comes first", 4, 0, true, MAX_SCHEDULE_TIMEOUT, 4},
		{"non-blocking: what is there", 4, 0, false, 0, 4},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.deliver(c.first);
		if (c.second)
			k.deliver(c.second);
		if (c.fin)
			k.deliver(0, TCPHDR_ACK | TCPHDR_FIN);
		k.sk()->sk_rcvtimeo = c.timeo;
		u8 buf[10];
		EXPECT_EQ(k.recv(buf, sizeof buf, MSG_WAITALL), c.result);
		EXPECT_TRUE(holds_pattern(buf, unsigned(c.result), IRS + 1));
	}
}

OVTEST(tcp_calls_recv, out_of_band_reads_the_urgent_byte_once_and_never_waits)
{
	struct {
		const char *name;
		u16 urg_data;
		bool inline_urg;
		u8 shutdown;
		int result;
		u16 urg_after;
	} cases[] = {
		{"no urgent data", 0, false, 0, -EINVAL, 0},
		{"urgent data inline", TCP_URG_VALID | 'u', true, 0, -EINVAL, TCP_URG_VALID | 'u'},
		{"already read", TCP_URG_READ, false, 0, -EINVAL, TCP_URG_READ},
		{"announced, not arrived", TCP_URG_NOTYET, false, 0, -EAGAIN, TCP_URG_NOTYET},
		{"announced, then the end", TCP_URG_NOTYET, false, RCV_SHUTDOWN, 0, TCP_URG_NOTYET},
		{"the byte", TCP_URG_VALID | 'u', false, 0, 1, TCP_URG_READ},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		// A blocking socket: out-of-band reads must not wait anyway.
		k.sk()->sk_rcvtimeo = MAX_SCHEDULE_TIMEOUT;
		k.tp()->urg_data = c.urg_data;
		sock_valbool_flag(k.sk(), SOCK_URGINLINE, c.inline_urg);
		k.sk()->sk_shutdown = c.shutdown;
		char buf[4] = {};
		unsigned int flags = 0;
		EXPECT_EQ(k.recv(buf, sizeof buf, MSG_OOB, &flags), c.result);
		EXPECT_EQ(k.tp()->urg_data, c.urg_after);
		if (c.result == 1) {
			EXPECT_EQ(buf[0], 'u');
			EXPECT_TRUE(flags & MSG_OOB);
		}
	}
	// Peeking leaves the byte for the next read.
	conn k;
	k.tp()->urg_data = TCP_URG_VALID | 'p';
	char c = 0;
	EXPECT_EQ(k.recv(&c, 1, MSG_OOB | MSG_PEEK), 1);
	EXPECT_EQ(k.tp()->urg_data, TCP_URG_VALID | 'p');
	EXPECT_EQ(k.recv(&c, 1, MSG_OOB), 1);
	EXPECT_EQ(c, 'p');
}

OVTEST(tcp_calls_recv, a_read_stops_at_the_urgent_mark_and_skips_the_byte)
{
	conn k;
	k.deliver(7);
	// The fourth byte is urgent and not inline.
	const u32 mark = IRS + 1 + 3;
	k.tp()->urg_seq = mark;
	k.tp()->urg_data = TCP_URG_VALID | pattern(mark);
	int at_mark = -1, inq = -1;
	u8 buf[16];
	ASSERT_EQ(tcp_ioctl(k.sk(), FIONREAD, ovtest_user(&inq).addr()), 0);
	EXPECT_EQ(inq, 3);
	EXPECT_EQ(k.recv(buf, sizeof buf), 3);
	EXPECT_TRUE(holds_pattern(buf, 3, IRS + 1));
	ASSERT_EQ(tcp_ioctl(k.sk(), SIOCATMARK, ovtest_user(&at_mark).addr()), 0);
	EXPECT_EQ(at_mark, 1);
	EXPECT_EQ(k.recv(buf, sizeof buf), 3);
	EXPECT_TRUE(holds_pattern(buf, 3, mark + 1));
	EXPECT_EQ(k.tp()->urg_data, 0);
	ASSERT_EQ(tcp_ioctl(k.sk(), SIOCATMARK, ovtest_user(&at_mark).addr()), 0);
	EXPECT_EQ(at_mark, 0);
}

OVTEST(tcp_calls_recv, a_fault_returns_what_was_copied_or_efault_with_nothing_consumed)
{
	conn k;
	k.deliver(100);
	k.deliver(100);
	user_limit lim;
	{
		struct iovec iov[] = {{user_limit::bad(), 200}};
		struct msghdr msg = {};
		iov_iter_init(&msg.msg_iter, READ, iov, 1, 200);
		EXPECT_EQ(tcp_recvmsg(k.sk(), &msg, 200, 1, 0, nullptr), -EFAULT);
		EXPECT_EQ(k.tp()->copied_seq, IRS + 1);
		EXPECT_EQ(skb_queue_len(&k.sk()->sk_receive_queue), 2U);
	}
	{
		static u8 good[100];
		struct iovec iov[] = {{ovtest_user(good), 100}, {user_limit::bad(), 100}};
		struct msghdr msg = {};
		iov_iter_init(&msg.msg_iter, READ, iov, 2, 200);
		EXPECT_EQ(tcp_recvmsg(k.sk(), &msg, 200, 1, 0, nullptr), 100);
		EXPECT_TRUE(holds_pattern(good, 100, IRS + 1));
		EXPECT_EQ(k.tp()->copied_seq, IRS + 101);
		EXPECT_EQ(skb_queue_len(&k.sk()->sk_receive_queue), 1U);
	}
}

OVTEST(tcp_calls_recv, the_low_water_mark_is_capped_and_grows_the_buffer)
{
	struct {
		const char *name;
		bool rcvbuf_locked;
		int rcvbuf;
		int val;
		int lowat;
		int rcvbuf_after;
	} cases[] = {
		{"a small mark", false, 4096, 100, 100, 4096},
		{"zero means one", false, 4096, 0, 1, 4096},
		{"the buffer grows to twice the mark", false, 4096, 10000, 10000, 20000},
		{"capped at half the largest buffer", false, 4096, 1 << 30, 6 << 19, 6 << 20},
		{"a fixed buffer caps it at half and stays", true, 4096, 10000, 2048, 4096},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.f.net()->ipv4.sysctl_tcp_rmem[2] = 6 << 20;
		k.sk()->sk_rcvbuf = c.rcvbuf;
		k.sk()->sk_userlocks = c.rcvbuf_locked ? SOCK_RCVBUF_LOCK : 0;
		EXPECT_EQ(tcp_set_rcvlowat(k.sk(), c.val), 0);
		EXPECT_EQ(k.sk()->sk_rcvlowat, c.lowat);
		EXPECT_EQ(k.sk()->sk_rcvbuf, c.rcvbuf_after);
		if (!c.rcvbuf_locked && c.rcvbuf_after != c.rcvbuf)
			EXPECT_EQ(k.tp()->window_clamp, u32(tcp_win_from_space(k.sk(), c.rcvbuf_after)));
	}
}

OVTEST(tcp_calls_recv, below_the_low_water_mark_poll_says_not_readable_unless_memory_is_short)
{
	conn k;
	k.sk()->sk_rcvlowat = 100;
	k.deliver(50);
	EXPECT_FALSE(tcp_poll(nullptr, k.s.sock, nullptr) & EPOLLIN);
	// Memory nearly full: readable whatever the mark says.
	k.sk()->sk_rcvbuf = atomic_read(&k.sk()->sk_rmem_alloc);
	EXPECT_TRUE(tcp_poll(nullptr, k.s.sock, nullptr) & EPOLLIN);
	// Without waiting, a read takes what there is.
	u8 buf[200];
	EXPECT_EQ(k.recv(buf, sizeof buf), 50);
	EXPECT_EQ(k.recv(buf, sizeof buf), -EAGAIN);
}

OVTEST(tcp_calls_recv, poll_reports_each_state)
{
	struct {
		const char *name;
		int state;
		u8 shutdown;
		int sk_err;
		unsigned int data;
		u16 urg_data;
		__poll_t mask;
	} cases[] = {
		{"open, idle", TCP_ESTABLISHED, 0, 0, 0, 0, EPOLLOUT | EPOLLWRNORM},
		{"open, data", TCP_ESTABLISHED, 0, 0, 10, 0, EPOLLIN | EPOLLRDNORM | EPOLLOUT | EPOLLWRNORM},
		{"urgent data", TCP_ESTABLISHED, 0, 0, 10, TCP_URG_VALID | 'x',
		 EPOLLIN | EPOLLRDNORM | EPOLLOUT | EPOLLWRNORM | EPOLLPRI},
		{"peer closed", TCP_CLOSE_WAIT, RCV_SHUTDOWN, 0, 0, 0,
		 EPOLLIN | EPOLLRDNORM | EPOLLRDHUP | EPOLLOUT | EPOLLWRNORM},
		{"both sides shut", TCP_LAST_ACK, SHUTDOWN_MASK, 0, 0, 0,
		 EPOLLHUP | EPOLLIN | EPOLLRDNORM | EPOLLRDHUP | EPOLLOUT | EPOLLWRNORM},
		{"reset", TCP_CLOSE, SHUTDOWN_MASK, ECONNRESET, 0, 0,
		 EPOLLHUP | EPOLLIN | EPOLLRDNORM | EPOLLRDHUP | EPOLLOUT | EPOLLWRNORM | EPOLLERR},
		{"connecting", TCP_SYN_SENT, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		if (c.data)
			k.deliver(c.data);
		k.tp()->urg_data = c.urg_data;
		k.sk()->sk_state = u8(c.state);
		k.sk()->sk_shutdown = c.shutdown;
		k.sk()->sk_err = c.sk_err;
		EXPECT_EQ(tcp_poll(nullptr, k.s.sock, nullptr), c.mask);
		k.sk()->sk_err = 0;
		k.sk()->sk_state = TCP_ESTABLISHED;
	}
	// A full send queue is not writable, and asks for a wake-up.
	conn k;
	k.sk()->sk_sndbuf = 1000;
	k.sk()->sk_wmem_queued = 900;
	EXPECT_EQ(tcp_poll(nullptr, k.s.sock, nullptr), 0U);
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &k.s.sock->flags));
	k.sk()->sk_wmem_queued = 0;
	// A listener is readable once a connection waits to be accepted.
	tcp_fixture f;
	listener l(f.net());
	EXPECT_EQ(tcp_poll(nullptr, l.s.sock, nullptr), 0U);
}

OVTEST(tcp_calls_recv, the_queue_ioctls_count_unread_unacknowledged_and_unsent_bytes)
{
	struct {
		const char *name;
		int state;
		int inq, outq, notsent;
	} cases[] = {
		{"open", TCP_ESTABLISHED, 30, 300, 100},
		{"SYN_SENT: nothing yet", TCP_SYN_SENT, 0, 0, 0},
		{"SYN_RECV: nothing yet", TCP_SYN_RECV, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.deliver(30);
		// 300 bytes queued, 200 of them sent.
		k.tp()->write_seq += 300;
		k.tp()->snd_nxt += 200;
		k.sk()->sk_state = u8(c.state);
		int v[3] = {-1, -1, -1};
		EXPECT_EQ(tcp_ioctl(k.sk(), FIONREAD, ovtest_user(&v[0]).addr()), 0);
		EXPECT_EQ(tcp_ioctl(k.sk(), TIOCOUTQ, ovtest_user(&v[1]).addr()), 0);
		EXPECT_EQ(tcp_ioctl(k.sk(), 0x894B, ovtest_user(&v[2]).addr()), 0);
		EXPECT_EQ(v[0], c.inq);
		EXPECT_EQ(v[1], c.outq);
		EXPECT_EQ(v[2], c.notsent);
		k.sk()->sk_state = TCP_ESTABLISHED;
		k.tp()->write_seq = k.tp()->snd_nxt = k.tp()->snd_una;
	}
	user_limit lim;
	conn k;
	EXPECT_EQ(tcp_ioctl(k.sk(), FIONREAD, user_limit::bad().addr()), -EFAULT);
}

OVTEST(tcp_calls_recv, an_in_kernel_reader_takes_the_stream_and_its_end)
{
	conn k;
	k.deliver(100);
	k.deliver(60, TCPHDR_ACK | TCPHDR_FIN);
	static u8 got[256];
	static unsigned int got_len;
	got_len = 0;
	read_descriptor_t desc = {.count = 1000};
	const int r = tcp_read_sock(k.sk(), &desc,
				    [](read_descriptor_t *d, struct sk_buff *skb, unsigned int off, size_t len) {
					    BUG_ON(skb_copy_bits(skb, int(off), got + got_len, int(len)));
					    got_len += unsigned(len);
					    d->count -= len;
					    return int(len);
				    });
	EXPECT_EQ(r, 160);
	EXPECT_EQ(got_len, 160U);
	EXPECT_TRUE(holds_pattern(got, 160, IRS + 1));
	// The FIN was taken too: the cursor is at the end of the stream.
	EXPECT_EQ(k.tp()->copied_seq, k.tp()->rcv_nxt);
	EXPECT_TRUE(skb_queue_empty(&k.sk()->sk_receive_queue));
}

OVTEST(tcp_calls_recv, splice_moves_the_stream_into_a_pipe_up_to_its_end)
{
	init_pipe_fs();
	conn k;
	k.deliver(300);
	k.deliver(0, TCPHDR_ACK | TCPHDR_FIN);
	// The socket gets a descriptor, which from now on owns it.
	struct socket *sock = k.s.sock;
	k.s.sock = nullptr;
	struct file *file = sock_alloc_file(sock, 0, nullptr);
	ASSERT_TRUE(!IS_ERR(file));
	const int sfd = get_unused_fd_flags(0);
	ASSERT_TRUE(sfd >= 0);
	fd_install(unsigned(sfd), file);
	int p[2];
	ASSERT_EQ(sys_pipe2(ovtest_user(p), 0), 0);
	EXPECT_EQ(sys_splice(sfd, user_ptr<loff_t>(0), p[1], user_ptr<loff_t>(0), 1000, 0), 300);
	// At the end of the stream: nothing more, and no waiting.
	EXPECT_EQ(sys_splice(sfd, user_ptr<loff_t>(0), p[1], user_ptr<loff_t>(0), 1000, 0), 0);
	static u8 buf[400];
	EXPECT_EQ(sys_read(unsigned(p[0]), ovtest_user(buf).cast<char>(), sizeof buf), 300);
	EXPECT_TRUE(holds_pattern(buf, 300, IRS + 1));
	EXPECT_EQ(tcp_sk(sock->sk)->copied_seq, tcp_sk(sock->sk)->rcv_nxt);
	sys_close(unsigned(p[0]));
	sys_close(unsigned(p[1]));
	// The socket is a kernel one, which keeps no hold on its namespace:
	// it must be gone before the connection's namespace goes.  Its close
	// aborts (a graceful one would leave it sending its FIN from a timer,
	// after the namespace), and the last close of a file is deferred on
	// this thread.
	sock_no_linger(sock->sk);
	sys_close(unsigned(sfd));
	flush_delayed_fput();
}

OVTEST(tcp_calls_recv, in_repair_mode_reads_only_peek_at_the_chosen_queue)
{
	conn k;
	k.deliver(40);
	// 30 bytes queued to send, none sent.
	ASSERT_EQ(k.send(30, MSG_MORE), 30);
	k.tp()->repair = 1;
	struct {
		const char *name;
		u8 queue;
		int flags;
		int result;
		u32 first_seq;
	} cases[] = {
		{"without peeking", 1, MSG_DONTWAIT, -EPERM, 0},
		{"no queue chosen", 0, MSG_PEEK | MSG_DONTWAIT, -EINVAL, 0},
		{"the receive queue", 1, MSG_PEEK | MSG_DONTWAIT, 40, IRS + 1},
		{"the send queue", 2, MSG_PEEK | MSG_DONTWAIT, 30, ISS + 1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		k.tp()->repair_queue = c.queue;
		u8 buf[64] = {};
		EXPECT_EQ(k.recv(buf, sizeof buf, c.flags), c.result);
		if (c.result > 0)
			EXPECT_TRUE(holds_pattern(buf, unsigned(c.result), c.first_seq));
	}
	EXPECT_EQ(k.tp()->copied_seq, IRS + 1);
	k.tp()->repair = 0;
}

OVTEST(tcp_calls_recv, a_stamped_segment_gives_the_stamp_the_socket_asked_for)
{
	struct {
		const char *name;
		bool ns;
		int type;
		long frac;
	} cases[] = {
		{"microseconds", false, 29, 7},
		{"nanoseconds", true, 35, 7000},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		sock_set_flag(k.sk(), SOCK_RCVTSTAMP);
		sock_valbool_flag(k.sk(), SOCK_RCVTSTAMPNS, c.ns);
		struct sk_buff *skb = k.deliver(10);
		skb->tstamp = 5 * s64(NSEC_PER_SEC) + 7000;
		TCP_SKB_CB(skb)->has_rxtstamp = 1;
		union {
			struct cmsghdr h;
			u8 room[CMSG_SPACE(16)];
		} ctl = {};
		struct msghdr msg = {};
		msg.msg_control = &ctl;
		msg.msg_controllen = sizeof ctl;
		u8 buf[16];
		struct kvec v = {buf, sizeof buf};
		EXPECT_EQ(kernel_recvmsg(k.s.sock, &msg, &v, 1, sizeof buf, MSG_DONTWAIT), 10);
		EXPECT_EQ(ctl.h.cmsg_level, SOL_SOCKET);
		EXPECT_EQ(ctl.h.cmsg_type, c.type);
		long t2[2];
		memcpy(t2, CMSG_DATA(&ctl.h), sizeof t2);
		EXPECT_EQ(t2[0], 5L);
		EXPECT_EQ(t2[1], c.frac);
	}
}

OVTEST(tcp_calls_recv, a_splice_at_a_position_is_refused)
{
	conn k;
	k.deliver(10);
	loff_t pos = 5;
	EXPECT_EQ(tcp_splice_read(k.s.sock, &pos, nullptr, 10, 0), -ESPIPE);
	EXPECT_EQ(k.tp()->copied_seq, IRS + 1);
}

OVTEST(tcp_calls_recv, a_read_acks_when_the_peer_pushed_or_the_window_reopens)
{
	struct {
		const char *name;
		u8 ack_pending;
		bool pingpong;
		u32 rcv_wnd;
		bool acked;
	} cases[] = {
		{"no ACK owed, window open", 0, false, 65535, false},
		{"pushed, bulk mode", ICSK_ACK_SCHED | ICSK_ACK_PUSHED, false, 65535, true},
		{"pushed once, interactive mode: the ACK waits", ICSK_ACK_SCHED | ICSK_ACK_PUSHED, true, 65535, false},
		{"pushed twice, interactive mode", ICSK_ACK_SCHED | ICSK_ACK_PUSHED2, true, 65535, true},
		{"the read at least doubles a small window", 0, false, 1000, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.sk()->sk_rcvbuf = 1 << 20;
		k.deliver(500);
		// The window offered when the data came.
		k.tp()->rcv_wup = k.tp()->rcv_nxt;
		k.tp()->rcv_wnd = c.rcv_wnd;
		inet_csk(k.sk())->icsk_ack.pending = c.ack_pending;
		inet_csk(k.sk())->icsk_ack.pingpong = c.pingpong ? 1 : 0;
		u8 buf[500];
		ASSERT_EQ(k.recv(buf, sizeof buf), 500);
		u32 ack = 0;
		EXPECT_EQ(acks_seen(k, &ack), c.acked ? 1U : 0U);
		if (c.acked)
			EXPECT_EQ(ack, k.tp()->rcv_nxt);
	}
}
