// Ethtool benchmarks: SIOCETHTOOL's link read on netsim, from the device
// ioctl entry (the interface record copied in, the routing-netlink lock)
// through the dispatcher, the driver's begin and complete, to the record
// copied out; a 92-bit compact bit set with mask parsed into value and
// mask as a netlink request carries it.
#include "bench.h"

#include <net/ethtool/bitset.h>
#include <ovrin/ethtool.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/string.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/sockios.h>

namespace {

constexpr unsigned ROUNDS = 256;

} // namespace

OVTEST(bench, ethtool_ioctl_get_link)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	static struct ethtool_value value;
	static struct ifreq ifr;
	strscpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	ifr.ifr_data = reinterpret_cast<char *>(&value);
	int err = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		value.cmd = ETHTOOL_CMD_GET_LINK;
		err |= dev_ioctl(&init_net, SIOCETHTOOL, ovtest_user(&ifr).cast<void>());
	}
	ovbench_stop("ethtool.ioctl_get_link", ROUNDS, "call");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(value.data, 1u);
	netsim::destroy(dev);
}

OVTEST(bench, ethtool_bitset_parse_compact_92)
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	const u32 value[3] = {0x20e8, 0, 0x08000000}, mask[3] = {0x20ff, 0x1, 0x0f000000};
	struct nlattr *nest = nla_nest_start(skb, 1);
	nla_put_u32(skb, ETHTOOL_A_BITSET_SIZE, __ETHTOOL_LINK_MODE_MASK_NBITS);
	nla_put(skb, ETHTOOL_A_BITSET_VALUE, sizeof value, value);
	nla_put(skb, ETHTOOL_A_BITSET_MASK, sizeof mask, mask);
	nla_nest_end(skb, nest);
	static unsigned long val[3], msk[3];
	struct netlink_ext_ack extack = {};
	int err = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		err |= ethnl_parse_bitset(val, msk, __ETHTOOL_LINK_MODE_MASK_NBITS, nest, link_mode_names, &extack);
	ovbench_stop("ethtool.bitset_parse_compact_92", ROUNDS, "parse");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(msk[2], 0x0f000000ul);
	kfree_skb(skb);
}
