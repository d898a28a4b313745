// Register maps over a logging byte-stream bus: the configurations
// creation refuses, packed formats, access decisions and the stride check,
// paged ranges (page selection, raw writes split at page ends, multi-
// register writes through their windows), transfer limits, updates that
// write nothing, and flag masks on the wire.
#include "regmap_fixture.h"

using namespace regmaptest;

OVTEST(regmap, configurations_creation_refuses)
{
	EXPECT_EQ(PTR_ERR(__regmap_init(nullptr, &fake_bus, nullptr, nullptr, nullptr, nullptr)), -EINVAL);
	struct row {
		int reg_bits, val_bits, pad_bits;
		enum regmap_endian val_endian;
		int result;
	} rows[] = {
		{4, 12, 0, REGMAP_ENDIAN_DEFAULT, 0},	     {12, 20, 0, REGMAP_ENDIAN_DEFAULT, 0},
		{12, 16, 0, REGMAP_ENDIAN_DEFAULT, -EINVAL}, // neither an address nor a packed format
		{4, 12, 0, REGMAP_ENDIAN_LITTLE, -EINVAL},   // packed formats are big endian
		{8, 24, 0, REGMAP_ENDIAN_LITTLE, -EINVAL},   {8, 24, 0, REGMAP_ENDIAN_BIG, 0},
		{8, 12, 0, REGMAP_ENDIAN_DEFAULT, -EINVAL},  {24, 8, 0, REGMAP_ENDIAN_DEFAULT, 0},
		{8, 8, 8, REGMAP_ENDIAN_DEFAULT, 0},
	};
	for (const row &r : rows) {
		struct regmap_config c = config(r.reg_bits, r.val_bits);
		c.pad_bits = r.pad_bits;
		c.val_format_endian = r.val_endian;
		struct regmap *map = make(c);
		EXPECT_EQ(IS_ERR(map) ? PTR_ERR(map) : 0, r.result);
		if (!IS_ERR(map))
			regmap_exit(map);
	}
}

OVTEST(regmap, packed_formats)
{
	// Each packed format on the wire: the register's bits above the
	// value's, big endian, in as many bytes as they fill.
	struct row {
		int reg_bits, val_bits;
		unsigned int reg, val;
		unsigned int len;
		u8 bytes[4];
	} rows[] = {
		{2, 6, 1, 0x2a, 1, {0x6a}},
		{4, 12, 3, 0xabc, 2, {0x3a, 0xbc}},
		{7, 9, 0x45, 0x1a5, 2, {0x8b, 0xa5}},
		{10, 14, 0x2c5, 0x1234, 3, {0xb1, 0x52, 0x34}},
		{12, 20, 0xabc, 0xdef12, 4, {0xab, 0xcd, 0xef, 0x12}},
	};
	for (const row &r : rows) {
		struct regmap *map = make(config(r.reg_bits, r.val_bits));
		ASSERT_TRUE(!(IS_ERR(map)));
		ASSERT_EQ(regmap_write(map, r.reg, r.val), 0);
		ASSERT_EQ(fdev.nlog, 1);
		EXPECT_EQ(fdev.log[0].len, r.len);
		for (unsigned int i = 0; i < r.len; i++)
			EXPECT_EQ(fdev.log[0].bytes[i], r.bytes[i]);
		regmap_exit(map);
	}

	struct regmap *map = make(config(4, 12));
	ASSERT_TRUE(!(IS_ERR(map)));
	EXPECT_EQ(regmap_get_val_bytes(map), -EINVAL);
	EXPECT_FALSE(regmap_readable(map, 3));
	unsigned int v;
	EXPECT_EQ(regmap_read(map, 3, &v), -EIO);
	regmap_exit(map);
}

