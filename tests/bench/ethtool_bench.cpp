// Ethtool benchmarks: SIOCETHTOOL's link read on netsim, from the device
// ioctl entry (the interface record copied in, the routing-netlink lock)
// through the dispatcher, the driver's begin and complete, to the record
// copied out.
#include "bench.h"

#include <ovrin/ethtool.h>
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
