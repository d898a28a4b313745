// What both ethtool interfaces share, on netsim and on devices with bare
// operation tables: string-set counts, the link read of a device that is
// down, default timestamping, the highest RSS ring, link-mode speeds, the
// registration check; and the driver support routines: legacy link-mode
// words, the virtual-device settings check and flow rules made from
// classification rules.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/etherdevice.h>
#include <ovrin/err.h>
#include <ovrin/ethtool.h>
#include <ovrin/flow_offload.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

// A netsim device whose operations a case replaces, put back at the end.
struct bare_dev {
	struct net_device *dev = netsim::create(&init_net);
	explicit bare_dev(const struct ethtool_ops *ops = nullptr)
	{
		if (dev && ops)
			dev->ethtool_ops = ops;
	}
	~bare_dev()
	{
		dev->ethtool_ops = &netsim::ethtool_ops;
		netsim::destroy(dev);
	}
};

unsigned int link_calls;
u32 counted_link(struct net_device *)
{
	link_calls++;
	return 1;
}

} // namespace

OVTEST(ethtool_common, string_set_counts)
{
	bare_dev full;
	bare_dev bare(&default_ethtool_ops);
	ASSERT_TRUE(full.dev && bare.dev);
	struct {
		int set;
		int netsim, bare;
	} cases[] = {
		{ETH_SS_FEATURES, 60, 60},
		{ETH_SS_LINK_MODES, 92, 92},
		{ETH_SS_RSS_HASH_FUNCS, 3, 3},
		{ETH_SS_TUNABLES, 4, 4},
		{ETH_SS_PHY_TUNABLES, 4, 4},
		{ETH_SS_STATS, 5, -EOPNOTSUPP},
		{ETH_SS_WOL_MODES, -EOPNOTSUPP, -EOPNOTSUPP},
		// No PHY: the driver's count.
		{ETH_SS_PHY_STATS, -EOPNOTSUPP, -EOPNOTSUPP},
	};
	ovrin::rtnl_guard rtnl;
	for (auto &c : cases) {
		EXPECT_EQ(__ethtool_get_sset_count(full.dev, c.set), c.netsim);
		EXPECT_EQ(__ethtool_get_sset_count(bare.dev, c.set), c.bare);
	}
}

OVTEST(ethtool_common, link_of_a_device_that_is_down_asks_no_driver)
{
	static constexpr struct ethtool_ops ops = {.get_link = counted_link};
	bare_dev d(&ops);
	ASSERT_TRUE(d.dev != nullptr);
	ovrin::rtnl_guard rtnl;
	link_calls = 0;
	EXPECT_EQ(__ethtool_get_link(d.dev), 1);
	EXPECT_EQ(link_calls, 1u);
	dev_close(d.dev);
	EXPECT_EQ(__ethtool_get_link(d.dev), 0);
	EXPECT_EQ(link_calls, 1u);
	d.dev->ethtool_ops = &default_ethtool_ops;
	EXPECT_EQ(__ethtool_get_link(d.dev), -EOPNOTSUPP);
}

OVTEST(ethtool_common, timestamping_defaults)
{
	bare_dev full;
	bare_dev bare(&default_ethtool_ops);
	ASSERT_TRUE(full.dev && bare.dev);
	struct ethtool_ts_info info;
	memset(&info, 0x55, sizeof info);
	ASSERT_EQ(__ethtool_get_ts_info(bare.dev, &info), 0);
	EXPECT_EQ(info.cmd, 0x41u);
	EXPECT_EQ(info.so_timestamping, 0x18u);
	EXPECT_EQ(info.phc_index, -1);
	EXPECT_EQ(info.tx_types, 0u);
	EXPECT_EQ(info.rx_filters, 0u);
	// A driver using the shared answer adds transmit software stamps.
	ASSERT_EQ(__ethtool_get_ts_info(full.dev, &info), 0);
	EXPECT_EQ(info.so_timestamping, 0x1au);
	EXPECT_EQ(info.phc_index, -1);
}

