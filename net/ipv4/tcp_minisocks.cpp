// Request sockets as segments reach them, and the children they become:
// the check of a segment against a pending request (retransmitted SYNs,
// bad ACK numbers, the window, PAWS, resets, deferred accept and a full
// accept queue), the child cloned from the listener with the state the
// handshake negotiated, its first segment, and a request's receive window.
#include "tcp_output_internal.h"

#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>
#include <ovrin/win_minmax.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// The PAWS test of a request: accept a stamp not older than the recent
// one, a recent stamp 24 days old or with no value, and a RST once the
// recent stamp is older than MSL.  age is the recent stamp's age (s).
bool paws_reject(const struct tcp_options_received *rx_opt, bool rst, s64 age)
{
	if (s32(rx_opt->ts_recent - rx_opt->rcv_tsval) <= 0)
		return false;
	if (age >= TCP_PAWS_24DAYS)
		return false;
	if (!rx_opt->ts_recent)
		return false;
	return !(rst && age >= TCP_PAWS_MSL);
}

// [s_win, e_win] accepts the segment [seq, end_seq).
bool in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

// 2^n, saturating past the width of the result.
s64 pow2_saturated(unsigned int n)
{
	return n < 40 ? s64(1) << n : s64(1) << 40;
}

// The window of the listener's receive buffer: space less the share the
// namespace keeps for overhead.
int win_from_space(const struct sock *sk, int space)
{
	const int scale = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_adv_win_scale);
	return scale <= 0 ? space >> -scale : space - (space >> scale);
}

} // namespace

extern "C" {

void tcp_openreq_init_rwin(struct request_sock *req, const struct sock *sk_listener, const struct dst_entry *dst)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_sock *tp = tcp_sk(sk_listener);
	const int full_space = win_from_space(sk_listener, READ_ONCE(sk_listener->sk_rcvbuf));
	u32 mss = dst_metric_advmss(dst);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < mss)
		mss = tp->rx_opt.user_mss;
	u32 window_clamp = READ_ONCE(tp->window_clamp);
	if (!window_clamp)
		window_clamp = dst_metric(dst, RTAX_WINDOW);
	if ((sk_listener->sk_userlocks & SOCK_RCVBUF_LOCK) && (window_clamp > u32(full_space) || window_clamp == 0))
		window_clamp = u32(full_space);
	const u32 rcv_wnd = dst_metric(dst, RTAX_INITRWND);
	u32 req_rcv_wnd = req->__req_common.skc_rcv_wnd;
	u8 rcv_wscale = 0;
	tcp_select_initial_window(sk_listener, full_space, mss - (ireq->tstamp_ok ? TCPOLEN_TSTAMP_ALIGNED : 0),
				  &req_rcv_wnd, &window_clamp, ireq->wscale_ok, &rcv_wscale, rcv_wnd);
	req->__req_common.skc_rcv_wnd = req_rcv_wnd;
	req->__req_common.skc_window_clamp = window_clamp;
	ireq->rcv_wscale = rcv_wscale & 0xf;
}

void tcp_ca_openreq_child(struct sock *sk, const struct dst_entry *dst)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const u32 ca_key = dst_metric(dst, RTAX_CC_ALGO);
	bool ca_got_dst = false;
	if (ca_key) {
		const struct tcp_congestion_ops *ca = tcp_ca_find_key(ca_key);
		if (ca && try_module_get(ca->owner)) {
			icsk->icsk_ca_dst_locked = dst_metric_locked(dst, RTAX_CC_ALGO);
			icsk->icsk_ca_ops = ca;
			ca_got_dst = true;
		}
	}
	// An algorithm the listener chose by option stays, if it still may.
	if (!ca_got_dst &&
	    (!icsk->icsk_ca_setsockopt || !icsk->icsk_ca_ops || !try_module_get(icsk->icsk_ca_ops->owner)))
		tcp_assign_congestion_control(sk);
	if (icsk->icsk_ca_ops)
		tcp_set_ca_state(sk, TCP_CA_Open);
	else
		icsk->icsk_ca_state = TCP_CA_Open;
}

struct sock *tcp_create_openreq_child(const struct sock *sk, struct request_sock *req, struct sk_buff *skb)
{
	struct sock *newsk = inet_csk_clone_lock(sk, req, GFP_ATOMIC);
	if (!newsk)
		return nullptr;
	const struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_request_sock *treq = tcp_rsk(req);
	struct inet_connection_sock *newicsk = inet_csk(newsk);
	struct tcp_sock *newtp = tcp_sk(newsk);
	const u32 seq = treq->rcv_isn + 1;

