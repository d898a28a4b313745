// Passive open through the IPv4 receive path: a SYN on a listener makes a
// pending request and its SYN-ACK, each later segment of the peer is
// checked against the request (retransmitted SYN, bad ACK number, the
// window, PAWS, RST and SYN, deferred accept, a full accept queue), and
// the final ACK makes the child that accept takes.
#include "tcp_passive_fixture.h"

using namespace passivetest;
using tcppeer::ACK;
using tcppeer::RST;
using tcppeer::SYN;
using time_test::pass_jiffies;

namespace {

enum reply_kind { NONE, SYNACK, PURE_ACK, RESET };

struct step_case {
	const char *name;
	u32 syn_tsval;	  // 0: the SYN has no time stamp
	u8 defer;	  // deferred-accept rounds of the listener
	u8 flags;	  // of the segment after the SYN
	s32 seq_off;	  // its sequence number: ISN + seq_off
	s32 ack_off;	  // its ACK number: the SYN-ACK's + ack_off
	unsigned int len; // payload
	u32 tsval;	  // its time stamp (with syn_tsval only)
	reply_kind reply;
	u32 reply_seq_off; // of the reply, against the SYN-ACK's sequence number
	bool req_stays;
	bool child;
	int mib; // counter that moves by one (-1: none)
};

constexpr int NO_MIB = -1;

const step_case step_cases[] = {
	{"retransmitted SYN: the SYN-ACK again", 0, 0, SYN, 0, 0, 0, 0, SYNACK, 0, true, false, NO_MIB},
	{"ACK of something never sent: reset from the listener, request kept", 0, 0, ACK, 1, 5, 0, 0, RESET, 5, true,
	 false, NO_MIB},
	{"beyond the window: an ACK", 0, 0, ACK, 1 + (1 << 20), 1, 0, 0, PURE_ACK, 1, true, false, NO_MIB},
	{"RST in the window: the request goes", 0, 0, RST, 1, 0, 0, 0, NONE, 0, false, false, TCP_MIB_ATTEMPTFAILS},
	{"a new SYN in the window: reset, the request goes", 0, 0, SYN, 1, 0, 0, 0, RESET, 0, false, false,
	 TCP_MIB_ATTEMPTFAILS},
	{"in the window without ACK: ignored", 0, 0, tcppeer::PSH, 1, 0, 10, 0, NONE, 0, true, false, NO_MIB},
	{"the final ACK: a child", 0, 0, ACK, 1, 1, 0, 0, NONE, 0, false, true, NO_MIB},
	{"deferred accept, bare ACK: waits", 0, 1, ACK, 1, 1, 0, 0, NONE, 0, true, false, OVRIN_MIB_TCPDEFERACCEPTDROP},
	{"deferred accept, ACK with data: a child", 0, 1, ACK, 1, 1, 20, 0, NONE, 0, false, true, NO_MIB},
	{"time stamp gone back: PAWS, an ACK", 1000, 0, ACK, 1, 1, 0, 500, PURE_ACK, 1, true, false,
	 OVRIN_MIB_PAWSESTABREJECTED},
	{"time stamp forward: a child", 1000, 0, ACK, 1, 1, 0, 1001, NONE, 0, false, true, NO_MIB},
	{"no recent stamp (0): never PAWS", 0xffffffff, 0, ACK, 1, 1, 0, 0xf0000000, NONE, 0, false, true, NO_MIB},
};

// The counters a case looks at, before and after.
const int watched[] = {TCP_MIB_ATTEMPTFAILS, OVRIN_MIB_TCPDEFERACCEPTDROP, OVRIN_MIB_PAWSESTABREJECTED,
		       OVRIN_MIB_EMBRYONICRSTS};

bool is_tcp_mib(int field)
{
	return field == TCP_MIB_ATTEMPTFAILS;
}

unsigned long counter(const passive_fixture &f, int field)
{
	return is_tcp_mib(field) ? tcpstat(f.net(), field) : f.mib(field);
}

} // namespace

