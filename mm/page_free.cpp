// Returning pages to the buddy allocator: reference drops, the checks that a
// freed page is clean, merging with free buddies, the per-CPU lists with
// their batched drains, and the bad-page report with its descriptor dump.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/sprintf.h>
#include <ovrin/swap.h>
#include <ovrin/trace_kmem.h>
#include <ovrin/workqueue.h>

namespace {

// The bad-page report throttle: a burst of 60, then one burst a minute.
unsigned long bad_page_resume;
unsigned long bad_page_nr_shown;
unsigned long bad_page_nr_unshown;

struct pcpu_drain {
	struct zone *zone;
	struct work_struct work;
};
pcpu_drain pcpu_drain_state;

const char *page_bad_reason(struct page *page, unsigned long flags, const char *flags_reason)
{
	const char *reason = nullptr;
	if (unlikely(atomic_read(&page->_mapcount) != -1))
		reason = "nonzero mapcount";
	if (unlikely(page->mapping != nullptr))
		reason = "non-NULL mapping";
	if (unlikely(page_ref_count(page) != 0))
		reason = "nonzero _refcount";
	if (unlikely(page->flags & flags))
		reason = flags_reason;
	return reason;
}

// 0 when the page is clean for freeing; otherwise reports it and returns 1.
int check_free_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return 0;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"));
	return 1;
}

// Readies a block for the free lists; false when a page of it is bad (the
// block then stays out of circulation).  may_clear false: the caller has
// seen init_on_free off.
__always_inline bool free_pages_prepare(struct page *page, unsigned int order, bool check_free, bool may_clear = true)
{
	int bad = 0;

	trace_mm_page_free(page, order);

	if (unlikely(order)) {
		bool compound = PageCompound(page);
		for (unsigned int i = 1; i < (1U << order); i++) {
			struct page *p = page + i;
			if (compound) {
				p->mapping = nullptr;
				clear_compound_head(p);
			}
			if (unlikely(check_free_page(p))) {
				bad++;
				continue;
			}
			p->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
			set_page_private(p, 0);
		}
	}
	// Anonymous and movable tags are not a mapping to complain about.
	if ((unsigned long)page->mapping & 3)
		page->mapping = nullptr;
	if (check_free)
		bad += check_free_page(page);
	if (bad)
		return false;

	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	// The owner's word goes with the owner (a slab's counters share it):
	// a page that merges under a buddy keeps it until it is handed out
	// again as a tail, and only a block's head is cleared on allocation.
	set_page_private(page, 0);
	if (may_clear && init_on_free) {
		for (unsigned int i = 0; i < (1U << order); i++)
			clear_highpage(page + i);
	}
	return true;
}

// Whether buddy heads a free block of exactly this order in page's zone.
inline bool page_is_buddy(struct page *page, struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	return page_zonenum(page) == page_zonenum(buddy);
}

// Whether the block just freed will likely merge further once its buddy at
// order + 1 comes back: then it belongs at the tail, away from allocations.
bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page, unsigned int order)
{
	if (order >= MAX_ORDER - 2)
		return false;
	unsigned long combined_pfn = buddy_pfn & pfn;
	struct page *higher_page = page + (combined_pfn - pfn);
	unsigned long higher_buddy_pfn = combined_pfn ^ (1UL << (order + 1));
	struct page *higher_buddy = higher_page + (higher_buddy_pfn - combined_pfn);
	// Below order 9 the higher buddy lies in the same pageblock, which
	// the memory map always covers.
	return page_is_buddy(higher_page, higher_buddy, order + 1);
}

// migratetype is the pageblock's, as recorded in page->index; pcp is the
// zone's per-CPU set (fixed once the zone is set up).  Interrupts are off.
__always_inline void free_unref_page_commit_to(struct page *page, struct zone *zone, struct per_cpu_pages *pcp,
					       int migratetype)
{
	__count_vm_event(PGFREE);
	// High-atomic pages pass through the movable list; their recorded type
	// sends them back to the reserve when drained.
	if (migratetype >= MIGRATE_PCPTYPES)
		migratetype = MIGRATE_MOVABLE;
	list_add(&page->lru, &pcp->lists[migratetype]);
	pcp->count++;
	if (pcp->count >= pcp->high)
		free_pcppages_bulk(zone, READ_ONCE(pcp->batch), pcp);
}

__always_inline void free_unref_page_commit(struct page *page, struct zone *zone, int migratetype)
{
	free_unref_page_commit_to(page, zone, &zone->pageset->pcp, migratetype);
}

