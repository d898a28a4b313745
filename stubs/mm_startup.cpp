// Stand-in for the start-up steps of memory management (high-memory page
// addresses, per-CPU areas, zone lists, the buddy, slab and vmalloc
// allocators' set-up, the allocation-time clearing switches) until they are
// built.  Weak, so the real ones replace these without an edit.  The
// allocator stand-ins work from their static arenas without set-up.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak bool init_on_alloc = true;
__weak bool init_on_free;
__weak unsigned long min_low_pfn;
__weak gfp_t gfp_allowed_mask;

__weak void page_address_init(void) {}
__weak void setup_per_cpu_areas(void) {}
__weak void build_all_zonelists(struct pglist_data *) {}
__weak void page_alloc_init(void) {}
__weak void kmem_cache_init(void) {}
__weak void vmalloc_init(void) {}
__weak void mm_cache_init(void) {}
__weak void kmem_cache_init_late(void) {}
__weak void setup_per_cpu_pageset(void) {}
__weak void anon_vma_init(void) {}
__weak void page_alloc_init_late(void) {}
__weak void init_mm_internals(void) {}
__weak void pagecache_init(void) {}
}
