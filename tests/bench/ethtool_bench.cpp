// Ethtool benchmarks: SIOCETHTOOL's link read on netsim, from the device
// ioctl entry (the interface record copied in, the routing-netlink lock)
// through the dispatcher, the driver's begin and complete, to the record
// copied out; a 92-bit compact bit set with mask parsed into value and
// mask as a netlink request carries it.
#include "bench.h"
#include "../unit/net/genl_fixture.h"

#include <net/ethtool/bitset.h>
#include <ovrin/ethtool.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/string.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/ethtool_netlink.h>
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

// A link information request of the ethtool netlink family and its
// reply: sent from a netlink socket, parsed, the driver asked under the
// routing-netlink lock, the reply built and read back.
OVTEST(bench, ethtool_netlink_linkinfo_get)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	genltest::port p(4900);
	ASSERT_TRUE(p.sock != nullptr);
	alignas(4) u8 header[12];
	auto *nest = reinterpret_cast<struct nlattr *>(header);
	nest->nla_type = 1 | NLA_F_NESTED;
	nest->nla_len = sizeof header;
	auto *index = nest + 1;
	index->nla_type = ETHTOOL_A_HEADER_DEV_INDEX;
	index->nla_len = 8;
	u32 ifindex = u32(dev->ifindex);
	memcpy(index + 1, &ifindex, 4);
	int err = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		err |= p.request_payload(ETHTOOL_GENL_NAME, ETHTOOL_MSG_LINKINFO_GET, i, header, sizeof header);
	ovbench_stop("ethtool.netlink_linkinfo_get", ROUNDS, "request");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(p.received(), ROUNDS);
	p.close();
	netsim::destroy(dev);
}
