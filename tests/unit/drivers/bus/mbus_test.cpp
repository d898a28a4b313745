// The MBus windows on memory standing in for the window and DRAM
// chip-select registers of a Kirkwood-family tree: the DRAM description
// (attributes, chip selects out of reach, the part in the hole below
// 4 GiB), the static window of "ranges", window choice between plain and
// remappable windows, refusals, closing and look-ups.
#include "ovtest.h"
#include "../../fs/debugfs_fixture.h"
#include "../irqchip/orion_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mbus.h>
#include <ovrin/memblock.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

using namespace orion_test;

namespace {

u32 *wins()
{
	return regs_at(0xe0004000);
}

// Window w's control, base and remap low words.
u32 ctrl(int w)
{
	return wins()[w * 4];
}
u32 base(int w)
{
	return wins()[w * 4 + 1];
}
u32 remap_lo(int w)
{
	return wins()[w * 4 + 2];
}

// Chip selects: 256 MiB at 0 and at 256 MiB, one above 4 GiB (base bits
// 35:32 set), one disabled; every window enabled, as if left so.
void fill_hardware()
{
	u32 *cs = regs_at(0xe0005000);
	const u32 dram[8] = {0x00000000, 0x0f000001, 0x10000000, 0x0f000005,
			     0x00000001, 0x0f000009, 0x20000000, 0x0f00000c};
	for (int i = 0; i < 8; i++)
		cs[i] = dram[i];
	for (int w = 0; w < 8; w++) {
		wins()[w * 4] = 0xffff0001;
		wins()[w * 4 + 1] = 0x80000000;
	}
}

} // namespace

