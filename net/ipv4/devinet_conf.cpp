// The IPv4 settings of devices and namespaces: each namespace's "all" and
// "default" vectors, the files net/ipv4/conf/{all,default,<device>} and
// net/ipv4/ip_forward with the handlers that carry a change on (to the
// devices that follow "default", to every device for "all" forwarding,
// to the routes and the configuration group), and the AF_INET part of
// link messages.
#include <ovrin/arp.h>
#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/neighbour.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rculist.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <uapi/ovrin/netconf.h>

#include "devinet_internal.h"

namespace {

constexpr struct ipv4_devconf make_template(bool dflt)
{
	struct ipv4_devconf c = {};
	c.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SEND_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SECURE_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SHARED_MEDIA - 1] = 1;
	c.data[IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL - 1] = 10000;
	c.data[IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL - 1] = 1000;
	if (dflt)
		c.data[IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE - 1] = 1;
	return c;
}

} // namespace

extern "C" {
constinit const struct ipv4_devconf ipv4_devconf_defaults = make_template(false);
constinit const struct ipv4_devconf ipv4_devconf_dflt_defaults = make_template(true);
}

namespace {

// One settings file: its key, the entry it shows, its mode and handler.
struct conf_file {
	const char *key;
	int n;
	umode_t mode;
	proc_handler_fn *handler;
};

// In the order the directory lists them.
constexpr conf_file conf_files[IPV4_DEVCONF_MAX] = {
	{"forwarding", IPV4_DEVCONF_FORWARDING, 0644, devinet_sysctl_forward},
	{"mc_forwarding", IPV4_DEVCONF_MC_FORWARDING, 0444, devinet_conf_proc},
	{"bc_forwarding", IPV4_DEVCONF_BC_FORWARDING, 0644, devinet_conf_proc},
	{"accept_redirects", IPV4_DEVCONF_ACCEPT_REDIRECTS, 0644, devinet_conf_proc},
	{"secure_redirects", IPV4_DEVCONF_SECURE_REDIRECTS, 0644, devinet_conf_proc},
	{"shared_media", IPV4_DEVCONF_SHARED_MEDIA, 0644, devinet_conf_proc},
	{"rp_filter", IPV4_DEVCONF_RP_FILTER, 0644, devinet_conf_proc},
	{"send_redirects", IPV4_DEVCONF_SEND_REDIRECTS, 0644, devinet_conf_proc},
	{"accept_source_route", IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE, 0644, devinet_conf_proc},
	{"accept_local", IPV4_DEVCONF_ACCEPT_LOCAL, 0644, devinet_conf_proc},
	{"src_valid_mark", IPV4_DEVCONF_SRC_VMARK, 0644, devinet_conf_proc},
	{"proxy_arp", IPV4_DEVCONF_PROXY_ARP, 0644, devinet_conf_proc},
	{"medium_id", IPV4_DEVCONF_MEDIUM_ID, 0644, devinet_conf_proc},
	{"bootp_relay", IPV4_DEVCONF_BOOTP_RELAY, 0644, devinet_conf_proc},
	{"log_martians", IPV4_DEVCONF_LOG_MARTIANS, 0644, devinet_conf_proc},
	{"tag", IPV4_DEVCONF_TAG, 0644, devinet_conf_proc},
	{"arp_filter", IPV4_DEVCONF_ARPFILTER, 0644, devinet_conf_proc},
	{"arp_announce", IPV4_DEVCONF_ARP_ANNOUNCE, 0644, devinet_conf_proc},
	{"arp_ignore", IPV4_DEVCONF_ARP_IGNORE, 0644, devinet_conf_proc},
	{"arp_accept", IPV4_DEVCONF_ARP_ACCEPT, 0644, devinet_conf_proc},
	{"arp_notify", IPV4_DEVCONF_ARP_NOTIFY, 0644, devinet_conf_proc},
	{"proxy_arp_pvlan", IPV4_DEVCONF_PROXY_ARP_PVLAN, 0644, devinet_conf_proc},
	{"force_igmp_version", IPV4_DEVCONF_FORCE_IGMP_VERSION, 0644, devinet_conf_proc},
	{"igmpv2_unsolicited_report_interval", IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL, 0644,
	 devinet_conf_proc},
	{"igmpv3_unsolicited_report_interval", IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL, 0644,
	 devinet_conf_proc},
	{"ignore_routes_with_linkdown", IPV4_DEVCONF_IGNORE_ROUTES_WITH_LINKDOWN, 0644, devinet_conf_proc},
	{"drop_gratuitous_arp", IPV4_DEVCONF_DROP_GRATUITOUS_ARP, 0644, devinet_conf_proc},
	{"disable_xfrm", IPV4_DEVCONF_NOXFRM, 0644, ipv4_doint_and_flush},
	{"disable_policy", IPV4_DEVCONF_NOPOLICY, 0644, ipv4_doint_and_flush},
	{"promote_secondaries", IPV4_DEVCONF_PROMOTE_SECONDARIES, 0644, ipv4_doint_and_flush},
	{"route_localnet", IPV4_DEVCONF_ROUTE_LOCALNET, 0644, ipv4_doint_and_flush},
	{"drop_unicast_in_l2_multicast", IPV4_DEVCONF_DROP_UNICAST_IN_L2_MULTICAST, 0644, ipv4_doint_and_flush},
};

constinit unsigned int devinet_net_id = 0;

// A namespace's two vectors (in its generic block) and its "ip_forward"
// file.
struct devinet_net {
	struct ipv4_devconf all;
	struct ipv4_devconf dflt;
	struct ctl_table forward[2];
	struct ctl_table_header *forward_hdr;
};

inline struct devinet_net *devinet_pernet(struct net *net)
{
	return static_cast<struct devinet_net *>(net_generic(net, devinet_net_id));
}

// The entry (0-based) a settings file shows.
inline int conf_index(const struct ctl_table *ctl)
{
	auto *cnf = static_cast<struct ipv4_devconf *>(ctl->extra1);
	return int(static_cast<int *>(ctl->data) - cnf->data);
}

// The netconf index of a vector: its device's, or that of "all" or
// "default".
int devconf_ifindex(struct net *net, struct ipv4_devconf *cnf)
{
	if (cnf == net->ipv4.devconf_dflt)
		return NETCONFA_IFINDEX_DEFAULT;
	if (cnf == net->ipv4.devconf_all)
		return NETCONFA_IFINDEX_ALL;
	return container_of(cnf, struct in_device, cnf)->dev->ifindex;
}

// "default" changed entry i: the devices that never set it follow.
void copy_dflt_conf(struct net *net, int i)
{
	struct net_device *dev;
	rcu_read_lock();
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev && !test_bit(unsigned(i), in_dev->cnf.state))
			WRITE_ONCE(in_dev->cnf.data[i], net->ipv4.devconf_dflt->data[i]);
	}
	rcu_read_unlock();
}