OVTEST(regmap, access_decisions_and_stride)
{
	static const struct regmap_range yes[] = {regmap_reg_range(0, 0x20)};
	static const struct regmap_range no[] = {regmap_reg_range(5, 6)};
	static const struct regmap_access_table both = {yes, 1, no, 1};
	static const struct regmap_access_table only_no = {nullptr, 0, no, 1};

	struct regmap_config c = config();
	c.max_register = 0x10;
	c.wr_table = &both;
	c.rd_table = &only_no;
	struct regmap *map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	struct row {
		unsigned int reg;
		bool writeable, readable;
	} rows[] = {
		{0x10, true, true},
		{0x11, false, false}, // past max_register, whatever the tables say
		{5, false, false},    // a no-range beats a yes-range
		{7, true, true},      // no yes-ranges: everything not denied
	};
	for (const row &r : rows) {
		EXPECT_EQ(regmap_writeable(map, r.reg), r.writeable);
		EXPECT_EQ(regmap_readable(map, r.reg), r.readable);
	}
	EXPECT_EQ(regmap_write(map, 0x11, 1), -EIO);
	unsigned int v;
	EXPECT_EQ(regmap_read(map, 0x11, &v), -EIO);
	EXPECT_EQ(fdev.nlog, 0);
	regmap_exit(map);

	// Off the stride: refused before the bus is reached.
	c = config();
	c.reg_stride = 4;
	map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	EXPECT_EQ(regmap_read(map, 6, &v), -EINVAL);
	EXPECT_EQ(regmap_write(map, 6, 1), -EINVAL);
	u8 buf[2] = {};
	EXPECT_EQ(regmap_raw_read(map, 6, buf, 1), -EINVAL);
	EXPECT_EQ(regmap_bulk_read(map, 6, buf, 1), -EINVAL);
	EXPECT_EQ(fdev.nlog, 0);
	EXPECT_EQ(regmap_read(map, 8, &v), 0);
	EXPECT_EQ(fdev.nlog, 1);
	regmap_exit(map);

	// A stride that is no power of two is tested by division, not a mask.
	c = config();
	c.reg_stride = 3;
	map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	EXPECT_EQ(regmap_read(map, 7, &v), -EINVAL);
	EXPECT_EQ(regmap_write(map, 8, 1), -EINVAL);
	EXPECT_EQ(fdev.nlog, 0);
	EXPECT_EQ(regmap_read(map, 6, &v), 0);
	EXPECT_EQ(fdev.nlog, 1);
	regmap_exit(map);
}

namespace {

// Virtual registers 0x100..0x1ff seen 16 at a time through 0x10..0x1f,
// the page in register 0x0f.
const struct regmap_range_cfg paged[] = {{
	.name = "pages",
	.range_min = 0x100,
	.range_max = 0x1ff,
	.selector_reg = 0x0f,
	.selector_mask = 0xff,
	.selector_shift = 0,
	.window_start = 0x10,
	.window_len = 0x10,
}};

struct regmap *make_paged(bool multi = false)
{
	struct regmap_config c = config(16, 8);
	c.max_register = 0x1ff;
	c.ranges = paged;
	c.num_ranges = 1;
	c.can_multi_write = multi;
	return make(c);
}

} // namespace

OVTEST(regmap, ranges_creation_refuses)
{
	const struct regmap_range_cfg selector_inside[] = {
		paged[0],
		{.range_min = 0x200,
		 .range_max = 0x20f,
		 .selector_reg = 0x105,
		 .selector_mask = 0xff,
		 .window_start = 0x20,
		 .window_len = 0x10},
	};
	const struct regmap_range_cfg overlapping[] = {
		paged[0],
		{.range_min = 0x1f0,
		 .range_max = 0x2ff,
		 .selector_reg = 0x0e,
		 .selector_mask = 0xff,
		 .window_start = 0x30,
		 .window_len = 0x10},
	};
	const struct regmap_range_cfg empty_window[] = {
		{.range_min = 0x100, .range_max = 0x1ff, .selector_reg = 0x0f, .window_start = 0x10, .window_len = 0},
	};
	struct row {
		const struct regmap_range_cfg *ranges;
		unsigned int n;
		const char *message;
	} rows[] = {
		{selector_inside, 2, "Range 0: selector for 1 in window\n"},
		{overlapping, 2, "Failed to add range 1\n"},
		{empty_window, 1, "Invalid range 0: window_len 0\n"},
	};
	for (const row &r : rows) {
		struct regmap_config c = config(16, 8);
		c.max_register = 0x2ff;
		c.ranges = r.ranges;
		c.num_ranges = r.n;
		ovtest_capture_start();
		struct regmap *map = make(c);
		ovtest_capture_stop();
		EXPECT_EQ(PTR_ERR(map), -EINVAL);
		EXPECT_LOGGED(r.message);
	}
}