// Order-0 free through the per-CPU list; the check waits until the page
// leaves the list.  The zone and its per-CPU set are found once, before
// interrupts go off.
__always_inline void free_unref_page_inline(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	if (unlikely(!free_pages_prepare(page, 0, false)))
		return;
	struct zone *zone = page_zone(page);
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	int migratetype = (int)zone_pfnblock_migratetype(zone, pfn);
	page->index = (unsigned long)migratetype;
	unsigned long flags = arch_local_irq_save();
	free_unref_page_commit_to(page, zone, pcp, migratetype);
	arch_local_irq_restore(flags);
}

// The last reference to a single page dropped and the page put on the
// per-CPU list in one section with interrupts masked: on this one processor
// nothing can take or drop a reference in between, so the count is read,
// checked and cleared plainly.  False, nothing done, when the reference is
// not the last (or the count is already zero: the general path reports
// it).  Pages cleared as they are freed (init_on_free) go the general way,
// which clears them with interrupts on.
__always_inline bool free_last_page_ref_fast(struct page *page)
{
	unsigned long flags = arch_local_irq_save();
	if (unlikely(page_ref_count(page) != 1)) {
		arch_local_irq_restore(flags);
		return false;
	}
	set_page_count(page, 0);
	free_pages_prepare(page, 0, false, false);
	struct zone *zone = page_zone(page);
	int migratetype = (int)zone_page_block_migratetype(zone, page);
	page->index = (unsigned long)migratetype;
	free_unref_page_commit_to(page, zone, &zone->pageset->pcp, migratetype);
	arch_local_irq_restore(flags);
	return true;
}

// Puts a block that passed its checks on the buddy free lists.
void free_prepared_block(struct page *page, unsigned long pfn, unsigned int order, fpi_t fpi_flags)
{
	int migratetype = (int)get_pfnblock_migratetype(page, pfn);
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	__count_vm_events(PGFREE, 1L << order);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
}

void drain_local_pages_wq(struct work_struct *work)
{
	pcpu_drain *drain = container_of(work, pcpu_drain, work);
	drain_local_pages(drain->zone);
}

__cold void dump_words(const char *prefix, const struct page *page)
{
	const u32 *w = reinterpret_cast<const u32 *>(page);
	printk(KERN_WARNING "%s%08x %08x %08x %08x %08x %08x %08x %08x\n", prefix, w[0], w[1], w[2], w[3], w[4], w[5],
	       w[6], w[7]);
}

} // namespace

extern "C" {

// Serialises the drains of every CPU's lists.
DEFINE_MUTEX(pcpu_drain_mutex);

void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	list_del(&page->lru);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	zone->free_area[order].nr_free--;
}

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags)
{
	unsigned long buddy_pfn = 0;
	unsigned long combined_pfn;
	struct page *buddy;
	bool to_tail;

	__mod_zone_freepage_state(zone, 1L << order, migratetype);

	while (order < MAX_ORDER - 1) {
		if (compaction_capture_wanted() && compaction_capture(zone, page, order, migratetype)) {
			__mod_zone_freepage_state(zone, -(1L << order), migratetype);
			return;
		}
		buddy_pfn = pfn ^ (1UL << order);
		buddy = page + (buddy_pfn - pfn);
		if (!page_is_buddy(page, buddy, order))
			break;
		del_page_from_free_list(buddy, zone, order);
		combined_pfn = buddy_pfn & pfn;
		page = page + (combined_pfn - pfn);
		pfn = combined_pfn;
		order++;
	}

	set_buddy_order(page, order);

	if (fpi_flags & FPI_TO_TAIL)
		to_tail = true;
	else
		to_tail = buddy_pfn && buddy_merge_likely(pfn, buddy_pfn, page, order);

	if (to_tail)
		add_to_free_list_tail(page, zone, order, migratetype);
	else
		add_to_free_list(page, zone, order, migratetype);
}

int check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return 0;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP, "PAGE_FLAGS_CHECK_AT_PREP flag(s) set"));
	return 1;
}

__cold void bad_page(struct page *page, const char *reason)
{
	if (bad_page_nr_shown == 60) {
		if (time_before(jiffies, bad_page_resume)) {
			bad_page_nr_unshown++;
			goto out;
		}
		if (bad_page_nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n", bad_page_nr_unshown);
			bad_page_nr_unshown = 0;
		}
		bad_page_nr_shown = 0;
	}
	if (bad_page_nr_shown++ == 0)
		bad_page_resume = jiffies + 60 * HZ;

	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current_comm(), page_to_pfn(page));
	__dump_page(page, reason);
	print_modules();
	dump_stack();
out:
	// A bad page's type, if any, is meaningless now.
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

