// The ethtool netlink family on netsim devices: the request header, one
// device or a dump of all, the rights, the change notifications on
// "monitor", and each request's reads, writes and refusals.
#include "ethtool_fixture.h"

#include <ovrin/printk.h>
#include <net/ethtool/bitset.h>
#include <uapi/ovrin/ethtool_netlink.h>

namespace {

using ettest::device_case;
using ettest::no_net_admin;

// Names the case of a table a failure belongs to.
#define CASE_NOTE(what) pr_info("ethtool_netlink case: %s\n", what)

constexpr u32 PORT = 4002;

// A request's attributes, nests included.
struct nlreq {
	alignas(4) u8 buf[512] = {};
	unsigned int len = 0;
	unsigned int nests[4] = {};
	int depth = 0;

	nlreq &put(int type, const void *data, unsigned int n)
	{
		auto *a = reinterpret_cast<struct nlattr *>(buf + len);
		a->nla_type = u16(type);
		a->nla_len = u16(NLA_HDRLEN + n);
		if (n)
			memcpy(buf + len + NLA_HDRLEN, data, n);
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	nlreq &u32v(int type, u32 v) { return put(type, &v, 4); }
	nlreq &u8v(int type, u8 v) { return put(type, &v, 1); }
	nlreq &str(int type, const char *s) { return put(type, s, unsigned(strlen(s)) + 1); }
	nlreq &open(int type)
	{
		nests[depth++] = len;
		return put(type | NLA_F_NESTED, nullptr, 0);
	}
	nlreq &close()
	{
		unsigned int at = nests[--depth];
		reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(len - at);
		return *this;
	}
	// The header nest naming the device by index (and name when given).
	nlreq &header(const struct net_device *dev, u32 flags = 0, const char *name = nullptr)
	{
		open(1);
		if (dev)
			u32v(ETHTOOL_A_HEADER_DEV_INDEX, u32(dev->ifindex));
		if (name)
			str(ETHTOOL_A_HEADER_DEV_NAME, name);
		if (flags)
			u32v(ETHTOOL_A_HEADER_FLAGS, flags);
		return close();
	}
	// A bit set in list form naming bits (and clearing the others when
	// nomask is false).
	nlreq &bits_by_name(int type, const char *const *names, const bool *values, unsigned int n, bool nomask = false)
	{
		open(type);
		if (nomask)
			put(ETHTOOL_A_BITSET_NOMASK, nullptr, 0);
		open(ETHTOOL_A_BITSET_BITS);
		for (unsigned int i = 0; i < n; i++) {
			open(ETHTOOL_A_BITSET_BITS_BIT);
			str(ETHTOOL_A_BITSET_BIT_NAME, names[i]);
			if (values[i])
				put(ETHTOOL_A_BITSET_BIT_VALUE, nullptr, 0);
			close();
		}
		close();
		return close();
	}
};

struct requester {
	genltest::port p{PORT};
	requester() { p.ext_ack(); }
	int send(u8 cmd, const nlreq &r, u16 flags = 0)
	{
		return p.request_payload(ETHTOOL_GENL_NAME, cmd, 9, r.buf, r.len, flags);
	}
	// A dump: each reply (its command and attributes) handed to fn; the
	// dump's error, or 0 when it ended well.
	template <typename F> int dump(u8 cmd, const nlreq &r, F fn)
	{
		unsigned int before = p.received();
		int ret = send(cmd, r, NLM_F_DUMP);
		if (ret != 1)
			return ret;
		ret = -EPROTO;
		unsigned int n = p.received() - before;
		for (unsigned int back = n; back-- > 0;) {
			struct sk_buff *skb = p.message(back);
			if (!skb)
				continue;
			int rem = int(skb->len);
			for (auto *h = reinterpret_cast<struct nlmsghdr *>(skb->data); nlmsg_ok(h, rem);
			     h = nlmsg_next(h, &rem)) {
				if (h->nlmsg_type == NLMSG_DONE) {
					ret = *static_cast<int *>(nlmsg_data(h));
					continue;
				}
				auto *g = static_cast<struct genlmsghdr *>(nlmsg_data(h));
				auto *attrs = reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(g) + GENL_HDRLEN);
				fn(g->cmd, attrs, int(h->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN);
			}
		}
		return ret;
	}
	// An attribute of the last message (in the nest at path when given).
	const struct nlattr *attr(int type, unsigned int back = 0)
	{
		struct sk_buff *skb = p.message(back);
		if (!skb)
			return nullptr;
		int head = NLMSG_HDRLEN + GENL_HDRLEN;
		return nla_find(reinterpret_cast<struct nlattr *>(skb->data + head), int(skb->len) - head, type);
	}
	u8 cmd(unsigned int back = 0)
	{
		struct sk_buff *skb = p.message(back);
		return skb ? reinterpret_cast<struct genlmsghdr *>(skb->data + NLMSG_HDRLEN)->cmd : 0;
	}
};

const struct nlattr *inner(const struct nlattr *nest, int type)
{
	return nest ? nla_find(static_cast<struct nlattr *>(nla_data(nest)), nla_len(nest), type) : nullptr;
}

// An attribute's value, or all ones when it is missing.
u32 get32(const struct nlattr *a)
{
	u32 v = ~0u;
	if (a && nla_len(a) >= 4)
		memcpy(&v, nla_data(a), 4);
	return v;
}

u64 get64(const struct nlattr *a)
{
	u64 v = ~0ull;
	if (a && nla_len(a) >= 8)
		memcpy(&v, nla_data(a), 8);
	return v;
}

u8 get8(const struct nlattr *a)
{
	return a && nla_len(a) >= 1 ? *static_cast<const u8 *>(nla_data(a)) : 0xff;
}

// The index in a message's header nest.
int header_index(const struct nlattr *hdr)
{
	return int(get32(inner(hdr, ETHTOOL_A_HEADER_DEV_INDEX)));
}

// The value word of a compact bit set.
u32 compact_word(const struct nlattr *set, unsigned int word = 0)
{
	const struct nlattr *v = inner(set, ETHTOOL_A_BITSET_VALUE);
	return v && unsigned(nla_len(v)) >= 4 * (word + 1) ? static_cast<const u32 *>(nla_data(v))[word] : 0xdeadbeef;
}

OVTEST(ethtool_netlink, request_header)
{
	device_case c, other;
	ASSERT_TRUE(c.dev && other.dev);
	requester r;
	// Without a header; an index nobody has.
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKINFO_GET, nlreq()), -EINVAL);
	EXPECT_STREQ(r.p.last_text, "request header missing");
	nlreq unknown;
	unknown.open(1).u32v(ETHTOOL_A_HEADER_DEV_INDEX, 0x7ffffff0).close();
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKINFO_GET, unknown), -ENODEV);
	EXPECT_STREQ(r.p.last_text, "no device matches ifindex");
	struct {
		const char *what;
		u8 cmd;
		const struct net_device *dev;
		u32 flags;
		const char *name;
		int ret;
		const char *text;
	} cases[] = {
		{"no device named", ETHTOOL_MSG_LINKINFO_GET, nullptr, 0, nullptr, -EINVAL,
		 "neither ifindex nor name specified"},
		{"index and name differ", ETHTOOL_MSG_LINKINFO_GET, c.dev, 0, other.dev->name, -ENODEV,
		 "ifindex and name do not match"},
		{"no such name", ETHTOOL_MSG_LINKINFO_GET, nullptr, 0, "nosuchdev0", -ENODEV, "no device matches name"},
		{"statistics flag where none are", ETHTOOL_MSG_LINKINFO_GET, c.dev, ETHTOOL_FLAG_STATS, nullptr, -EINVAL,
		 nullptr},
		{"statistics flag on pause", ETHTOOL_MSG_PAUSE_GET, c.dev, ETHTOOL_FLAG_STATS, nullptr, 0, nullptr},
		{"global strings need no device", ETHTOOL_MSG_STRSET_GET, nullptr, 0, nullptr, 0, nullptr},
		{"index and the same name", ETHTOOL_MSG_LINKINFO_GET, c.dev, 0, c.dev->name, 0, nullptr},
		{"by name alone", ETHTOOL_MSG_LINKINFO_GET, nullptr, 0, c.dev->name, 0, nullptr},
	};
	for (auto &k : cases) {
		CASE_NOTE(k.what);
		EXPECT_EQ(r.send(k.cmd, nlreq().header(k.dev, k.flags, k.name)), k.ret);
		if (k.text)
			EXPECT_STREQ(r.p.last_text, k.text);
	}
	// The reply names the device, never the flags.
	ASSERT_EQ(r.send(ETHTOOL_MSG_PAUSE_GET, nlreq().header(c.dev, ETHTOOL_FLAG_STATS)), 0);
	EXPECT_EQ(r.cmd(), ETHTOOL_MSG_PAUSE_GET_REPLY);
	EXPECT_EQ(header_index(r.attr(1)), c.dev->ifindex);
	EXPECT_TRUE(inner(r.attr(1), ETHTOOL_A_HEADER_FLAGS) == nullptr);
	// The counters netsim keeps; a driver without any: an empty nest.
	const struct nlattr *stats = r.attr(ETHTOOL_A_PAUSE_STATS);
	EXPECT_EQ(get64(inner(stats, ETHTOOL_A_PAUSE_STAT_RX_FRAMES)), 5ull);
	static struct ethtool_ops no_counters = netsim::ethtool_ops;
	no_counters.get_pause_stats = nullptr;
	c.dev->ethtool_ops = &no_counters;
	ASSERT_EQ(r.send(ETHTOOL_MSG_PAUSE_GET, nlreq().header(c.dev, ETHTOOL_FLAG_STATS)), 0);
	stats = r.attr(ETHTOOL_A_PAUSE_STATS);
	ASSERT_TRUE(stats != nullptr);
	EXPECT_EQ(nla_len(stats), 0);
	// Without the flag: no nest.
	ASSERT_EQ(r.send(ETHTOOL_MSG_PAUSE_GET, nlreq().header(c.dev)), 0);
	EXPECT_TRUE(r.attr(ETHTOOL_A_PAUSE_STATS) == nullptr);
}

