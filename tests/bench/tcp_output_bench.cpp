// TCP transmission benchmark: one queued 1448-byte segment of an
// established connection sent by the send loop (windows checked, header
// and time-stamp option built, window chosen, a clone handed to
// ip_queue_xmit on the socket's cached route, through a resolved
// neighbour to the test device with checksum offload), the captured
// frame freed.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/arp.h>
#include <ovrin/err.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

namespace {

constexpr __be32 LOCAL = __builtin_bswap32(0x0a010001); // 10.1.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a010002);	// 10.1.0.2
constexpr u8 PEER_HW[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0x02};

// What the IPv4 checksum set-up does for an offloading device: the
// pseudo-header's sum, the rest left to the device.
void bench_send_check(struct sock *sk, struct sk_buff *skb)
{
	struct tcphdr *th = tcp_hdr(skb);
	u64 s = u64(inet_sk(sk)->inet_saddr) + inet_sk(sk)->inet_daddr + (u64(IPPROTO_TCP + skb->len) << 8);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	th->check = u16(~csum_fold(__wsum(s)));
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb_transport_header(skb) - skb->head);
	skb->csum_offset = offsetof(struct tcphdr, check);
}

constinit const struct inet_connection_sock_af_ops bench_af_ops = {
	.queue_xmit = ip_queue_xmit,
	.send_check = bench_send_check,
	.net_header_len = 20,
};

constinit struct proto tcp_bench_proto = {};

void idle_timer(struct timer_list *)
{
}

} // namespace

OVTEST(bench, tcp_send_1448)
{
	struct net_device *dev = inetbench::device("tcpbench%d", NETIF_F_HW_CSUM | NETIF_F_SG, LOCAL);
	inetbench::resolve(dev, PEER, PEER_HW);
	tcp_sk_init(&init_net);

	tcp_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = IPPROTO_TCP;
	sk->sk_state = TCP_ESTABLISHED;
	struct inet_sock *inet = inet_sk(sk);
	inet->inet_saddr = inet->inet_rcv_saddr = LOCAL;
	inet->inet_daddr = PEER;
	inet->inet_sport = htons(5000);
	inet->inet_dport = htons(4000);
	inet->uc_ttl = -1;
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_af_ops = &bench_af_ops;
	icsk->icsk_ca_ops = &tcp_reno;
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_ack.rcv_mss = 536;
	timer_setup(&icsk->icsk_retransmit_timer, idle_timer, 0);
	timer_setup(&icsk->icsk_delack_timer, idle_timer, 0);
	struct tcp_sock *tp = tcp_sk(sk);
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);
	// Time stamps on, as between two hosts of this system: 1448 bytes
	// fill a 1500-byte packet.
	tp->rx_opt.tstamp_ok = 1;
	tp->tcp_header_len = 32;
	tp->rx_opt.mss_clamp = 1460;
	tp->advmss = 1448;
	tp->mss_cache = 1448;
	tp->snd_cwnd = 100000;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_clamp = ~0U;
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->snd_up = tp->snd_sml = 1000;
	tp->rcv_nxt = tp->rcv_wup = 7000;
	tp->snd_wnd = tp->max_window = 1U << 30;
	tp->window_clamp = tp->rcv_ssthresh = tp->rcv_wnd = 65535;
	tp->nonagle = TCP_NAGLE_OFF;
	sk->sk_rcvbuf = 131072;
	sk->sk_sndbuf = 1 << 20;
	sk->sk_pacing_rate = ~0UL;
	sk->sk_gso_max_size = 65536;
	sk->sk_gso_max_segs = 64;
	init_net.ipv4.sysctl_tcp_limit_output_bytes = 1 << 30;

	constexpr unsigned rounds = 200;
	// The segments wait on the write queue as the send calls leave them;
	// the first one goes before the count (route and neighbour caches).
	for (unsigned i = 0; i <= rounds; i++) {
		struct sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER + 1448, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, MAX_TCP_HEADER);
		memset(skb_put(skb, 1448), 0x5a, 1448);
		INIT_LIST_HEAD(&skb->tcp_tsorted_anchor);
		TCP_SKB_CB(skb)->seq = tp->write_seq;
		TCP_SKB_CB(skb)->end_seq = tp->write_seq + 1448;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
		tcp_skb_pcount_set(skb, 0);
		tp->write_seq += 1448;
		__skb_queue_tail(&sk->sk_write_queue, skb);
	}
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		tcp_write_xmit(sk, 1448, TCP_NAGLE_OFF, 1, GFP_ATOMIC);
		kfree_skb(netsim::captured(dev));
	}
	ovbench_stop("tcp.send_1448", rounds, "segment");
	BUG_ON(tp->snd_nxt != tp->write_seq);

	while (struct sk_buff *skb = tcp_rtx_queue_head(sk)) {
		rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
		skb->_skb_refdst = 0;
		skb->destructor = nullptr;
		kfree_skb(skb);
	}
	tp->highest_sack = nullptr;
	__sk_dst_reset(sk);
	sk_free(sk);
}
