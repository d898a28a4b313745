// The ethtool netlink family on netsim devices: the request header, one
// device or a dump of all, the rights, the change notifications on
// "monitor", and each request's reads, writes and refusals.
#include "ethtool_fixture.h"
#include "nl_request.h"

#include <ovrin/printk.h>
#include <ovrin/byteorder.h>
#include <ovrin/udp_tunnel.h>
#include <net/ethtool/bitset.h>
#include <uapi/ovrin/ethtool_netlink.h>

namespace {

using ettest::device_case;
using ettest::get32;
using ettest::get64;
using ettest::get8;
using ettest::inner;
using ettest::nlreq;
using ettest::no_net_admin;
using ettest::requester;

// Names the case of a table a failure belongs to.
#define CASE_NOTE(what) pr_info("ethtool_netlink case: %s\n", what)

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
		{"statistics flag where none are", ETHTOOL_MSG_LINKINFO_GET, c.dev, ETHTOOL_FLAG_STATS, nullptr,
		 -EINVAL, nullptr},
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
				 EXPECT_TRUE(inner(nla_find(attrs, len, ETHTOOL_A_FEATURES_HW),
						   ETHTOOL_A_BITSET_VALUE) != nullptr);
			 }),
		  0);
	EXPECT_TRUE(seen_a);
	EXPECT_TRUE(seen_b);
	// A dump where some devices lack the operation skips them and ends
	// well: the loopback device has no link settings.
	unsigned int links = 0;
	ASSERT_EQ(r.dump(ETHTOOL_MSG_LINKINFO_GET, nlreq().header(nullptr), [&](u8, struct nlattr *, int) { links++; }),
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
	const struct nlattr *active =
		nla_find(reinterpret_cast<struct nlattr *>(ntf->data + NLMSG_HDRLEN + GENL_HDRLEN),
			 int(ntf->len) - NLMSG_HDRLEN - GENL_HDRLEN, ETHTOOL_A_FEATURES_ACTIVE);
	// Compact: the active word without GRO.
	EXPECT_EQ(compact_word(active), u32(c.dev->features));
	// The same again changes nothing and tells nobody; the omit flag
	// leaves out the reply but not the announcement.
	unsigned int got = r.p.received();
	ASSERT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET, nlreq().header(c.dev, ETHTOOL_FLAG_OMIT_REPLY)
							   .bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, off, 1)),
		  0);
	EXPECT_EQ(c.notified(), 0u);
	const bool on[] = {true};
	ASSERT_EQ(r.send(ETHTOOL_MSG_FEATURES_SET, nlreq().header(c.dev, ETHTOOL_FLAG_OMIT_REPLY)
							   .bits_by_name(ETHTOOL_A_FEATURES_WANTED, gro, on, 1)),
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
		nla_for_each_nested(a, sets, rem)
			n++;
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
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKINFO_SET,
			 nlreq().header(c.dev).u8v(ETHTOOL_A_LINKINFO_PORT, c.s->link.base.port)),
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
	const unsigned long speed1000 =
		1ul << ETHTOOL_LINK_MODE_1000baseT_Half_BIT | 1ul << ETHTOOL_LINK_MODE_1000baseT_Full_BIT;
	const unsigned long speedless = 1ul << ETHTOOL_LINK_MODE_Autoneg_BIT | 1ul << ETHTOOL_LINK_MODE_TP_BIT |
					1ul << ETHTOOL_LINK_MODE_Pause_BIT;
	EXPECT_EQ(c.s->link.link_modes.advertising[0], speed1000 | speedless);
	EXPECT_EQ(c.notified(), 1u);
	ASSERT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET, nlreq().header(c.dev)
							    .u32v(ETHTOOL_A_LINKMODES_SPEED, 1000)
							    .u8v(ETHTOOL_A_LINKMODES_DUPLEX, DUPLEX_FULL)),
		  0);
	EXPECT_EQ(c.s->link.link_modes.advertising[0], (1ul << ETHTOOL_LINK_MODE_1000baseT_Full_BIT) | speedless);
	// Master/slave: the device has none; values outside 2..5 refused.
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET, nlreq().header(c.dev).u8v(ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG, 2)),
		  -EOPNOTSUPP);
	EXPECT_STREQ(r.p.last_text, "master/slave configuration not supported by device");
	c.s->link.base.master_slave_cfg = 1;
	EXPECT_EQ(r.send(ETHTOOL_MSG_LINKMODES_SET, nlreq().header(c.dev).u8v(ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG, 1)),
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

// A port manager standing in for the loadable one: every table of a
// device holds tunnel_ports ports (10000 + 100 * table + i, VXLAN), or
// writing fails with tunnel_error.
unsigned int tunnel_ports;
int tunnel_error;

size_t tunnel_dump_size(struct net_device *, unsigned int)
{
	return tunnel_ports * size_t(nla_total_size(0) + nla_total_size(2) + nla_total_size(4));
}

int tunnel_dump_write(struct net_device *, unsigned int table, struct sk_buff *skb)
{
	if (tunnel_error)
		return tunnel_error;
	for (unsigned int i = 0; i < tunnel_ports; i++) {
		struct nlattr *e = nla_nest_start(skb, ETHTOOL_A_TUNNEL_UDP_TABLE_ENTRY);
		if (!e || nla_put_be16(skb, ETHTOOL_A_TUNNEL_UDP_ENTRY_PORT, htons(u16(10000 + 100 * table + i))) ||
		    nla_put_u32(skb, ETHTOOL_A_TUNNEL_UDP_ENTRY_TYPE, ETHTOOL_UDP_TUNNEL_TYPE_VXLAN))
			return -EMSGSIZE;
		nla_nest_end(skb, e);
	}
	return 0;
}

constexpr struct udp_tunnel_nic_ops tunnel_manager = {.dump_size = tunnel_dump_size, .dump_write = tunnel_dump_write};

struct port_manager {
	port_manager(unsigned int ports, int error = 0)
	{
		tunnel_ports = ports;
		tunnel_error = error;
		udp_tunnel_nic_ops = &tunnel_manager;
	}
	~port_manager() { udp_tunnel_nic_ops = nullptr; }
};

// One table of a tunnel reply as the test reads it.
struct tunnel_table {
	u32 size;
	u32 types;	// the kinds named, as bits
	unsigned int n; // the entries
	u16 first_port; // host order
	u32 first_type;
};

// The kinds of a table's bit set, in either form.
u32 tunnel_types(const struct nlattr *set)
{
	if (inner(set, ETHTOOL_A_BITSET_VALUE))
		return compact_word(set);
	u32 bits = 0;
	const struct nlattr *list = inner(set, ETHTOOL_A_BITSET_BITS), *bit;
	int rem;
	if (list)
		nla_for_each_nested(bit, list, rem) {
			const struct nlattr *name = inner(bit, ETHTOOL_A_BITSET_BIT_NAME);
			u32 index = get32(inner(bit, ETHTOOL_A_BITSET_BIT_INDEX));
			// Named by the tunnel-kind strings, valued (list form).
			if (index < ETHTOOL_UDP_TUNNEL_TYPE_COUNT && name &&
			    !strcmp(static_cast<const char *>(nla_data(name)), udp_tunnel_type_names[index]))
				bits |= 1u << index;
			else
				bits |= 0x80000000u;
		}
	return bits;
}

// The tables of a reply's ports nest; the count of them.
unsigned int tunnel_tables(const struct nlattr *ports, tunnel_table (&out)[6])
{
	unsigned int n = 0;
	const struct nlattr *t;
	int rem;
	if (!ports)
		return 0;
	nla_for_each_nested(t, ports, rem) {
		if (nla_type(t) != ETHTOOL_A_TUNNEL_UDP_TABLE || n == 6)
			return 99;
		tunnel_table &k = out[n++];
		k = {get32(inner(t, ETHTOOL_A_TUNNEL_UDP_TABLE_SIZE)),
		     tunnel_types(inner(t, ETHTOOL_A_TUNNEL_UDP_TABLE_TYPES)), 0, 0, ~0u};
		const struct nlattr *e;
		int erem;
		nla_for_each_nested(e, t, erem) {
			if (nla_type(e) != ETHTOOL_A_TUNNEL_UDP_TABLE_ENTRY)
				continue;
			if (!k.n++) {
				const struct nlattr *port = inner(e, ETHTOOL_A_TUNNEL_UDP_ENTRY_PORT);
				k.first_port = port && nla_len(port) == 2
						       ? ntohs(*static_cast<const __be16 *>(nla_data(port)))
						       : 0;
				k.first_type = get32(inner(e, ETHTOOL_A_TUNNEL_UDP_ENTRY_TYPE));
			}
		}
	}
	return n;
}

constexpr u32 VXLAN = UDP_TUNNEL_TYPE_VXLAN, GENEVE = UDP_TUNNEL_TYPE_GENEVE, GPE = UDP_TUNNEL_TYPE_VXLAN_GPE;

OVTEST(ethtool_netlink, tunnel_tables)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	requester r;
	// Without a description: refused, with the reason.
	c.dev->udp_tunnel_nic_info = nullptr;
	EXPECT_EQ(r.send(ETHTOOL_MSG_TUNNEL_INFO_GET, nlreq().header(c.dev)), -EOPNOTSUPP);
	EXPECT_STREQ(r.p.last_text, "device does not report tunnel offload info");
	EXPECT_EQ(r.send(ETHTOOL_MSG_TUNNEL_INFO_GET, nlreq().header(nullptr)), -EINVAL);
	static const struct udp_tunnel_nic_info vxlan4_iana = {.set_port = nullptr,
							       .unset_port = nullptr,
							       .sync_table = nullptr,
							       .shared = nullptr,
							       .flags = UDP_TUNNEL_NIC_INFO_STATIC_IANA_VXLAN,
							       .tables = {{4, VXLAN}, {}, {}, {}}};
	// Four tables and no end mark: all four, nothing past them.
	static const struct udp_tunnel_nic_info four = {
		.set_port = nullptr,
		.unset_port = nullptr,
		.sync_table = nullptr,
		.shared = nullptr,
		.flags = 0,
		.tables = {{8, VXLAN | GENEVE}, {2, GPE}, {1, VXLAN}, {16, VXLAN | GENEVE | GPE}}};
	// The list ends at the first empty table.
	static const struct udp_tunnel_nic_info ended = {.set_port = nullptr,
							 .unset_port = nullptr,
							 .sync_table = nullptr,
							 .shared = nullptr,
							 .flags = 0,
							 .tables = {{2, GENEVE}, {0, VXLAN}, {4, VXLAN}, {}}};
	struct {
		const char *what;
		const struct udp_tunnel_nic_info *info;
		u32 flags;
		unsigned int ports; // with a port manager holding this many per table
		unsigned int n;
		tunnel_table tables[5];
	} cases[] = {
		{"netsim's tables",
		 &netsim::udp_tunnel_info,
		 0,
		 0,
		 2,
		 {{4, VXLAN | GENEVE, 0, 0, ~0u}, {1, 0, 1, 4789, 0}}},
		{"a VXLAN table and the fixed port",
		 &vxlan4_iana,
		 0,
		 0,
		 2,
		 {{4, VXLAN, 0, 0, ~0u}, {1, 0, 1, 4789, 0}}},
		{"compact kinds",
		 &vxlan4_iana,
		 ETHTOOL_FLAG_COMPACT_BITSETS,
		 0,
		 2,
		 {{4, VXLAN, 0, 0, ~0u}, {1, 0, 1, 4789, 0}}},
		{"four tables",
		 &four,
		 0,
		 0,
		 4,
		 {{8, VXLAN | GENEVE, 0, 0, ~0u},
		  {2, GPE, 0, 0, ~0u},
		  {1, VXLAN, 0, 0, ~0u},
		  {16, VXLAN | GENEVE | GPE, 0, 0, ~0u}}},
		{"ended by an empty table", &ended, 0, 0, 1, {{2, GENEVE, 0, 0, ~0u}}},
		{"ports of a manager",
		 &four,
		 0,
		 3,
		 4,
		 {{8, VXLAN | GENEVE, 3, 10000, 0},
		  {2, GPE, 3, 10100, 0},
		  {1, VXLAN, 3, 10200, 0},
		  {16, VXLAN | GENEVE | GPE, 3, 10300, 0}}},
		{"ports and the fixed one",
		 &vxlan4_iana,
		 ETHTOOL_FLAG_COMPACT_BITSETS,
		 2,
		 2,
		 {{4, VXLAN, 2, 10000, 0}, {1, 0, 1, 4789, 0}}},
	};
	for (auto &k : cases) {
		CASE_NOTE(k.what);
		c.dev->udp_tunnel_nic_info = k.info;
		port_manager m(k.ports);
		if (!k.ports)
			udp_tunnel_nic_ops = nullptr;
		// Read by anyone.
		no_net_admin unprivileged;
		ASSERT_EQ(r.send(ETHTOOL_MSG_TUNNEL_INFO_GET, nlreq().header(c.dev, k.flags)), 0);
		EXPECT_EQ(r.cmd(), ETHTOOL_MSG_TUNNEL_INFO_GET_REPLY);
		EXPECT_EQ(header_index(r.attr(ETHTOOL_A_TUNNEL_INFO_HEADER)), c.dev->ifindex);
		const struct nlattr *ports = r.attr(ETHTOOL_A_TUNNEL_INFO_UDP_PORTS);
		EXPECT_EQ(
			inner(inner(ports, ETHTOOL_A_TUNNEL_UDP_TABLE), ETHTOOL_A_TUNNEL_UDP_TABLE_TYPES) &&
				inner(inner(inner(ports, ETHTOOL_A_TUNNEL_UDP_TABLE), ETHTOOL_A_TUNNEL_UDP_TABLE_TYPES),
				      ETHTOOL_A_BITSET_VALUE) != nullptr,
			(k.flags & ETHTOOL_FLAG_COMPACT_BITSETS) != 0);
		tunnel_table got[6] = {};
		ASSERT_EQ(tunnel_tables(ports, got), k.n);
		for (unsigned int i = 0; i < k.n; i++) {
			EXPECT_EQ(got[i].size, k.tables[i].size);
			EXPECT_EQ(got[i].types, k.tables[i].types);
			EXPECT_EQ(got[i].n, k.tables[i].n);
			EXPECT_EQ(got[i].first_port, k.tables[i].first_port);
			EXPECT_EQ(got[i].first_type, k.tables[i].first_type);
		}
	}
	// The manager failing to write: its error, no reply.
	{
		port_manager failing(1, -EIO);
		unsigned int before = r.p.received();
		EXPECT_EQ(r.send(ETHTOOL_MSG_TUNNEL_INFO_GET, nlreq().header(c.dev)), -EIO);
		EXPECT_EQ(r.p.received() - before, 0u);
	}
	c.dev->udp_tunnel_nic_info = nullptr;
}

