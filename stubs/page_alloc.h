// Stand-in for the page allocator's interface (page frames, compound pages,
// alloc_pages/__free_pages, node counters) until the real one lands: the
// least the object allocator needs, under the real names.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define MAX_ORDER 11

struct kmem_cache;


// The page frame descriptor, with the layouts the object allocator uses.
struct page {
	unsigned long flags;
	union {
		struct {
			struct list_head lru;
			void *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct {
			struct list_head slab_list;
			struct kmem_cache *slab_cache;
			void *freelist;
			union {
				unsigned long counters;
				struct {
					unsigned inuse : 16;
					unsigned objects : 15;
					unsigned frozen : 1;
				};
			};
		};
		struct {
			unsigned long compound_head;
			unsigned char compound_dtor;
			unsigned char compound_order;
			int compound_mapcount;
			unsigned int compound_nr;
		};
		struct callback_head rcu_head;
	};
	union {
		int _mapcount;
		unsigned int page_type;
		unsigned int active;
		int units;
	};
	int _refcount;
};

#define PG_active 5
#define PG_slab 9
#define PG_head 16

enum node_stat_item {
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_VM_NODE_STAT_ITEMS
};

__BEGIN_DECLS
extern gfp_t gfp_allowed_mask;
extern bool init_on_alloc;
extern bool init_on_free;

struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
void *page_address(const struct page *page);
struct page *virt_to_page(const void *addr);
unsigned long nr_free_pages(void);
void mod_node_page_state(void *pgdat, enum node_stat_item item, long delta);
unsigned long node_page_state_pages(enum node_stat_item item);
bool gfp_pfmemalloc_allowed(gfp_t gfp);
__END_DECLS

static inline void *page_pgdat(const struct page *)
{
	return nullptr;
}

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);
	if (head & 1)
		return reinterpret_cast<struct page *>(head - 1);
	return const_cast<struct page *>(page);
}

static inline struct page *virt_to_head_page(const void *addr)
{
	return compound_head(virt_to_page(addr));
}

static inline bool PageHead(const struct page *page)
{
	return page->flags & (1UL << PG_head);
}

static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}

static inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

static inline bool PageSlab(const struct page *page)
{
	return page->flags & (1UL << PG_slab);
}

static inline void __SetPageSlab(struct page *page)
{
	page->flags |= 1UL << PG_slab;
}

static inline void __ClearPageSlab(struct page *page)
{
	page->flags &= ~(1UL << PG_slab);
}

static inline unsigned int get_order(unsigned long size)
{
	unsigned int order = 0;
	size = (size - 1) >> PAGE_SHIFT;
	while (size) {
		order++;
		size >>= 1;
	}
	return order;
}

static inline bool want_init_on_alloc(gfp_t flags)
{
	return init_on_alloc || (flags & __GFP_ZERO);
}

static inline bool want_init_on_free(void)
{
	return init_on_free;
}

static inline bool gfpflags_allow_blocking(gfp_t flags)
{
	return flags & __GFP_DIRECT_RECLAIM;
}
