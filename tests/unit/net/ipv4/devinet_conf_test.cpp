// The IPv4 settings of devices: "default" reaching the devices that set
// nothing themselves; "all" forwarding carried to every device with the
// configuration group told; the group hearing only real changes; the
// files made, renamed and removed with a device (the group told) and
// refused for a device named "all"; the AF_INET part of link messages; a
// new namespace's vectors copied from the initial one or the templates.
#include "devinet_fixture.h"
#include "../netlink_fixture.h"
#include "../../fs/proc/proc_fixture.h"

#include <ovrin/fcntl.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/sockios.h>

using namespace fibtest;
using devinettest::group_listener;
using devinettest::heard;
using devinettest::write_conf;

namespace {

constexpr u32 NETCONF_GROUP = 1U << (RTNLGRP_IPV4_NETCONF - 1);

struct ipv4_devconf *conf_of(struct net_device *dev)
{
	return &__in_dev_get_rcu(dev)->cnf;
}

} // namespace

OVTEST(devinet_conf, default_reaches_the_devices_that_set_nothing)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	struct net_device *own = netsim::create(net);
	struct net_device *addressed = netsim::create(net);
	ASSERT_TRUE(own && addressed);
	// One device writes its own rp_filter; another gets an address (which
	// marks every setting of it as its own).
	ASSERT_EQ(write_conf(conf_of(own), "rp_filter", 1), 0);
	struct ifreq ifr = {};
	strscpy(ifr.ifr_name, addressed->name, IFNAMSIZ);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = ip4(10, 1, 0, 1);
	ASSERT_EQ(devinet_ioctl(net, SIOCSIFADDR, &ifr), 0);
	group_listener group(net, NETCONF_GROUP);
	ASSERT_TRUE(group.ok());

	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "rp_filter", 2), 0);
	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "log_martians", 1), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.eth), RP_FILTER), 2);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.eth), LOG_MARTIANS), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(own), RP_FILTER), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(own), LOG_MARTIANS), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(addressed), RP_FILTER), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(addressed), LOG_MARTIANS), 0);
	// A new device starts from "default".
	struct net_device *fresh = netsim::create(net);
	ASSERT_TRUE(fresh);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(fresh), RP_FILTER), 2);
	// The group heard of "default"'s rp_filter, with its one setting.
	heard h;
	int rp_msgs = 0;
	while (group.next(&h)) {
		if (h.type == RTM_NEWNETCONF && h.conf_index == NETCONFA_IFINDEX_DEFAULT && h.conf_attrs == 1)
			rp_msgs++;
	}
	EXPECT_EQ(rp_msgs, 1);

	// Writing what is there already tells nobody; a refused value sets
	// nothing.
	const int genid = atomic_read(&net->ipv4.rt_genid);
	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "rp_filter", 2), 0);
	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "bc_forwarding", 0), 0);
	ASSERT_EQ(write_conf(conf_of(f.eth), "disable_policy", 0), 0);
	EXPECT_FALSE(group.next(&h));
	// ... and flushes no route; a change of those two does.
	EXPECT_EQ(atomic_read(&net->ipv4.rt_genid), genid);
	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "bc_forwarding", 1), 0);
	EXPECT_TRUE(atomic_read(&net->ipv4.rt_genid) != genid);
	const int genid2 = atomic_read(&net->ipv4.rt_genid);
	ASSERT_EQ(write_conf(conf_of(f.eth), "disable_policy", 1), 0);
	EXPECT_TRUE(atomic_read(&net->ipv4.rt_genid) != genid2);
	// The flushing entries are not marked as set, nor carried from
	// "default".
	EXPECT_FALSE(test_bit(IPV4_DEVCONF_NOPOLICY - 1, conf_of(f.eth)->state));
	// A settings file is a number: text that is none is refused.
	auto *files = static_cast<struct devinet_sysctl_table *>(conf_of(fresh)->sysctl);
	struct ctl_table *e = files->devinet_vars;
	while (strcmp(e->procname, "proxy_arp"))
		e++;
	char text[] = "x";
	size_t len = 1;
	loff_t pos = 0;
	EXPECT_EQ(e->proc_handler(e, 1, text, &len, &pos), -EINVAL);
	EXPECT_FALSE(test_bit(IPV4_DEVCONF_PROXY_ARP - 1, conf_of(fresh)->state));
	netsim::destroy(fresh);
	netsim::destroy(addressed);
	netsim::destroy(own);
}

