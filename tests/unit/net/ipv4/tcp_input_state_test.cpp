// The connection state machine and the option parser: the active open
// against the scripted peer (SYN-ACK checks, PAWS, RST, simultaneous
// open), FIN and RST in the closing states, options as they arrive, and a
// connection that completes its handshake and moves data both ways.
#include "tcp_input_fixture.h"
#include "../../../../net/ipv4/tcp_output_internal.h"

#include <ovrin/dst.h>
#include <ovtest.h>

using namespace tcpintest;

namespace {

// The options of a SYN-ACK: MSS 1400, SACK permitted, time stamps
// (value tsval, echo tsecr) and window scale wscale.
struct synack_options {
	u8 b[20];
	synack_options(u32 tsval, u32 tsecr, u8 wscale = 7)
	    : b{2, 4, 0x05, 0x78, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, wscale}
	{
		for (int i = 0; i < 4; i++) {
			b[8 + i] = u8(tsval >> (24 - 8 * i));
			b[12 + i] = u8(tsecr >> (24 - 8 * i));
		}
	}
};

// The option clock of a connection as its segments carry it.
u32 ts_now(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tcp_mstamp_refresh(tp);
	return u32(tp->tcp_clock_cache / 1000000ULL) + tp->tsoffset;
}

// A connection with its SYN out: the SYN sent by the connect, or, where
// the active open does not send one yet, the state it would leave.
struct syn_sent_fixture : tcp_fixture {
	tsock s{net()};
	tcppeer::peer p = peer_of(0);
	u32 iss = 0;
	tcppeer::parsed syn;

	syn_sent_fixture()
	{
		if (s.connect(PEER, PEER_PORT) != -EINPROGRESS)
			return;
		p = peer_of(s.port());
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		syn = p.next();
		if (syn.valid) {
			iss = syn.seq;
			return;
		}
		lock_sock(sk);
		iss = tp->write_seq;
		tcp_sync_mss(sk, dst_mtu(__sk_dst_get(sk)));
		tp->advmss = 1460;
		tp->rx_opt.rcv_wscale = 7;
		tp->rcv_wnd = tp->window_clamp = tp->rcv_ssthresh = 65535;
		tp->tcp_header_len = 20;
		tp->snd_una = tp->snd_up = iss;
		tp->snd_nxt = tp->write_seq = iss + 1;
		tp->rcv_nxt = tp->rcv_wup = 0;
		tcp_mstamp_refresh(tp);
		tp->retrans_stamp = u32(tp->tcp_clock_cache / 1000000ULL);
		release_sock(sk);
	}
	~syn_sent_fixture() { p.drain(); }

	struct sock *sk() const { return s.sk(); }
	struct tcp_sock *tp() const { return s.tp(); }
	int in(const tcppeer::segment &g) const { return send(p, g); }

	tcppeer::segment synack(u32 ack, const synack_options *opts, u8 flags = tcppeer::SYN | tcppeer::ACK) const
	{
		tcppeer::segment g;
		g.seq = IRS;
		g.ack = ack;
		g.flags = flags;
		g.window = 29200;
		g.opts = opts ? opts->b : nullptr;
		g.optlen = opts ? 20 : 0;
		return g;
	}
};

// The bytes of the receive queue, in order, into buf: how many.
unsigned int read_queue(struct sock *sk, u8 *buf, unsigned int max)
{
	unsigned int n = 0;
	struct sk_buff *skb;
	skb_queue_walk(&sk->sk_receive_queue, skb)
	{
		const unsigned int take = skb->len < max - n ? skb->len : max - n;
		if (skb_copy_bits(skb, 0, buf + n, int(take)))
			break;
		n += take;
	}
	return n;
}

// Queues len bytes (i ^ 0x5a) as a send would and pushes them out.
bool send_data(struct sock *sk, unsigned int len)
{
	struct tcp_sock *tp = tcp_sk(sk);
	lock_sock(sk);
	struct sk_buff *skb = tcp_stream_alloc(sk, len, GFP_KERNEL);
	if (skb) {
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (unsigned int i = 0; i < len; i++)
			p[i] = u8(i ^ 0x5a);
		TCP_SKB_CB(skb)->seq = tp->write_seq;
		TCP_SKB_CB(skb)->end_seq = tp->write_seq + len;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK | TCPHDR_PSH;
		tcp_skb_pcount_set(skb, 0);
		tp->write_seq += len;
		__skb_queue_tail(&sk->sk_write_queue, skb);
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), TCP_NAGLE_OFF);
	}
	release_sock(sk);
	return skb != nullptr;
}

} // namespace

