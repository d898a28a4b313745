// Register caches over the logging bus: the rbtree cache's blocks as its
// debugfs file lists them (merging within the distance a block record is
// worth, a write below a block, blocks from read-table ranges), syncs
// (runs of registers as raw writes, defaults skipped after a reset),
// cache-only mode, a failed write's values forgotten, the flat cache's
// bounds, volatile registers kept out of the cache and a region's sync.
#include "regmap_fixture.h"

#include "../../fs/debugfs_fixture.h"

#include <ovrin/sprintf.h>

using namespace regmaptest;

namespace {

// The map's "rbtree" file without its last (summary) line.
const char *blocks(struct regmap *map)
{
	static char buf[256];
	debugfstest::ensure_registered();
	regmap_debugfs_initcall();
	debugfstest::mount m;
	char path[64];
	snprintf(path, sizeof path, "regmap/%s/rbtree", map->debugfs_name ? map->debugfs_name : "?");
	if (m.read(path, buf, sizeof buf) < 0)
		return "(unreadable)";
	char *last = strrchr(buf, '\n');
	if (last) {
		*last = '\0';
		last = strrchr(buf, '\n');
		if (last)
			last[1] = '\0';
		else
			buf[0] = '\0';
	}
	return buf;
}

struct regmap *make_cached(int val_bits = 8, int stride = 1, enum regcache_type type = REGCACHE_RBTREE)
{
	struct regmap_config c = config(8, val_bits);
	c.reg_stride = stride;
	c.cache_type = type;
	c.max_register = 0xff;
	return make(c);
}

} // namespace

OVTEST(regcache, rbtree_blocks_merge_within_a_record)
{
	struct row {
		int val_bits, stride;
		int n;
		unsigned int regs[3];
		const char *blocks;
	} rows[] = {
		// 8-bit values: 28 registers are worth a record.
		{8, 1, 3, {0x10, 0x20, 0x40}, "10-20 (17)\n40-40 (1)\n"},
		// 32-bit values at a stride of 4: 7 words are.
		{32, 4, 2, {0x00, 0x1c}, "0-1c (8)\n"},
		{32, 4, 2, {0x00, 0x20}, "0-0 (1)\n20-20 (1)\n"},
		// A write below a block moves it down, its values with it.
		{8, 1, 3, {0x20, 0x10, 0x1f}, "10-20 (17)\n"},
	};
	for (const row &r : rows) {
		struct regmap *map = make_cached(r.val_bits, r.stride);
		ASSERT_TRUE(!(IS_ERR(map)));
		for (int i = 0; i < r.n; i++)
			EXPECT_EQ(regmap_write(map, r.regs[i], r.regs[i] + 1), 0);
		EXPECT_STREQ(blocks(map), r.blocks);
		// Every value stayed where it was written: no bus read.
		int before = fdev.nlog;
		for (int i = 0; i < r.n; i++) {
			unsigned int reg = r.regs[i];
			unsigned int v = 0;
			EXPECT_EQ(regmap_read(map, reg, &v), 0);
			EXPECT_EQ(v, reg + 1);
		}
		EXPECT_EQ(fdev.nlog, before);
		regmap_exit(map);
	}
}

OVTEST(regcache, rbtree_blocks_from_read_ranges_stay_disjoint)
{
	static const struct regmap_range readable[] = {regmap_reg_range(0x00, 0x7f)};
	static const struct regmap_access_table rd = {readable, 1, nullptr, 0};
	struct regmap_config c = config();
	c.cache_type = REGCACHE_RBTREE;
	c.max_register = 0xff;
	c.rd_table = &rd;
	struct regmap *map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	// A block outside the read range grows into it by merging; then a
	// register of that range far below it: the new block, sized from
	// the range, must stop short of the first one.
	ASSERT_EQ(regmap_write(map, 0x90, 0x90), 0);
	ASSERT_EQ(regmap_write(map, 0x7e, 0x7e), 0);
	ASSERT_EQ(regmap_write(map, 0x10, 0x10), 0);
	EXPECT_STREQ(blocks(map), "0-7d (126)\n7e-90 (19)\n");
	// Every value is reachable, by reads and by a sync.
	const unsigned int kept[] = {0x10, 0x7e, 0x90};
	for (unsigned int reg : kept) {
		unsigned int v = 0;
		EXPECT_EQ(regmap_read(map, reg, &v), 0);
		EXPECT_EQ(v, reg);
	}
	memset(fdev.hw, 0, sizeof fdev.hw);
	regcache_mark_dirty(map);
	ASSERT_EQ(regcache_sync(map), 0);
	for (unsigned int reg : kept)
		EXPECT_EQ(fdev.hw[reg], reg);
	regmap_exit(map);
}

