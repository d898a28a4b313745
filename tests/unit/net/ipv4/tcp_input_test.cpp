// Input on an established connection, segments arriving from the scripted
// peer through the IPv4 receive path: which segments header prediction
// takes, PAWS, the RFC 5961 checks with their challenge ACKs and budget,
// the delayed-ACK engine and held SACK ACKs, and urgent data.
#include "tcp_input_fixture.h"

#include <ovtest.h>

using namespace tcpintest;

namespace {

// The peer's segment with reserved header bits set (the checksum made
// right again).
int send_reserved(const tcppeer::peer &p, const tcppeer::segment &g, u8 bits)
{
	unsigned int len = 0;
	u8 *f = p.frame(g, &len);
	if (!f)
		return -ENOMEM;
	u8 *th = f + ETH_HLEN + 20;
	const unsigned int tcp_len = len - ETH_HLEN - 20;
	th[12] |= bits & 0x0f;
	th[16] = th[17] = 0;
	const __sum16 c = tcppeer::checksum(p.addr, p.local, th, tcp_len);
	memcpy(th + 16, &c, 2);
	const int err = deliver_frame(p.dev, f, len);
	kfree(f);
	return err;
}

const u8 TS_AT_FRONT[12] = {8, 10, 0, 0, 0, 101, 0, 0, 0, 0, 1, 1};

} // namespace

OVTEST(tcp_input, header_prediction_takes_only_the_expected_header_word)
{
	const ts_option ts(101, 0), old_ts(99, 0);
	struct {
		const char *name;
		bool timestamps;
		u8 flags;
		u8 reserved;
		const u8 *opts;
		bool charged; // receive memory charged ahead
		bool fast;
	} cases[] = {
		{"plain ACK", false, tcppeer::ACK, 0, nullptr, true, true},
		{"PSH is ignored", false, tcppeer::ACK | tcppeer::PSH, 0, nullptr, true, true},
		{"reserved bits are ignored", false, tcppeer::ACK, 0x0f, nullptr, true, true},
		{"URG", false, tcppeer::ACK | tcppeer::URG, 0, nullptr, true, false},
		{"ECE", false, tcppeer::ACK | tcppeer::ECE, 0, nullptr, true, false},
		{"CWR", false, tcppeer::ACK | tcppeer::CWR, 0, nullptr, true, false},
		{"NOP NOP TIMESTAMP", true, tcppeer::ACK, 0, ts.b, true, true},
		{"TIMESTAMP NOP NOP", true, tcppeer::ACK, 0, TS_AT_FRONT, true, false},
		{"a time stamp older than the last", true, tcppeer::ACK, 0, old_ts.b, true, false},
		{"no options where time stamps were agreed", true, tcppeer::ACK, 0, nullptr, true, false},
		{"more than the memory charged ahead", false, tcppeer::ACK, 0, nullptr, false, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		est_fixture f(c.timestamps);
		if (c.charged)
			ASSERT_TRUE(__sk_mem_schedule(f.sk(), 65536, SK_MEM_RECV));
		tcppeer::segment g = f.seg(IRS + 1, c.flags, 100);
		g.opts = c.opts;
		g.optlen = c.opts ? 12 : 0;
		ASSERT_EQ(send_reserved(f.p, g, c.reserved), 0);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPHPHITS), c.fast ? 1UL : 0UL);
		// Either way the data is taken in order.
		EXPECT_EQ(f.tp()->rcv_nxt, IRS + 101);
	}
}

