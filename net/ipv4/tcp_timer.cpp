// TCP's timers: the retransmission timeout with its backoff and the
// decision to give up, zero-window probes, the loss-probe and reorder
// events (dispatched only), the delayed and compressed ACKs, the
// keepalive timer (which also ends orphans in FIN_WAIT2), the SYN-ACK
// retransmission of an accepted Fast Open child, and the common ways a
// connection is given up.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/request_sock.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <ovrin/timer.h>
#include <uapi/ovrin/errno.h>
#include <uapi/ovrin/rtnetlink.h>

using ovrin::max;
using ovrin::min;

namespace {

// Timeouts a thin stream may have before it backs off like any other.
constexpr unsigned int TCP_THIN_LINEAR_RETRIES = 6;
// The owner holds the socket: look again in 50 ms.
constexpr unsigned long KEEPALIVE_OWNED_RETRY = 12;
// Orphan timeouts when the setting is 0 and the connection is alive.
constexpr int ORPHAN_RETRIES_ALIVE = 8;
// Timeouts are at least this long once their time is counted down.
constexpr unsigned long TCP_TIMEOUT_MIN = 2;
// How long a peer may leave a probed zero window without any ACK: 240 s.
constexpr u32 ZERO_WINDOW_LIMIT = 2 * TCP_RTO_MAX;

// The millisecond clock of a connection (refreshed by tcp_mstamp_refresh),
// and a packet's departure on it.
u32 ms_clock(const struct tcp_sock *tp)
{
	return u32(div_u64(tp->tcp_mstamp, 1000));
}

u32 skb_sent_ms(const struct sk_buff *skb)
{
	return u32(div_u64(skb->skb_mstamp_ns, 1000000));
}

// The start of the current timeout episode: the first retransmission,
// else (nothing went out again yet) the head packet's departure.
u32 episode_start(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tp->retrans_stamp)
		return tp->retrans_stamp;
	const struct sk_buff *head = tcp_rtx_queue_head(sk);
	return head ? skb_sent_ms(head) : ms_clock(tp);
}

// base << shift without overflow, at most the largest RTO.  The shift
// is a backoff count or a request's timeout count, both of which the
// settings let run far past the word size.
unsigned long backed_off(unsigned long base, unsigned int shift, unsigned long cap = TCP_RTO_MAX)
{
	if (!base)
		return 0;
	if (shift >= 32 || base > (cap >> shift))
		return cap;
	return min(base << shift, cap);
}

u32 rtt_rto(const struct tcp_sock *tp)
{
	return u32(usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us));
}

u32 rto_min(const struct sock *sk)
{
	const struct dst_entry *dst = __sk_dst_get(const_cast<struct sock *>(sk));
	if (dst && dst_metric_locked(dst, RTAX_RTO_MIN))
		return u32(msecs_to_jiffies(dst_metric(dst, RTAX_RTO_MIN)));
	return inet_csk(sk)->icsk_rto_min;
}

bool in_initial_slowstart(const struct tcp_sock *tp)
{
	return tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH;
}

bool is_sack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok;
}

bool stream_is_thin(const struct tcp_sock *tp)
{
	return tp->packets_out < 4 && !in_initial_slowstart(tp);
}

// The route is asked to reconsider itself: an obsolete or redirected one
// is dropped (its owner releases it), so the next packet looks again.
void dst_negative_advice(struct sock *sk)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	if (!dst || !dst->ops->negative_advice)
		return;
	struct dst_entry *ndst = dst->ops->negative_advice(dst);
	if (ndst != dst) {
		sk_tx_queue_clear(sk);
		sk->sk_dst_pending_confirm = 0;
		WRITE_ONCE(sk->sk_dst_cache, ndst);
	}
}

// A new random transmit hash (never 0), so the next packets may take
// another path: whether the socket had one to change.
bool rethink_txhash(struct sock *sk)
{
	if (!sk->sk_txhash)
		return false;
	u32 h;
	do
		h = get_random_u32();
	while (!h);
	sk->sk_txhash = h;
	return true;
}