	newtp->pred_flags = 0;
	newtp->rcv_wup = newtp->copied_seq = newtp->rcv_nxt = seq;
	newtp->segs_in = 1;
	newtp->snd_sml = newtp->snd_una = newtp->snd_nxt = newtp->snd_up = treq->snt_isn + 1;
	newtp->write_seq = newtp->pushed_seq = treq->snt_isn + 1;
	INIT_LIST_HEAD(&newtp->tsq_node);
	INIT_LIST_HEAD(&newtp->tsorted_sent_queue);
	newtp->snd_wl1 = treq->rcv_isn;
	minmax_reset(&newtp->rtt_min, u32(jiffies), ~0U);
	newicsk->icsk_ack.lrcvtime = u32(jiffies);
	newtp->lsndtime = u32(jiffies);
	newsk->sk_txhash = treq->txhash;
	newtp->total_retrans = req->num_retrans;

	tcp_init_xmit_timers(newsk);
	if (sock_flag(newsk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(newsk, keepalive_time_when(newtp));

	newtp->rx_opt.tstamp_ok = ireq->tstamp_ok;
	newtp->rx_opt.sack_ok = ireq->sack_ok;
	newtp->window_clamp = req->__req_common.skc_window_clamp;
	newtp->rcv_ssthresh = req->__req_common.skc_rcv_wnd;
	newtp->rcv_wnd = req->__req_common.skc_rcv_wnd;
	newtp->rx_opt.wscale_ok = ireq->wscale_ok;
	if (newtp->rx_opt.wscale_ok) {
		newtp->rx_opt.snd_wscale = ireq->snd_wscale;
		newtp->rx_opt.rcv_wscale = ireq->rcv_wscale;
	} else {
		// Without scaling the window field is all the peer can see.
		newtp->rx_opt.snd_wscale = newtp->rx_opt.rcv_wscale = 0;
		newtp->window_clamp = ovrin::min(newtp->window_clamp, 65535U);
	}
	newtp->snd_wnd = u32(ntohs(tcp_hdr(skb)->window)) << newtp->rx_opt.snd_wscale;
	newtp->max_window = newtp->snd_wnd;

	if (newtp->rx_opt.tstamp_ok) {
		newtp->rx_opt.ts_recent = req->ts_recent;
		newtp->rx_opt.ts_recent_stamp = tcp_ts_stamp_now();
		newtp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	} else {
		newtp->rx_opt.ts_recent_stamp = 0;
		newtp->tcp_header_len = sizeof(struct tcphdr);
	}
	if (req->num_timeout) {
		newtp->undo_marker = treq->snt_isn;
		newtp->retrans_stamp = u32(div_u64(treq->snt_synack, 1000));
	}
	newtp->tsoffset = treq->ts_off;
	newtp->md5sig_info = nullptr;
	if (treq->af_specific && treq->af_specific->req_md5_lookup &&
	    treq->af_specific->req_md5_lookup(sk, reinterpret_cast<const struct sock *>(req)))
		newtp->tcp_header_len += TCPOLEN_MD5SIG_ALIGNED;
	if (skb->len >= TCP_MSS_DEFAULT + newtp->tcp_header_len)
		newicsk->icsk_ack.last_seg_size = u16(skb->len - newtp->tcp_header_len);
	newtp->rx_opt.mss_clamp = req->mss;
	newtp->ecn_flags = ireq->ecn_ok ? TCP_ECN_OK : 0;
	newtp->fastopen_req = nullptr;
	newtp->fastopen_rsk = nullptr;
	newsk->sk_fastopen_rsk = nullptr;
	newtp->saved_syn = nullptr;
	TCP_INC_STATS(sock_net(sk), TCP_MIB_PASSIVEOPENS);
	return newsk;
}

struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req, bool fastopen,
			   bool *req_stolen)
{
	struct tcp_options_received tmp_opt = {};
	const struct tcphdr *th = tcp_hdr(skb);
	struct tcp_request_sock *treq = tcp_rsk(req);
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	struct net *net = sock_net(sk);
	u8 flg = cb->tcp_flags & (TCPHDR_RST | TCPHDR_SYN | TCPHDR_ACK);
	bool paws_rejected = false;
	bool own_req;
	struct sock *child;

	if (th->doff > sizeof(struct tcphdr) >> 2) {
		tcp_parse_options(net, skb, &tmp_opt, 0, nullptr);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.ts_recent = req->ts_recent;
			if (tmp_opt.rcv_tsecr)
				tmp_opt.rcv_tsecr -= treq->ts_off;
			// The recent stamp is as old as the SYN-ACK timeouts
			// the request saw: about 2^num_timeout seconds.
			paws_rejected = paws_reject(&tmp_opt, th->rst, pow2_saturated(req->num_timeout));
		}
	}

