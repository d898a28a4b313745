// Shared between the vmap range allocator, the page-table walks, the
// vmalloc areas and their report: locks, trees and small helpers.
#pragma once

#include <ovrin/gfp.h>
#include <ovrin/log2.h>
#include <ovrin/mutex.h>
#include <ovrin/preempt.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/vmalloc.h>

namespace vmalloc_detail {

constexpr unsigned long align_up(unsigned long x, unsigned long a)
{
	return (x + a - 1) & ~(a - 1);
}

inline unsigned long va_size(const struct vmap_area *va)
{
	return va->va_end - va->va_start;
}

} // namespace vmalloc_detail

__BEGIN_DECLS
extern spinlock_t vmap_area_lock;
extern struct mutex vmap_purge_lock;
extern struct kmem_cache *vmap_area_cachep;
struct vmap_area *find_vmap_area(unsigned long addr);
void vfree_deferred_init(void);
// Frees the lazily freed ranges (all, or those overlapping [start, end) when
// flushing for aliases); whether any was freed.  Caller holds vmap_purge_lock.
bool vmap_purge_lazy_locked(unsigned long start, unsigned long end);

// Free-tree checks for tests: the invariants hold and the free list is what
// the tree holds, in order.  Returns the number of free records, or -1.
long vmap_free_tree_check(void);
// The free record containing addr, for tests: its bounds, or false.
bool vmap_free_range_at(unsigned long addr, unsigned long *start, unsigned long *end);
__END_DECLS

// Frees the map-ram blocks whose space is mostly dirty (vmap_block.cpp).
void purge_fragmented_blocks_allcpus();
