// What the page allocator's files share among themselves: allocation flags,
// the per-request context, and the internal entry points between the
// allocation, freeing, slow-path, watermark and set-up code.
#pragma once

#include <ovrin/backing-dev.h>
#include <ovrin/compaction.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/vmstat.h>

// Allocation flags: derived from a request's GFP flags, escalated by the
// slow path.  Bits 0-1 index the watermark to check.
#define ALLOCF_WMARK_MIN WMARK_MIN
#define ALLOCF_WMARK_LOW WMARK_LOW
#define ALLOCF_WMARK_HIGH WMARK_HIGH
#define ALLOCF_NO_WATERMARKS 0x04
#define ALLOCF_WMARK_MASK (ALLOCF_NO_WATERMARKS - 1)
#define ALLOCF_OOM 0x08
#define ALLOCF_HARDER 0x10
#define ALLOCF_HIGH 0x20
#define ALLOCF_CPUSET 0x40
#define ALLOCF_NOINIT 0x100 // the caller fills the page: no init_on_alloc clearing
#define ALLOCF_KSWAPD 0x800
static_assert(ALLOCF_HIGH == __GFP_HIGH && ALLOCF_KSWAPD == __GFP_KSWAPD_RECLAIM,
	      "allocation flags shared with GFP bits");

// Free-path options.
typedef int fpi_t;
#define FPI_NONE 0
#define FPI_SKIP_REPORT (1 << 0)
#define FPI_TO_TAIL (1 << 1)

// Flags checked when a page is freed, and when one is handed out.
#define PAGE_FLAGS_CHECK_AT_FREE                                                                               \
	((1UL << PG_locked) | (1UL << PG_lru) | (1UL << PG_active) | (1UL << PG_slab) | (1UL << PG_reserved) | \
	 (1UL << PG_private) | (1UL << PG_private_2) | (1UL << PG_writeback) | (1UL << PG_unevictable) |       \
	 (1UL << PG_mlocked))
#define PAGE_FLAGS_CHECK_AT_PREP PAGE_FLAGS_MASK
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x30f231 && PAGE_FLAGS_CHECK_AT_PREP == 0x3fffff, "page check masks");

// One request's context, built on the allocator's stack.
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

// An OOM request; order -1 marks a kill forced from the keyboard.  The
// killer fills in the rest.
struct oom_control {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	gfp_t gfp_mask;
	int order;
	unsigned long totalpages;   // RAM plus swap pages
	struct task_struct *chosen; // a referenced victim, or all ones: a victim is dying
	long chosen_points;
	int constraint; // always CONSTRAINT_NONE (0)
};

struct task_struct;
struct mutex;
struct ctl_table;

__BEGIN_DECLS
// Allocation (page_alloc.cpp).
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern int percpu_pagelist_fraction;
extern int lowmem_reserve_ratio[MAX_NR_ZONES];
extern bool init_on_alloc;
extern bool init_on_free;
extern const int fallbacks[MIGRATE_TYPES][3];

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
int __isolate_free_page(struct page *page, unsigned int order);
struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable);

// Freeing (page_free.cpp).
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags);
void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags);
void __free_pages_core(struct page *page, unsigned int order);
void free_the_page(struct page *page, unsigned int order);
int check_new_page(struct page *page);
void bad_page(struct page *page, const char *reason);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void drain_pages(unsigned int cpu);
bool is_free_buddy_page(struct page *page);
void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order);

// Slow path (page_alloc_slow.cpp).
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac);
__printf(3, 4) void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...);

// The workqueue of per-CPU drains (created with the VM statistics files).
extern struct workqueue_struct *mm_percpu_wq;
int page_alloc_cpu_dead(unsigned int cpu);
extern struct mutex pcpu_drain_mutex;
struct page *has_unmovable_pages(struct zone *zone, struct page *page, int migratetype, int flags);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);

// Set-up (mm_init.cpp) and watermarks (watermarks.cpp).
extern struct per_cpu_pageset boot_pageset;
extern unsigned long nr_kernel_pages, nr_all_pages;
int zone_batchsize(struct zone *zone);
void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *p);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
void setup_zone_pageset(struct zone *zone);
void zone_pcp_update(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
// The first page of [start_pfn, end_pfn) when the whole block lies in zone,
// else null.
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);
void memmap_init(void);
unsigned long node_map_pfn_alignment(void);
void free_area_init_memoryless_node(int nid);
void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      unsigned long zone_end_pfn, int context, void *altmap, int migratetype);
extern int mminit_loglevel;
// Serialises the per-CPU list sizing (pcp high and batch) updates.
extern struct mutex pcp_batch_high_lock;
void mminit_verify_zonelist(void);

