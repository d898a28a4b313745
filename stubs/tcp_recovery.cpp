// Stand-ins for TCP loss recovery, RACK loss detection and delivery-rate
// sampling, as ACK processing, the timers, the SACK scoreboard and the
// send path call them before they are built.  Weak, so the real ones
// replace these without an edit.  There is no recovery state machine:
// a timeout marks everything outstanding lost and halves the window, so
// the retransmission timer still repairs a loss; duplicate ACKs and SACK
// blocks change nothing else, and no rate sample is ever valid.
#include "tcp_recovery.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

extern "C" {
struct stub_tcp_recovery_record stub_tcp_recovery;
}

namespace {

u32 halved_window(const struct tcp_sock *tp)
{
	u32 half = tp->snd_cwnd >> 1;
	return half > 2 ? half : 2;
}

void mark_lost(struct tcp_sock *tp, struct sk_buff *skb)
{
	u8 *sacked = &TCP_SKB_CB(skb)->sacked;
	if (*sacked & (TCPCB_SACKED_ACKED | TCPCB_LOST))
		return;
	*sacked |= TCPCB_LOST;
	tp->lost_out += u32(tcp_skb_pcount(skb));
	tp->lost += u32(tcp_skb_pcount(skb));
}

} // namespace

extern "C" {

// Nothing is marked lost by duplicate ACKs or SACK: no retransmission is
// asked for.
__weak void tcp_fastretrans_alert(struct sock *, u32, int, int *, int *rexmit)
{
	stub_tcp_recovery.fastretrans_alerts++;
	*rexmit = REXMIT_NONE;
}

// Everything outstanding is lost; the window restarts at one segment
// above what is still in flight.
__weak void tcp_enter_loss(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	stub_tcp_recovery.enter_losses++;
	for (struct rb_node *n = rb_first(&tcp_rtx_queue_root(sk)); n; n = rb_next(n))
		mark_lost(tp, rb_entry(n, struct sk_buff, rbnode));
	if (inet_csk(sk)->icsk_ca_state != TCP_CA_Loss) {
		tp->prior_ssthresh = 0;
		tp->snd_ssthresh = halved_window(tp);
	}
	tp->snd_cwnd = tcp_packets_in_flight(tp) + 1;
	tp->snd_cwnd_cnt = 0;
	tp->high_seq = tp->snd_nxt;
	tcp_set_ca_state(sk, TCP_CA_Loss);
}

__weak void tcp_enter_recovery(struct sock *sk, bool)
{
	stub_tcp_recovery.enter_recoveries++;
	tcp_init_cwnd_reduction(sk);
	tcp_set_ca_state(sk, TCP_CA_Recovery);
}

__weak void tcp_init_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tp->high_seq = tp->snd_nxt;
	tp->tlp_high_seq = 0;
	tp->snd_cwnd_cnt = 0;
	tp->prior_cwnd = tp->snd_cwnd;
	tp->prr_delivered = 0;
	tp->prr_out = 0;
	tp->snd_ssthresh = halved_window(tp);
}

// The window drops to the threshold at once instead of step by step.
__weak void tcp_cwnd_reduction(struct sock *sk, int, int)
{
	struct tcp_sock *tp = tcp_sk(sk);
	stub_tcp_recovery.cwnd_reductions++;
	if (tp->snd_cwnd > tp->snd_ssthresh)
		tp->snd_cwnd = tp->snd_ssthresh;
}

__weak void tcp_end_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->snd_ssthresh < TCP_INFINITE_SSTHRESH)
		tp->snd_cwnd = tp->snd_ssthresh;
	tp->snd_cwnd_stamp = u32(jiffies);
}

__weak void tcp_try_to_open(struct sock *sk, int)
{
	if (inet_csk(sk)->icsk_ca_state != TCP_CA_CWR)
		tcp_set_ca_state(sk, TCP_CA_Open);
}

__weak void tcp_mark_skb_lost(struct sock *sk, struct sk_buff *skb)
{
	stub_tcp_recovery.marked_lost++;
	mark_lost(tcp_sk(sk), skb);
}

