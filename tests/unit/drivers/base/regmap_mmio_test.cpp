// Memory-mapped register maps over an array standing in for a register
// block: widths and strides creation refuses, byte order from the
// device's "big-endian" property, a cached run read raw; and the debugfs
// view: directory names, "registers" lines, "range" runs, "name", and the
// cache-mode files refusing what does not parse.
#include "dm_fixture.h"
#include "regmap_fixture.h"

#include "../../fs/debugfs_fixture.h"

#include <ovrin/property.h>

using namespace regmaptest;

namespace {

u32 block[8];

struct regmap_config mmio_config(int val_bits = 32, int stride = 4)
{
	struct regmap_config c = config(32, val_bits);
	c.reg_stride = stride;
	return c;
}

void debugfs_ready()
{
	debugfstest::ensure_registered();
	regmap_debugfs_initcall();
}

} // namespace

OVTEST(regmap_mmio, widths_strides_and_byte_order)
{
	struct row {
		int reg_bits, val_bits, stride, pad;
		int result;
	} rows[] = {
		{32, 32, 4, 0, 0},	 {32, 32, 2, 0, -EINVAL}, // a value would reach into the next register
		{32, 16, 2, 0, 0},	 {32, 8, 1, 0, 0},	  {24, 32, 4, 0, -EINVAL},
		{32, 24, 4, 0, -EINVAL}, {32, 32, 4, 8, -EINVAL},
	};
	for (const row &r : rows) {
		struct regmap_config c = mmio_config(r.val_bits, r.stride);
		c.reg_bits = r.reg_bits;
		c.pad_bits = r.pad;
		struct regmap *map = regmap_init_mmio(nullptr, block, &c);
		EXPECT_EQ(IS_ERR(map) ? PTR_ERR(map) : 0, r.result);
		if (!IS_ERR(map))
			regmap_exit(map);
	}

	// Little endian by default: the value as stored.
	struct regmap_config c = mmio_config();
	struct regmap *map = regmap_init_mmio(nullptr, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	ASSERT_EQ(regmap_write(map, 4, 0x12345678), 0);
	EXPECT_EQ(block[1], 0x12345678u);
	ASSERT_EQ(regmap_update_bits(map, 4, 0xff, 0x9a), 0);
	EXPECT_EQ(block[1], 0x1234569au);
	regmap_exit(map);

	// A device whose node says "big-endian": bytes reversed both ways.
	dmtest::ready();
	software_node_init();
	static const struct property_entry be[] = {
		{.name = "big-endian", .length = 0, .is_inline = true, .type = DEV_PROP_U8, .pointer = nullptr}, {}};
	struct device *dev = dmtest::tdevice_new("mmiobe");
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(device_add_properties(dev, be), 0);
	map = regmap_init_mmio(dev, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	ASSERT_EQ(regmap_write(map, 8, 0x12345678), 0);
	EXPECT_EQ(block[2], 0x78563412u);
	block[3] = 0xaabbccdd;
	unsigned int v = 0;
	ASSERT_EQ(regmap_read(map, 12, &v), 0);
	EXPECT_EQ(v, 0xddccbbaau);
	EXPECT_EQ(dev_get_regmap(dev, nullptr), map);
	regmap_exit(map);
	EXPECT_EQ(dev_get_regmap(dev, nullptr), nullptr);
	device_remove_properties(dev);
	put_device(dev);
}

OVTEST(regmap_mmio, cached_runs_have_no_wire_order)
{
	struct regmap_config c = mmio_config();
	c.cache_type = REGCACHE_FLAT;
	c.max_register = 0x1c;
	struct regmap *map = regmap_init_mmio(nullptr, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	ASSERT_EQ(regmap_write(map, 0, 1), 0);
	u32 buf[2];
	// Cached: the values would need a formatter the map has not.
	EXPECT_EQ(regmap_raw_read(map, 0, buf, sizeof buf), -EINVAL);
	// Uncached: no byte-stream read to do it with.
	regcache_cache_bypass(map, true);
	EXPECT_EQ(regmap_raw_read(map, 0, buf, sizeof buf), -ENOTSUPP);
	EXPECT_EQ(regmap_raw_write(map, 0, buf, sizeof buf), -EINVAL);
	// Bulk transfers go register by register.
	regcache_cache_bypass(map, false);
	const u32 vals[2] = {7, 8};
	ASSERT_EQ(regmap_bulk_write(map, 8, vals, 2), 0);
	EXPECT_EQ(block[3], 8u);
	ASSERT_EQ(regmap_bulk_read(map, 8, buf, 2), 0);
	EXPECT_EQ(buf[1], 8u);
	regmap_exit(map);
}

namespace {

bool not_4_or_8(struct device *, unsigned int reg)
{
	return reg != 4 && reg != 8;
}

} // namespace

OVTEST(regmap_debugfs, registers_range_and_name)
{
	debugfs_ready();
	dmtest::ready();
	struct device *dev = dmtest::tdevice_new("gpio0");
	ASSERT_NE(dev, nullptr);
	struct regmap_config c = mmio_config();
	c.name = "ctrl";
	c.max_register = 0x1c;
	memset(block, 0, sizeof block);
	block[7] = 0xabcd;
	struct regmap *map = regmap_init_mmio(dev, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));

	debugfstest::mount m;
	char buf[256];
	ASSERT_EQ(m.read("regmap/gpio0-ctrl/registers", buf, sizeof buf), 8 * 13);
	EXPECT_STREQ(buf + 7 * 13, "1c: 0000abcd\n");
	EXPECT_EQ(m.read("regmap/gpio0-ctrl/range", buf, sizeof buf), 5);
	EXPECT_STREQ(buf, "0-1c\n");
	EXPECT_GT(m.read("regmap/gpio0-ctrl/name", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "nodev\n");

	// A read smaller than a line gives nothing; lines come whole and once.
	struct file *f = m.open("regmap/gpio0-ctrl/registers");
	ASSERT_TRUE(!(IS_ERR(f)));
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), 12, &pos), 0);
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), 30, &pos), 26);
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), 13, &pos), 13);
	buf[13] = '\0';
	EXPECT_STREQ(buf, "08: 00000000\n");
	debugfstest::mount::close(f);
	regmap_exit(map);
	EXPECT_EQ(m.read("regmap/gpio0-ctrl/registers", buf, sizeof buf), -ENOENT);
	put_device(dev);

	// Registers 4 and 8 neither readable nor cached: two runs.
	c = mmio_config();
	c.max_register = 0x10;
	c.readable_reg = not_4_or_8;
	map = regmap_init_mmio(nullptr, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	char path[64];
	snprintf(path, sizeof path, "regmap/%s/range", map->debugfs_name);
	EXPECT_EQ(m.read(path, buf, sizeof buf), 9);
	EXPECT_STREQ(buf, "0-0\nc-10\n");
	snprintf(path, sizeof path, "regmap/%s/registers", map->debugfs_name);
	EXPECT_EQ(m.read(path, buf, sizeof buf), 3 * 13);
	EXPECT_STREQ(buf, "00: 00000000\n0c: 00000000\n10: 00000000\n");
	regmap_exit(map);
}

