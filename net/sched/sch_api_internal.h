// What the qdisc requests and the tree helpers share: a device's ingress
// queue and the look-up of a handle from a root through the device's hash.
#pragma once

#include <ovrin/netdevice.h>
#include <ovrin/sch_generic.h>

inline struct netdev_queue *dev_ingress_queue(const struct net_device *dev)
{
	return dev->ingress_queue;
}

inline unsigned int hash_bucket(u32 handle)
{
	return (handle * 0x61C88647U) >> 28;
}

inline struct Qdisc *match_from_root(struct Qdisc *root, u32 handle)
{
	if (!qdisc_dev(root))
		return root->handle == handle ? root : nullptr;
	if (!(root->flags & QF_BUILTIN) && root->handle == handle)
		return root;
	struct Qdisc *q;
	hlist_for_each_entry(q, &qdisc_dev(root)->qdisc_hash[hash_bucket(handle)], hash)
		if (q->handle == handle)
			return q;
	return nullptr;
}
