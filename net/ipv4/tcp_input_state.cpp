// Input outside the established fast path: the connection state machine
// (listening, our SYN outstanding, the closing states), FIN and RST, the
// end of an active open and the start of a connection's transfer, and the
// parser of the options arriving segments carry.
#include "tcp_input_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/inet_sock.h>
#include <ovrin/interrupt.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/request_sock.h>
#include <ovrin/security.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_tcp.h>

namespace {

constexpr int TCP_FASTOPEN_COOKIE_MIN = 4;

inline u16 be16_at(const u8 *p)
{
	return u16((p[0] << 8) | p[1]);
}

inline u32 be32_at(const u8 *p)
{
	return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
}

void tcp_parse_fastopen_option(int len, const u8 *cookie, bool syn, struct tcp_fastopen_cookie *foc, bool exp_opt)
{
	if (!foc || !syn || len < 0 || (len & 1))
		return;
	if (len >= TCP_FASTOPEN_COOKIE_MIN && len <= TCP_FASTOPEN_COOKIE_MAX)
		memcpy(foc->val, cookie, size_t(len));
	else if (len != 0)
		len = -1;
	foc->len = s8(len);
	foc->exp = exp_opt;
}

inline void tcp_sack_reset(struct tcp_options_received *rx_opt)
{
	rx_opt->dsack = 0;
	rx_opt->num_sacks = 0;
}

inline void tcp_clear_options(struct tcp_options_received *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
	rx_opt->smc_ok = 0;
}

void tcp_ecn_rcv_synack(struct tcp_sock *tp, const struct tcphdr *th)
{
	if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || th->cwr))
		tp->ecn_flags &= u8(~TCP_ECN_OK);
}

void tcp_ecn_rcv_syn(struct tcp_sock *tp, const struct tcphdr *th)
{
	if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || !th->cwr))
		tp->ecn_flags &= u8(~TCP_ECN_OK);
}

// The SYN-ACK of a Fast Open attempt: what to cache about the peer, and
// whether the data the SYN carried must be sent again.
bool tcp_rcv_fastopen_synack(struct sock *sk, struct sk_buff *synack, struct tcp_fastopen_cookie *cookie)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *data = tp->syn_data ? tcp_rtx_queue_head(sk) : nullptr;
	u16 mss = tp->rx_opt.mss_clamp, try_exp = 0;
	bool syn_drop = false;
	if (mss == tp->rx_opt.user_mss) {
		// The user's limit hides the peer's own MSS: parse it again.
		struct tcp_options_received opt;
		tcp_clear_options(&opt);
		opt.user_mss = opt.mss_clamp = 0;
		tcp_parse_options(sock_net(sk), synack, &opt, 0, nullptr);
		mss = opt.mss_clamp;
	}
	if (!tp->syn_fastopen) {
		// Not asked for: ignore an unsolicited cookie.
		cookie->len = -1;
	} else if (tp->total_retrans) {
		// SYN timed out and the SYN-ACK neither has a cookie nor acks
		// the data: the SYN with data was probably dropped.
		syn_drop = cookie->len < 0 && data;
	} else if (cookie->len < 0 && !tp->syn_data) {
		// A cookie was asked for and none came: try the other option
		// format next time.
		try_exp = tp->syn_fastopen_exp ? 2 : 1;
	}
	tcp_fastopen_cache_set(sk, mss, cookie, syn_drop, try_exp);
	if (data) {
		// Data the SYN-ACK did not acknowledge goes out again.
		for (struct rb_node *n = &data->rbnode; n; n = rb_next(n)) {
			if (__tcp_retransmit_skb(sk, rb_entry(n, struct sk_buff, rbnode), 1))
				break;
		}
		tcp_rearm_rto(sk);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENACTIVEFAIL);
		return true;
	}
	tp->syn_data_acked = tp->syn_data;
	if (tp->syn_data_acked) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENACTIVE);
		// The SYN's data was counted as delivered twice.
		if (tp->delivered > 1)
			--tp->delivered;
	}
	tcp_fastopen_add_skb(sk, synack);
	return false;
}

