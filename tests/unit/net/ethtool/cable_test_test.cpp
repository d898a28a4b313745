// Cable tests over the ethtool family on a netsim device whose PHY runs
// the cable-testing driver of the simulated PHY: the TDR request's
// defaults and checks (with their texts), the refusals that come before
// any check, the "started" and "completed" notifications on "monitor"
// with the results in the order the driver reported them (a started one
// that cannot be made is logged; a test of a device in another
// namespace, started by the root of that namespace's own user namespace,
// is announced there only), and a results message that fills up.
#include "ethtool_fixture.h"
#include "nl_request.h"
#include "../../drivers/net/phy/phy_fixture.h"
#include "../../kernel/deferred.h"
#include "../../kernel/time/pass_time.h"
#include "../../mm/slab_hooks.h"
#include "../core/netdev_fixture.h"

#include <net/ethtool/netlink.h>
#include <ovrin/cred.h>
#include <ovrin/jiffies.h>
#include <ovrin/user_namespace.h>
#include <tests/fixtures/mdio/cable_phy.h>

namespace {

using ettest::get32;
using ettest::get8;
using ettest::inner;
using ettest::nlreq;
using ettest::requester;

constexpr int ADDR = 5;
constexpr u32 GENERIC_ID = 0x00c0ffee;

void no_adjust(struct net_device *)
{
}

// A started PHY of the given identifier on a bus of its own, connected to
// a netsim device, and a port listening on "monitor".
struct cable_case {
	phytest::fake_bus f;
	struct net_device *dev = nullptr;
	netsim::settings *s = nullptr;
	struct phy_device *phy = nullptr;
	genltest::port mon;
	bool ok = false;