// The FIN_WAIT2 life of an orphan: linger2 when set, else the
// namespace's, at least three and a half RTOs.
int fin_time(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	int fin_timeout = tp->linger2 ? tp->linger2 : READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fin_timeout);
	const int rto = int(inet_csk(sk)->icsk_rto);
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

// A black hole swallows large segments: path-MTU probing starts, or
// searches lower.
void mtu_probing(struct inet_connection_sock *icsk, struct sock *sk)
{
	const struct net *net = sock_net(sk);
	if (!READ_ONCE(net->ipv4.sysctl_tcp_mtu_probing))
		return;
	if (!icsk->icsk_mtup.enabled) {
		icsk->icsk_mtup.enabled = 1;
		icsk->icsk_mtup.probe_timestamp = u32(jiffies);
	} else {
		int mss = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low) >> 1;
		mss = min(READ_ONCE(net->ipv4.sysctl_tcp_base_mss), mss);
		mss = max(mss, READ_ONCE(net->ipv4.sysctl_tcp_mtu_probe_floor));
		mss = max(mss, READ_ONCE(net->ipv4.sysctl_tcp_min_snd_mss));
		icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss);
	}
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
}

// Whether to give up after this timeout: true when the connection was
// given up (or killed as an orphan).
bool write_timeout(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	bool expired = false, do_reset;
	int retry_until;

	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (icsk->icsk_retransmits)
			dst_negative_advice(sk);
		retry_until =
			icsk->icsk_syn_retries ? icsk->icsk_syn_retries : READ_ONCE(net->ipv4.sysctl_tcp_syn_retries);
		expired = icsk->icsk_retransmits >= retry_until;
	} else {
		if (tcp_retransmits_timed_out(sk, READ_ONCE(net->ipv4.sysctl_tcp_retries1), 0)) {
			mtu_probing(icsk, sk);
			dst_negative_advice(sk);
		}
		retry_until = READ_ONCE(net->ipv4.sysctl_tcp_retries2);
		if (sock_flag(sk, SOCK_DEAD)) {
			const bool alive = icsk->icsk_rto < TCP_RTO_MAX;
			retry_until = tcp_orphan_retries(sk, alive);
			do_reset = alive || !tcp_retransmits_timed_out(sk, unsigned(retry_until), 0);
			if (tcp_out_of_resources(sk, do_reset))
				return true;
		}
	}
	if (!expired)
		expired = tcp_retransmits_timed_out(sk, unsigned(retry_until), icsk->icsk_user_timeout);
	tcp_fastopen_active_detect_blackhole(sk, expired);
	if (expired) {
		tcp_write_err(sk);
		return true;
	}
	if (rethink_txhash(sk)) {
		tp->timeout_rehash++;
		__NET_INC_STATS(net, OVRIN_MIB_TCPTIMEOUTREHASH);
	}
	return false;
}

// The user timeout's share of the next retransmission timeout.
u32 clamp_rto_to_user_timeout(const struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	if (!icsk->icsk_user_timeout)
		return icsk->icsk_rto;
	const s32 elapsed = s32(ms_clock(tcp_sk(sk)) - episode_start(sk));
	const s32 remaining = s32(icsk->icsk_user_timeout) - elapsed;
	if (remaining <= 0)
		return 1;
	return min(icsk->icsk_rto, u32(msecs_to_jiffies(u32(remaining))));
}

// The SYN-ACK of an accepted Fast Open child, until its ACK comes: no
// data or FIN goes again before that.
void fastopen_synack_timer(struct sock *sk, struct request_sock *req)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	req->rsk_ops->syn_ack_timeout(req);
	// The request counts its timeouts in 7 bits: a larger limit would
	// never be reached.
	int max_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries
						 : READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_synack_retries) + 1;
	max_retries = min(max_retries, 127);
	if (req->num_timeout >= max_retries) {
		tcp_write_err(sk);
		return;
	}
	if (icsk->icsk_retransmits == 1)
		tcp_enter_loss(sk);
	inet_rtx_syn_ack(sk, req);
	req->num_timeout++;
	icsk->icsk_retransmits++;
	if (!tp->retrans_stamp)
		tp->retrans_stamp = ms_clock(tp);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, backed_off(TCP_TIMEOUT_INIT, req->num_timeout), TCP_RTO_MAX);
}