OVTEST(tcp_input, paws_drops_old_time_stamps_but_lets_a_disordered_duplicate_ack_through)
{
	const ts_option one_behind(99, 0), two_behind(98, 0);
	struct {
		const char *name;
		const u8 *opts;
		u8 flags;
		unsigned int len;
		void (*setup)(struct tcp_sock *tp);
		bool accepted;
		bool dupack;
	} cases[] = {
		{"one tick behind", one_behind.b, tcppeer::ACK, 100, nullptr, true, false},
		{"two ticks behind", two_behind.b, tcppeer::ACK, 100, nullptr, false, true},
		{"the last stamp 24 days old", two_behind.b, tcppeer::ACK, 100,
		 [](struct tcp_sock *tp) { tp->rx_opt.ts_recent_stamp -= TCP_PAWS_24DAYS; }, true, false},
		{"a duplicate ACK that changes nothing", two_behind.b, tcppeer::ACK, 0, nullptr, true, false},
		{"an ACK that would move the window", two_behind.b, tcppeer::ACK, 0,
		 [](struct tcp_sock *tp) { tp->snd_wl1 = IRS; }, false, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		est_fixture f(true);
		if (c.setup)
			c.setup(f.tp());
		tcppeer::segment g = f.seg(IRS + 1, c.flags, c.len);
		g.opts = c.opts;
		g.optlen = 12;
		ASSERT_EQ(f.in(g), 0);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_PAWSESTABREJECTED), c.accepted ? 0UL : 1UL);
		if (c.len)
			EXPECT_EQ(f.tp()->rcv_nxt, c.accepted ? IRS + 1 + c.len : IRS + 1);
		const tcppeer::parsed r = f.p.next();
		if (c.dupack) {
			EXPECT_EQ(r.flags, tcppeer::ACK);
			EXPECT_EQ(r.ack, IRS + 1);
		} else if (!c.len) {
			EXPECT_FALSE(r.valid);
		}
	}
}

OVTEST(tcp_input, a_second_paws_failure_within_the_rate_limit_is_not_answered)
{
	est_fixture f(true);
	f.tp()->snd_wl1 = IRS;
	const ts_option old_ts(98, 0);
	tcppeer::segment g = f.seg(IRS + 1);
	g.opts = old_ts.b;
	g.optlen = 12;
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(f.replies(), 1U);
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(f.replies(), 0U);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPACKSKIPPEDPAWS), 1UL);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_PAWSESTABREJECTED), 2UL);
}

