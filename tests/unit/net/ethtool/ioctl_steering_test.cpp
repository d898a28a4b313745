// SIOCETHTOOL's feature, receive steering and diagnostic commands on
// netsim: feature words and the legacy flag and one-feature commands,
// classification records, the RSS indirection table and key (a device
// reporting no rings gets no default table), per-queue coalescing put
// back after a failing queue, chunked EEPROM reads (an empty chunk ends
// them), registers, string sets, statistics and the permanent address.
#include "ethtool_fixture.h"

#include <ovrin/slab.h>

using namespace ettest;

OVTEST(ethtool_features, feature_words)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	c.dev->hw_features = NETIF_F_GRO | NETIF_F_RXCSUM | NETIF_F_SG;
	c.dev->wanted_features = c.dev->features;
	struct {
		struct ethtool_gfeatures head;
		struct ethtool_get_features_block blocks[2];
	} get = {};
	get.head.cmd = ETHTOOL_CMD_GET_FEATURES;
	get.blocks[0].available = 0xdead;
	ASSERT_EQ(c.call(&get), 0);
	EXPECT_EQ(get.head.size, 2u);
	EXPECT_EQ(get.blocks[0].available, 0xdeadu);
	get.head.size = 2;
	ASSERT_EQ(c.call(&get), 0);
	EXPECT_EQ(get.blocks[0].available, u32(NETIF_F_GRO | NETIF_F_SG));
	EXPECT_EQ(get.blocks[1].available, u32(NETIF_F_RXCSUM >> 32));
	EXPECT_EQ(get.blocks[0].never_changed, 0x3400u);
	EXPECT_EQ(get.blocks[0].active, u32(c.dev->features));

	struct {
		struct ethtool_sfeatures head;
		struct ethtool_set_features_block blocks[2];
	} set = {};
	set.head = {ETHTOOL_CMD_SET_FEATURES, 1};
	EXPECT_EQ(c.call(&set), -EINVAL);
	set.head.size = 2;
	set.blocks[0].valid = u32(NETIF_F_LLTX);
	EXPECT_EQ(c.call(&set), -EINVAL);
	set.blocks[0].valid = 0;
	set.blocks[1].valid = 1u << (60 - 32);
	EXPECT_EQ(c.call(&set), -EINVAL);
	// A bit outside hw_features: the others change, result bit 0.
	set.blocks[1].valid = u32(NETIF_F_RXCSUM >> 32);
	set.blocks[1].requested = set.blocks[1].valid;
	set.blocks[0].valid = u32(NETIF_F_TSO);
	set.blocks[0].requested = u32(NETIF_F_TSO);
	EXPECT_EQ(c.call(&set), 1);
	EXPECT_TRUE(c.dev->features & NETIF_F_RXCSUM);
	EXPECT_FALSE(c.dev->features & NETIF_F_TSO);
	EXPECT_EQ(feature_changes, 1u);
}

OVTEST(ethtool_features, legacy_flag_and_one_feature_commands)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	c.dev->hw_features = NETIF_F_RXHASH | NETIF_F_GRO;
	c.dev->features &= ~NETIF_F_GRO;
	c.dev->wanted_features = c.dev->features;
	struct {
		u32 cmd, data;
		int ret;
		netdev_features_t on;
	} cases[] = {
		{ETHTOOL_CMD_SET_FLAGS, 0x1, -EINVAL, 0},
		{ETHTOOL_CMD_SET_FLAGS, ETH_FLAG_LRO, -EOPNOTSUPP, 0},
		// A changeable bit together with one that is not: nothing.
		{ETHTOOL_CMD_SET_FLAGS, ETH_FLAG_LRO | ETH_FLAG_RXHASH, -EINVAL, 0},
		{ETHTOOL_CMD_SET_FLAGS, ETH_FLAG_RXHASH, 0, NETIF_F_RXHASH},
		{ETHTOOL_CMD_SET_TSO, 1, -EOPNOTSUPP, NETIF_F_RXHASH},
		{ETHTOOL_CMD_SET_GRO, 1, 0, NETIF_F_RXHASH | NETIF_F_GRO},
		{ETHTOOL_CMD_SET_FLAGS, 0, 0, NETIF_F_GRO},
	};
	for (auto &k : cases) {
		struct ethtool_value v = {k.cmd, k.data};
		EXPECT_EQ(c.call(&v), k.ret);
		EXPECT_EQ(c.dev->features & (NETIF_F_RXHASH | NETIF_F_GRO | NETIF_F_LRO), k.on);
	}
	struct ethtool_value v = {ETHTOOL_CMD_GET_GRO, 7};
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(v.data, 1u);
	v = {ETHTOOL_CMD_GET_FLAGS, 7};
	ASSERT_EQ(c.call(&v), 0);
	EXPECT_EQ(v.data, 0u);
}

