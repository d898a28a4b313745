// The rate estimator (its parameters, convergence in simulated time, the
// averages kept when replaced) and the statistics dump's 64-bit forms.
#include "tc_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/jiffies.h>

using namespace tctest;

namespace {

struct rate_attr {
	alignas(4) u8 buf[NLA_HDRLEN + 4] = {};
	struct nlattr *a() { return reinterpret_cast<struct nlattr *>(buf); }
	rate_attr(s8 interval, u8 ewma_log, int len = 2)
	{
		a()->nla_type = TCA_RATE;
		a()->nla_len = u16(NLA_HDRLEN + len);
		buf[NLA_HDRLEN] = u8(interval);
		buf[NLA_HDRLEN + 1] = ewma_log;
	}
};

// One period of an estimator with that interval.
unsigned long period(s8 interval)
{
	return static_cast<unsigned long>(GEN_ESTIMATOR_BASE_TICKS) << (interval + 2);
}

// The nested statistics a dump wrote into skb from its start.
const struct nlattr *nested(struct sk_buff *skb, int type)
{
	auto *st = reinterpret_cast<const struct nlattr *>(skb->data);
	if (st->nla_type == TCA_PAD)
		st = reinterpret_cast<const struct nlattr *>(skb->data + NLA_ALIGN(st->nla_len));
	return nla_find(static_cast<const struct nlattr *>(nla_data(st)), nla_len(st), type);
}

// An estimator over b, killed with its owner.
struct estimator {
	struct gnet_stats_basic_packed b = {};
	struct net_rate_estimator *est = nullptr;
	int make(s8 interval, u8 ewma_log)
	{
		rate_attr opt(interval, ewma_log);
		return gen_new_estimator(&b, nullptr, &est, nullptr, nullptr, opt.a());
	}
	int replace(s8 interval, u8 ewma_log)
	{
		rate_attr opt(interval, ewma_log);
		return gen_replace_estimator(&b, nullptr, &est, nullptr, nullptr, opt.a());
	}
	// One period's bytes and packets, then the tick that ends it.
	void period(u64 bytes, u64 packets)
	{
		b.bytes += bytes;
		b.packets += packets;
		est->timer.function(&est->timer);
	}
	u64 bps()
	{
		u64 bps = 0, pps = 0;
		gen_estimator_read(&est, &bps, &pps);
		return bps;
	}
	~estimator() { gen_kill_estimator(&est); }
};

} // namespace