__cold void __dump_page(struct page *page, const char *reason)
{
	struct page *head = compound_head(page);
	struct address_space *mapping;
	bool compound;
	int mapcount;
	const char *type = "";

	if (page->flags == ~0UL) {
		printk(KERN_WARNING "page:%px is uninitialized and poisoned", page);
		goto hex_only;
	}

	if (page < head || page >= head + MAX_ORDER_NR_PAGES) {
		// The head pointer is garbage: describe the page on its own.
		unsigned long m = (unsigned long)page->mapping;
		mapping = (m & 1) ? nullptr : (struct address_space *)(m & ~3UL);
		head = page;
		compound = false;
	} else {
		mapping = page_mapping(page);
		compound = PageCompound(page);
	}

	if (PageSlab(head))
		mapcount = 0;
	else if (!compound)
		mapcount = atomic_read(&page->_mapcount) + 1;
	else
		mapcount = atomic_read(&page->_mapcount) + 1 + atomic_read(compound_mapcount_ptr(head)) + 1;

	printk(KERN_WARNING "page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page,
	       page_ref_count(head), mapcount, mapping, page->index, page_to_pfn(page));
	if (compound) {
		if (compound_order(head) >= 2)
			printk(KERN_WARNING "head:%p order:%u compound_mapcount:%d compound_pincount:%d\n", head,
			       compound_order(head), atomic_read(compound_mapcount_ptr(head)) + 1,
			       atomic_read(compound_pincount_ptr(head)));
		else
			printk(KERN_WARNING "head:%p order:%u compound_mapcount:%d\n", head, compound_order(head),
			       atomic_read(compound_mapcount_ptr(head)) + 1);
	}
	if ((unsigned long)head->mapping & 1)
		type = "anon ";
	else if (mapping)
		dump_mapping(mapping);
	printk(KERN_WARNING "%sflags: %#lx(%pGp)%s\n", type, head->flags, &head->flags, "");

hex_only:
	dump_words("raw: ", page);
	if (head != page)
		dump_words("head: ", head);
	if (reason)
		printk(KERN_WARNING "page dumped because: %s\n", reason);
}

__cold void dump_page(struct page *page, const char *reason)
{
	__dump_page(page, reason);
}

void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long pfn = page_to_pfn(page);
	if (!free_pages_prepare(page, order, true))
		return;
	free_prepared_block(page, pfn, order, fpi_flags);
}

void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned int nr_pages = 1U << order;
	struct page *p = page, *end = page + nr_pages;
	bool clean = false;

	// Boot hands every page of RAM over through here, so the common case is
	// one pass: reserved cleared, the count dropped, and the free check
	// with the flag clearing it leads to.  Anything unusual (a page that
	// fails the check, a compound block, pages to poison) takes the
	// general path, which checks again and reports.
	if (likely(!init_on_free && !PageCompound(page))) {
		for (; p < end; p++) {
			unsigned long flags = p->flags;
			unsigned long unclean = (flags & (PAGE_FLAGS_CHECK_AT_FREE & ~(1UL << PG_reserved))) |
						(unsigned long)p->mapping |
						(unsigned long)(atomic_read(&p->_mapcount) + 1);
			set_page_count(p, 0);
			if (unlikely(unclean))
				break;
			p->flags = flags & ~PAGE_FLAGS_CHECK_AT_PREP;
		}
		clean = p == end;
	}
	for (; p < end; p++) {
		__ClearPageReserved(p);
		set_page_count(p, 0);
	}
	atomic_long_add(nr_pages, &page_zone(page)->managed_pages);
	if (likely(clean))
		free_prepared_block(page, page_to_pfn(page), order, FPI_TO_TAIL);
	else
		__free_pages_ok(page, order, FPI_TO_TAIL);
}

void free_unref_page(struct page *page)
{
	free_unref_page_inline(page);
}

void free_unref_page_list(struct list_head *list)
{
	struct page *page, *next;
	int batch_count = 0;

	list_for_each_entry_safe(page, next, list, lru) {
		unsigned long pfn = page_to_pfn(page);
		if (!free_pages_prepare(page, 0, false)) {
			list_del(&page->lru);
			continue;
		}
		page->index = get_pfnblock_migratetype(page, pfn);
	}

	unsigned long flags = arch_local_irq_save();
	list_for_each_entry_safe(page, next, list, lru) {
		trace_mm_page_free_batched(page);
		free_unref_page_commit(page, page_zone(page), (int)page->index);
		// Bound the time with IRQs masked.
		if (++batch_count == 32) {
			arch_local_irq_restore(flags);
			batch_count = 0;
			flags = arch_local_irq_save();
		}
	}
	arch_local_irq_restore(flags);
}

void free_the_page(struct page *page, unsigned int order)
{
	if (order == 0)
		free_unref_page_inline(page);
	else
		__free_pages_ok(page, order, FPI_NONE);
}

} // extern "C"