OVTEST(ethtool_steering, classification_records)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	// The rule list is open to anyone: its limit holds for a user too.
	struct ethtool_rxnfc nfc = {};
	nfc.cmd = ETHTOOL_CMD_GET_RX_RULE_ALL;
	nfc.rule_cnt = 1048577;
	{
		no_net_admin unprivileged;
		EXPECT_EQ(c.call(&nfc), -ENOMEM);
	}
	// A record naming another command.
	struct ethtool_rxnfc rings = {};
	rings.cmd = ETHTOOL_CMD_GET_RX_RINGS;
	ASSERT_EQ(c.call(&rings), 0);
	EXPECT_EQ(rings.data, 4ull);
	// The flow-hash read sends and receives only the first 16 bytes.
	struct ethtool_rxnfc hash;
	memset(&hash, 0x77, sizeof hash);
	hash.cmd = ETHTOOL_CMD_GET_RX_FLOW_HASH;
	hash.flow_type = TCP_V4_FLOW;
	EXPECT_EQ(c.call(&hash), -EOPNOTSUPP);
	EXPECT_EQ(hash.fs.location, 0x77777777u);
}

OVTEST(ethtool_steering, indirection_table)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct {
		struct ethtool_rxfh_indir head;
		u32 ring[netsim::RSS_TABLE];
	} tab = {};
	tab.head = {ETHTOOL_CMD_GET_RXFH_INDIR, 0};
	ASSERT_EQ(c.call(&tab), 0);
	EXPECT_EQ(tab.head.size, 128u);
	EXPECT_EQ(tab.ring[0], 0u);
	tab.head.size = 127;
	EXPECT_EQ(c.call(&tab), -EINVAL);

	// A table of the user's, then an entry past the rings.
	tab.head = {ETHTOOL_CMD_SET_RXFH_INDIR, 128};
	for (unsigned int i = 0; i < 128; i++)
		tab.ring[i] = i < 64 ? 1 : 2;
	ASSERT_EQ(c.call(&tab), 0);
	EXPECT_EQ(c.s->indir[100], 2u);
	EXPECT_TRUE(c.dev->priv_flags & IFF_RXFH_CONFIGURED);
	tab.ring[5] = 4;
	EXPECT_EQ(c.call(&tab), -EINVAL);
	EXPECT_EQ(c.s->indir[5], 1u);

	// Size 0: the default table, i mod 4, and the flag cleared.
	tab.head.size = 0;
	ASSERT_EQ(c.call(&tab), 0);
	for (unsigned int i = 0; i < 128; i++)
		EXPECT_EQ(c.s->indir[i], i % 4);
	EXPECT_FALSE(c.dev->priv_flags & IFF_RXFH_CONFIGURED);

	// A device that reports no rings gets no default table.
	c.s->zero_rings = true;
	c.s->indir[7] = 0;
	unsigned int sets = c.s->sets;
	EXPECT_EQ(c.call(&tab), -EINVAL);
	struct {
		struct ethtool_rxfh head;
		u32 ring[netsim::RSS_TABLE];
	} rss = {};
	rss.head.cmd = ETHTOOL_CMD_SET_RSS;
	EXPECT_EQ(c.call(&rss), -EINVAL);
	EXPECT_EQ(c.s->sets, sets);
	EXPECT_EQ(c.s->indir[7], 0u);
	// A new key alone needs no table.
	struct {
		struct ethtool_rxfh head;
		u8 key[netsim::RSS_KEY];
	} key = {};
	key.head = {ETHTOOL_CMD_SET_RSS, 0, ETH_RXFH_INDIR_NO_CHANGE, netsim::RSS_KEY, 0, {}, 0};
	memset(key.key, 0x3c, sizeof key.key);
	EXPECT_EQ(c.call(&key), 0);
	EXPECT_EQ(c.s->key[0], 0x3c);
}