// RFC 5961: only an RST at exactly the expected sequence resets; any other
// in the window, and any SYN, draws a challenge ACK.
OVTEST(tcp_input, rst_and_syn_reset_only_at_the_exact_sequence_and_challenge_otherwise)
{
	struct {
		const char *name;
		int state;
		void (*setup)(struct tcp_sock *tp);
		u32 seq; // relative to rcv_nxt
		u8 flags;
		int err; // 0: the connection stays
		bool challenge;
	} cases[] = {
		{"RST at rcv_nxt", TCP_ESTABLISHED, nullptr, 0, tcppeer::RST, ECONNRESET, false},
		{"RST at rcv_nxt with ACK", TCP_ESTABLISHED, nullptr, 0, tcppeer::RST | tcppeer::ACK, ECONNRESET,
		 false},
		{"RST inside the window", TCP_ESTABLISHED, nullptr, 100, tcppeer::RST, 0, true},
		{"RST beyond the window", TCP_ESTABLISHED, nullptr, 100000, tcppeer::RST, 0, false},
		{"RST at rcv_nxt - 1 after the peer's FIN", TCP_CLOSE_WAIT, nullptr, u32(-1), tcppeer::RST, EPIPE,
		 false},
		{"RST at rcv_nxt - 1 before any FIN", TCP_ESTABLISHED,
		 [](struct tcp_sock *tp) { tp->rcv_wup = tp->rcv_nxt - 100; }, u32(-1), tcppeer::RST, 0, true},
		{"RST at the highest SACK block's end", TCP_ESTABLISHED,
		 [](struct tcp_sock *tp) {
			 tp->rx_opt.sack_ok = 1;
			 tp->rx_opt.num_sacks = 2;
			 tp->selective_acks[0] = {tp->rcv_nxt + 100, tp->rcv_nxt + 200};
			 tp->selective_acks[1] = {tp->rcv_nxt + 300, tp->rcv_nxt + 400};
		 },
		 400, tcppeer::RST, ECONNRESET, false},
		{"RST at a lower SACK block's end", TCP_ESTABLISHED,
		 [](struct tcp_sock *tp) {
			 tp->rx_opt.sack_ok = 1;
			 tp->rx_opt.num_sacks = 2;
			 tp->selective_acks[0] = {tp->rcv_nxt + 300, tp->rcv_nxt + 400};
			 tp->selective_acks[1] = {tp->rcv_nxt + 100, tp->rcv_nxt + 200};
		 },
		 200, tcppeer::RST, 0, true},
		{"SYN inside the window", TCP_ESTABLISHED, nullptr, 0, tcppeer::SYN, 0, true},
		{"SYN beyond the window", TCP_ESTABLISHED, nullptr, 100000, tcppeer::SYN, 0, true},
		{"SYN-ACK in CLOSE_WAIT", TCP_CLOSE_WAIT, nullptr, 0, tcppeer::SYN | tcppeer::ACK, 0, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		est_fixture f;
		// One challenge, then a new second: whatever second the host-wide
		// budget was last set for, this one starts full.
		ASSERT_EQ(f.in(f.seg(IRS + 1, tcppeer::SYN)), 0);
		f.replies();
		time_test::pass_jiffies(HZ);
		const unsigned long challenges = netstat(f.net(), OVRIN_MIB_TCPCHALLENGEACK);
		const unsigned long syn_challenges = netstat(f.net(), OVRIN_MIB_TCPSYNCHALLENGE);
		const unsigned long in_errs = tcpstat(f.net(), TCP_MIB_INERRS);
		if (c.state != TCP_ESTABLISHED)
			tcp_set_state(f.sk(), c.state);
		if (c.setup)
			c.setup(f.tp());
		const u32 rcv_nxt = f.tp()->rcv_nxt;
		ASSERT_EQ(f.in(f.seg(rcv_nxt + c.seq, c.flags)), 0);
		EXPECT_EQ(f.sk()->sk_err, c.err);
		EXPECT_EQ(f.sk()->sk_state == TCP_CLOSE, c.err != 0);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPCHALLENGEACK) - challenges, c.challenge ? 1UL : 0UL);
		const bool syn = c.flags & tcppeer::SYN;
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPSYNCHALLENGE) - syn_challenges, syn ? 1UL : 0UL);
		// In ESTABLISHED a SYN is an input error as well.
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_INERRS) - in_errs, syn && c.state == TCP_ESTABLISHED ? 1UL : 0UL);
		const tcppeer::parsed r = f.p.next();
		EXPECT_EQ(r.valid, c.challenge);
		if (c.challenge) {
			EXPECT_EQ(r.flags, tcppeer::ACK);
			EXPECT_EQ(r.seq, ISS + 1);
			EXPECT_EQ(r.ack, rcv_nxt);
		}
		EXPECT_FALSE(f.p.next().valid);
	}
}

OVTEST(tcp_input, challenge_acks_share_one_budget_per_second_across_sockets)
{
	est_fixture f;
	// A limit of 1 gives a budget of exactly one a second.
	f.net()->ipv4.sysctl_tcp_challenge_ack_limit = 1;
	tsock other(f.net());
	ASSERT_EQ(other.establish(ISS, IRS), 0);
	open_receive_side(other.sk(), false);
	tcppeer::peer op = f.peer_of(other.port());
	const tcppeer::segment syn = f.seg(IRS + 1, tcppeer::SYN);
	// Whatever second the host-wide budget was last set for, the next
	// one after a challenge starts afresh.
	ASSERT_EQ(send(op, syn), 0);
	op.drain();
	time_test::pass_jiffies(HZ);
	auto challenges = [&f, base = netstat(f.net(), OVRIN_MIB_TCPCHALLENGEACK)]() {
		return netstat(f.net(), OVRIN_MIB_TCPCHALLENGEACK) - base;
	};

	ASSERT_EQ(f.in(syn), 0);
	EXPECT_EQ(f.replies(), 1U);
	// The same socket again at once: its own limit holds it back first.
	ASSERT_EQ(f.in(syn), 0);
	EXPECT_EQ(f.replies(), 0U);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPACKSKIPPEDCHALLENGE), 1UL);
	// Another socket in the same second: the budget is spent.
	ASSERT_EQ(send(op, syn), 0);
	EXPECT_EQ(op.drain(), 0U);
	EXPECT_EQ(challenges(), 1UL);
	// The next second brings a new budget.
	time_test::pass_jiffies(HZ);
	ASSERT_EQ(send(op, syn), 0);
	EXPECT_EQ(op.drain(), 1U);
	EXPECT_EQ(challenges(), 2UL);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPSYNCHALLENGE), 5UL);
}