	explicit cable_case(u32 id = cable_phy::PHY_ID, struct net *net = &init_net)
	{
		phytest::ready();
		if (cable_phy::register_driver())
			return;
		f.phy(ADDR, id);
		if (f.reg("cabletest", ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		dev = netsim::create(net);
		const struct genl_family *family = genl_family_find_byname(ETHTOOL_GENL_NAME);
		if (!phy || !dev || !family || phy_connect_direct(dev, phy, no_adjust, PHY_INTERFACE_MODE_GMII))
			return;
		s = netsim::priv_of(dev)->et;
		phy_start(phy);
		rcu_test::run_workers();
		ok = mon.open(4510, net) && !mon.join(family->mcgrp_offset);
	}
	~cable_case()
	{
		if (phy && phy->attached_dev) {
			phy_stop(phy);
			phy_disconnect(phy);
		}
		if (dev)
			netsim::destroy(dev);
		cable_phy::unregister_driver();
	}
	// Time goes by in polls of the state machine.
	void pass_ms(unsigned int ms)
	{
		for (unsigned long n = msecs_to_jiffies(ms); n; n--) {
			time_test::pass_jiffies(1);
			rcu_test::run_workers();
		}
	}
	// Long enough for a running test to end and be reported.
	void finish() { pass_ms(cable_phy::TEST_MS + 2 * jiffies_to_msecs(PHY_STATE_TIME)); }
};

// One nest of a results message: its type and up to three values.
struct item {
	int type;
	long long a, b, c;
	bool operator==(const item &o) const { return type == o.type && a == o.a && b == o.b && c == o.c; }
};

s16 get_s16(const struct nlattr *a)
{
	s16 v = -32768;
	if (a && nla_len(a) == 2)
		memcpy(&v, nla_data(a), 2);
	return v;
}

// A notification as the listener saw it.
struct notification {
	u8 cmd = 0;
	int ifindex = -1;
	int status = -1;
	bool has_results = false;
	bool nests_flagged = true;
	item items[96] = {};
	unsigned int n = 0;

	explicit notification(struct sk_buff *skb, bool tdr)
	{
		if (!skb)
			return;
		cmd = reinterpret_cast<struct genlmsghdr *>(skb->data + NLMSG_HDRLEN)->cmd;
		int head = NLMSG_HDRLEN + GENL_HDRLEN;
		auto *attrs = reinterpret_cast<struct nlattr *>(skb->data + head);
		int len = int(skb->len) - head;
		ifindex = int(get32(
			inner(nla_find(attrs, len, ETHTOOL_A_CABLE_TEST_NTF_HEADER), ETHTOOL_A_HEADER_DEV_INDEX)));
		const struct nlattr *st = nla_find(attrs, len, ETHTOOL_A_CABLE_TEST_NTF_STATUS);
		status = st ? get8(st) : -1;
		const struct nlattr *results = nla_find(attrs, len, ETHTOOL_A_CABLE_TEST_NTF_NEST);
		has_results = results;
		if (!results)
			return;
		nests_flagged = results->nla_type & NLA_F_NESTED;
		const struct nlattr *r;
		int rem;
		nla_for_each_nested(r, results, rem) {
			if (n == ARRAY_SIZE(items))
				break;
			nests_flagged &= bool(r->nla_type & NLA_F_NESTED);
			int type = nla_type(r);
			item &it = items[n++];
			it.type = type;
			if (!tdr && type == ETHTOOL_A_CABLE_NEST_RESULT)
				it = {type, get8(inner(r, 1)), get8(inner(r, 2)), 0};
			else if (!tdr)
				it = {type, get8(inner(r, 1)), get32(inner(r, 2)), 0};
			else if (type == ETHTOOL_A_CABLE_TDR_NEST_STEP)
				it = {type, get32(inner(r, 1)), get32(inner(r, 2)), get32(inner(r, 3))};
			else if (type == ETHTOOL_A_CABLE_TDR_NEST_AMPLITUDE)
				it = {type, get8(inner(r, 1)), get_s16(inner(r, 2)), 0};
			else
				it = {type, get_s16(inner(r, 1)), 0, 0};
		}
	}
};

// A TDR request's configuration nest: the attributes given (a value of -1
// leaves one out).
struct tdr_cfg {
	long first = -1, last = -1, step = -1, pair = -1;
	bool nest = true;
};

nlreq tdr_request(const struct net_device *dev, const tdr_cfg *cfg)
{
	nlreq q;
	q.header(dev);
	if (!cfg)
		return q;
	if (cfg->nest)
		q.open(ETHTOOL_A_CABLE_TEST_TDR_CFG);
	else
		q.put(ETHTOOL_A_CABLE_TEST_TDR_CFG, nullptr, 0);
	if (cfg->first >= 0)
		q.u32v(ETHTOOL_A_CABLE_TEST_TDR_CFG_FIRST, u32(cfg->first));
	if (cfg->last >= 0)
		q.u32v(ETHTOOL_A_CABLE_TEST_TDR_CFG_LAST, u32(cfg->last));
	if (cfg->step >= 0)
		q.u32v(ETHTOOL_A_CABLE_TEST_TDR_CFG_STEP, u32(cfg->step));
	if (cfg->pair >= 0)
		q.u8v(ETHTOOL_A_CABLE_TEST_TDR_CFG_PAIR, u8(cfg->pair));
	if (!cfg->nest)
		return q;
	return q.close();
}

} // namespace

OVTEST(cable_test, tdr_configuration_defaults_and_checks)
{
	static const struct {
		const char *what;
		bool with_cfg;
		tdr_cfg cfg;
		const char *text; // null: started
		u32 first, last, step;
		s8 pair;
	} cases[] = {
		{"no configuration: the defaults", false, {}, nullptr, 100, 15000, 100, -1},
		{"an empty configuration: the defaults", true, {}, nullptr, 100, 15000, 100, -1},
		{"first above last", true, {200, 100, -1, -1}, "invalid first/last parameter"},
		{"step above the span", true, {100, 200, 101, -1}, "step parameter too big"},
		{"step equal to the span", true, {100, 200, 100, -1}, nullptr, 100, 200, 100, -1},
		{"first beyond the longest cable", true, {15001, -1, -1, -1}, "invalid first parameter"},
		{"last beyond the longest cable", true, {-1, 15001, -1, -1}, "invalid last parameter"},
		{"last below the default first", true, {-1, 50, -1, -1}, "invalid first/last parameter"},
		{"step 0", true, {-1, -1, 0, -1}, "invalid step parameter"},
		{"first 0 up to the longest", true, {0, 15000, 15000, -1}, nullptr, 0, 15000, 15000, -1},
		{"pair A", true, {-1, -1, -1, 0}, nullptr, 100, 15000, 100, 0},
		{"pair D", true, {-1, -1, -1, 3}, nullptr, 100, 15000, 100, 3},
		{"pair 255: every pair", true, {-1, -1, -1, 255}, nullptr, 100, 15000, 100, -1},
		{"pair 4", true, {-1, -1, -1, 4}, "invalid pair parameter"},
		{"pair 127", true, {-1, -1, -1, 127}, "invalid pair parameter"},
		// Read as a signed byte these would be negative pairs.
		{"pair 128", true, {-1, -1, -1, 128}, "invalid pair parameter"},
		{"pair 200", true, {-1, -1, -1, 200}, "invalid pair parameter"},
		{"pair 254", true, {-1, -1, -1, 254}, "invalid pair parameter"},
		{"configuration not flagged as a nest", true, {-1, -1, -1, -1, false}, "NLA_F_NESTED is missing"},
	};
	cable_case c;
	ASSERT_TRUE(c.ok);
	requester r(4511);
	for (const auto &k : cases) {
		t->context = k.what;
		unsigned int starts = cable_phy::starts, heard = c.mon.received();
		cable_phy::last_tdr = {};
		int err = r.send(ETHTOOL_MSG_CABLE_TEST_TDR_ACT, tdr_request(c.dev, k.with_cfg ? &k.cfg : nullptr));
		if (k.text) {
			EXPECT_EQ(err, -EINVAL);
			EXPECT_STREQ(r.p.last_text, k.text);
			EXPECT_EQ(cable_phy::starts, starts);
			EXPECT_EQ(c.mon.received(), heard);
			EXPECT_EQ(c.phy->state, PHY_NOLINK);
			continue;
		}
		ASSERT_EQ(err, 0);
		EXPECT_EQ(cable_phy::starts, starts + 1);
		EXPECT_EQ(cable_phy::last_tdr.first, k.first);
		EXPECT_EQ(cable_phy::last_tdr.last, k.last);
		EXPECT_EQ(cable_phy::last_tdr.step, k.step);
		EXPECT_EQ(cable_phy::last_tdr.pair, k.pair);
		EXPECT_EQ(c.mon.received(), heard + 1);
		c.finish();
		EXPECT_EQ(c.mon.received(), heard + 2);
		EXPECT_EQ(c.phy->state, PHY_NOLINK);
	}
}

OVTEST(cable_test, started_then_completed_with_the_results_in_order)
{
	using cable_phy::AMPLITUDE_MV;
	constexpr int RES = ETHTOOL_A_CABLE_NEST_RESULT, LEN = ETHTOOL_A_CABLE_NEST_FAULT_LENGTH,
		      STEP = ETHTOOL_A_CABLE_TDR_NEST_STEP, AMP = ETHTOOL_A_CABLE_TDR_NEST_AMPLITUDE,
		      PULSE = ETHTOOL_A_CABLE_TDR_NEST_PULSE;
	static const item plain[] = {
		{RES, ETHTOOL_A_CABLE_PAIR_A, ETHTOOL_A_CABLE_RESULT_CODE_OK, 0},
		{RES, ETHTOOL_A_CABLE_PAIR_B, ETHTOOL_A_CABLE_RESULT_CODE_OPEN, 0},
		{RES, ETHTOOL_A_CABLE_PAIR_C, ETHTOOL_A_CABLE_RESULT_CODE_SAME_SHORT, 0},
		{RES, ETHTOOL_A_CABLE_PAIR_D, ETHTOOL_A_CABLE_RESULT_CODE_OK, 0},
		{LEN, ETHTOOL_A_CABLE_PAIR_B, cable_phy::OPEN_CM, 0},
		{LEN, ETHTOOL_A_CABLE_PAIR_C, cable_phy::SHORT_CM, 0},
	};
	// Pair B from 4 m to 20 m by 8 m: the open at 12.5 m shows at 12 m.
	static const item tdr_b[] = {
		{PULSE, cable_phy::PULSE_MV, 0, 0},  {STEP, 400, 2000, 800},
		{AMP, ETHTOOL_A_CABLE_PAIR_B, 0, 0}, {AMP, ETHTOOL_A_CABLE_PAIR_B, AMPLITUDE_MV, 0},
		{AMP, ETHTOOL_A_CABLE_PAIR_B, 0, 0},
	};
	// Every pair from 0 to 16 m: C's short at 8 m shows at 8 m.
	static const item tdr_all[] = {
		{PULSE, cable_phy::PULSE_MV, 0, 0},
		{STEP, 0, 1600, 800},
		{AMP, 0, 0, 0},
		{AMP, 1, 0, 0},
		{AMP, 2, 0, 0},
		{AMP, 3, 0, 0},
		{AMP, 0, 0, 0},
		{AMP, 1, AMPLITUDE_MV, 0},
		{AMP, 2, -AMPLITUDE_MV, 0},
		{AMP, 3, 0, 0},
		{AMP, 0, 0, 0},
		{AMP, 1, 0, 0},
		{AMP, 2, 0, 0},
		{AMP, 3, 0, 0},
	};
	static const tdr_cfg cfg_b = {400, 2000, 800, ETHTOOL_A_CABLE_PAIR_B}, cfg_all = {0, 1600, 400, 255};
	static const struct {
		const char *what;
		bool tdr;
		const tdr_cfg *cfg;
		const item *want;
		unsigned int n;
	} cases[] = {
		{"plain", false, nullptr, plain, ARRAY_SIZE(plain)},
		{"TDR of pair B", true, &cfg_b, tdr_b, ARRAY_SIZE(tdr_b)},
		{"TDR of every pair", true, &cfg_all, tdr_all, ARRAY_SIZE(tdr_all)},
	};
	cable_case c;
	ASSERT_TRUE(c.ok);
	requester r(4512);
	for (const auto &k : cases) {
		t->context = k.what;
		u8 ntf = k.tdr ? ETHTOOL_MSG_CABLE_TEST_TDR_NTF : ETHTOOL_MSG_CABLE_TEST_NTF;
		unsigned int heard = c.mon.received(), begins = c.s->begins, completes = c.s->completes;
		int err = k.tdr ? r.send(ETHTOOL_MSG_CABLE_TEST_TDR_ACT, tdr_request(c.dev, k.cfg))
				: r.send(ETHTOOL_MSG_CABLE_TEST_ACT, nlreq().header(c.dev));
		ASSERT_EQ(err, 0);
		// The driver's bracket was around the start.
		EXPECT_EQ(c.s->begins, begins + 1);
		EXPECT_EQ(c.s->completes, completes + 1);
		ASSERT_EQ(c.mon.received(), heard + 1);
		{
			notification n(c.mon.message(0), k.tdr);
			EXPECT_EQ(n.cmd, ntf);
			EXPECT_EQ(n.ifindex, c.dev->ifindex);
			EXPECT_EQ(n.status, ETHTOOL_A_CABLE_TEST_NTF_STATUS_STARTED);
			EXPECT_FALSE(n.has_results);
		}
		EXPECT_EQ(c.phy->state, PHY_CABLETEST);
		EXPECT_TRUE(netif_testing(c.dev));
		// Nothing more until the driver's time is up.
		c.pass_ms(cable_phy::TEST_MS - jiffies_to_msecs(PHY_STATE_TIME));
		EXPECT_EQ(c.mon.received(), heard + 1);
		c.finish();
		ASSERT_EQ(c.mon.received(), heard + 2);
		notification n(c.mon.message(0), k.tdr);
		EXPECT_EQ(n.cmd, ntf);
		EXPECT_EQ(n.ifindex, c.dev->ifindex);
		EXPECT_EQ(n.status, ETHTOOL_A_CABLE_TEST_NTF_STATUS_COMPLETED);
		EXPECT_TRUE(n.has_results);
		EXPECT_TRUE(n.nests_flagged);
		ASSERT_EQ(n.n, k.n);
		for (unsigned int i = 0; i < k.n; i++) {
			EXPECT_EQ(n.items[i].type, k.want[i].type);
			EXPECT_EQ(n.items[i].a, k.want[i].a);
			EXPECT_EQ(n.items[i].b, k.want[i].b);
			EXPECT_EQ(n.items[i].c, k.want[i].c);
		}
		EXPECT_FALSE(netif_testing(c.dev));
		EXPECT_TRUE(c.phy->skb == nullptr);
	}
}

OVTEST(cable_test, refusals_come_before_any_check_and_tell_nobody)
{
	enum setup { NO_PHY, UNPRIVILEGED, NO_PHY_LAYER, RUNNING, BEGIN_FAILS };
	static const tdr_cfg bad = {20000, -1, -1, 9};
	static const struct {
		const char *what;
		setup how;
		bool tdr;
		const tdr_cfg *cfg;
		int expect;
		const char *text;
	} cases[] = {
		{"no PHY", NO_PHY, false, nullptr, -EOPNOTSUPP, nullptr},
		{"no PHY, TDR with a bad configuration", NO_PHY, true, &bad, -EOPNOTSUPP, nullptr},
		{"unprivileged", UNPRIVILEGED, false, nullptr, -EPERM, nullptr},
		{"unprivileged, TDR", UNPRIVILEGED, true, nullptr, -EPERM, nullptr},
		{"no PHY layer", NO_PHY_LAYER, false, nullptr, -EOPNOTSUPP, nullptr},
		{"no PHY layer, TDR", NO_PHY_LAYER, true, nullptr, -EOPNOTSUPP, nullptr},
		{"a test running", RUNNING, false, nullptr, -EBUSY, "PHY already performing a test"},
		{"a test running, TDR", RUNNING, true, nullptr, -EBUSY, "PHY already performing a test"},
		{"the driver's bracket refuses", BEGIN_FAILS, true, nullptr, -EIO, nullptr},
	};
	cable_case c;
	ASSERT_TRUE(c.ok);
	struct net_device *plain = netsim::create(&init_net);
	ASSERT_TRUE(plain != nullptr);
	requester r(4513);
	for (const auto &k : cases) {
		t->context = k.what;
		struct net_device *dev = k.how == NO_PHY ? plain : c.dev;
		netsim::settings *s = netsim::priv_of(dev)->et;
		if (k.how == RUNNING) {
			ASSERT_EQ(r.send(ETHTOOL_MSG_CABLE_TEST_ACT, nlreq().header(c.dev)), 0);
		}
		if (k.how == NO_PHY_LAYER)
			ethtool_set_ethtool_phy_ops(nullptr);
		if (k.how == BEGIN_FAILS)
			s->begin_result = -EIO;
		unsigned int starts = cable_phy::starts, heard = c.mon.received(), begins = s->begins;
		int err;
		{
			unsigned long long caps = stub_caps_denied;
			if (k.how == UNPRIVILEGED)
				stub_caps_denied |= 1ULL << CAP_NET_ADMIN;
			err = k.tdr ? r.send(ETHTOOL_MSG_CABLE_TEST_TDR_ACT, tdr_request(dev, k.cfg))
				    : r.send(ETHTOOL_MSG_CABLE_TEST_ACT, nlreq().header(dev));
			stub_caps_denied = caps;
		}
		ethtool_set_ethtool_phy_ops(&phy_ethtool_phy_ops);
		s->begin_result = 0;
		EXPECT_EQ(err, k.expect);
		if (k.text)
			EXPECT_STREQ(r.p.last_text, k.text);
		EXPECT_EQ(cable_phy::starts, starts);
		EXPECT_EQ(c.mon.received(), heard);
		// The driver was asked for nothing unless a start was near.
		EXPECT_EQ(s->begins - begins, k.how == RUNNING || k.how == BEGIN_FAILS ? 1u : 0u);
		if (k.how == RUNNING)
			c.finish();
		EXPECT_FALSE(netif_testing(c.dev));
	}
	netsim::destroy(plain);
}

OVTEST(cable_test, a_phy_driver_without_cable_tests)
{
	static const struct {
		bool tdr;
		const char *text;
	} cases[] = {
		{false, "PHY driver does not support cable testing"},
		{true, "PHY driver does not support cable test TDR"},
	};
	cable_case c(GENERIC_ID);
	ASSERT_TRUE(c.ok);
	ASSERT_TRUE(phy_driver_is_genphy(c.phy));
	requester r(4514);
	for (const auto &k : cases) {
		t->context = k.text;
		int err = k.tdr ? r.send(ETHTOOL_MSG_CABLE_TEST_TDR_ACT, tdr_request(c.dev, nullptr))
				: r.send(ETHTOOL_MSG_CABLE_TEST_ACT, nlreq().header(c.dev));
		EXPECT_EQ(err, -EOPNOTSUPP);
		EXPECT_STREQ(r.p.last_text, k.text);
		EXPECT_EQ(c.mon.received(), 0u);
	}
}

OVTEST(cable_test, a_full_results_message_keeps_the_results_that_fit)
{
	cable_case c;
	ASSERT_TRUE(c.ok);
	// Without a message a driver's result is refused, not followed.
	EXPECT_EQ(ethnl_cable_test_result(c.phy, ETHTOOL_A_CABLE_PAIR_A, ETHTOOL_A_CABLE_RESULT_CODE_OK), -EMSGSIZE);
	ASSERT_EQ(ethnl_cable_test_alloc(c.phy, ETHTOOL_MSG_CABLE_TEST_NTF), 0);
	struct sk_buff *skb = c.phy->skb;
	ASSERT_TRUE(skb != nullptr);
	unsigned int n = 0;
	int err;
	while ((err = ethnl_cable_test_fault_length(c.phy, u8(n % 4), n)) == 0 && n < 10000)
		n++;
	EXPECT_EQ(err, -EMSGSIZE);
	EXPECT_TRUE(n > 500);
	// Every result that went in is whole, and nothing of the refused one
	// stayed.
	const u8 *first = static_cast<const u8 *>(nla_data(c.phy->nest));
	EXPECT_EQ(unsigned(skb_tail_pointer(skb) - first), n * unsigned(nla_total_size(2 * nla_total_size(4))));
	unsigned int seen = 0;
	bool ordered = true;
	for (const u8 *p = first; p < skb_tail_pointer(skb); seen++) {
		auto *a = reinterpret_cast<const struct nlattr *>(p);
		ordered &= get32(inner(a, ETHTOOL_A_CABLE_FAULT_LENGTH_CM)) == seen &&
			   get8(inner(a, ETHTOOL_A_CABLE_FAULT_LENGTH_PAIR)) == seen % 4;
		p += NLA_ALIGN(a->nla_len);
	}
	EXPECT_EQ(seen, n);
	EXPECT_TRUE(ordered);
	ethnl_cable_test_free(c.phy);
	EXPECT_TRUE(c.phy->skb == nullptr);
	EXPECT_EQ(c.mon.received(), 0u);
}

OVTEST(cable_test, a_started_notification_that_cannot_be_made_is_logged)
{
	cable_case c;
	ASSERT_TRUE(c.ok);
	stub_slab_fail_next(1);
	ovtest_capture_start();
	ethnl_cable_test_started(c.phy, ETHTOOL_MSG_CABLE_TEST_NTF);
	ovtest_capture_stop();
	stub_slab_fail_next(0);
	EXPECT_LOGGED("ethnl_cable_test_started: Error -ENOMEM");
	EXPECT_EQ(c.mon.received(), 0u);
	// Made, it reaches the listener with the device's header.
	ethnl_cable_test_started(c.phy, ETHTOOL_MSG_CABLE_TEST_TDR_NTF);
	ASSERT_EQ(c.mon.received(), 1u);
	notification n(c.mon.message(0), true);
	EXPECT_EQ(n.cmd, ETHTOOL_MSG_CABLE_TEST_TDR_NTF);
	EXPECT_EQ(n.ifindex, c.dev->ifindex);
	EXPECT_EQ(n.status, ETHTOOL_A_CABLE_TEST_NTF_STATUS_STARTED);
}

OVTEST(cable_test, root_of_a_new_user_namespace_tests_its_own_device)
{
	static struct user_namespace child;
	child = init_user_ns;
	child.level = 1;
	child.parent = &init_user_ns;
	child.owner = GLOBAL_ROOT_UID;
	struct net *owned = copy_net_ns(CF_NEW_NET_NS, &child, &init_net);
	ASSERT_TRUE(!IS_ERR(owned));
	// Credentials with every capability, in the child namespace only.
	struct cred *in_child = prepare_creds();
	ASSERT_TRUE(in_child != nullptr);
	put_user_ns(in_child->user_ns);
	in_child->user_ns = get_user_ns(&child);
	{
		cable_case c(cable_phy::PHY_ID, owned);
		EXPECT_TRUE(c.ok);
		genltest::port outside(4515);
		const struct genl_family *family = genl_family_find_byname(ETHTOOL_GENL_NAME);
		EXPECT_EQ(family && outside.sock ? outside.join(family->mcgrp_offset) : -1, 0);
		requester r(4516, owned);
		const struct cred *old = override_creds(in_child);
		int err = r.send(ETHTOOL_MSG_CABLE_TEST_ACT, nlreq().header(c.dev));
		revert_creds(old);
		EXPECT_EQ(err, 0);
		EXPECT_EQ(c.mon.received(), 1u);
		c.finish();
		EXPECT_EQ(c.mon.received(), 2u);
		notification n(c.mon.message(0), false);
		EXPECT_EQ(n.status, ETHTOOL_A_CABLE_TEST_NTF_STATUS_COMPLETED);
		EXPECT_EQ(n.ifindex, c.dev->ifindex);
		// Listeners of the initial namespace heard neither.
		EXPECT_EQ(outside.received(), 0u);
	}
	put_cred(in_child);
	put_net(owned);
	netdevtest::finish_cleanups();
}
