// Stand-ins for what TCP input calls of parts not built yet (weak, so the
// real ones replace them without an edit): ACK processing and the control
// segments it needs (an ACK that moves snd_una and the window and frees
// what it covers; pure ACKs, delayed ACKs and a simultaneous open's
// SYN-ACK), the receive queues (an in-order append), the start of
// congestion control, the metrics cache and the Fast Open client.
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>

namespace {

void standin_store_ts(struct tcp_sock *tp, u32 seq)
{
	if (tp->rx_opt.saw_tstamp && !after(seq, tp->rcv_wup) &&
	    s32(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) >= 0) {
		tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
		tp->rx_opt.ts_recent_stamp = int(ktime_get_seconds());
	}
}

} // namespace

extern "C" {

// ACK processing: nothing beyond snd_nxt, the window taken as RFC 793
// says, acknowledged packets freed from the retransmission queue.
__weak int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 ack = TCP_SKB_CB(skb)->ack_seq;
	const u32 seq = TCP_SKB_CB(skb)->seq;
	if (before(ack, tp->snd_una))
		return 0;
	if (after(ack, tp->snd_nxt))
		return -1;
	if (flag & ACKF_UPDATE_TS_RECENT)
		standin_store_ts(tp, seq);
	const struct tcphdr *th = tcp_hdr(skb);
	u32 nwin = ntohs(th->window);
	if (!th->syn)
		nwin <<= tp->rx_opt.snd_wscale;
	if (after(ack, tp->snd_una) || after(seq, tp->snd_wl1) || (seq == tp->snd_wl1 && nwin > tp->snd_wnd)) {
		tp->snd_wl1 = seq;
		tp->snd_wnd = nwin;
		tp->max_window = ovrin::max(tp->max_window, nwin);
	}
	// Urgent mode ends with the urgent data acknowledged.
	if (between(tp->snd_up, tp->snd_una, ack))
		tp->snd_up = ack;
	tp->snd_una = ack;
	tp->rcv_tstamp = u32(jiffies);
	while (struct sk_buff *head = tcp_rtx_queue_head(sk)) {
		if (after(TCP_SKB_CB(head)->end_seq, ack))
			break;
		tp->packets_out -= u32(tcp_skb_pcount(head));
		if (tp->highest_sack == head)
			tp->highest_sack = nullptr;
		rb_erase(&head->rbnode, &tcp_rtx_queue_root(sk));
		// The send-time list link sits where the route and destructor
		// would be.
		list_del(&head->tcp_tsorted_anchor);
		head->_skb_refdst = 0;
		head->destructor = nullptr;
		sk_wmem_free_skb(sk, head);
	}
	if (!tp->packets_out)
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_RETRANS);
	return 1;
}

__weak void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req) {}
__weak void tcp_update_pacing_rate(struct sock *sk) {}

// A pure ACK of everything received.
__weak void tcp_send_ack(struct sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return;
	struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, MAX_TCP_HEADER);
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	cb->seq = cb->end_seq = tcp_sk(sk)->snd_nxt;
	cb->tcp_flags = TCPHDR_ACK;
	cb->sacked = 0;
	tcp_skb_pcount_set(skb, 1);
	__tcp_transmit_skb(sk, skb, 0, GFP_ATOMIC, tcp_sk(sk)->rcv_nxt);
}

// The delayed-ACK timer for ato.
__weak void tcp_send_delayed_ack(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const unsigned long ato = icsk->icsk_ack.ato ? icsk->icsk_ack.ato : TCP_DELACK_MIN;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, ato, TCP_RTO_MAX);
}

__weak int tcp_send_synack(struct sock *sk)
{
	return 0;
}

__weak int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	return -EAGAIN;
}

// Receive queues: data in order is appended and advances rcv_nxt; a FIN
// in order is taken; anything else is dropped.
__weak int tcp_queue_rcv(struct sock *sk, struct sk_buff *skb, bool *fragstolen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	*fragstolen = false;
	tp->bytes_received += TCP_SKB_CB(skb)->end_seq - tp->rcv_nxt;
	tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	__skb_queue_tail(&sk->sk_receive_queue, skb);
	skb_set_owner_r(skb, sk);
	return 0;
}

__weak void tcp_data_queue(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (TCP_SKB_CB(skb)->seq == TCP_SKB_CB(skb)->end_seq) {
		__kfree_skb(skb);
		return;
	}
	skb_dst_drop(skb);
	__skb_pull(skb, tcp_hdr(skb)->doff * 4);
	if (TCP_SKB_CB(skb)->seq != tp->rcv_nxt) {
		tcp_enter_quickack_mode(sk, TCP_MAX_QUICKACKS);
		inet_csk_schedule_ack(sk);
		kfree_skb(skb);
		return;
	}
	const bool fin = TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN;
	bool fragstolen;
	tcp_queue_rcv(sk, skb, &fragstolen);
	if (skb->len)
		tcp_event_data_recv(sk, skb);
	if (fin)
		tcp_fin(sk);
	tcp_fast_path_check(sk);
	if (!sock_flag(sk, SOCK_DEAD))
		tcp_data_ready(sk);
}

__weak void tcp_grow_window(struct sock *sk, const struct sk_buff *skb, bool adjust) {}
__weak void tcp_dsack_set(struct sock *sk, u32 seq, u32 end_seq) {}

__weak void tcp_init_buffer_space(struct sock *sk)
{
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK))
		tcp_sndbuf_expand(sk);
}

// No algorithm is started.
__weak void tcp_init_congestion_control(struct sock *sk) {}

// No metrics are kept.
__weak void tcp_init_metrics(struct sock *sk) {}
__weak void tcp_update_metrics(struct sock *sk) {}

// No Fast Open client state: nothing is disabled, cached or received.
__weak void tcp_fastopen_active_disable(struct sock *sk) {}
__weak void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost,
				   u16 try_exp)
{
}
__weak void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}
}