OVTEST(ethtool_common, highest_ring_of_the_indirection_table)
{
	bare_dev d;
	ASSERT_TRUE(d.dev != nullptr);
	netsim::settings *s = netsim::priv_of(d.dev)->et;
	u32 max = 99;
	ASSERT_EQ(ethtool_get_max_rxfh_channel(d.dev, &max), 0);
	EXPECT_EQ(max, 3u);
	memset(s->indir, 0, sizeof s->indir);
	s->indir[127] = 2;
	ASSERT_EQ(ethtool_get_max_rxfh_channel(d.dev, &max), 0);
	EXPECT_EQ(max, 2u);
	d.dev->ethtool_ops = &default_ethtool_ops;
	EXPECT_EQ(ethtool_get_max_rxfh_channel(d.dev, &max), -EOPNOTSUPP);
}

OVTEST(ethtool_common, link_mode_speed_and_duplex)
{
	struct {
		unsigned int bit;
		int speed;
		u8 duplex;
	} cases[] = {
		{ETHTOOL_LINK_MODE_10baseT_Half_BIT, 10, DUPLEX_HALF},
		{ETHTOOL_LINK_MODE_1000baseT_Full_BIT, 1000, DUPLEX_FULL},
		{ETHTOOL_LINK_MODE_Autoneg_BIT, SPEED_UNKNOWN, DUPLEX_UNKNOWN},
		{ETHTOOL_LINK_MODE_10000baseR_FEC_BIT, 10000, DUPLEX_FULL},
		{ETHTOOL_LINK_MODE_FEC_LLRS_BIT, SPEED_UNKNOWN, DUPLEX_UNKNOWN},
		{ETHTOOL_LINK_MODE_400000baseCR4_Full_BIT, 400000, DUPLEX_FULL},
		{ETHTOOL_LINK_MODE_100baseFX_Half_BIT, 100, DUPLEX_HALF},
		{ETHTOOL_LINK_MODE_100baseFX_Full_BIT, 100, DUPLEX_FULL},
	};
	for (auto &c : cases) {
		struct link_mode_info info = ethtool_link_mode_info(c.bit);
		EXPECT_EQ(info.speed, c.speed);
		EXPECT_EQ(info.duplex, c.duplex);
	}
	EXPECT_STREQ(link_mode_names[ETHTOOL_LINK_MODE_100baseFX_Full_BIT], "100baseFX/Full");
	EXPECT_STREQ(netdev_features_strings[2], "");
	EXPECT_STREQ(netdev_features_strings[59], "rx-udp-gro-forwarding");
}

OVTEST(ethtool_common, coalescing_without_supported_fields_is_not_registered)
{
	static constexpr struct ethtool_ops ops = {
		.set_coalesce = [](struct net_device *, struct ethtool_coalesce *) { return 0; },
	};
	EXPECT_EQ(ethtool_check_ops(&ops), -EINVAL);
	EXPECT_EQ(ethtool_check_ops(&netsim::ethtool_ops), 0);
	EXPECT_EQ(ethtool_check_ops(&default_ethtool_ops), 0);
	struct net_device *dev = alloc_netdev(0, "refused%d", NET_NAME_ENUM, ether_setup);
	ASSERT_TRUE(dev != nullptr);
	dev->ethtool_ops = &ops;
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(register_netdevice(dev), -EINVAL);
	}
	free_netdev(dev);
}

