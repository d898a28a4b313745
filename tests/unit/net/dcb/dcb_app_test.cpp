// The DCB application table: CEE set, replace and delete in place, IEEE
// entries keyed with their priority, the DSCP and default-priority maps
// (out-of-range entries and other devices left out), the event chain and
// its record, and a device's entries leaving with it.
#include "../socket_fixture.h"
#include "../../../fixtures/netsim/netsim.h"

#include <ovrin/dcbnl.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>

namespace {

// What the DCB event chain told, and the last record.
struct listener {
	struct notifier_block nb = {};
	int events = 0;
	unsigned long last_event = 0;
	struct dcb_app_type last = {};
	static int call(struct notifier_block *nb, unsigned long event, void *data)
	{
		auto *l = container_of(nb, struct listener, nb);
		l->events++;
		l->last_event = event;
		l->last = *static_cast<struct dcb_app_type *>(data);
		return NOTIFY_OK;
	}
	listener()
	{
		nb.notifier_call = call;
		register_dcbevent_notifier(&nb);
	}
	~listener() { unregister_dcbevent_notifier(&nb); }
	listener(const listener &) = delete;
};

// The entries of a device in the table, newest first.
int entries(struct net_device *dev, struct dcb_app *out = nullptr, int max = 0)
{
	int n = 0;
	struct dcb_app_type *e;
	list_for_each_entry(e, &dcb_app_list, list) {
		if (e->ifindex != dev->ifindex)
			continue;
		if (n < max)
			out[n] = e->app;
		n++;
	}
	return n;
}

// A netsim device for the case, its entries removed with it.
struct dcb_dev {
	struct net_device *dev;
	dcb_dev() : dev(netsim::create(&init_net)) { dcbnl_init(); }
	~dcb_dev()
	{
		if (dev)
			netsim::destroy(dev);
	}
	dcb_dev(const dcb_dev &) = delete;
};

constexpr struct dcbnl_rtnl_ops no_dcbx_ops = {};

// Leaves a pattern on the stack below the caller's frame, where the next
// call's locals will lie.
noinline void dirty_stack()
{
	volatile u8 junk[512];
	for (auto &b : junk)
		b = 0xa5;
}

} // namespace

OVTEST(dcb_app, cee_set_adds_replaces_in_place_and_deletes_announcing_each)
{
	socktest::session s;
	dcb_dev d;
	ASSERT_TRUE(d.dev != nullptr);
	listener l;
	netsim::priv_of(d.dev)->dcb.dcbx = DCB_CAP_DCBX_HOST | DCB_CAP_DCBX_VER_CEE;
	struct dcb_app got[4];

	// Priority 0 for an absent application: nothing changes, yet the chain hears.
	struct dcb_app app = {.selector = 0, .priority = 0, .protocol = 0x8906};
	EXPECT_EQ(dcb_setapp(d.dev, &app), 0);
	EXPECT_EQ(entries(d.dev), 0);
	EXPECT_EQ(l.events, 1);
	EXPECT_EQ(l.last_event, DCB_APP_EVENT);

	app.priority = 5;
	EXPECT_EQ(dcb_setapp(d.dev, &app), 0);
	app.priority = 3;
	EXPECT_EQ(dcb_setapp(d.dev, &app), 0);
	ASSERT_EQ(entries(d.dev, got, 4), 1);
	EXPECT_EQ(got[0].priority, 3);
	EXPECT_EQ(dcb_getapp(d.dev, &app), 3);
	EXPECT_EQ(l.events, 3);
	EXPECT_EQ(l.last.ifindex, d.dev->ifindex);
	EXPECT_EQ(l.last.app.priority, 3);
	EXPECT_EQ(l.last.app.protocol, 0x8906);
	EXPECT_EQ(l.last.dcbx, DCB_CAP_DCBX_HOST | DCB_CAP_DCBX_VER_CEE);

	// Another selector is another application.
	struct dcb_app port = {.selector = 1, .priority = 6, .protocol = 0x8906};
	EXPECT_EQ(dcb_setapp(d.dev, &port), 0);
	EXPECT_EQ(entries(d.dev), 2);
	EXPECT_EQ(dcb_getapp(d.dev, &app), 3);

	app.priority = 0;
	EXPECT_EQ(dcb_setapp(d.dev, &app), 0);
	port.priority = 0;
	EXPECT_EQ(dcb_setapp(d.dev, &port), 0);
	EXPECT_EQ(entries(d.dev), 0);
	EXPECT_EQ(dcb_getapp(d.dev, &app), 0);
	EXPECT_EQ(l.events, 6);
}

OVTEST(dcb_app, ieee_entries_are_keyed_with_their_priority)
{
	socktest::session s;
	dcb_dev d;
	ASSERT_TRUE(d.dev != nullptr);
	listener l;
	struct dcb_app five = {.selector = IEEE_8021QAZ_APP_SEL_STREAM, .priority = 5, .protocol = 4791};
	struct dcb_app three = five;
	three.priority = 3;
	EXPECT_EQ(dcb_ieee_setapp(d.dev, &five), 0);
	EXPECT_EQ(dcb_ieee_setapp(d.dev, &three), 0);
	EXPECT_EQ(entries(d.dev), 2);
	// The newest answers the CEE and mask queries.
	EXPECT_EQ(dcb_getapp(d.dev, &five), 3);
	EXPECT_EQ(dcb_ieee_getapp_mask(d.dev, &five), 1u << 3);
	EXPECT_EQ(l.events, 2);

	// A duplicate and an absent deletion change nothing and tell nobody.
	EXPECT_EQ(dcb_ieee_setapp(d.dev, &five), -EEXIST);
	struct dcb_app absent = five;
	absent.priority = 7;
	EXPECT_EQ(dcb_ieee_delapp(d.dev, &absent), -ENOENT);
	EXPECT_EQ(entries(d.dev), 2);
	EXPECT_EQ(l.events, 2);

	EXPECT_EQ(dcb_ieee_delapp(d.dev, &three), 0);
	EXPECT_EQ(dcb_getapp(d.dev, &five), 5);
	EXPECT_EQ(l.events, 3);
	EXPECT_EQ(l.last.app.priority, 3);
	EXPECT_EQ(dcb_ieee_delapp(d.dev, &five), 0);
	EXPECT_EQ(entries(d.dev), 0);
}