OVTEST(regmap_debugfs, cache_modes)
{
	debugfs_ready();
	struct regmap_config c = mmio_config();
	c.max_register = 0x1c;
	c.cache_type = REGCACHE_FLAT;
	memset(block, 0, sizeof block);
	struct regmap *map = regmap_init_mmio(nullptr, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	debugfstest::mount m;
	char only[64], bypass[64], buf[8];
	snprintf(only, sizeof only, "regmap/%s/cache_only", map->debugfs_name);
	snprintf(bypass, sizeof bypass, "regmap/%s/cache_bypass", map->debugfs_name);

	struct row {
		const char *file;
		const char *text;
		long result;
		bool only, bypass;
	} rows[] = {
		{only, "maybe", -EINVAL, false, false}, // changes nothing and says so
		{only, "1", 1, true, false},
		{only, "0", 1, false, false},
		{bypass, "Y", 1, false, true},
		{bypass, "what", -EINVAL, false, true},
		{bypass, "N", 1, false, false},
	};
	for (const row &r : rows) {
		EXPECT_EQ(m.write(r.file, r.text), r.result);
		EXPECT_EQ(map->cache_only, r.only);
		EXPECT_EQ(map->cache_bypass, r.bypass);
	}
	EXPECT_EQ(m.read(only, buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "N\n");

	// Writes made while cache-only reach the registers when it ends.
	EXPECT_EQ(m.write(only, "1"), 1);
	ASSERT_EQ(regmap_write(map, 0x10, 0x55), 0);
	EXPECT_EQ(block[4], 0u);
	EXPECT_EQ(m.write(only, "0"), 1);
	EXPECT_EQ(block[4], 0x55u);
	regmap_exit(map);
}

namespace {

bool only_4_precious(struct device *, unsigned int reg)
{
	return reg == 4;
}

} // namespace

// Reading a precious register does something (a status cleared, a FIFO
// drained): the dump leaves it out, though it is readable.
OVTEST(regmap_debugfs, precious_registers_are_not_dumped)
{
	debugfs_ready();
	struct regmap_config c = mmio_config();
	c.max_register = 0x8;
	c.precious_reg = only_4_precious;
	memset(block, 0, sizeof block);
	block[1] = 0x1234;
	struct regmap *map = regmap_init_mmio(nullptr, block, &c);
	ASSERT_TRUE(!(IS_ERR(map)));
	EXPECT_TRUE(regmap_readable(map, 4));
	debugfstest::mount m;
	char path[64], buf[64];
	snprintf(path, sizeof path, "regmap/%s/registers", map->debugfs_name);
	EXPECT_EQ(m.read(path, buf, sizeof buf), 2 * 12);
	EXPECT_STREQ(buf, "0: 00000000\n8: 00000000\n");
	regmap_exit(map);
}