OVTEST(mbus, dram_description_and_static_windows)
{
	orion_soc soc;
	fill_hardware();
	ASSERT_EQ(mvebu_mbus_dt_init(false), 0);

	const struct mbus_dram_target_info *dram = mv_mbus_dram_info();
	EXPECT_EQ(dram->mbus_dram_target_id, 0);
	ASSERT_EQ(dram->num_cs, 2);
	EXPECT_EQ(dram->cs[0].mbus_attr, 0xe);
	EXPECT_EQ(dram->cs[1].mbus_attr, 0xd);
	EXPECT_EQ(dram->cs[1].cs_index, 1);
	EXPECT_EQ(dram->cs[1].base, 0x10000000ull);
	EXPECT_EQ(dram->cs[0].size, 0x10000000ull);
	EXPECT_EQ(dram->cs[1].size, 0x10000000ull);

	// The hole from the end of RAM to 4 GiB decodes to devices: a chip
	// select in it is left out, one reaching into it is cut.
	u64 hole = memblock_end_of_DRAM();
	const struct mbus_dram_target_info *nooverlap = mv_mbus_dram_info_nooverlap();
	if (hole > 0 && hole < 0x10000000ull) { // the images' RAM, when set up
		ASSERT_EQ(nooverlap->num_cs, 1);
		EXPECT_EQ(nooverlap->cs[0].size, hole);
		EXPECT_EQ(nooverlap->cs[0].mbus_attr, 0xe);
	}

	u8 target = 0xff, attr = 0;
	EXPECT_EQ(mvebu_mbus_get_dram_win_info(0x1fffffff, &target, &attr), 0);
	EXPECT_EQ(target, 0);
	EXPECT_EQ(attr, 0xd);
	ovtest_capture_start();
	EXPECT_EQ(mvebu_mbus_get_dram_win_info(0x20000000, &target, &attr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("mvebu_mbus: invalid dram address 0x20000000");

	// Every window was closed, then the one "ranges" entry that names a
	// CPU window opened in the first window that cannot remap.
	for (int w = 0; w < 8; w++)
		EXPECT_EQ(ctrl(w), w == 4 ? 0x0000e011u : 0u);
	EXPECT_EQ(base(4), 0xd0000000u);

	struct resource mem, io;
	mvebu_mbus_get_pcie_mem_aperture(&mem);
	mvebu_mbus_get_pcie_io_aperture(&io);
	EXPECT_EQ(mem.start, 0xc0000000u);
	EXPECT_EQ(mem.end, 0xcfffffffu);
	EXPECT_EQ(io.start, 0u); // none given: everything
	EXPECT_EQ(io.end, ~resource_size_t(0));
}

OVTEST(mbus, window_choice_and_refusals)
{
	orion_soc soc;
	fill_hardware();
	ASSERT_EQ(mvebu_mbus_dt_init(false), 0);

	// Plain windows fill 5 to 7 (4 holds the static one), then take the
	// remappable ones, which remap to their own base.
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(mvebu_mbus_add_window_by_id(1, 0x10 + i, 0xc0000000 + i * 0x10000, 0x10000), 0);
	EXPECT_EQ(base(7), 0xc0020000u);
	ASSERT_EQ(mvebu_mbus_add_window_by_id(1, 0x20, 0xc1000000, 0x100000), 0);
	EXPECT_EQ(ctrl(0), 0x000f2011u);
	EXPECT_EQ(remap_lo(0), 0xc1000000u);
	// A remap takes the next free remappable window.
	ASSERT_EQ(mvebu_mbus_add_window_remap_by_id(2, 0x30, 0xc2000000, 0x10000, 0x12340000), 0);
	EXPECT_EQ(base(1), 0xc2000000u);
	EXPECT_EQ(remap_lo(1), 0x12340000u);
	ASSERT_EQ(mvebu_mbus_add_window_remap_by_id(2, 0x31, 0xc3000000, 0x10000, 0x0), 0);
	ASSERT_EQ(mvebu_mbus_add_window_remap_by_id(2, 0x32, 0xc4000000, 0x10000, 0x0), 0);
	EXPECT_EQ(mvebu_mbus_add_window_remap_by_id(2, 0x33, 0xc5000000, 0x10000, 0x0), -ENOMEM);

	const struct {
		const char *row;
		phys_addr_t base;
		size_t size;
		int ret;
		const char *log;
	} refused[] = {
		{"size not a power of two", 0xc8000000, 0x30000, -EINVAL, "Invalid MBus window size: 0x30000"},
		{"base off the size", 0xc8010000, 0x20000, -EINVAL, "Invalid MBus base/size"},
		{"inside an open window", 0xc1010000, 0x10000, -EINVAL,
		 "cannot add window '3:40', conflicts with another window"},
		{"around an open window", 0xc0000000, 0x2000000, -EINVAL, "conflicts with another window"},
	};
	mvebu_mbus_del_window(0xc4000000, 0x10000); // room, so that only the check refuses
	for (const auto &r : refused) {
		t->context = r.row;
		ovtest_capture_start();
		EXPECT_EQ(mvebu_mbus_add_window_by_id(3, 0x40, r.base, r.size), r.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
	}
	t->context = nullptr;

	// Closing needs the exact base and size.
	EXPECT_EQ(mvebu_mbus_del_window(0xc1000000, 0x10000), -ENODEV);
	EXPECT_EQ(mvebu_mbus_del_window(0xc1000000, 0x100000), 0);
	EXPECT_EQ(ctrl(0), 0u);
	EXPECT_EQ(base(0), 0u);
	EXPECT_EQ(remap_lo(0), 0u);
	EXPECT_EQ(mvebu_mbus_del_window(0xc1000000, 0x100000), -ENODEV);

	// Look-ups end at the window's last byte.
	u32 size = 0;
	u8 target = 0, attr = 0;
	EXPECT_EQ(mvebu_mbus_get_io_win_info(0xc000ffff, &size, &target, &attr), 5);
	EXPECT_EQ(size, 0x10000u);
	EXPECT_EQ(attr, 0x10);
	EXPECT_EQ(mvebu_mbus_get_io_win_info(0xc0030000, &size, &target, &attr), -EINVAL);
	EXPECT_EQ(mvebu_mbus_get_io_win_info(0xc0020000, &size, &target, &attr), 7);
}

OVTEST(mbus, malformed_ranges_refused)
{
	orion_soc soc;
	fill_hardware();
	struct property *pp = of_find_property(orion_soc::node("/mbus"), "ranges", nullptr);
	ASSERT_NE(pp, nullptr);
	int saved = pp->length;
	pp->length -= 4;
	ovtest_capture_start();
	EXPECT_EQ(mvebu_mbus_dt_init(false), -EINVAL);
	ovtest_capture_stop();
	pp->length = saved;
	EXPECT_LOGGED("mvebu_mbus: malformed ranges entry 'mbus'");
}

namespace {

// What a file of the view in debugfs shows ("" unless it is mode 0444).
const char *show(const char *name)
{
	static char text[1024];
	debugfstest::mount m;
	char path[32] = "mvebu-mbus/";
	strcat(path, name);
	struct kstat st;
	if (m.stat(path, &st) || (st.mode & 07777) != 0444)
		return "";
	if (m.read(path, text, sizeof(text)) < 0)
		return "";
	return text;
}

} // namespace

OVTEST(mbus, debugfs_view)
{
	orion_soc soc;
	fill_hardware();
	ASSERT_EQ(mvebu_mbus_dt_init(false), 0);
	debugfstest::ensure_registered();
	ASSERT_EQ(mvebu_mbus_debugfs_init(), 0);
	const struct {
		const char *file;
		const char *line;
	} rows[] = {
		{"sdram", "[0] 0000000000000000 - 0000000010000000 : cs0\n"},
		{"sdram", "[1] 0000000010000000 - 0000000020000000 : cs1\n"},
		// Above 4 GiB, from the high base bits.
		{"sdram", "[2] 0000000100000000 - 0000000110000000 : cs2\n"},
		{"sdram", "[3] disabled\n"},
		{"devices", "[00] disabled\n[01] disabled\n"},
		{"devices", "[04] 00000000d0000000 - 00000000d0010000 : 0001:00e0\n"},
		{"devices", "[07] disabled\n"},
	};
	for (const auto &r : rows) {
		t->context = r.line;
		EXPECT_TRUE(strstr(show(r.file), r.line) != nullptr);
	}
	// A window whose base is not a multiple of its size is flagged, and a
	// remappable one shows where it lands.
	wins()[0] = 0x0001e011; // 128 KiB, enabled
	wins()[1] = 0xd0010000;
	wins()[2] = 0x00050000;
	EXPECT_TRUE(strstr(show("devices"), "[00] 00000000d0010000 - 00000000d0030000 : 0001:00e0 (Invalid "
					    "base/size!!) (remap 0000000000050000)\n") != nullptr);
	debugfs_lookup_and_remove("mvebu-mbus", nullptr);
}
