// The SYN-ACK timer of a pending request in simulated time: the first
// timeout of 250 jiffies, the doubling after each expiry and its ceiling
// of 30,000 jiffies however many expiries a large retry setting allows,
// and that setting's own ceiling of 127 retries.
#include "tcp_passive_fixture.h"

using namespace passivetest;
using time_test::pass_jiffies;

namespace {

// Lets time pass tick by tick until the request's timer has run once;
// the delay it re-armed for, or -1 when the request went.
long run_request_timer(passive_fixture &f, u16 peer_port)
{
	struct request_sock *req = f.req(peer_port);
	if (!req || !timer_pending(&req->rsk_timer))
		return -2;
	const unsigned long old = req->rsk_timer.expires;
	const u8 expiries = req->num_timeout;
	for (int i = 0; i < 40000; i++) {
		pass_jiffies(1);
		req = f.req(peer_port);
		if (!req)
			return -1;
		if (req->num_timeout != expiries || req->rsk_timer.expires != old)
			return long(req->rsk_timer.expires - jiffies);
	}
	return -3;
}

} // namespace

OVTEST(tcp_passive_timer, a_request_waits_250_jiffies_for_its_first_answer)
{
	passive_fixture f;
	const unsigned long before = jiffies;
	ASSERT_TRUE(f.syn(4000).valid);
	struct request_sock *req = f.req(4000);
	ASSERT_TRUE(req != nullptr);
	EXPECT_EQ(req->rsk_timer.expires - before, 250UL);
	EXPECT_EQ(run_request_timer(f, 4000), 500L);
	EXPECT_EQ(run_request_timer(f, 4000), 1000L);
}

// After n expiries the timer waits 250 << n jiffies, never more than
// 30,000; a retry setting above 23 reaches shifts past the word's width.
OVTEST(tcp_passive_timer, the_syn_ack_timeout_doubles_and_saturates_at_30000)
{
	const struct {
		unsigned int num_timeout; // before the expiry
		long delay;		  // re-armed for
	} cases[] = {
		{0, 500},    {4, 8000},	  {5, 16000},  {6, 30000},   {23, 30000},
		{30, 30000}, {31, 30000}, {40, 30000}, {100, 30000},
	};
	for (const auto &c : cases) {
		t->context = "expiries so far";
		passive_fixture f;
		f.net()->ipv4.sysctl_tcp_synack_retries = 120;
		ASSERT_TRUE(f.syn(4000).valid);
		f.req(4000)->num_timeout = c.num_timeout & 0x7f;
		EXPECT_EQ(run_request_timer(f, 4000), c.delay);
		EXPECT_EQ(f.req(4000)->num_timeout, (c.num_timeout + 1) & 0x7f);
	}
}

// The expiry count has seven bits: a retry setting above 127 would let it
// wrap and the request live for ever.  127 is the most it gets.
OVTEST(tcp_passive_timer, retry_settings_above_127_end_a_request_after_127)
{
	const struct {
		u8 retries;
		unsigned int num_timeout;
		bool stays;
	} cases[] = {
		{126, 125, true}, {126, 126, false}, {127, 126, true},	{127, 127, false},
		{200, 126, true}, {200, 127, false}, {255, 127, false},
	};
	for (const auto &c : cases) {
		t->context = "retries, expiries";
		passive_fixture f;
		f.net()->ipv4.sysctl_tcp_synack_retries = c.retries;
		ASSERT_TRUE(f.syn(4000).valid);
		f.req(4000)->num_timeout = c.num_timeout;
		const long delay = run_request_timer(f, 4000);
		EXPECT_EQ(delay >= 0, c.stays);
		EXPECT_EQ(f.qlen(), c.stays ? 1 : 0);
	}
}

// A retransmitted SYN restarts the timer with the same saturating delay.
OVTEST(tcp_passive_timer, a_retransmitted_syn_restarts_the_timer_saturated)
{
	const struct {
		unsigned int num_timeout;
		unsigned long delay;
	} cases[] = {{0, 250}, {2, 1000}, {7, 30000}, {50, 30000}, {127, 30000}};
	for (const auto &c : cases) {
		t->context = "expiries so far";
		passive_fixture f;
		ASSERT_TRUE(f.syn(4000).valid);
		f.req(4000)->num_timeout = c.num_timeout;
		pass_jiffies(10);
		tcppeer::parsed again = f.syn(4000);
		EXPECT_TRUE(again.valid);
		EXPECT_EQ(again.flags, u8(tcppeer::SYN | tcppeer::ACK));
		EXPECT_EQ(f.req(4000)->rsk_timer.expires - jiffies, c.delay);
	}
}

// A request outlives its closed listener only until its timer runs, and
// sends nothing more.
OVTEST(tcp_passive_timer, a_closed_listeners_requests_go_at_their_next_timeout)
{
	passive_fixture f;
	ASSERT_TRUE(f.syn(4000).valid);
	ASSERT_TRUE(f.req(4000) != nullptr);
	f.l.release();
	EXPECT_TRUE(f.req(4000) != nullptr);
	for (int i = 0; i < 300 && f.req(4000); i++)
		pass_jiffies(1);
	EXPECT_TRUE(f.req(4000) == nullptr);
	EXPECT_FALSE(f.from(4000).next().valid);
}

// A deferred-accept count set by the option stays below the expiry
// count's wrap: an acknowledged request waiting for data goes at its
// 127th expiry even when the seconds asked for more.
OVTEST(tcp_passive_timer, a_deferred_request_ends_after_127_expiries)
{
	passive_fixture f;
	const int seconds = 23287; // 200 retransmissions' worth
	ASSERT_EQ(tcp_setsockopt(f.lsk(), IPPROTO_TCP, 9, KERNEL_SOCKPTR(const_cast<int *>(&seconds)), sizeof seconds),
		  0);
	ASSERT_TRUE(f.syn(4000).valid);
	struct request_sock *req = f.req(4000);
	ASSERT_TRUE(req != nullptr);
	inet_rsk(req)->acked = 1;
	req->num_timeout = 126;
	EXPECT_TRUE(run_request_timer(f, 4000) >= 0);
	EXPECT_EQ(f.req(4000)->num_timeout, 127U);
	EXPECT_EQ(run_request_timer(f, 4000), -1L);
	EXPECT_EQ(f.qlen(), 0);
}