OVTEST(devinet_conf, all_forwarding_reaches_every_device)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	group_listener group(net, NETCONF_GROUP);
	ASSERT_TRUE(group.ok());
	const int before = atomic_read(&net->ipv4.rt_genid);
	// A device that set its own forwarding off is overruled too.
	ASSERT_EQ(write_conf(conf_of(f.eth), "forwarding", 0), 0);
	group.drain();

	ASSERT_EQ(write_conf(net->ipv4.devconf_all, "forwarding", 1), 0);
	EXPECT_EQ(IPV4_DEVCONF_ALL(net, FORWARDING), 1);
	EXPECT_EQ(IPV4_DEVCONF_ALL(net, ACCEPT_REDIRECTS), 0);
	EXPECT_EQ(IPV4_DEVCONF_DFLT(net, FORWARDING), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.eth), FORWARDING), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.ns.lo()), FORWARDING), 1);
	EXPECT_TRUE(test_bit(IPV4_DEVCONF_FORWARDING - 1, conf_of(f.eth)->state));
	EXPECT_TRUE(atomic_read(&net->ipv4.rt_genid) != before);
	// One message each: "all", "default", "lo" and the device, each with
	// forwarding 1 alone.
	heard h;
	int seen_all = 0, seen_dflt = 0, seen_eth = 0, seen_lo = 0, other = 0;
	while (group.next(&h)) {
		if (h.type != RTM_NEWNETCONF || h.forwarding != 1 || h.conf_attrs != 1)
			other++;
		else if (h.conf_index == NETCONFA_IFINDEX_ALL)
			seen_all++;
		else if (h.conf_index == NETCONFA_IFINDEX_DEFAULT)
			seen_dflt++;
		else if (h.conf_index == f.eth->ifindex)
			seen_eth++;
		else if (h.conf_index == f.ns.lo()->ifindex)
			seen_lo++;
		else
			other++;
	}
	EXPECT_EQ(seen_all, 1);
	EXPECT_EQ(seen_dflt, 1);
	EXPECT_EQ(seen_eth, 1);
	EXPECT_EQ(seen_lo, 1);
	EXPECT_EQ(other, 0);

	// Off again; a device's own file changes that device alone.
	ASSERT_EQ(write_conf(net->ipv4.devconf_all, "forwarding", 0), 0);
	EXPECT_EQ(IPV4_DEVCONF_ALL(net, ACCEPT_REDIRECTS), 1);
	group.drain();
	ASSERT_EQ(write_conf(conf_of(f.eth), "forwarding", 1), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.ns.lo()), FORWARDING), 0);
	EXPECT_EQ(IPV4_DEVCONF_ALL(net, FORWARDING), 0);
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.conf_index, f.eth->ifindex);
	EXPECT_EQ(h.forwarding, 1);
	EXPECT_FALSE(group.next(&h));
	// "default" forwarding is only a template: no device follows it.
	ASSERT_EQ(write_conf(net->ipv4.devconf_dflt, "forwarding", 1), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(f.ns.lo()), FORWARDING), 0);
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.conf_index, NETCONFA_IFINDEX_DEFAULT);
}

OVTEST(devinet_conf, files_come_go_and_move_with_their_device)
{
	proctest::mount m;
	group_listener group(&init_net, NETCONF_GROUP);
	ASSERT_TRUE(group.ok());
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	const int index = dev->ifindex;
	// The configuration group hears of the new device's settings.
	heard h;
	int made = 0;
	while (group.next(&h))
		if (h.type == RTM_NEWNETCONF && h.conf_index == index && h.conf_attrs == 6)
			made++;
	EXPECT_EQ(made, 1);
	char path[80], name[IFNAMSIZ];
	strscpy(name, dev->name, sizeof name);
	char buf[64];
	snprintf(path, sizeof path, "sys/net/ipv4/conf/%s/rp_filter", name);
	EXPECT_TRUE(m.read(path, buf, sizeof buf) > 0);
	EXPECT_TRUE(m.read("sys/net/ipv4/conf/all/forwarding", buf, sizeof buf) > 0);
	EXPECT_TRUE(m.read("sys/net/ipv4/conf/default/accept_source_route", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_TRUE(m.read("sys/net/ipv4/conf/all/accept_source_route", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "0\n");
	struct kstat st;
	snprintf(path, sizeof path, "sys/net/ipv4/conf/%s/mc_forwarding", name);
	ASSERT_EQ(m.stat(path, &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFREG | 0444));
	snprintf(path, sizeof path, "sys/net/ipv4/neigh/%s", name);
	EXPECT_EQ(m.stat(path, &st), 0);

	// Renamed: the directory follows the name.
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
		ASSERT_EQ(dev_change_name(dev, "renamed0"), 0);
	}
	snprintf(path, sizeof path, "sys/net/ipv4/conf/%s", name);
	EXPECT_EQ(m.stat(path, &st), -ENOENT);
	EXPECT_EQ(m.stat("sys/net/ipv4/conf/renamed0/rp_filter", &st), 0);
	// A write through the file reaches the device.
	EXPECT_EQ(m.write("sys/net/ipv4/conf/renamed0/arp_ignore", "2"), 1L);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(dev), ARP_IGNORE), 2);
	group.drain();
	netsim::destroy(dev);
	finish_cleanups();
	EXPECT_EQ(m.stat("sys/net/ipv4/conf/renamed0", &st), -ENOENT);
	// ... and of their end, with the index alone.
	int gone = 0;
	while (group.next(&h))
		if (h.type == RTM_DELNETCONF && h.conf_index == index && h.conf_attrs == 0)
			gone++;
	EXPECT_EQ(gone, 1);
	EXPECT_EQ(m.stat("sys/net/ipv4/neigh/renamed0", &st), -ENOENT);

	// "all" and "default" are taken: no such device gets IPv4.
	struct net_device *d = alloc_netdev(0, "all", NET_NAME_USER, ether_setup);
	ASSERT_TRUE(d);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(register_netdevice(d), -EINVAL);
	}
	free_netdev(d);
}

