// ARP's administration: the table ioctls (entries, proxy entries, proxy
// ARP, every error), /proc/net/arp's lines, invalidation, the device
// events that flush entries, the settings directories (the table's
// defaults, a device's following its new name).
#include "arp_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sprintf.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/sockios.h>

using namespace arptest;

namespace {

constexpr __be32 PEER_IP = addr(10, 0, 0, 2);

struct arpreq request(__be32 ip, const char *dev, int flags = 0, const u8 *ha = nullptr, __be32 mask = 0,
		      unsigned short family = AF_INET)
{
	struct arpreq r = {};
	r.arp_pa.sa_family = family;
	memcpy(&r.arp_pa.sa_data[2], &ip, 4);
	if (ha) {
		r.arp_ha.sa_family = ARPHRD_ETHER;
		memcpy(r.arp_ha.sa_data, ha, ETH_ALEN);
	}
	r.arp_flags = flags;
	memcpy(&r.arp_netmask.sa_data[2], &mask, 4);
	if (dev)
		strscpy(r.arp_dev, dev, sizeof r.arp_dev);
	return r;
}

int ioctl(struct net *net, unsigned int cmd, struct arpreq *r)
{
	return arp_ioctl(net, cmd, ovtest_user(r).cast<void>());
}

struct no_net_admin {
	unsigned long long old = stub_caps_denied;
	no_net_admin() { stub_caps_denied |= 1ULL << CAP_NET_ADMIN; }
	~no_net_admin() { stub_caps_denied = old; }
};

// What a process of net reads at path of a proc mount (into text).
char text[2048];
long got;
struct net *reading_net;
const char *reading_path;

long read_in(struct net *net, const char *path)
{
	proctest::mount m;
	static proctest::mount *shared;
	shared = &m;
	reading_net = net;
	reading_path = path;
	got = -1;
	text[0] = '\0';
	child_fixture::in_child([] {
		struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
		if (IS_ERR(nsp))
			return;
		put_net(nsp->net_ns);
		nsp->net_ns = get_net(reading_net);
		switch_task_namespaces(current, nsp);
		got = shared->read(reading_path, text, sizeof text);
	});
	return got;
}

int count_lines(const char *s)
{
	int n = 0;
	for (; *s; s++)
		n += *s == '\n';
	return n;
}

} // namespace

// Set, get and delete, with and without a device, and their errors.
OVTEST(arp_admin, the_ioctls_set_get_and_delete_entries)
{
	net_fixture f;
	const char *sim = f.sim->name;
	struct arpreq r = request(PEER_IP, sim, ATF_PERM, PEER);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	entry_view e = entry(f.sim, PEER_IP);
	EXPECT_TRUE(e.has(PEER));
	EXPECT_EQ(e.state, NUD_PERMANENT);
	// Anyone may read it.
	{
		no_net_admin unprivileged;
		r = request(PEER_IP, sim);
		ASSERT_EQ(ioctl(f.net(), SIOCGARP, &r), 0);
	}
	EXPECT_EQ(r.arp_flags, ATF_PERM | ATF_COM);
	EXPECT_EQ(r.arp_ha.sa_family, ARPHRD_ETHER);
	EXPECT_EQ(memcmp(r.arp_ha.sa_data, PEER, ETH_ALEN), 0);
	EXPECT_STREQ(r.arp_dev, sim);

	// Without a device: the one the on-link route names.
	r = request(addr(10, 0, 0, 3), nullptr, ATF_COM, OTHER);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	e = entry(f.sim, addr(10, 0, 0, 3));
	EXPECT_TRUE(e.has(OTHER));
	EXPECT_EQ(e.state, NUD_STALE);
	r = request(addr(10, 0, 0, 3), sim);
	ASSERT_EQ(ioctl(f.net(), SIOCGARP, &r), 0);
	EXPECT_EQ(r.arp_flags, ATF_COM);

	r = request(PEER_IP, nullptr);
	ASSERT_EQ(ioctl(f.net(), SIOCDARP, &r), 0);
	EXPECT_FALSE(entry(f.sim, PEER_IP).found);
	r = request(PEER_IP, sim);
	EXPECT_EQ(ioctl(f.net(), SIOCGARP, &r), -ENXIO);
}