OVTEST(regmap, paged_read_selects_the_page_once)
{
	struct regmap *map = make_paged();
	ASSERT_TRUE(!(IS_ERR(map)));
	fdev.hw[0x15] = 0x5a;
	unsigned int v = 0;
	ASSERT_EQ(regmap_read(map, 0x125, &v), 0);
	EXPECT_EQ(v, 0x5au);
	// The selector read, page 2 written, the window read.
	ASSERT_EQ(fdev.nlog, 3);
	EXPECT_FALSE(fdev.log[0].write);
	EXPECT_EQ(fdev.log[0].reg, 0x0fu);
	EXPECT_TRUE(fdev.log[1].write);
	EXPECT_EQ(fdev.log[1].reg, 0x0fu);
	EXPECT_EQ(fdev.log[1].bytes[2], 2);
	EXPECT_EQ(fdev.log[2].reg, 0x15u);
	// The page is already right: no write.
	ASSERT_EQ(regmap_read(map, 0x124, &v), 0);
	EXPECT_EQ(writes(), 1);
	EXPECT_EQ(fdev.log[fdev.nlog - 1].reg, 0x14u);
	regmap_exit(map);
}

OVTEST(regmap, raw_writes_split_at_pages_and_limits)
{
	struct regmap *map = make_paged();
	ASSERT_TRUE(!(IS_ERR(map)));
	u8 vals[20];
	for (int i = 0; i < 20; i++)
		vals[i] = u8(i + 1);
	ASSERT_EQ(regmap_raw_write(map, 0x10e, vals, sizeof vals), 0);
	// Window writes of 2, 16 and 2 values, page 1 and 2 selected on the
	// way (page 0 was already there).
	struct {
		unsigned int reg, count;
	} want[] = {{0x1e, 2}, {0x0f, 1}, {0x10, 16}, {0x0f, 1}, {0x10, 2}};
	int w = 0;
	for (int i = 0; i < fdev.nlog; i++) {
		if (!fdev.log[i].write)
			continue;
		ASSERT_TRUE(w < 5);
		EXPECT_EQ(fdev.log[i].reg, want[w].reg);
		EXPECT_EQ(fdev.log[i].count, want[w].count);
		w++;
	}
	EXPECT_EQ(w, 5);
	EXPECT_EQ(fdev.hw[0x0f], 2u);
	EXPECT_EQ(fdev.hw[0x11], 20u);
	// A run may not cross the end of the range.
	EXPECT_EQ(regmap_raw_write(map, 0x1f0, vals, 17), -EINVAL);
	regmap_exit(map);

	// No pages, at most 2 values a transfer: 2 then 1.
	map = make(config(), &fake_bus_max2);
	ASSERT_TRUE(!(IS_ERR(map)));
	ASSERT_EQ(regmap_raw_write(map, 4, vals, 3), 0);
	ASSERT_EQ(fdev.nlog, 2);
	EXPECT_EQ(fdev.log[0].reg, 4u);
	EXPECT_EQ(fdev.log[0].count, 2u);
	EXPECT_EQ(fdev.log[1].reg, 6u);
	EXPECT_EQ(fdev.log[1].count, 1u);
	regmap_exit(map);
}

OVTEST(regmap, multi_register_writes)
{
	struct regmap *map = make_paged(true);
	ASSERT_TRUE(!(IS_ERR(map)));
	fdev.pairs = true;
	// Three unpaged entries: one bus write of three pairs.
	const struct reg_sequence flat[] = {{1, 0xa1, 0}, {2, 0xa2, 0}, {9, 0xa9, 0}};
	ASSERT_EQ(regmap_multi_reg_write(map, flat, 3), 0);
	ASSERT_EQ(fdev.nlog, 1);
	EXPECT_EQ(fdev.log[0].len, 9u);
	const u8 pairs[] = {0, 1, 0xa1, 0, 2, 0xa2, 0, 9, 0xa9};
	EXPECT_EQ(memcmp(fdev.log[0].bytes, pairs, sizeof pairs), 0);

	// Paged entries: every one goes out through its window with its page
	// selected.
	fdev.nlog = 0;
	const struct reg_sequence seq[] = {{0x125, 0x11, 0}, {0x126, 0x12, 0}, {0x135, 0x13, 0}, {3, 0x03, 0}};
	ASSERT_EQ(regmap_multi_reg_write(map, seq, 4), 0);
	for (int i = 0; i < fdev.nlog; i++)
		if (fdev.log[i].write)
			EXPECT_LT(parse_be(fdev.log[i].bytes, 2), 0x100u);
	EXPECT_EQ(fdev.hw[0x15], 0x13u); // page 3's 0x15 last
	EXPECT_EQ(fdev.hw[0x16], 0x12u);
	EXPECT_EQ(fdev.hw[3], 0x03u);
	EXPECT_EQ(fdev.hw[0x0f], 3u);
	regmap_exit(map);
}