OVTEST(ethtool_steering, rss_table_and_key)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct {
		struct ethtool_rxfh head;
		u32 ring[netsim::RSS_TABLE];
		u8 key[netsim::RSS_KEY];
	} rss = {};
	rss.head.cmd = ETHTOOL_CMD_GET_RSS;
	ASSERT_EQ(c.call(&rss), 0);
	EXPECT_EQ(rss.head.indir_size, 128u);
	EXPECT_EQ(rss.head.key_size, 40u);
	ASSERT_EQ(c.call(&rss), 0);
	EXPECT_EQ(rss.head.hfunc, 1);
	EXPECT_EQ(rss.ring[5], 1u);
	EXPECT_EQ(rss.key[3], u8(0xa5 ^ 3));
	rss.head.rsvd8[1] = 1;
	EXPECT_EQ(c.call(&rss), -EINVAL);
	rss.head.rsvd8[1] = 0;

	struct {
		u32 indir_size, key_size;
		u8 hfunc;
		int ret;
	} cases[] = {
		{ETH_RXFH_INDIR_NO_CHANGE, 0, 0, -EINVAL}, // nothing to change
		{64, 0, 0, -EINVAL},
		{ETH_RXFH_INDIR_NO_CHANGE, 39, 0, -EINVAL},
		{ETH_RXFH_INDIR_NO_CHANGE, 0, 1, 0},
	};
	for (auto &k : cases) {
		rss.head = {};
		rss.head.cmd = ETHTOOL_CMD_SET_RSS;
		rss.head.indir_size = k.indir_size;
		rss.head.key_size = k.key_size;
		rss.head.hfunc = k.hfunc;
		EXPECT_EQ(c.call(&rss), k.ret);
	}
	// A new key alone: the key follows the head directly.
	struct {
		struct ethtool_rxfh head;
		u8 key[netsim::RSS_KEY];
	} key = {};
	key.head.cmd = ETHTOOL_CMD_SET_RSS;
	key.head.indir_size = ETH_RXFH_INDIR_NO_CHANGE;
	key.head.key_size = netsim::RSS_KEY;
	memset(key.key, 0x3c, sizeof key.key);
	ASSERT_EQ(c.call(&key), 0);
	EXPECT_EQ(c.s->key[39], 0x3c);
	EXPECT_FALSE(c.dev->priv_flags & IFF_RXFH_CONFIGURED);
	// A context needs the driver's context operations.
	key.head.rss_context = 1;
	EXPECT_EQ(c.call(&key), -EOPNOTSUPP);
}

OVTEST(ethtool_steering, per_queue_write_puts_back_the_queues_it_changed)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct {
		struct ethtool_per_queue_op op;
		struct ethtool_coalesce q[3];
	} rec = {};
	rec.op.cmd = ETHTOOL_CMD_PER_QUEUE;
	rec.op.sub_command = ETHTOOL_CMD_SET_COALESCE;
	rec.op.queue_mask[0] = 1u << 0 | 1u << 2 | 1u << 5;
	for (auto &q : rec.q)
		q.rx_coalesce_usecs = 9;
	c.s->fail_queue = 5;
	EXPECT_EQ(c.call(&rec), -EINVAL);
	static constexpr unsigned int asked[] = {0, 2, 5};
	for (unsigned int q : asked)
		EXPECT_EQ(c.s->queue_coalesce[q].rx_coalesce_usecs, 50u);
	c.s->fail_queue = -1;
	ASSERT_EQ(c.call(&rec), 0);
	EXPECT_EQ(c.s->queue_coalesce[5].rx_coalesce_usecs, 9u);
	// A field the driver does not take, and a sub-command that changed.
	rec.q[1].use_adaptive_tx_coalesce = 1;
	EXPECT_EQ(c.call(&rec), -EOPNOTSUPP);
	rec.op.sub_command = ETHTOOL_CMD_GET_COALESCE;
	rec.op.cmd = ETHTOOL_CMD_PER_QUEUE;
	ASSERT_EQ(c.call(&rec), 0);
	EXPECT_EQ(rec.q[2].rx_coalesce_usecs, 9u);
	EXPECT_EQ(rec.q[2].cmd, u32(ETHTOOL_CMD_GET_COALESCE));
}

