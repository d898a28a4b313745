// Boot memory around the page tables: what start-up reserves (kernel,
// initrd, first-level table, device-tree reservations), the zone limits
// handed to the page allocator, the release of boot memory, and the release
// of the start-up code and the initrd once they are no longer needed.
#include <asm/mach.h>
#include <asm/map.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/string.h>

namespace {

constexpr u32 POISON_UNDEF = 0xe7fddef0;

// The initrd can be tens of MiB: filled by the multi-register stores of
// memset32 rather than a word at a time.
void poison_init_mem(void *s, size_t count)
{
	memset32(static_cast<u32 *>(s), POISON_UNDEF, count / 4);
}

void arm_initrd_init()
{
	initrd_start = initrd_end = 0;
	if (!phys_initrd_size)
		return;

	// The initrd is reserved in whole pages.  Its end is worked out in
	// 64 bits: a size the boot loader ran past the top of the address
	// space would wrap to a small region that passes every check below,
	// with initrd_end then lying below initrd_start.
	phys_addr_t start = phys_initrd_start & ~(PAGE_SIZE - 1);
	u64 end = (u64(phys_initrd_start) + phys_initrd_size + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1);
	unsigned long size = end - start;

	if (end > PHYS_ADDR_MAX || !memblock_is_region_memory(start, size)) {
		pr_err("INITRD: 0x%08llx+0x%08lx is not a memory region - disabling initrd\n", (u64)start,
		       end > PHYS_ADDR_MAX ? phys_initrd_size : size);
		return;
	}
	if (memblock_is_region_reserved(start, size)) {
		pr_err("INITRD: 0x%08llx+0x%08lx overlaps in-use memory region - disabling initrd\n", (u64)start, size);
		return;
	}
	memblock_reserve(start, size);
	initrd_start = (unsigned long)phys_to_virt(phys_initrd_start);
	initrd_end = initrd_start + phys_initrd_size;
}

// The page descriptors of [start_pfn, end_pfn), a hole between banks, go
// back to boot memory in whole pages of the array.
void free_memmap(unsigned long start_pfn, unsigned long end_pfn)
{
	struct page *start_pg = pfn_to_page(start_pfn - 1) + 1;
	struct page *end_pg = pfn_to_page(end_pfn - 1) + 1;
	phys_addr_t pg = PAGE_ALIGN(__pa(start_pg));
	phys_addr_t pgend = __pa(end_pg) & PAGE_MASK;
	if (pg < pgend)
		memblock_free(pg, pgend - pg);
}

// Holes between banks are rounded to the largest buddy block (4 MiB), the
// granule pfn_valid answers in: descriptors of frames that it calls valid
// stay.
void free_unused_memmap()
{
	constexpr unsigned long BLOCK = MAX_ORDER_NR_PAGES;
	unsigned long prev_end = 0;
	struct memblock_region *rgn;
	for_each_mem_region(rgn) {
		unsigned long start = PFN_DOWN(rgn->base) & ~(BLOCK - 1);
		if (prev_end && prev_end < start)
			free_memmap(prev_end, start);
		prev_end = (unsigned long)(PFN_UP(u64(rgn->base) + rgn->size) + BLOCK - 1) & ~(BLOCK - 1);
	}
}

} // namespace

extern "C" __init void arm_mm_memblock_reserve(void)
{
	memblock_reserve(virt_to_phys(swapper_pg_dir), PG_DIR_SIZE);
}

extern "C" __init void arm_memblock_init(const struct machine_desc *mdesc)
{
	memblock_reserve(virt_to_phys(_stext), _end - _stext);
	arm_initrd_init();
	arm_mm_memblock_reserve();
	if (mdesc->reserve)
		mdesc->reserve();
	early_init_fdt_scan_reserved_mem();
}

extern "C" __init void bootmem_init(void)
{
	memblock_allow_resize();
	max_low_pfn = memblock_get_current_limit() >> PAGE_SHIFT;
	min_low_pfn = PFN_UP(memblock_start_of_DRAM());
	max_pfn = PFN_DOWN(memblock_end_of_DRAM());

	unsigned long max_zone_pfn[MAX_NR_ZONES] = {};
	max_zone_pfn[ZONE_NORMAL] = max_low_pfn;
	max_zone_pfn[ZONE_HIGHMEM] = max_pfn;
	free_area_init(max_zone_pfn);
}

extern "C" __init void mem_init(void)
{
	max_mapnr = max_pfn - PHYS_PFN_OFFSET;
	free_unused_memmap();
	memblock_free_all();

	// High memory is not in the boot map's reach: hand it over page by
	// page, skipping what is reserved.
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		unsigned long pfn = PFN_UP(start), last = PFN_DOWN(end);
		if (pfn < max_low_pfn)
			pfn = max_low_pfn;
		for (; pfn < last; pfn++)
			free_highmem_page(pfn_to_page(pfn));
	}
	mem_init_print_info(nullptr);
}

extern "C" void free_initmem(void)
{
	poison_init_mem(__init_begin, __init_end - __init_begin);
	free_reserved_area(__init_begin, __init_end, -1, "unused kernel");
}

extern "C" void free_initrd_mem(unsigned long start, unsigned long end)
{
	if (start == initrd_start)
		start &= ~(PAGE_SIZE - 1);
	if (end == initrd_end)
		end = PAGE_ALIGN(end);
	poison_init_mem(reinterpret_cast<void *>(start), end - start);
	free_reserved_area(reinterpret_cast<void *>(start), reinterpret_cast<void *>(end), -1, "initrd");
}
