// A device's alternative names: up to ALTIFNAMSIZ - 1 bytes each, unique
// among every name of the namespace, and found wherever a device's own
// name is (the name look-ups fall back on them).  A device has at most
// ALTNAMES_MAX of them (dev_internal.h).
#include "dev_internal.h"

#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rculist.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Alternative names in every namespace: while there are none, a name
// look-up that misses walks no device list.
constinit unsigned int altnames_in_use = 0;

// Whether the alternative name is name[0..len).
bool altname_is(const struct netdev_altname *alt, const char *name, size_t len)
{
	return !memcmp(alt->name, name, len) && !alt->name[len];
}

// As a device's own name, but longer.
bool altname_valid(const char *name, size_t len)
{
	if (!len || len >= ALTIFNAMSIZ || !strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (size_t i = 0; i < len; i++) {
		if (name[i] == '/' || name[i] == ':' || isspace(name[i]))
			return false;
	}
	return true;
}

} // namespace

struct net_device *netdev_altname_lookup(struct net *net, const char *name, size_t maxlen)
{
	if (!READ_ONCE(altnames_in_use))
		return nullptr;
	size_t len = strnlen(name, maxlen);
	// Unterminated within maxlen: no name of that length.
	if (len == maxlen)
		return nullptr;
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		const struct netdev_altname *alt;
		list_for_each_entry_rcu(alt, &dev->altnames, list) {
			if (altname_is(alt, name, len))
				return dev;
		}
	}
	return nullptr;
}

extern "C" {

struct net_device *netdev_get_by_altname(struct net *net, const char *name)
{
	return netdev_altname_lookup(net, name, ALTIFNAMSIZ);
}

bool netdev_name_in_use(struct net *net, const char *name)
{
	if (strnlen(name, IFNAMSIZ) < IFNAMSIZ)
		return __dev_get_by_name(net, name);
	return netdev_get_by_altname(net, name);
}

int netdev_altname_add(struct net_device *dev, const char *name)
{
	ASSERT_RTNL();
	size_t len = strnlen(name, ALTIFNAMSIZ);
	if (!altname_valid(name, len))
		return -EINVAL;
	if (netdev_name_in_use(dev_net(dev), name))
		return -EEXIST;
	unsigned int count = 0;
	const struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list)
		count++;
	if (count >= ALTNAMES_MAX)
		return -ENOSPC;
	auto *node = static_cast<struct netdev_altname *>(kmalloc(sizeof(struct netdev_altname) + len + 1, GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	memcpy(node->name, name, len);
	node->name[len] = '\0';
	list_add_tail_rcu(&node->list, &dev->altnames);
	WRITE_ONCE(altnames_in_use, altnames_in_use + 1);
	return 0;
}

int netdev_altname_del(struct net_device *dev, const char *name)
{
	ASSERT_RTNL();
	size_t len = strnlen(name, ALTIFNAMSIZ);
	struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list) {
		if (len < ALTIFNAMSIZ && altname_is(alt, name, len)) {
			list_del_rcu(&alt->list);
			WRITE_ONCE(altnames_in_use, altnames_in_use - 1);
			kfree_rcu(alt, rcu);
			return 0;
		}
	}
	return -ENOENT;
}

void netdev_altnames_free(struct net_device *dev)
{
	// A record never set up (a polling context's) has no list.
	if (!dev->altnames.next)
		return;
	struct netdev_altname *alt, *tmp;
	list_for_each_entry_safe(alt, tmp, &dev->altnames, list) {
		list_del(&alt->list);
		WRITE_ONCE(altnames_in_use, altnames_in_use - 1);
		kfree(alt);
	}
}

} // extern "C"