OVTEST(ethtool_support, legacy_link_mode_words)
{
	unsigned long modes[ETHTOOL_LINK_MODE_NWORDS] = {~0ul, ~0ul, ~0ul};
	ethtool_convert_legacy_u32_to_link_mode(modes, 0x1000);
	EXPECT_EQ(modes[0], 0x1000ul);
	EXPECT_EQ(modes[1] | modes[2], 0ul);
	u32 legacy = 0;
	EXPECT_TRUE(ethtool_convert_link_mode_to_legacy_u32(&legacy, modes));
	EXPECT_EQ(legacy, 0x1000u);
	modes[ETHTOOL_LINK_MODE_2500baseT_Full_BIT / 32] |= 1ul << (ETHTOOL_LINK_MODE_2500baseT_Full_BIT % 32);
	EXPECT_FALSE(ethtool_convert_link_mode_to_legacy_u32(&legacy, modes));
	EXPECT_EQ(legacy, 0x1000u);
	modes[1] = 0;
	modes[2] = 1ul << (ETHTOOL_LINK_MODE_100baseFX_Full_BIT - 64);
	EXPECT_FALSE(ethtool_convert_link_mode_to_legacy_u32(&legacy, modes));
	// Bits past the last mode are not modes.
	modes[2] = 0xf0000000ul;
	EXPECT_TRUE(ethtool_convert_link_mode_to_legacy_u32(&legacy, modes));
}

OVTEST(ethtool_support, virtual_device_takes_only_speed_and_duplex)
{
	struct {
		u32 speed;
		u8 duplex, port, autoneg;
		unsigned long supported;
		int ret;
	} cases[] = {
		{1000, DUPLEX_FULL, PORT_OTHER, 0, 0, 0},
		{0xffffffffu, DUPLEX_UNKNOWN, PORT_OTHER, 0, 0, 0},
		{0x7fffffffu, DUPLEX_HALF, PORT_OTHER, 0, 0, 0},
		{0x80000000u, DUPLEX_FULL, PORT_OTHER, 0, 0, -EINVAL},
		{1000, 2, PORT_OTHER, 0, 0, -EINVAL},
		{1000, DUPLEX_FULL, PORT_OTHER, 1, 0, -EINVAL},
		{1000, DUPLEX_FULL, 0, 0, 0, -EINVAL},
		{1000, DUPLEX_FULL, PORT_OTHER, 0, 0x20, -EINVAL},
	};
	for (auto &c : cases) {
		struct ethtool_link_ksettings ks = {};
		ks.base.cmd = ETHTOOL_CMD_SET_LINK_KSETTINGS;
		ks.base.speed = c.speed;
		ks.base.duplex = c.duplex;
		ks.base.port = c.port;
		ks.base.autoneg = c.autoneg;
		ks.base.link_mode_masks_nwords = 3;
		ks.link_modes.supported[0] = c.supported;
		ks.link_modes.advertising[0] = 0x20; // not looked at
		u32 speed = 7;
		u8 duplex = 7;
		EXPECT_EQ(ethtool_virtdev_set_link_ksettings(nullptr, &ks, &speed, &duplex), c.ret);
		EXPECT_EQ(speed, c.ret ? 7u : c.speed);
		EXPECT_EQ(duplex, c.ret ? 7 : c.duplex);
	}
}