OVTEST(dcb_app, dscp_and_default_maps_take_only_the_devices_entries_in_range)
{
	socktest::session s;
	dcb_dev d, other;
	ASSERT_TRUE(d.dev && other.dev);
	constexpr u8 DSCP = IEEE_8021QAZ_APP_SEL_DSCP, ETHERTYPE = IEEE_8021QAZ_APP_SEL_ETHERTYPE;
	const struct {
		bool mine;
		struct dcb_app app;
	} table[] = {
		{true, {DSCP, 3, 10}},		{true, {DSCP, 5, 10}},
		{true, {DSCP, 7, 63}},		{true, {DSCP, 2, 64}}, // no such codepoint
		{true, {DSCP, 8, 20}},				       // no such priority
		{false, {DSCP, 1, 11}},				       // another device's
		{true, {ETHERTYPE, 2, 0}},			       // a default priority
		{true, {ETHERTYPE, 8, 0}},			       // out of range
		{true, {ETHERTYPE, 4, 0x8906}}, {false, {ETHERTYPE, 6, 0}},
	};
	for (const auto &c : table) {
		struct dcb_app a = c.app;
		ASSERT_EQ(dcb_ieee_setapp(c.mine ? d.dev : other.dev, &a), 0);
	}

	struct dcb_ieee_app_prio_map prio_map;
	memset(&prio_map, 0xff, sizeof prio_map);
	dcb_ieee_getapp_prio_dscp_mask_map(d.dev, &prio_map);
	const u64 want_prio[8] = {0, 0, 0, 1ULL << 10, 0, 1ULL << 10, 0, 1ULL << 63};
	for (int p = 0; p < 8; p++)
		EXPECT_EQ(prio_map.map[p], want_prio[p]);

	struct dcb_ieee_app_dscp_map dscp_map;
	memset(&dscp_map, 0xff, sizeof dscp_map);
	dcb_ieee_getapp_dscp_prio_mask_map(d.dev, &dscp_map);
	for (int c = 0; c < 64; c++) {
		u8 want = c == 10 ? (1u << 3 | 1u << 5) : c == 63 ? 1u << 7 : 0;
		EXPECT_EQ(dscp_map.map[c], want);
	}
	EXPECT_EQ(dcb_ieee_getapp_default_prio_mask(d.dev), 1u << 2);
	EXPECT_EQ(dcb_ieee_getapp_default_prio_mask(other.dev), 1u << 6);
	// An entry whose priority has no bit has no mask.
	struct dcb_app wide = {DSCP, 0, 20};
	EXPECT_EQ(dcb_ieee_getapp_mask(d.dev, &wide), 0);
}

OVTEST(dcb_app, a_device_without_getdcbx_announces_mode_zero)
{
	socktest::session s;
	dcb_dev d;
	ASSERT_TRUE(d.dev != nullptr);
	listener l;
	d.dev->dcbnl_ops = &no_dcbx_ops;
	struct dcb_app app = {.selector = 0, .priority = 2, .protocol = 0x88f7};
	const struct {
		int (*change)(struct net_device *, struct dcb_app *);
		u8 priority;
	} changes[] = {{dcb_setapp, 2}, {dcb_setapp, 0}, {dcb_ieee_setapp, 4}, {dcb_ieee_delapp, 4}};
	for (const auto &c : changes) {
		app.priority = c.priority;
		l.last.dcbx = 0x5a;
		dirty_stack();
		EXPECT_EQ(c.change(d.dev, &app), 0);
		EXPECT_EQ(l.last.dcbx, 0);
	}
	EXPECT_EQ(l.events, 4);
	d.dev->dcbnl_ops = &netsim::dcbnl_ops;
}

OVTEST(dcb_app, a_device_leaving_takes_its_entries_without_an_event)
{
	socktest::session s;
	dcb_dev stays;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev && stays.dev);
	struct dcb_app a = {.selector = 0, .priority = 1, .protocol = 0x0800};
	struct dcb_app b = {.selector = IEEE_8021QAZ_APP_SEL_DSCP, .priority = 2, .protocol = 46};
	ASSERT_EQ(dcb_setapp(dev, &a), 0);
	ASSERT_EQ(dcb_ieee_setapp(dev, &b), 0);
	ASSERT_EQ(dcb_ieee_setapp(stays.dev, &b), 0);
	listener l;
	int ifindex = dev->ifindex;
	netsim::destroy(dev);
	struct dcb_app_type *e;
	int left = 0;
	list_for_each_entry(e, &dcb_app_list, list)
		left += e->ifindex == ifindex;
	EXPECT_EQ(left, 0);
	EXPECT_EQ(entries(stays.dev), 1);
	EXPECT_EQ(l.events, 0);
	ASSERT_EQ(dcb_ieee_delapp(stays.dev, &b), 0);
}
