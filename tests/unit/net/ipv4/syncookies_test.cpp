// SYN cookies: the MSS table a cookie encodes, a cookie's two valid
// minutes, the SYN-ACK's time stamp carrying the options, and the final
// ACK of a scripted peer making the child at once, or counted as a
// forged or stale cookie and handled by the listener, or not taken as a
// cookie at all when no overflow happened lately.
#include "tcp_passive_fixture.h"

#include <ovrin/secure_seq.h>
#include <ovrin/timekeeping.h>

using namespace passivetest;
using tcppeer::ACK;
using tcppeer::RST;
using tcppeer::SYN;
using time_test::pass_jiffies;

namespace {

struct headers {
	struct iphdr iph = {};
	struct tcphdr th = {};
	headers(u32 seq)
	{
		iph.saddr = PEER;
		iph.daddr = LOCAL;
		th.source = htons(4000);
		th.dest = htons(PORT);
		th.seq = htonl(seq);
	}
};

// Moves time on to the last tick of the current cookie minute.
void to_end_of_minute()
{
	const u64 period = 60 * HZ;
	const u64 now = get_jiffies_64();
	pass_jiffies((unsigned long)(period - 1 - now % period));
}

} // namespace

OVTEST(syncookies, the_mss_table_and_the_two_valid_minutes)
{
	const struct {
		u16 mss, encoded;
	} cases[] = {{65535, 1460}, {1460, 1460}, {1459, 1440}, {1440, 1440}, {1300, 1300}, {1299, 536}, {100, 536}};
	for (const auto &c : cases) {
		headers syn(ISN);
		u16 mss = c.mss;
		const u32 cookie = __cookie_v4_init_sequence(&syn.iph, &syn.th, &mss);
		EXPECT_EQ(mss, c.encoded);
		headers ack(ISN + 1);
		EXPECT_EQ(__cookie_v4_check(&ack.iph, &ack.th, cookie), int(c.encoded));
		// Another peer ISN or port does not match.
		headers other(ISN + 1 + 0x40000000);
		EXPECT_EQ(__cookie_v4_check(&other.iph, &other.th, cookie), 0);
		ack.th.source = htons(4001);
		EXPECT_EQ(__cookie_v4_check(&ack.iph, &ack.th, cookie), 0);
	}

	// Made on the last tick of a minute: good through the next minute,
	// not in the one after.
	to_end_of_minute();
	headers syn(ISN);
	u16 mss = 1460;
	const u32 cookie = __cookie_v4_init_sequence(&syn.iph, &syn.th, &mss);
	headers ack(ISN + 1);
	pass_jiffies(1);
	EXPECT_EQ(__cookie_v4_check(&ack.iph, &ack.th, cookie), 1460);
	pass_jiffies(60 * HZ - 1);
	EXPECT_EQ(__cookie_v4_check(&ack.iph, &ack.th, cookie), 1460);
	pass_jiffies(1);
	EXPECT_EQ(__cookie_v4_check(&ack.iph, &ack.th, cookie), 0);
}

OVTEST(syncookies, the_synack_time_stamp_carries_the_options_and_never_runs_ahead)
{
	passive_fixture f;
	f.net()->ipv4.sysctl_tcp_syncookies = 2;
	const u32 off = secure_tcp_ts_off(f.net(), LOCAL, PEER);
	const struct {
		const char *name;
		int wscale; // -1: none offered
		u32 low_bits;
	} cases[] = {{"scale 7 and SACK", 7, 7 | 16}, {"no scale, SACK", -1, 15 | 16}, {"scale 0 and SACK", 0, 0 | 16}};
	u16 port = 4000;
	for (const auto &c : cases) {
		t->context = c.name;
		syn_options o(1000, c.wscale < 0 ? 0 : c.wscale);
		const u64 before_ms = ktime_get_ns() / NSEC_PER_MSEC;
		tcppeer::parsed r = f.syn(port++, ISN, o.b, o.len(c.wscale >= 0));
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, u8(SYN | ACK));
		EXPECT_TRUE(r.ts);
		const u32 ts = r.tsval - off;
		EXPECT_EQ(ts & 63, c.low_bits);
		// Never ahead of the clock, at most 63 ms behind.
		EXPECT_TRUE(s32(u32(ktime_get_ns() / NSEC_PER_MSEC) - ts) >= 0);
		EXPECT_TRUE(s32(u32(before_ms) - ts) < 64);
		EXPECT_EQ(r.mss, 1460);
	}
	// Nothing is queued; every SYN-ACK is a cookie's.
	EXPECT_EQ(f.qlen(), 0);
	EXPECT_EQ(f.mib(OVRIN_MIB_SYNCOOKIESSENT), 3UL);
}

