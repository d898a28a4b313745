// Internal interface of the object allocator: what the common layer and the
// SLUB layout, start-up and allocation code share, and the page-frame and
// neighbouring services they rest on.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/irqflags.h>
#include <ovrin/jump_label.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/slab.h>
#include <ovrin/slub_def.h>

#include <ovrin/mm.h>
#include <ovrin/vmstat.h>

#include "internal.h"

// Flags accepted by kmem_cache_create, kept after creation, and those that
// keep a cache out of merging; the merge key must agree between merged caches.
#define SLAB_FLAGS_PERMITTED 0x01bfed00U
#define CACHE_CREATE_MASK 0x018ee000U
#define SLAB_NEVER_MERGE 0x01a90c00U
#define SLAB_MERGE_SAME 0x0002c000U
#define SLAB_NO_MERGE_BIT 0x00800000U

// The node's share of a cache: its partly used slabs.  Full slabs are on no
// list, but they are counted, so that destroying a cache notices objects
// left in them.  The lock is the callers' interrupt masking on this one CPU.
struct kmem_cache_node {
	unsigned long nr_partial;
	struct list_head partial;
	unsigned long nr_slabs;	     // slabs of every kind, the CPU's included
	unsigned long total_objects; // their slots
};

__BEGIN_DECLS
extern struct list_head slab_caches;
extern struct mutex slab_mutex;
extern struct kmem_cache *kmem_cache;
extern struct kmem_cache *kmem_cache_node;
extern bool slab_nomerge;
extern bool usercopy_fallback;
extern unsigned int slub_min_order;
extern unsigned int slub_max_order;
extern unsigned int slub_min_objects;
extern u8 size_index[24];
// The caches of requests of 1 to 192 bytes by (size - 1) / 8, the
// reclaimable ones 24 entries on: size_index and kmalloc_caches in one
// look-up, filled when the kmalloc caches are made.
extern struct kmem_cache *kmalloc_small_caches[2 * 24];

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};
extern const struct kmalloc_info_struct kmalloc_info[27];

// Common layer.
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
int slab_unmergeable(struct kmem_cache *s);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *));
slab_flags_t kmem_cache_flags(unsigned int size, slab_flags_t flags, const char *name);
int should_failslab(struct kmem_cache *s, gfp_t flags);
// Installs the fault-injection hook (null: none).  A hook turns
// failslab_key on, which sends the fast paths out of line to test it; the
// key goes off again when the last hook is taken away, unless from inside
// one of its own calls (an allocation under way): the next call of either
// setter outside them turns it off then.
void failslab_hook_set(int (*fn)(struct kmem_cache *s, gfp_t flags));
extern struct static_key_false failslab_key;
// With the count on (failslab_key on too), every object a fast path hands
// out while no hook is installed adds one to slab_fast_path_taken: a test
// sees that a request was served there, by the same code as with the key
// off.
void slab_fast_path_count(bool on);
extern unsigned long slab_fast_path_taken;
// On while a cache that clears objects as they are given back exists: the
// free fast path then looks at its cache's choice.  Counted: each cache
// that starts clearing adds one, each that stops (or goes) takes it back.
extern struct static_key_false slab_init_on_free_key;
void slab_init_on_free_seen(bool on);
__END_DECLS

// There is no fault-injection framework in this build: no request fails on
// purpose unless a test installs this hook (null otherwise).  Assigning a
// function installs it.
struct failslab_hook_slot {
	int (*fn)(struct kmem_cache *s, gfp_t flags);

	failslab_hook_slot &operator=(int (*f)(struct kmem_cache *s, gfp_t flags))
	{
		failslab_hook_set(f);
		return *this;
	}
	explicit operator bool() const { return fn != nullptr; }
	int operator()(struct kmem_cache *s, gfp_t flags) const { return fn(s, flags); }
};

__BEGIN_DECLS
extern struct failslab_hook_slot failslab_hook;
void slab_kmem_cache_release(struct kmem_cache *s);
int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *s);
void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);
int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize);
struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					unsigned int useroffset, unsigned int usersize);
void setup_kmalloc_cache_index_table(void);
void create_kmalloc_caches(slab_flags_t flags);
gfp_t kmalloc_fix_flags(gfp_t flags);
int setup_slab_nomerge(char *str);

// SLUB layout, start-up and slab pages.
int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *));
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
struct page *allocate_slab(struct kmem_cache *s, gfp_t flags, int node);
struct page *new_slab(struct kmem_cache *s, gfp_t flags, int node);
void free_slab(struct kmem_cache *s, struct page *page);
void __free_slab(struct kmem_cache *s, struct page *page);
int init_cache_random_seq(struct kmem_cache *s);
// Partial slabs kept on the node: min clamped to 5..10.
void set_min_partial(struct kmem_cache *s, unsigned long min);
int slub_cpu_dead(unsigned int cpu);

// SLUB allocation and freeing.
int __kmem_cache_shrink(struct kmem_cache *s);
void deactivate_slab(struct kmem_cache *s, struct page *page, void *freelist, struct kmem_cache_cpu *c);
void flush_all(struct kmem_cache *s);
void *___slab_alloc(struct kmem_cache *s, gfp_t flags, struct kmem_cache_cpu *c);

