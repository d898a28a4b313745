// What the TCP transmission tests share: an established TCP socket of the
// case's namespace (10.0.0.1:5000 talking to 10.0.0.2:4000 through
// netsim, the peer's link address resolved), data queued on it as the
// send calls would, and the scripted peer that reads what left.
#pragma once

#include "ipv4_fixture.h"
#include "../../crypto/crypto_fixture.h"
#include "../../../fixtures/netsim/tcp_peer.h"
#include "../../../../net/ipv4/tcp_output_internal.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>

namespace tcpouttest {

using namespace ipv4test;

inline constexpr __be32 LOCAL = addr(10, 0, 0, 1);
inline constexpr __be32 PEER = addr(10, 0, 0, 2);
inline constexpr u16 LPORT = 5000, PPORT = 4000;
inline constexpr u32 ISS = 1000, IRS = 7000;

inline unsigned long netstat(struct net *net, int field)
{
	return static_cast<unsigned long *>(net->mib.net_statistics)[field];
}

inline unsigned long tcpstat(struct net *net, int field)
{
	return static_cast<unsigned long *>(net->mib.tcp_statistics)[field];
}

// The whole checksum in software, as a device without offload needs it.
inline void send_check(struct sock *sk, struct sk_buff *skb)
{
	struct tcphdr *th = tcp_hdr(skb);
	th->check = 0;
	th->check = tcppeer::checksum(inet_sk(sk)->inet_saddr, inet_sk(sk)->inet_daddr, th, skb->len);
	skb->ip_summed = CHECKSUM_NONE;
}

inline const struct inet_connection_sock_af_ops af_ops = {
	.queue_xmit = ip_queue_xmit,
	.send_check = send_check,
	.net_header_len = 20,
};

inline struct proto test_prot = {
	.obj_size = sizeof(struct tcp_sock),
	.name = "TCPOUT",
};

inline void idle_timer(struct timer_list *)
{
}

// Reno, but counting the starts of transmission it hears of.
inline int ca_tx_starts;
inline void count_ca_event(struct sock *, enum tcp_ca_event event)
{
	if (event == CA_EVENT_TX_START)
		ca_tx_starts++;
}
inline struct tcp_congestion_ops counting_ca = {
	.ssthresh = tcp_reno_ssthresh,
	.cong_avoid = tcp_reno_cong_avoid,
	.cwnd_event = count_ca_event,
	.undo_cwnd = tcp_reno_undo_cwnd,
	.name = "counting",
};

inline enum hrtimer_restart idle_hrtimer(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

struct conn {
	net_fixture f;
	struct sock *sk = nullptr;
	tcppeer::peer peer{f.sim, PEER, LOCAL, PPORT, LPORT};

	conn()
	{
		resolve_peer(f.sim, PEER);
		sk = sk_alloc(f.net(), AF_INET, GFP_KERNEL, &test_prot, 1);
		sock_init_data(nullptr, sk);
		sk->sk_protocol = IPPROTO_TCP;
		sk->sk_type = SOCK_STREAM;
		sk->sk_state = TCP_ESTABLISHED;
		struct inet_sock *inet = inet_sk(sk);
		inet->inet_saddr = inet->inet_rcv_saddr = LOCAL;
		inet->inet_daddr = PEER;
		inet->inet_sport = htons(LPORT);
		inet->inet_num = LPORT;
		inet->inet_dport = htons(PPORT);
		inet->uc_ttl = -1;
		inet->mc_ttl = 1;
		struct inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_af_ops = &af_ops;
		icsk->icsk_ca_ops = &counting_ca;
		ca_tx_starts = 0;
		icsk->icsk_rto = TCP_TIMEOUT_INIT;
		icsk->icsk_ack.rcv_mss = 536;
		timer_setup(&icsk->icsk_retransmit_timer, idle_timer, 0);
		timer_setup(&icsk->icsk_delack_timer, idle_timer, 0);
		struct tcp_sock *tp = tcp_sk(sk);
		INIT_LIST_HEAD(&tp->tsorted_sent_queue);
		hrtimer_init(&tp->pacing_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_SOFT);
		tp->pacing_timer.function = idle_hrtimer;
		hrtimer_init(&tp->compressed_ack_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_SOFT);
		tp->compressed_ack_timer.function = idle_hrtimer;
		tp->tcp_header_len = 20;
		tp->rx_opt.mss_clamp = 1460;
		tp->advmss = 1460;
		tp->mss_cache = 1460;
		tp->snd_cwnd = 10;
		tp->snd_ssthresh = 0x7fffffff;
		tp->snd_cwnd_clamp = ~0U;
		tp->reordering = 3;
		tp->snd_una = tp->snd_nxt = tp->write_seq = tp->snd_up = tp->snd_sml = ISS;
		tp->rcv_nxt = tp->rcv_wup = IRS;
		tp->snd_wnd = tp->max_window = 65535;
		tp->window_clamp = 65535;
		tp->rcv_ssthresh = 65535;
		tp->rcv_wnd = 65535;
		tp->nonagle = TCP_NAGLE_OFF;
		sk->sk_rcvbuf = 131072;
		sk->sk_sndbuf = 131072;
		sk->sk_pacing_rate = ~0UL;
		sk->sk_gso_max_size = 65536;
		sk->sk_gso_max_segs = 64;
	}

	~conn()
	{
		// A send arms the retransmit timer: it goes with the socket.
		sk_stop_timer(sk, &inet_csk(sk)->icsk_retransmit_timer);
		sk_stop_timer(sk, &inet_csk(sk)->icsk_delack_timer);
		struct tcp_sock *tp = tcp_sk(sk);
		// Queued packets carry their time-sorted link where a destructor
		// would be: clear it before they go.
		auto drop = [this](struct sk_buff *skb) {
			skb->_skb_refdst = 0;
			skb->destructor = nullptr;
			sk_wmem_free_skb(sk, skb);
		};
		while (struct sk_buff *skb = tcp_send_head(sk)) {
			__skb_unlink(skb, &sk->sk_write_queue);
			drop(skb);
		}
		while (struct sk_buff *skb = tcp_rtx_queue_head(sk)) {
			rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
			drop(skb);
		}
		tp->highest_sack = nullptr;
		peer.drain();
		tcp_clear_md5_list(sk);
		sk_free(sk);
	}

	struct tcp_sock *tp() const { return tcp_sk(sk); }
	struct net *net() const { return f.net(); }

	// Whether the segments to the peer are signed (a key for it alone).
	void sign(bool on)
	{
		static constexpr u8 key[] = "peer key";
		const __be32 a = PEER;
		cryptotest::setup();
		if (on)
			BUG_ON(tcp_md5_do_add(sk, &a, AF_INET, 32, 0, key, sizeof key - 1, GFP_KERNEL));
		else
			tcp_clear_md5_list(sk);
	}

	// Queues len bytes (and the flags) at the tail of the write queue.
	struct sk_buff *queue(unsigned int len, u8 flags = TCPHDR_ACK)
	{
		struct tcp_sock *tp = tcp_sk(sk);
		struct sk_buff *skb = tcp_stream_alloc(sk, len, GFP_KERNEL);
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (unsigned int i = 0; i < len; i++)
			p[i] = u8(tp->write_seq + i);
		TCP_SKB_CB(skb)->seq = tp->write_seq;
		TCP_SKB_CB(skb)->end_seq = tp->write_seq + len + ((flags & TCPHDR_FIN) ? 1 : 0);
		TCP_SKB_CB(skb)->tcp_flags = flags;
		tcp_skb_pcount_set(skb, 0);
		tp->write_seq = TCP_SKB_CB(skb)->end_seq;
		__skb_queue_tail(&sk->sk_write_queue, skb);
		return skb;
	}

	// Sends what the rules let go now, as a push would.
	bool push(int nonagle = -1)
	{
		return tcp_write_xmit(sk, tcp_current_mss(sk), nonagle < 0 ? tcp_sk(sk)->nonagle : nonagle, 0,
				      GFP_ATOMIC);
	}
};

} // namespace tcpouttest
