// The boot memory map: merging and splitting of regions, flags, free-range
// walks, limits, array doubling and the boot allocator.  Each test runs on
// a map of its own, swapped in for the real one.
#include "mm_env.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace mmtest;

namespace {

struct range {
	phys_addr_t base, size;
};

// Whether a type holds exactly these regions.
bool regions_are(const struct memblock_type *type, const range *want, unsigned long n)
{
	if (type->cnt != n)
		return false;
	phys_addr_t total = 0;
	for (unsigned long i = 0; i < n; i++) {
		if (type->regions[i].base != want[i].base || type->regions[i].size != want[i].size)
			return false;
		total += want[i].size;
	}
	return type->total_size == total;
}

} // namespace

OVTEST(memblock, add_merges_and_fills_gaps)
{
	scratch_map m;
	memblock_add(0x1000, 0x2000);
	memblock_add(0x3000, 0x2000);
	const range one[] = {{0x1000, 0x4000}};
	EXPECT_TRUE(regions_are(&memblock.memory, one, 1));

	memblock_add(0x8000, 0x1000);
	memblock_add(0xa000, 0x1000);
	const range three[] = {{0x1000, 0x4000}, {0x8000, 0x1000}, {0xa000, 0x1000}};
	EXPECT_TRUE(regions_are(&memblock.memory, three, 3));
	// Overlapping two regions: only the gap between them is new.
	memblock_add(0x8800, 0x2000);
	const range merged[] = {{0x1000, 0x4000}, {0x8000, 0x3000}};
	EXPECT_TRUE(regions_are(&memblock.memory, merged, 2));
	// Already covered, and zero-sized: nothing changes.
	EXPECT_EQ(memblock_add(0x2000, 0x100), 0);
	EXPECT_EQ(memblock_add(0x20000, 0), 0);
	EXPECT_TRUE(regions_are(&memblock.memory, merged, 2));
	// A range reaching the top is cut at the largest address.
	memblock_add(0xfffff000, 0x2000);
	EXPECT_EQ(memblock.memory.regions[2].size, 0xfffUL);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x1000UL);
	EXPECT_EQ(memblock_end_of_DRAM(), 0xffffffffUL);
}

OVTEST(memblock, remove_splits_and_empties)
{
	scratch_map m;
	memblock_add(0x1000, 0x4000);
	memblock_remove(0x2000, 0x1000);
	const range two[] = {{0x1000, 0x1000}, {0x3000, 0x2000}};
	EXPECT_TRUE(regions_are(&memblock.memory, two, 2));
	EXPECT_TRUE(memblock_is_memory(0x1fff));
	EXPECT_FALSE(memblock_is_memory(0x2000));
	EXPECT_TRUE(memblock_is_region_memory(0x3000, 0x2000));
	EXPECT_FALSE(memblock_is_region_memory(0x1000, 0x3000));

	memblock_remove(0, 0x10000);
	EXPECT_EQ(memblock.memory.cnt, 1UL);
	EXPECT_EQ(memblock.memory.regions[0].size, 0UL);
	EXPECT_EQ(memblock.memory.total_size, 0UL);
}

OVTEST(memblock, flags_split_and_merge_back)
{
	scratch_map m;
	memblock_add(0x1000, 0x4000);
	memblock_mark_nomap(0x2000, 0x1000);
	EXPECT_EQ(memblock.memory.cnt, 3UL);
	EXPECT_TRUE(memblock_is_memory(0x2800));
	EXPECT_FALSE(memblock_is_map_memory(0x2800));
	EXPECT_TRUE(memblock_is_map_memory(0x3000));
	memblock_clear_nomap(0x2000, 0x1000);
	const range one[] = {{0x1000, 0x4000}};
	EXPECT_TRUE(regions_are(&memblock.memory, one, 1));
	EXPECT_EQ(memblock.memory.regions[0].flags, MEMBLOCK_NONE);

	memblock_mark_mirror(0x1000, 0x1000);
	EXPECT_TRUE(system_has_some_mirror);
	EXPECT_TRUE(memblock_is_mirror(&memblock.memory.regions[0]));
	EXPECT_FALSE(memblock_is_mirror(&memblock.memory.regions[1]));
}

OVTEST(memblock, free_ranges_forward_and_back)
{
	scratch_map m;
	memblock_add(0x1000, 0x8000);
	memblock_reserve(0x2000, 0x1000);
	memblock_reserve(0x5000, 0x1000);
	const range want[] = {{0x1000, 0x2000}, {0x3000, 0x5000}, {0x6000, 0x9000}};
	phys_addr_t start, end;
	u64 i;
	int n = 0;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		ASSERT_TRUE(n < 3);
		EXPECT_EQ(start, want[n].base);
		EXPECT_EQ(end, want[n].size);
		n++;
	}
	EXPECT_EQ(n, 3);
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		ASSERT_TRUE(n > 0);
		n--;
		EXPECT_EQ(start, want[n].base);
		EXPECT_EQ(end, want[n].size);
	}
	EXPECT_EQ(n, 0);
	// Another node's ranges: none.
	for_each_free_mem_range(i, 3, MEMBLOCK_NONE, &start, &end, nullptr)
		n++;
	EXPECT_EQ(n, 0);
	EXPECT_TRUE(memblock_is_region_reserved(0x1800, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x3000, 0x2000));
}