OVTEST(arp_admin, the_ioctls_refuse_what_they_cannot_do)
{
	net_fixture f;
	const char *sim = f.sim->name;
	// An entry that needs no resolution.
	{
		ovrin::irq_save_guard bh;
		ASSERT_TRUE(!IS_ERR_OR_NULL(ip_neigh_gw4(f.sim, addr(10, 0, 0, 255))));
	}
	const struct {
		unsigned int cmd;
		struct arpreq r;
		bool privileged;
		int result;
	} cases[] = {
		{SIOCSARP, request(PEER_IP, sim, ATF_COM, PEER), false, -EPERM},
		{SIOCDARP, request(PEER_IP, sim), false, -EPERM},
		{0x8956, request(PEER_IP, sim), true, -EINVAL},
		{SIOCSARP, request(PEER_IP, sim, ATF_COM, PEER, 0, 10), true, -EPFNOSUPPORT},
		{SIOCGARP, request(PEER_IP, sim, 0, nullptr, 0, 10), true, -EPFNOSUPPORT},
		{SIOCSARP, request(PEER_IP, sim, ATF_COM | ATF_NETMASK, PEER), true, -EINVAL},
		{SIOCSARP, request(PEER_IP, sim, ATF_COM | ATF_DONTPUB, PEER), true, -EINVAL},
		{SIOCSARP, request(addr(10, 0, 0, 0), sim, ATF_PUBL | ATF_NETMASK, nullptr, addr(255, 255, 255, 0)),
		 true, -EINVAL},
		{SIOCDARP, request(addr(10, 0, 0, 0), sim, ATF_PUBL | ATF_NETMASK, nullptr, addr(255, 255, 255, 0)),
		 true, -EINVAL},
		{SIOCSARP, request(PEER_IP, "nosuch0", ATF_COM, PEER), true, -ENODEV},
		{SIOCGARP, request(PEER_IP, nullptr), true, -ENODEV},
		{SIOCGARP, request(addr(10, 0, 0, 255), sim), true, -ENXIO},
		{SIOCGARP, request(addr(10, 0, 0, 99), sim), true, -ENXIO},
		{SIOCDARP, request(addr(10, 0, 0, 99), sim), true, -ENXIO},
		// No route to an address without a device; a published
		// entry for an address no device has.
		{SIOCSARP, request(addr(192, 168, 9, 9), nullptr, ATF_COM, PEER), true, -ENETUNREACH},
		{SIOCSARP, request(PEER_IP, nullptr, ATF_PUBL | ATF_COM, THIRD), true, -ENODEV},
	};
	for (const auto &k : cases) {
		struct arpreq r = k.r;
		unsigned long long old = stub_caps_denied;
		if (!k.privileged)
			stub_caps_denied |= 1ULL << CAP_NET_ADMIN;
		EXPECT_EQ(ioctl(f.net(), k.cmd, &r), k.result);
		stub_caps_denied = old;
	}
	// A hardware type that is not the device's.
	struct arpreq r = request(PEER_IP, sim, ATF_COM, PEER);
	r.arp_ha.sa_family = ARPHRD_LOOPBACK;
	EXPECT_EQ(ioctl(f.net(), SIOCSARP, &r), -EINVAL);
	r = request(PEER_IP, nullptr, ATF_PERM, PEER);
	r.arp_ha.sa_family = ARPHRD_LOOPBACK;
	EXPECT_EQ(ioctl(f.net(), SIOCSARP, &r), -EINVAL);
	EXPECT_FALSE(entry(f.sim, PEER_IP).found);
	// A record that cannot be read.
	{
		mm_segment_t fs = get_fs();
		set_fs(USER_DS);
		const unsigned int cmds[] = {SIOCSARP, SIOCGARP, SIOCDARP};
		for (unsigned int cmd : cmds)
			EXPECT_EQ(arp_ioctl(f.net(), cmd, user_ptr<void>(0xfffff000UL)), -EFAULT);
		set_fs(fs);
	}
}