OVTEST(tcp_passive, each_segment_on_a_request_is_answered_as_its_kind_asks)
{
	for (const step_case &c : step_cases) {
		t->context = c.name;
		passive_fixture f;
		inet_csk(f.lsk())->icsk_accept_queue.rskq_defer_accept = c.defer;
		// The SYN, with a time stamp when the case needs one (the value
		// 0xffffffff stands for a stamp of 0).
		const u32 syn_ts = c.syn_tsval == 0xffffffff ? 0 : c.syn_tsval;
		syn_options so(syn_ts);
		tcppeer::parsed synack = c.syn_tsval ? f.syn(4000, ISN, so.b, so.len()) : f.syn(4000);
		ASSERT_EQ(synack.flags, u8(SYN | ACK));
		ASSERT_EQ(synack.ack, ISN + 1);
		const u32 S = synack.seq;
		ASSERT_TRUE(f.req(4000) != nullptr);
		EXPECT_EQ(f.qlen(), 1);
		unsigned long before[4];
		for (int i = 0; i < 4; i++)
			before[i] = counter(f, watched[i]);
		const unsigned long opens = tcpstat(f.net(), TCP_MIB_PASSIVEOPENS);

		tcppeer::peer p = f.from(4000);
		tcppeer::segment s;
		s.flags = c.flags;
		s.seq = ISN + u32(c.seq_off);
		s.ack = (c.flags & ACK) ? S + u32(c.ack_off) : 0;
		s.len = c.len;
		ts_option ts(c.tsval, S);
		if (c.syn_tsval) {
			s.opts = ts.b;
			s.optlen = sizeof ts.b;
		}
		ASSERT_EQ(send(p, s), 0);

		tcppeer::parsed r = p.next();
		// A child past its handshake may acknowledge the data at once.
		if (c.child && c.len && r.valid && r.flags == ACK)
			r = p.next();
		switch (c.reply) {
		case NONE:
			EXPECT_FALSE(r.valid);
			break;
		case SYNACK:
			EXPECT_EQ(r.flags, u8(SYN | ACK));
			EXPECT_EQ(r.seq, S);
			EXPECT_EQ(r.ack, ISN + 1);
			break;
		case PURE_ACK:
			EXPECT_EQ(r.flags, u8(ACK));
			EXPECT_EQ(r.seq, S + c.reply_seq_off);
			EXPECT_EQ(r.ack, ISN + 1);
			break;
		case RESET:
			EXPECT_TRUE(r.valid);
			EXPECT_TRUE(r.flags & RST);
			if (c.flags & ACK)
				EXPECT_EQ(r.seq, S + c.reply_seq_off);
			break;
		}
		EXPECT_FALSE(p.next().valid);
		EXPECT_EQ(f.req(4000) != nullptr, c.req_stays);
		EXPECT_EQ(f.qlen(), c.req_stays ? 1 : 0);
		struct sock *child = f.child(4000);
		EXPECT_EQ(child != nullptr, c.child);
		EXPECT_EQ(f.backlog(), c.child ? 1U : 0U);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_PASSIVEOPENS) - opens, c.child ? 1UL : 0UL);
		for (int i = 0; i < 4; i++) {
			unsigned long want = before[i] + (watched[i] == c.mib ? 1 : 0);
			// A request a RST or SYN ended was still in the table.
			if (watched[i] == OVRIN_MIB_EMBRYONICRSTS && c.mib == TCP_MIB_ATTEMPTFAILS)
				want++;
			EXPECT_EQ(counter(f, watched[i]), want);
		}
		if (child) {
			struct tcp_sock *tp = tcp_sk(child);
			EXPECT_TRUE((1 << child->sk_state) & (TCPF_SYN_RECV | TCPF_ESTABLISHED));
			// The data is the state machine's to take, now or later.
			EXPECT_TRUE(tp->rcv_nxt == ISN + 1 || tp->rcv_nxt == ISN + 1 + c.len);
			EXPECT_EQ(tp->snd_una, S + 1);
			EXPECT_EQ(tp->snd_nxt, S + 1);
			EXPECT_EQ(tp->write_seq, S + 1);
			EXPECT_EQ(tp->snd_wnd, c.syn_tsval ? 65535U << 7 : 65535U);
			EXPECT_EQ(tp->tcp_header_len, c.syn_tsval ? 32 : 20);
			EXPECT_EQ(tp->rx_opt.mss_clamp, c.syn_tsval ? 1460 : 536);
			EXPECT_EQ(child->sk_daddr, PEER);
			EXPECT_EQ(child->sk_rcv_saddr, LOCAL);
			EXPECT_EQ(inet_sk(child)->inet_dport, htons(4000));
			EXPECT_EQ(inet_sk(child)->inet_num, PORT);
			// accept hands it over.
			struct socket *newsock = nullptr;
			EXPECT_EQ(kernel_accept(f.l.sock, &newsock, O_NONBLOCK), 0);
			if (newsock) {
				EXPECT_TRUE(newsock->sk == child);
				sock_set_flag(newsock->sk, SOCK_LINGER);
				newsock->sk->sk_lingertime = 0;
				sock_release(newsock);
			}
		}
	}
}

