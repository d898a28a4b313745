// CUBIC: the threshold after a loss (fast convergence, the floor), the
// cube root, the curve's plateau at the last maximum, growth before any
// loss, the few ticks in which the growth rate is kept, an idle sender's
// epoch, and hybrid slow start: its window floor, ACK-train and
// delay-increase exits, and the samples it ignores.
#include "tcp_fixture.h"
#include "../../kernel/time/pass_time.h"
#include "../../../../net/ipv4/tcp_cubic_internal.h"

#include <ovrin/math64.h>

using namespace tcptest;

namespace {

// An established-looking TCP socket of the case's namespace running
// CUBIC, its clocks set: the µs clock at 1 s.
struct cubic_fixture {
	net_fixture f;
	tsock s{f.net()};
	cubic_fixture()
	{
		struct tcp_sock *t = tp();
		t->snd_una = 1000;
		t->snd_nxt = 2000;
		t->tcp_mstamp = 1000000;
		t->snd_cwnd_clamp = ~0U;
		tcp_set_congestion_control(sk(), "cubic", false, true);
		tcp_init_congestion_control(sk());
	}
	struct sock *sk() const { return s.sk(); }
	struct tcp_sock *tp() const { return s.tp(); }
	const struct tcp_congestion_ops *ops() const { return inet_csk(s.sk())->icsk_ca_ops; }
	struct bictcp *ca() const { return static_cast<struct bictcp *>(inet_csk_ca(s.sk())); }
	u32 ssthresh() const { return ops()->ssthresh(sk()); }
	void ack(u32 acked)
	{
		tp()->is_cwnd_limited = 1;
		ops()->cong_avoid(sk(), 0, acked);
	}
	// One RTT sample, the µs clock moved on by gap_us first.
	void sample(s32 rtt_us, u32 gap_us = 0)
	{
		tp()->tcp_mstamp += gap_us;
		const struct ack_sample as = {1, rtt_us, tp()->snd_cwnd};
		ops()->pkts_acked(sk(), &as);
	}
	// A new HyStart round begins with the next sample.
	void next_round()
	{
		tp()->snd_una = ca()->end_seq + 1;
		tp()->snd_nxt = tp()->snd_una + 100000;
	}
};

u32 now()
{
	return u32(jiffies);
}

} // namespace

OVTEST(tcp_cubic, is_attached_as_the_systems_default)
{
	tsock s(&init_net);
	EXPECT_STREQ(inet_csk(s.sk())->icsk_ca_ops->name, "cubic");
}

OVTEST(tcp_cubic, the_threshold_after_a_loss)
{
	const struct {
		u32 cwnd, last_max;
		u32 ssthresh, last_max_after;
	} cases[] = {
		{100, 0, 70, 100},
		// Below the previous maximum: give room up faster.
		{100, 120, 70, 85},
		{100, 100, 70, 100},
		{3, 0, 2, 3},
		{2, 10, 2, 1},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		cf.tp()->snd_cwnd = c.cwnd;
		cf.ca()->last_max_cwnd = c.last_max;
		cf.ca()->epoch_start = now();
		EXPECT_EQ(cf.ssthresh(), c.ssthresh);
		EXPECT_EQ(cf.ca()->last_max_cwnd, c.last_max_after);
		EXPECT_EQ(cf.ca()->epoch_start, 0u);
	}
}

OVTEST(tcp_cubic, cube_root)
{
	const struct {
		u64 a;
		u32 root;
	} exact[] = {
		{0, 0}, {1, 1}, {8, 2}, {27, 3}, {64, 4}, {1000, 10}, {1000000, 100}, {1ULL << 30, 1024},
	};
	for (const auto &c : exact)
		EXPECT_EQ(cubic_root(c.a), c.root);
	// Elsewhere within 1 % (and one) of the true root.
	for (u64 a = 5; a < (1ULL << 62); a = a * 7 + 3) {
		const u32 r = cubic_root(a);
		const u64 lo = u64(r) * 99 / 100, hi = u64(r) * 101 / 100 + 1;
		const u64 below = lo > 0 ? lo - 1 : 0;
		EXPECT_LE(below * below * below, a);
		EXPECT_GE((hi + 1) * (hi + 1) * (hi + 1), a);
	}
}

