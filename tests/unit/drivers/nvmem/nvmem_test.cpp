// NVMEM providers and cells: device names and the "nvmem" file's mode by
// configuration, reads and writes of that file clipped to whole words,
// bit-field cells read shifted and written around the device's own bits,
// consumers' look-ups (not yet registered: deferred), and device-tree
// cells whose "reg" is too short failing the whole registration.
#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/nvmem.h>
#include <ovrin/of.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// A 256-byte memory-backed provider on a parent device of its own.
struct mem_nvmem {
	u8 store[256];
	struct device *parent;
	struct nvmem_config config = {};
	struct nvmem_device *nvmem = nullptr;

	static int rd(void *priv, unsigned int offset, void *val, size_t bytes)
	{
		memcpy(val, static_cast<mem_nvmem *>(priv)->store + offset, bytes);
		return 0;
	}
	static int wr(void *priv, unsigned int offset, void *val, size_t bytes)
	{
		memcpy(static_cast<mem_nvmem *>(priv)->store + offset, val, bytes);
		return 0;
	}

	explicit mem_nvmem(const char *parent_name, struct device_node *np = nullptr)
	{
		dmtest::ready();
		nvmem_init();
		for (unsigned int i = 0; i < sizeof(store); i++)
			store[i] = u8(i);
		parent = dmtest::tdevice_new(parent_name);
		parent->of_node = np;
		if (device_add(parent))
			parent = nullptr;
		config.dev = parent;
		config.name = "memory";
		config.id = NVMEM_DEVID_AUTO;
		config.ignore_wp = true;
		config.reg_read = rd;
		config.reg_write = wr;
		config.size = sizeof(store);
		config.priv = this;
	}
	int add()
	{
		nvmem = nvmem_register(&config);
		return IS_ERR(nvmem) ? int(PTR_ERR(nvmem)) : 0;
	}
	~mem_nvmem()
	{
		if (nvmem && !IS_ERR(nvmem))
			nvmem_unregister(nvmem);
		device_unregister(parent);
	}
	unsigned int mode(const char *file)
	{
		struct kernfs_node *kn = dmtest::node(&nvmem->dev.kobj, file);
		return kn ? kn->mode & 0777 : ~0u;
	}
	ssize_t content(bool write, loff_t pos, size_t count, char *buf)
	{
		struct bin_attribute *a = &nvmem->content;
		return write ? a->write(nullptr, &nvmem->dev.kobj, a, buf, pos, count)
			     : a->read(nullptr, &nvmem->dev.kobj, a, buf, pos, count);
	}
};

} // namespace

OVTEST(nvmem, names_and_modes_by_configuration)
{
	const struct {
		const char *name;
		int id;
		bool read_only, root_only, no_write;
		const char *want; // "%d" takes the allocated id
		unsigned int mode;
	} cases[] = {
		{"eeprom", NVMEM_DEVID_AUTO, false, false, false, "eeprom%d", 0644},
		{nullptr, 5, false, false, false, "nvmem%d", 0644},
		{"fuse", 5, true, false, false, "fuse5", 0444},
		{"plain", NVMEM_DEVID_NONE, false, true, false, "plain", 0600},
		{"plain", NVMEM_DEVID_NONE, false, true, true, "plain", 0400},
		{"readonly", NVMEM_DEVID_NONE, false, false, true, "readonly", 0444},
	};
	for (const auto &c : cases) {
		mem_nvmem m("nvmem-names");
		m.config.name = c.name;
		m.config.id = c.id;
		m.config.read_only = c.read_only;
		m.config.root_only = c.root_only;
		if (c.no_write)
			m.config.reg_write = nullptr;
		ASSERT_EQ(m.add(), 0);
		char want[32];
		snprintf(want, sizeof(want), c.want, m.nvmem->id);
		EXPECT_STREQ(nvmem_dev_name(m.nvmem), want);
		EXPECT_EQ(m.mode("nvmem"), c.mode);
		EXPECT_EQ(m.mode("type"), 0444u);
		// A device that cannot be written refuses cell writes.
		struct nvmem_cell_info info = {.name = "w", .offset = 0, .bytes = 1, .bit_offset = 0, .nbits = 0};
		u8 byte = 0x5a;
		EXPECT_EQ(nvmem_device_cell_write(m.nvmem, &info, &byte), (c.read_only || c.no_write) ? -EINVAL : 1);
	}
	// Neither callback: refused before anything is made.
	mem_nvmem m("nvmem-none");
	m.config.reg_read = nullptr;
	m.config.reg_write = nullptr;
	EXPECT_EQ(m.add(), -EINVAL);
	m.nvmem = nullptr;
}

