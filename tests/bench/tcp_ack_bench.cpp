// ACK processing benchmark: a queue of 101 sent one-segment packets and
// header-predicted pure ACKs, each acknowledging one more segment: the
// ACK is judged, snd_una advances, the packet is freed with its RTT
// sample, the estimator and RTO run, Reno grows the window, the loss
// probe is armed again and the pacing rate updated.
#include "bench.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

namespace {

constinit struct proto tcp_ack_bench_proto = {};

constexpr u32 ISS = 1000, MSS = 1448, PACKETS = 101;

void idle_timer(struct timer_list *)
{
}

// A pure ACK of everything up to seq.
struct sk_buff *pure_ack(u32 seq)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reset_transport_header(skb);
	u8 *h = static_cast<u8 *>(skb_put(skb, 20));
	memset(h, 0, 20);
	h[12] = 5 << 4;
	h[13] = TCPHDR_ACK;
	h[14] = 0xff;
	h[15] = 0xff;
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	memset(cb, 0, sizeof *cb);
	cb->seq = cb->end_seq = 7000;
	cb->ack_seq = seq;
	cb->tcp_flags = TCPHDR_ACK;
	skb_shinfo(skb)->gso_segs = 1;
	return skb;
}

} // namespace

OVTEST(bench, tcp_pure_ack_frees_one_segment)
{
	tcp_ack_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_ack_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = IPPROTO_TCP;
	sk->sk_state = TCP_ESTABLISHED;
	sk->sk_max_pacing_rate = ~0UL;
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_ca_ops = &tcp_reno;
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_rto_min = TCP_RTO_MIN;
	timer_setup(&icsk->icsk_retransmit_timer, idle_timer, 0);
	timer_setup(&icsk->icsk_delack_timer, idle_timer, 0);
	struct tcp_sock *tp = tcp_sk(sk);
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);
	tp->rx_opt.sack_ok = 1;
	tp->tcp_header_len = 20;
	tp->mss_cache = MSS;
	tp->advmss = MSS;
	tp->snd_wnd = tp->max_window = 1U << 20;
	tp->reordering = 3;
	tp->snd_cwnd = 200;
	tp->snd_ssthresh = 100;
	tp->snd_cwnd_clamp = ~0U;
	u32 seq = ISS;
	for (u32 i = 0; i < PACKETS; i++) {
		struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER + MSS, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_put(skb, MSS);
		TCP_SKB_CB(skb)->seq = seq;
		TCP_SKB_CB(skb)->end_seq = seq + MSS;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
		TCP_SKB_CB(skb)->tx.in_flight = MSS * (i + 1);
		tcp_skb_pcount_set(skb, 1);
		skb->skb_mstamp_ns = 1000000;
		tcp_rbtree_insert(&tcp_rtx_queue_root(sk), skb);
		list_add_tail(&skb->tcp_tsorted_anchor, &tp->tsorted_sent_queue);
		seq += MSS;
	}
	tp->snd_una = ISS;
	tp->snd_nxt = tp->write_seq = tp->high_seq = seq;
	tp->packets_out = PACKETS;
	// The ACKs come 20 ms after the sends.
	tp->tcp_mstamp = 21000;
	tp->tcp_clock_cache = tp->tcp_wstamp_ns = 21000000;

	struct sk_buff *acks[PACKETS];
	for (u32 k = 0; k < PACKETS; k++)
		acks[k] = pure_ack(ISS + (k + 1) * MSS);
	// The first ACK (the first RTT sample) goes before the count; the
	// last one leaves the queue empty and is not counted either.
	constexpr unsigned rounds = PACKETS - 2;
	for (u32 k = 0; k < PACKETS; k++) {
		if (k == 1)
			ovbench_start();
		ovbench_keep(tcp_ack(sk, acks[k], 0));
		if (k == rounds)
			ovbench_stop("tcp.pure_ack_frees_one", rounds, "ACK");
	}
	BUG_ON(tp->packets_out != 0 || tp->snd_una != seq);

	for (u32 k = 0; k < PACKETS; k++)
		kfree_skb(acks[k]);
	sk_stop_timer(sk, &icsk->icsk_retransmit_timer);
	sk_free(sk);
}