int tcp_rcv_synsent_state_process(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_fastopen_cookie foc = {.len = -1};
	const int saved_clamp = tp->rx_opt.mss_clamp;
	bool fastopen_fail;

	tcp_parse_options(sock_net(sk), skb, &tp->rx_opt, 0, &foc);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
		tp->rx_opt.rcv_tsecr -= tp->tsoffset;

	if (th->ack) {
		// RFC 793: an ACK of something we did not send draws a reset.
		if (!after(TCP_SKB_CB(skb)->ack_seq, tp->snd_una) || after(TCP_SKB_CB(skb)->ack_seq, tp->snd_nxt)) {
			// Previous SYN-ACKs may have been lost too: send the SYN
			// again soon rather than after the whole timeout.
			if (!icsk->icsk_retransmits)
				inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, TCP_ATO_MIN / 5, TCP_RTO_MAX);
			goto reset_and_undo;
		}
		if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
		    !between(tp->rx_opt.rcv_tsecr, tp->retrans_stamp, tcp_ts_clock(tp))) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_PAWSACTIVEREJECTED);
			goto reset_and_undo;
		}
		// The ACK is acceptable: an RST now refuses the connection.
		if (th->rst) {
			tcp_reset(sk);
			goto discard;
		}
		if (!th->syn)
			goto discard_and_undo;

		// RFC 793's SYN-ACK: the connection is synchronised.
		tcp_ecn_rcv_synack(tp, th);
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		tcp_try_undo_spurious_syn(sk);
		tcp_ack(sk, skb, ACKF_SLOWPATH);
		// The window of a SYN-ACK is never scaled (RFC 7323 2.2).
		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		tp->snd_wnd = ntohs(th->window);
		if (!tp->rx_opt.wscale_ok) {
			tp->rx_opt.snd_wscale = tp->rx_opt.rcv_wscale = 0;
			tp->window_clamp = ovrin::min(tp->window_clamp, 65535U);
		}
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
			tp->advmss -= TCPOLEN_TSTAMP_ALIGNED;
			tcp_store_ts_recent(tp);
		} else {
			tp->tcp_header_len = sizeof(struct tcphdr);
		}
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		// The SYN-ACK is the first segment the user may "read".
		tp->copied_seq = tp->rcv_nxt;
		tcp_finish_connect(sk, skb);

		fastopen_fail = (tp->syn_fastopen || tp->syn_data) && tcp_rcv_fastopen_synack(sk, skb, &foc);
		if (!sock_flag(sk, SOCK_DEAD)) {
			sk->sk_state_change(sk);
			sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
		}
		if (fastopen_fail)
			return -1;
		if (sk->sk_write_pending || icsk->icsk_accept_queue.rskq_defer_accept ||
		    inet_csk_in_pingpong_mode(sk)) {
			// Data will follow soon: let the ACK ride on it (no more
			// than 200 ms).
			inet_csk_schedule_ack(sk);
			tcp_enter_quickack_mode(sk, TCP_MAX_QUICKACKS);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX, TCP_RTO_MAX);
discard:
			tcp_drop(sk, skb);
			return 0;
		}
		tcp_send_ack(sk);
		return -1;
	}

	// No ACK.  An RST cannot be trusted here (RFC 793's SYN_SENT).
	if (th->rst)
		goto discard_and_undo;

	// PAWS against a time stamp an earlier incarnation left.
	if (tp->rx_opt.ts_recent_stamp && tp->rx_opt.saw_tstamp && !tcp_paws_check(&tp->rx_opt, 0))
		goto discard_and_undo;

	if (th->syn) {
		// Both ends opened at once: answer with a SYN-ACK.
		tcp_set_state(sk, TCP_SYN_RECV);
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tcp_store_ts_recent(tp);
			tp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		} else {
			tp->tcp_header_len = sizeof(struct tcphdr);
		}
		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->copied_seq = tp->rcv_nxt;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		// The window of a SYN is never scaled.
		tp->snd_wnd = ntohs(th->window);
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		tp->max_window = tp->snd_wnd;
		tcp_ecn_rcv_syn(tp, th);
		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tcp_send_synack(sk);
		// Data on a simultaneous-open SYN is not accepted: the peer
		// sends it again once synchronised.
		goto discard;
	}
	// Neither SYN nor RST: drop it.