OVTEST(ethtool_netlink, dump_walks_every_device)
{
	device_case a, b;
	ASSERT_TRUE(a.dev && b.dev);
	requester r;
	// The device named is ignored, the compact flag kept.
	bool seen_a = false, seen_b = false;
	unsigned int replies = 0;
	ASSERT_EQ(r.dump(ETHTOOL_MSG_FEATURES_GET, nlreq().header(a.dev, ETHTOOL_FLAG_COMPACT_BITSETS),
			 [&](u8 cmd, struct nlattr *attrs, int len) {
				 replies++;
				 EXPECT_EQ(cmd, ETHTOOL_MSG_FEATURES_GET_REPLY);
				 int index = header_index(nla_find(attrs, len, 1));
				 seen_a |= index == a.dev->ifindex;
				 seen_b |= index == b.dev->ifindex;
				 EXPECT_TRUE(inner(nla_find(attrs, len, ETHTOOL_A_FEATURES_HW), ETHTOOL_A_BITSET_VALUE) !=
					     nullptr);
			 }),
		  0);
	EXPECT_TRUE(seen_a);
	EXPECT_TRUE(seen_b);
	// A dump where some devices lack the operation skips them and ends
	// well: the loopback device has no link settings.
	unsigned int links = 0;
	ASSERT_EQ(r.dump(ETHTOOL_MSG_LINKINFO_GET, nlreq().header(nullptr),
			 [&](u8, struct nlattr *, int) { links++; }),
		  0);
	EXPECT_TRUE(links >= 2);
	EXPECT_TRUE(links < replies);
}