OVTEST(ethtool_netlink, tunnel_dump)
{
	// Devices whose replies fill more than one dump message, and one
	// without tables between them (the loopback device has none either).
	static const struct udp_tunnel_nic_info big = {
		.set_port = nullptr,
		.unset_port = nullptr,
		.sync_table = nullptr,
		.shared = nullptr,
		.flags = UDP_TUNNEL_NIC_INFO_STATIC_IANA_VXLAN,
		.tables = {{16, VXLAN}, {16, GENEVE}, {16, GPE}, {16, VXLAN | GENEVE}}};
	device_case devs[6];
	for (unsigned int i = 0; i < 6; i++) {
		ASSERT_TRUE(devs[i].dev != nullptr);
		devs[i].dev->udp_tunnel_nic_info = i == 2 ? nullptr : &big;
	}
	port_manager m(12);
	requester r;
	unsigned int seen[6] = {};
	unsigned int before = r.p.received();
	ASSERT_EQ(r.dump(ETHTOOL_MSG_TUNNEL_INFO_GET, nlreq().header(devs[0].dev),
			 [&](u8 cmd, struct nlattr *attrs, int len) {
				 EXPECT_EQ(cmd, ETHTOOL_MSG_TUNNEL_INFO_GET_REPLY);
				 int index = header_index(nla_find(attrs, len, ETHTOOL_A_TUNNEL_INFO_HEADER));
				 tunnel_table got[6] = {};
				 unsigned int n =
					 tunnel_tables(nla_find(attrs, len, ETHTOOL_A_TUNNEL_INFO_UDP_PORTS), got);
				 for (unsigned int i = 0; i < 6; i++)
					 if (index == devs[i].dev->ifindex) {
						 seen[i]++;
						 EXPECT_EQ(n, 5u);
						 EXPECT_EQ(got[3].n, 12u);
						 EXPECT_EQ(got[4].first_port, 4789u);
					 }
			 }),
		  0);
	// More than one message, each device with tables once, the one
	// without left out.
	EXPECT_TRUE(r.p.received() - before >= 2);
	for (unsigned int i = 0; i < 6; i++)
		EXPECT_EQ(seen[i], i == 2 ? 0u : 1u);
}

} // namespace