discard_and_undo:
	tcp_clear_options(&tp->rx_opt);
	tp->rx_opt.mss_clamp = u16(saved_clamp);
	goto discard;

reset_and_undo:
	tcp_clear_options(&tp->rx_opt);
	tp->rx_opt.mss_clamp = u16(saved_clamp);
	return 1;
}

void tcp_rcv_synrecv_state_fastopen(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	// The request's retransmissions are over: later ones are the
	// connection's own.
	tp->retrans_stamp = 0;
	inet_csk(sk)->icsk_retransmits = 0;
	reqsk_fastopen_remove(sk, tp->fastopen_rsk, false);
	// The SYN-ACK retransmissions used the request's timer: arm ours.
	tcp_rearm_rto(sk);
}

} // namespace

extern "C" {

void tcp_parse_options(const struct net *net, const struct sk_buff *skb, struct tcp_options_received *opt_rx, int estab,
		       struct tcp_fastopen_cookie *foc)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	int length = th->doff * 4 - int(sizeof(struct tcphdr));

	opt_rx->saw_tstamp = 0;
	opt_rx->saw_unknown = 0;
	while (length > 0) {
		const int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return;
		const int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return; // a malformed or partial option
		switch (opcode) {
		case TCPOPT_MSS:
			if (opsize == TCPOLEN_MSS && th->syn && !estab) {
				u16 in_mss = be16_at(ptr);
				if (in_mss) {
					if (opt_rx->user_mss && opt_rx->user_mss < in_mss)
						in_mss = opt_rx->user_mss;
					opt_rx->mss_clamp = in_mss;
				}
			}
			break;
		case TCPOPT_WINDOW:
			if (opsize == TCPOLEN_WINDOW && th->syn && !estab &&
			    READ_ONCE(net->ipv4.sysctl_tcp_window_scaling)) {
				unsigned int snd_wscale = *ptr;
				opt_rx->wscale_ok = 1;
				if (snd_wscale > TCP_MAX_WSCALE) {
					pr_info_ratelimited("TCP: %s: Illegal window scaling value %d > %u received\n",
							    "tcp_parse_options", snd_wscale, TCP_MAX_WSCALE);
					snd_wscale = TCP_MAX_WSCALE;
				}
				opt_rx->snd_wscale = u8(snd_wscale);
			}
			break;
		case TCPOPT_TIMESTAMP:
			if (opsize == TCPOLEN_TIMESTAMP &&
			    ((estab && opt_rx->tstamp_ok) || (!estab && READ_ONCE(net->ipv4.sysctl_tcp_timestamps)))) {
				opt_rx->saw_tstamp = 1;
				opt_rx->rcv_tsval = be32_at(ptr);
				opt_rx->rcv_tsecr = be32_at(ptr + 4);
			}
			break;
		case TCPOPT_SACK_PERM:
			if (opsize == TCPOLEN_SACK_PERM && th->syn && !estab && READ_ONCE(net->ipv4.sysctl_tcp_sack)) {
				opt_rx->sack_ok = 1;
				tcp_sack_reset(opt_rx);
			}
			break;
		case TCPOPT_SACK:
			if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
			    !((opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK) && opt_rx->sack_ok)
				TCP_SKB_CB(skb)->sacked = u8((ptr - 2) - reinterpret_cast<const u8 *>(th));
			break;
		case TCPOPT_MD5SIG:
			// Checked where the key is known.
			break;
		case TCPOPT_FASTOPEN:
			tcp_parse_fastopen_option(opsize - TCPOLEN_FASTOPEN_BASE, ptr, th->syn, foc, false);
			break;
		case TCPOPT_EXP:
			// The experimental Fast Open format (its 16-bit magic first).
			if (opsize >= TCPOLEN_EXP_FASTOPEN_BASE && be16_at(ptr) == TCPOPT_FASTOPEN_MAGIC) {
				tcp_parse_fastopen_option(opsize - TCPOLEN_EXP_FASTOPEN_BASE, ptr + 2, th->syn, foc,
							  true);
				break;
			}
			opt_rx->saw_unknown = 1;
			break;
		default:
			opt_rx->saw_unknown = 1;
			break;
		}
		ptr += opsize - 2;
		length -= opsize;
	}
}