OVTEST(ethtool_netlink, rights)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	c.s->wolopts = WAKE_MAGICSECURE;
	memcpy(c.s->sopass, "secret", 6);
	{
		no_net_admin unprivileged;
		// Reads are everyone's, except Wake-on-LAN with its password.
		EXPECT_EQ(r.send(ETHTOOL_MSG_LINKINFO_GET, nlreq().header(c.dev)), 0);
		EXPECT_EQ(r.send(ETHTOOL_MSG_WOL_GET, nlreq().header(c.dev)), -EPERM);
		unsigned int sets = c.s->sets;
		EXPECT_EQ(r.send(ETHTOOL_MSG_RINGS_SET, nlreq().header(c.dev).u32v(ETHTOOL_A_RINGS_TX, 128)), -EPERM);
		EXPECT_EQ(c.s->sets, sets);
		EXPECT_EQ(c.notified(), 0u);
	}
	ASSERT_EQ(r.send(ETHTOOL_MSG_WOL_GET, nlreq().header(c.dev)), 0);
	const struct nlattr *pass = r.attr(ETHTOOL_A_WOL_SOPASS);
	ASSERT_TRUE(pass != nullptr);
	EXPECT_EQ(memcmp(nla_data(pass), "secret", 6), 0);
	// Never in a dump.
	unsigned int modes = 0, passwords = 0;
	ASSERT_EQ(r.dump(ETHTOOL_MSG_WOL_GET, nlreq().header(nullptr),
			 [&](u8, struct nlattr *attrs, int len) {
				 modes += nla_find(attrs, len, ETHTOOL_A_WOL_MODES) != nullptr;
				 passwords += nla_find(attrs, len, ETHTOOL_A_WOL_SOPASS) != nullptr;
			 }),
		  0);
	EXPECT_TRUE(modes >= 1);
	EXPECT_EQ(passwords, 0u);
}