OVTEST(tcp_cubic, after_a_loss_the_window_returns_to_its_last_maximum_in_k_seconds)
{
	// The growth rate of a window of 70 as time goes by since the loss
	// at 100.
	const struct {
		unsigned long later;
		u32 cnt;
	} cases[] = {
		// At first the target is just above the window: one segment a
		// round.
		{0, 70},
		// K seconds on it is back at 100, and past it beyond: never
		// faster than one segment every two acknowledged.
		{4316 * 250 / 1024, 2},
		{4000, 2},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		cf.tp()->snd_cwnd = 100;
		cf.tp()->snd_ssthresh = cf.ssthresh();
		cf.tp()->snd_cwnd = cf.tp()->snd_ssthresh;
		ASSERT_EQ(cf.tp()->snd_cwnd, 70u);

		cf.ack(1);
		// K = cbrt((100 - 70) / 0.4) s = 4.22 s, in 1/1024 s.
		EXPECT_EQ(cf.ca()->bic_K, 4316u);
		EXPECT_EQ(cf.ca()->bic_origin_point, 100u);
		EXPECT_EQ(cf.ca()->epoch_start, now());
		if (c.later) {
			time_test::pass_jiffies(c.later);
			cf.ack(1);
		}
		EXPECT_EQ(cf.ca()->cnt, c.cnt);
	}
}

OVTEST(tcp_cubic, growth_in_a_round)
{
	const struct {
		u32 last_max;
		u32 cwnd_after;
	} cases[] = {
		// Before any loss: at least 5 % a round.
		{0, 105},
		// At the plateau of the last maximum the window holds.
		{100, 100},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		cf.tp()->snd_cwnd = 100;
		cf.tp()->snd_ssthresh = 50;
		cf.ca()->last_max_cwnd = c.last_max;
		for (int i = 0; i < 100; i++)
			cf.ack(1);
		EXPECT_EQ(cf.tp()->snd_cwnd, c.cwnd_after);
		EXPECT_GE(cf.ca()->cnt, 2u);
	}
}

OVTEST(tcp_cubic, the_growth_rate_is_kept_for_a_few_ticks_at_the_same_window)
{
	const struct {
		unsigned long later;
		bool kept;
	} cases[] = {{1, true}, {7, true}, {8, false}};
	for (const auto &c : cases) {
		cubic_fixture cf;
		cf.tp()->snd_cwnd = 100;
		cf.tp()->snd_ssthresh = 50;
		cf.ack(1);
		cf.ca()->cnt = 999;
		time_test::pass_jiffies(c.later);
		cf.ack(1);
		EXPECT_EQ(cf.tp()->snd_cwnd, 100u);
		EXPECT_EQ(cf.ca()->cnt == 999, c.kept);
	}
}

OVTEST(tcp_cubic, an_idle_sender_does_not_count_the_idle_time_as_growth)
{
	const struct {
		u32 epoch_ago, idle;
		u32 epoch_ago_after; // 0: the epoch starts now
		bool running;
	} cases[] = {
		{100, 40, 60, true},
		// Idle longer than the epoch ran: it starts now, never later.
		{100, 300, 0, true},
		{0, 40, 0, false},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		time_test::pass_jiffies(1000);
		cf.ca()->epoch_start = c.running ? now() - c.epoch_ago : 0;
		cf.tp()->lsndtime = now() - c.idle;
		tcp_ca_event(cf.sk(), CA_EVENT_TX_START);
		EXPECT_EQ(cf.ca()->epoch_start, c.running ? now() - c.epoch_ago_after : 0u);
		// Other events leave the epoch alone.
		tcp_ca_event(cf.sk(), CA_EVENT_CWND_RESTART);
		EXPECT_EQ(cf.ca()->epoch_start, c.running ? now() - c.epoch_ago_after : 0u);
	}
}

OVTEST(tcp_cubic, hystart_leaves_slow_start_when_the_rtt_rises)
{
	const struct {
		u32 cwnd;
		u32 delay_min, rtt;
		bool exits;
	} cases[] = {
		// The allowance is an eighth of the minimum, within 4 to 16 ms.
		{16, 10000, 14000, false},
		{16, 10000, 14001, true},
		{16, 64000, 72001, true},
		{16, 64000, 72000, false},
		{16, 200000, 216000, false},
		{16, 200000, 216001, true},
		// Below 16 segments HyStart does nothing.
		{15, 10000, 100000, false},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		struct net *net = cf.f.net();
		const unsigned long detect = netstat(net, OVRIN_MIB_TCPHYSTARTDELAYDETECT);
		const unsigned long cwnd_sum = netstat(net, OVRIN_MIB_TCPHYSTARTDELAYCWND);
		cf.tp()->snd_cwnd = c.cwnd;
		cf.tp()->snd_ssthresh = TCP_INFINITE_SSTHRESH;
		cf.sample(s32(c.delay_min));
		cf.next_round();
		// ACKs 3 ms apart form no train; the first eight samples of a round
		// are only counted.
		for (int i = 0; i < 8; i++)
			cf.sample(s32(c.rtt), 3000);
		EXPECT_EQ(cf.ca()->found, 0);
		cf.sample(s32(c.rtt), 3000);
		EXPECT_EQ(cf.ca()->found, c.exits);
		EXPECT_EQ(cf.tp()->snd_ssthresh, c.exits ? c.cwnd : u32(TCP_INFINITE_SSTHRESH));
		EXPECT_EQ(netstat(net, OVRIN_MIB_TCPHYSTARTDELAYDETECT) - detect, c.exits ? 1u : 0u);
		EXPECT_EQ(netstat(net, OVRIN_MIB_TCPHYSTARTDELAYCWND) - cwnd_sum, c.exits ? c.cwnd : 0u);
		EXPECT_EQ(cf.ca()->delay_min, c.delay_min);
	}
}