OVTEST(regcache, sync_writes_runs_and_skips_defaults)
{
	struct regmap *map = make_cached();
	ASSERT_TRUE(!(IS_ERR(map)));
	regcache_cache_only(map, true);
	for (unsigned int reg : (const unsigned int[]){0, 1, 2, 5, 6})
		ASSERT_EQ(regmap_write(map, reg, 0x10 + reg), 0);
	EXPECT_EQ(fdev.nlog, 0);
	unsigned int v;
	EXPECT_EQ(regmap_read(map, 3, &v), -EBUSY); // not cached, no bus
	regcache_cache_only(map, false);
	ASSERT_EQ(regcache_sync(map), 0);
	ASSERT_EQ(fdev.nlog, 2);
	EXPECT_EQ(fdev.log[0].reg, 0u);
	EXPECT_EQ(fdev.log[0].count, 3u);
	EXPECT_EQ(fdev.log[1].reg, 5u);
	EXPECT_EQ(fdev.log[1].count, 2u);
	EXPECT_EQ(fdev.hw[6], 0x16u);
	// Clean now: a second sync writes nothing.
	ASSERT_EQ(regcache_sync(map), 0);
	EXPECT_EQ(fdev.nlog, 2);
	regmap_exit(map);

	// After a reset (mark dirty), registers at their defaults are not
	// written again.
	static const struct reg_default defs[] = {{0, 0x11}, {1, 0x22}, {2, 0x33}};
	{
		struct regmap_config c = config();
		c.cache_type = REGCACHE_RBTREE;
		c.max_register = 0x10;
		c.reg_defaults = defs;
		c.num_reg_defaults = 3;
		map = make(c);
		ASSERT_TRUE(!(IS_ERR(map)));
		ASSERT_EQ(regmap_write(map, 1, 0x44), 0);
		regcache_mark_dirty(map);
		fdev.nlog = 0;
		ASSERT_EQ(regcache_sync(map), 0);
		ASSERT_EQ(fdev.nlog, 1);
		EXPECT_EQ(fdev.log[0].reg, 1u);
		EXPECT_EQ(fdev.log[0].count, 1u);
		regmap_exit(map);
	}
}

OVTEST(regcache, failed_write_forgets_the_whole_run)
{
	struct regmap *map = make_cached();
	ASSERT_TRUE(!(IS_ERR(map)));
	const u8 vals[4] = {1, 2, 3, 4};
	fdev.fail_write = -EIO;
	ASSERT_EQ(regmap_raw_write(map, 0x10, vals, 4), -EIO);
	// The device took none of it: every register of the run is read
	// from the device again.
	fdev.nlog = 0;
	for (unsigned int reg = 0x10; reg < 0x14; reg++) {
		unsigned int v = 0xff;
		EXPECT_EQ(regmap_read(map, reg, &v), 0);
		EXPECT_EQ(v, 0u);
	}
	EXPECT_EQ(fdev.nlog, 4);
	regmap_exit(map);
}