OVTEST(memblock, boot_allocations_top_down)
{
	scratch_map m;
	memblock_add(0, 0x10000);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE), 0xf000UL);
	EXPECT_TRUE(memblock_is_reserved(0xf000));
	EXPECT_EQ(memblock_phys_alloc_range(0x100, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE), 0xe000UL);
	// Only the first page is left: it is never handed out.
	memblock_reserve(0x1000, 0xd000);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE), 0UL);

	// Bottom-up takes the lowest fit above the first page.
	memblock_free(0x4000, 0x2000);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc_range(0x800, 0x800, 0, MEMBLOCK_ALLOC_ANYWHERE), 0x4000UL);
	memblock_set_bottom_up(false);
	EXPECT_EQ(memblock_find_in_range(0, 0x5000, 0x800, 0x800), 0x4800UL);
}

OVTEST(memblock, limits_and_trimming)
{
	scratch_map m;
	// Two banks of 48 MiB; a 64 MiB limit keeps the first and 16 MiB of
	// the second.
	memblock_add(0, 48 << 20);
	memblock_add(0x10000000, 48 << 20);
	memblock_reserve(0x10000000 + (32 << 20), 0x1000);
	memblock_enforce_memory_limit(64 << 20);
	const range kept[] = {{0, 48 << 20}, {0x10000000, 16 << 20}};
	EXPECT_TRUE(regions_are(&memblock.memory, kept, 2));
	EXPECT_EQ(memblock_reserved_size(), 0UL);
	memblock_enforce_memory_limit(1U << 30); // larger than memory: nothing
	EXPECT_TRUE(regions_are(&memblock.memory, kept, 2));

	memblock_cap_memory_range(0x100000, 0x200000);
	const range capped[] = {{0x100000, 0x200000}};
	EXPECT_TRUE(regions_are(&memblock.memory, capped, 1));

	memblock_remove(0, 0xffffffff);
	memblock_add(0x1800, 0x2a800);
	memblock_add(0x40800, 0x800);
	memblock_trim_memory(0x10000);
	const range trimmed[] = {{0x10000, 0x10000}};
	EXPECT_TRUE(regions_are(&memblock.memory, trimmed, 1));
}

OVTEST(memblock, arrays_double_once_allowed)
{
	scratch_map m;
	// Real, unused RAM: the doubled array is written there.
	memblock_add(SPARE_BASE, SPARE_SIZE);
	for (int i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(SPARE_BASE + i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock.reserved.cnt, 128UL);
	EXPECT_EQ(memblock_reserve(SPARE_BASE + 128 * 0x2000, 0x1000), -ENOMEM);
	EXPECT_EQ(memblock.reserved.cnt, 128UL);

	memblock_allow_resize();
	memblock_debug = 1;
	ovtest_capture_start();
	EXPECT_EQ(memblock_reserve(SPARE_BASE + 128 * 0x2000, 0x1000), 0);
	ovtest_capture_stop();
	EXPECT_EQ(memblock.reserved.max, 256UL);
	// The new array sits at the top of free memory, and is reserved itself.
	EXPECT_LOGGED("memblock: reserved is doubled to 256 at [0x063ff000-0x063ffbff]");
	EXPECT_LOGGED("memblock_reserve: [0x063ff000-0x063fffff]");
	EXPECT_EQ((unsigned long)memblock.reserved.regions, 0x063ff000UL);
	EXPECT_EQ(memblock.reserved.cnt, 130UL);
	EXPECT_TRUE(memblock_is_reserved(0x063ff000));
	EXPECT_TRUE(memblock_is_reserved(SPARE_BASE + 128 * 0x2000));
}

OVTEST(memblock, debug_lines_name_the_request)
{
	scratch_map m;
	memblock_debug = 1;
	ovtest_capture_start();
	memblock_add(SPARE_BASE, SPARE_SIZE);
	void *p = memblock_alloc_try_nid(0x1000, 0x1000, 0, 0, NUMA_NO_NODE);
	memblock_free(SPARE_BASE, 0x1000);
	ovtest_capture_stop();
	EXPECT_LOGGED("memblock_add: [0x06000000-0x063fffff] ");
	EXPECT_LOGGED("memblock_alloc_try_nid: 4096 bytes align=0x1000 nid=-1 from=0x00000000 max_addr=0x00000000 ");
	EXPECT_LOGGED("memblock_reserve: [0x063ff000-0x063fffff] ");
	EXPECT_LOGGED("memblock_free: [0x06000000-0x06000fff] ");
	// Zeroed, at the top of the free range.
	EXPECT_EQ(p, (void *)0x063ff000);
	EXPECT_EQ(*(const u32 *)p, 0U);
	memblock_dump_all();
}

OVTEST(memblock, late_releases_of_reserved_memory)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	unsigned long ram = totalram_pages();
	// A page kept from the allocator at boot, like start-up code.
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);
	__SetPageReserved(page);
	adjust_managed_page_count(page, -1);
	EXPECT_EQ(zone_managed_pages(zone), before.managed - 1);
	char *addr = (char *)page_address(page);
	ovtest_capture_start();
	EXPECT_EQ(free_reserved_area(addr, addr + PAGE_SIZE, 0xcc, "test"), 1UL);
	ovtest_capture_stop();
	EXPECT_LOGGED("Freeing test memory: 4K");
	EXPECT_EQ((u8)addr[100], 0xcc); // poisoned on the way out
	EXPECT_FALSE(PageReserved(page));
	EXPECT_EQ(totalram_pages(), ram);
	// Partial pages at either end are not freed.
	EXPECT_EQ(free_reserved_area(addr + 1, addr + PAGE_SIZE + 1, -1, nullptr), 0UL);
	expect_no_leak(t, before);
}