OVTEST(tcp_active_open, a_synack_establishes_the_connection_and_is_acknowledged)
{
	syn_sent_fixture f;
	ASSERT_EQ(f.sk()->sk_state, TCP_SYN_SENT);
	const synack_options opts(7777, ts_now(f.sk()));
	ASSERT_EQ(f.in(f.synack(f.iss + 1, &opts)), 0);
	struct tcp_sock *tp = f.tp();
	EXPECT_EQ(f.sk()->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(f.sk()->sk_err, 0);
	EXPECT_EQ(tp->snd_una, f.iss + 1);
	EXPECT_EQ(tp->rcv_nxt, IRS + 1);
	EXPECT_EQ(tp->copied_seq, IRS + 1);
	// The SYN-ACK's window is not scaled; its options are the peer's.
	EXPECT_EQ(tp->snd_wnd, 29200U);
	EXPECT_EQ(tp->rx_opt.snd_wscale, 7);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 1400);
	EXPECT_EQ(tp->rx_opt.tstamp_ok, 1);
	EXPECT_EQ(tp->tcp_header_len, 32);
	EXPECT_EQ(tp->rx_opt.ts_recent, 7777U);
	EXPECT_NE(tp->rx_opt.sack_ok, 0);
	// A scaled window keeps header prediction off until the window is
	// known in its scaled form.
	EXPECT_EQ(tp->pred_flags, 0U);
	const tcppeer::parsed ack = f.p.next();
	EXPECT_EQ(ack.flags, tcppeer::ACK);
	EXPECT_EQ(ack.seq, f.iss + 1);
	EXPECT_EQ(ack.ack, IRS + 1);
	EXPECT_TRUE(ack.ts);
	EXPECT_EQ(ack.tsecr, 7777U);
	EXPECT_FALSE(f.p.next().valid);
}