OVTEST(regmap, updates_and_flag_masks)
{
	struct regmap *map = make(config());
	ASSERT_TRUE(!(IS_ERR(map)));
	fdev.hw[5] = 0x0f;
	bool change = true;
	EXPECT_EQ(regmap_update_bits_check(map, 5, 0x0f, 0x0f, &change), 0);
	EXPECT_FALSE(change);
	EXPECT_EQ(writes(), 0);
	EXPECT_EQ(regmap_update_bits_base(map, 5, 0x0f, 0x0f, &change, false, true), 0);
	EXPECT_TRUE(change);
	EXPECT_EQ(writes(), 1);
	EXPECT_EQ(regmap_update_bits_check(map, 5, 0xf0, 0x30, &change), 0);
	EXPECT_TRUE(change);
	EXPECT_EQ(fdev.hw[5], 0x3fu);
	EXPECT_EQ(regmap_test_bits(map, 5, 0x30), 1);
	EXPECT_EQ(regmap_test_bits(map, 5, 0xc0), 0);
	regmap_exit(map);

	struct regmap_config c = config(16, 8);
	c.write_flag_mask = 0x80;
	map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	ASSERT_EQ(regmap_write(map, 0x0102, 7), 0);
	ASSERT_EQ(fdev.nlog, 1);
	EXPECT_EQ(fdev.log[0].bytes[0], 0x81);
	EXPECT_EQ(fdev.log[0].bytes[1], 0x02);
	regmap_exit(map);
}

OVTEST(regmap, fields_and_lookup_by_name)
{
	struct regmap *map = make(config());
	ASSERT_TRUE(!(IS_ERR(map)));
	fdev.hw[4] = 0xa5;
	struct regmap_field *f =
		regmap_field_alloc(map, (struct reg_field){.reg = 2, .lsb = 4, .msb = 6, .id_size = 2, .id_offset = 2});
	ASSERT_TRUE(!(IS_ERR(f)));
	unsigned int v;
	EXPECT_EQ(regmap_fields_read(f, 1, &v), 0);
	EXPECT_EQ(v, 0x2u);
	EXPECT_EQ(regmap_fields_read(f, 2, &v), -EINVAL);
	EXPECT_EQ(regmap_field_write(f, 0xf), 0);
	EXPECT_EQ(fdev.hw[2], 0x70u);
	regmap_field_free(f);
	regmap_exit(map);
}

namespace {

bool only_2_volatile(struct device *, unsigned int reg)
{
	return reg == 2;
}

} // namespace

// A transfer that stays on one register (a FIFO) goes past the cache:
// only a volatile register may take one, or the cache would keep a value
// the device no longer holds.
OVTEST(regmap, noinc_transfers_only_on_volatile_registers)
{
	struct regmap_config c = config();
	c.max_register = 0x10;
	c.cache_type = REGCACHE_FLAT;
	c.volatile_reg = only_2_volatile;
	struct regmap *map = make(c);
	ASSERT_TRUE(!(IS_ERR(map)));
	u8 buf[3] = {1, 2, 3};
	static const struct {
		unsigned int reg;
		bool write;
		int ret;
	} rows[] = {{3, false, -EINVAL}, {3, true, -EINVAL}, {2, false, 0}, {2, true, 0}};
	for (const auto &r : rows) {
		fdev.nlog = 0;
		int ret = r.write ? regmap_noinc_write(map, r.reg, buf, sizeof buf)
				  : regmap_noinc_read(map, r.reg, buf, sizeof buf);
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(fdev.nlog, r.ret ? 0 : 1);
	}
	regmap_exit(map);
}
