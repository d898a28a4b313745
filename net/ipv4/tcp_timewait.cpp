// TCP's TIME-WAIT sockets: a closing connection handed over to one, the
// answers it gives the peer's last segments (ACKs, resets, a new SYN let
// through to a listener), and connect's takeover of its 4-tuple.
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/string.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>

namespace {

// The loopback device's index in every namespace.
constexpr int LOOPBACK_IFINDEX = 1;

struct sock *tw_as_sk(struct inet_timewait_sock *tw)
{
	return reinterpret_cast<struct sock *>(tw);
}

// The sequence number a connection that follows this one on the same
// 4-tuple starts with: past anything the old one can have sent.
u32 next_isn(const struct tcp_timewait_sock *tcptw)
{
	const u32 isn = tcptw->tw_snd_nxt + 65535 + 2;
	return isn ? isn : 1;
}

// PAWS: whether a segment with the time stamp in rx_opt is too old.
bool paws_reject(const struct tcp_options_received *rx_opt, bool rst)
{
	const time64_t now = ktime_get_seconds();
	if (s32(rx_opt->ts_recent - rx_opt->rcv_tsval) <= 0)
		return false;
	if (now >= time64_t(rx_opt->ts_recent_stamp) + TCP_PAWS_24DAYS)
		return false;
	if (!rx_opt->ts_recent)
		return false;
	return !(rst && now >= time64_t(rx_opt->ts_recent_stamp) + TCP_PAWS_MSL);
}

// Whether seq..end_seq falls in the window s_win..e_win.
bool in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

// An out-of-window ACK, unless one went out too recently.
enum tcp_tw_status oow_ack(struct inet_timewait_sock *tw, const struct sk_buff *skb, int mib_idx)
{
	struct tcp_timewait_sock *tcptw = tcp_twsk(tw_as_sk(tw));
	if (!tcp_oow_rate_limited(tw->tw_net, skb, mib_idx, &tcptw->tw_last_oow_ack_time))
		return TCP_TW_ACK;
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

void record_ts(struct tcp_timewait_sock *tcptw, const struct tcp_options_received *opt)
{
	tcptw->tw_ts_recent = opt->rcv_tsval;
	tcptw->tw_ts_recent_stamp = tcp_ts_stamp_now();
}

} // namespace

extern "C" {

void tcp_twsk_destructor(struct sock *sk)
{
	// The signature key copy, made only when the connection had one.
	kfree(tcp_twsk(sk)->tw_md5_key);
}

constinit struct timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_obj_size = sizeof(struct tcp_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

void tcp_time_wait(struct sock *sk, int state, int timeo)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	struct inet_timewait_sock *tw = inet_twsk_alloc(sk, &net->ipv4.tcp_death_row, state);
	if (tw) {
		struct tcp_timewait_sock *tcptw = tcp_twsk(tw_as_sk(tw));
		tw->tw_transparent = inet_sk(sk)->transparent;
		tw->tw_mark = sk->sk_mark;
		tw->tw_priority = sk->sk_priority;
		tw->tw_rcv_wscale = tp->rx_opt.rcv_wscale;
		tcptw->tw_rcv_nxt = tp->rcv_nxt;
		tcptw->tw_snd_nxt = tp->snd_nxt;
		const s32 win = s32(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
		tcptw->tw_rcv_wnd = win < 0 ? 0 : u32(win);
		tcptw->tw_ts_recent = tp->rx_opt.ts_recent;
		tcptw->tw_ts_recent_stamp = tp->rx_opt.ts_recent_stamp;
		tcptw->tw_ts_offset = tp->tsoffset;
		tcptw->tw_last_oow_ack_time = 0;
		tcptw->tw_tx_delay = tp->tcp_tx_delay;
		// The connection's key answers for it while it waits (a copy: the
		// socket's keys go with it).
		tcptw->tw_md5_key = nullptr;
		if (const struct tcp_md5sig_key *key = tcp_v4_md5_lookup(sk, sk))
			tcptw->tw_md5_key = static_cast<struct tcp_md5sig_key *>(kmemdup(key, sizeof *key, GFP_ATOMIC));

		// At least 3.5 RTOs, so the peer's retransmitted FIN still finds
		// us; TIME_WAIT itself always lasts its full length.
		const int rto = int((icsk->icsk_rto << 2) - (icsk->icsk_rto >> 1));
		if (timeo < rto)
			timeo = rto;
		if (state == TCP_TIME_WAIT)
			timeo = TCP_TIMEWAIT_LEN;

		// The timer cannot fire before both tables hold the socket.
		local_bh_disable();
		inet_twsk_schedule(tw, timeo);
		inet_twsk_hashdance(tw, sk, sk->sk_prot->hashinfo);
		local_bh_enable();
	} else {
		// Full death row or no memory: the connection just closes.
		NET_INC_STATS(net, OVRIN_MIB_TCPTIMEWAITOVERFLOW);
	}
	tcp_update_metrics(sk);
	tcp_done(sk);
}

enum tcp_tw_status tcp_timewait_state_process(struct inet_timewait_sock *tw, struct sk_buff *skb,
					      const struct tcphdr *th)
{
	struct tcp_timewait_sock *tcptw = tcp_twsk(tw_as_sk(tw));
	struct net *net = tw->tw_net;
	const struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	struct tcp_options_received tmp_opt = {};
	bool paws_rejected = false;

	if (th->doff > sizeof(*th) / 4 && tcptw->tw_ts_recent_stamp) {
		tcp_parse_options(net, skb, &tmp_opt, 0, nullptr);
		if (tmp_opt.saw_tstamp) {
			if (tmp_opt.rcv_tsecr)
				tmp_opt.rcv_tsecr -= tcptw->tw_ts_offset;
			tmp_opt.ts_recent = tcptw->tw_ts_recent;
			tmp_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
			paws_rejected = paws_reject(&tmp_opt, th->rst);
		}
	}

	if (tw->tw_substate == TCP_FIN_WAIT2) {
		// Still waiting for the peer's FIN: it may only finish.
		if (paws_rejected ||
		    !in_window(cb->seq, cb->end_seq, tcptw->tw_rcv_nxt, tcptw->tw_rcv_nxt + tcptw->tw_rcv_wnd))
			return oow_ack(tw, skb, OVRIN_MIB_TCPACKSKIPPEDFINWAIT2);
		if (th->rst) {
			inet_twsk_deschedule_put(tw);
			return TCP_TW_SUCCESS;
		}
		if (th->syn && !before(cb->seq, tcptw->tw_rcv_nxt))
			return TCP_TW_RST;
		// A duplicate.
		if (!th->ack || !after(cb->end_seq, tcptw->tw_rcv_nxt) || cb->end_seq == cb->seq) {
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		// New data after our side closed, nobody to read it: reset.
		if (!th->fin || cb->end_seq != tcptw->tw_rcv_nxt + 1)
			return TCP_TW_RST;
		tw->tw_substate = TCP_TIME_WAIT;
		tcptw->tw_rcv_nxt = cb->end_seq;
		if (tmp_opt.saw_tstamp)
			record_ts(tcptw, &tmp_opt);
		inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}

	// TIME_WAIT proper: an in-window segment carrying nothing (or a RST).
	if (!paws_rejected && cb->seq == tcptw->tw_rcv_nxt && (cb->seq == cb->end_seq || th->rst)) {
		if (th->rst) {
			// Assassination (RFC 1337) is refused only on request.
			if (!READ_ONCE(net->ipv4.sysctl_tcp_rfc1337)) {
				inet_twsk_deschedule_put(tw);
				return TCP_TW_SUCCESS;
			}
		} else {
			inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		}
		if (tmp_opt.saw_tstamp)
			record_ts(tcptw, &tmp_opt);
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}

	// A new connection's SYN, clearly after the old one.
	if (th->syn && !th->rst && !th->ack && !paws_rejected &&
	    (after(cb->seq, tcptw->tw_rcv_nxt) ||
	     (tmp_opt.saw_tstamp && s32(tcptw->tw_ts_recent - tmp_opt.rcv_tsval) < 0))) {
		TCP_SKB_CB(skb)->tcp_tw_isn = next_isn(tcptw);
		return TCP_TW_SYN;
	}

	if (paws_rejected)
		__NET_INC_STATS(net, OVRIN_MIB_PAWSESTABREJECTED);
	if (!th->rst) {
		// A bare old SYN does not make the wait longer: the peer could
		// keep the socket alive for ever.
		if (paws_rejected || th->ack)
			inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		return oow_ack(tw, skb, OVRIN_MIB_TCPACKSKIPPEDTIMEWAIT);
	}
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

int tcp_twsk_unique(struct sock *sk, struct sock *sktw, void *twp)
{
	const struct inet_timewait_sock *tw = inet_twsk(sktw);
	const struct tcp_timewait_sock *tcptw = tcp_twsk(sktw);
	struct tcp_sock *tp = tcp_sk(sk);
	int reuse = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_tw_reuse);

	if (tw->tw_substate == TCP_FIN_WAIT2)
		reuse = 0;
	if (reuse == 2) {
		// Loopback only: nothing in flight can be delayed there.
		const bool loopback = tw->tw_bound_dev_if == LOOPBACK_IFINDEX ||
				      (tw->tw_family == AF_INET &&
				       (ipv4_is_loopback(tw->tw_daddr) || ipv4_is_loopback(tw->tw_rcv_saddr)));
		if (!loopback)
			reuse = 0;
	}

	// With time stamps PAWS tells the old connection's segments from the
	// new one's; a port already chosen by the caller is taken in any case.
	if (tcptw->tw_ts_recent_stamp &&
	    (!twp || (reuse && s32(u32(ktime_get_seconds()) - u32(tcptw->tw_ts_recent_stamp)) > 0))) {
		if (!refcount_inc_not_zero(&sktw->sk_refcnt))
			return 0;
		if (likely(!tp->repair)) {
			WRITE_ONCE(tp->write_seq, next_isn(tcptw));
			tp->rx_opt.ts_recent = tcptw->tw_ts_recent;
			tp->rx_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
		}
		return 1;
	}
	return 0;
}

} // extern "C"