OVTEST(ethtool_netlink, feature_changes_are_announced_once)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	ASSERT_TRUE(c.dev->features & NETIF_F_GRO);
	c.notified();
	const char *gro[] = {"rx-gro"};
	const bool off[] = {false};
	ASSERT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET,
			 nlreq().header(c.dev).bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, off, 1)),
		  0);
	EXPECT_FALSE(c.dev->features & NETIF_F_GRO);
	// The reply: what changed (GRO, now off).
	EXPECT_EQ(r.cmd(), ETHTOOL_MSG_FEATURES_SET_REPLY);
	ASSERT_EQ(c.notified(), 1u);
	struct sk_buff *ntf = c.mon.message(0);
	ASSERT_TRUE(ntf != nullptr);
	EXPECT_EQ(reinterpret_cast<struct genlmsghdr *>(ntf->data + NLMSG_HDRLEN)->cmd, ETHTOOL_MSG_FEATURES_NTF);
	const struct nlattr *active = nla_find(reinterpret_cast<struct nlattr *>(ntf->data + NLMSG_HDRLEN + GENL_HDRLEN),
					       int(ntf->len) - NLMSG_HDRLEN - GENL_HDRLEN, ETHTOOL_A_FEATURES_ACTIVE);
	// Compact: the active word without GRO.
	EXPECT_EQ(compact_word(active), u32(c.dev->features));
	// The same again changes nothing and tells nobody; the omit flag
	// leaves out the reply but not the announcement.
	unsigned int got = r.p.received();
	ASSERT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET,
			 nlreq().header(c.dev, ETHTOOL_FLAG_OMIT_REPLY).bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, off, 1)),
		  0);
	EXPECT_EQ(c.notified(), 0u);
	const bool on[] = {true};
	ASSERT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET,
			 nlreq().header(c.dev, ETHTOOL_FLAG_OMIT_REPLY).bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, on, 1)),
		  0);
	EXPECT_EQ(r.p.received(), got);
	EXPECT_EQ(c.notified(), 1u);
	// Through the ioctl too: one announcement.
	struct ethtool_value v = {ETHTOOL_CMD_SET_GRO, 0};
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(c.notified(), 1u);
	// Never-changeable bits are refused.
	const char *lltx[] = {"tx-lockless"};
	EXPECT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET,
			 nlreq().header(c.dev).bits_by_name(ETHTOOL_A_FEATURES_WANTED, lltx, on, 1)),
		  -EINVAL);
	EXPECT_STREQ(r.p.last_text, "attempt to change non-ethtool features");
	no_net_admin unprivileged;
	EXPECT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET,
			 nlreq().header(c.dev).bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, on, 1)),
		  -EPERM);
	EXPECT_FALSE(c.dev->features & NETIF_F_GRO);
}