namespace {

// __free_pages but for its fast path, out of line, so that the fast path
// keeps nothing for it.
noinline void free_pages_other(struct page *page, unsigned int order)
{
	// A page nobody holds is already free (or was never allocated):
	// dropping a reference again would put it on a free list twice.
	if (unlikely(page_ref_count(page) <= 0)) {
		bad_page(page, "freeing a page with zero _refcount");
		return;
	}
	if (put_page_testzero(page)) {
		if (likely(order == 0))
			free_unref_page_inline(page);
		else
			__free_pages_ok(page, order, FPI_NONE);
	} else if (!PageHead(page)) {
		// Someone else holds the first page: give back the rest now.
		while (order-- > 0)
			free_the_page(page + (1U << order), order);
	}
}

} // namespace

extern "C" {

void __free_pages(struct page *page, unsigned int order)
{
	if (likely(order == 0) && likely(!init_on_free) && likely(free_last_page_ref_fast(page)))
		return;
	free_pages_other(page, order);
}
EXPORT_SYMBOL_GPL(__free_pages);

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}

void free_compound_page(struct page *page)
{
	__free_pages_ok(page, compound_order(page), FPI_NONE);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);
	while (addr < end) {
		free_page(addr);
		addr += PAGE_SIZE;
	}
}

void free_contig_range(unsigned long pfn, unsigned int nr_pages)
{
	unsigned int count = 0;
	for (; nr_pages--; pfn++) {
		struct page *page = pfn_to_page(pfn);
		count += page_count(page) != 1;
		__free_page(page);
	}
	WARN(count != 0, "%d pages are still in use!\n", count);
}

void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp)
{
	int migratetype = 0;
	int batch_free = 0;
	LIST_HEAD(head);
	struct page *page, *tmp;

	if (count > pcp->count)
		count = pcp->count;
	while (count > 0) {
		struct list_head *list;
		// Round-robin over the lists, so no type is starved of drains.
		do {
			batch_free++;
			if (++migratetype == MIGRATE_PCPTYPES)
				migratetype = 0;
			list = &pcp->lists[migratetype];
		} while (list_empty(list));

		// Only one list holds pages: drain it all from here.
		if (batch_free == MIGRATE_PCPTYPES)
			batch_free = count;

		do {
			page = list_last_entry(list, struct page, lru);
			list_del(&page->lru);
			pcp->count--;
			if (unlikely(check_free_page(page)))
				continue;
			list_add_tail(&page->lru, &head);
		} while (--count && --batch_free && !list_empty(list));
	}

	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	list_for_each_entry_safe(page, tmp, &head, lru) {
		int mt = (int)page->index;
		__free_one_page(page, page_to_pfn(page), zone, 0, mt, FPI_NONE);
		trace_mm_page_pcpu_drain(page, 0, mt);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	unsigned long flags = arch_local_irq_save();
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	if (pcp->count)
		free_pcppages_bulk(zone, pcp->count, pcp);
	arch_local_irq_restore(flags);
}

void drain_pages(unsigned int cpu)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	if (zone)
		drain_pages_zone(0, zone);
	else
		drain_pages(0);
}

void drain_all_pages(struct zone *zone)
{
	if (WARN_ON_ONCE(!mm_percpu_wq))
		return;
	// A drain of every zone already running does our work too.
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}
	pcpu_drain_state.zone = zone;
	INIT_WORK(&pcpu_drain_state.work, drain_local_pages_wq);
	queue_work_on(0, mm_percpu_wq, &pcpu_drain_state.work);
	flush_work(&pcpu_drain_state.work);
	mutex_unlock(&pcpu_drain_mutex);
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	lru_add_drain_cpu((int)cpu);
	drain_pages(cpu);
	return 0;
}

bool is_free_buddy_page(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	unsigned long flags = arch_local_irq_save();
	bool found = false;
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		struct page *page_head = page - (pfn & ((1UL << order) - 1));
		if (PageBuddy(page_head) && buddy_order(page_head) >= order) {
			found = true;
			break;
		}
	}
	arch_local_irq_restore(flags);
	return found;
}

struct page *has_unmovable_pages(struct zone *zone, struct page *page, int migratetype, int flags)
{
	unsigned long pfn = page_to_pfn(page);
	unsigned long end = (pfn | (pageblock_nr_pages - 1)) + 1;
	for (; pfn < end; pfn++) {
		page = pfn_to_page(pfn);
		if (PageReserved(page))
			return page;
		if (zone_idx(zone) == ZONE_MOVABLE)
			continue;
		if (!page_ref_count(page)) {
			if (PageBuddy(page))
				pfn += (1UL << buddy_order(page)) - 1;
			continue;
		}
		if ((flags & 1) && PageOffline(page))
			continue;
		if (((unsigned long)page->mapping & 3) == 2 || PageLRU(compound_head(page)))
			continue;
		return page;
	}
	return nullptr;
}

void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	__free_one_page(page, page_to_pfn(page), page_zone(page), order, mt, FPI_SKIP_REPORT | FPI_TO_TAIL);
}

} // extern "C"
