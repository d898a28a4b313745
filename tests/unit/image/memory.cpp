// Memory of the test images: the page allocator over 8 MiB of RAM at
// 16 MiB (well clear of the image, its stacks and the boot data on both
// machines), brought up in the order start-up uses, then the object
// allocator.
#include "../../../mm/internal.h"

#include <ovrin/highmem.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/slab.h>
#include <ovrin/vmalloc.h>

extern "C" int slab_sysfs_init(void);

extern "C" void unit_memory_init(void)
{
	constexpr phys_addr_t base = 16UL << 20, size = 8UL << 20;
	unsigned long end_pfn = PFN_DOWN(base + size);
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {end_pfn, end_pfn, end_pfn};

	page_address_init();
	memblock_add(base, size);
	min_low_pfn = PFN_DOWN(base);
	max_low_pfn = max_pfn = end_pfn;
	high_memory = __va(base + size);
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	setup_per_cpu_areas();
	page_alloc_init();
	memblock_free_all();

	kmem_cache_init();
	slab_sysfs_init(); // destroyed caches are released from here on
	vmalloc_init();
}
