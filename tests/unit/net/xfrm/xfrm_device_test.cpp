// IPsec on a device that does ESP itself (a netsim device with IPsec
// operations): the feature check at registration, binding a state to the
// device, the states of a device going down, the transmit preparation of
// offloaded packets and the resumption through the per-CPU backlog.
#include "xfrm_fixture.h"
#include "../ipv4/ipv4_fixture.h"

#include <ovrin/netdev_path.h>
#include <ovrin/ip.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

// What the test driver and offload type were asked, and what they answer.
struct offload_log {
	int adds, deletes, frees, xmits, encaps;
	int add_answer;
	int xmit_answer;
	// Where the data started when the transform step got the packet,
	// counted from the link-layer header, and the record's flags then.
	int xmit_offset;
	u32 xmit_flags;
};
constinit offload_log olog = {};

int drv_add(struct xfrm_state *)
{
	olog.adds++;
	return olog.add_answer;
}
void drv_delete(struct xfrm_state *)
{
	olog.deletes++;
}
void drv_free(struct xfrm_state *)
{
	olog.frees++;
}
void drv_advance_esn(struct xfrm_state *)
{
}

int type_xmit(struct xfrm_state *, struct sk_buff *skb, netdev_features_t)
{
	olog.xmits++;
	olog.xmit_offset = int(skb->data - skb_mac_header(skb));
	olog.xmit_flags = xfrm_offload(skb)->flags;
	return olog.xmit_answer;
}

void type_encap(struct xfrm_state *, struct sk_buff *)
{
	olog.encaps++;
}

const struct xfrmdev_ops full_ops = {
	.xdo_dev_state_add = drv_add,
	.xdo_dev_state_delete = drv_delete,
	.xdo_dev_state_free = drv_free,
};
const struct xfrmdev_ops esn_ops = {
	.xdo_dev_state_add = drv_add,
	.xdo_dev_state_delete = drv_delete,
	.xdo_dev_state_free = drv_free,
	.xdo_dev_state_advance_esn = drv_advance_esn,
};
const struct xfrmdev_ops no_delete_ops = {
	.xdo_dev_state_add = drv_add,
};
const struct xfrm_type_offload test_offload = {
	.description = "test-esp-offload", .proto = 50, .encap = type_encap, .xmit = type_xmit};

unsigned long counter(struct net *net, int field)
{
	return static_cast<struct ovrin_xfrm_mib *>(net->mib.xfrm_statistics)->mibs[field];
}

// A namespace with an offloading netsim device.
struct offload_scene {
	own_net n;
	struct net_device *dev = netsim::create_offloading(n.net, NETIF_F_HW_ESP | NETIF_F_HW_ESP_TX_CSUM, &esn_ops);
	offload_scene() { olog = {}; }
	~offload_scene()
	{
		if (dev) {
			// Bound states hold the device until they are destroyed.
			xfrm_dev_state_flush(n.net, dev, false);
			settle();
			netsim::destroy(dev);
		}
		settle();
	}
	// A valid ESP state with the test offload type, in the database.
	struct xfrm_state *state(u32 spi, u8 mode = XFRM_MODE_TRANSPORT)
	{
		struct xfrm_state *x = make_state(n.net, {.spi = spi, .mode = mode});
		if (!x)
			return nullptr;
		x->type_offload = &test_offload;
		x->outer_mode = {.encap = mode, .family = AF_INET};
		x->sel.family = AF_INET;
		x->props.header_len = 8;
		xfrm_state_hold(x);
		if (xfrm_state_add(x)) {
			drop_state(x);
			drop_state(x);
			return nullptr;
		}
		return x;
	}
	int bind(struct xfrm_state *x, u8 flags = 0, int ifindex = -1)
	{
		struct xfrm_user_offload xuo = {.ifindex = ifindex < 0 ? dev->ifindex : ifindex, .flags = flags};
		return xfrm_dev_state_add(n.net, x, &xuo);
	}
	// A frame on the device whose security path holds x with an offload
	// record of the given flags.
	struct sk_buff *packet(struct xfrm_state *x, u32 flags)
	{
		struct sk_buff *skb = netdevtest::frame(dev, 100);
		skb_set_transport_header(skb, ETH_HLEN + 20);
		struct sec_path *sp = secpath_set(skb);
		xfrm_state_hold(x);
		sp->xvec[sp->len++] = x;
		sp->ovec[sp->olen++].flags = flags;
		return skb;
	}
};

} // namespace

