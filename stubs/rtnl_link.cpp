// Stand-in for the link kinds of the routing-netlink core until link
// messages exist: kinds register by name and devices of a kind go with
// it; a device of a kind is made the way a link message would make it,
// from the attributes it would carry.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/rwsem.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_link.h>

namespace {

// Every registered kind, under the routing-netlink lock.
constinit LIST_HEAD(link_ops);

const struct rtnl_link_ops *link_ops_get(const char *kind)
{
	const struct rtnl_link_ops *ops;
	list_for_each_entry(ops, &link_ops, list) {
		if (!strcmp(ops->kind, kind))
			return ops;
	}
	return nullptr;
}

void kill_links(struct net *net, struct rtnl_link_ops *ops)
{
	LIST_HEAD(list_kill);
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		if (dev->rtnl_link_ops == ops)
			ops->dellink(dev, &list_kill);
	}
	unregister_netdevice_many(&list_kill);
}

} // namespace

extern "C" {

int __rtnl_link_register(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	if (link_ops_get(ops->kind))
		return -EEXIST;
	// A kind whose devices need no more than unregistering to go.
	if (ops->setup && !ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}
EXPORT_SYMBOL_GPL(__rtnl_link_register);

int rtnl_link_register(struct rtnl_link_ops *ops)
{
	ovrin::rtnl_guard rtnl;
	return __rtnl_link_register(ops);
}
EXPORT_SYMBOL_GPL(rtnl_link_register);

void __rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	struct net *net;
	ASSERT_RTNL();
	for_each_net(net)
		kill_links(net, ops);
	list_del(&ops->list);
}
EXPORT_SYMBOL_GPL(__rtnl_link_unregister);

void rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	// No namespace comes or goes while the kind's devices are found.
	down_write(&pernet_ops_rwsem);
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
	up_write(&pernet_ops_rwsem);
}
EXPORT_SYMBOL_GPL(rtnl_link_unregister);

struct net_device *rtnl_create_link(struct net *net, const char *ifname, unsigned char name_assign_type,
				    const struct rtnl_link_ops *ops, struct nlattr *tb[],
				    struct netlink_ext_ack *)
{
	struct net_device *dev = alloc_netdev_mqs(static_cast<int>(ops->priv_size), ifname, name_assign_type,
						  ops->setup, 1, 1);
	if (!dev)
		return static_cast<struct net_device *>(ERR_PTR(-ENOMEM));
	dev_net_set(dev, net);
	dev->rtnl_link_ops = ops;
	if (tb[IFLA_ADDRESS]) {
		int len = nla_len(tb[IFLA_ADDRESS]);
		if (len > MAX_ADDR_LEN)
			len = MAX_ADDR_LEN;
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), static_cast<size_t>(len));
		dev->addr_assign_type = NET_ADDR_SET;
	}
	return dev;
}
EXPORT_SYMBOL_GPL(rtnl_create_link);

} // extern "C"