OVTEST(tcp_active_open, a_synack_without_options_turns_them_off_and_predicts_headers)
{
	syn_sent_fixture f;
	ASSERT_EQ(f.in(f.synack(f.iss + 1, nullptr)), 0);
	struct tcp_sock *tp = f.tp();
	EXPECT_EQ(f.sk()->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(tp->rx_opt.snd_wscale, 0);
	EXPECT_EQ(tp->rx_opt.rcv_wscale, 0);
	EXPECT_LE(tp->window_clamp, 65535U);
	EXPECT_EQ(tp->tcp_header_len, 20);
	EXPECT_EQ(tp->rx_opt.tstamp_ok, 0);
	EXPECT_EQ(tp->pred_flags, htonl((20U << 26) | 0x00100000U | 29200U));
	EXPECT_EQ(f.p.next().flags, tcppeer::ACK);
}

OVTEST(tcp_active_open, a_synack_that_fails_its_checks_draws_a_reset)
{
	struct {
		const char *name;
		s32 ack; // relative to the ISS
		bool stale_echo;
		unsigned long paws_active;
		bool rearmed;
	} cases[] = {
		{"acknowledging the ISS itself", 0, false, 0, true},
		{"acknowledging below the ISS", -100, false, 0, true},
		{"acknowledging beyond the SYN", 2, false, 0, true},
		{"echoing a time stamp older than the SYN", 1, true, 1, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		syn_sent_fixture f;
		struct tcp_sock *tp = f.tp();
		const u32 echo = c.stale_echo ? tp->retrans_stamp + tp->tsoffset - 1000 : ts_now(f.sk());
		const synack_options opts(7777, echo);
		const unsigned long prior_jiffies = jiffies;
		ASSERT_EQ(f.in(f.synack(f.iss + u32(c.ack), &opts)), 0);
		EXPECT_EQ(f.sk()->sk_state, TCP_SYN_SENT);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_PAWSACTIVEREJECTED), c.paws_active);
		// A reset numbered by the segment's ACK field.
		const tcppeer::parsed r = f.p.next();
		EXPECT_EQ(r.flags, tcppeer::RST);
		EXPECT_EQ(r.seq, f.iss + u32(c.ack));
		EXPECT_FALSE(f.p.next().valid);
		// The negotiated options are forgotten.
		EXPECT_EQ(tp->rx_opt.tstamp_ok, 0);
		EXPECT_EQ(tp->rx_opt.sack_ok, 0);
		EXPECT_EQ(tp->rx_opt.wscale_ok, 0);
		// The SYN goes again in 2 ticks rather than after its timeout.
		if (c.rearmed) {
			EXPECT_EQ(inet_csk(f.sk())->icsk_pending, ICSK_TIME_RETRANS);
			EXPECT_EQ(inet_csk(f.sk())->icsk_timeout, prior_jiffies + 2);
		}
	}
}

OVTEST(tcp_active_open, resets_and_syns_without_an_ack)
{
	struct {
		const char *name;
		u8 flags;
		bool ack_ok;
		int state;
		int err;
	} cases[] = {
		{"RST acknowledging the SYN", tcppeer::RST | tcppeer::ACK, true, TCP_CLOSE, ECONNREFUSED},
		{"RST without ACK", tcppeer::RST, false, TCP_SYN_SENT, 0},
		{"plain ACK", tcppeer::ACK, true, TCP_SYN_SENT, 0},
		{"SYN without ACK: simultaneous open", tcppeer::SYN, false, TCP_SYN_RECV, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		syn_sent_fixture f;
		ASSERT_EQ(f.in(f.synack(c.ack_ok ? f.iss + 1 : 0, nullptr, c.flags)), 0);
		EXPECT_EQ(f.sk()->sk_state, c.state);
		EXPECT_EQ(f.sk()->sk_err, c.err);
		if (c.state == TCP_SYN_RECV) {
			EXPECT_EQ(f.tp()->rcv_nxt, IRS + 1);
			EXPECT_EQ(f.tp()->snd_wnd, 29200U);
		}
		// None of these is answered with a reset.
		for (tcppeer::parsed r = f.p.next(); r.valid; r = f.p.next())
			EXPECT_EQ(r.flags & tcppeer::RST, 0);
	}
}

// FIN and the ACK of our FIN move the closing states on; data after the
// reading side was shut ends the connection.
OVTEST(tcp_input_state, fin_and_acks_of_our_fin_move_the_closing_states)
{
	struct {
		const char *name;
		int state;
		bool our_fin_out; // we sent a FIN (write_seq covers it)
		u8 flags;
		u32 acked; // how much of our sequence space the segment acknowledges
		unsigned int len;
		bool rcv_shut;
		int end_state;
		bool ack_now;
		int err;
	} cases[] = {
		{"FIN in ESTABLISHED", TCP_ESTABLISHED, false, tcppeer::FIN | tcppeer::ACK, 1, 0, false, TCP_CLOSE_WAIT,
		 false, 0},
		{"FIN in FIN_WAIT1", TCP_FIN_WAIT1, true, tcppeer::FIN | tcppeer::ACK, 1, 0, false, TCP_CLOSING, true,
		 0},
		{"FIN in FIN_WAIT2", TCP_FIN_WAIT2, true, tcppeer::FIN | tcppeer::ACK, 2, 0, false, TCP_CLOSE, true, 0},
		{"ACK of our FIN in FIN_WAIT1", TCP_FIN_WAIT1, true, tcppeer::ACK, 2, 0, false, TCP_FIN_WAIT2, false,
		 0},
		{"ACK of our FIN in CLOSING", TCP_CLOSING, true, tcppeer::ACK, 2, 0, false, TCP_CLOSE, false, 0},
		{"ACK of our FIN in LAST_ACK", TCP_LAST_ACK, true, tcppeer::ACK, 2, 0, false, TCP_CLOSE, false, 0},
		{"data after the reading side was shut", TCP_FIN_WAIT2, true, tcppeer::ACK, 2, 10, true, TCP_CLOSE,
		 false, ECONNRESET},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		est_fixture f;
		struct tcp_sock *tp = f.tp();
		lock_sock(f.sk());
		if (c.our_fin_out)
			tp->write_seq = tp->snd_nxt = ISS + 2;
		if (c.state == TCP_FIN_WAIT2)
			tp->snd_una = ISS + 2;
		if (c.rcv_shut)
			f.sk()->sk_shutdown |= RCV_SHUTDOWN;
		tcp_set_state(f.sk(), c.state);
		release_sock(f.sk());
		tcppeer::segment g = f.seg(IRS + 1, c.flags, c.len);
		g.ack = ISS + c.acked;
		ASSERT_EQ(f.in(g), 0);
		EXPECT_EQ(f.sk()->sk_state, c.end_state);
		EXPECT_EQ(f.sk()->sk_err, c.err);
		const tcppeer::parsed r = f.p.next();
		if (c.ack_now) {
			EXPECT_EQ(r.flags, tcppeer::ACK);
			EXPECT_EQ(r.ack, IRS + 2);
		}
		if (c.err) {
			EXPECT_EQ(r.flags & tcppeer::RST, tcppeer::RST);
			EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONDATA), 1UL);
		}
		if (c.flags & tcppeer::FIN)
			EXPECT_TRUE(f.sk()->sk_shutdown & RCV_SHUTDOWN);
	}
}