// Registration answers by the ESP features: transmit checksums without
// ESP, or ESP without the operations to add and delete states, refuse
// the device.
OVTEST(xfrm_device, features_checked_at_registration)
{
	own_net n;
	static const struct {
		const char *what;
		netdev_features_t features;
		const struct xfrmdev_ops *ops;
		bool registered;
	} cases[] = {
		{"no esp", 0, nullptr, true},
		{"checksums without esp", NETIF_F_HW_ESP_TX_CSUM, &full_ops, false},
		{"esp without operations", NETIF_F_HW_ESP, nullptr, false},
		{"esp without delete", NETIF_F_HW_ESP, &no_delete_ops, false},
		{"esp and checksums", NETIF_F_HW_ESP | NETIF_F_HW_ESP_TX_CSUM, &full_ops, true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct net_device *dev = netsim::create_offloading(n.net, c.features, c.ops);
		EXPECT_EQ(dev != nullptr, c.registered);
		if (dev)
			netsim::destroy(dev);
	}
	t->context = nullptr;
}

// Binding: invalid requests are -EINVAL; a device without operations and
// a driver that says -EOPNOTSUPP leave the state unbound without error;
// other driver errors are returned unbound; a bound state holds the
// device, and its deletion and release reach the driver.
OVTEST(xfrm_device, binding_a_state)
{
	offload_scene s;
	ASSERT_TRUE(s.dev != nullptr);
	struct xfrm_state *x = s.state(0x10);
	ASSERT_TRUE(x != nullptr);
	const int refs = atomic_read(&s.dev->refcnt);

	static const struct xfrm_encap_tmpl encap = {.encap_type = 2};
	struct {
		const char *what;
		u8 flags;
		bool no_type, encap, tfc, lo, esn_on_plain;
		int driver;
		int err;
	} const cases[] = {
		{"no offload type", 0, true, false, false, false, false, 0, -EINVAL},
		{"encapsulated", 0, false, true, false, false, false, 0, -EINVAL},
		{"tfc padding", 0, false, false, true, false, false, 0, -EINVAL},
		{"unknown flag", 4, false, false, false, false, false, 0, -EINVAL},
		{"device without operations", 0, false, false, false, true, false, 0, 0},
		{"driver cannot", 0, false, false, false, false, false, -EOPNOTSUPP, 0},
		{"driver fails", 0, false, false, false, false, false, -ENOMEM, -ENOMEM},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		olog.add_answer = c.driver;
		if (c.no_type)
			x->type_offload = nullptr;
		if (c.encap)
			x->encap = const_cast<struct xfrm_encap_tmpl *>(&encap);
		if (c.tfc)
			x->tfcpad = 16;
		EXPECT_EQ(s.bind(x, c.flags, c.lo ? s.n.lo()->ifindex : -1), c.err);
		EXPECT_TRUE(x->xso.dev == nullptr);
		EXPECT_EQ(x->xso.dir, 0);
		x->type_offload = &test_offload;
		x->encap = nullptr;
		x->tfcpad = 0;
	}
	t->context = nullptr;
	EXPECT_EQ(atomic_read(&s.dev->refcnt), refs);

	olog.add_answer = 0;
	EXPECT_EQ(s.bind(x, XFRM_OFFLOAD_INBOUND | XFRM_OFFLOAD_IPV6), 0);
	EXPECT_TRUE(x->xso.dev == s.dev && x->xso.real_dev == s.dev);
	EXPECT_EQ(x->xso.dir, XFRM_DEV_OFFLOAD_IN);
	EXPECT_EQ(x->xso.flags, XFRM_OFFLOAD_INBOUND);
	EXPECT_EQ(x->xso.num_exthdrs, 1);
	EXPECT_EQ(atomic_read(&s.dev->refcnt), refs + 1);
	EXPECT_EQ(xfrm_state_delete(x), 0);
	EXPECT_EQ(olog.deletes, 1);
	xfrm_state_put(x);
	settle();
	EXPECT_EQ(olog.frees, 1);
	EXPECT_EQ(atomic_read(&s.dev->refcnt), refs);
}

// Extended sequence numbers need the driver's ESN operation.
OVTEST(xfrm_device, esn_needs_the_driver)
{
	own_net n;
	olog = {};
	struct net_device *dev = netsim::create_offloading(n.net, NETIF_F_HW_ESP, &full_ops);
	ASSERT_TRUE(dev != nullptr);
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	x->type_offload = &test_offload;
	x->props.flags |= XFRM_STATE_ESN;
	const int refs = atomic_read(&dev->refcnt);
	struct xfrm_user_offload xuo = {.ifindex = dev->ifindex};
	EXPECT_EQ(xfrm_dev_state_add(n.net, x, &xuo), -EINVAL);
	EXPECT_TRUE(x->xso.dev == nullptr);
	EXPECT_EQ(olog.adds, 0);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs);
	x->type_offload = nullptr;
	drop_state(x);
	netsim::destroy(dev);
	settle();
}