__weak void tcp_clear_retrans(struct tcp_sock *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = -1;
	tp->sacked_out = 0;
}

// Nothing to undo: no reduction is ever undone.
__weak void tcp_try_undo_spurious_syn(struct sock *)
{
}

// The reordering degree stays where it is.
__weak void tcp_check_sack_reordering(struct sock *, u32, int)
{
}

// Without SACK, duplicate ACKs count as SACKed segments, never more than
// are outstanding.
__weak void tcp_add_reno_sack(struct sock *sk, int num_dupack, bool)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (num_dupack <= 0)
		return;
	u32 room = tp->packets_out > tp->lost_out ? tp->packets_out - tp->lost_out : 0;
	tp->sacked_out += u32(num_dupack);
	if (tp->sacked_out > room)
		tp->sacked_out = room;
	tp->delivered += u32(num_dupack);
}

__weak void tcp_remove_reno_sacks(struct sock *sk, int acked, bool)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (acked <= 0)
		return;
	int extra = acked - int(tp->sacked_out);
	tp->delivered += u32(extra > 1 ? extra : 1);
	if (u32(acked - 1) >= tp->sacked_out)
		tp->sacked_out = 0;
	else
		tp->sacked_out -= u32(acked - 1);
}

// RACK records nothing and finds no loss.
__weak void tcp_rack_advance(struct tcp_sock *, u8, u32, u64)
{
}

__weak bool tcp_rack_mark_lost(struct sock *)
{
	return false;
}

__weak s32 tcp_rack_skb_timeout(struct tcp_sock *tp, struct sk_buff *skb, u32 reo_wnd)
{
	return s32(tp->rack.rtt_us + reo_wnd - (tp->tcp_mstamp - tcp_skb_timestamp_us(skb)));
}

__weak void tcp_rack_reo_timeout(struct sock *)
{
	stub_tcp_recovery.reo_timeouts++;
}

__weak void tcp_rack_update_reo_wnd(struct sock *, struct rate_sample *)
{
}

// No delivery rate: every sample is invalid.
__weak void tcp_rate_skb_delivered(struct sock *, struct sk_buff *, struct rate_sample *)
{
}

__weak void tcp_rate_gen(struct sock *, u32 delivered, u32 lost, bool, struct rate_sample *rs)
{
	rs->acked_sacked = delivered;
	rs->losses = int(lost);
	rs->delivered = -1;
	rs->interval_us = -1;
}

__weak void tcp_rate_check_app_limited(struct sock *)
{
}

} // extern "C"

// What the receive queues call of established input and the state
// machine until those land (weak; theirs replace these).
extern "C" {

// An ACK is owed; nothing else is learnt from the segment.
__weak void tcp_event_data_recv(struct sock *sk, struct sk_buff *)
{
	inet_csk_schedule_ack(sk);
}

__weak void tcp_data_ready(struct sock *sk)
{
	sk->sk_data_ready(sk);
}

// The fast path stays off.
__weak void tcp_fast_path_check(struct sock *)
{
}

// No ACK is ever held back.
__weak void tcp_sack_compress_send_ack(struct sock *)
{
}

__weak void tcp_ecn_check_ce(struct sock *, const struct sk_buff *)
{
}

__weak void tcp_enter_quickack_mode(struct sock *sk, unsigned int max_quickacks)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ack.quick < max_quickacks)
		icsk->icsk_ack.quick = u8(max_quickacks);
}

__weak void tcp_rcv_spurious_retrans(struct sock *, const struct sk_buff *)
{
}

// The peer is done sending: readers see the end, held out-of-order data
// can never be completed.
__weak void tcp_fin(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	WRITE_ONCE(sk->sk_shutdown, sk->sk_shutdown | RCV_SHUTDOWN);
	sock_set_flag(sk, SOCK_DONE);
	skb_rbtree_purge(&tp->out_of_order_queue);
	tp->rx_opt.num_sacks = 0;
	tp->rx_opt.dsack = 0;
	sk->sk_state_change(sk);
}

__weak void tcp_sndbuf_expand(struct sock *)
{
}

} // extern "C"