OVTEST(tcp_input_state, a_reset_reports_the_error_of_the_state_it_ends)
{
	struct {
		int state;
		int err;
	} cases[] = {
		{TCP_SYN_SENT, ECONNREFUSED},
		{TCP_ESTABLISHED, ECONNRESET},
		{TCP_FIN_WAIT1, ECONNRESET},
		{TCP_CLOSE_WAIT, EPIPE},
		{TCP_CLOSE, 0},
	};
	for (const auto &c : cases) {
		est_fixture f;
		lock_sock(f.sk());
		tcp_set_state(f.sk(), c.state);
		tcp_reset(f.sk());
		EXPECT_EQ(f.sk()->sk_err, c.err);
		EXPECT_EQ(f.sk()->sk_state, TCP_CLOSE);
		release_sock(f.sk());
	}
}

namespace {

// A segment with the given options, as input sees it (header at the
// transport offset).
struct option_skb {
	struct sk_buff *skb;
	option_skb(const u8 *opts, unsigned int len, bool syn)
	{
		const unsigned int padded = (len + 3) & ~3U;
		skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 32);
		skb_reset_transport_header(skb);
		u8 *p = static_cast<u8 *>(skb_put(skb, 20 + padded));
		memset(p, 0, 20 + padded);
		memcpy(p + 20, opts, len);
		struct tcphdr *th = tcp_hdr(skb);
		th->doff = u16((20 + padded) / 4);
		th->syn = syn;
		th->ack = 1;
		TCP_SKB_CB(skb)->sacked = 0;
	}
	~option_skb() { kfree_skb(skb); }
};

} // namespace

