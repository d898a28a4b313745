// Handing boot memory over to the buddy allocator: marking the reserved
// frames, freeing every free range in the largest aligned blocks, and the
// later releases of reserved areas and high-memory pages.
#include "internal.h"

#include <ovrin/memblock.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

bool reset_managed_pages_done;

unsigned long __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = PFN_DOWN(end);
	// High memory is left to the architecture, page by page.
	if (end_pfn > max_low_pfn)
		end_pfn = max_low_pfn;
	if (start_pfn >= end_pfn)
		return 0;

	unsigned long pfn = start_pfn;
	while (pfn < end_pfn) {
		int order = pfn ? __builtin_ctzl(pfn) : MAX_ORDER - 1;
		if (order > MAX_ORDER - 1)
			order = MAX_ORDER - 1;
		while (pfn + (1UL << order) > end_pfn)
			order--;
		memblock_free_pages(pfn_to_page(pfn), pfn, (unsigned)order);
		pfn += 1UL << order;
	}
	return end_pfn - start_pfn;
}

} // namespace

extern "C" {

void reset_all_zones_managed_pages(void)
{
	if (reset_managed_pages_done)
		return;
	struct zone *z;
	for_each_zone(z)
		atomic_long_set(&z->managed_pages, 0);
	reset_managed_pages_done = true;
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);
	for (; start_pfn < end_pfn; start_pfn++) {
		if (pfn_valid(start_pfn)) {
			struct page *page = pfn_to_page(start_pfn);
			INIT_LIST_HEAD(&page->lru);
			__SetPageReserved(page);
		}
	}
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	__free_pages_core(page, order);
}

unsigned long memblock_free_all(void)
{
	reset_all_zones_managed_pages();
	memblock_clear_hotplug(0, PHYS_ADDR_MAX);

	struct memblock_region *r;
	for_each_reserved_mem_region(r)
		reserve_bootmem_region(r->base, r->base + r->size);

	unsigned long count = 0;
	phys_addr_t start, end;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		count += __free_memory_core(start, end);
	totalram_pages_add((long)count);
	return count;
}

void __memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	if (memblock_debug)
		pr_info("%s: [%pa-%pa] %pS\n", "__memblock_free_late", &base, &end, __builtin_return_address(0));
	unsigned long cursor = PFN_UP(base);
	unsigned long end_pfn = PFN_DOWN(base + size);
	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(pfn_to_page(cursor), cursor, 0);
		totalram_pages_add(1);
	}
}

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	totalram_pages_add(count);
	if (PageHighMem(page))
		totalhigh_pages_count += (unsigned long)count;
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = PAGE_ALIGN((unsigned long)start);
	unsigned long stop = (unsigned long)end & PAGE_MASK;
	for (; pos < stop; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page((void *)pos);
		if ((unsigned int)poison <= 0xff)
			memset((void *)pos, poison, PAGE_SIZE);
		__ClearPageReserved(page);
		init_page_count(page);
		__free_page(page);
		adjust_managed_page_count(page, 1);
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)(pages << (PAGE_SHIFT - 10)));
	return pages;
}

void free_highmem_page(struct page *page)
{
	__ClearPageReserved(page);
	init_page_count(page);
	__free_page(page);
	totalram_pages_add(1);
	atomic_long_inc(&page_zone(page)->managed_pages);
	totalhigh_pages_count++;
}

} // extern "C"