OVTEST(gen_estimator, parameters_out_of_range_are_refused)
{
	const struct {
		const char *name;
		s8 interval;
		u8 ewma;
		int len;
		int err;
	} rows[] = {
		{"interval -3", -3, 1, 2, -EINVAL}, {"interval 4", 4, 1, 2, -EINVAL},
		{"ewma 0", 0, 0, 2, -EINVAL},	    {"ewma 31", 0, 31, 2, -EINVAL},
		{"one byte", 0, 1, 1, -EINVAL},	    {"interval -2, ewma 30", -2, 30, 2, 0},
		{"interval 3, ewma 1", 3, 1, 2, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		struct gnet_stats_basic_packed b = {};
		struct net_rate_estimator *est = nullptr;
		rate_attr opt(row.interval, row.ewma, row.len);
		EXPECT_EQ(gen_new_estimator(&b, nullptr, &est, nullptr, nullptr, opt.a()), row.err);
		EXPECT_EQ(est != nullptr, row.err == 0);
		if (est)
			EXPECT_EQ(est->intvl_log, u8(row.interval + 2));
		gen_kill_estimator(&est);
		EXPECT_EQ(est, nullptr);
	}
}

OVTEST(gen_estimator, a_steady_rate_converges_and_survives_replacement)
{
	estimator e;
	ASSERT_EQ(e.make(0, 2), 0);
	EXPECT_EQ(e.bps(), 0u);
	// Interval 0: a period of 248 ticks (about a second), the timer
	// armed for its end and firing there.
	EXPECT_EQ(e.est->timer.expires, jiffies + period(0));
	e.b.bytes += 1000000;
	time_test::pass_jiffies(period(0) + 8);
	EXPECT_EQ(e.est->last_bytes, 1000000u);
	EXPECT_GE(e.est->timer.expires, jiffies);
	// A million bytes and a thousand packets a period: the averages
	// settle on them (scaled by 256).
	for (int i = 0; i < 80; i++)
		e.period(1000000, 1000);
	u64 bps = 0, pps = 0;
	ASSERT_TRUE(gen_estimator_read(&e.est, &bps, &pps));
	EXPECT_EQ(bps, 1000000u);
	EXPECT_EQ(pps, 1000u);
	EXPECT_GE(e.est->avbps, 256000000u);
	EXPECT_LT(e.est->avbps, 256000000u + 256);

	// Another period and weight: the averages carry over, and half a
	// million bytes per half period is the same rate.
	ASSERT_EQ(e.replace(-1, 3), 0);
	EXPECT_EQ(e.bps(), 1000000u);
	EXPECT_EQ(e.est->intvl_log, 1);
	EXPECT_EQ(e.est->timer.expires, jiffies + period(-1));
	for (int i = 0; i < 20; i++)
		e.period(500000, 500);
	EXPECT_EQ(e.bps(), 1000000u);
	// Halved traffic halves the estimate.
	for (int i = 0; i < 200; i++)
		e.period(250000, 250);
	EXPECT_EQ(e.bps(), 500000u);
	gen_kill_estimator(&e.est);
	EXPECT_FALSE(gen_estimator_read(&e.est, &bps, &pps));
	EXPECT_FALSE(gen_estimator_active(&e.est));
}

OVTEST(gen_stats, counters_past_32_bits_add_their_64_bit_forms)
{
	const struct {
		const char *name;
		u64 packets;
		u64 avbps;
		u32 basic_packets;
		bool pkt64;
		u32 bps;
		bool est64;
	} rows[] = {
		{"small", 5, u64(1000) << 8, 5, false, 1000, false},
		{"2^32 packets", 1ULL << 32, 0, 0, true, 0, false},
		{"2^32 bytes per second", 7, (1ULL << 32) << 8, 7, false, 0xFFFFFFFFU, true},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		estimator e;
		e.b.bytes = 1234;
		e.b.packets = row.packets;
		ASSERT_EQ(e.make(0, 1), 0);
		struct gnet_stats_basic_packed &b = e.b;
		struct net_rate_estimator *&est = e.est;
		est->avbps = row.avbps;
		struct sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
		struct gnet_dump d;
		ASSERT_EQ(gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, 0, nullptr, &d, TCA_PAD), 0);
		ASSERT_EQ(gnet_stats_copy_basic(nullptr, &d, nullptr, &b), 0);
		ASSERT_EQ(gnet_stats_copy_rate_est(&d, &est), 0);
		ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
		const struct nlattr *basic = nested(skb, TCA_STATS_BASIC);
		ASSERT_TRUE(basic);
		EXPECT_EQ(static_cast<const struct gnet_stats_basic *>(nla_data(basic))->packets, row.basic_packets);
		const struct nlattr *pkt64 = nested(skb, TCA_STATS_PKT64);
		EXPECT_EQ(pkt64 != nullptr, row.pkt64);
		if (pkt64) {
			u64 full;
			memcpy(&full, nla_data(pkt64), sizeof full);
			EXPECT_EQ(full, row.packets);
		}
		const struct nlattr *rate = nested(skb, TCA_STATS_RATE_EST);
		ASSERT_TRUE(rate);
		EXPECT_EQ(static_cast<const struct gnet_stats_rate_est *>(nla_data(rate))->bps, row.bps);
		const struct nlattr *est64 = nested(skb, TCA_STATS_RATE_EST64);
		EXPECT_EQ(est64 != nullptr, row.est64);
		if (est64) {
			struct gnet_stats_rate_est64 r64;
			memcpy(&r64, nla_data(est64), sizeof r64);
			EXPECT_EQ(r64.bps, 1ULL << 32);
		}
		kfree_skb(skb);
	}
}