OVTEST(tcp_cubic, hystart_leaves_slow_start_when_an_ack_train_spans_half_the_rtt)
{
	// An unpaced sender with a 10 ms minimum RTT: half of it plus the
	// ACK-delay allowance is about 5 ms.
	const struct {
		u32 cwnd, spacing_us, acks;
		bool exits;
	} cases[] = {
		{32, 1000, 5, false},
		{32, 1000, 6, true},
		{32, 2000, 3, true},
		// ACKs further apart are no train.
		{32, 2001, 20, false},
		{15, 1000, 20, false},
	};
	for (const auto &c : cases) {
		cubic_fixture cf;
		struct net *net = cf.f.net();
		const unsigned long detect = netstat(net, OVRIN_MIB_TCPHYSTARTTRAINDETECT);
		cf.tp()->snd_cwnd = c.cwnd;
		cf.tp()->snd_ssthresh = TCP_INFINITE_SSTHRESH;
		cf.sample(10000);
		for (u32 i = 0; i < c.acks; i++)
			cf.sample(10000, c.spacing_us);
		EXPECT_EQ(cf.ca()->found, c.exits);
		EXPECT_EQ(cf.tp()->snd_ssthresh, c.exits ? c.cwnd : u32(TCP_INFINITE_SSTHRESH));
		EXPECT_EQ(netstat(net, OVRIN_MIB_TCPHYSTARTTRAINDETECT) - detect, c.exits ? 1u : 0u);
	}
}

OVTEST(tcp_cubic, samples_hystart_ignores)
{
	cubic_fixture cf;
	cf.tp()->snd_cwnd = 32;
	cf.tp()->snd_ssthresh = 32;
	cf.sample(10000);
	ASSERT_EQ(cf.ca()->delay_min, 10000u);
	// No RTT measured.
	cf.sample(-1);
	EXPECT_EQ(cf.ca()->delay_min, 10000u);
	// A zero RTT counts as 1 µs.
	cf.sample(0);
	EXPECT_EQ(cf.ca()->delay_min, 1u);
	cf.ca()->delay_min = 10000;

	// A reduction, and growth starts an epoch: for a second its RTTs
	// still carry the old queue.
	cf.tp()->snd_ssthresh = cf.ssthresh();
	cf.tp()->snd_cwnd = cf.tp()->snd_ssthresh;
	cf.ack(1);
	ASSERT_EQ(cf.ca()->epoch_start, now());
	time_test::pass_jiffies(249);
	cf.sample(5000);
	EXPECT_EQ(cf.ca()->delay_min, 10000u);
	time_test::pass_jiffies(1);
	cf.sample(5000);
	EXPECT_EQ(cf.ca()->delay_min, 5000u);
}

OVTEST(tcp_cubic, entering_loss_forgets_the_curve_and_the_exit)
{
	cubic_fixture cf;
	cf.tp()->snd_cwnd = 32;
	cf.tp()->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	cf.sample(10000);
	for (int i = 0; i < 6; i++)
		cf.sample(10000, 1000);
	ASSERT_EQ(cf.ca()->found, 1);
	cf.ca()->last_max_cwnd = 40;
	cf.ca()->epoch_start = now();

	tcp_set_ca_state(cf.sk(), TCP_CA_Recovery);
	EXPECT_EQ(cf.ca()->found, 1);
	tcp_set_ca_state(cf.sk(), TCP_CA_Loss);
	EXPECT_EQ(cf.ca()->found, 0);
	EXPECT_EQ(cf.ca()->last_max_cwnd, 0u);
	EXPECT_EQ(cf.ca()->epoch_start, 0u);
	EXPECT_EQ(cf.ca()->delay_min, 0u);
	EXPECT_EQ(cf.ca()->end_seq, cf.tp()->snd_nxt);
	EXPECT_EQ(cf.ca()->curr_rtt, ~0U);
}