// A retransmitted SYN or an out-of-window segment is answered at most once
// per tcp_invalid_ratelimit; the skipped answers are counted.
OVTEST(tcp_passive, answers_to_out_of_window_segments_are_rate_limited)
{
	passive_fixture f;
	tcppeer::parsed synack = f.syn(4000);
	ASSERT_EQ(synack.flags, u8(SYN | ACK));
	tcppeer::peer p = f.from(4000);
	tcppeer::segment s;
	s.seq = ISN + 1 + (1 << 20);
	s.ack = synack.seq + 1;
	int answered = 0;
	for (int i = 0; i < 3; i++) {
		send(p, s);
		answered += p.next().valid;
	}
	EXPECT_EQ(answered, 1);
	EXPECT_EQ(f.mib(OVRIN_MIB_TCPACKSKIPPEDSYNRECV), 2UL);
	// The limit applies to the SYN-ACK of a retransmitted SYN as well.
	EXPECT_FALSE(f.syn(4000).valid);
	pass_jiffies(HZ / 2);
	send(p, s);
	EXPECT_EQ(p.next().flags, u8(ACK));
	pass_jiffies(HZ / 2);
	EXPECT_EQ(f.syn(4000).flags, u8(SYN | ACK));
	EXPECT_EQ(f.qlen(), 1);
}

// With the accept queue over its limit the final ACK makes no child: the
// request waits for the peer's next ACK, or, with tcp_abort_on_overflow,
// is reset.
OVTEST(tcp_passive, a_final_ack_on_a_full_accept_queue_keeps_or_resets_the_request)
{
	for (int abort = 0; abort <= 1; abort++) {
		t->context = abort ? "abort on overflow" : "keep on overflow";
		passive_fixture f;
		f.net()->ipv4.sysctl_tcp_abort_on_overflow = abort;
		const u32 a = f.syn(4000).seq, b = f.syn(4001).seq;
		tcppeer::segment s;
		s.seq = ISN + 1;
		s.ack = a + 1;
		send(f.from(4000), s);
		ASSERT_TRUE(f.child(4000) != nullptr);
		ASSERT_EQ(f.backlog(), 1U);
		f.lsk()->sk_max_ack_backlog = 0;

		tcppeer::peer p = f.from(4001);
		s.ack = b + 1;
		send(p, s);
		tcppeer::parsed r = p.next();
		EXPECT_EQ(f.mib(OVRIN_MIB_LISTENOVERFLOWS), 1UL);
		EXPECT_EQ(f.mib(OVRIN_MIB_LISTENDROPS), 1UL);
		EXPECT_TRUE(f.child(4001) == nullptr);
		if (!abort) {
			EXPECT_FALSE(r.valid);
			ASSERT_TRUE(f.req(4001) != nullptr);
			EXPECT_TRUE(inet_rsk(f.req(4001))->acked);
			// Room again: the peer's retransmitted ACK completes it.
			f.lsk()->sk_max_ack_backlog = 8;
			send(p, s);
			EXPECT_TRUE(f.child(4001) != nullptr);
			EXPECT_EQ(f.backlog(), 2U);
		} else {
			EXPECT_EQ(r.flags, u8(RST));
			EXPECT_EQ(r.seq, b + 1);
			EXPECT_TRUE(f.req(4001) == nullptr);
			EXPECT_EQ(f.mib(OVRIN_MIB_EMBRYONICRSTS), 1UL);
		}
	}
}

// A child without window scaling never offers more than the 16-bit
// window field carries, whatever clamp its request had.
OVTEST(tcp_passive, a_child_without_window_scaling_clamps_its_window_at_65535)
{
	const struct {
		const char *name;
		bool wscale;
		u32 clamp;
		u16 window; // of the final ACK
		u32 snd_wnd;
	} cases[] = {
		{"no scaling", false, 1U << 20, 1000, 1000},
		{"scale 7", true, 1U << 20, 1000, 128000},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		passive_fixture f;
		// A receive buffer whose space is well above 64 KiB, so that the
		// established child's first window sizes keep the clamp it got.
		f.lsk()->sk_rcvbuf = 1 << 20;
		syn_options so(1000);
		const u32 S = f.syn(4000, ISN, so.b, so.len(c.wscale)).seq;
		struct request_sock *req = f.req(4000);
		ASSERT_TRUE(req != nullptr);
		EXPECT_EQ(bool(inet_rsk(req)->wscale_ok), c.wscale);
		req->__req_common.skc_window_clamp = c.clamp;
		ts_option ts(1001, S);
		tcppeer::segment s;
		s.seq = ISN + 1;
		s.ack = S + 1;
		s.window = c.window;
		s.opts = ts.b;
		s.optlen = sizeof ts.b;
		send(f.from(4000), s);
		struct sock *child = f.child(4000);
		ASSERT_TRUE(child != nullptr);
		struct tcp_sock *tp = tcp_sk(child);
		if (c.wscale)
			EXPECT_TRUE(tp->window_clamp > 65535U);
		else
			EXPECT_EQ(tp->window_clamp, 65535U);
		EXPECT_EQ(tp->rx_opt.snd_wscale, c.wscale ? 7 : 0);
		EXPECT_EQ(tp->snd_wnd, c.snd_wnd);
		EXPECT_EQ(tp->max_window, c.snd_wnd);
		EXPECT_EQ(tp->rx_opt.ts_recent, 1001U);
	}
}