OVTEST(ethtool_netlink, string_sets)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	auto count_sets = [&]() {
		unsigned int n = 0;
		const struct nlattr *sets = r.attr(ETHTOOL_A_STRSET_STRINGSETS);
		if (!sets)
			return 0u;
		const struct nlattr *a;
		int rem;
		nla_for_each_nested(a, sets, rem) n++;
		return n;
	};
	// Without a device: the eleven global sets that have strings.
	ASSERT_EQ(r.send(ETHTOOL_MSG_STRSET_GET, nlreq().header(nullptr)), 0);
	EXPECT_EQ(count_sets(), 11u);
	// With one: its own sets (tests, statistics, private flags).
	ASSERT_EQ(r.send(ETHTOOL_MSG_STRSET_GET, nlreq().header(c.dev)), 0);
	EXPECT_EQ(count_sets(), 3u);
	struct {
		const char *what;
		u32 id;
		bool dev;
		int ret;
		const char *text;
	} cases[] = {
		{"no strings at all", ETH_SS_NTUPLE_FILTERS, false, -EOPNOTSUPP, nullptr},
		{"past the last set", ETH_SS_COUNT, false, -EOPNOTSUPP, "unknown string set id"},
		{"per device without one", ETH_SS_STATS, false, -EINVAL, "requested per device strings without dev"},
		{"per device", ETH_SS_STATS, true, 0, nullptr},
	};
	for (auto &k : cases) {
		CASE_NOTE(k.what);
		nlreq q;
		q.header(k.dev ? c.dev : nullptr);
		q.open(ETHTOOL_A_STRSET_STRINGSETS).open(ETHTOOL_A_STRINGSETS_STRINGSET);
		q.u32v(ETHTOOL_A_STRINGSET_ID, k.id).close().close();
		EXPECT_EQ(r.send(ETHTOOL_MSG_STRSET_GET, q), k.ret);
		if (k.text)
			EXPECT_STREQ(r.p.last_text, k.text);
	}
	// The statistics set: count 5 and its names.
	const struct nlattr *set = inner(r.attr(ETHTOOL_A_STRSET_STRINGSETS), ETHTOOL_A_STRINGSETS_STRINGSET);
	ASSERT_TRUE(set != nullptr);
	EXPECT_EQ(get32(inner(set, ETHTOOL_A_STRINGSET_COUNT)), 5u);
	EXPECT_TRUE(inner(set, ETHTOOL_A_STRINGSET_STRINGS) != nullptr);
	// Counts alone, without a STRINGSETS nest, are ignored.
	ASSERT_EQ(r.send(ETHTOOL_MSG_STRSET_GET, nlreq().header(c.dev).put(ETHTOOL_A_STRSET_COUNTS_ONLY, nullptr, 0)),
		  0);
	set = inner(r.attr(ETHTOOL_A_STRSET_STRINGSETS), ETHTOOL_A_STRINGSETS_STRINGSET);
	EXPECT_TRUE(inner(set, ETHTOOL_A_STRINGSET_STRINGS) != nullptr);
}