// "all" forwarding changed: every vector of the namespace follows.
void inet_forward_change(struct net *net)
{
	int on = IPV4_DEVCONF_ALL(net, FORWARDING);
	ASSERT_RTNL();
	IPV4_DEVCONF_ALL(net, ACCEPT_REDIRECTS) = !on;
	IPV4_DEVCONF_DFLT(net, FORWARDING) = on;
	inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_FORWARDING, NETCONFA_IFINDEX_ALL,
				    net->ipv4.devconf_all);
	inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_FORWARDING, NETCONFA_IFINDEX_DEFAULT,
				    net->ipv4.devconf_dflt);
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		if (on)
			dev_disable_lro(dev);
		struct in_device *in_dev = __in_dev_get_rtnl(dev);
		if (in_dev) {
			ipv4_devconf_set(in_dev, IPV4_DEVCONF_FORWARDING, on);
			inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_FORWARDING, dev->ifindex,
						    &in_dev->cnf);
		}
	}
}

// Registers the files of vector p under net/ipv4/conf/<name>, and tells
// the configuration group: 0 or -ENOMEM.
int register_conf_files(struct net *net, const char *name, int ifindex, struct ipv4_devconf *p)
{
	auto *t = static_cast<struct devinet_sysctl_table *>(kzalloc(sizeof(struct devinet_sysctl_table), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	for (int i = 0; i < IPV4_DEVCONF_MAX; i++) {
		const conf_file &f = conf_files[i];
		struct ctl_table &e = t->devinet_vars[i];
		e.procname = f.key;
		e.data = &p->data[f.n - 1];
		e.maxlen = sizeof(int);
		e.mode = f.mode;
		e.proc_handler = f.handler;
		e.extra1 = p;
		e.extra2 = net;
	}
	char path[32];
	snprintf(path, sizeof path, "net/ipv4/conf/%s", name);
	t->sysctl_header = register_net_sysctl(net, path, t->devinet_vars);
	if (!t->sysctl_header) {
		kfree(t);
		return -ENOMEM;
	}
	p->sysctl = t;
	inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_ALL, ifindex, p);
	return 0;
}

void unregister_conf_files(struct net *net, struct ipv4_devconf *cnf, int ifindex)
{
	auto *t = static_cast<struct devinet_sysctl_table *>(cnf->sysctl);
	if (t) {
		cnf->sysctl = nullptr;
		unregister_net_sysctl_table(t->sysctl_header);
		kfree(t);
	}
	inet_netconf_notify_devconf(net, RTM_DELNETCONF, 0, ifindex, nullptr);
}

int devinet_init_net(struct net *net)
{
	struct devinet_net *d = devinet_pernet(net);
	const struct ipv4_devconf *all = &ipv4_devconf_defaults;
	const struct ipv4_devconf *dflt = &ipv4_devconf_dflt_defaults;
	if (net != &init_net) {
		switch (sysctl_devconf_inherit_init_net) {
		case 2:
			break;
		case 3: {
			struct net *cur = current->nsproxy ? current->nsproxy->net_ns : nullptr;
			if (cur && cur != net && cur->ipv4.devconf_all) {
				all = cur->ipv4.devconf_all;
				dflt = cur->ipv4.devconf_dflt;
			}
			break;
		}
		default:
			if (init_net.ipv4.devconf_all) {
				all = init_net.ipv4.devconf_all;
				dflt = init_net.ipv4.devconf_dflt;
			}
			break;
		}
	}
	memcpy(&d->all, all, sizeof d->all);
	memcpy(&d->dflt, dflt, sizeof d->dflt);
	d->all.sysctl = d->dflt.sysctl = nullptr;
	net->ipv4.devconf_all = &d->all;
	net->ipv4.devconf_dflt = &d->dflt;
	// A device made before these were registered (the initial
	// namespace's "lo") started from the templates: what it did not set
	// follows "default" now.
	for (int i = 0; i < IPV4_DEVCONF_MAX; i++)
		copy_dflt_conf(net, i);

	int err = register_conf_files(net, "all", NETCONFA_IFINDEX_ALL, &d->all);
	if (err)
		return err;
	err = register_conf_files(net, "default", NETCONFA_IFINDEX_DEFAULT, &d->dflt);
	if (err)
		goto err_dflt;
	d->forward[0] = {.procname = "ip_forward",
			 .data = &d->all.data[IPV4_DEVCONF_FORWARDING - 1],
			 .maxlen = sizeof(int),
			 .mode = 0644,
			 .proc_handler = devinet_sysctl_forward,
			 .extra1 = &d->all,
			 .extra2 = net};
	d->forward[1] = {};
	d->forward_hdr = register_net_sysctl(net, "net/ipv4", d->forward);
	if (!d->forward_hdr) {
		err = -ENOMEM;
		goto err_forward;
	}
	return 0;
err_forward:
	unregister_conf_files(net, &d->dflt, NETCONFA_IFINDEX_DEFAULT);
err_dflt:
	unregister_conf_files(net, &d->all, NETCONFA_IFINDEX_ALL);
	return err;
}

void devinet_exit_net(struct net *net)
{
	struct devinet_net *d = devinet_pernet(net);
	if (d->forward_hdr) {
		unregister_net_sysctl_table(d->forward_hdr);
		d->forward_hdr = nullptr;
	}
	unregister_conf_files(net, &d->dflt, NETCONFA_IFINDEX_DEFAULT);
	unregister_conf_files(net, &d->all, NETCONFA_IFINDEX_ALL);
}

// ---- The AF_INET part of link messages ----

constexpr int INET_CONF_BYTES = IPV4_DEVCONF_MAX * 4;

int inet_fill_link_af(struct sk_buff *skb, const struct net_device *dev, u32)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return -ENODATA;
	struct nlattr *nla = nla_reserve(skb, IFLA_INET_CONF, INET_CONF_BYTES);
	if (!nla)
		return -EMSGSIZE;
	auto *out = static_cast<u32 *>(nla_data(nla));
	for (int i = 0; i < IPV4_DEVCONF_MAX; i++)
		out[i] = u32(READ_ONCE(in_dev->cnf.data[i]));
	return 0;
}