OVTEST(tcp_options, each_option_is_taken_only_where_it_belongs)
{
	struct opt_case {
		const char *name;
		u8 bytes[40];
		unsigned int len;
		bool syn, estab, tstamp_ok;
		u16 user_mss;
		// What must come out.
		u16 mss_clamp;
		int wscale; // -1: not negotiated
		bool sack_ok;
		int sack_at; // offset of a recorded SACK option, 0: none
		bool ts;
		bool unknown;
		int cookie_len; // -2: the cookie record untouched
		bool cookie_exp;
	};
	const opt_case cases[] = {
		{"MSS on a SYN",
		 {2, 4, 0x05, 0xb4},
		 4,
		 true,
		 false,
		 false,
		 0,
		 1460,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"MSS 0 is ignored",
		 {2, 4, 0, 0},
		 4,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"a user MSS clamps",
		 {2, 4, 0x05, 0xb4},
		 4,
		 true,
		 false,
		 false,
		 1000,
		 1000,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"a user MSS above the peer's",
		 {2, 4, 0x02, 0x00},
		 4,
		 true,
		 false,
		 false,
		 1000,
		 512,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"MSS without SYN",
		 {2, 4, 0x05, 0xb4},
		 4,
		 false,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"window scale 7", {1, 3, 3, 7}, 4, true, false, false, 0, 536, 7, false, 0, false, false, -2, false},
		{"window scale 15 is used as 14",
		 {1, 3, 3, 15},
		 4,
		 true,
		 false,
		 false,
		 0,
		 536,
		 14,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"window scale established",
		 {1, 3, 3, 7},
		 4,
		 true,
		 true,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"SACK permitted", {4, 2}, 2, true, false, false, 0, 536, -1, true, 0, false, false, -2, false},
		{"SACK of one block",
		 {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2},
		 12,
		 false,
		 true,
		 false,
		 0,
		 536,
		 -1,
		 true,
		 22,
		 false,
		 false,
		 -2,
		 false},
		{"SACK of length 12",
		 {5, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0},
		 12,
		 false,
		 true,
		 false,
		 0,
		 536,
		 -1,
		 true,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"time stamps on a SYN",
		 {8, 10, 0, 0, 0, 5, 0, 0, 0, 6},
		 10,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 true,
		 false,
		 -2,
		 false},
		{"time stamps not agreed",
		 {8, 10, 0, 0, 0, 5, 0, 0, 0, 6},
		 10,
		 false,
		 true,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"time stamps agreed",
		 {8, 10, 0, 0, 0, 5, 0, 0, 0, 6},
		 10,
		 false,
		 true,
		 true,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 true,
		 false,
		 -2,
		 false},
		{"a partial option stops the walk",
		 {1, 3, 3, 7, 8, 10, 0, 0},
		 8,
		 true,
		 false,
		 false,
		 0,
		 536,
		 7,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"a length below 2 stops the walk",
		 {30, 1, 2, 4, 0x05, 0xb4},
		 6,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"end of list stops the walk",
		 {0, 2, 4, 0x05, 0xb4},
		 5,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"an unknown kind",
		 {30, 4, 0, 0, 2, 4, 0x05, 0xb4},
		 8,
		 true,
		 false,
		 false,
		 0,
		 1460,
		 -1,
		 false,
		 0,
		 false,
		 true,
		 -2,
		 false},
		{"Fast Open cookie of 8",
		 {34, 10, 1, 2, 3, 4, 5, 6, 7, 8},
		 10,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 8,
		 false},
		{"Fast Open request", {34, 2}, 2, true, false, false, 0, 536, -1, false, 0, false, false, 0, false},
		{"Fast Open cookie of odd length",
		 {34, 7, 1, 2, 3, 4, 5},
		 7,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"Fast Open cookie of 18",
		 {34, 20},
		 20,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -1,
		 false},
		{"Fast Open cookie without SYN",
		 {34, 10, 1, 2, 3, 4, 5, 6, 7, 8},
		 10,
		 false,
		 true,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 -2,
		 false},
		{"experimental Fast Open cookie",
		 {254, 12, 0xf9, 0x89, 1, 2, 3, 4, 5, 6, 7, 8},
		 12,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 false,
		 8,
		 true},
		{"another experimental option",
		 {254, 6, 0x12, 0x34, 0, 0},
		 6,
		 true,
		 false,
		 false,
		 0,
		 536,
		 -1,
		 false,
		 0,
		 false,
		 true,
		 -2,
		 false},
	};
	net_fixture nf;
	ovtest_capture_start();
	for (const opt_case &c : cases) {
		t->context = c.name;
		option_skb o(c.bytes, c.len, c.syn);
		struct tcp_options_received rx = {};
		rx.mss_clamp = 536;
		rx.user_mss = c.user_mss;
		rx.tstamp_ok = c.tstamp_ok;
		// An earlier segment's SACK negotiation, as an established
		// connection keeps it.
		if (c.estab && c.sack_ok)
			rx.sack_ok = 1;
		struct tcp_fastopen_cookie foc = {.len = -2};
		tcp_parse_options(nf.net(), o.skb, &rx, c.estab, &foc);
		EXPECT_EQ(rx.mss_clamp, c.mss_clamp);
		EXPECT_EQ(rx.wscale_ok, c.wscale >= 0);
		if (c.wscale >= 0)
			EXPECT_EQ(rx.snd_wscale, c.wscale);
		EXPECT_EQ(rx.sack_ok != 0, c.sack_ok);
		EXPECT_EQ(TCP_SKB_CB(o.skb)->sacked, c.sack_at);
		EXPECT_EQ(rx.saw_tstamp, c.ts);
		if (c.ts) {
			EXPECT_EQ(rx.rcv_tsval, 5U);
			EXPECT_EQ(rx.rcv_tsecr, 6U);
		}
		EXPECT_EQ(rx.saw_unknown, c.unknown);
		EXPECT_EQ(foc.len, c.cookie_len);
		if (c.cookie_len > 0) {
			EXPECT_EQ(foc.exp, c.cookie_exp);
			EXPECT_EQ(foc.val[0], 1);
			EXPECT_EQ(foc.val[7], 8);
		}
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("TCP: tcp_parse_options: Illegal window scaling value 15 > 14 received");
}

OVTEST(tcp_options, the_signature_option_is_found_only_whole)
{
	struct {
		const char *name;
		u8 bytes[40];
		unsigned int len;
		int at; // offset of the digest in the options, -1: none
	} cases[] = {
		{"alone", {19, 18, 1}, 18, 2},
		{"after NOPs", {1, 1, 19, 18, 1}, 20, 4},
		{"after a time stamp", {1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 19, 18, 1}, 32, 16},
		{"of the wrong length", {19, 17, 1}, 20, -1},
		{"cut short", {1, 1, 1, 1, 19, 18, 1}, 18, -1},
		{"after the end of the list", {0, 19, 18, 1}, 20, -1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		option_skb o(c.bytes, c.len, false);
		const u8 *digest = tcp_parse_md5sig_option(tcp_hdr(o.skb));
		const u8 *opts = reinterpret_cast<const u8 *>(tcp_hdr(o.skb) + 1);
		if (c.at < 0)
			EXPECT_TRUE(digest == nullptr);
		else
			EXPECT_TRUE(digest == opts + c.at);
	}
}

// The whole road: connect to the scripted peer, complete the handshake,
// take its data into the receive queue and send ours, each acknowledged.
OVTEST(tcp_active_open, a_connection_completes_its_handshake_and_moves_data_both_ways)
{
	syn_sent_fixture f;
	struct sock *sk = f.sk();
	struct tcp_sock *tp = f.tp();
	ASSERT_EQ(sk->sk_state, TCP_SYN_SENT);
	if (f.syn.valid) {
		// The SYN offers what this end supports.
		EXPECT_EQ(f.syn.flags, tcppeer::SYN);
		EXPECT_NE(f.syn.mss, 0);
		EXPECT_TRUE(f.syn.sack_perm);
		EXPECT_TRUE(f.syn.ts);
		EXPECT_GE(f.syn.wscale, 0);
	}
	const synack_options opts(100, ts_now(sk));
	ASSERT_EQ(f.in(f.synack(f.iss + 1, &opts)), 0);
	ASSERT_EQ(sk->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(f.p.next().ack, IRS + 1);

	// The peer's data, in two segments.
	u8 data[1200];
	for (unsigned int i = 0; i < sizeof data; i++)
		data[i] = u8(i * 7 + 3);
	tcppeer::segment g;
	g.seq = IRS + 1;
	g.ack = f.iss + 1;
	g.flags = tcppeer::ACK | tcppeer::PSH;
	g.window = 29200;
	const ts_option ts1(101, ts_now(sk));
	g.opts = ts1.b;
	g.optlen = 12;
	g.payload = data;
	g.len = 600;
	ASSERT_EQ(f.in(g), 0);
	g.seq += 600;
	g.payload = data + 600;
	const ts_option ts2(102, ts_now(sk));
	g.opts = ts2.b;
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(tp->rcv_nxt, IRS + 1 + 1200);
	u8 got[1200] = {};
	EXPECT_EQ(read_queue(sk, got, sizeof got), 1200U);
	EXPECT_EQ(memcmp(got, data, sizeof data), 0);
	// Acknowledged: the first data of a connection is answered at once.
	u32 acked = 0;
	for (tcppeer::parsed r = f.p.next(); r.valid; r = f.p.next())
		acked = r.ack;
	EXPECT_GE(acked, IRS + 1 + 600);

	// Ours, queued as a send would and pushed.
	ASSERT_TRUE(send_data(sk, 500));
	tcppeer::parsed out = f.p.next();
	ASSERT_TRUE(out.valid);
	EXPECT_EQ(out.seq, f.iss + 1);
	EXPECT_EQ(out.len, 500U);
	EXPECT_EQ(out.ack, IRS + 1 + 1200);
	for (unsigned int i = 0; i < 256; i++)
		EXPECT_EQ(out.data[i], u8(i ^ 0x5a));
	EXPECT_EQ(tp->packets_out, 1U);
	// The peer's ACK frees it.
	g.seq = IRS + 1201;
	g.ack = f.iss + 501;
	g.flags = tcppeer::ACK;
	g.payload = nullptr;
	g.len = 0;
	const ts_option ts3(103, ts_now(sk));
	g.opts = ts3.b;
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(tp->snd_una, f.iss + 501);
	EXPECT_EQ(tp->packets_out, 0U);
	EXPECT_TRUE(tcp_rtx_queue_empty(sk));
	EXPECT_EQ(sk->sk_err, 0);
}

// A reset while our data is still unacknowledged: the connection ends
// with its queues emptied.
OVTEST(tcp_input_state, a_reset_with_data_in_flight_empties_the_queues)
{
	syn_sent_fixture f;
	struct sock *sk = f.sk();
	ASSERT_EQ(f.in(f.synack(f.iss + 1, nullptr)), 0);
	ASSERT_EQ(sk->sk_state, TCP_ESTABLISHED);
	ASSERT_TRUE(send_data(sk, 500));
	f.p.drain();
	ASSERT_TRUE(!tcp_rtx_queue_empty(sk));
	tcppeer::segment rst;
	rst.seq = IRS + 1;
	rst.flags = tcppeer::RST;
	ASSERT_EQ(f.in(rst), 0);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	EXPECT_EQ(sk->sk_err, ECONNRESET);
	EXPECT_TRUE(tcp_rtx_queue_empty(sk));
	EXPECT_EQ(sk->sk_wmem_queued, 0);
}