OVTEST(ethtool_diag, eeprom_in_page_chunks)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	const size_t size = sizeof(struct ethtool_eeprom) + netsim::EEPROM_LEN;
	auto *ee = static_cast<struct ethtool_eeprom *>(kzalloc(size, GFP_KERNEL));
	ASSERT_TRUE(ee != nullptr);
	u8 *data = reinterpret_cast<u8 *>(ee + 1);
	struct {
		u32 offset, len;
		int ret;
	} refused[] = {
		{0, 0, -EINVAL},
		{0xfffffff0u, 32, -EINVAL}, // wraps
		{1, 10000, -EINVAL},
	};
	for (auto &k : refused) {
		*ee = {ETHTOOL_CMD_GET_EEPROM, 0, k.offset, k.len};
		EXPECT_EQ(c.call(ee), k.ret);
	}
	EXPECT_EQ(c.s->eeprom_chunks, 0u);
	*ee = {ETHTOOL_CMD_GET_EEPROM, 0, 0, 10000};
	ASSERT_EQ(c.call(ee), 0);
	EXPECT_EQ(c.s->eeprom_chunks, 3u);
	EXPECT_EQ(ee->offset, 0u);
	EXPECT_EQ(ee->len, 10000u);
	EXPECT_EQ(memcmp(data, c.s->eeprom, netsim::EEPROM_LEN), 0);

	// A driver answering an empty chunk ends the read.
	c.s->eeprom_empty_chunks = true;
	*ee = {ETHTOOL_CMD_GET_EEPROM, 0, 100, 5000};
	unsigned int chunks = c.s->eeprom_chunks;
	ASSERT_EQ(c.call(ee), 0);
	EXPECT_EQ(c.s->eeprom_chunks - chunks, 1u);
	EXPECT_EQ(ee->offset, 100u);
	EXPECT_EQ(ee->len, 0u);
	c.s->eeprom_empty_chunks = false;

	// A write across a page boundary.
	*ee = {ETHTOOL_CMD_SET_EEPROM, 0, 4000, 200};
	memset(data, 0xab, 200);
	ASSERT_EQ(c.call(ee), 0);
	EXPECT_EQ(c.s->eeprom[4000], 0xab);
	EXPECT_EQ(c.s->eeprom[4199], 0xab);
	EXPECT_NE(c.s->eeprom[4200], 0xab);
	kfree(ee);
}

