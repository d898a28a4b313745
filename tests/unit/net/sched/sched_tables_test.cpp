// Rate tables (the exact size, sharing by content), size tables (the
// scheduling length of a packet, refusals), the watchdog's armed window
// and /proc/net/psched.
#include "tc_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

using namespace tctest;

namespace {

// A TCA_STAB-like attribute built in a buffer: a nest holding the base
// and, when given, the data.
struct stab_attr {
	alignas(4) u8 buf[256] = {};
	struct nlattr *nest() { return reinterpret_cast<struct nlattr *>(buf); }
	stab_attr(const struct tc_sizespec &s, const u16 *data, size_t n)
	{
		size_t at = NLA_HDRLEN;
		put(at, TCA_STAB_BASE, &s, sizeof s);
		if (data)
			put(at, TCA_STAB_DATA, data, n * sizeof(u16));
		nest()->nla_type = TCA_STAB;
		nest()->nla_len = u16(at);
	}
	void put(size_t &at, u16 type, const void *data, size_t n)
	{
		auto *a = reinterpret_cast<struct nlattr *>(buf + at);
		a->nla_type = type;
		a->nla_len = u16(NLA_HDRLEN + n);
		memcpy(buf + at + NLA_HDRLEN, data, n);
		at += NLA_ALIGN(NLA_HDRLEN + n);
	}
};

struct rtab_attr {
	alignas(4) u8 buf[NLA_HDRLEN + 1100] = {};
	struct nlattr *a() { return reinterpret_cast<struct nlattr *>(buf); }
	explicit rtab_attr(size_t n, u32 fill = 7)
	{
		a()->nla_len = u16(NLA_HDRLEN + n);
		for (size_t i = 0; i + 4 <= n; i += 4)
			memcpy(buf + NLA_HDRLEN + i, &fill, 4);
	}
};

unsigned int scheduled_len(const struct qdisc_size_table *stab, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(len + 16, GFP_KERNEL);
	skb_put(skb, len);
	__qdisc_calculate_pkt_len(skb, stab);
	unsigned int got = qdisc_pkt_len(skb);
	kfree_skb(skb);
	return got;
}

} // namespace

OVTEST(sched_tables, a_rate_table_is_exactly_1024_bytes_and_shared_by_content)
{
	struct tc_ratespec r = {};
	r.cell_log = 3;
	r.rate = 125000;
	r.linklayer = TC_LINKLAYER_ETHERNET;
	const size_t wrong[] = {1020, 1028};
	for (size_t n : wrong) {
		rtab_attr bad(n);
		EXPECT_EQ(qdisc_get_rtab(&r, bad.a(), nullptr), nullptr);
	}
	struct tc_ratespec zero_rate = r;
	zero_rate.rate = 0;
	rtab_attr good(1024);
	EXPECT_EQ(qdisc_get_rtab(&zero_rate, good.a(), nullptr), nullptr);

	struct qdisc_rate_table *a = qdisc_get_rtab(&r, good.a(), nullptr);
	struct qdisc_rate_table *b = qdisc_get_rtab(&r, good.a(), nullptr);
	rtab_attr other(1024, 9);
	struct qdisc_rate_table *c = qdisc_get_rtab(&r, other.a(), nullptr);
	ASSERT_TRUE(a && c);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->refcnt, 2);
	EXPECT_NE(a, c);
	qdisc_put_rtab(b);
	EXPECT_EQ(a->refcnt, 1);
	qdisc_put_rtab(a);
	qdisc_put_rtab(c);
	// Gone with its last user: asking again makes a fresh one.
	struct qdisc_rate_table *d = qdisc_get_rtab(&r, good.a(), nullptr);
	ASSERT_TRUE(d);
	EXPECT_EQ(d->refcnt, 1);
	qdisc_put_rtab(d);
}

OVTEST(sched_tables, an_unaware_link_layer_is_detected_from_the_table)
{
	// Equal times at both ends of one 48-byte cell: ATM.  Rising
	// times, or a fast rate: Ethernet.
	struct tc_ratespec r = {};
	r.cell_log = 3;
	r.rate = 125000;
	rtab_attr atm(1024, 5);
	struct tc_ratespec asked = r;
	struct qdisc_rate_table *tab = qdisc_get_rtab(&asked, atm.a(), nullptr);
	ASSERT_TRUE(tab);
	EXPECT_EQ(asked.linklayer, TC_LINKLAYER_ATM);
	EXPECT_EQ(tab->rate.linklayer, TC_LINKLAYER_UNAWARE);
	qdisc_put_rtab(tab);
	struct tc_ratespec fast = r;
	fast.rate = 12500001;
	tab = qdisc_get_rtab(&fast, atm.a(), nullptr);
	ASSERT_TRUE(tab);
	EXPECT_EQ(fast.linklayer, TC_LINKLAYER_ETHERNET);
	qdisc_put_rtab(tab);
}

OVTEST(sched_tables, a_rate_becomes_a_multiplier_and_shift)
{
	const struct {
		u64 rate;
		u64 len;
		u64 ns;
	} rows[] = {
		{125000000, 1500, 12000}, // 1 Gbit/s
		{125000, 1500, 12000000}, // 1 Mbit/s
		{1, 1, 1000000000},
	};
	for (const auto &row : rows) {
		struct tc_ratespec conf = {};
		struct psched_ratecfg r;
		psched_ratecfg_precompute(&r, &conf, row.rate);
		EXPECT_EQ(r.rate_bytes_ps, row.rate);
		EXPECT_TRUE(r.mult & (1U << 31));
		u64 ns = (row.len * r.mult) >> r.shift;
		EXPECT_LE(ns, row.ns);
		EXPECT_GE(ns + 1, row.ns);
	}
}