OVTEST(nvmem, the_content_file_clips_to_whole_words)
{
	mem_nvmem m("nvmem-words");
	m.config.word_size = 4;
	ASSERT_EQ(m.add(), 0);
	const struct {
		bool write;
		loff_t pos;
		size_t count;
		ssize_t want;
	} cases[] = {
		{false, 250, 10, 4},	{false, 248, 8, 8},	{false, 256, 4, 0}, {false, 2, 5, 4},
		{false, 0, 3, -EINVAL}, {true, 256, 4, -EFBIG}, {true, 250, 6, 4},  {true, 252, 3, -EINVAL},
	};
	for (const auto &c : cases) {
		char buf[16] = {};
		EXPECT_EQ(m.content(c.write, c.pos, c.count, buf), c.want);
		if (!c.write && c.want > 0)
			EXPECT_EQ(u8(buf[0]), u8(c.pos));
	}
	// Through the file as user space sees it.
	char buf[16];
	EXPECT_EQ(dmtest::read(&m.nvmem->dev.kobj, "type", buf, sizeof(buf)), 8);
	EXPECT_STREQ(buf, "Unknown\n");
}

OVTEST(nvmem, bit_field_cells)
{
	mem_nvmem m("nvmem-bits");
	// Bits 3-9 of 0x10, 0x11; every bit around them set.
	const struct nvmem_cell_info cells[] = {
		{.name = "field", .offset = 0x10, .bytes = 0, .bit_offset = 3, .nbits = 7},
		{.name = "no-bits", .offset = 0x20, .bytes = 2, .bit_offset = 2, .nbits = 0},
		{.name = "six", .offset = 0x30, .bytes = 6, .bit_offset = 0, .nbits = 0},
	};
	m.config.cells = cells;
	m.config.ncells = 3;
	ASSERT_EQ(m.add(), 0);
	m.store[0x10] = 0xaf;
	m.store[0x11] = 0xff;

	struct nvmem_cell_lookup lookups[] = {
		{.nvmem_name = nvmem_dev_name(m.nvmem),
		 .cell_name = "field",
		 .dev_id = "nvmem-bits",
		 .con_id = "f",
		 .node = {}},
		{.nvmem_name = nvmem_dev_name(m.nvmem),
		 .cell_name = "six",
		 .dev_id = "nvmem-bits",
		 .con_id = "six",
		 .node = {}},
		{.nvmem_name = nvmem_dev_name(m.nvmem),
		 .cell_name = "no-bits",
		 .dev_id = "nvmem-bits",
		 .con_id = "nb",
		 .node = {}},
		{.nvmem_name = "not-yet", .cell_name = "x", .dev_id = "nvmem-bits", .con_id = "later", .node = {}},
	};
	nvmem_add_cell_lookups(lookups, 4);

	struct nvmem_cell *cell = nvmem_cell_get(m.parent, "f");
	ASSERT_TRUE(!(IS_ERR(cell)));
	EXPECT_EQ(cell->bytes, 2);
	size_t len = 0;
	auto *v = static_cast<u8 *>(nvmem_cell_read(cell, &len));
	ASSERT_TRUE(!(IS_ERR(v)));
	EXPECT_EQ(len, 2u);
	EXPECT_EQ(v[0], 0x75);
	EXPECT_EQ(v[1], 0x00);
	kfree(v);

	u8 val = 0x55;
	EXPECT_EQ(nvmem_cell_write(cell, &val, 1), 1);
	EXPECT_EQ(m.store[0x10], 0xaf); // 0x15 << 3 | the device's low bits
	EXPECT_EQ(m.store[0x11], 0xfe); // the device's top bits | 0b10
	v = static_cast<u8 *>(nvmem_cell_read(cell, &len));
	ASSERT_TRUE(!(IS_ERR(v)));
	EXPECT_EQ(v[0], 0x55);
	EXPECT_EQ(v[1], 0x00);
	kfree(v);
	EXPECT_EQ(nvmem_cell_write(cell, &val, 3), -EINVAL);
	nvmem_cell_put(cell);

	// A bit offset without a length keeps no bits.
	cell = nvmem_cell_get(m.parent, "nb");
	ASSERT_TRUE(!(IS_ERR(cell)));
	v = static_cast<u8 *>(nvmem_cell_read(cell, &len));
	ASSERT_TRUE(!(IS_ERR(v)));
	EXPECT_EQ(v[0] | v[1], 0);
	kfree(v);
	nvmem_cell_put(cell);

	u32 word;
	u64 quad;
	EXPECT_EQ(nvmem_cell_read_u32(m.parent, "six", &word), -EINVAL);
	EXPECT_EQ(nvmem_cell_read_u64(m.parent, "six", &quad), -EINVAL);
	EXPECT_EQ(nvmem_cell_read_u32(m.parent, "later", &word), -EPROBE_DEFER);
	EXPECT_EQ(nvmem_cell_read_u32(m.parent, "unknown", &word), -ENOENT);
	EXPECT_EQ(nvmem_cell_read_u32(m.parent, nullptr, &word), -EINVAL);
	// Every reference the reads took is back: one left, the provider's.
	EXPECT_EQ(m.nvmem->refcnt, 1);
	nvmem_del_cell_lookups(lookups, 4);
}