// The vm sysctl handlers of the watermark tunables.
int min_free_kbytes_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int watermark_scale_factor_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int lowmem_reserve_ratio_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int percpu_pagelist_fraction_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					    loff_t *ppos);

// Reclaim and the OOM killer.
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx);
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *nodemask);
unsigned long zone_reclaimable_pages(struct zone *zone);
// Whether the node may take more dirty page-cache pages (dirty limits).
bool node_dirty_ok(struct pglist_data *pgdat);
// The background and throttling thresholds for avail dirtyable pages.
void domain_dirty_limits(unsigned long avail, unsigned long *pbackground, unsigned long *pdirty);
// Pages that could hold dirty data.
unsigned long global_dirtyable_memory(void);

// One look of the write throttle at the dirty limits: the global figures,
// the writeback's share of them, and the position ratio (1024 = 1.0) that
// scales the writeback's dirty rate limit.
struct dirty_throttle_control {
	struct bdi_writeback *wb;
	struct fprop_local_percpu *wb_completions;
	unsigned long avail;
	unsigned long dirty; // dirty plus under writeback
	unsigned long thresh, bg_thresh;
	unsigned long wb_dirty;
	unsigned long wb_thresh, wb_bg_thresh;
	unsigned long pos_ratio;
};
// The writeback's share of the thresholds, and its dirty pages.
void wb_dirty_limits(struct dirty_throttle_control *dtc);
// The third-order polynomial that is 1.0 at the set point, 2.0 or more
// far below it and 0 at the limit (1024 = 1.0, at most 2048).
long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit);
void wb_position_ratio(struct dirty_throttle_control *dtc);
// The bandwidth estimate (and with update_ratelimit the domain's limit and
// the dirty rate limit), at most every 50 jiffies; list_lock held.
void __wb_update_bandwidth(struct dirty_throttle_control *dtc, unsigned long start_time, bool update_ratelimit);
// What one look of a task that dirtied pages_dirtied pages decided: a
// sleep of pause jiffies (the sleep counted from now, the task's next
// check after pages more), or none (pause 0: the task goes on);
// dirty_exceeded is left as it was by a look that ends in the free run.
struct dirty_look {
	long pause;
	long period;
	unsigned long now;
	unsigned long task_ratelimit;
	unsigned long wb_dirty;
	unsigned long nr_reclaimable, bg_thresh;
	int pages;
	bool dirty_exceeded;
};
void dirty_throttle_look(struct bdi_writeback *wb, unsigned long pages_dirtied, unsigned long start_time,
			 struct dirty_look *look);
bool out_of_memory(struct oom_control *oc);
bool oom_trylock(void);
void oom_unlock(void);

// Compaction (compaction.cpp, compaction_control.cpp): direct compaction,
// whether reclaim could make it possible, the deferral's reset after an
// allocation, and the free path's hand-over of a block to a direct
// compactor.
enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					 const struct alloc_context *ac, enum compact_priority prio,
					 struct page **capture);
bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags);
void compaction_defer_reset(struct zone *zone, int order, bool alloc_success);
bool compaction_capture(struct zone *zone, struct page *page, unsigned int order, int migratetype);
__END_DECLS

// The free path's test before it offers a block to compaction: only a
// task in direct compaction has a claim.
static __always_inline bool compaction_capture_wanted(void)
{
	return unlikely(get_current()->capture_control != nullptr);
}

// The zone lock masks IRQs on this build.
#define zone_lock_irqsave(zone, flags) spin_lock_irqsave(&(zone)->lock, flags)
#define zone_unlock_irqrestore(zone, flags) spin_unlock_irqrestore(&(zone)->lock, flags)

// The pageblock's migrate type, read inline on the hot paths.
static __always_inline unsigned long zone_pfnblock_migratetype(const struct zone *zone, unsigned long pfn)
{
	// The pageblock's index from the zone's first pageblock: pfn is in the
	// zone, so the difference of the two block numbers is that index.
	unsigned long bitidx =
		((pfn >> pageblock_order) - (zone->zone_start_pfn >> pageblock_order)) * NR_PAGEBLOCK_BITS;
	unsigned long word = READ_ONCE(zone->pageblock_flags[bitidx / 32]);
	return (word >> (bitidx % 32)) & MIGRATETYPE_MASK;
}