// The zero-window probe's timeout.
void probe_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct sk_buff *skb = tcp_send_head(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	if (tp->packets_out || !skb) {
		icsk->icsk_probes_out = 0;
		icsk->icsk_probes_tstamp = 0;
		return;
	}
	if (!icsk->icsk_probes_tstamp) {
		icsk->icsk_probes_tstamp = u32(jiffies);
	} else {
		const u32 user_timeout = READ_ONCE(icsk->icsk_user_timeout);
		if (user_timeout &&
		    s32(u32(jiffies) - icsk->icsk_probes_tstamp) >= s32(msecs_to_jiffies(user_timeout))) {
			tcp_write_err(sk);
			return;
		}
	}
	int max_probes = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_retries2);
	if (sock_flag(sk, SOCK_DEAD)) {
		const bool alive = backed_off(icsk->icsk_rto, icsk->icsk_backoff) < TCP_RTO_MAX;
		max_probes = tcp_orphan_retries(sk, alive);
		if (!alive && icsk->icsk_backoff >= max_probes) {
			tcp_write_err(sk);
			return;
		}
		if (tcp_out_of_resources(sk, true))
			return;
	}
	if (icsk->icsk_probes_out >= max_probes)
		tcp_write_err(sk);
	else
		tcp_send_probe0(sk);
}

// The zero-window case of the RTO: the peer shrank its window under
// data already sent.  True when the connection was given up.
bool shrunk_window_timeout(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	const u32 since_first = ms_clock(tp) - episode_start(sk);
	const u32 user_timeout = READ_ONCE(icsk->icsk_user_timeout);
	if (user_timeout && since_first > user_timeout)
		return true;
	u32 limit = ZERO_WINDOW_LIMIT;
	if (user_timeout)
		limit = min(limit, u32(msecs_to_jiffies(user_timeout)));
	const u32 silent = u32(icsk->icsk_timeout) - tp->rcv_tstamp;
	return s32(silent) > s32(limit) && since_first > jiffies_to_msecs(limit);
}

// Defers a timer's work to the owner's release, with a reference for
// the deferred bit the first time it is set.
void defer(struct sock *sk, int bit)
{
	if (!test_and_set_bit(bit, &sk->sk_tsq_flags))
		sock_hold(sk);
}

} // namespace

extern "C" {

unsigned int keepalive_time_when(const struct tcp_sock *tp)
{
	const struct sock *sk = reinterpret_cast<const struct sock *>(tp);
	return tp->keepalive_time ? tp->keepalive_time
				  : unsigned(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_keepalive_time));
}

unsigned int keepalive_intvl_when(const struct tcp_sock *tp)
{
	const struct sock *sk = reinterpret_cast<const struct sock *>(tp);
	return tp->keepalive_intvl ? tp->keepalive_intvl
				   : unsigned(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_keepalive_intvl));
}

int keepalive_probes(const struct tcp_sock *tp)
{
	const struct sock *sk = reinterpret_cast<const struct sock *>(tp);
	return tp->keepalive_probes ? tp->keepalive_probes : READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_keepalive_probes);
}

u32 tcp_clamp_probe0_to_user_timeout(const struct sock *sk, u32 when)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const u32 user_timeout = READ_ONCE(icsk->icsk_user_timeout);
	if (!user_timeout || !icsk->icsk_probes_tstamp)
		return when;
	s32 elapsed = s32(u32(jiffies) - icsk->icsk_probes_tstamp);
	if (elapsed < 0)
		elapsed = 0;
	s32 remaining = s32(msecs_to_jiffies(user_timeout)) - elapsed;
	remaining = max(remaining, s32(TCP_TIMEOUT_MIN));
	return min(when, u32(remaining));
}

void tcp_write_err(struct sock *sk)
{
	sk->sk_err = sk->sk_err_soft ? sk->sk_err_soft : ETIMEDOUT;
	sk->sk_error_report(sk);
	tcp_write_queue_purge(sk);
	tcp_done(sk);
	__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONTIMEOUT);
}