OVTEST(ethtool_netlink, link_settings)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	c.notified();
	// A write repeating what is there calls nobody.
	unsigned int sets = c.s->sets;
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKINFO_SET, nlreq().header(c.dev).u8v(ETHTOOL_A_LINKINFO_PORT, c.s->link.base.port)),
		  0);
	EXPECT_EQ(c.s->sets, sets);
	EXPECT_EQ(c.notified(), 0u);
	// Automatic advertisement: a speed asked for leaves only its modes
	// among those with a speed; modes without one keep theirs.
	unsigned long *sup = c.s->link.link_modes.supported;
	sup[0] |= 1ul << ETHTOOL_LINK_MODE_10baseT_Half_BIT | 1ul << ETHTOOL_LINK_MODE_10baseT_Full_BIT |
		  1ul << ETHTOOL_LINK_MODE_100baseT_Half_BIT | 1ul << ETHTOOL_LINK_MODE_1000baseT_Half_BIT;
	c.s->link.link_modes.advertising[0] = sup[0];
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET, nlreq().header(c.dev).u32v(ETHTOOL_A_LINKMODES_SPEED, 1000)), 0);
	const unsigned long speed1000 = 1ul << ETHTOOL_LINK_MODE_1000baseT_Half_BIT |
					1ul << ETHTOOL_LINK_MODE_1000baseT_Full_BIT;
	const unsigned long speedless = 1ul << ETHTOOL_LINK_MODE_Autoneg_BIT | 1ul << ETHTOOL_LINK_MODE_TP_BIT |
					1ul << ETHTOOL_LINK_MODE_Pause_BIT;
	EXPECT_EQ(c.s->link.link_modes.advertising[0], speed1000 | speedless);
	EXPECT_EQ(c.notified(), 1u);
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET, nlreq().header(c.dev).u32v(ETHTOOL_A_LINKMODES_SPEED, 1000).u8v(
							       ETHTOOL_A_LINKMODES_DUPLEX, DUPLEX_FULL)),
		  0);
	EXPECT_EQ(c.s->link.link_modes.advertising[0], (1ul << ETHTOOL_LINK_MODE_1000baseT_Full_BIT) | speedless);
	// Master/slave: the device has none; values outside 2..5 refused.
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET,
			 nlreq().header(c.dev).u8v(ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG, 2)),
		  -EOPNOTSUPP);
	EXPECT_STREQ(r.p.last_text, "master/slave configuration not supported by device");
	c.s->link.base.master_slave_cfg = 1;
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET,
			 nlreq().header(c.dev).u8v(ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG, 1)),
		  -EOPNOTSUPP);
	EXPECT_STREQ(r.p.last_text, "master/slave value is invalid");
	// Reads: modes in compact form (92 bits with the supported mask),
	// the link state.
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKMODES_GET, nlreq().header(c.dev, ETHTOOL_FLAG_COMPACT_BITSETS)), 0);
	const struct nlattr *ours = r.attr(ETHTOOL_A_LINKMODES_OURS);
	EXPECT_EQ(get32(inner(ours, ETHTOOL_A_BITSET_SIZE)), 92u);
	EXPECT_EQ(compact_word(ours), u32(c.s->link.link_modes.advertising[0]));
	EXPECT_EQ(get32(r.attr(ETHTOOL_A_LINKMODES_SPEED)), 1000u);
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKSTATE_GET, nlreq().header(c.dev)), 0);
	ASSERT_TRUE(r.attr(ETHTOOL_A_LINKSTATE_LINK) != nullptr);
	EXPECT_EQ(get8(r.attr(ETHTOOL_A_LINKSTATE_LINK)), 1);
}