// The same for a page of the zone, from its memory-map entry: no frame
// number needed.
static __always_inline unsigned long zone_page_block_migratetype(const struct zone *zone, const struct page *page)
{
	unsigned long bitidx =
		(((unsigned long)page - zone->pageblock_map) / (sizeof(struct page) << pageblock_order)) *
		NR_PAGEBLOCK_BITS;
	unsigned long word = READ_ONCE(zone->pageblock_flags[bitidx / 32]);
	return (word >> (bitidx % 32)) & MIGRATETYPE_MASK;
}

static __always_inline unsigned long get_pfnblock_migratetype(struct page *page, unsigned long pfn)
{
	return zone_pfnblock_migratetype(page_zone(page), pfn);
}

static __always_inline unsigned long get_pageblock_migratetype(struct page *page)
{
	return get_pfnblock_migratetype(page, page_to_pfn(page));
}

inline bool is_migrate_highatomic(int mt)
{
	return mt == MIGRATE_HIGHATOMIC;
}

inline unsigned int buddy_order(const struct page *page)
{
	return (unsigned int)page_private(page);
}

inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype)
{
	struct free_area *area = &zone->free_area[order];
	list_add(&page->lru, &area->free_list[migratetype]);
	area->nr_free++;
}

inline void add_to_free_list_tail(struct page *page, struct zone *zone, unsigned int order, int migratetype)
{
	struct free_area *area = &zone->free_area[order];
	list_add_tail(&page->lru, &area->free_list[migratetype]);
	area->nr_free++;
}

inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype)
{
	list_move_tail(&page->lru, &zone->free_area[order].free_list[migratetype]);
}

inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	return list_first_entry_or_null(&area->free_list[migratetype], struct page, lru);
}

inline bool free_area_empty(struct free_area *area, int migratetype)
{
	return list_empty(&area->free_list[migratetype]);
}

inline bool page_expected_state(struct page *page, unsigned long check_flags)
{
	if (unlikely(atomic_read(&page->_mapcount) != -1))
		return false;
	if (unlikely((unsigned long)page->mapping | (unsigned long)page_ref_count(page) | (page->flags & check_flags)))
		return false;
	return true;
}

// The new-page check with its common outcome inline: 0 for a clean page,
// else the report (check_new_page) and 1.
static __always_inline int check_new_page_fast(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return 0;
	return check_new_page(page);
}

// Writes nr (at least 1) descriptors from page on as a fresh memory map
// holds them: every field clear but flags as given, reference count 1,
// _mapcount -1 and lru an empty list.  This runs for every page of RAM at
// boot, so each descriptor is one eight-register store.
static __always_inline void init_page_descs(struct page *page, unsigned long nr, unsigned long flags)
{
	static_assert(sizeof(struct page) == 32 && offsetof(struct page, flags) == 0 &&
			      offsetof(struct page, lru) == 4 && offsetof(struct page, index) == 16,
		      "the store below writes the words in this order");
	register unsigned long w0 asm("r3") = flags;
	register unsigned long w1 asm("r4");	    // lru.next
	register unsigned long w2 asm("r5");	    // lru.prev
	register unsigned long w3 asm("r6") = 0;    // mapping
	register unsigned long w4 asm("r7") = 0;    // index
	register unsigned long w5 asm("r8") = 0;    // private
	register unsigned long w6 asm("r9") = -1UL; // _mapcount
	register unsigned long w7 asm("r10") = 1;   // _refcount
	struct page *end = page + nr;
	asm volatile("1:	add	%1, %0, #4\n"
		     "	mov	%2, %1\n"
		     "	stmia	%0!, {%3, %1, %2, %4, %5, %6, %7, %8}\n"
		     "	cmp	%0, %9\n"
		     "	blo	1b\n"
		     : "+r"(page), "=&r"(w1), "=&r"(w2)
		     : "r"(w0), "r"(w3), "r"(w4), "r"(w5), "r"(w6), "r"(w7), "r"(end)
		     : "cc", "memory");
}

// The voluntary preemption point the allocators offer a request that may
// block.  _cond_resched acts only when a reschedule is pending, so the call
// is made only then; the test is a few instructions on the fast paths.
static __always_inline void alloc_resched_point(void)
{
	if (unlikely(test_thread_flag(TIF_NEED_RESCHED)))
		_cond_resched();
}