OVTEST(devinet_conf, link_messages_carry_and_set_the_settings)
{
	socktest::session s;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	nltest::nl_sock n;
	ASSERT_TRUE(n.ok());
	static nltest::replies r;
	struct ifinfomsg ifi = {};
	ifi.ifi_index = dev->ifindex;
	// Set: entries 19 (arp_ignore) and 1; entry 33 is refused whole.
	struct row {
		u16 entry;
		int error;
	};
	const row rows[] = {{33, -EINVAL}, {0, -EINVAL}, {IPV4_DEVCONF_ARP_IGNORE, 0}};
	for (const row &w : rows) {
		t->context = w.entry == 33 ? "entry 33" : w.entry ? "arp_ignore" : "entry 0";
		static nltest::request set(0, 0, &ifi, 0);
		set = nltest::request(RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK, &ifi, sizeof ifi);
		size_t spec = set.open(IFLA_AF_SPEC);
		size_t inet = set.open(AF_INET);
		size_t conf = set.open(IFLA_INET_CONF);
		set.u32_(IPV4_DEVCONF_FORWARDING, 1);
		set.u32_(w.entry, 2);
		set.close_nest(conf);
		set.close_nest(inet);
		set.close_nest(spec);
		set.nlh()->nlmsg_len = u32(set.len);
		r.used = r.n = 0;
		ASSERT_EQ(n.send(set.buf, set.len), long(set.len));
		r.read(n);
		EXPECT_EQ(r.error(), w.error);
		EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(dev), FORWARDING), w.error ? 0 : 1);
		EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(dev), ARP_IGNORE), w.error ? 0 : 2);
	}
	t->context = nullptr;
	EXPECT_TRUE(test_bit(IPV4_DEVCONF_ARP_IGNORE - 1, conf_of(dev)->state));

	// Get: the 32 settings in entry order.
	static nltest::request get(RTM_GETLINK, NLM_F_REQUEST, &ifi, sizeof ifi);
	r.used = r.n = 0;
	ASSERT_EQ(n.send(get.buf, get.len), long(get.len));
	r.read(n);
	ASSERT_TRUE(r.n >= 1);
	const struct nlattr *spec = r.attr(0, sizeof ifi, IFLA_AF_SPEC);
	ASSERT_TRUE(spec);
	const struct nlattr *inet = nla_find(static_cast<struct nlattr *>(nla_data(spec)), nla_len(spec), AF_INET);
	ASSERT_TRUE(inet);
	const struct nlattr *conf =
		nla_find(static_cast<struct nlattr *>(nla_data(inet)), nla_len(inet), IFLA_INET_CONF);
	ASSERT_TRUE(conf);
	ASSERT_EQ(nla_len(conf), 4 * IPV4_DEVCONF_MAX);
	const u32 *v = static_cast<const u32 *>(nla_data(conf));
	EXPECT_EQ(v[IPV4_DEVCONF_FORWARDING - 1], 1U);
	EXPECT_EQ(v[IPV4_DEVCONF_ARP_IGNORE - 1], 2U);
	EXPECT_EQ(v[IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL - 1], 10000U);
	netsim::destroy(dev);
}

OVTEST(devinet_conf, a_new_namespace_copies_the_initial_one_or_keeps_the_templates)
{
	netdevtest::scoped_value<int> marked(IPV4_DEVCONF_ALL(&init_net, LOG_MARTIANS), 1);
	netdevtest::scoped_value<int> dflt_marked(IPV4_DEVCONF_DFLT(&init_net, RP_FILTER), 2);
	struct row {
		int inherit;
		int log_martians, rp_filter;
	};
	const row rows[] = {{0, 1, 2}, {1, 1, 2}, {2, 0, 0}};
	for (const row &w : rows) {
		t->context = w.inherit == 2 ? "templates" : "copied";
		netdevtest::scoped_value<int> mode(sysctl_devconf_inherit_init_net, w.inherit);
		netdevtest::own_net other;
		EXPECT_EQ(IPV4_DEVCONF_ALL(other.net, LOG_MARTIANS), w.log_martians);
		EXPECT_EQ(IPV4_DEVCONF_DFLT(other.net, RP_FILTER), w.rp_filter);
		// The templates differ in one value only.
		EXPECT_EQ(IPV4_DEVCONF_ALL(other.net, ACCEPT_SOURCE_ROUTE), 0);
		EXPECT_EQ(IPV4_DEVCONF_DFLT(other.net, ACCEPT_SOURCE_ROUTE), 1);
		// Its "lo" starts from its own "default".
		EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rcu(other.lo()), RP_FILTER), w.rp_filter);
	}
}
