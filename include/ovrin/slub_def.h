// The cache descriptor of the slab allocator and its per-CPU state.
#pragma once

#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/reciprocal_div.h>
#include <ovrin/slab.h>
#include <ovrin/types.h>

// The CPU's hold on a cache: its active slab and that slab's free objects
// that only this CPU hands out.  tid changes with every change of the
// structure, so a fast path interrupted half-way notices and starts again.
// freelist and tid form one aligned doubleword, which the fast paths read
// and write with one instruction each.
struct kmem_cache_cpu {
	void **freelist;
	unsigned long tid;
	struct page *page;
} __aligned(8);

// A slab layout: order in the high 16 bits, objects per slab in the low 16.
struct kmem_cache_order_objects {
	unsigned int x;
};

struct kmem_cache_node;

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab;
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;	  // bytes per slot
	unsigned int object_size; // bytes the creator asked for
	struct reciprocal_value reciprocal_size;
	unsigned int offset; // of the free pointer inside a free slot
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects max;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount; // creators sharing the cache; -1 for boot caches
	void (*ctor)(void *);
	unsigned int inuse; // bytes of a slot up to its metadata
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;	  // on slab_caches
	struct kobject kobj;	  // its directory under /sys/kernel/slab
	unsigned int *random_seq; // shuffled slot offsets for new slabs
	unsigned int useroffset;  // the window user copies may touch
	unsigned int usersize;
	u8 alloc_plan;	   // what is done to an object handed out (slab.h: set_init_plan)
	bool init_on_free; // objects are cleared when given back
	struct kmem_cache_node *node[1];
};

inline unsigned int oo_order(struct kmem_cache_order_objects x)
{
	return x.x >> 16;
}

inline unsigned int oo_objects(struct kmem_cache_order_objects x)
{
	return x.x & 0xffff;
}