bool tcp_out_of_resources(struct sock *sk, bool do_reset)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int shift = 0;
	// An orphan that has been silent long, or is not to be reset, goes
	// first.
	if (s32(u32(jiffies) - tp->lsndtime) > s32(2 * TCP_RTO_MAX) || !do_reset)
		shift++;
	if (sk->sk_err_soft)
		shift++;
	if (tcp_check_oom(sk, shift)) {
		if ((s32(u32(jiffies) - tp->lsndtime) <= s32(TCP_TIMEWAIT_LEN)) || (!tp->snd_wnd && !tp->packets_out))
			do_reset = true;
		if (do_reset)
			tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONMEMORY);
		return true;
	}
	if (!check_net(sock_net(sk))) {
		tcp_done(sk);
		return true;
	}
	return false;
}

int tcp_orphan_retries(struct sock *sk, bool alive)
{
	int retries = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_orphan_retries);
	// An ICMP error says the peer is gone: kill at once.
	if (sk->sk_err_soft && !alive)
		retries = 0;
	if (retries == 0 && alive)
		retries = ORPHAN_RETRIES_ALIVE;
	return retries;
}

bool tcp_retransmits_timed_out(struct sock *sk, unsigned int boundary, unsigned int timeout)
{
	if (!inet_csk(sk)->icsk_retransmits)
		return false;
	if (!timeout) {
		// The time boundary backoffs from the base RTO take, doubling up
		// to the largest RTO and linear after it.
		const unsigned int base =
			((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) ? TCP_TIMEOUT_INIT : TCP_RTO_MIN;
		const unsigned int thresh = ilog2(TCP_RTO_MAX / base);
		u64 j;
		if (boundary <= thresh)
			j = ((2ULL << boundary) - 1) * base;
		else
			j = ((2ULL << thresh) - 1) * base + u64(boundary - thresh) * TCP_RTO_MAX;
		const u64 ms = jiffies64_to_msecs(j);
		timeout = ms > 0x7fffffffULL ? 0x7fffffffU : unsigned(ms);
	}
	struct tcp_sock *tp = tcp_sk(sk);
	return s32(ms_clock(tp) - episode_start(sk) - timeout) >= 0;
}

void tcp_syn_ack_timeout(const struct request_sock *req)
{
	struct net *net = inet_rsk(req)->ireq_net;
	__NET_INC_STATS(net, OVRIN_MIB_TCPTIMEOUTS);
}

void tcp_retransmit_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);

	struct request_sock *req = tp->fastopen_rsk;
	if (req) {
		WARN_ON_ONCE(sk->sk_state != TCP_SYN_RECV && sk->sk_state != TCP_FIN_WAIT1);
		fastopen_synack_timer(sk, req);
		return;
	}
	if (!tp->packets_out)
		return;
	struct sk_buff *skb = tcp_rtx_queue_head(sk);
	if (WARN_ON_ONCE(!skb))
		return;

	if (!tp->snd_wnd && !sock_flag(sk, SOCK_DEAD) && !((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))) {
		// The peer shrank its window under sent data: probe it with the
		// head, without backing off.
		const struct inet_sock *inet = inet_sk(sk);
		if (net_ratelimit())
			pr_debug("Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n", &inet->inet_daddr,
				 ntohs(inet->inet_dport), inet->inet_num, tp->snd_una, tp->snd_nxt);
		if (shrunk_window_timeout(sk)) {
			tcp_write_err(sk);
			return;
		}
		tcp_enter_loss(sk);
		tcp_retransmit_skb(sk, skb, 1);
		__sk_dst_reset(sk);
	} else {
		__NET_INC_STATS(net, OVRIN_MIB_TCPTIMEOUTS);
		if (write_timeout(sk))
			return;
		if (icsk->icsk_retransmits == 0) {
			int mib;
			if (icsk->icsk_ca_state == TCP_CA_Recovery)
				mib = is_sack(tp) ? OVRIN_MIB_TCPSACKRECOVERYFAIL : OVRIN_MIB_TCPRENORECOVERYFAIL;
			else if (icsk->icsk_ca_state == TCP_CA_Loss)
				mib = OVRIN_MIB_TCPLOSSFAILURES;
			else if (icsk->icsk_ca_state == TCP_CA_Disorder || tp->sacked_out)
				mib = is_sack(tp) ? OVRIN_MIB_TCPSACKFAILURES : OVRIN_MIB_TCPRENOFAILURES;
			else
				mib = 0;
			if (mib)
				__NET_INC_STATS(net, mib);
		}
		tcp_enter_loss(sk);
		icsk->icsk_retransmits++;
		if (tcp_retransmit_skb(sk, tcp_rtx_queue_head(sk), 1) > 0) {
			// Local congestion: try again soon, without backing off.
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, TCP_RESOURCE_PROBE_INTERVAL, TCP_RTO_MAX);
			return;
		}
		icsk->icsk_backoff++;
	}

	// The next timeout: linear for a thin stream early on, else doubled.
	if (sk->sk_state == TCP_ESTABLISHED && (tp->thin_lto || READ_ONCE(net->ipv4.sysctl_tcp_thin_linear_timeouts)) &&
	    stream_is_thin(tp) && icsk->icsk_retransmits <= TCP_THIN_LINEAR_RETRIES) {
		icsk->icsk_backoff = 0;
		icsk->icsk_rto = min(max(rtt_rto(tp), rto_min(sk)), TCP_RTO_MAX);
	} else {
		icsk->icsk_rto = u32(backed_off(icsk->icsk_rto, 1));
	}
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, clamp_rto_to_user_timeout(sk), TCP_RTO_MAX);
	if (tcp_retransmits_timed_out(sk, READ_ONCE(net->ipv4.sysctl_tcp_retries1) + 1, 0))
		__sk_dst_reset(sk);
}