namespace {

enum ack_kind { GOOD, FORGED, STALE, NO_TS, SCALE_15, NO_OVERFLOW };

struct ack_case {
	const char *name;
	ack_kind kind;
	bool child;
	unsigned long recv, failed;
	bool reset; // the listener answers with a reset
};

const ack_case ack_cases[] = {
	{"good cookie: a child at once", GOOD, true, 1, 0, false},
	{"forged cookie: the listener resets", FORGED, false, 0, 1, true},
	{"two minutes later: stale", STALE, false, 0, 1, true},
	{"no time stamp in the ACK: a child without SACK or scaling", NO_TS, true, 1, 0, false},
	{"echo says no scaling: a child without it", SCALE_15, true, 1, 0, false},
	{"no overflow lately: not a cookie", NO_OVERFLOW, false, 0, 0, true},
};

} // namespace

OVTEST(syncookies, the_final_ack_of_a_cookie)
{
	for (const ack_case &c : ack_cases) {
		t->context = c.name;
		passive_fixture f;
		f.net()->ipv4.sysctl_tcp_syncookies = 2;
		const u32 off = secure_tcp_ts_off(f.net(), LOCAL, PEER);
		syn_options o(1000, 7);
		to_end_of_minute();
		tcppeer::parsed r = f.syn(4000, ISN, o.b, o.len());
		ASSERT_TRUE(r.valid);
		u32 cookie = r.seq;
		u32 tsecr = r.tsval;
		if (c.kind == FORGED)
			cookie ^= 0x40000000;
		// Made on a minute's last tick, checked two minutes on.
		if (c.kind == STALE)
			pass_jiffies(60 * HZ + 1);
		if (c.kind == SCALE_15)
			tsecr = off + (((r.tsval - off) & ~15U) | 15);
		if (c.kind == NO_OVERFLOW) {
			f.net()->ipv4.sysctl_tcp_syncookies = 1;
			pass_jiffies(30250 + 1);
		}
		ts_option ts(2000, tsecr);
		tcppeer::peer p = f.from(4000);
		tcppeer::segment s;
		s.flags = ACK;
		s.seq = ISN + 1;
		s.ack = cookie + 1;
		if (c.kind != NO_TS) {
			s.opts = ts.b;
			s.optlen = sizeof ts.b;
		}
		send(p, s);
		tcppeer::parsed reply = p.next();
		EXPECT_EQ(reply.valid && (reply.flags & RST), c.reset);
		EXPECT_EQ(f.mib(OVRIN_MIB_SYNCOOKIESRECV), c.recv);
		EXPECT_EQ(f.mib(OVRIN_MIB_SYNCOOKIESFAILED), c.failed);
		struct sock *child = f.child(4000);
		EXPECT_EQ(child != nullptr, c.child);
		if (!child)
			continue;
		struct tcp_sock *tp = tcp_sk(child);
		EXPECT_EQ(child->sk_state, u8(TCP_ESTABLISHED));
		EXPECT_EQ(tp->snd_una, cookie + 1);
		EXPECT_EQ(tp->rcv_nxt, ISN + 1);
		EXPECT_EQ(tp->rx_opt.mss_clamp, 1460);
		const bool opts = c.kind == GOOD;
		EXPECT_EQ(bool(tp->rx_opt.sack_ok), c.kind != NO_TS);
		EXPECT_EQ(bool(tp->rx_opt.wscale_ok), opts);
		EXPECT_EQ(tp->rx_opt.snd_wscale, opts ? 7 : 0);
		EXPECT_EQ(bool(tp->rx_opt.tstamp_ok), c.kind != NO_TS);
		EXPECT_EQ(f.backlog(), 1u);
	}
}
