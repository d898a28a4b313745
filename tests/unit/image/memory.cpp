// Memory of the test images: the memory types, the page allocator, then
// the object allocator, brought up before any case runs so that kmalloc
// works in all of them; then the file-system trees start-up makes (sysfs,
// /proc).  The unit-test image has the memory tests' own environment
// (tests/unit/mm/mm_env.cpp) and uses it, so there is one allocator; an
// image without it (the benchmarks) brings the page allocator up with the
// same steps (page_allocator_init) over the same RAM (32 MiB to 96 MiB,
// which no image uses).
#include "../../../mm/internal.h"
#include "../../../mm/slab.h"
#include "image.h"

#include <asm/map.h>
#include <asm/memory.h>
#include <ovrin/fcntl.h>
#include <ovrin/filelock.h>
#include <ovrin/highmem.h>
#include <ovrin/kobject.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pagemap.h>
#include <ovrin/rmap.h>
#include <ovrin/percpu.h>
#include <ovrin/radix-tree.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/vmalloc.h>

namespace mmtest {
__attribute__((weak)) struct zone *env();
}

// The kernel's page table set-up makes it; the test images have none.
struct page *empty_zero_page;

void unit_image::page_allocator_init(phys_addr_t base, phys_addr_t size)
{
	// Kernel addresses are physical ones: the translation sites become
	// identities.
	__pv_offset = 0;
	fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);

	page_address_init();
	memblock_set_current_limit(base + size);
	max_low_pfn = max_pfn = PFN_DOWN(base + size);
	min_low_pfn = PFN_DOWN(base);
	high_memory = __va(base + size);
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {max_low_pfn, max_pfn, max_pfn};
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	setup_per_cpu_areas();
	page_alloc_init();
	max_mapnr = max_pfn - PHYS_PFN_OFFSET; // as mem_init sets it
	memblock_free_all();
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
	page_alloc_init_late();
	// Start-up is over: every allocation flag is allowed.
	gfp_allowed_mask = __GFP_BITS_MASK;
}

extern "C" void unit_memory_init(void)
{
	// The memory types, as the machine set-up builds them before any
	// mapping is made.
	early_mm_init(nullptr);
	if (mmtest::env) {
		mmtest::env();
	} else {
		constexpr phys_addr_t base = 32UL << 20, size = 64UL << 20;
		memblock_add(base, size);
		memblock_allow_resize();
		unit_image::page_allocator_init(base, size);
	}

	kmem_cache_init();
	static struct vm_struct user_window = {
		.addr = reinterpret_cast<void *>(unit_image::USER_WINDOW_BASE),
		.size = unit_image::USER_WINDOW_SIZE,
		.flags = VMAREA_IOREMAP, // read as a hole, as an I/O window is
		.caller = reinterpret_cast<const void *>(&unit_memory_init),
	};
	BUG_ON(unit_image::USER_WINDOW_BASE < VMALLOC_START);
	vm_area_add_early(&user_window);
	vmalloc_init();
	// Address spaces: the anon_vma caches and the zero page anonymous
	// reads map.
	anon_vma_init();
	empty_zero_page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	init_zero_pfn();
	// The page cache's wait queues (page locks, writeback waits).
	pagecache_init();
}

extern "C" void unit_fs_init(void)
{
	// What start-up makes of the file systems: kernfs with the sysfs
	// root (its ids need the radix-tree nodes), and the /proc entry cache.
	if (!radix_tree_node_cachep)
		radix_tree_init();
	// The buffer-head cache, as start-up makes it before the VFS's.
	buffer_init();
	vfs_caches_init();
	// /sys/kernel/slab with every cache made so far, as the initcall
	// makes it at boot; destroyed caches are released from here on.
	if (!kernel_kobj)
		kernel_kobj = kobject_create_and_add("kernel", nullptr);
	slab_sysfs_init();
	seq_file_init();
	fcntl_init();
	filelock_init();
	proc_root_init();
	// The default control-group hierarchy, as start-up sets it up after
	// /proc.
	cgroup_init();
}