OVTEST(ethtool_support, flow_rules_from_classification_rules)
{
	struct ethtool_rx_flow_spec fs = {};
	struct ethtool_rx_flow_spec_input in = {.fs = &fs, .rss_ctx = 9};

	// TCP over IPv4 to port 80, queue 3 of virtual function 2.
	fs.flow_type = TCP_V4_FLOW;
	fs.h_u.tcp_ip4_spec.pdst = htons(80);
	fs.m_u.tcp_ip4_spec.pdst = 0xffff;
	fs.ring_cookie = 2ull << 32 | 3;
	struct ethtool_rx_flow_rule *flow = ethtool_rx_flow_rule_create(&in);
	ASSERT_TRUE(!IS_ERR(flow));
	struct flow_rule *rule = flow->rule;
	EXPECT_EQ(rule->match.dissector->used_keys,
		  (1u << FLOW_DISSECTOR_KEY_BASIC) | (1u << FLOW_DISSECTOR_KEY_PORTS));
	EXPECT_EQ(rule->match.dissector->offset[FLOW_DISSECTOR_KEY_PORTS], 36u);
	auto *basic = static_cast<struct flow_dissector_key_basic *>(rule->match.key);
	auto *basic_mask = static_cast<struct flow_dissector_key_basic *>(rule->match.mask);
	EXPECT_EQ(basic->n_proto, htons(0x0800));
	EXPECT_EQ(basic->ip_proto, 6);
	EXPECT_EQ(basic_mask->ip_proto, 0xff);
	auto *ports = reinterpret_cast<struct flow_dissector_key_ports *>(static_cast<u8 *>(rule->match.key) + 36);
	EXPECT_EQ(ports->dst, htons(80));
	EXPECT_EQ(ports->src, 0);
	EXPECT_EQ(rule->action.num_entries, 1u);
	EXPECT_EQ(rule->action.entries[0].id, FLOW_ACTION_QUEUE);
	EXPECT_EQ(rule->action.entries[0].queue.index, 3u);
	EXPECT_EQ(rule->action.entries[0].queue.vf, 2);
	EXPECT_EQ(rule->action.entries[0].queue.ctx, 0u);
	ethtool_rx_flow_rule_destroy(flow);

	// The all-ones cookie drops; the RSS flag carries the context.
	fs.ring_cookie = RX_CLS_FLOW_DISC;
	flow = ethtool_rx_flow_rule_create(&in);
	ASSERT_TRUE(!IS_ERR(flow));
	EXPECT_EQ(flow->rule->action.entries[0].id, FLOW_ACTION_DROP);
	ethtool_rx_flow_rule_destroy(flow);
	fs.ring_cookie = 1;
	fs.flow_type = UDP_V4_FLOW | FLOW_RSS;
	flow = ethtool_rx_flow_rule_create(&in);
	ASSERT_TRUE(!IS_ERR(flow));
	EXPECT_EQ(flow->rule->action.entries[0].queue.ctx, 9u);
	EXPECT_EQ(static_cast<struct flow_dissector_key_basic *>(flow->rule->match.key)->ip_proto, 17);
	ethtool_rx_flow_rule_destroy(flow);

	// An Ethernet rule on the destination address; a VLAN extension.
	fs = {};
	fs.flow_type = ETHER_FLOW | FLOW_EXT;
	memset(fs.m_u.ether_spec.h_dest, 0xff, 6);
	fs.h_u.ether_spec.h_dest[5] = 0x42;
	fs.h_ext.vlan_tci = htons(0xa000 | 0x1000 | 100);
	fs.m_ext.vlan_tci = 0xffff;
	flow = ethtool_rx_flow_rule_create(&in);
	ASSERT_TRUE(!IS_ERR(flow));
	rule = flow->rule;
	EXPECT_EQ(rule->match.dissector->used_keys, (1u << FLOW_DISSECTOR_KEY_BASIC) |
							    (1u << FLOW_DISSECTOR_KEY_ETH_ADDRS) |
							    (1u << FLOW_DISSECTOR_KEY_VLAN));
	auto *eth = reinterpret_cast<struct flow_dissector_key_eth_addrs *>(static_cast<u8 *>(rule->match.key) + 50);
	EXPECT_EQ(eth->dst[5], 0x42);
	auto *vlan = reinterpret_cast<struct flow_dissector_key_vlan *>(static_cast<u8 *>(rule->match.key) + 42);
	EXPECT_EQ(vlan->vlan_id, 100u);
	EXPECT_EQ(vlan->vlan_dei, 1u);
	EXPECT_EQ(vlan->vlan_priority, 5u);
	ethtool_rx_flow_rule_destroy(flow);

	// Types without a conversion.
	static constexpr u32 unconverted[] = {SCTP_V4_FLOW, 4 /* AH over IPv4 */, 0x0d /* raw IPv4 */};
	for (u32 type : unconverted) {
		fs = {};
		fs.flow_type = type;
		EXPECT_EQ(PTR_ERR(ethtool_rx_flow_rule_create(&in)), -EINVAL);
	}
}
