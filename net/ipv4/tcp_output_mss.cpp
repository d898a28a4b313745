// TCP's figures that follow the path and the receive buffer: the MSS
// sent with (from the path MTU, the options in use and the peer's
// largest window), path-MTU probing's search range, and the receive
// window every outgoing segment advertises, a SYN's included.
#include <ovrin/dst.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/net.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>

using ovrin::max;
using ovrin::min;

namespace {

// A route that fragments every packet (RTAX_FEATURES bit).
constexpr u32 FEATURE_ALLFRAG = 0x8;

bool route_allfrag(struct sock *sk)
{
	const struct dst_entry *dst = __sk_dst_get(sk);
	return dst && (dst_metric(dst, RTAX_FEATURES) & FEATURE_ALLFRAG);
}

int mtu_to_mss_raw(struct sock *sk, int pmtu)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	int mss_now = pmtu - icsk->icsk_af_ops->net_header_len - 20;
	// A family with a fragment header pays it when the route fragments
	// every packet.
	if (icsk->icsk_af_ops->net_frag_header_len) {
		if (route_allfrag(sk))
			mss_now -= icsk->icsk_af_ops->net_frag_header_len;
	}
	if (mss_now > tp->rx_opt.mss_clamp)
		mss_now = tp->rx_opt.mss_clamp;
	mss_now -= icsk->icsk_ext_hdr_len;
	return max(mss_now, sock_net(sk)->ipv4.sysctl_tcp_min_snd_mss);
}

// The window a buffer of space bytes offers once its overhead share is
// set aside.
int win_from_space(const struct sock *sk, int space)
{
	int scale = sock_net(sk)->ipv4.sysctl_tcp_adv_win_scale;
	return scale <= 0 ? space >> -scale : space - (space >> scale);
}

} // namespace

extern "C" {

int tcp_mtu_to_mss(struct sock *sk, int pmtu)
{
	return mtu_to_mss_raw(sk, pmtu) - (tcp_sk(sk)->tcp_header_len - 20);
}

int tcp_mss_to_mtu(struct sock *sk, int mss)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	int mtu = mss + tp->tcp_header_len + icsk->icsk_ext_hdr_len + icsk->icsk_af_ops->net_header_len;
	if (icsk->icsk_af_ops->net_frag_header_len) {
		if (route_allfrag(sk))
			mtu += icsk->icsk_af_ops->net_frag_header_len;
	}
	return mtu;
}

void tcp_mtup_init(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct net *net = sock_net(sk);
	icsk->icsk_mtup.enabled = net->ipv4.sysctl_tcp_mtu_probing > 1;
	icsk->icsk_mtup.search_high = tp->rx_opt.mss_clamp + 20 + icsk->icsk_af_ops->net_header_len;
	icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, net->ipv4.sysctl_tcp_base_mss);
	icsk->icsk_mtup.probe_size = 0;
	if (icsk->icsk_mtup.enabled)
		icsk->icsk_mtup.probe_timestamp = u32(jiffies);
}

unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_mtup.search_high > int(pmtu))
		icsk->icsk_mtup.search_high = int(pmtu);
	int mss_now = tcp_mtu_to_mss(sk, int(pmtu));
	// Never more than half the largest window the peer offered (all of
	// it when that was tiny), so that a small window still carries two
	// segments.
	int cutoff = tp->max_window > TCP_MSS_DEFAULT ? int(tp->max_window / 2) : int(tp->max_window);
	if (cutoff && mss_now > cutoff)
		mss_now = max(cutoff, 68 - int(tp->tcp_header_len));
	icsk->icsk_pmtu_cookie = pmtu;
	if (icsk->icsk_mtup.enabled)
		mss_now = min(mss_now, tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low));
	tp->mss_cache = u32(mss_now);
	return u32(mss_now);
}

unsigned int tcp_current_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct dst_entry *dst = __sk_dst_get(sk);
	u32 mss_now = tp->mss_cache;
	if (dst) {
		u32 mtu = dst_mtu(dst);
		if (mtu != inet_csk(sk)->icsk_pmtu_cookie)
			mss_now = tcp_sync_mss(sk, mtu);
	}
	struct tcp_out_options opts;
	unsigned int header_len = tcp_established_options(sk, nullptr, &opts) + 20;
	// The cached MSS assumed tcp_header_len; pending SACK blocks (or
	// their absence) change what is left.
	if (header_len != tp->tcp_header_len)
		mss_now -= int(header_len) - int(tp->tcp_header_len);
	return mss_now;
}

