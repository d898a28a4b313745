// SACK scoreboard benchmark: a queue of 100 sent one-segment packets,
// and ACKs each carrying one new SACK block (the next hole's far side)
// in front of the two blocks the previous ACKs reported, as a receiver
// sends them; the scoreboard checks, sorts and caches the blocks and
// walks only the new one.
#include "bench.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/unaligned.h>

namespace {

constinit struct proto tcp_sack_bench_proto = {};

constexpr u32 ISS = 1000, MSS = 1448, PACKETS = 100;

// The ACK whose newest block SACKs packet 2k + 1 (each second packet
// lost), with the blocks of packets 2k - 1 and 2k - 3 after it.
struct sk_buff *sack_ack(unsigned int k)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reset_transport_header(skb);
	unsigned int blocks = k >= 2 ? 3 : k + 1;
	u8 *h = static_cast<u8 *>(skb_put(skb, 24 + 8 * blocks));
	memset(h, 0, 24);
	h[20] = TCPOPT_NOP;
	h[21] = TCPOPT_NOP;
	h[22] = TCPOPT_SACK;
	h[23] = u8(2 + 8 * blocks);
	for (unsigned int i = 0; i < blocks; i++) {
		u32 start = ISS + (2 * (k - i) + 1) * MSS;
		put_unaligned_be32(start, h + 24 + 8 * i);
		put_unaligned_be32(start + MSS, h + 28 + 8 * i);
	}
	TCP_SKB_CB(skb)->sacked = 22;
	TCP_SKB_CB(skb)->ack_seq = ISS;
	return skb;
}

} // namespace

OVTEST(bench, tcp_sacktag_new_block)
{
	tcp_sack_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_sack_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = IPPROTO_TCP;
	sk->sk_state = TCP_ESTABLISHED;
	struct tcp_sock *tp = tcp_sk(sk);
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);
	tp->rx_opt.sack_ok = 1;
	tp->tcp_header_len = 20;
	tp->mss_cache = MSS;
	tp->advmss = MSS;
	tp->max_window = 1U << 20;
	tp->reordering = 3;
	u32 seq = ISS;
	for (u32 i = 0; i < PACKETS; i++) {
		struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER + MSS, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_put(skb, MSS);
		TCP_SKB_CB(skb)->seq = seq;
		TCP_SKB_CB(skb)->end_seq = seq + MSS;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
		tcp_skb_pcount_set(skb, 1);
		skb->skb_mstamp_ns = u64(i + 1) * 1000;
		tcp_rbtree_insert(&tcp_rtx_queue_root(sk), skb);
		list_add_tail(&skb->tcp_tsorted_anchor, &tp->tsorted_sent_queue);
		seq += MSS;
	}
	tp->snd_una = ISS;
	tp->snd_nxt = tp->write_seq = tp->high_seq = seq;
	tp->packets_out = PACKETS;

	constexpr unsigned rounds = PACKETS / 2 - 1;
	struct sk_buff *acks[rounds + 1];
	for (unsigned k = 0; k <= rounds; k++)
		acks[k] = sack_ack(k);
	// The first ACK goes before the count.
	for (unsigned k = 0; k <= rounds; k++) {
		if (k == 1)
			ovbench_start();
		struct tcp_sacktag_state state = {};
		ovbench_keep(tcp_sacktag_write_queue(sk, acks[k], tp->snd_una, &state));
	}
	ovbench_stop("tcp.sacktag_new_block", rounds, "ACK");
	BUG_ON(tp->sacked_out != rounds + 1);

	for (unsigned k = 0; k <= rounds; k++)
		kfree_skb(acks[k]);
	while (struct sk_buff *skb = tcp_rtx_queue_head(sk)) {
		rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
		skb->_skb_refdst = 0;
		skb->destructor = nullptr;
		kfree_skb(skb);
	}
	tp->highest_sack = nullptr;
	sk_free(sk);
}