// Published entries: a proxy entry with an all-ones mask, proxy ARP on
// the device (or everywhere) with mask 0.
OVTEST(arp_admin, published_entries_and_proxy_arp)
{
	net_fixture f;
	const char *sim = f.sim->name;
	constexpr __be32 ALL = addr(255, 255, 255, 255);
	constexpr __be32 PROXIED = addr(10, 0, 0, 50);
	struct arpreq r = request(PROXIED, sim, ATF_PUBL);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	EXPECT_TRUE(pneigh_lookup(&arp_tbl, f.net(), &PROXIED, f.sim, 0) != nullptr);
	r = request(PROXIED, sim, ATF_PUBL | ATF_NETMASK, nullptr, ALL);
	ASSERT_EQ(ioctl(f.net(), SIOCDARP, &r), 0);
	EXPECT_TRUE(pneigh_lookup(&arp_tbl, f.net(), &PROXIED, f.sim, 0) == nullptr);
	EXPECT_EQ(ioctl(f.net(), SIOCDARP, &r), -ENOENT);

	// By hardware address: the device that has it.
	r = request(PROXIED, nullptr, ATF_PUBL | ATF_COM, f.sim->dev_addr);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	EXPECT_TRUE(pneigh_lookup(&arp_tbl, f.net(), &PROXIED, f.sim, 0) != nullptr);

	r = request(PROXIED, sim, ATF_PUBL | ATF_NETMASK);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	EXPECT_EQ(IPV4_DEVCONF(f.conf(f.sim), PROXY_ARP), 1);
	ASSERT_EQ(ioctl(f.net(), SIOCDARP, &r), 0);
	EXPECT_EQ(IPV4_DEVCONF(f.conf(f.sim), PROXY_ARP), 0);
	r = request(PROXIED, nullptr, ATF_PUBL | ATF_NETMASK);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	EXPECT_EQ(IPV4_DEVCONF(f.all(), PROXY_ARP), 1);
	EXPECT_EQ(IPV4_DEVCONF(f.conf(f.sim), PROXY_ARP), 0);
}

// One line per entry that resolves (no-ARP entries left out) and per
// proxy entry, in the columns of the header.
OVTEST(arp_admin, proc_net_arp_lists_entries_and_proxy_entries)
{
	net_fixture f;
	const char *sim = f.sim->name;
	struct arpreq r = request(PEER_IP, sim, ATF_PERM, PEER);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	r = request(addr(10, 0, 0, 3), sim, ATF_COM, OTHER);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	r = request(addr(10, 0, 0, 50), nullptr, ATF_PUBL);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	{
		ovrin::irq_save_guard bh;
		ASSERT_TRUE(!IS_ERR_OR_NULL(ip_neigh_gw4(f.sim, addr(10, 0, 0, 255))));
		// Being resolved: flags 0, the address all zeros.
		struct neighbour *n = ip_neigh_gw4(f.sim, addr(10, 0, 0, 4));
		ASSERT_TRUE(!IS_ERR_OR_NULL(n));
		neigh_event_send(n, nullptr);
	}
	ASSERT_TRUE(read_in(f.net(), "net/arp") > 0);
	const char *header = "IP address       HW type     Flags       HW address            Mask     Device\n";
	EXPECT_EQ(strncmp(text, header, strlen(header)), 0);
	EXPECT_EQ(count_lines(text), 5);
	char line[128];
	snprintf(line, sizeof line, "10.0.0.2         0x1         0x6         02:10:20:30:40:50     *        %s\n",
		 sim);
	EXPECT_TRUE(strstr(text, line) != nullptr);
	snprintf(line, sizeof line, "10.0.0.3         0x1         0x2         02:66:66:66:66:66     *        %s\n",
		 sim);
	EXPECT_TRUE(strstr(text, line) != nullptr);
	snprintf(line, sizeof line, "10.0.0.4         0x1         0x0         00:00:00:00:00:00     *        %s\n",
		 sim);
	EXPECT_TRUE(strstr(text, line) != nullptr);
	EXPECT_TRUE(strstr(text, "10.0.0.50        0x0         0xc         00:00:00:00:00:00     *        *\n") !=
		    nullptr);
	EXPECT_TRUE(strstr(text, "10.0.0.255") == nullptr);
}