const u8 *tcp_parse_md5sig_option(const struct tcphdr *th)
{
	int length = th->doff * 4 - int(sizeof(*th));
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	while (length >= TCPOLEN_MD5SIG) {
		const int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return nullptr;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		const int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return nullptr;
		if (opcode == TCPOPT_MD5SIG)
			return opsize == TCPOLEN_MD5SIG ? ptr : nullptr;
		ptr += opsize - 2;
		length -= opsize;
	}
	return nullptr;
}

void tcp_reset(struct sock *sk)
{
	trace_event_unpatched(tcp_receive_reset, sk);
	int err;
	switch (sk->sk_state) {
	case TCP_SYN_SENT:
		err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		err = ECONNRESET;
		break;
	}
	WRITE_ONCE(sk->sk_err, err);
	// The error is visible before the state says the connection is gone.
	barrier();
	tcp_write_queue_purge(sk);
	tcp_done(sk);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_error_report(sk);
}

void tcp_fin(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	inet_csk_schedule_ack(sk);
	sk->sk_shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);
	switch (sk->sk_state) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		// The peer has no more to say: ACKs may wait for our reply.
		inet_csk_enter_pingpong_mode(sk);
		break;
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		// A retransmitted FIN.
		break;
	case TCP_FIN_WAIT1:
		// Simultaneous close (RFC 793's CLOSING).
		tcp_send_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		tcp_send_ack(sk);
		tcp_time_wait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		pr_err("TCP: %s: Impossible, sk->sk_state=%d\n", "tcp_fin", sk->sk_state);
		break;
	}
	// Whatever lies beyond the FIN can never be delivered.
	skb_rbtree_purge(&tp->out_of_order_queue);
	tp->ooo_last_skb = nullptr;
	if (tp->rx_opt.sack_ok)
		tcp_sack_reset(&tp->rx_opt);
	sk_mem_reclaim(sk);
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_state_change(sk);
		if (sk->sk_shutdown == SHUTDOWN_MASK || sk->sk_state == TCP_CLOSE)
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}

void tcp_init_transfer(struct sock *sk, int bpf_op, struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	tcp_mtup_init(sk);
	icsk->icsk_af_ops->rebuild_header(sk);
	tcp_init_metrics(sk);
	// A handshake that needed more than one retransmission hints at a
	// congested path: start with one segment (RFC 6298 5.7).
	if (tp->total_retrans > 1 && tp->undo_marker)
		tp->snd_cwnd = 1;
	else
		tp->snd_cwnd = tcp_init_cwnd(tp, __sk_dst_get(sk));
	tp->snd_cwnd_stamp = u32(jiffies);
	if (!icsk->icsk_ca_initialized)
		tcp_init_congestion_control(sk);
	tcp_init_buffer_space(sk);
}

