// Shared helpers of the object allocator's tests: which cache and slab an
// object lives in, and a free-page count taken with every cache's spare
// slabs given back, so that a test can check it leaked no page.
#pragma once

#include "../../../mm/slab.h"
#include <ovrin/init.h>
#include <ovrin/moduleparam.h>
#include "ovtest.h"

#include <ovrin/prandom.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "mm_env.h"
#include "slab_hooks.h"

namespace slabtest {

inline struct page *slab_of(const void *obj)
{
	return obj_to_head_page(obj);
}

inline struct kmem_cache *cache_of(const void *obj)
{
	return slab_of(obj)->slab_cache;
}

inline unsigned long nr_partial(struct kmem_cache *s)
{
	return s->node[0]->nr_partial;
}

// Pages on the per-CPU lists are not counted free: drain them first.  The
// radix-tree nodes of the id allocators count as free: sysfs hands out
// inode numbers cyclically, so whether a new directory's numbers need
// another tree node depends on how many files every earlier case made.
inline unsigned long free_pages_now()
{
	unsigned long tree_pages = 0;
	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
		if (!strcmp(s->name, "radix_tree_node"))
			tree_pages += get_node(s, 0)->nr_slabs << oo_order(s->oo);
	drain_local_pages(nullptr);
	return global_zone_page_state(NR_FREE_PAGES) + tree_pages;
}

// Empty slabs that caches keep for later use are not leaks: give them back
// before counting, with the objects the memory checks hold back given back
// first (mm_env.h), and not those of the cache that pushes them out, whose
// empty slabs are to stay.
inline unsigned long settled_free_pages()
{
	mmtest::push_out_held_objects();
	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
		if (!mmtest::is_quarantine_filler(s))
			kmem_cache_shrink(s);
	return free_pages_now();
}

// Fills an object with a pattern derived from its identity, and checks it.
inline void stamp(void *obj, size_t len, u32 id)
{
	u8 *p = static_cast<u8 *>(obj);
	for (size_t i = 0; i < len; i++)
		p[i] = u8(id * 31 + i * 7 + (id >> 8));
}

inline bool stamped(const void *obj, size_t len, u32 id)
{
	const u8 *p = static_cast<const u8 *>(obj);
	for (size_t i = 0; i < len; i++)
		if (p[i] != u8(id * 31 + i * 7 + (id >> 8)))
			return false;
	return true;
}

inline bool all_zero(const void *obj, size_t len)
{
	const u8 *p = static_cast<const u8 *>(obj);
	for (size_t i = 0; i < len; i++)
		if (p[i])
			return false;
	return true;
}

// The image runs its cases with interrupts masked; destroying a cache wants
// process context, where they are on.
inline void destroy(struct kmem_cache *s)
{
	unsigned long flags;
	local_save_flags(flags);
	local_irq_enable();
	kmem_cache_destroy(s);
	local_irq_restore(flags);
}

// A size the compiler cannot see, so kmalloc takes the run-time path.
inline size_t runtime(size_t n)
{
	volatile size_t v = n;
	return v;
}

} // namespace slabtest