size_t inet_get_link_af_size(const struct net_device *dev, u32)
{
	if (!__in_dev_get_rcu(dev))
		return 0;
	return size_t(nla_total_size(INET_CONF_BYTES));
}

constexpr ovrin::policy_table<IFLA_INET_MAX + 1> make_af_policy()
{
	ovrin::policy_table<IFLA_INET_MAX + 1> t = {};
	t.p[IFLA_INET_CONF] = ovrin::pol(NLA_NESTED);
	return t;
}
constexpr auto inet_af_policy_table = make_af_policy();
constexpr const struct nla_policy *inet_af_policy = inet_af_policy_table.p;

int inet_validate_link_af(const struct net_device *dev, const struct nlattr *nla)
{
	struct nlattr *tb[IFLA_INET_MAX + 1];
	if (dev && !__in_dev_get_rtnl(dev))
		return -EAFNOSUPPORT;
	int err = nla_parse_nested_deprecated(tb, IFLA_INET_MAX, nla, inet_af_policy, nullptr);
	if (err < 0)
		return err;
	if (tb[IFLA_INET_CONF]) {
		const struct nlattr *a;
		int rem;
		nla_for_each_nested(a, tb[IFLA_INET_CONF], rem) {
			int cfgid = nla_type(a);
			if (nla_len(a) < 4)
				return -EINVAL;
			if (cfgid <= 0 || cfgid > IPV4_DEVCONF_MAX)
				return -EINVAL;
		}
	}
	return 0;
}