OVTEST(ethtool_netlink, message_level_and_wake_on_lan)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	// Bit 3 named in list form: the 15 classes replaced, bit 16 kept.
	c.s->msglevel = 0x10003;
	const char *timer[] = {"timer"};
	const bool on[] = {true};
	ASSERT_EQ(r.send(ETHTOOL_MSG_DEBUG_SET,
			 nlreq().header(c.dev).bits_by_name(ETHTOOL_A_DEBUG_MSGMASK, timer, on, 1, true)),
		  0);
	EXPECT_EQ(c.s->msglevel, 0x10008u);
	// A mode the device lacks: refused, nothing changed.
	c.s->wolopts = 0;
	unsigned int sets = c.s->sets;
	const char *arp[] = {"arp"};
	c.notified();
	EXPECT_EQ(r.send(ETHTOOL_MSG_WOL_SET, nlreq().header(c.dev).bits_by_name(ETHTOOL_A_WOL_MODES, arp, on, 1)),
		  -EINVAL);
	EXPECT_STREQ(r.p.last_text, "cannot enable unsupported WoL mode");
	EXPECT_EQ(c.s->wolopts, 0u);
	EXPECT_EQ(c.s->sets, sets);
	EXPECT_EQ(c.notified(), 0u);
	const char *magic[] = {"magic"};
	ASSERT_EQ(r.send(ETHTOOL_MSG_WOL_SET, nlreq().header(c.dev).bits_by_name(ETHTOOL_A_WOL_MODES, magic, on, 1)),
		  0);
	EXPECT_EQ(c.s->wolopts, 1u << 5); // magic
	EXPECT_TRUE(c.dev->wol_enabled);
	EXPECT_EQ(c.notified(), 1u);
}