OVTEST(tcp_input, first_data_starts_quick_acks_and_the_ack_timeout_adapts_to_arrivals)
{
	// Time moves by hand: a delayed ACK firing in a gap would change what
	// is measured.
	time_test::catch_up_at_end later;
	est_fixture f;
	struct inet_connection_sock *icsk = inet_csk(f.sk());
	EXPECT_EQ(icsk->icsk_ack.ato, 0U);
	u32 seq = IRS + 1;
	auto data = [&]() {
		EXPECT_EQ(f.in(f.seg(seq, tcppeer::ACK | tcppeer::PSH, 100)), 0);
		seq += 100;
	};
	// Up to 16 quick ACKs (the window allows 61): each segment answered.
	for (int i = 0; i < 16; i++) {
		t->context = "quick ACKs";
		data();
		EXPECT_EQ(f.replies(), 1U);
		EXPECT_EQ(icsk->icsk_ack.ato, u32(TCP_ATO_MIN));
	}
	EXPECT_EQ(icsk->icsk_ack.quick, 0);
	// Then the ACK waits for the delayed-ACK timer.
	t->context = "delayed";
	data();
	EXPECT_EQ(f.replies(), 0U);
	EXPECT_TRUE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
	EXPECT_TRUE(icsk->icsk_ack.pending & ICSK_ACK_SCHED);
	// The timeout follows the gaps between arrivals.
	struct {
		unsigned int gap;
		u32 ato;
	} gaps[] = {
		{8, 10 / 2 + 8}, // less than ato: half of it plus the gap
		{2, 13 / 2 + 5}, // very close: half of it plus 5
		{20, 11},	 // longer than ato, shorter than the RTO: unchanged
	};
	for (const auto &g : gaps) {
		t->context = "gaps";
		jiffies_64 += g.gap;
		data();
		EXPECT_EQ(icsk->icsk_ack.ato, g.ato);
		EXPECT_EQ(icsk->icsk_ack.lrcvtime, u32(jiffies));
	}
	// A silence longer than the RTO brings quick ACKs back.
	t->context = "after silence";
	f.replies();
	jiffies_64 += icsk->icsk_rto + 1;
	data();
	EXPECT_EQ(f.replies(), 1U);
}

OVTEST(tcp_input, a_gap_of_held_data_sends_three_acks_at_once_then_holds_them)
{
	est_fixture f;
	struct tcp_sock *tp = f.tp();
	struct sock *sk = f.sk();
	tp->rx_opt.sack_ok = 1;
	// An RTT of 10 ms on both sides: ACKs are held for 0.5 ms.
	tp->srtt_us = tp->rcv_rtt_est.rtt_us = 8 * 10000;
	if (!tp->compressed_ack_timer.function)
		tp->compressed_ack_timer.function = [](struct hrtimer *) { return HRTIMER_NORESTART; };
	// Data held beyond a gap.
	struct sk_buff *held = alloc_skb(0, GFP_KERNEL);
	ASSERT_TRUE(held != nullptr);
	TCP_SKB_CB(held)->seq = tp->rcv_nxt + 1000;
	TCP_SKB_CB(held)->end_seq = tp->rcv_nxt + 1100;
	tcp_rbtree_insert(&tp->out_of_order_queue, held);

	lock_sock(sk);
	unsigned int sent[5];
	for (unsigned int &n : sent) {
		__tcp_ack_snd_check(sk, 1);
		n = f.replies();
	}
	EXPECT_EQ(sent[0] + sent[1] + sent[2], 3U);
	EXPECT_EQ(sent[3] + sent[4], 0U);
	EXPECT_EQ(tp->compressed_ack, 2);
	EXPECT_TRUE(hrtimer_is_queued(&tp->compressed_ack_timer));
	// A change of the SACK blocks' shape lets the held ACK go: one sent,
	// the rest counted as saved.
	const unsigned long saved = netstat(f.net(), OVRIN_MIB_TCPACKCOMPRESSED);
	tcp_sack_compress_send_ack(sk);
	EXPECT_EQ(f.replies(), 1U);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPACKCOMPRESSED) - saved, 1UL);
	EXPECT_EQ(tp->compressed_ack, 0);
	EXPECT_FALSE(hrtimer_is_queued(&tp->compressed_ack_timer));
	// The same rcv_nxt had its three: the next ACK is held again; a new
	// rcv_nxt gets three at once anew.
	__tcp_ack_snd_check(sk, 1);
	EXPECT_EQ(f.replies(), 0U);
	tcp_sack_compress_send_ack(sk);
	f.replies();
	tp->rcv_nxt += 10;
	for (int i = 0; i < 3; i++)
		__tcp_ack_snd_check(sk, 1);
	EXPECT_EQ(f.replies(), 3U);
	// Without SACK a gap is acknowledged at once every time.
	tp->rx_opt.sack_ok = 0;
	for (int i = 0; i < 5; i++)
		__tcp_ack_snd_check(sk, 1);
	EXPECT_EQ(f.replies(), 5U);
	rb_erase(&held->rbnode, &tp->out_of_order_queue);
	kfree_skb(held);
	release_sock(sk);
}

