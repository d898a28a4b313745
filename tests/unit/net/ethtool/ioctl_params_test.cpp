// SIOCETHTOOL's dispatcher and its link and device parameter commands on
// netsim: who may run which command, the driver's begin and complete
// around every handler, feature changes announced once, and the records
// of link settings, driver information, Wake-on-LAN, coalescing, rings,
// channels and tunables with their refusals.
#include "ethtool_fixture.h"
#include "../core/netdev_fixture.h"

#include <ovrin/cred.h>

using namespace ettest;

OVTEST(ethtool_ioctl, privilege_by_command_number)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	no_net_admin unprivileged;
	struct {
		u32 cmd, sub;
		int ret;
	} cases[] = {
		// Numbers nothing serves still need the right first.
		{0x0d, 0, -EPERM},
		{0x22, 0, -EPERM},
		{0x35, 0, -EPERM},
		{0x36, 0, -EPERM},
		{0x52, 0, -EPERM},
		{0x1000, 0, -EPERM},
		{0x21, 0, -EOPNOTSUPP},
		// Reads that reveal a secret or touch hardware.
		{ETHTOOL_CMD_GET_WOL, 0, -EPERM},
		{ETHTOOL_CMD_GET_EEPROM, 0, -EPERM},
		{ETHTOOL_CMD_GET_REGS, 0, -EPERM},
		{ETHTOOL_CMD_SET_FEATURES, 0, -EPERM},
		{ETHTOOL_CMD_GET_LINK, 0, 0},
		// The per-queue command is judged by its sub-command.
		{ETHTOOL_CMD_PER_QUEUE, ETHTOOL_CMD_GET_COALESCE, 0},
		{ETHTOOL_CMD_PER_QUEUE, ETHTOOL_CMD_SET_COALESCE, -EPERM},
	};
	for (auto &k : cases) {
		// Room for one queue's answer after the head.
		struct {
			struct ethtool_per_queue_op op;
			struct ethtool_coalesce queue0;
		} rec = {};
		rec.op.cmd = k.cmd;
		rec.op.sub_command = k.sub;
		rec.op.queue_mask[0] = 1;
		unsigned int begins = c.s->begins;
		EXPECT_EQ(c.call(&rec), k.ret);
		// Refused before the driver hears of it.
		EXPECT_EQ(c.s->begins - begins, k.ret == -EPERM ? 0u : 1u);
	}
	EXPECT_EQ(c.s->begins, c.s->completes);
}

// The right is judged in the user namespace that owns the device's
// network namespace: root of a new user namespace reads the Wake-on-LAN
// settings of its own device, not of one in the initial namespace.
OVTEST(ethtool_ioctl, root_of_a_new_user_namespace_commands_its_own_device)
{
	static struct user_namespace child;
	child = init_user_ns;
	child.level = 1;
	child.parent = &init_user_ns;
	child.owner = GLOBAL_ROOT_UID;
	struct net *owned = copy_net_ns(CF_NEW_NET_NS, &child, &init_net);
	ASSERT_TRUE(!IS_ERR(owned));
	struct cred *in_child = prepare_creds();
	ASSERT_TRUE(in_child != nullptr);
	put_user_ns(in_child->user_ns);
	in_child->user_ns = get_user_ns(&child);
	const struct {
		struct net *net;
		int ret;
	} rows[] = {{owned, 0}, {&init_net, -EPERM}};
	for (const auto &r : rows) {
		struct net_device *dev = netsim::create(r.net);
		ASSERT_TRUE(dev != nullptr);
		struct ethtool_wolinfo wol = {};
		wol.cmd = ETHTOOL_CMD_GET_WOL;
		struct ifreq ifr = {};
		strscpy(ifr.ifr_name, dev->name, IFNAMSIZ);
		const struct cred *old = override_creds(in_child);
		{
			ovrin::rtnl_guard rtnl;
			EXPECT_EQ(dev_ethtool(r.net, &ifr, ovtest_user(&wol)), r.ret);
		}
		revert_creds(old);
		netsim::destroy(dev);
	}
	put_cred(in_child);
	put_net(owned);
	netdevtest::finish_cleanups();
}