OVTEST(ethtool_netlink, rings_channels_coalescing)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	// Mini and jumbo maxima 0: those pairs are left out.
	ASSERT_EQ(r.send(ETHTOOL_MSG_RINGS_GET, nlreq().header(c.dev)), 0);
	EXPECT_EQ(get32(r.attr(ETHTOOL_A_RINGS_RX_MAX)), 4096u);
	EXPECT_EQ(get32(r.attr(ETHTOOL_A_RINGS_TX)), 512u);
	EXPECT_TRUE(r.attr(ETHTOOL_A_RINGS_RX_MINI_MAX) == nullptr);
	EXPECT_TRUE(r.attr(ETHTOOL_A_RINGS_RX_JUMBO) == nullptr);
	c.notified();
	unsigned int sets = c.s->sets;
	// Each write: one attribute (a byte when width is 1).
	struct {
		const char *what;
		u8 cmd;
		int attr;
		u32 value;
		int width;
		int ret;
		const char *text;
		unsigned int changed;
	} cases[] = {
		{"ring above its maximum", ETHTOOL_MSG_RINGS_SET, ETHTOOL_A_RINGS_RX, 4097, 4, -EINVAL,
		 "requested ring size exceeds maximum", 0},
		{"ring as it is", ETHTOOL_MSG_RINGS_SET, ETHTOOL_A_RINGS_TX, 512, 4, 0, nullptr, 0},
		{"ring", ETHTOOL_MSG_RINGS_SET, ETHTOOL_A_RINGS_TX, 1024, 4, 0, nullptr, 1},
		{"maximum not settable", ETHTOOL_MSG_RINGS_SET, ETHTOOL_A_RINGS_TX_MAX, 1, 4, -EINVAL, nullptr, 0},
		{"no channel left", ETHTOOL_MSG_CHANNELS_SET, ETHTOOL_A_CHANNELS_COMBINED_COUNT, 0, 4, -EINVAL,
		 "requested channel counts would result in no RX or TX channel being configured", 0},
		{"channels above maximum", ETHTOOL_MSG_CHANNELS_SET, ETHTOOL_A_CHANNELS_COMBINED_COUNT, 5, 4, -EINVAL,
		 "requested channel count exceeds maximum", 0},
		{"channels", ETHTOOL_MSG_CHANNELS_SET, ETHTOOL_A_CHANNELS_COMBINED_COUNT, 2, 4, 0, nullptr, 1},
		{"unsupported coalescing parameter", ETHTOOL_MSG_COALESCE_SET, ETHTOOL_A_COALESCE_USE_ADAPTIVE_RX, 1, 1,
		 -EINVAL, "cannot modify an unsupported parameter", 0},
		{"coalescing", ETHTOOL_MSG_COALESCE_SET, ETHTOOL_A_COALESCE_RX_USECS_IRQ, 7, 4, 0, nullptr, 1},
		{"pause", ETHTOOL_MSG_PAUSE_SET, ETHTOOL_A_PAUSE_RX, 0, 1, 0, nullptr, 1},
		{"energy-efficient timer", ETHTOOL_MSG_EEE_SET, ETHTOOL_A_EEE_TX_LPI_TIMER, 40, 4, 0, nullptr, 1},
	};
	for (auto &k : cases) {
		CASE_NOTE(k.what);
		nlreq q;
		q.header(c.dev);
		if (k.width == 1)
			q.u8v(k.attr, u8(k.value));
		else
			q.u32v(k.attr, k.value);
		sets = c.s->sets;
		EXPECT_EQ(r.send(k.cmd, q), k.ret);
		if (k.text)
			EXPECT_STREQ(r.p.last_text, k.text);
		EXPECT_EQ(c.s->sets - sets, k.changed);
		EXPECT_EQ(c.notified(), k.changed);
	}
	EXPECT_EQ(c.s->rings.tx_pending, 1024u);
	EXPECT_EQ(c.s->channels.combined_count, 2u);
	EXPECT_EQ(c.s->coalesce.rx_coalesce_usecs_irq, 7u);
	EXPECT_EQ(c.s->pause.rx_pause, 0u);
	EXPECT_EQ(c.s->eee.tx_lpi_timer, 40u);
	// Coalescing reads: supported or non-zero fields only.
	ASSERT_EQ(r.send(ETHTOOL_MSG_COALESCE_GET, nlreq().header(c.dev)), 0);
	EXPECT_EQ(get32(r.attr(ETHTOOL_A_COALESCE_RX_USECS)), 50u);
	EXPECT_TRUE(r.attr(ETHTOOL_A_COALESCE_USE_ADAPTIVE_RX) == nullptr);
}

OVTEST(ethtool_netlink, driver_bracket)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	// A read, a write and the write's notification (which reads again):
	// each opens and closes the bracket once.
	unsigned int begins = c.s->begins, completes = c.s->completes;
	ASSERT_EQ(r.send(ETHTOOL_MSG_CHANNELS_GET, nlreq().header(c.dev)), 0);
	ASSERT_EQ(r.send(ETHTOOL_MSG_RINGS_SET, nlreq().header(c.dev).u32v(ETHTOOL_A_RINGS_TX, 256)), 0);
	EXPECT_EQ(c.s->begins - begins, 3u);
	EXPECT_EQ(c.s->completes - completes, 3u);
	// A driver refusing to begin: its error, no driver call, no complete.
	c.s->begin_result = -EBUSY;
	begins = c.s->begins;
	completes = c.s->completes;
	unsigned int sets = c.s->sets;
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKINFO_GET, nlreq().header(c.dev)), -EBUSY);
	EXPECT_EQ(r.send(ETHTOOL_MSG_RINGS_SET, nlreq().header(c.dev).u32v(ETHTOOL_A_RINGS_TX, 128)), -EBUSY);
	EXPECT_EQ(c.s->begins - begins, 2u);
	EXPECT_EQ(c.s->completes, completes);
	EXPECT_EQ(c.s->sets, sets);
	EXPECT_EQ(c.s->rings.tx_pending, 256u);
	c.s->begin_result = 0;
}

} // namespace