// A device with ESP offload going down takes its bound states along and
// no other state.
OVTEST(xfrm_device, states_go_with_their_device)
{
	offload_scene s;
	ASSERT_TRUE(s.dev != nullptr);
	struct xfrm_state *bound = s.state(0x20);
	struct xfrm_state *plain = s.state(0x21);
	ASSERT_TRUE(bound && plain);
	ASSERT_EQ(s.bind(bound), 0);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(s.dev);
	}
	EXPECT_EQ(bound->km.state, XFRM_STATE_DEAD);
	EXPECT_EQ(plain->km.state, XFRM_STATE_VALID);
	EXPECT_EQ(olog.deletes, 1);
	xfrm_state_put(bound);
	xfrm_state_put(plain);
}

// The transmit preparation: packets without a record, already sent,
// received through GRO or of an inbound state pass untouched; others
// reach the offload type with the data at the payload (by outer mode) and
// the resume flag, and come back at their link-layer header; a failing
// transform drops and counts, one in progress is kept by the type.
OVTEST(xfrm_device, transmit_preparation)
{
	offload_scene s;
	ASSERT_TRUE(s.dev != nullptr);
	struct xfrm_state *out = s.state(0x30);
	struct xfrm_state *in = s.state(0x31);
	ASSERT_TRUE(out && in);
	ASSERT_EQ(s.bind(out), 0);
	ASSERT_EQ(s.bind(in, XFRM_OFFLOAD_INBOUND), 0);

	static const struct {
		const char *what;
		bool inbound;
		u32 flags;
	} untouched[] = {
		{"already through the device path", false, XFRM_XMIT},
		{"received through GRO", false, XFRM_GRO},
		{"inbound state", true, 0},
	};
	for (const auto &c : untouched) {
		t->context = c.what;
		struct sk_buff *skb = s.packet(c.inbound ? in : out, c.flags);
		const u8 *data = skb->data;
		bool again = false;
		EXPECT_TRUE(validate_xmit_xfrm(skb, s.dev->features, &again) == skb);
		EXPECT_TRUE(skb->data == data);
		EXPECT_FALSE(again);
		kfree_skb(skb);
	}
	EXPECT_EQ(olog.xmits, 0);

	// Where the payload starts for the device, by mode (8 bytes of ESP
	// header, an IPv4 header of 20).
	static const struct {
		const char *what;
		u8 mode;
		int offset;
	} modes[] = {
		{"transport", XFRM_MODE_TRANSPORT, ETH_HLEN + 20 + 8},
		{"tunnel", XFRM_MODE_TUNNEL, ETH_HLEN + 8},
		{"beet", XFRM_MODE_BEET, ETH_HLEN + 20},
	};
	for (const auto &c : modes) {
		t->context = c.what;
		out->outer_mode.encap = c.mode;
		struct sk_buff *skb = s.packet(out, 0);
		bool again = false;
		EXPECT_TRUE(validate_xmit_xfrm(skb, s.dev->features, &again) == skb);
		EXPECT_EQ(olog.xmit_offset, c.offset);
		EXPECT_EQ(olog.xmit_flags & XFRM_DEV_RESUME, u32(XFRM_DEV_RESUME));
		EXPECT_TRUE(skb->data == skb_mac_header(skb));
		kfree_skb(skb);
	}
	t->context = nullptr;
	out->outer_mode.encap = XFRM_MODE_TRANSPORT;

	const unsigned long errors = counter(s.n.net, OVRIN_MIB_XFRMOUTSTATEPROTOERROR);
	olog.xmit_answer = -EIO;
	bool again = false;
	EXPECT_TRUE(validate_xmit_xfrm(s.packet(out, 0), s.dev->features, &again) == nullptr);
	EXPECT_EQ(counter(s.n.net, OVRIN_MIB_XFRMOUTSTATEPROTOERROR), errors + 1);
	// In progress: the type owns the packet until it resumes it.
	olog.xmit_answer = -EINPROGRESS;
	struct sk_buff *skb = s.packet(out, 0);
	EXPECT_TRUE(validate_xmit_xfrm(skb, s.dev->features, &again) == nullptr);
	EXPECT_EQ(counter(s.n.net, OVRIN_MIB_XFRMOUTSTATEPROTOERROR), errors + 1);
	kfree_skb(skb);
	xfrm_state_put(out);
	xfrm_state_put(in);
}

