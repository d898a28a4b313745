// Stand-ins for the FIB and the interface addresses as route resolution
// calls them, until they are built: the tables are empty (a test may
// answer lookups through stub_fib.lookup), every source validates, path
// choice keeps the first path, and addresses are found on the devices'
// IPv4 state by walking their lists.
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include "fib_standin.h"

extern "C" {
constinit struct stub_fib_record stub_fib = {};
}

extern "C" int fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags)
{
	if (stub_fib.lookup)
		return stub_fib.lookup(net, flp, res);
	return -ENETUNREACH;
}

extern "C" int fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev,
				   struct in_device *idev, u32 *itag)
{
	*itag = 0;
	return stub_fib.validate;
}

extern "C" void fib_select_path(struct net *net, struct fib_result *res, struct flowi4 *fl4, const struct sk_buff *skb)
{
	if (res->fi && !fl4->saddr)
		fl4->saddr = res->fi->fib_prefsrc ? res->fi->fib_prefsrc
						  : inet_select_addr(FIB_RES_DEV(*res), 0, fl4->flowi4_scope);
}

extern "C" void fib_select_multipath(struct fib_result *res, int hash) {}

extern "C" __be32 fib_result_prefsrc(struct net *net, struct fib_result *res)
{
	return res->fi ? res->fi->fib_prefsrc : 0;
}

extern "C" int fib_info_num_path(const struct fib_info *fi)
{
	return fi->fib_nhs;
}

extern "C" struct net_device *__ip_dev_find(struct net *net, __be32 addr, bool devref)
{
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			continue;
		struct in_ifaddr *ifa;
		in_dev_for_each_ifa_rcu(ifa, in_dev) {
			if (ifa->ifa_local == addr) {
				if (devref)
					dev_hold(dev);
				return dev;
			}
		}
	}
	return nullptr;
}

extern "C" __be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return 0;
	struct in_ifaddr *ifa;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (ifa->ifa_flags & IFA_F_SECONDARY)
			continue;
		if (ifa->ifa_scope > scope)
			continue;
		if (!dst || inet_ifa_match(dst, ifa))
			return ifa->ifa_local;
	}
	return 0;
}

extern "C" int inet_addr_onlink(struct in_device *in_dev, __be32 a, __be32 b)
{
	struct in_ifaddr *ifa;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa)))
			return 1;
	}
	return 0;
}