void tcp_finish_connect(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	tcp_set_state(sk, TCP_ESTABLISHED);
	icsk->icsk_ack.lrcvtime = u32(jiffies);
	if (skb) {
		icsk->icsk_af_ops->sk_rx_dst_set(sk, skb);
		security_inet_conn_established(sk, skb);
		sk->sk_napi_id = skb->napi_id;
	}
	tcp_init_transfer(sk, TCP_INIT_ACTIVE_ESTABLISHED, skb);
	// Idle time counts from the end of the handshake.
	tp->lsndtime = u32(jiffies);
	if (sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_time_when(tp));
	if (!tp->rx_opt.snd_wscale)
		tcp_fast_path_on(tp);
	else
		tp->pred_flags = 0;
}

int tcp_rcv_state_process(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	struct net *net = sock_net(sk);
	int queued = 0;

	switch (sk->sk_state) {
	case TCP_CLOSE:
		goto discard;

	case TCP_LISTEN:
		if (th->ack)
			return 1;
		if (th->rst)
			goto discard;
		if (th->syn) {
			if (th->fin)
				goto discard;
			// The listener's request handling runs as the softirq would.
			local_bh_disable();
			const bool acceptable = icsk->icsk_af_ops->conn_request(sk, skb) >= 0;
			local_bh_enable();
			if (!acceptable)
				return 1;
			consume_skb(skb);
			return 0;
		}
		goto discard;

	case TCP_SYN_SENT: {
		tp->rx_opt.saw_tstamp = 0;
		tcp_mstamp_refresh(tp);
		const int result = tcp_rcv_synsent_state_process(sk, skb, th);
		if (result >= 0)
			return result;
		// The SYN-ACK may carry urgent data, and data of ours may wait.
		tcp_urg(sk, skb, th);
		__kfree_skb(skb);
		tcp_data_snd_check(sk);
		return 0;
	}
	default:
		break;
	}

	tcp_mstamp_refresh(tp);
	tp->rx_opt.saw_tstamp = 0;
	{
		struct request_sock *req = tp->fastopen_rsk;
		if (req) {
			WARN_ON_ONCE(sk->sk_state != TCP_SYN_RECV && sk->sk_state != TCP_FIN_WAIT1);
			bool req_stolen;
			if (!tcp_check_req(sk, skb, req, true, &req_stolen))
				goto discard;
		}
	}
	if (!th->ack && !th->rst && !th->syn)
		goto discard;
	if (!tcp_validate_incoming(sk, skb, th, 0))
		return 0;

	{
		// The ACK of a synchronised state.
		const int acceptable =
			tcp_ack(sk, skb, ACKF_SLOWPATH | ACKF_UPDATE_TS_RECENT | ACKF_NO_CHALLENGE_ACK) > 0;
		if (!acceptable) {
			if (sk->sk_state == TCP_SYN_RECV)
				return 1; // one reset for the bad ACK
			tcp_send_challenge_ack(sk, skb);
			goto discard;
		}
	}

	switch (sk->sk_state) {
	case TCP_SYN_RECV: {
		tp->delivered++; // the SYN-ACK
		if (!tp->srtt_us)
			tcp_synack_rtt_meas(sk, nullptr);
		if (tp->fastopen_rsk) {
			tcp_rcv_synrecv_state_fastopen(sk);
		} else {
			tcp_try_undo_spurious_syn(sk);
			tp->retrans_stamp = 0;
			tcp_init_transfer(sk, TCP_INIT_PASSIVE_ESTABLISHED, skb);
			tp->copied_seq = tp->rcv_nxt;
		}
		barrier();
		tcp_set_state(sk, TCP_ESTABLISHED);
		sk->sk_state_change(sk);
		// A socket already handed to a program may wait to write.
		if (sk->sk_socket)
			sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
		tp->snd_una = TCP_SKB_CB(skb)->ack_seq;
		tp->snd_wnd = u32(ntohs(th->window)) << tp->rx_opt.snd_wscale;
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		if (tp->rx_opt.tstamp_ok)
			tp->advmss -= TCPOLEN_TSTAMP_ALIGNED;
		if (!icsk->icsk_ca_ops || !icsk->icsk_ca_ops->cong_control)
			tcp_update_pacing_rate(sk);
		tp->lsndtime = u32(jiffies);
		tcp_initialize_rcv_mss(sk);
		tcp_fast_path_on(tp);
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			tcp_shutdown(sk, SEND_SHUTDOWN);
		break;
	}
	case TCP_FIN_WAIT1: {
		if (tp->fastopen_rsk)
			tcp_rcv_synrecv_state_fastopen(sk);
		if (tp->snd_una != tp->write_seq)
			break;
		// Our FIN is acknowledged.
		tcp_set_state(sk, TCP_FIN_WAIT2);
		sk->sk_shutdown |= SEND_SHUTDOWN;
		if (struct dst_entry *dst = __sk_dst_get(sk); dst && dst->ops->confirm_neigh)
			dst->ops->confirm_neigh(dst, &inet_sk(sk)->inet_daddr);
		if (!sock_flag(sk, SOCK_DEAD)) {
			// Wake up lingering close().
			sk->sk_state_change(sk);
			break;
		}
		if (tp->linger2 < 0) {
			tcp_done(sk);
			NET_INC_STATS(net, OVRIN_MIB_TCPABORTONDATA);
			return 1;
		}
		if (TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq &&
		    after(TCP_SKB_CB(skb)->end_seq - th->fin, tp->rcv_nxt)) {
			// Data for a socket nobody will read again.
			if (tp->syn_fastopen && th->fin)
				tcp_fastopen_active_disable(sk);
			tcp_done(sk);
			NET_INC_STATS(net, OVRIN_MIB_TCPABORTONDATA);
			return 1;
		}
		const int fin_timeout = tp->linger2 ? tp->linger2 : READ_ONCE(net->ipv4.sysctl_tcp_fin_timeout);
		const int rto_part = int((icsk->icsk_rto << 2) - (icsk->icsk_rto >> 1));
		const int tmo = fin_timeout > rto_part ? fin_timeout : rto_part;
		if (tmo > TCP_TIMEWAIT_LEN) {
			inet_csk_reset_keepalive_timer(sk, unsigned(tmo - TCP_TIMEWAIT_LEN));
		} else if (th->fin || sock_owned_by_user(sk)) {
			// A FIN still to process, or the owner may read: the
			// FIN_WAIT2 timer takes over.
			inet_csk_reset_keepalive_timer(sk, unsigned(tmo));
		} else {
			tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
			goto discard;
		}
		break;
	}
	case TCP_CLOSING:
		if (tp->snd_una == tp->write_seq) {
			tcp_time_wait(sk, TCP_TIME_WAIT, 0);
			goto discard;
		}
		break;
	case TCP_LAST_ACK:
		if (tp->snd_una == tp->write_seq) {
			tcp_update_metrics(sk);
			tcp_done(sk);
			goto discard;
		}
		break;
	default:
		break;
	}

	tcp_urg(sk, skb, th);

	switch (sk->sk_state) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		if (!before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		// RFC 793: data after the reading side was closed resets the
		// connection (RFC 1122 4.2.2.13).
		if (sk->sk_shutdown & RCV_SHUTDOWN) {
			if (TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq &&
			    after(TCP_SKB_CB(skb)->end_seq - th->fin, tp->rcv_nxt)) {
				NET_INC_STATS(net, OVRIN_MIB_TCPABORTONDATA);
				tcp_reset(sk);
				return 1;
			}
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_data_queue(sk, skb);
		queued = 1;
		break;
	default:
		break;
	}

	if (sk->sk_state != TCP_CLOSE) {
		tcp_data_snd_check(sk);
		if (inet_csk_ack_scheduled(sk))
			__tcp_ack_snd_check(sk, 1);
	}
	if (!queued) {
discard:
		tcp_drop(sk, skb);
	}
	return 0;
}

} // extern "C"