OVTEST(tcp_input, urgent_data_is_found_in_its_segment_and_stops_header_prediction)
{
	est_fixture f;
	u8 payload[10];
	for (unsigned int i = 0; i < sizeof payload; i++)
		payload[i] = u8('a' + i);
	tcppeer::segment g = f.seg(IRS + 1, tcppeer::ACK | tcppeer::URG, sizeof payload);
	g.payload = payload;
	// The pointer points past the urgent byte (the BSD reading).
	g.urg_ptr = 5;
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(f.tp()->urg_seq, IRS + 1 + 4);
	EXPECT_EQ(f.tp()->urg_data, TCP_URG_VALID | 'e');
	EXPECT_EQ(f.tp()->pred_flags, 0U);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPHPHITS), 0UL);
	// The next segment's pointer announces a byte not yet here.
	g.seq = IRS + 11;
	g.urg_ptr = 20;
	g.payload = nullptr;
	ASSERT_EQ(f.in(g), 0);
	EXPECT_EQ(f.tp()->urg_seq, IRS + 11 + 19);
	EXPECT_EQ(f.tp()->urg_data, TCP_URG_NOTYET);
}

OVTEST(tcp_input, ecn_marks_on_data_are_noted_and_new_congestion_is_acknowledged_at_once)
{
	constexpr u8 OK = 1, DEMAND_CWR = 4, SEEN = 8;
	struct {
		const char *name;
		u8 tos;
		u8 before, after;
		bool ack_now;
	} cases[] = {
		{"CE", 3, OK, OK | DEMAND_CWR | SEEN, true},
		{"CE while the peer is being told", 3, OK | DEMAND_CWR | SEEN, OK | DEMAND_CWR | SEEN, false},
		{"ECT(0)", 2, OK, OK | SEEN, false},
		{"ECT(1)", 1, OK, OK | SEEN, false},
		{"not ECT after marks", 0, OK | SEEN, OK | SEEN, true},
		{"not ECT, never marked", 0, OK, OK, false},
		{"CE without ECN agreed", 3, 0, 0, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		est_fixture f;
		struct inet_connection_sock *icsk = inet_csk(f.sk());
		// Past the first data, in interactive mode: ACKs wait.
		icsk->icsk_ack.ato = TCP_ATO_MIN;
		icsk->icsk_ack.lrcvtime = u32(jiffies);
		inet_csk_enter_pingpong_mode(f.sk());
		f.tp()->ecn_flags = c.before;
		tcppeer::segment g = f.seg(IRS + 1, tcppeer::ACK, 100);
		g.tos = c.tos;
		ASSERT_EQ(f.in(g), 0);
		EXPECT_EQ(f.tp()->ecn_flags, c.after);
		EXPECT_EQ(f.replies(), c.ack_now ? 1U : 0U);
	}
}