void tcp_write_timer_handler(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)) || !icsk->icsk_pending)
		goto out;
	if (time_after(icsk->icsk_timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
		goto out;
	}
	tcp_mstamp_refresh(tcp_sk(sk));
	switch (icsk->icsk_pending) {
	case ICSK_TIME_REO_TIMEOUT:
		tcp_rack_reo_timeout(sk);
		break;
	case ICSK_TIME_LOSS_PROBE:
		tcp_send_loss_probe(sk);
		break;
	case ICSK_TIME_RETRANS:
		icsk->icsk_pending = 0;
		tcp_retransmit_timer(sk);
		break;
	case ICSK_TIME_PROBE0:
		icsk->icsk_pending = 0;
		probe_timer(sk);
		break;
	}
out:
	sk_mem_reclaim(sk);
}

void tcp_write_timer(struct timer_list *t)
{
	struct inet_connection_sock *icsk = from_timer(icsk, t, icsk_retransmit_timer);
	struct sock *sk = &icsk->icsk_inet.sk;
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk))
		tcp_write_timer_handler(sk);
	else
		defer(sk, TCP_WRITE_TIMER_DEFERRED);
	bh_unlock_sock(sk);
	sock_put(sk);
}

void tcp_delack_timer_handler(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	// Forward-allocated memory beyond the last byte of a quantum goes.
	sk_mem_reclaim_partial(sk);
	if (((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)) || !(icsk->icsk_ack.pending & ICSK_ACK_TIMER))
		goto out;
	if (time_after(icsk->icsk_ack.timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		goto out;
	}
	icsk->icsk_ack.pending &= u8(~ICSK_ACK_TIMER);
	if (inet_csk_ack_scheduled(sk)) {
		if (!inet_csk_in_pingpong_mode(sk)) {
			// The delayed ACK was missed: wait longer next time.
			icsk->icsk_ack.ato = min(icsk->icsk_ack.ato << 1, icsk->icsk_rto);
		} else {
			// An interactive peer stopped answering at once.
			inet_csk_exit_pingpong_mode(sk);
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		}
		tcp_mstamp_refresh(tcp_sk(sk));
		tcp_send_ack(sk);
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_DELAYEDACKS);
	}
out:
	if (sk_under_memory_pressure(sk))
		sk_mem_reclaim(sk);
}

void tcp_delack_timer(struct timer_list *t)
{
	struct inet_connection_sock *icsk = from_timer(icsk, t, icsk_delack_timer);
	struct sock *sk = &icsk->icsk_inet.sk;
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk)) {
		tcp_delack_timer_handler(sk);
	} else {
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_DELAYEDACKLOCKED);
		defer(sk, TCP_DELACK_TIMER_DEFERRED);
	}
	bh_unlock_sock(sk);
	sock_put(sk);
}

