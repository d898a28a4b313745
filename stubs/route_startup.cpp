// Stand-in for the route layer's start-up (`ip_rt_init`) until the route
// settings and caches are built: the route entry cache and the uncached
// list, the generation numbers of every namespace, the device
// configuration and the FIB.
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>

namespace {

int rt_genid_net_init(struct net *net)
{
	rt_genid_init(net);
	return 0;
}

constinit struct pernet_operations rt_genid_ops = {
	.init = rt_genid_net_init,
};

} // namespace

extern "C" int ip_rt_init(void)
{
	spin_lock_init(&rt_uncached_list.lock);
	INIT_LIST_HEAD(&rt_uncached_list.head);
	ipv4_dst_ops.kmem_cachep = kmem_cache_create("ip_dst_cache", sizeof(struct rtable), 0,
						     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	devinet_init();
	ip_fib_init();
	register_pernet_subsys(&rt_genid_ops);
	return 0;
}