int inet_set_link_af(struct net_device *dev, const struct nlattr *nla)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct nlattr *tb[IFLA_INET_MAX + 1];
	if (!in_dev)
		return -EAFNOSUPPORT;
	if (nla_parse_nested_deprecated(tb, IFLA_INET_MAX, nla, nullptr, nullptr) < 0)
		return -EINVAL;
	if (tb[IFLA_INET_CONF]) {
		const struct nlattr *a;
		int rem;
		nla_for_each_nested(a, tb[IFLA_INET_CONF], rem)
			ipv4_devconf_set(in_dev, nla_type(a), int(nla_get_u32(a)));
	}
	return 0;
}

} // namespace

extern "C" {

constinit struct pernet_operations devinet_ops = {
	.init = devinet_init_net,
	.exit = devinet_exit_net,
	.id = &devinet_net_id,
	.size = sizeof(struct devinet_net),
};

constinit struct rtnl_af_ops inet_af_ops = {
	.family = AF_INET,
	.fill_link_af = inet_fill_link_af,
	.get_link_af_size = inet_get_link_af_size,
	.validate_link_af = inet_validate_link_af,
	.set_link_af = inet_set_link_af,
};

void ipv4_devconf_set(struct in_device *in_dev, int n, int val)
{
	__set_bit(unsigned(n - 1), in_dev->cnf.state);
	WRITE_ONCE(in_dev->cnf.data[n - 1], val);
}

void ipv4_devconf_setall(struct in_device *in_dev)
{
	for (int i = 0; i < IPV4_DEVCONF_MAX; i++)
		__set_bit(unsigned(i), in_dev->cnf.state);
	if (in_dev->arp_parms)
		in_dev->arp_parms->data_state = ~0U;
}

int devinet_sysctl_register(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	if (!strcmp(dev->name, "default") || !strcmp(dev->name, "all"))
		return -EINVAL;
	if (idev->arp_parms) {
		int err = neigh_sysctl_register(dev, idev->arp_parms, nullptr);
		if (err)
			return err;
	}
	int err = register_conf_files(dev_net(dev), dev->name, dev->ifindex, &idev->cnf);
	if (err && idev->arp_parms)
		neigh_sysctl_unregister(idev->arp_parms);
	return err;
}

void devinet_sysctl_unregister(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	unregister_conf_files(dev_net(dev), &idev->cnf, dev->ifindex);
	if (idev->arp_parms)
		neigh_sysctl_unregister(idev->arp_parms);
}

int devinet_conf_proc(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int old_value = *static_cast<int *>(ctl->data);
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	int new_value = *static_cast<int *>(ctl->data);
	// A refused write sets nothing, so it does not count as set either.
	if (!write || ret)
		return ret;
	auto *cnf = static_cast<struct ipv4_devconf *>(ctl->extra1);
	auto *net = static_cast<struct net *>(ctl->extra2);
	int i = conf_index(ctl);
	__set_bit(unsigned(i), cnf->state);
	if (cnf == net->ipv4.devconf_dflt)
		copy_dflt_conf(net, i);
	if ((i == IPV4_DEVCONF_ACCEPT_LOCAL - 1 || i == IPV4_DEVCONF_ROUTE_LOCALNET - 1) && new_value == 0 &&
	    old_value != 0)
		rt_cache_flush(net);
	if (i == IPV4_DEVCONF_BC_FORWARDING - 1 && new_value != old_value)
		rt_cache_flush(net);
	if (new_value != old_value) {
		int type = -1;
		if (i == IPV4_DEVCONF_RP_FILTER - 1)
			type = NETCONFA_RP_FILTER;
		else if (i == IPV4_DEVCONF_PROXY_ARP - 1)
			type = NETCONFA_PROXY_NEIGH;
		else if (i == IPV4_DEVCONF_IGNORE_ROUTES_WITH_LINKDOWN - 1)
			type = NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN;
		if (type >= 0)
			inet_netconf_notify_devconf(net, RTM_NEWNETCONF, type, devconf_ifindex(net, cnf), cnf);
	}
	return ret;
}

int devinet_sysctl_forward(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = static_cast<int *>(ctl->data);
	int val = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (!write || *valp == val)
		return ret;
	auto *net = static_cast<struct net *>(ctl->extra2);
	auto *cnf = static_cast<struct ipv4_devconf *>(ctl->extra1);
	if (cnf == net->ipv4.devconf_dflt) {
		inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_FORWARDING, NETCONFA_IFINDEX_DEFAULT, cnf);
		return ret;
	}
	// The lock may be held by someone removing these very files, who
	// waits for this write to finish: step back and try the write again.
	if (!rtnl_trylock()) {
		*valp = val;
		*ppos = pos;
		set_tsk_thread_flag(current, TIF_SIGPENDING);
		return -ERESTARTNOINTR;
	}
	if (cnf == net->ipv4.devconf_all) {
		inet_forward_change(net);
	} else {
		struct in_device *idev = container_of(cnf, struct in_device, cnf);
		if (*valp)
			dev_disable_lro(idev->dev);
		inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_FORWARDING, idev->dev->ifindex, cnf);
	}
	rtnl_unlock();
	rt_cache_flush(net);
	return ret;
}

int ipv4_doint_and_flush(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = static_cast<int *>(ctl->data);
	int val = *valp;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && *valp != val)
		rt_cache_flush(static_cast<struct net *>(ctl->extra2));
	return ret;
}

} // extern "C"