enum hrtimer_restart tcp_compressed_ack_kick(struct hrtimer *timer)
{
	struct tcp_sock *tp = container_of(timer, struct tcp_sock, compressed_ack_timer);
	struct sock *sk = reinterpret_cast<struct sock *>(tp);
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk)) {
		if (tp->compressed_ack) {
			// The ACK now sent is counted by the transmit path.
			tp->compressed_ack--;
			tcp_send_ack(sk);
		}
	} else {
		defer(sk, TCP_DELACK_TIMER_DEFERRED);
	}
	bh_unlock_sock(sk);
	sock_put(sk);
	return HRTIMER_NORESTART;
}

void tcp_set_keepalive(struct sock *sk, int val)
{
	if ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN))
		return;
	if (val && !sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_time_when(tcp_sk(sk)));
	else if (!val)
		inet_csk_delete_keepalive_timer(sk);
}

void tcp_keepalive_timer(struct timer_list *t)
{
	struct sock *sk = from_timer(sk, t, sk_timer);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 elapsed;

	bh_lock_sock(sk);
	if (sock_owned_by_user(sk)) {
		inet_csk_reset_keepalive_timer(sk, KEEPALIVE_OWNED_RETRY);
		goto out;
	}
	if (sk->sk_state == TCP_LISTEN) {
		pr_err("Hmm... keepalive on a LISTEN ???\n");
		goto out;
	}
	tcp_mstamp_refresh(tp);
	if (sk->sk_state == TCP_FIN_WAIT2 && sock_flag(sk, SOCK_DEAD)) {
		if (tp->linger2 >= 0) {
			const int tmo = fin_time(sk) - TCP_TIMEWAIT_LEN;
			if (tmo > 0) {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
		tcp_send_active_reset(sk, GFP_ATOMIC);
		goto death;
	}
	if (!sock_flag(sk, SOCK_KEEPOPEN) || ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_SYN_SENT)))
		goto out;

	elapsed = keepalive_time_when(tp);
	// A connection with traffic needs no probe.
	if (tp->packets_out || !tcp_write_queue_empty(sk))
		goto resched;

	elapsed = min(u32(jiffies) - icsk->icsk_ack.lrcvtime, u32(jiffies) - tp->rcv_tstamp);
	if (elapsed >= keepalive_time_when(tp)) {
		const u32 user_timeout = READ_ONCE(icsk->icsk_user_timeout);
		if ((user_timeout && elapsed >= msecs_to_jiffies(user_timeout) && icsk->icsk_probes_out > 0) ||
		    (!user_timeout && icsk->icsk_probes_out >= keepalive_probes(tp))) {
			tcp_send_active_reset(sk, GFP_ATOMIC);
			tcp_write_err(sk);
			goto out;
		}
		if (tcp_write_wakeup(sk, OVRIN_MIB_TCPKEEPALIVE) <= 0) {
			icsk->icsk_probes_out++;
			elapsed = keepalive_intvl_when(tp);
		} else {
			// Local congestion held the probe back.
			elapsed = TCP_RESOURCE_PROBE_INTERVAL;
		}
	} else {
		elapsed = keepalive_time_when(tp) - elapsed;
	}

resched:
	sk_mem_reclaim(sk);
	inet_csk_reset_keepalive_timer(sk, elapsed);
	goto out;

death:
	tcp_done(sk);
out:
	bh_unlock_sock(sk);
	sock_put(sk);
}

void tcp_init_xmit_timers(struct sock *sk)
{
	inet_csk_init_xmit_timers(sk, tcp_write_timer, tcp_delack_timer, tcp_keepalive_timer);
	hrtimer_init(&tcp_sk(sk)->pacing_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_SOFT);
	tcp_sk(sk)->pacing_timer.function = tcp_pace_kick;
	hrtimer_init(&tcp_sk(sk)->compressed_ack_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_SOFT);
	tcp_sk(sk)->compressed_ack_timer.function = tcp_compressed_ack_kick;
}

} // extern "C"
