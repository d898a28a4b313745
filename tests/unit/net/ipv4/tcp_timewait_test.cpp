// TIME-WAIT sockets: the hand-over of a closing connection (the death
// row's limit, the length of the wait and how its end is counted), the
// answers to the peer's last segments, connect taking over a 4-tuple, and
// what a dying namespace leaves behind.
#include "tcp_timewait_fixture.h"
#include "../../kernel/time/time_fixture.h"
#include "../../../../net/ipv4/tcp_input_internal.h"

#include <ovrin/interrupt.h>
#include <ovrin/snmp.h>

using namespace twtest;
using time_test::pass_jiffies;

namespace {

constexpr u32 TS_RECENT = 100000;

// A segment from the peer as the receive path hands it over: the header
// (and a time stamp option) at the transport header, the control block
// filled in.
struct segment {
	u32 seq;
	u32 len;
	u8 flags;
	bool ts = false;
	u32 tsval = 0;
};

struct sk_buff *make_skb(u16 lport, const segment &g)
{
	const unsigned int optlen = g.ts ? 12 : 0;
	struct sk_buff *skb = alloc_skb(128 + g.len, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb_reset_transport_header(skb);
	auto *th = static_cast<struct tcphdr *>(skb_put(skb, sizeof(struct tcphdr) + optlen + g.len));
	memset(th, 0, sizeof(struct tcphdr) + optlen + g.len);
	th->source = htons(PEER_PORT);
	th->dest = htons(lport);
	th->seq = htonl(g.seq);
	th->doff = u16((sizeof(struct tcphdr) + optlen) / 4);
	reinterpret_cast<u8 *>(th)[13] = g.flags;
	if (g.ts) {
		u8 *o = reinterpret_cast<u8 *>(th + 1);
		o[0] = TCPOPT_NOP;
		o[1] = TCPOPT_NOP;
		o[2] = TCPOPT_TIMESTAMP;
		o[3] = TCPOLEN_TIMESTAMP;
		for (int i = 0; i < 4; i++)
			o[4 + i] = u8(g.tsval >> (24 - 8 * i));
	}
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	cb->seq = g.seq;
	cb->end_seq = g.seq + g.len + !!(g.flags & TCPHDR_SYN) + !!(g.flags & TCPHDR_FIN);
	cb->tcp_flags = g.flags;
	return skb;
}

// The peer's frames a case does not look at go.
void drain(const tcppeer::peer &p)
{
	p.drain();
}

} // namespace

OVTEST(tcp_timewait, the_death_row_limit_the_length_of_the_wait_and_how_its_end_is_counted)
{
	struct {
		const char *name;
		int buckets;
		int state, timeo;
		u32 rto;
		// The wait made (0: none, a plain close) and whether it counts
		// as killed early.
		long length;
		bool killed;
	} cases[] = {
		{"no buckets: a plain close", 0, TCP_TIME_WAIT, 0, 250, 0, false},
		{"one bucket is enough for one", 1, TCP_TIME_WAIT, 0, 250, 15000, false},
		{"TIME_WAIT lasts 60 s whatever it is given", 100, TCP_TIME_WAIT, 500, 250, 15000, false},
		{"FIN_WAIT2 for 2 s is killed early", 100, TCP_FIN_WAIT2, 500, 50, 500, true},
		{"FIN_WAIT2 for exactly 4 s is killed early", 100, TCP_FIN_WAIT2, 1000, 50, 1000, true},
		{"FIN_WAIT2 waits at least 3.5 RTOs", 100, TCP_FIN_WAIT2, 500, 1000, 3500, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		struct net *net = f.net();
		net->ipv4.tcp_death_row.sysctl_max_tw_buckets = c.buckets;
		tsock s(net);
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		const u16 port = s.port();
		struct sock *tw = hand_over(s, c.state, c.timeo, c.rto);
		EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
		EXPECT_EQ(netstat(net, OVRIN_MIB_TCPTIMEWAITOVERFLOW), c.length ? 0UL : 1UL);
		EXPECT_EQ(tw != nullptr, c.length != 0);
		EXPECT_EQ(atomic_read(&net->ipv4.tcp_death_row.tw_count), c.length ? 1 : 0);
		tsock other(net);
		if (!tw) {
			// Nothing keeps the port.
			EXPECT_EQ(other.bind(0, port), 0);
			continue;
		}
		EXPECT_EQ(inet_twsk(tw)->tw_substate, c.state);
		EXPECT_EQ(time_left(tw), c.length);
		sock_gen_put(tw);
		// The port stays taken for as long as the wait.
		EXPECT_EQ(other.bind(0, port), -EADDRINUSE);
		pass_jiffies(c.length - 1);
		tw = lookup(net, LOCAL, port, PEER, PEER_PORT);
		EXPECT_TRUE(tw != nullptr);
		if (tw)
			sock_gen_put(tw);
		// The timer wheel may run a long timer up to an eighth late.
		pass_jiffies(c.length / 7 + 1);
		EXPECT_TRUE(lookup(net, LOCAL, port, PEER, PEER_PORT) == nullptr);
		EXPECT_EQ(netstat(net, OVRIN_MIB_TIMEWAITKILLED), c.killed ? 1UL : 0UL);
		EXPECT_EQ(netstat(net, OVRIN_MIB_TIMEWAITED), c.killed ? 0UL : 1UL);
		EXPECT_EQ(atomic_read(&net->ipv4.tcp_death_row.tw_count), 0);
		EXPECT_EQ(other.bind(0, port), 0);
	}
}

// Every kind of segment a TIME-WAIT socket can see, in both substates:
// the verdict, whether the socket lives on and whether its wait starts
// again.
OVTEST(tcp_timewait, answers_to_the_peers_last_segments)
{
	enum verdict_check { SUCCESS = TCP_TW_SUCCESS, RST = TCP_TW_RST, ACK = TCP_TW_ACK, SYN = TCP_TW_SYN };
	constexpr u32 R = RCV_NXT;
	constexpr u8 A = TCPHDR_ACK;
	struct {
		const char *name;
		int substate;
		bool ts; // the connection used time stamps
		int rfc1337;
		bool oow_acked_just_now; // an out-of-window ACK went out this tick
		u32 snd_nxt;		 // 0: SND_NXT
		segment seg;
		int verdict;
		bool alive, rearmed;
		int counter; // counted once (0: none)
		u32 isn;     // of a SYN verdict
	} cases[] = {
		{"a bare ACK in window waits anew",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, A},
		 SUCCESS,
		 true,
		 true,
		 0,
		 0},
		{"a RST in window ends the wait",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, TCPHDR_RST},
		 SUCCESS,
		 false,
		 false,
		 0,
		 0},
		{"a RST in window is ignored with rfc1337",
		 TCP_TIME_WAIT,
		 false,
		 1,
		 false,
		 0,
		 {R, 0, TCPHDR_RST},
		 SUCCESS,
		 true,
		 false,
		 0,
		 0},
		{"a RST out of window is ignored",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R + 100, 0, TCPHDR_RST},
		 SUCCESS,
		 true,
		 false,
		 0,
		 0},
		{"a SYN above rcv_nxt opens a new connection",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R + 100, 0, TCPHDR_SYN},
		 SYN,
		 true,
		 false,
		 0,
		 SND_NXT + 65537},
		{"its ISN is never 0",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0xfffeffff,
		 {R + 100, 0, TCPHDR_SYN},
		 SYN,
		 true,
		 false,
		 0,
		 1},
		{"a SYN below rcv_nxt gets an ACK and no longer wait",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R - 100, 0, TCPHDR_SYN},
		 ACK,
		 true,
		 false,
		 0,
		 0},
		{"a SYN below rcv_nxt with a newer time stamp is let through",
		 TCP_TIME_WAIT,
		 true,
		 0,
		 false,
		 0,
		 {R - 100, 0, TCPHDR_SYN, true, TS_RECENT + 10},
		 SYN,
		 true,
		 false,
		 0,
		 SND_NXT + 65537},
		{"a SYN with an older time stamp fails PAWS",
		 TCP_TIME_WAIT,
		 true,
		 0,
		 false,
		 0,
		 {R + 100, 0, TCPHDR_SYN, true, TS_RECENT - 10},
		 ACK,
		 true,
		 true,
		 OVRIN_MIB_PAWSESTABREJECTED,
		 0},
		{"data out of window gets an ACK and a longer wait",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 false,
		 0,
		 {R + 100, 10, A},
		 ACK,
		 true,
		 true,
		 0,
		 0},
		{"an ACK out of window right after another is not answered",
		 TCP_TIME_WAIT,
		 false,
		 0,
		 true,
		 0,
		 {R + 100, 0, A},
		 SUCCESS,
		 true,
		 true,
		 OVRIN_MIB_TCPACKSKIPPEDTIMEWAIT,
		 0},
		{"the peer's FIN ends FIN_WAIT2 with an ACK and 60 s",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, TCPHDR_FIN | A},
		 ACK,
		 true,
		 true,
		 0,
		 0},
		{"data after the half close is reset",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 10, A},
		 RST,
		 true,
		 false,
		 0,
		 0},
		{"data with the FIN after the half close is reset",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 10, TCPHDR_FIN | A},
		 RST,
		 true,
		 false,
		 0,
		 0},
		{"a RST in window ends FIN_WAIT2",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, TCPHDR_RST},
		 SUCCESS,
		 false,
		 false,
		 0,
		 0},
		{"a SYN at rcv_nxt in FIN_WAIT2 is reset",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, TCPHDR_SYN},
		 RST,
		 true,
		 false,
		 0,
		 0},
		{"a bare ACK in FIN_WAIT2 is a duplicate",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R, 0, A},
		 SUCCESS,
		 true,
		 false,
		 0,
		 0},
		{"data beyond the window in FIN_WAIT2 gets an ACK",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 false,
		 0,
		 {R + RCV_WND + 100, 10, A},
		 ACK,
		 true,
		 false,
		 0,
		 0},
		{"an ACK beyond the window right after another is not answered",
		 TCP_FIN_WAIT2,
		 false,
		 0,
		 true,
		 0,
		 {R + RCV_WND + 100, 0, A},
		 SUCCESS,
		 true,
		 false,
		 OVRIN_MIB_TCPACKSKIPPEDFINWAIT2,
		 0},
		{"an old time stamp in FIN_WAIT2 gets an ACK",
		 TCP_FIN_WAIT2,
		 true,
		 0,
		 false,
		 0,
		 {R, 0, TCPHDR_FIN | A, true, TS_RECENT - 10},
		 ACK,
		 true,
		 false,
		 0,
		 0},
	};
	// Time stamps are recorded in seconds of the monotonic clock, 0
	// meaning none: the clock must be past the age the cases give them.
	time_test::fake_time ft;
	ft.advance_updating(10ULL * NSEC_PER_SEC);
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		struct net *net = f.net();
		net->ipv4.sysctl_tcp_rfc1337 = c.rfc1337;
		tsock s(net);
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		const u16 port = s.port();
		if (c.snd_nxt)
			s.tp()->snd_nxt = c.snd_nxt;
		const int wait = c.substate == TCP_TIME_WAIT ? TCP_TIMEWAIT_LEN : 2000;
		struct sock *tw = hand_over(s, c.substate, wait, 50, c.ts ? 5 : -1, TS_RECENT);
		ASSERT_TRUE(tw != nullptr);
		if (c.oow_acked_just_now)
			tcp_twsk(tw)->tw_last_oow_ack_time = u32(jiffies);
		pass_jiffies(100);
		const unsigned long before = c.counter ? netstat(net, c.counter) : 0;

		struct sk_buff *skb = make_skb(port, c.seg);
		local_bh_disable();
		const int verdict = tcp_timewait_state_process(inet_twsk(tw), skb, tcp_hdr(skb));
		local_bh_enable();
		EXPECT_EQ(verdict, c.verdict);
		if (verdict == SYN)
			EXPECT_EQ(TCP_SKB_CB(skb)->tcp_tw_isn, c.isn);
		kfree_skb(skb);
		if (c.counter)
			EXPECT_EQ(netstat(net, c.counter) - before, 1UL);

		struct sock *now = lookup(net, LOCAL, port, PEER, PEER_PORT);
		EXPECT_EQ(now != nullptr, c.alive);
		if (now) {
			EXPECT_TRUE(now == tw);
			EXPECT_EQ(time_left(now), c.rearmed ? long(TCP_TIMEWAIT_LEN) : long(wait - 100));
			// Only the peer's FIN moves FIN_WAIT2 on (and restarts it).
			if (c.substate == TCP_FIN_WAIT2 && c.rearmed) {
				EXPECT_EQ(inet_twsk(now)->tw_substate, TCP_TIME_WAIT);
				EXPECT_EQ(tcp_twsk(now)->tw_rcv_nxt, R + 1);
			}
			sock_gen_put(now);
		}
		// The caller's part: the reference it gave (every verdict but
		// SUCCESS leaves it), and the socket a reset or SYN ends.
		if (verdict == RST || verdict == SYN)
			kill(tw);
		else if (verdict == ACK)
			sock_gen_put(tw);
	}
}

