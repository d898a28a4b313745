// TCP transmission: the MSS the path and the peer's window allow, the
// window advertised (never shrinking, zero when space runs out, signed
// peers), the initial window and scale, option layouts as the peer sees
// them, Nagle, cork and no-delay, TSO deferral after idle time, the
// urgent pointer's cap, a lone FIN past a full window, and one segment's
// fields as captured.
#include "tcp_output_fixture.h"

#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

using namespace tcpouttest;

OVTEST(tcp_output, mss_follows_the_path_the_options_and_the_peers_largest_window)
{
	struct row {
		u32 pmtu;
		u32 max_window;
		u16 header_len;
		u16 mss_clamp;
		u16 ext_hdr_len;
		unsigned int mss;
	};
	static constexpr row rows[] = {
		{1500, 65535, 20, 1460, 0, 1460}, {1500, 65535, 32, 1460, 0, 1448}, // time stamps take 12 bytes
		{1500, 65535, 20, 536, 0, 536},					    // the peer's MSS caps it
		{1500, 65535, 20, 1460, 8, 1452},				    // IP options
		{1500, 1000, 20, 1460, 0, 500},					    // half the peer's largest window
		{1500, 400, 20, 1460, 0, 400},					    // a tiny window: all of it
		{1500, 60, 20, 1460, 0, 60},					    // never below 68 bytes of packet
		{1500, 30, 20, 1460, 0, 48},	  {576, 65535, 20, 1460, 0, 536},
		{60, 65535, 20, 1460, 0, 48}, // the smallest send MSS
	};
	conn c;
	for (const row &r : rows) {
		c.tp()->max_window = r.max_window;
		c.tp()->tcp_header_len = r.header_len;
		c.tp()->rx_opt.mss_clamp = r.mss_clamp;
		inet_csk(c.sk)->icsk_ext_hdr_len = r.ext_hdr_len;
		EXPECT_EQ(tcp_sync_mss(c.sk, r.pmtu), r.mss);
		EXPECT_EQ(c.tp()->mss_cache, r.mss);
		EXPECT_EQ(inet_csk(c.sk)->icsk_pmtu_cookie, r.pmtu);
	}
	// MTU and MSS convert both ways with the header bytes in use.
	c.tp()->tcp_header_len = 32;
	inet_csk(c.sk)->icsk_ext_hdr_len = 4;
	EXPECT_EQ(tcp_mss_to_mtu(c.sk, 1444), 1500);
	EXPECT_EQ(tcp_mtu_to_mss(c.sk, 1500), 1444);
}

OVTEST(tcp_output, probing_starts_low_and_caps_the_mss_at_its_search_floor)
{
	conn c;
	c.net()->ipv4.sysctl_tcp_mtu_probing = 2;
	tcp_mtup_init(c.sk);
	const auto &m = inet_csk(c.sk)->icsk_mtup;
	EXPECT_EQ(m.enabled, 1);
	EXPECT_EQ(m.search_high, 1500);
	EXPECT_EQ(m.search_low, 1024 + 20 + 20);
	EXPECT_EQ(m.probe_size, 0);
	EXPECT_EQ(tcp_sync_mss(c.sk, 1500), 1024u);
	// A smaller path lowers the top of the search.
	tcp_sync_mss(c.sk, 1400);
	EXPECT_EQ(inet_csk(c.sk)->icsk_mtup.search_high, 1400);
	c.net()->ipv4.sysctl_tcp_mtu_probing = 0;
	tcp_mtup_init(c.sk);
	EXPECT_EQ(inet_csk(c.sk)->icsk_mtup.enabled, 0);
	EXPECT_EQ(tcp_sync_mss(c.sk, 1500), 1460u);
}

OVTEST(tcp_output, the_current_mss_leaves_room_for_pending_sack_blocks)
{
	conn c;
	tcp_sync_mss(c.sk, 1500);
	EXPECT_EQ(tcp_current_mss(c.sk), 1460u);
	c.tp()->rx_opt.num_sacks = 2;
	EXPECT_EQ(tcp_current_mss(c.sk), 1460u - 20);
	c.tp()->rx_opt.num_sacks = 0;
	c.tp()->rx_opt.tstamp_ok = 1;
	c.tp()->tcp_header_len = 32;
	tcp_sync_mss(c.sk, 1500);
	EXPECT_EQ(tcp_current_mss(c.sk), 1448u);
}