	// A retransmitted SYN: the SYN-ACK again, and the timer restarted.
	if (cb->seq == treq->rcv_isn && flg == TCPHDR_SYN && !paws_rejected) {
		if (!tcp_oow_rate_limited(net, skb, OVRIN_MIB_TCPACKSKIPPEDSYNRECV, &treq->last_oow_ack_time) &&
		    !inet_rtx_syn_ack(sk, req)) {
			const unsigned long expires = jiffies + reqsk_timeout(req->num_timeout, TCP_RTO_MAX);
			if (!fastopen)
				mod_timer_pending(&req->rsk_timer, expires);
			else
				req->rsk_timer.expires = expires;
		}
		return nullptr;
	}

	// An ACK of something never sent: the listener answers with a reset.
	if ((flg & TCPHDR_ACK) && !fastopen && cb->ack_seq != treq->snt_isn + 1)
		return sk;

	if (paws_rejected ||
	    !in_window(cb->seq, cb->end_seq, treq->rcv_nxt, treq->rcv_nxt + req->__req_common.skc_rcv_wnd)) {
		if (!(flg & TCPHDR_RST) &&
		    !tcp_oow_rate_limited(net, skb, OVRIN_MIB_TCPACKSKIPPEDSYNRECV, &treq->last_oow_ack_time))
			req->rsk_ops->send_ack(sk, skb, req);
		if (paws_rejected)
			__NET_INC_STATS(net, OVRIN_MIB_PAWSESTABREJECTED);
		return nullptr;
	}

	// The SYN overlapping the window is the one already answered.
	if (cb->seq == treq->rcv_isn)
		flg &= u8(~TCPHDR_SYN);

	if (flg & (TCPHDR_RST | TCPHDR_SYN)) {
		TCP_INC_STATS(net, TCP_MIB_ATTEMPTFAILS);
		goto embryonic_reset;
	}
	if (!(flg & TCPHDR_ACK))
		return nullptr;
	if (fastopen)
		return sk;

	// Deferred accept: a bare ACK waits for data.
	if (req->num_timeout < inet_csk(sk)->icsk_accept_queue.rskq_defer_accept && cb->end_seq == treq->rcv_isn + 1) {
		inet_rsk(req)->acked = 1;
		__NET_INC_STATS(net, OVRIN_MIB_TCPDEFERACCEPTDROP);
		return nullptr;
	}

	child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr, req, &own_req);
	if (!child)
		goto listen_overflow;
	if (own_req && tmp_opt.saw_tstamp && !after(cb->seq, treq->rcv_nxt))
		tcp_sk(child)->rx_opt.ts_recent = tmp_opt.rcv_tsval;
	tcp_synack_rtt_meas(child, req);
	*req_stolen = !own_req;
	return inet_csk_complete_hashdance(sk, child, req, own_req);

listen_overflow:
	// The request stays: the peer's next ACK tries again.
	if (!READ_ONCE(net->ipv4.sysctl_tcp_abort_on_overflow)) {
		inet_rsk(req)->acked = 1;
		return nullptr;
	}

embryonic_reset:
	if (!(flg & TCPHDR_RST)) {
		req->rsk_ops->send_reset(sk, skb);
	} else if (fastopen) {
		reqsk_fastopen_remove(sk, req, true);
		tcp_reset(sk);
	}
	if (!fastopen) {
		const bool unlinked = inet_csk_reqsk_queue_drop(sk, req);
		if (unlinked)
			__NET_INC_STATS(net, OVRIN_MIB_EMBRYONICRSTS);
		*req_stolen = !unlinked;
	}
	return nullptr;
}

int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb)
{
	int ret = 0;
	const int state = child->sk_state;
	child->sk_napi_id = skb->napi_id;
	tcp_sk(child)->segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	if (skb->len > tcp_hdr(skb)->doff * 4U)
		tcp_sk(child)->data_segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	if (!sock_owned_by_user(child)) {
		ret = tcp_rcv_state_process(child, skb);
		// The handshake is done: accept may take the child.
		if (state == TCP_SYN_RECV && child->sk_state != state)
			parent->sk_data_ready(parent);
	} else {
		// The owner's release runs it.
		__sk_add_backlog(child, skb);
	}
	bh_unlock_sock(child);
	sock_put(child);
	return ret;
}

} // extern "C"