// A time stamp recorded in the first second after boot, when the seconds
// clock still reads 0, is a time stamp all the same: TIME-WAIT keeps
// checking PAWS against it, whether the connection or the wait's own
// FIN recorded it.
OVTEST(tcp_timewait, a_time_stamp_of_the_first_second_is_kept)
{
	constexpr u32 R = RCV_NXT;
	struct {
		const char *name;
		int substate;
		bool fin; // the peer's FIN, stamped TS_RECENT, ends FIN_WAIT2
	} cases[] = {
		{"recorded by the connection", TCP_TIME_WAIT, false},
		{"recorded by the FIN in FIN_WAIT2", TCP_FIN_WAIT2, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		time_test::fake_time ft;
		ft.advance_updating(400 * NSEC_PER_MSEC);
		ASSERT_EQ(ktime_get_seconds(), time64_t(0));
		tcp_fixture f;
		struct net *net = f.net();
		tsock s(net);
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		const u16 port = s.port();
		struct sock *tw;
		if (c.fin) {
			// An older stamp, from before boot, that the FIN replaces.
			tw = hand_over(s, c.substate, 2000, 50, 5, TS_RECENT - 1000);
		} else {
			s.tp()->rx_opt.rcv_tsval = TS_RECENT;
			tcp_store_ts_recent(s.tp());
			tw = hand_over(s, c.substate, TCP_TIMEWAIT_LEN);
		}
		ASSERT_TRUE(tw != nullptr);
		if (c.fin) {
			struct sk_buff *skb = make_skb(port, {R, 0, TCPHDR_FIN | TCPHDR_ACK, true, TS_RECENT});
			local_bh_disable();
			EXPECT_EQ(tcp_timewait_state_process(inet_twsk(tw), skb, tcp_hdr(skb)), TCP_TW_ACK);
			local_bh_enable();
			kfree_skb(skb);
			ASSERT_EQ(inet_twsk(tw)->tw_substate, TCP_TIME_WAIT);
		}
		// A SYN whose stamp is older than the recorded one.
		struct sk_buff *skb = make_skb(port, {R + 100, 0, TCPHDR_SYN, true, TS_RECENT - 10});
		local_bh_disable();
		const int verdict = tcp_timewait_state_process(inet_twsk(tw), skb, tcp_hdr(skb));
		local_bh_enable();
		kfree_skb(skb);
		EXPECT_EQ(verdict, int(TCP_TW_ACK));
		EXPECT_EQ(netstat(net, OVRIN_MIB_PAWSESTABREJECTED), 1UL);
		if (verdict == TCP_TW_SYN)
			kill(tw);
		else if (verdict == TCP_TW_ACK)
			sock_gen_put(tw);
	}
}

// The receive path does what the verdicts ask: the ACK carries the old
// connection's numbers, data after a half close is reset and ends the
// socket.
OVTEST(tcp_timewait, the_receive_path_answers_for_the_socket)
{
	{
		t->context = "out-of-window data";
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		const u16 port = s.port();
		struct sock *tw = hand_over(s, TCP_TIME_WAIT, 0, 50, 5, TS_RECENT);
		ASSERT_TRUE(tw != nullptr);
		sock_gen_put(tw);
		tcppeer::peer p = f.peer_of(port);
		drain(p);
		const u8 ts[] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP, 0, 1, 0x86, 0xaa, 0, 0,
				 0,	     0};
		tcppeer::segment g;
		g.seq = RCV_NXT + 100;
		g.ack = SND_NXT;
		g.flags = tcppeer::ACK;
		g.opts = ts;
		g.optlen = sizeof ts;
		g.len = 10;
		ASSERT_EQ(send(p, g), 0);
		tcppeer::parsed r = p.next();
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, tcppeer::ACK);
		EXPECT_EQ(r.seq, SND_NXT);
		EXPECT_EQ(r.ack, RCV_NXT);
		EXPECT_EQ(r.window, RCV_WND >> RCV_WSCALE);
		EXPECT_TRUE(r.ts);
		EXPECT_EQ(r.tsecr, TS_RECENT);
		EXPECT_TRUE(r.tcp_csum_ok);
		EXPECT_TRUE(lookup(f.net(), LOCAL, port, PEER, PEER_PORT) != nullptr);
	}
	{
		t->context = "data after the half close";
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		const u16 port = s.port();
		struct sock *tw = hand_over(s, TCP_FIN_WAIT2, 2000);
		ASSERT_TRUE(tw != nullptr);
		sock_gen_put(tw);
		tcppeer::peer p = f.peer_of(port);
		drain(p);
		tcppeer::segment g;
		g.seq = RCV_NXT;
		g.ack = SND_NXT;
		g.flags = tcppeer::ACK;
		g.len = 10;
		ASSERT_EQ(send(p, g), 0);
		tcppeer::parsed r = p.next();
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, tcppeer::RST);
		EXPECT_EQ(r.seq, SND_NXT);
		EXPECT_TRUE(lookup(f.net(), LOCAL, port, PEER, PEER_PORT) == nullptr);
		EXPECT_EQ(atomic_read(&f.net()->ipv4.tcp_death_row.tw_count), 0);
	}
}