OVTEST(sched_tables, a_size_table_gives_the_scheduling_length)
{
	struct tc_sizespec s = {};
	s.cell_log = 6;
	s.tsize = 4;
	const u16 data[4] = {1, 2, 3, 4};
	stab_attr attr(s, data, 4);
	struct qdisc_size_table *stab = qdisc_get_stab(attr.nest(), nullptr);
	ASSERT_TRUE(!IS_ERR(stab));
	// 300 bytes is slot 4, past the table: last entry once, then entry 0.
	EXPECT_EQ(scheduled_len(stab, 300), 5u);
	EXPECT_EQ(scheduled_len(stab, 100), 2u);
	// The same contents share the table.
	struct qdisc_size_table *again = qdisc_get_stab(attr.nest(), nullptr);
	EXPECT_EQ(again, stab);
	EXPECT_EQ(stab->refcnt, 2);
	qdisc_put_stab(again);
	qdisc_put_stab(stab);

	// size_log shifts the result; without a table only the overhead
	// counts, and a length below 1 is 1.
	s.size_log = 2;
	stab_attr shifted(s, data, 4);
	stab = qdisc_get_stab(shifted.nest(), nullptr);
	ASSERT_TRUE(!IS_ERR(stab));
	EXPECT_EQ(scheduled_len(stab, 300), 20u);
	qdisc_put_stab(stab);
	struct tc_sizespec flat = {};
	flat.overhead = 24;
	stab_attr plain(flat, nullptr, 0);
	stab = qdisc_get_stab(plain.nest(), nullptr);
	ASSERT_TRUE(!IS_ERR(stab));
	EXPECT_EQ(scheduled_len(stab, 60), 84u);
	qdisc_put_stab(stab);
	flat.overhead = -100;
	stab_attr negative(flat, nullptr, 0);
	stab = qdisc_get_stab(negative.nest(), nullptr);
	ASSERT_TRUE(!IS_ERR(stab));
	EXPECT_EQ(scheduled_len(stab, 60), 1u);
	EXPECT_EQ(scheduled_len(stab, 0), 1u);
	qdisc_put_stab(stab);
}

OVTEST(sched_tables, malformed_size_tables_are_refused)
{
	const u16 data[4] = {1, 2, 3, 4};
	struct tc_sizespec s = {};
	s.tsize = 4;
	struct tc_sizespec big_log = {};
	big_log.cell_log = 31;
	const struct {
		const char *name;
		struct tc_sizespec spec;
		const u16 *data;
		size_t n;
	} rows[] = {
		{"no data", s, nullptr, 0},
		{"data of another size", s, data, 3},
		{"a log above 30", big_log, nullptr, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		stab_attr attr(row.spec, row.data, row.n);
		EXPECT_EQ(PTR_ERR(qdisc_get_stab(attr.nest(), nullptr)), long(-EINVAL));
	}
	t->context = nullptr;
	// Without the base.
	stab_attr empty(s, nullptr, 0);
	empty.nest()->nla_len = NLA_HDRLEN;
	EXPECT_EQ(PTR_ERR(qdisc_get_stab(empty.nest(), nullptr)), long(-EINVAL));
}

OVTEST(sched_tables, the_watchdog_is_not_restarted_inside_its_armed_window)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, 0x10000, "pfifo"), 0);
	struct qdisc_watchdog wd;
	qdisc_watchdog_init(&wd, sim.root());
	u64 at = ktime_get_ns() + 1000000000ULL;
	qdisc_watchdog_schedule_range_ns(&wd, at, 1000);
	EXPECT_EQ(wd.last_expires, at);
	EXPECT_TRUE(hrtimer_is_queued(&wd.timer));
	// Asked for a little earlier with room to spare: the armed expiry
	// lies in [at - 500, at + 500].
	qdisc_watchdog_schedule_range_ns(&wd, at - 500, 1000);
	EXPECT_EQ(wd.last_expires, at);
	// Later than the armed one: armed again.
	qdisc_watchdog_schedule_range_ns(&wd, at + 10, 1000);
	EXPECT_EQ(wd.last_expires, at + 10);
	qdisc_watchdog_cancel(&wd);
	EXPECT_FALSE(hrtimer_is_queued(&wd.timer));
	// Not armed at all on a deactivated root.
	set_bit(__QDISC_STATE_DEACTIVATED, &sim.root()->state);
	qdisc_watchdog_schedule_range_ns(&wd, at + 20, 0);
	EXPECT_FALSE(hrtimer_is_queued(&wd.timer));
	clear_bit(__QDISC_STATE_DEACTIVATED, &sim.root()->state);
}

OVTEST(sched_tables, psched_gives_the_scheduler_time_units)
{
	proctest::shared_mount m;
	static char text[128];
	static long got;
	child_fixture::in_child([] { got = proctest::pm->read("net/psched", text, sizeof text); });
	ASSERT_TRUE(got > 0);
	char want[64];
	snprintf(want, sizeof want, "000003e8 00000040 000f4240 %08x\n", unsigned(1000000000U / hrtimer_resolution));
	EXPECT_STREQ(text, want);
}