OVTEST(ethtool_ioctl, device_and_command_word)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct ethtool_value v = {ETHTOOL_CMD_GET_LINK, 7};
	EXPECT_EQ(c.call(&v, "nosuch0"), -ENODEV);
	struct ifreq ifr = {};
	strscpy(ifr.ifr_name, c.dev->name, IFNAMSIZ);
	{
		user_limit limit;
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(dev_ethtool(&init_net, &ifr, user_limit::bad()), -EFAULT);
	}
	EXPECT_EQ(c.s->begins, 0u);
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(v.data, 1u);
	netsim::set_carrier(c.dev, false);
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(v.data, 0u);
}

OVTEST(ethtool_ioctl, begin_complete_and_feature_announcements)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct ethtool_value v = {ETHTOOL_CMD_GET_MSGLEVEL, 0};

	// A failing begin: its error, no complete.
	c.s->begin_result = -EBUSY;
	EXPECT_EQ(c.call(&v), -EBUSY);
	EXPECT_EQ(c.s->begins, 1u);
	EXPECT_EQ(c.s->completes, 0u);
	c.s->begin_result = 0;

	// Features begin turns on are the starting point, not a change.
	c.s->begin_features = NETIF_F_RXHASH;
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(feature_changes, 0u);
	c.s->begin_features = 0;

	// A handler changing features announces once, also when it fails.
	c.dev->hw_features |= NETIF_F_GRO;
	c.dev->features |= NETIF_F_GRO;
	c.dev->wanted_features |= NETIF_F_GRO;
	struct ethtool_value gro = {ETHTOOL_CMD_SET_GRO, 0};
	ASSERT_EQ(c.call(&gro), 0);
	EXPECT_FALSE(c.dev->features & NETIF_F_GRO);
	EXPECT_EQ(feature_changes, 1u);
	c.s->begin_features = NETIF_F_GRO; // begin turns it back on
	struct ethtool_value bad = {ETHTOOL_CMD_SET_FLAGS, 1};
	EXPECT_EQ(c.call(&bad), -EINVAL);
	EXPECT_EQ(feature_changes, 1u);
	c.s->begin_features = 0;
	EXPECT_EQ(c.s->begins, c.s->completes + 1);
}

