// Allocation flags (gfp_t): how an allocation may behave, where its memory
// may come from, and what is done to it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define GFP_DMA 0x1U
#define __GFP_HIGHMEM 0x2U
#define GFP_DMA32 0x4U
#define __GFP_MOVABLE 0x8U
#define __GFP_RECLAIMABLE 0x10U
#define __GFP_HIGH 0x20U
#define __GFP_IO 0x40U
#define __GFP_FS 0x80U
#define __GFP_ZERO 0x100U
#define __GFP_ATOMIC 0x200U
#define __GFP_DIRECT_RECLAIM 0x400U
#define __GFP_KSWAPD_RECLAIM 0x800U
#define __GFP_WRITE 0x1000U
#define __GFP_NOWARN 0x2000U
#define __GFP_RETRY_MAYFAIL 0x4000U
#define __GFP_NOFAIL 0x8000U
#define __GFP_NORETRY 0x10000U
#define __GFP_MEMALLOC 0x20000U
#define __GFP_COMP 0x40000U
#define __GFP_NOMEMALLOC 0x80000U
#define __GFP_HARDWALL 0x100000U
#define __GFP_THISNODE 0x200000U
#define __GFP_ACCOUNT 0x400000U

#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)

static_assert(GFP_KERNEL == 0xcc0 && GFP_ATOMIC == 0xa20 && GFP_NOFS == 0xc40, "GFP combinations");
static_assert(GFP_USER == 0x100cc0 && GFP_HIGHUSER_MOVABLE == 0x100cca, "GFP user combinations");

#define __GFP_BITS_SHIFT 23
#define __GFP_BITS_MASK ((gfp_t)((1U << __GFP_BITS_SHIFT) - 1))
#define GFP_ZONEMASK (GFP_DMA | __GFP_HIGHMEM | GFP_DMA32 | __GFP_MOVABLE)
#define GFP_MOVABLE_MASK (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT 3
#define GFP_TRANSHUGE_LIGHT ((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)
// The flags that say how hard an allocation may try: what a nested
// allocation (tree nodes of the page cache) keeps of its caller's.
#define GFP_RECLAIM_MASK                                                                                        \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | \
	 __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | __GFP_ATOMIC)
// Everything that may sleep, reclaim or start I/O: withheld during early start-up.
#define GFP_BOOT_MASK (__GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS))

static_assert(GFP_TRANSHUGE == 0x1c24ca && GFP_TRANSHUGE_LIGHT == 0x1c20ca, "GFP huge-page combinations");
static_assert(GFP_BOOT_MASK == 0x7ff33f, "early allowed mask");

// Kept light (slab.h includes this): the zone and node types are only
// named here; <ovrin/mmzone.h> defines them.
enum zone_type : int;
struct list_head;
struct nodemask;
struct page;
struct page_frag_cache;
struct per_cpu_pages;
struct zone;

__BEGIN_DECLS
// ANDed into every page-allocator request; the start-up sequence widens it
// to every bit once scheduling works.
extern gfp_t gfp_allowed_mask;

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, int preferred_nid, struct nodemask *nodemask);
// A page its caller writes whole before anything can read it (a user page
// a fault clears or copies into): init_on_alloc's clearing is left out,
// as it would only be done twice.  __GFP_ZERO still clears.
struct page *alloc_page_to_fill(gfp_t gfp_mask);
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
void split_page(struct page *page, unsigned int order);

void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_unref_page(struct page *page);
void free_unref_page_list(struct list_head *list);
void free_contig_range(unsigned long pfn, unsigned int nr_pages);

void *page_frag_alloc(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask);
void page_frag_free(void *addr);
void __page_frag_cache_drain(struct page *page, unsigned int count);

void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp);
void drain_all_pages(struct zone *zone);
void drain_local_pages(struct zone *zone);

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);
gfp_t current_gfp_context(gfp_t flags);
void page_alloc_init(void);
void page_alloc_init_late(void);
__END_DECLS

// The highest zone a request may use.
static __always_inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;
	return (enum zone_type)((0x200010U >> (bit * 2)) & 3);
}

static __always_inline int gfp_migratetype(gfp_t flags)
{
	return (flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT;
}

inline bool gfpflags_allow_blocking(gfp_t gfp_flags)
{
	return !!(gfp_flags & __GFP_DIRECT_RECLAIM);
}

inline struct page *__alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid)
{
	return __alloc_pages_nodemask(gfp_mask, order, preferred_nid, NULL);
}

inline struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, 0, NULL);
}

inline struct page *alloc_pages_node(int, gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, 0, NULL);
}

#define alloc_page(gfp_mask) alloc_pages(gfp_mask, 0)
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define __free_page(page) __free_pages((page), 0)
#define free_page(addr) free_pages((addr), 0)
