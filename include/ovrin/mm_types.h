// The page frame descriptor (struct page) and the small memory types built
// around it: one 32-byte descriptor per 4 KiB frame of RAM, whose middle
// words are laid out by whoever owns the page at the moment.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct address_space;
struct kmem_cache;
struct mm_struct;
struct dev_pagemap;
struct page;

typedef struct page *pgtable_t;

struct page {
	unsigned long flags; // page flags (bits 0-21), zone number (bits 30-31)
	union {
		// Page cache, anonymous and free pages.
		struct {
			struct list_head lru; // LRU, buddy free list or per-CPU list
			struct address_space *mapping;
			unsigned long index; // on a per-CPU list: the pageblock's migrate type
			// The owner's word ("private", a reserved word in C++); for a free
			// buddy block: its order.
			unsigned long private_;
		};
		// Network page pools.
		struct {
			unsigned long dma_addr[2];
		};
		// Slab pages (layout owned by the slab allocator).
		struct {
			union {
				struct list_head slab_list;
				struct {
					struct page *next;
					short int pages;
					short int pobjects;
				};
			};
			struct kmem_cache *slab_cache;
			void *freelist; // first free object
			union {
				void *s_mem;
				unsigned long counters;
				struct {
					unsigned inuse : 16;
					unsigned objects : 15;
					unsigned frozen : 1;
				};
			};
		};
		// Tail pages of a compound page.
		struct {
			unsigned long compound_head; // head page address | 1
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			unsigned int compound_nr;
		};
		// The second tail page of a compound page.
		struct {
			unsigned long _compound_pad_1;
			atomic_t hpage_pinned_refcount;
			struct list_head deferred_list;
		};
		// Page-table pages.
		struct {
			unsigned long _pt_pad_1;
			pgtable_t pmd_huge_pte;
			unsigned long _pt_pad_2;
			union {
				struct mm_struct *pt_mm;
				atomic_t pt_frag_refcount;
			};
			spinlock_t ptl;
		};
		// Device pages.
		struct {
			struct dev_pagemap *pgmap;
			void *zone_device_data;
		};
		struct callback_head callback_head;
	};
	union {
		atomic_t _mapcount; // -1: not mapped
		unsigned int page_type;
		unsigned int active;
		int units;
	};
	atomic_t _refcount;
};

static_assert(sizeof(struct page) == 32, "struct page is eight words");
static_assert(offsetof(struct page, lru) == 4 && offsetof(struct page, compound_head) == 4,
	      "compound_head overlays lru.next");
static_assert(offsetof(struct page, mapping) == 12 && offsetof(struct page, private_) == 20, "page cache layout");
static_assert(offsetof(struct page, slab_cache) == 12 && offsetof(struct page, freelist) == 16 &&
		      offsetof(struct page, counters) == 20,
	      "slab layout");
static_assert(offsetof(struct page, _mapcount) == 24 && offsetof(struct page, _refcount) == 28,
	      "counts are the last two words");

inline unsigned long page_private(const struct page *page)
{
	return page->private_;
}

inline void set_page_private(struct page *page, unsigned long v)
{
	page->private_ = v;
}

// A cache of page fragments, carved downward from a page block.
struct page_frag_cache {
	void *va; // current block, null before first use
	u16 offset;
	u16 size;		   // 32768 or 4096
	unsigned int pagecnt_bias; // references not yet handed out
	bool pfmemalloc;
};
