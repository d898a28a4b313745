// Early I/O remapping: slot geometry and the entries a mapping uses, the
// slot limit, oversize and zero-size requests, size-checked unmapping, the
// debug option's messages and the late leak check.
#include "vmalloc_fixture.h"

#include <ovrin/early_ioremap.h>

using namespace vmtest;

namespace {

constexpr unsigned long SLOT0 = 0xffe1f000;
constexpr unsigned long SLOT_SPAN = 0x20000;

struct early_slots {
	early_slots() { early_ioremap_setup(); }
};

} // namespace

OVTEST(early_ioremap, mapping_across_a_page_boundary_uses_two_entries)
{
	early_slots s;
	auto *p = static_cast<char *>(early_ioremap(0x10001ffe, 4));
	ASSERT_TRUE(p);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p), SLOT0 + 0xffe);
	EXPECT_EQ(pte_of(SLOT0), pfn_pte(0x10001, FIXMAP_PAGE_IO));
	EXPECT_EQ(pte_of(SLOT0 + PAGE_SIZE), pfn_pte(0x10002, FIXMAP_PAGE_IO));
	EXPECT_EQ(pte_of(SLOT0 + 2 * PAGE_SIZE), 0U);

	// The next mapping takes the next slot, 128 KiB higher.
	auto *q = static_cast<char *>(early_memremap_ro(0x00400000, PAGE_SIZE));
	EXPECT_EQ(reinterpret_cast<unsigned long>(q), SLOT0 + SLOT_SPAN);
	EXPECT_EQ(pte_of(q), pfn_pte(0x400, PAGE_KERNEL_RO));
	early_memunmap(q, PAGE_SIZE);

	early_iounmap(p, 4);
	EXPECT_EQ(pte_of(SLOT0), 0U);
	EXPECT_EQ(pte_of(SLOT0 + PAGE_SIZE), 0U);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

OVTEST(early_ioremap, slot_limit_and_size_limits)
{
	early_slots s;
	void *maps[7];
	for (int i = 0; i < 7; i++) {
		maps[i] = early_memremap(0x00100000 + i * PAGE_SIZE, 16);
		ASSERT_TRUE(maps[i]);
		EXPECT_EQ(reinterpret_cast<unsigned long>(maps[i]), SLOT0 + i * SLOT_SPAN);
	}
	ovtest_capture_start();
	EXPECT_EQ(early_ioremap(0x00200000, 16), (void *)nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("__early_ioremap(0x00200000, 00000010) not found slot");
	for (void *m : maps)
		early_memunmap(m, 16);

	// 129 KiB is 33 pages: refused, and no slot is used up.
	ovtest_capture_start();
	EXPECT_EQ(early_ioremap(0x00100000, 129 * 1024), (void *)nullptr);
	EXPECT_EQ(early_ioremap(0x00100000, 0), (void *)nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(check_early_ioremap_leak(), 0);
	void *p = early_ioremap(0x00100000, 128 * 1024);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p), SLOT0);
	early_iounmap(p, 128 * 1024);
}

OVTEST(early_ioremap, unmapping_checks_address_and_size)
{
	early_slots s;
	void *p = early_ioremap(0x00300000, 64);
	ASSERT_TRUE(p);
	ovtest_capture_start();
	early_iounmap(p, 32);
	ovtest_capture_stop();
	EXPECT_LOGGED("size not consistent 00000040");
	EXPECT_NE(pte_of(p), 0U); // still mapped

	ovtest_capture_start();
	early_iounmap(static_cast<char *>(p) + 4, 64);
	ovtest_capture_stop();
	EXPECT_LOGGED("not found slot");

	// Left in place until the late initcalls: reported as a leak.
	ovtest_capture_start();
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	ovtest_capture_stop();
	EXPECT_LOGGED("Debug warning: early ioremap leak of 1 areas detected.\nplease boot with early_ioremap_debug");

	early_iounmap(p, 64);
	EXPECT_EQ(pte_of(p), 0U);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

OVTEST(early_ioremap, debug_option_reports_every_map_and_unmap)
{
	early_slots s;
	early_ioremap_debug = 1;
	ovtest_capture_start();
	void *p = early_ioremap(0x00300010, 0x20);
	early_iounmap(p, 0x20);
	ovtest_capture_stop();
	early_ioremap_debug = 0;
	EXPECT_LOGGED("__early_ioremap(0x00300000, 00001000) [0] => 00000010 + ffe1f000");
	EXPECT_LOGGED("early_iounmap(");
	EXPECT_LOGGED(", 00000020) [0]");
}