OVTEST(tcp_output, the_advertised_window_never_shrinks_and_closes_when_space_runs_out)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	struct net *net = c.net();
	// 131072 of buffer, half of it kept for overhead, the clamp 65535.
	EXPECT_EQ(tcp_select_window(c.sk), 65535);
	// Receive memory fills: the fresh window would be smaller than the
	// offer, which stands.
	atomic_set(&c.sk->sk_rmem_alloc, 131072 - 40000);
	EXPECT_EQ(__tcp_select_window(c.sk), 19832u);
	EXPECT_EQ(tcp_select_window(c.sk), 65535);
	EXPECT_EQ(tp->rcv_wnd, 65535u);
	// Data arrives: what is left of the old offer is the floor.
	tp->rcv_nxt += 30000;
	EXPECT_EQ(tcp_select_window(c.sk), 35535);

	// Below 1/16 of the buffer's window the fresh window is zero: wanted
	// while the old offer stands, sent once it is used up.
	atomic_set(&c.sk->sk_rmem_alloc, 131072 - 6000);
	EXPECT_EQ(__tcp_select_window(c.sk), 0u);
	unsigned long want = netstat(net, OVRIN_MIB_TCPWANTZEROWINDOWADV);
	EXPECT_EQ(tcp_select_window(c.sk), 35535);
	EXPECT_EQ(netstat(net, OVRIN_MIB_TCPWANTZEROWINDOWADV), want + 1);
	tp->rcv_nxt = tp->rcv_wup + tp->rcv_wnd;
	unsigned long to_zero = netstat(net, OVRIN_MIB_TCPTOZEROWINDOWADV);
	tp->pred_flags = 1;
	EXPECT_EQ(tcp_select_window(c.sk), 0);
	EXPECT_EQ(netstat(net, OVRIN_MIB_TCPTOZEROWINDOWADV), to_zero + 1);
	EXPECT_EQ(tp->pred_flags, 0u);
	// More than 1/16 free but less than one MSS: zero as well.
	inet_csk(c.sk)->icsk_ack.rcv_mss = 1460;
	c.sk->sk_rcvbuf = 16384;
	atomic_set(&c.sk->sk_rmem_alloc, 16384 - 2000);
	EXPECT_EQ(__tcp_select_window(c.sk), 0u);
	atomic_set(&c.sk->sk_rmem_alloc, 16384 - 2 * 1460 * 2);
	EXPECT_EQ(__tcp_select_window(c.sk), 2920u);
	// Space again: leaving the zero window is counted.
	c.sk->sk_rcvbuf = 131072;
	atomic_set(&c.sk->sk_rmem_alloc, 0);
	unsigned long from_zero = netstat(net, OVRIN_MIB_TCPFROMZEROWINDOWADV);
	EXPECT_GT(tcp_select_window(c.sk), 0);
	EXPECT_EQ(netstat(net, OVRIN_MIB_TCPFROMZEROWINDOWADV), from_zero + 1);
}

OVTEST(tcp_output, signed_window_peers_never_see_more_than_32767_unscaled)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	c.net()->ipv4.sysctl_tcp_workaround_signed_windows = 1;
	EXPECT_EQ(tcp_select_window(c.sk), 32767);
	// With scaling the field is the window shifted, whatever the setting.
	tp->rx_opt.rcv_wscale = 2;
	tp->window_clamp = 65535U << 2;
	tp->rcv_ssthresh = 65535U << 2;
	c.sk->sk_rcvbuf = 1 << 20;
	u16 w = tcp_select_window(c.sk);
	EXPECT_EQ(u32(w), tp->rcv_wnd >> 2);
	EXPECT_GT(u32(w), 32767u);
	c.net()->ipv4.sysctl_tcp_workaround_signed_windows = 0;
	tp->rx_opt.rcv_wscale = 0;
	tp->window_clamp = 65535;
	tp->rcv_ssthresh = 65535;
	tp->rcv_wnd = 0;
	EXPECT_GT(tcp_select_window(c.sk), 32767);
}

OVTEST(tcp_output, the_initial_window_and_scale)
{
	struct row {
		int space;
		u32 mss;
		u32 clamp;
		int wscale_ok;
		int signed_windows;
		u32 init_rcv_wnd;
		u32 rcv_wnd;
		u8 wscale;
		u32 clamp_after;
	};
	// The largest buffer the socket may grow to (212992: ilog2 17 - 15 =
	// 2) sets the scale unless space is larger.
	static constexpr row rows[] = {
		{87380, 1460, 0, 1, 0, 0, 65535, 2, 65535U << 2},
		{87380, 1460, 0, 1, 1, 0, 32767, 2, 65535U << 2},
		{87380, 1460, 0, 0, 0, 0, 65535, 0, 65535},
		{87380, 1460, 0, 1, 0, 10, 14600, 2, 65535U << 2},
		{20000, 1460, 0, 0, 0, 0, 18980, 0, 65535}, // rounded down to MSSes
		{-5, 1460, 0, 0, 0, 0, 0, 0, 65535},
		{8 << 20, 1460, 0, 1, 0, 0, 65535, 7, 65535U << 7},
		{87380, 1460, 30000, 1, 0, 0, 29200, 0, 30000}, // the clamp bounds it all
	};
	conn c;
	const int rmem_max = sysctl_rmem_max;
	sysctl_rmem_max = 212992;
	c.net()->ipv4.sysctl_tcp_rmem[2] = 131072;
	for (const row &r : rows) {
		c.net()->ipv4.sysctl_tcp_workaround_signed_windows = r.signed_windows;
		u32 rcv_wnd = 0, clamp = r.clamp;
		u8 wscale = 99;
		tcp_select_initial_window(c.sk, r.space, r.mss, &rcv_wnd, &clamp, r.wscale_ok, &wscale, r.init_rcv_wnd);
		EXPECT_EQ(rcv_wnd, r.rcv_wnd);
		EXPECT_EQ(wscale, r.wscale);
		EXPECT_EQ(clamp, r.clamp_after);
	}
	sysctl_rmem_max = rmem_max;
}
