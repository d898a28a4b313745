// Link property messages (RTM_NEWLINKPROP, RTM_DELLINKPROP): a device's
// alternative names, listed as IFLA_ALT_IFNAME attributes of an
// IFLA_PROP_LIST nest.  Every name of a request is checked before any is
// added or removed; the link group hears of the change.
#include "dev_internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>

#include "rtnetlink_internal.h"

namespace {

// Each IFLA_ALT_IFNAME of the list as a string (into name): 0, or
// -EINVAL for an attribute of another type or a name too long.
int list_name(const struct nlattr *a, char (&name)[ALTIFNAMSIZ], struct netlink_ext_ack *extack)
{
	size_t len = strnlen(static_cast<const char *>(nla_data(a)), size_t(nla_len(a)));
	if (nla_type(a) != IFLA_ALT_IFNAME || len >= ALTIFNAMSIZ) {
		NL_SET_ERR_MSG_ATTR(extack, a, "Not an alternative name of a valid length");
		return -EINVAL;
	}
	memcpy(name, nla_data(a), len);
	name[len] = '\0';
	return 0;
}

// Whether the list names name before attribute upto.
bool named_before(const struct nlattr *list, const struct nlattr *upto, const char *name)
{
	const struct nlattr *a;
	int rem;
	nla_for_each_nested(a, list, rem) {
		if (a == upto)
			break;
		char other[ALTIFNAMSIZ];
		if (!list_name(a, other, nullptr) && !strcmp(other, name))
			return true;
	}
	return false;
}

int linkprop(struct sk_buff *skb, struct nlmsghdr *nlh, bool add, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[IFLA_MAX + 1];
	int err = link_parse(nlh, tb, NL_VALIDATE_LIBERAL, extack);
	if (err)
		return err;
	const struct nlattr *list = tb[IFLA_PROP_LIST];
	if (!list) {
		NL_SET_ERR_MSG(extack, "No property list");
		return -EINVAL;
	}
	int netnsid;
	struct net *net = link_target_net(NETLINK_CB(skb).sk, sock_net(skb->sk), tb, &netnsid, extack);
	if (IS_ERR(net))
		return int(PTR_ERR(net));
	struct net_device *dev = link_request_dev(net, static_cast<struct ifinfomsg *>(nlmsg_data(nlh)), tb);
	err = -ENODEV;
	if (!dev)
		goto out;
	{
		const struct nlattr *a;
		int rem, count = 0;
		// A list longer than a device's names may be is refused before
		// its names are compared with each other, which takes time that
		// grows with the square of their number, under the lock.
		nla_for_each_nested(a, list, rem) {
			if (++count > int(ALTNAMES_MAX)) {
				NL_SET_ERR_MSG(extack, "More names than a device may have");
				err = add ? -ENOSPC : -ENOENT;
				goto out;
			}
		}
		count = 0;
		char name[ALTIFNAMSIZ];
		nla_for_each_nested(a, list, rem) {
			err = list_name(a, name, extack);
			if (err)
				goto out;
			if (named_before(list, a, name)) {
				NL_SET_ERR_MSG_ATTR(extack, a, "The list names a name twice");
				err = -EINVAL;
				goto out;
			}
			err = add ? (netdev_name_in_use(net, name) ? -EEXIST : 0)
				  : (netdev_get_by_altname(net, name) == dev ? 0 : -ENOENT);
			if (err) {
				NL_SET_ERR_MSG_ATTR(extack, a,
						    add ? "The name is taken" : "The device has no such name");
				goto out;
			}
			count++;
		}
		// Added one by one, the names already added go again when one
		// cannot be (no memory, or past the most a device may have).
		int done = 0;
		nla_for_each_nested(a, list, rem) {
			list_name(a, name, nullptr);
			err = add ? netdev_altname_add(dev, name) : netdev_altname_del(dev, name);
			if (err)
				break;
			done++;
		}
		if (err == -ENOSPC)
			NL_SET_ERR_MSG(extack, "The device has as many alternative names as it may");
		if (err) {
			nla_for_each_nested(a, list, rem) {
				if (done-- <= 0)
					break;
				list_name(a, name, nullptr);
				netdev_altname_del(dev, name);
			}
		} else if (count) {
			rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
		}
	}
out:
	put_net(net);
	return err;
}

} // namespace

int rtnl_newlinkprop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	return linkprop(skb, nlh, true, extack);
}

int rtnl_dellinkprop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	return linkprop(skb, nlh, false, extack);
}