OVTEST(regcache, flat_cache_bounds_and_drop)
{
	struct regmap_config c = config();
	c.cache_type = REGCACHE_FLAT;
	c.max_register = 0x10;
	struct regmap *map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	unsigned int v = 0xff;
	EXPECT_EQ(regmap_read(map, 3, &v), 0); // never written: 0, from the cache
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(fdev.nlog, 0);
	// Past the array's end the cache has nothing: the register is not
	// readable either.
	EXPECT_EQ(regmap_read(map, 0x200, &v), -EIO);
	EXPECT_FALSE(regmap_cached(map, 0x200));
	EXPECT_EQ(regcache_drop_region(map, 0, 4), -EINVAL);
	regmap_exit(map);

	// A flat cache needs a register count.
	c.max_register = 0;
	EXPECT_EQ(PTR_ERR(make(c)), -EINVAL);
}

OVTEST(regcache, volatile_registers_bypass_the_cache)
{
	static const struct regmap_range vol[] = {regmap_reg_range(0x20, 0x21)};
	static const struct regmap_access_table vol_table = {vol, 1, nullptr, 0};
	// A default for a volatile register puts it in the cache all the same.
	static const struct reg_default defs[] = {{0x20, 0x55}};
	struct regmap_config c = config();
	c.cache_type = REGCACHE_RBTREE;
	c.max_register = 0xff;
	c.volatile_table = &vol_table;
	c.reg_defaults = defs;
	c.num_reg_defaults = 1;
	struct regmap *map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	EXPECT_TRUE(regmap_volatile(map, 0x21));
	EXPECT_FALSE(regmap_volatile(map, 0x22));
	ASSERT_EQ(regmap_write(map, 0x20, 5), 0);
	ASSERT_EQ(regmap_write(map, 0x22, 6), 0);
	// The device changes both behind the map's back: only the volatile
	// one is read again.
	fdev.hw[0x20] = 9;
	fdev.hw[0x22] = 9;
	fdev.nlog = 0;
	unsigned int v = 0;
	ASSERT_EQ(regmap_read(map, 0x20, &v), 0);
	EXPECT_EQ(v, 9u);
	ASSERT_EQ(regmap_read(map, 0x22, &v), 0);
	EXPECT_EQ(v, 6u);
	EXPECT_EQ(fdev.nlog, 1);
	EXPECT_FALSE(regmap_cached(map, 0x20));
	// A sync after a reset restores the cached register, never the
	// volatile one.
	regcache_mark_dirty(map);
	fdev.nlog = 0;
	ASSERT_EQ(regcache_sync(map), 0);
	ASSERT_EQ(fdev.nlog, 1);
	EXPECT_EQ(fdev.log[0].reg, 0x22u);
	EXPECT_EQ(fdev.log[0].count, 1u);
	EXPECT_EQ(fdev.hw[0x20], 9u);
	regmap_exit(map);
}

OVTEST(regcache, region_sync_writes_only_the_region)
{
	struct regmap *map = make_cached();
	ASSERT_TRUE(!(IS_ERR(map)));
	regcache_cache_only(map, true);
	// Two blocks far apart; the region cuts into the first and ends on
	// the second's first register.
	for (unsigned int reg : (const unsigned int[]){0x10, 0x11, 0x12, 0x80, 0x81, 0x82})
		ASSERT_EQ(regmap_write(map, reg, reg), 0);
	regcache_cache_only(map, false);
	ASSERT_EQ(regcache_sync_region(map, 0x11, 0x80), 0);
	ASSERT_EQ(fdev.nlog, 2);
	EXPECT_EQ(fdev.log[0].reg, 0x11u);
	EXPECT_EQ(fdev.log[0].count, 2u);
	EXPECT_EQ(fdev.log[1].reg, 0x80u);
	EXPECT_EQ(fdev.log[1].count, 1u);
	EXPECT_EQ(fdev.hw[0x10], 0u);
	EXPECT_EQ(fdev.hw[0x81], 0u);
	// The rest is still owed: a full sync writes it.
	fdev.nlog = 0;
	ASSERT_EQ(regcache_sync(map), 0);
	EXPECT_EQ(fdev.hw[0x10], 0x10u);
	EXPECT_EQ(fdev.hw[0x82], 0x82u);
	regmap_exit(map);
}