// Invalidation keeps a valid entry unless forced, and fails for one
// that is missing or needs no resolution.
OVTEST(arp_admin, invalidation)
{
	net_fixture f;
	struct arpreq r = request(PEER_IP, f.sim->name, ATF_COM, PEER);
	ASSERT_EQ(ioctl(f.net(), SIOCSARP, &r), 0);
	{
		ovrin::irq_save_guard bh;
		ASSERT_TRUE(!IS_ERR_OR_NULL(ip_neigh_gw4(f.sim, addr(10, 0, 0, 255))));
	}
	ovrin::rtnl_guard rtnl;
	EXPECT_EQ(arp_invalidate(f.sim, PEER_IP, false), 0);
	EXPECT_TRUE(entry(f.sim, PEER_IP).has(PEER));
	EXPECT_EQ(arp_invalidate(f.sim, PEER_IP, true), 0);
	EXPECT_FALSE(entry(f.sim, PEER_IP).found);
	EXPECT_EQ(arp_invalidate(f.sim, PEER_IP, true), -ENXIO);
	EXPECT_EQ(arp_invalidate(f.sim, addr(10, 0, 0, 255), true), -ENXIO);
	EXPECT_FALSE(entry(f.sim, addr(10, 0, 0, 255)).found);
}

// A new hardware address or a no-ARP flag change flushes every entry,
// a lost carrier all but the permanent ones.
OVTEST(arp_admin, device_events_flush_entries)
{
	net_fixture f;
	auto set = [&](__be32 ip, int flags) {
		struct arpreq r = request(ip, f.sim->name, flags, PEER);
		return ioctl(f.net(), SIOCSARP, &r);
	};
	constexpr __be32 PERM = addr(10, 0, 0, 20);
	constexpr __be32 LEARNT = addr(10, 0, 0, 21);
	ASSERT_EQ(set(PERM, ATF_PERM), 0);
	ASSERT_EQ(set(LEARNT, ATF_COM), 0);
	netsim::set_carrier(f.sim, false);
	{
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	}
	EXPECT_TRUE(entry(f.sim, PERM).found);
	EXPECT_FALSE(entry(f.sim, LEARNT).found);
	netsim::set_carrier(f.sim, true);
	{
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	}

	ASSERT_EQ(set(LEARNT, ATF_COM), 0);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_flags(f.sim, f.sim->flags | IFF_NOARP, nullptr), 0);
	}
	EXPECT_FALSE(entry(f.sim, PERM).found);
	EXPECT_FALSE(entry(f.sim, LEARNT).found);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_flags(f.sim, f.sim->flags & ~IFF_NOARP, nullptr), 0);
	}

	ASSERT_EQ(set(PERM, ATF_PERM), 0);
	struct sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	memcpy(sa.sa_data, THIRD, ETH_ALEN);
	{
		// Changed while up, so that nothing but the change flushes.
		ovrin::rtnl_guard rtnl;
		netdevtest::scoped_value<unsigned int> live(f.sim->priv_flags,
							    f.sim->priv_flags | IFF_LIVE_ADDR_CHANGE);
		ASSERT_EQ(dev_set_mac_address(f.sim, &sa, nullptr), 0);
	}
	EXPECT_FALSE(entry(f.sim, PERM).found);
}

// The table's defaults are net/ipv4/neigh/default; a device's directory
// follows the device to its new name.
OVTEST(arp_admin, settings_directories)
{
	ASSERT_TRUE(read_in(&init_net, "sys/net/ipv4/neigh/default/gc_stale_time") > 0);
	EXPECT_STREQ(text, "60\n");
	ASSERT_TRUE(read_in(&init_net, "sys/net/ipv4/neigh/default/unres_qlen_bytes") > 0);
	EXPECT_STREQ(text, "180224\n");
	ASSERT_TRUE(read_in(&init_net, "sys/net/ipv4/neigh/default/locktime") > 0);
	EXPECT_STREQ(text, "100\n");

	net_fixture f;
	struct neigh_parms *p = __in_dev_get_rtnl(f.sim)->arp_parms;
	ASSERT_TRUE(p != nullptr);
	bool registered_here = !p->sysctl_table;
	if (registered_here)
		ASSERT_EQ(neigh_sysctl_register(f.sim, p, nullptr), 0);
	char old[64];
	snprintf(old, sizeof old, "sys/net/ipv4/neigh/%s/locktime", f.sim->name);
	EXPECT_TRUE(read_in(f.net(), old) > 0);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(f.sim);
		ASSERT_EQ(dev_change_name(f.sim, "arpsim7"), 0);
		dev_open(f.sim, nullptr);
	}
	EXPECT_TRUE(read_in(f.net(), "sys/net/ipv4/neigh/arpsim7/locktime") > 0);
	EXPECT_STREQ(text, "100\n");
	EXPECT_TRUE(read_in(f.net(), old) < 0);
	if (registered_here)
		neigh_sysctl_unregister(p);
}
