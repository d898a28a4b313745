// Stand-in for the network device core's blackhole device until network
// devices exist: one device, "blackhole_dev", never registered, MTU 68,
// up and running as a loopback; routes whose device goes away point at
// it.  Nothing is ever sent through it yet.
#include <ovrin/netdevice.h>

namespace {

constinit struct net_device blackhole_dev = {
	.name = "blackhole_dev",
	.ifindex = 0,
	.mtu = 68,
	.flags = IFF_LOOPBACK | IFF_UP | IFF_RUNNING,
	.type = ARPHRD_LOOPBACK,
	.features = 0,
	.nd_net = nullptr,
	.refcnt = ATOMIC_INIT(1),
};

} // namespace

extern "C" {
constinit struct net_device *blackhole_netdev = &blackhole_dev;
}
