// RAM banks from the boot data and the "mem" option: rounding to pages,
// the 32-bit limit, and the option replacing what the boot data reported.
#include "ovtest.h"
#include "memblock_fixture.h"

#include <asm/setup.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

OVTEST(arm_add_memory, banks_are_cut_to_pages_and_32_bits)
{
	static const struct {
		const char *row;
		u64 start, size;
		int rc;
		phys_addr_t base, added;
		const char *logged;
	} cases[] = {
		{"aligned", 0x01000000, 0x01000000, 0, 0x01000000, 0x01000000, nullptr},
		{"start rounded up, size shrinks", 0x01000800, 0x2000, 0, 0x01001000, 0x1000, nullptr},
		{"size rounded down", 0x02000000, 0x2fff, 0, 0x02000000, 0x2000, nullptr},
		{"less than a page", 0x03000000, 0xfff, -EINVAL, 0, 0, nullptr},
		{"rounding eats it", 0x03000800, 0x800, -EINVAL, 0, 0, nullptr},
		{"beyond 4 GiB", 0x100000000ULL, 0x1000, -EINVAL, 0, 0,
		 "Ignoring memory at 0x100000000 outside 32-bit physical address space\n"},
		{"across 4 GiB", 0xfff00000, 0x00200000, 0, 0xfff00000, 0xff000,
		 "Truncating memory at 0xfff00000 to fit in 32-bit physical address space\n"},
		// start + size wraps past 2^64 to a small end: still cut at 4 GiB.
		{"size reaching past 2^64", 0xfff00000, ~0ULL, 0, 0xfff00000, 0xff000,
		 "Truncating memory at 0xfff00000 to fit in 32-bit physical address space\n"},
		{"start in the last page of 2^64", ~0ULL - 0x10, 0x1000, -EINVAL, 0, 0,
		 "Ignoring memory at 0xffffffffffffffef outside 32-bit physical address space\n"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		archtest::memory_list_guard banks;
		ovtest_capture_start();
		EXPECT_EQ(arm_add_memory(c.start, c.size), c.rc);
		ovtest_capture_stop();
		phys_addr_t base, size;
		bool any = archtest::memory_list_guard::bank(0, &base, &size);
		EXPECT_EQ(any, c.added != 0);
		if (any) {
			EXPECT_EQ(base, c.base);
			EXPECT_EQ(size, c.added);
		}
		if (c.logged)
			EXPECT_LOGGED(c.logged);
	}
}

OVTEST(arm_add_memory, mem_options_replace_the_reported_banks)
{
	archtest::memory_list_guard banks;
	arm_mem_option_reset();
	// What the boot data reported.
	arm_add_memory(0x00000000, 0x10000000);
	arm_add_memory(0x20000000, 0x10000000);

	char first[] = "64M", second[] = "32M@0x10000000";
	early_mem(first);
	early_mem(second);

	phys_addr_t base, size;
	ASSERT_TRUE(archtest::memory_list_guard::bank(0, &base, &size));
	EXPECT_EQ(base, 0u);
	EXPECT_EQ(size, 64u << 20);
	ASSERT_TRUE(archtest::memory_list_guard::bank(1, &base, &size));
	EXPECT_EQ(base, 0x10000000u);
	EXPECT_EQ(size, 32u << 20);
	EXPECT_FALSE(archtest::memory_list_guard::bank(2, &base, &size));
	arm_mem_option_reset();
}