// connect takes a TIME-WAIT socket's 4-tuple over only when the peer
// can tell the connections apart; the new one starts past the old.
OVTEST(tcp_timewait, connect_takes_over_a_4_tuple_only_when_it_is_safe)
{
	struct {
		const char *name;
		int reuse;
		bool loopback;
		bool bound; // the port was chosen by bind (with SO_REUSEADDR on both)
		int ts_age; // seconds since the last time stamp; -1: none
		int substate;
		bool taken;
	} cases[] = {
		{"reuse 2 on loopback", 2, true, false, 2, TCP_TIME_WAIT, true},
		{"reuse 2 elsewhere", 2, false, false, 2, TCP_TIME_WAIT, false},
		{"reuse 1, a second after the last time stamp", 1, false, false, 2, TCP_TIME_WAIT, true},
		{"reuse 1, within the second of the last time stamp", 1, false, false, 0, TCP_TIME_WAIT, false},
		{"reuse 1 without time stamps", 1, false, false, -1, TCP_TIME_WAIT, false},
		{"reuse 1 while the peer has not closed", 1, false, false, 2, TCP_FIN_WAIT2, false},
		{"reuse 0", 0, false, false, 2, TCP_TIME_WAIT, false},
		{"reuse 0, a port chosen by bind, time stamps", 0, false, true, 0, TCP_TIME_WAIT, true},
		{"reuse 0, a port chosen by bind, no time stamps", 0, false, true, -1, TCP_TIME_WAIT, false},
	};
	constexpr u16 PORT = 40000;
	// Time stamps are recorded in seconds of the monotonic clock, 0
	// meaning none: the clock must be past its first seconds.
	time_test::fake_time ft;
	ft.advance_updating(10ULL * NSEC_PER_SEC);
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		struct net *net = f.net();
		net->ipv4.sysctl_tcp_tw_reuse = u8(c.reuse);
		// connect's only port is PORT.
		net->ipv4.ip_local_ports.range[0] = net->ipv4.ip_local_ports.range[1] = PORT;
		const __be32 local = c.loopback ? addr(127, 0, 0, 1) : LOCAL;
		const __be32 peer = c.loopback ? addr(127, 0, 0, 1) : PEER;
		// Over loopback the SYNs would reach this host, which has no
		// listener there and resets them: lo sends nothing here.
		struct net_device *lo = net->loopback_dev;
		if (c.loopback)
			netif_stop_queue(lo);
		struct lo_again {
			struct net_device *dev;
			~lo_again() { netif_start_queue(dev); }
		} lo_again{lo};
		tsock old(net);
		if (c.bound) {
			sock_set_reuseaddr(old.sk());
			ASSERT_EQ(old.bind(0, PORT), 0);
		}
		ASSERT_EQ(establish_to(old, peer, PEER_PORT), 0);
		ASSERT_EQ(old.port(), PORT);
		struct sock *tw = hand_over(old, c.substate, 2000, 50, c.ts_age, TS_RECENT);
		ASSERT_TRUE(tw != nullptr);
		sock_gen_put(tw);

		tsock s(net);
		if (c.bound) {
			sock_set_reuseaddr(s.sk());
			ASSERT_EQ(s.bind(0, PORT), 0);
		}
		const int err = s.connect(peer, PEER_PORT);
		EXPECT_EQ(err, c.taken ? -EINPROGRESS : -EADDRNOTAVAIL);
		EXPECT_EQ(netstat(net, OVRIN_MIB_TIMEWAITRECYCLED), c.taken ? 1UL : 0UL);
		struct sock *found = lookup(net, local, PORT, peer, PEER_PORT);
		ASSERT_TRUE(found != nullptr);
		EXPECT_EQ(found == s.sk(), c.taken);
		sock_gen_put(found);
		if (c.taken) {
			// The ISN is snd_nxt + 65537; the SYN sent took one more.
			EXPECT_EQ(s.tp()->write_seq, SND_NXT + 65537 + 1);
			EXPECT_EQ(s.tp()->rx_opt.ts_recent, TS_RECENT);
			EXPECT_EQ(atomic_read(&net->ipv4.tcp_death_row.tw_count), 0);
		}
	}
}

// A namespace that dies takes its TIME-WAIT sockets with it: none stays
// in the tables (where its timer would later reach the freed namespace).
OVTEST(tcp_timewait, a_dying_namespace_takes_its_time_wait_sockets_along)
{
	struct net *gone;
	{
		tcp_fixture f;
		gone = f.net();
		for (int i = 0; i < 3; i++) {
			tsock s(f.net());
			ASSERT_EQ(establish_to(s, PEER, u16(PEER_PORT + i)), 0);
			struct sock *tw = hand_over(s, TCP_TIME_WAIT, 0);
			ASSERT_TRUE(tw != nullptr);
			sock_gen_put(tw);
		}
	}
	int left = 0;
	for (unsigned int i = 0; i <= tcp_hashinfo.ehash_mask; i++) {
		ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(&tcp_hashinfo, i));
		struct sock *sk;
		struct hlist_nulls_node *node;
		hlist_nulls_for_each_entry(sk, node, &tcp_hashinfo.ehash[i].chain, sk_nulls_node)
			left += sock_net(sk) == gone;
	}
	EXPECT_EQ(left, 0);
	pass_jiffies(TCP_TIMEWAIT_LEN + 1);
}
