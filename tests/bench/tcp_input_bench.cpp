// TCP input benchmark: an in-order 1448-byte segment of an established
// connection (time stamps on, checksum checked by the device) taken by
// header prediction, without IPv4: the header word and time stamp
// compared, the receiver's RTT sampled, the data appended to the receive
// queue, the delayed-ACK timeout adapted and the delayed ACK scheduled,
// the reader woken.
#include "bench.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/socket.h>

namespace {

void bench_rx_dst_set(struct sock *, const struct sk_buff *)
{
}

constinit const struct inet_connection_sock_af_ops bench_af_ops = {
	.sk_rx_dst_set = bench_rx_dst_set,
	.net_header_len = 20,
};

constinit struct proto tcp_input_bench_proto = {};

void idle_timer(struct timer_list *)
{
}

constexpr u32 IRS = 7000, ISS = 1000;
constexpr unsigned int LEN = 1448;

// A segment as the IPv4 receive path hands it over: the header at data,
// the control block filled in.
struct sk_buff *segment(u32 seq, u32 tsval)
{
	struct sk_buff *skb = alloc_skb(64 + 32 + LEN, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	skb_reset_transport_header(skb);
	u8 *h = static_cast<u8 *>(skb_put(skb, 32 + LEN));
	memset(h, 0, 32);
	memset(h + 32, 0x5a, LEN);
	struct tcphdr *th = reinterpret_cast<struct tcphdr *>(h);
	th->source = htons(4000);
	th->dest = htons(5000);
	th->seq = htonl(seq);
	th->ack_seq = htonl(ISS);
	th->doff = 8;
	th->ack = 1;
	th->window = htons(65535);
	const u8 ts[12] = {1, 1, 8, 10, u8(tsval >> 24), u8(tsval >> 16), u8(tsval >> 8), u8(tsval), 0, 0, 0, 1};
	memcpy(h + 20, ts, sizeof ts);
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	cb->seq = seq;
	cb->end_seq = seq + LEN;
	cb->ack_seq = ISS;
	cb->tcp_flags = TCPHDR_ACK;
	cb->sacked = 0;
	cb->ip_dsfield = 0;
	return skb;
}

} // namespace

OVTEST(bench, tcp_rcv_established_1448)
{
	tcp_sk_init(&init_net);
	tcp_input_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_input_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = IPPROTO_TCP;
	sk->sk_state = TCP_ESTABLISHED;
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_af_ops = &bench_af_ops;
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_ack.rcv_mss = LEN;
	// Data has been arriving: no quick ACKs are owed.
	icsk->icsk_ack.ato = TCP_ATO_MIN;
	icsk->icsk_ack.lrcvtime = u32(jiffies);
	timer_setup(&icsk->icsk_retransmit_timer, idle_timer, 0);
	timer_setup(&icsk->icsk_delack_timer, idle_timer, 0);
	struct tcp_sock *tp = tcp_sk(sk);
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);
	tp->rx_opt.tstamp_ok = 1;
	tp->tcp_header_len = 32;
	tp->rx_opt.mss_clamp = 1460;
	tp->advmss = LEN;
	tp->mss_cache = LEN;
	tp->snd_cwnd = 10;
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->snd_up = ISS;
	tp->rcv_nxt = tp->rcv_wup = tp->copied_seq = IRS;
	tp->snd_wnd = tp->max_window = 65535;
	tp->window_clamp = tp->rcv_ssthresh = tp->rcv_wnd = 65535;
	sk->sk_rcvbuf = 1 << 20;
	tcp_fast_path_on(tp);

	constexpr unsigned rounds = 200;
	struct sk_buff *segs[rounds + 1];
	for (unsigned i = 0; i <= rounds; i++)
		segs[i] = segment(IRS + i * LEN, 100 + i);
	// Receive memory charged ahead, as a connection that has been
	// receiving holds it.
	BUG_ON(!__sk_mem_schedule(sk, int((rounds + 1) * segs[0]->truesize), SK_MEM_RECV));
	// The first segment goes before the count (timer and clock warm-up).
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		// The ACK of the previous segment is taken as sent (nothing is
		// owed, no delayed ACK pending): each one waits for the
		// delayed-ACK timer rather than going out.
		tp->rcv_wup = tp->rcv_nxt;
		icsk->icsk_ack.pending = 0;
		tcp_rcv_established(sk, segs[i]);
	}
	ovbench_stop("tcp.rcv_established_1448", rounds, "segment");
	BUG_ON(tp->rcv_nxt != IRS + (rounds + 1) * LEN);

	inet_csk_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	sk_mem_reclaim(sk);
	sk_free(sk);
}
