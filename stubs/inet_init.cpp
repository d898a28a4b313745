// Stand-ins for the inet family's start-up and the route layer's: they
// run the steps the IPv4 packet path needs (the counter blocks and the
// generation numbers of every namespace, the route entry cache and the
// uncached list, the neighbour table, the statistics files, and the IPv4
// handler of the device core) until the family and the route settings
// are built.
#include <ovrin/arp.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip_fib.h>
#include <ovrin/ip.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/if_ether.h>

namespace {

int ipv4_net_init(struct net *net)
{
	net->ipv4.sysctl_ip_default_ttl = IPDEFTTL;
	net->ipv4.sysctl_ip_early_demux = 1;
	net->ipv4.sysctl_tcp_early_demux = 1;
	net->ipv4.sysctl_udp_early_demux = 1;
	rt_genid_init(net);
	return ipv4_mib_init_net(net);
}

void ipv4_net_exit(struct net *net)
{
	ipv4_mib_exit_net(net);
}

constinit struct pernet_operations ipv4_net_ops = {
	.init = ipv4_net_init,
	.exit = ipv4_net_exit,
};

constinit bool inet_started = false;

} // namespace

extern "C" {
constinit struct packet_type ip_packet_type = {
	.type = 0,
	.func = ip_rcv,
	.list_func = ip_list_rcv,
};
}

extern "C" int ip_rt_init(void)
{
	spin_lock_init(&rt_uncached_list.lock);
	INIT_LIST_HEAD(&rt_uncached_list.head);
	ipv4_dst_ops.kmem_cachep = kmem_cache_create("ip_dst_cache", sizeof(struct rtable), 0,
						     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	devinet_init();
	ip_fib_init();
	return 0;
}

extern "C" int inet_init(void)
{
	if (inet_started)
		return 0;
	inet_started = true;
	int err = register_pernet_subsys(&ipv4_net_ops);
	if (err)
		return err;
	arp_init();
	ip_init();
	ipfrag_init();
	ip_misc_proc_init();
	ip_packet_type.type = htons(ETH_P_IP);
	dev_add_pack(&ip_packet_type);
	return 0;
}
fs_initcall(inet_init);