// The sysfs view of caches (built separately).
int sysfs_slab_add(struct kmem_cache *s);
int sysfs_slab_alias(struct kmem_cache *s, const char *name);
void sysfs_slab_unlink(struct kmem_cache *s);
void sysfs_slab_release(struct kmem_cache *s);
int slab_sysfs_init(void);

// The class of a request of 193 to 8192 bytes.  Out of line, so that the
// small sizes most requests have take a straight path.
unsigned int kmalloc_large_index(size_t size);
__END_DECLS

// The cache of a request of 1 to 192 bytes.
static __always_inline struct kmem_cache *kmalloc_small_cache(size_t size, gfp_t flags)
{
	unsigned long i = (size - 1) / 8;
	if (flags & __GFP_RECLAIMABLE)
		i += 24;
	return kmalloc_small_caches[i];
}

// The cache of a request of at most 8 KiB: a table lookup up to 192 bytes,
// a count of leading zeros above.  Zero size gives the zero-size address.
static __always_inline struct kmem_cache *kmalloc_cache_for(size_t size, gfp_t flags)
{
	// Zero wraps round to the large side.
	if (likely(size - 1 < 192))
		return kmalloc_small_cache(size, flags);
	if (!size)
		return static_cast<struct kmem_cache *>(ZERO_SIZE_PTR);
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_large_index(size)];
}

inline struct kmem_cache_node *get_node(struct kmem_cache *s, int)
{
	return s->node[0];
}

inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return {(order << 16) + (unsigned int)((PAGE_SIZE << order) / size)};
}

// The head page of the block an object or buffer lies in.
inline struct page *obj_to_head_page(const void *obj)
{
	return compound_head(virt_to_page(obj));
}

// Free pointers are stored plainly at the cache's offset inside free slots.
inline void *get_freepointer(const struct kmem_cache *s, const void *object)
{
	return *reinterpret_cast<void *const *>(static_cast<const u8 *>(object) + s->offset);
}

inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	*reinterpret_cast<void **>(static_cast<u8 *>(object) + s->offset) = fp;
}

// Objects are cleared when handed out ("init_on_alloc", on by default) or
// when given back ("init_on_free"), except where a constructor's state or
// RCU readers need their contents, and (on allocation) in a cache whose
// users write every byte they read (SLAB_NO_INIT_ON_ALLOC).  The boot
// options are settled before any cache exists, so each cache makes both
// decisions once, at creation (set_init_plan); the fast paths read the
// answers.
inline bool cache_init_on_alloc(const struct kmem_cache *s)
{
	return init_on_alloc && !s->ctor && !(s->flags & (SLAB_DESTROY_BY_RCU | SLAB_NO_INIT_ON_ALLOC));
}

inline bool cache_init_on_free(const struct kmem_cache *s)
{
	return init_on_free && !s->ctor && !(s->flags & SLAB_DESTROY_BY_RCU);
}

// The allocation's plan for an object handed out.  Below 16: the object
// (up to 256 bytes, a multiple of 16) is cleared by a run of sixteen
// four-register stores entered part-way, skipping that many of them, and
// nothing else is done.  Otherwise ALLOC_PLAN_OTHER with what is to be done
// instead: the object cleared by memset, the free pointer wiped (the clear,
// when there is one, covers it unless it lies past the object), both or
// neither (then only __GFP_ZERO clears).
#define ALLOC_PLAN_OTHER 0x80U
#define ALLOC_PLAN_CLEAR 0x01U
#define ALLOC_PLAN_WIPE 0x02U

// Made when the cache is laid out and whenever its object size changes.
inline void set_init_plan(struct kmem_cache *s)
{
	unsigned int size = s->object_size;
	bool clear = cache_init_on_alloc(s);
	bool wipe = cache_init_on_free(s) && !(clear && s->offset + sizeof(void *) <= size);
	bool was = s->init_on_free;
	s->init_on_free = cache_init_on_free(s);
	if (s->init_on_free != was)
		slab_init_on_free_seen(s->init_on_free);
	if (clear && !wipe && !(size & 15) && size - 1 < 256)
		s->alloc_plan = u8(16 - size / 16);
	else
		s->alloc_plan = u8(ALLOC_PLAN_OTHER | (clear ? ALLOC_PLAN_CLEAR : 0) | (wipe ? ALLOC_PLAN_WIPE : 0));
}

static __always_inline bool slab_want_init_on_alloc(gfp_t flags, const struct kmem_cache *s)
{
	return (flags & __GFP_ZERO) || s->alloc_plan < 16 || (s->alloc_plan & ALLOC_PLAN_CLEAR);
}

inline bool slab_want_init_on_free(const struct kmem_cache *s)
{
	return s->init_on_free;
}

inline void node_stat_pages(struct page *page, enum node_stat_item item, long pages)
{
	mod_node_page_state(page_pgdat(page), item, pages);
}

inline enum node_stat_item cache_vmstat_idx(const struct kmem_cache *s)
{
	return (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B;
}