OVTEST(ethtool_diag, registers_strings_and_statistics)
{
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	struct {
		struct ethtool_regs head;
		u32 words[32];
	} regs = {};
	regs.head = {ETHTOOL_CMD_GET_REGS, 0, 1000};
	regs.words[16] = 0x12345678;
	ASSERT_EQ(c.call(&regs), 0);
	EXPECT_EQ(regs.head.len, 64u);
	EXPECT_EQ(regs.head.version, 1u);
	EXPECT_EQ(regs.words[15], 0x5e000000u | 15u << 16 | u32(c.dev->ifindex));
	EXPECT_EQ(regs.words[16], 0x12345678u);

	struct {
		struct ethtool_sset_info head;
		u32 counts[4];
	} info = {};
	info.head.cmd = ETHTOOL_CMD_GET_SSET_INFO;
	info.head.reserved = 0xbad;
	ASSERT_EQ(c.call(&info), 0);
	EXPECT_EQ(info.head.reserved, 0xbadu); // nothing asked, nothing written
	info.head.sset_mask =
		1ull << ETH_SS_TEST | 1ull << ETH_SS_STATS | 1ull << ETH_SS_PHY_STATS | 1ull << ETH_SS_LINK_MODES;
	ASSERT_EQ(c.call(&info), 0);
	EXPECT_EQ(info.head.sset_mask, 1ull << ETH_SS_TEST | 1ull << ETH_SS_STATS | 1ull << ETH_SS_LINK_MODES);
	EXPECT_EQ(info.counts[0], 2u);
	EXPECT_EQ(info.counts[1], 5u);
	EXPECT_EQ(info.counts[2], 92u);

	static char strings[sizeof(struct ethtool_gstrings) + 92 * ETH_GSTRING_LEN];
	auto *gs = reinterpret_cast<struct ethtool_gstrings *>(strings);
	*gs = {ETHTOOL_CMD_GET_STRINGS, ETH_SS_LINK_MODES, 0};
	ASSERT_EQ(c.call(gs), 0);
	EXPECT_EQ(gs->len, 92u);
	EXPECT_STREQ(strings + sizeof *gs + 91 * ETH_GSTRING_LEN, "100baseFX/Full");
	*gs = {ETHTOOL_CMD_GET_STRINGS, ETH_SS_STATS, 0};
	ASSERT_EQ(c.call(gs), 0);
	EXPECT_STREQ(strings + sizeof *gs + 4 * ETH_GSTRING_LEN, "xmit_calls");
	*gs = {ETHTOOL_CMD_GET_STRINGS, ETH_SS_WOL_MODES, 0};
	EXPECT_EQ(c.call(gs), -EOPNOTSUPP);

	struct {
		struct ethtool_stats head;
		u64 values[5];
	} stats = {};
	stats.head.cmd = ETHTOOL_CMD_GET_STATS;
	c.dev->stats.tx_bytes = 1234;
	ASSERT_EQ(c.call(&stats), 0);
	EXPECT_EQ(stats.head.n_stats, 5u);
	EXPECT_EQ(stats.values[3], 1234ull);

	struct {
		struct ethtool_test head;
		u64 results[2];
	} test = {};
	test.head.cmd = ETHTOOL_CMD_SELF_TEST;
	netsim::set_carrier(c.dev, false);
	ASSERT_EQ(c.call(&test), 0);
	EXPECT_EQ(test.head.len, 2u);
	EXPECT_EQ(test.results[1], 1ull);
	EXPECT_EQ(test.head.flags, 2u);
	EXPECT_FALSE(netif_testing(c.dev));

	struct {
		struct ethtool_perm_addr head;
		u8 addr[8];
	} perm = {};
	perm.head = {ETHTOOL_CMD_GET_PERM_ADDR, 5};
	{
		no_net_admin unprivileged;
		EXPECT_EQ(c.call(&perm), -ETOOSMALL);
	}
	perm.head.size = 8;
	ASSERT_EQ(c.call(&perm), 0);
	EXPECT_EQ(perm.head.size, 6u);
}

namespace {

// A driver dump of 100 bytes, its flag 3.
int dump_flag(struct net_device *, struct ethtool_dump *d)
{
	d->flag = 3;
	d->len = 100;
	d->version = 1;
	return 0;
}

int dump_data(struct net_device *, struct ethtool_dump *, void *buf)
{
	memset(buf, 0x5d, 100);
	return 0;
}

} // namespace

OVTEST(ethtool_diag, driver_dumps)
{
	static constexpr struct ethtool_ops ops = {.get_dump_flag = dump_flag, .get_dump_data = dump_data};
	device_case c;
	ASSERT_TRUE(c.dev != nullptr);
	c.dev->ethtool_ops = &ops;
	struct {
		struct ethtool_dump head;
		u8 data[128];
	} d = {};
	d.head = {ETHTOOL_CMD_GET_DUMP_FLAG, 0, 0, 0};
	ASSERT_EQ(c.call(&d), 0);
	EXPECT_EQ(d.head.flag, 3u);
	EXPECT_EQ(d.head.len, 100u);
	// A user length of 0 takes nothing; a shorter one is cut.
	d.head = {ETHTOOL_CMD_GET_DUMP_DATA, 0, 0, 0};
	EXPECT_EQ(c.call(&d), -EFAULT);
	d.head.len = 40;
	ASSERT_EQ(c.call(&d), 0);
	EXPECT_EQ(d.head.len, 40u);
	EXPECT_EQ(d.data[39], 0x5d);
	EXPECT_EQ(d.data[40], 0);
	d.head = {ETHTOOL_CMD_SET_DUMP, 0, 1, 0};
	EXPECT_EQ(c.call(&d), -EOPNOTSUPP);
	// Without register operations, a register dump is not served.
	d.head = {ETHTOOL_CMD_GET_REGS, 0, 0, 0};
	EXPECT_EQ(c.call(&d), -EOPNOTSUPP);
}