OVTEST(ethtool_ioctl, link_settings)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct ethtool_link_ksettings ks = {};

	// The word-count handshake: only the head comes back.
	ks.base.cmd = ETHTOOL_CMD_GET_LINK_KSETTINGS;
	ks.base.speed = 77;
	memset(&ks.link_modes, 0xee, sizeof ks.link_modes);
	ASSERT_EQ(c.call(&ks), 0);
	EXPECT_EQ(ks.base.link_mode_masks_nwords, -3);
	EXPECT_EQ(ks.base.speed, 0u);
	EXPECT_EQ(ks.link_modes.supported[0], 0xeeeeeeeeul);

	// The full read, with the modes past bit 91 cleared.
	c.s->link.link_modes.lp_advertising[2] = 0xffffffffu;
	ks.base.link_mode_masks_nwords = 3;
	ASSERT_EQ(c.call(&ks), 0);
	EXPECT_EQ(ks.base.cmd, u32(ETHTOOL_CMD_GET_LINK_KSETTINGS));
	EXPECT_EQ(ks.base.speed, 1000u);
	EXPECT_EQ(ks.base.duplex, DUPLEX_FULL);
	EXPECT_EQ(ks.link_modes.supported[0], c.s->link.link_modes.supported[0]);
	EXPECT_EQ(ks.link_modes.lp_advertising[2], 0x0ffffffful);

	// Writes: master/slave is not the ioctl's; a bad count.
	ks.base.cmd = ETHTOOL_CMD_SET_LINK_KSETTINGS;
	ks.base.master_slave_cfg = 2;
	unsigned int sets = c.s->sets;
	EXPECT_EQ(c.call(&ks), -EINVAL);
	ks.base.master_slave_cfg = 0;
	ks.base.link_mode_masks_nwords = 2;
	EXPECT_EQ(c.call(&ks), -EINVAL);
	EXPECT_EQ(c.s->sets, sets);
	c.notified();
	ks.base.link_mode_masks_nwords = 3;
	ks.base.autoneg = 0;
	ks.base.speed = 100;
	ASSERT_EQ(c.call(&ks), 0);
	EXPECT_EQ(c.s->link.base.speed, 100u);
	EXPECT_EQ(c.notified(), 2u);

	// The legacy record: modes above bit 31 dropped without failing.
	c.s->link.link_modes.advertising[1] = 1u << (ETHTOOL_LINK_MODE_2500baseT_Full_BIT - 32);
	struct ethtool_cmd legacy = {};
	legacy.cmd = ETHTOOL_CMD_GET_SETTINGS;
	ASSERT_EQ(c.call(&legacy), 0);
	EXPECT_EQ(legacy.advertising, u32(c.s->link.link_modes.advertising[0]));
	EXPECT_EQ(legacy.speed, 100);
	EXPECT_EQ(legacy.speed_hi, 0);
	legacy.cmd = ETHTOOL_CMD_SET_SETTINGS;
	legacy.maxrxpkt = 1;
	sets = c.s->sets;
	EXPECT_EQ(c.call(&legacy), -EINVAL);
	EXPECT_EQ(c.s->sets, sets);
	EXPECT_EQ(c.notified(), 0u);
}

OVTEST(ethtool_ioctl, driver_information)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct ethtool_drvinfo info = {};
	info.cmd = ETHTOOL_CMD_GET_DRVINFO;
	ASSERT_EQ(c.call(&info), 0);
	EXPECT_STREQ(info.driver, "netsim");
	EXPECT_STREQ(info.version, "5.10.0-0.tvn8.35-marvell");
	EXPECT_EQ(info.n_stats, 5u);
	EXPECT_EQ(info.testinfo_len, 2u);
	EXPECT_EQ(info.n_priv_flags, 2u);
	EXPECT_EQ(info.eedump_len, 10000u);
	EXPECT_EQ(info.regdump_len, 64u);
	// Neither the driver nor a bound parent to tell.
	c.dev->ethtool_ops = &default_ethtool_ops;
	EXPECT_EQ(c.call(&info), -EOPNOTSUPP);
}

OVTEST(ethtool_ioctl, wake_on_lan_password_needs_the_right)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct ethtool_wolinfo wol = {};
	wol.cmd = ETHTOOL_CMD_SET_WOL;
	wol.wolopts = WAKE_MAGICSECURE;
	memcpy(wol.sopass, "secret", 6);
	c.notified();
	ASSERT_EQ(c.call(&wol), 0);
	EXPECT_TRUE(c.dev->wol_enabled);
	EXPECT_EQ(c.notified(), 1u);
	struct ethtool_wolinfo read = {};
	read.cmd = ETHTOOL_CMD_GET_WOL;
	{
		no_net_admin unprivileged;
		EXPECT_EQ(c.call(&read), -EPERM);
		EXPECT_EQ(read.sopass[0], 0);
	}
	ASSERT_EQ(c.call(&read), 0);
	EXPECT_EQ(memcmp(read.sopass, "secret", 6), 0);
	wol.wolopts = 0;
	ASSERT_EQ(c.call(&wol), 0);
	EXPECT_FALSE(c.dev->wol_enabled);
}