namespace {

// A provider node with one cell child of the given "reg".
struct dt_provider {
	u32 reg[2];
	u32 bits[2] = {__builtin_bswap32(3), __builtin_bswap32(7)};
	struct property reg_prop = {};
	struct property bits_prop = {};
	struct device_node parent = {};
	struct device_node child = {};
	dt_provider(u32 offset, u32 size, int reg_len)
	{
		reg[0] = __builtin_bswap32(offset);
		reg[1] = __builtin_bswap32(size);
		reg_prop.name = const_cast<char *>("reg");
		reg_prop.length = reg_len;
		reg_prop.value = reg;
		reg_prop.next = &bits_prop;
		bits_prop.name = const_cast<char *>("bits");
		bits_prop.length = 8;
		bits_prop.value = bits;
		parent.name = parent.full_name = "eeprom@50";
		child.name = "calib";
		child.full_name = "calib@10";
		child.properties = &reg_prop;
		child.parent = &parent;
		parent.child = &child;
	}
};

} // namespace

OVTEST(nvmem, device_tree_cells)
{
	{
		dt_provider dt(0x10, 2, 8);
		mem_nvmem m("nvmem-dt", &dt.parent);
		ASSERT_EQ(m.add(), 0);
		ASSERT_TRUE(!(list_empty(&m.nvmem->cells)));
		struct nvmem_cell *cell = list_first_entry(&m.nvmem->cells, struct nvmem_cell, node);
		EXPECT_STREQ(cell->name, "calib");
		EXPECT_EQ(cell->offset, 0x10);
		EXPECT_EQ(cell->bytes, 2);
		EXPECT_EQ(cell->bit_offset, 3);
		EXPECT_EQ(cell->nbits, 7);
		EXPECT_TRUE(cell->np == &dt.child);
	}
	// A "reg" of one number fails the registration, and nothing stays.
	dt_provider dt(0x10, 2, 4);
	mem_nvmem m("nvmem-bad-dt", &dt.parent);
	m.config.name = "bad-dt";
	m.config.id = NVMEM_DEVID_NONE;
	ovtest_capture_start();
	EXPECT_EQ(m.add(), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("nvmem: invalid reg on");
	m.nvmem = nullptr;
	struct nvmem_device *none = nvmem_device_get(m.parent, "bad-dt");
	EXPECT_EQ(PTR_ERR(none), -EPROBE_DEFER);
}