// A resumed packet the driver cannot take waits in the CPU's backlog;
// new offloaded packets then wait behind it (again); the backlog run
// sends it once the driver takes packets again.
OVTEST(xfrm_device, resumption_through_the_backlog)
{
	offload_scene s;
	ASSERT_TRUE(s.dev != nullptr);
	struct xfrm_state *x = s.state(0x40);
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(s.bind(x), 0);
	netsim::priv_of(s.dev)->answer = netsim::tx_answer::busy;
	xfrm_dev_resume(s.packet(x, XFRM_DEV_RESUME));
	EXPECT_EQ(skb_queue_len(&softnet_data.xfrm_backlog), 1u);
	struct sk_buff *next = s.packet(x, 0);
	bool again = false;
	EXPECT_TRUE(validate_xmit_xfrm(next, s.dev->features, &again) == next);
	EXPECT_TRUE(again);
	EXPECT_EQ(olog.xmits, 0);
	kfree_skb(next);
	netsim::priv_of(s.dev)->answer = netsim::tx_answer::sent;
	xfrm_dev_backlog(&softnet_data);
	EXPECT_EQ(skb_queue_len(&softnet_data.xfrm_backlog), 0u);
	struct sk_buff *sent = netsim::captured(s.dev);
	EXPECT_TRUE(sent != nullptr);
	kfree_skb(sent);
	xfrm_state_put(x);
}

// A packet on a bundle whose state is bound to the route's device leaves
// the output engine untransformed (the type's own output never runs: the
// test type has none), and the device's transform step gets it on the way
// out.
OVTEST(xfrm_device, output_hands_the_packet_to_the_device)
{
	offload_scene s;
	ASSERT_TRUE(s.dev != nullptr);
	test_types types;
	struct net *net = s.n.net;
	ASSERT_EQ(ipv4test::add_addr(s.dev, addr(10, 0, 0, 1), 24), 0);
	ipv4test::resolve_peer(s.dev, addr(10, 0, 0, 2));

	struct xfrm_policy *pol = make_policy(net, {});
	ASSERT_TRUE(pol != nullptr);
	pol->xfrm_nr = 1;
	pol->xfrm_vec[0].id.proto = IPPROTO_ESP;
	pol->xfrm_vec[0].reqid = 1;
	pol->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
	pol->xfrm_vec[0].encap_family = AF_INET;
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, pol, 0), 0);
	struct xfrm_state *x = make_state(net, {.spi = 0x50});
	ASSERT_TRUE(x != nullptr);
	x->sel.family = AF_INET;
	ASSERT_EQ(xfrm_init_state(x), 0);
	x->type_offload = &test_offload;
	xfrm_state_hold(x);
	ASSERT_EQ(xfrm_state_add(x), 0);
	ASSERT_EQ(s.bind(x), 0);

	struct flowi4 fl4 = {};
	fl4.daddr = addr(10, 0, 0, 2);
	fl4.saddr = addr(10, 0, 0, 1);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	ASSERT_TRUE(!IS_ERR(rt));
	struct flowi fl = {};
	fl.u.ip4.daddr = fl4.daddr;
	fl.u.ip4.saddr = fl4.saddr;
	fl.flowi_proto = IPPROTO_UDP;
	struct dst_entry *bundle = xfrm_lookup(net, &rt->dst, &fl, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(bundle));
	ASSERT_TRUE(bundle->xfrm == x);

	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 128);
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, 28));
	memset(iph, 0, 28);
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = fl4.saddr;
	iph->daddr = fl4.daddr;
	iph->tot_len = htons(28);
	skb_set_transport_header(skb, 20);
	skb->protocol = htons(ETH_P_IP);
	skb_dst_set(skb, bundle);
	EXPECT_EQ(xfrm_output(nullptr, skb), 0);
	EXPECT_EQ(olog.encaps, 1);
	EXPECT_EQ(olog.xmits, 1);
	EXPECT_EQ(olog.xmit_flags & XFRM_DEV_RESUME, u32(XFRM_DEV_RESUME));
	EXPECT_EQ(x->curlft.packets, 1u);
	struct sk_buff *sent = netsim::captured(s.dev);
	EXPECT_TRUE(sent != nullptr);
	kfree_skb(sent);

	EXPECT_EQ(xfrm_policy_delete(pol, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(pol);
	xfrm_state_put(x);
	// Down first, as the IPv4 tests do: its routes and their cached
	// entries let go of the device after the grace periods.
	{
		ovrin::rtnl_guard rtnl;
		dev_close(s.dev);
	}
	netdevtest::finish_cleanups();
	ipv4test::destroy_device(s.dev);
	s.dev = nullptr;
}