u32 __tcp_select_window(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	int mss = icsk->icsk_ack.rcv_mss;
	int free_space = win_from_space(sk, sk->sk_rcvbuf - sk->sk_backlog.len - atomic_read(&sk->sk_rmem_alloc));
	int allowed_space = win_from_space(sk, sk->sk_rcvbuf);
	int full_space = min(int(tp->window_clamp), allowed_space);
	if (unlikely(mss > full_space)) {
		mss = full_space;
		if (mss <= 0)
			return 0;
	}
	if (free_space < full_space / 2) {
		icsk->icsk_ack.quick = 0;
		if (sk_under_memory_pressure(sk))
			tp->rcv_ssthresh = min(tp->rcv_ssthresh, 4U * tp->advmss);
		// Rounded down first, so that the scaled value announced is
		// never more than the space behind it.
		free_space = round_down(free_space, 1 << tp->rx_opt.rcv_wscale);
		if (free_space < allowed_space >> 4 || free_space < mss)
			return 0;
	}
	if (free_space > int(tp->rcv_ssthresh))
		free_space = int(tp->rcv_ssthresh);
	if (tp->rx_opt.rcv_wscale)
		return u32(round_up(free_space, 1 << tp->rx_opt.rcv_wscale));
	// Unscaled: keep the window while it is within one MSS of the free
	// space, else a multiple of the MSS (no silly windows).
	int window = int(tp->rcv_wnd);
	if (window <= free_space - mss || window > free_space)
		window = rounddown(free_space, mss);
	else if (mss == full_space && free_space > window + (full_space >> 1))
		window = free_space;
	return u32(window);
}

u16 tcp_select_window(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	u32 old_win = tp->rcv_wnd;
	s32 cur = s32(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	u32 cur_win = cur < 0 ? 0 : u32(cur);
	u32 new_win = __tcp_select_window(sk);
	// What was offered stays offered.
	if (new_win < cur_win) {
		if (new_win == 0)
			NET_INC_STATS(net, OVRIN_MIB_TCPWANTZEROWINDOWADV);
		new_win = round_up(cur_win, 1U << tp->rx_opt.rcv_wscale);
	}
	tp->rcv_wnd = new_win;
	tp->rcv_wup = tp->rcv_nxt;
	if (!tp->rx_opt.rcv_wscale && net->ipv4.sysctl_tcp_workaround_signed_windows)
		new_win = min(new_win, MAX_TCP_WINDOW);
	else
		new_win = min(new_win, 65535U << tp->rx_opt.rcv_wscale);
	new_win >>= tp->rx_opt.rcv_wscale;
	if (new_win == 0) {
		tp->pred_flags = 0;
		if (old_win)
			NET_INC_STATS(net, OVRIN_MIB_TCPTOZEROWINDOWADV);
	} else if (old_win == 0) {
		NET_INC_STATS(net, OVRIN_MIB_TCPFROMZEROWINDOWADV);
	}
	return u16(new_win);
}

void tcp_select_initial_window(const struct sock *sk, int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd)
{
	struct net *net = sock_net(sk);
	if (space < 0)
		space = 0;
	if (*window_clamp == 0)
		*window_clamp = 65535U << TCP_MAX_WSCALE;
	space = int(min(*window_clamp, u32(space)));
	if (space > int(mss))
		space = int(rounddown(u32(space), mss));
	if (net->ipv4.sysctl_tcp_workaround_signed_windows)
		*rcv_wnd = min(u32(space), MAX_TCP_WINDOW);
	else
		*rcv_wnd = min(u32(space), 65535U);
	if (init_rcv_wnd)
		*rcv_wnd = min(*rcv_wnd, init_rcv_wnd * mss);
	*rcv_wscale = 0;
	if (wscale_ok) {
		// The scale the largest buffer this socket may grow to needs.
		u32 big = u32(max(space, max(net->ipv4.sysctl_tcp_rmem[2], READ_ONCE(sysctl_rmem_max))));
		big = min(big, *window_clamp);
		int wscale = big ? int(ilog2(big)) - 15 : 0;
		*rcv_wscale = u8(min(max(wscale, 0), int(TCP_MAX_WSCALE)));
	}
	*window_clamp = min(65535U << *rcv_wscale, *window_clamp);
}

} // extern "C"
