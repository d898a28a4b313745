// What the TCP send and receive call tests share: a connection to the
// scripted peer moved on to ESTABLISHED by hand, with Nagle off and the
// MSS, windows and device limits fixed; sends and reads through the
// socket calls with kernel or user buffers; segments put on the receive
// queue as established input leaves them; what the peer saw.
#pragma once

#include "tcp_fixture.h"

#include <ovrin/sock_helpers.h>
#include <ovrin/uio.h>

namespace tcpcalls {

using namespace tcptest;

inline constexpr u32 ISS = 1000, IRS = 5000;

// The byte a sequence number carries in these tests.
inline u8 pattern(u32 seq)
{
	return u8(seq * 7 + 3);
}

// Addresses past the user limit fault while one of these lives.
struct user_limit {
	mm_segment_t old = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(old); }
	user_limit(const user_limit &) = delete;
	template <class T = void>
	static user_ptr<T> bad()
	{
		return user_ptr<T>(0xfffff000UL);
	}
};

struct conn {
	tcp_fixture f;
	tsock s{f.net()};
	tcppeer::peer peer{f.sim, PEER, LOCAL, PEER_PORT, 0};

	conn()
	{
		BUG_ON(s.establish(ISS, IRS));
		peer.local_port = s.port();
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		lock_sock(sk);
		// Whatever the connect queued is gone: the connection starts
		// with nothing out.
		tcp_write_queue_purge(sk);
		tp->snd_una = tp->snd_nxt = tp->write_seq = tp->pushed_seq = tp->snd_up = tp->snd_sml = ISS + 1;
		tp->rcv_nxt = tp->copied_seq = tp->rcv_wup = IRS + 1;
		tp->tcp_header_len = 20;
		tp->rx_opt.mss_clamp = 1460;
		tp->advmss = 1460;
		tp->snd_cwnd = 10;
		tp->snd_wnd = tp->max_window = 65535;
		tp->rcv_wnd = tp->window_clamp = tp->rcv_ssthresh = 65535;
		tp->nonagle = TCP_NAGLE_OFF;
		inet_csk(sk)->icsk_ack.rcv_mss = 536;
		// One segment per packet: the device path has no software
		// segmentation of TCP to cut larger ones.
		sk->sk_gso_max_size = 65536;
		sk->sk_gso_max_segs = 1;
		sk->sk_pacing_rate = ~0UL;
		sk->sk_sndbuf = 1 << 20;
		set_mss(1460);
		release_sock(sk);
		// The namespace's transmission settings these tests rely on.
		struct netns_ipv4 *ip = &f.net()->ipv4;
		ip->sysctl_tcp_limit_output_bytes = 1 << 20;
		ip->sysctl_tcp_tso_win_divisor = 3;
		ip->sysctl_tcp_adv_win_scale = 1;
		// The device here never completes a transmission by itself, so
		// auto-corking would hold small writes for good.
		ip->sysctl_tcp_autocorking = 0;
		peer.drain();
	}

	// Small-queue work that freed packets queued runs before the
	// connection and its namespace go.
	~conn() { run_tasklets(); }

	struct sock *sk() const { return s.sk(); }
	struct tcp_sock *tp() const { return s.tp(); }

	// The MSS the send path works with, whatever the route says.
	void set_mss(u32 mss)
	{
		struct sock *sk = s.sk();
		if (const struct dst_entry *dst = __sk_dst_get(sk))
			inet_csk(sk)->icsk_pmtu_cookie = dst_mtu(dst);
		tcp_sk(sk)->mss_cache = mss;
	}

	// Sends len bytes of the pattern from write_seq through the socket
	// calls.
	int send(size_t len, int flags = 0)
	{
		static u8 buf[80 * 1024];
		BUG_ON(len > sizeof buf);
		const u32 seq = tp()->write_seq;
		for (size_t i = 0; i < len; i++)
			buf[i] = pattern(seq + u32(i));
		struct msghdr msg = {};
		msg.msg_flags = unsigned(flags);
		struct kvec v = {buf, len};
		return kernel_sendmsg(s.sock, &msg, &v, 1, len);
	}

	// Sends the user buffers of iov through tcp_sendmsg.
	int send_user(const struct iovec *iov, unsigned long n, size_t total, int flags = 0)
	{
		struct msghdr msg = {};
		msg.msg_flags = unsigned(flags);
		iov_iter_init(&msg.msg_iter, WRITE, iov, n, total);
		return tcp_sendmsg(sk(), &msg, total);
	}

	// Reads into buf through the socket calls; *msg_flags gets what the
	// call reported.
	int recv(void *buf, size_t len, int flags = MSG_DONTWAIT, unsigned int *msg_flags = nullptr)
	{
		struct msghdr msg = {};
		struct kvec v = {buf, len};
		const int r = kernel_recvmsg(s.sock, &msg, &v, 1, len, flags);
		if (msg_flags)
			*msg_flags = msg.msg_flags;
		return r;
	}

	// A segment of len bytes (and the flags) from rcv_nxt on the receive
	// queue, charged to the socket, as in-order input leaves it; a FIN
	// also shuts the receiving side as the state machine does.
	struct sk_buff *deliver(u32 len, u8 flags = TCPHDR_ACK)
	{
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct sk_buff *skb = alloc_skb(len + 64, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, 64);
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (u32 i = 0; i < len; i++)
			p[i] = pattern(tp->rcv_nxt + i);
		TCP_SKB_CB(skb)->seq = tp->rcv_nxt;
		TCP_SKB_CB(skb)->end_seq = tp->rcv_nxt + len + ((flags & TCPHDR_FIN) ? 1 : 0);
		TCP_SKB_CB(skb)->tcp_flags = flags;
		BUG_ON(!sk_rmem_schedule(sk, skb, int(skb->truesize)));
		skb_set_owner_r(skb, sk);
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
		if (flags & TCPHDR_FIN) {
			sk->sk_shutdown |= RCV_SHUTDOWN;
			sock_set_flag(sk, SOCK_DONE);
		}
		return skb;
	}

	// The segments the peer saw, in order, until none is left.
	template <class F>
	unsigned int each_sent(F f)
	{
		unsigned int n = 0;
		for (tcppeer::parsed p = peer.next(); p.valid; p = peer.next(), n++)
			f(p);
		return n;
	}
};

// Whether len bytes at buf carry the pattern from seq on.
inline bool holds_pattern(const u8 *buf, size_t len, u32 seq)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i] != pattern(seq + u32(i)))
			return false;
	return true;
}

} // namespace tcpcalls