OVTEST(ethtool_ioctl, coalescing_rings_and_channels)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	c.notified();

	// Coalescing: nothing asked is always fine; an unsupported field is
	// refused before the driver.
	struct ethtool_coalesce co = {};
	co.cmd = ETHTOOL_CMD_SET_COALESCE;
	ASSERT_EQ(c.call(&co), 0);
	EXPECT_EQ(c.notified(), 1u);
	co.use_adaptive_rx_coalesce = 1;
	unsigned int sets = c.s->sets;
	EXPECT_EQ(c.call(&co), -EOPNOTSUPP);
	EXPECT_EQ(c.s->sets, sets);

	// Rings: above the maximum, each field in turn.
	struct ethtool_ringparam r = {};
	r.cmd = ETHTOOL_CMD_SET_RINGS;
	r.rx_pending = 4097;
	EXPECT_EQ(c.call(&r), -EINVAL);
	r.rx_pending = 256;
	r.rx_mini_pending = 1;
	EXPECT_EQ(c.call(&r), -EINVAL);
	r.rx_mini_pending = 0;
	r.tx_pending = 4097;
	EXPECT_EQ(c.call(&r), -EINVAL);
	r.tx_pending = 4096;
	ASSERT_EQ(c.call(&r), 0);
	EXPECT_EQ(c.s->rings.tx_pending, 4096u);
	EXPECT_EQ(c.notified(), 1u);

	// Channels.
	struct {
		u32 rx, tx, other, combined;
		int ret;
		unsigned int notified;
	} cases[] = {
		{0, 0, 1, 4, 0, 0},	  // what it has: no driver call, no notification
		{4, 0, 1, 0, -EINVAL, 0}, // no transmit channel left
		{0, 0, 1, 5, -EINVAL, 0}, // above max_combined
		{0, 0, 2, 4, -EINVAL, 0}, // above max_other
		{1, 1, 1, 2, 0, 1},
	};
	for (auto &k : cases) {
		struct ethtool_channels ch = {};
		ch.cmd = ETHTOOL_CMD_SET_CHANNELS;
		ch.rx_count = k.rx;
		ch.tx_count = k.tx;
		ch.other_count = k.other;
		ch.combined_count = k.combined;
		sets = c.s->sets;
		EXPECT_EQ(c.call(&ch), k.ret);
		EXPECT_EQ(c.s->sets - sets, k.notified);
		EXPECT_EQ(c.notified(), k.notified);
	}
	// A table the user set that uses ring 3 needs at least 4 rings.
	c.dev->priv_flags |= IFF_RXFH_CONFIGURED;
	struct ethtool_channels ch = {};
	ch.cmd = ETHTOOL_CMD_SET_CHANNELS;
	ch.other_count = 1;
	ch.combined_count = 3;
	EXPECT_EQ(c.call(&ch), -EINVAL);
	ch.combined_count = 4;
	EXPECT_EQ(c.call(&ch), 0);
}

OVTEST(ethtool_ioctl, tunables)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct {
		struct ethtool_tunable t;
		u32 value;
	} rec = {};
	struct {
		u32 id, type, len;
		int ret;
	} cases[] = {
		{ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U32, 2, -EINVAL},
		{ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U16, 4, -EINVAL},
		{ETHTOOL_PFC_PREVENTION_TOUT, ETHTOOL_TUNABLE_U32, 4, -EINVAL},
		{7, ETHTOOL_TUNABLE_U32, 4, -EINVAL},
		{ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U32, 4, 0},
	};
	for (auto &k : cases) {
		rec.t = {ETHTOOL_CMD_GET_TUNABLE, k.id, k.type, k.len};
		rec.value = 0;
		EXPECT_EQ(c.call(&rec), k.ret);
	}
	EXPECT_EQ(rec.value, 256u);
	rec.t.cmd = ETHTOOL_CMD_SET_TUNABLE;
	rec.value = 1024;
	ASSERT_EQ(c.call(&rec), 0);
	EXPECT_EQ(c.s->rx_copybreak, 1024u);
	// PHY tunables: the driver serves none.
	rec.t = {ETHTOOL_CMD_GET_PHY_TUNABLE, ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U8, 1};
	EXPECT_EQ(c.call(&rec), -EOPNOTSUPP);
}
