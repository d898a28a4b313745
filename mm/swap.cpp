// The LRU lists of the node: pages reach and move between them in batches
// of 15 through per-CPU vectors, are aged by two touches, and leave them
// when their last reference goes; reclaim's cost counters and the swap
// cluster size.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/printk.h>
#include <ovrin/swap.h>
#include <ovrin/trace_mm.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>

extern "C" {
int page_cluster;
}

namespace {

// Pages handled per hold of the LRU lock: interrupts stay masked no
// longer.
constexpr unsigned int SWAP_CLUSTER_MAX = 32;

struct lru_pvecs_t {
	struct pagevec lru_add;
	struct pagevec lru_deactivate_file;
	struct pagevec lru_deactivate;
	struct pagevec lru_lazyfree;
};

// One CPU: one set.  The rotate vector is filled from interrupts, so it
// is only touched with them masked.
constinit lru_pvecs_t lru_pvecs = {};
constinit struct pagevec lru_rotate = {};

using move_fn_t = void (*)(struct page *page, struct lruvec *lruvec, void *arg);

void update_lru_size(struct lruvec *, enum lru_list lru, struct page *page, long nr)
{
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(int(NR_LRU_BASE) + int(lru)), nr);
	mod_zone_page_state(page_zone(page), (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + int(lru)), nr);
}

__always_inline bool page_evictable_inline(struct page *page)
{
	return !mapping_unevictable(page_mapping_inline(page)) && !PageMlocked(page);
}

// update_lru_size for nr pages of one zone's list, with interrupts masked
// (under the LRU lock): plain stores make the atomic counters' changes.
__always_inline void lru_size_add_irqs_off(struct zone *zone, enum lru_list lru, long nr)
{
	auto add = [nr](atomic_long_t *v) { atomic_long_set(v, atomic_long_read(v) + nr); };
	struct pglist_data *pgdat = zone->zone_pgdat;
	int node_item = int(NR_LRU_BASE) + int(lru), zone_item = int(NR_ZONE_LRU_BASE) + int(lru);
	add(&pgdat->vm_stat[node_item]);
	add(&vm_node_stat[node_item]);
	add(&zone->vm_stat[zone_item]);
	add(&vm_zone_stat[zone_item]);
}

void add_page_to_lru_list(struct page *page, struct lruvec *lruvec, enum lru_list lru)
{
	update_lru_size(lruvec, lru, page, 1);
	list_add(&page->lru, &lruvec->lists[lru]);
}

void add_page_to_lru_list_tail(struct page *page, struct lruvec *lruvec, enum lru_list lru)
{
	update_lru_size(lruvec, lru, page, 1);
	list_add_tail(&page->lru, &lruvec->lists[lru]);
}

void del_page_from_lru_list(struct page *page, struct lruvec *lruvec, enum lru_list lru)
{
	list_del(&page->lru);
	update_lru_size(lruvec, lru, page, -1);
}

// The list a page leaves, with its list flag cleared on the way.
enum lru_list page_off_lru(struct page *page)
{
	if (PageUnevictable(page)) {
		__ClearPageUnevictable(page);
		return LRU_UNEVICTABLE;
	}
	enum lru_list lru = page_lru_base_type(page);
	if (PageActive(page)) {
		__ClearPageActive(page);
		lru = (enum lru_list)(lru + 1);
	}
	return lru;
}

struct lruvec *node_lruvec(struct page *page)
{
	return mem_cgroup_page_lruvec(page, page_pgdat(page));
}

void pagevec_lru_move_fn(struct pagevec *pvec, move_fn_t move_fn, void *arg)
{
	struct pglist_data *pgdat = nullptr;
	unsigned long flags = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		struct pglist_data *pagepgdat = page_pgdat(page);
		if (pagepgdat != pgdat) {
			if (pgdat)
				spin_unlock_irqrestore(&pgdat->lru_lock, flags);
			pgdat = pagepgdat;
			spin_lock_irqsave(&pgdat->lru_lock, flags);
		}
		move_fn(page, mem_cgroup_page_lruvec(page, pgdat), arg);
	}
	if (pgdat)
		spin_unlock_irqrestore(&pgdat->lru_lock, flags);
	release_pages(pvec->pages, int(pvec->nr));
	pagevec_reinit(pvec);
}

void move_tail_fn(struct page *page, struct lruvec *lruvec, void *arg)
{
	if (PageLRU(page) && !PageUnevictable(page)) {
		del_page_from_lru_list(page, lruvec, page_lru(page));
		ClearPageActive(page);
		add_page_to_lru_list_tail(page, lruvec, page_lru(page));
		(*static_cast<int *>(arg))++;
	}
}

void pagevec_move_tail(struct pagevec *pvec)
{
	int pgmoved = 0;
	pagevec_lru_move_fn(pvec, move_tail_fn, &pgmoved);
	count_vm_events(PGROTATED, pgmoved);
}

void deactivate_file_fn(struct page *page, struct lruvec *lruvec, void *)
{
	// A mapped page is in use: it stays where it is.
	if (!PageLRU(page) || PageUnevictable(page) || page_mapped(page))
		return;
	bool active = PageActive(page);
	enum lru_list lru = page_lru_base_type(page);
	del_page_from_lru_list(page, lruvec, (enum lru_list)(lru + active));
	ClearPageActive(page);
	ClearPageReferenced(page);
	if (PageWriteback(page) || PageDirty(page)) {
		// Writeback's end rotates it to the tail.
		add_page_to_lru_list(page, lruvec, lru);
		SetPageReclaim(page);
	} else {
		add_page_to_lru_list_tail(page, lruvec, lru);
		count_vm_event(PGROTATED);
	}
	if (active)
		count_vm_event(PGDEACTIVATE);
}

void deactivate_fn(struct page *page, struct lruvec *lruvec, void *)
{
	if (PageLRU(page) && PageActive(page) && !PageUnevictable(page)) {
		enum lru_list lru = page_lru_base_type(page);
		del_page_from_lru_list(page, lruvec, (enum lru_list)(lru + 1));
		ClearPageActive(page);
		ClearPageReferenced(page);
		add_page_to_lru_list(page, lruvec, lru);
		count_vm_event(PGDEACTIVATE);
	}
}

bool lazyfree_candidate(struct page *page)
{
	return PageLRU(page) && PageAnon(page) && PageSwapBacked(page) && !PageSwapCache(page) &&
	       !PageUnevictable(page);
}

void lazyfree_fn(struct page *page, struct lruvec *lruvec, void *)
{
	if (!lazyfree_candidate(page))
		return;
	bool active = PageActive(page);
	del_page_from_lru_list(page, lruvec, (enum lru_list)(LRU_INACTIVE_ANON + active));
	ClearPageActive(page);
	ClearPageReferenced(page);
	// Clean, it is now freed without being written anywhere.
	ClearPageSwapBacked(page);
	add_page_to_lru_list(page, lruvec, LRU_INACTIVE_FILE);
	count_vm_event(PGLAZYFREE);
}

void activate_page(struct page *page)
{
	struct pglist_data *pgdat = page_pgdat(page);
	spin_lock_irq(&pgdat->lru_lock);
	if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
		enum lru_list lru = page_lru_base_type(page);
		del_page_from_lru_list(page, lruvec, lru);
		SetPageActive(page);
		add_page_to_lru_list(page, lruvec, (enum lru_list)(lru + 1));
		trace_mm_lru_activate(page);
		count_vm_event(PGACTIVATE);
	}
	spin_unlock_irq(&pgdat->lru_lock);
}

// The page waits in this CPU's add vector: it enters the active list.
void lru_cache_activate_page(struct page *page)
{
	struct pagevec *pvec = &lru_pvecs.lru_add;
	for (int i = int(pagevec_count(pvec)) - 1; i >= 0; i--) {
		if (pvec->pages[i] == page) {
			SetPageActive(page);
			break;
		}
	}
}

void queue(struct pagevec *pvec, struct page *page, move_fn_t fn)
{
	if (!pagevec_add(pvec, page) || PageCompound(page))
		pagevec_lru_move_fn(pvec, fn, nullptr);
}

void put_compound_page(struct page *page)
{
	__page_cache_release(page);
	destroy_compound_page(page);
}

// The add flush: for every page of the vector, the flag changes, the
// choice of list and the insertion, under one hold of the lock.  With interrupts masked nothing else can look at a
// page's flags or at the counters in between, so the flags change with
// plain stores and the lists' size counters change once per run of pages
// bound for the same list of the same zone, by the run's length: the sums
// every insertion adds, in place before the lock is dropped.
void lru_add_batch(struct pagevec *pvec)
{
	struct pglist_data *pgdat = nullptr;
	unsigned long flags = 0;
	struct zone *run_zone = nullptr;
	enum lru_list run_lru = LRU_INACTIVE_ANON;
	long run = 0;
	auto end_run = [&] {
		if (run) {
			lru_size_add_irqs_off(run_zone, run_lru, run);
			run = 0;
		}
	};
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		struct pglist_data *pagepgdat = page_pgdat(page);
		if (pagepgdat != pgdat) {
			end_run();
			if (pgdat)
				spin_unlock_irqrestore(&pgdat->lru_lock, flags);
			pgdat = pagepgdat;
			spin_lock_irqsave(&pgdat->lru_lock, flags);
		}
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
		bool was_unevictable = PageUnevictable(page);
		__ClearPageUnevictable(page);
		__SetPageLRU(page);
		enum lru_list lru;
		if (likely(page_evictable_inline(page))) {
			lru = page_lru(page);
			if (was_unevictable)
				count_vm_event(UNEVICTABLE_PGRESCUED);
		} else {
			lru = LRU_UNEVICTABLE;
			__ClearPageActive(page);
			__SetPageUnevictable(page);
			if (!was_unevictable)
				count_vm_event(UNEVICTABLE_PGCULLED);
		}
		struct zone *zone = page_zone(page);
		if (zone != run_zone || lru != run_lru) {
			end_run();
			run_zone = zone;
			run_lru = lru;
		}
		run++;
		list_add(&page->lru, &lruvec->lists[lru]);
		trace_mm_lru_insertion(page, lru);
	}
	end_run();
	if (pgdat)
		spin_unlock_irqrestore(&pgdat->lru_lock, flags);
	release_pages(pvec->pages, int(pvec->nr));
	pagevec_reinit(pvec);
}

__always_inline void lru_cache_add_inline(struct page *page)
{
	get_page(page);
	struct pagevec *pvec = &lru_pvecs.lru_add;
	if (!pagevec_add(pvec, page) || PageCompound(page))
		lru_add_batch(pvec);
}

} // namespace

extern "C" {

void __pagevec_lru_add(struct pagevec *pvec)
{
	lru_add_batch(pvec);
}

void lru_cache_add(struct page *page)
{
	lru_cache_add_inline(page);
}

void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma)
{
	bool unevictable = (vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED;
	if (unlikely(unevictable) && !TestSetPageMlocked(page)) {
		mod_zone_page_state(page_zone(page), NR_MLOCK, 1);
		count_vm_event(UNEVICTABLE_PGMLOCKED);
	}
	lru_cache_add_inline(page);
}

void mark_page_accessed(struct page *page)
{
	page = compound_head(page);
	if (!PageReferenced(page)) {
		SetPageReferenced(page);
		return;
	}
	if (PageUnevictable(page) || PageActive(page))
		return;
	// The second touch of an inactive page activates it.
	if (PageLRU(page))
		activate_page(page);
	else
		lru_cache_activate_page(page);
	ClearPageReferenced(page);
	workingset_activation(page);
}

void rotate_reclaimable_page(struct page *page)
{
	if (PageLocked(page) || PageDirty(page) || PageUnevictable(page) || !PageLRU(page))
		return;
	get_page(page);
	unsigned long flags = arch_local_irq_save();
	if (!pagevec_add(&lru_rotate, page) || PageCompound(page))
		pagevec_move_tail(&lru_rotate);
	arch_local_irq_restore(flags);
}

void deactivate_file_page(struct page *page)
{
	if (PageUnevictable(page))
		return;
	// A page on its way to the allocator is left alone.
	if (!atomic_inc_not_zero(&compound_head(page)->_refcount))
		return;
	queue(&lru_pvecs.lru_deactivate_file, page, deactivate_file_fn);
}

void deactivate_page(struct page *page)
{
	if (PageLRU(page) && PageActive(page) && !PageUnevictable(page)) {
		get_page(page);
		queue(&lru_pvecs.lru_deactivate, page, deactivate_fn);
	}
}

void mark_page_lazyfree(struct page *page)
{
	if (lazyfree_candidate(page)) {
		get_page(page);
		queue(&lru_pvecs.lru_lazyfree, page, lazyfree_fn);
	}
}

void lru_note_cost(struct lruvec *lruvec, bool file, unsigned int nr_pages)
{
	if (file)
		lruvec->file_cost += nr_pages;
	else
		lruvec->anon_cost += nr_pages;
	struct pglist_data *pgdat = &contig_page_data;
	unsigned long lrusize = node_page_state(pgdat, NR_INACTIVE_ANON) + node_page_state(pgdat, NR_ACTIVE_ANON) +
				node_page_state(pgdat, NR_INACTIVE_FILE) + node_page_state(pgdat, NR_ACTIVE_FILE);
	// Old costs decay so that recent work decides.
	if (lruvec->file_cost + lruvec->anon_cost > lrusize / 4) {
		lruvec->file_cost /= 2;
		lruvec->anon_cost /= 2;
	}
}

void lru_note_cost_page(struct page *page)
{
	lru_note_cost(node_lruvec(page), page_is_file_lru(page), compound_nr(page));
}

void lru_add_drain_cpu(int)
{
	if (pagevec_count(&lru_pvecs.lru_add))
		__pagevec_lru_add(&lru_pvecs.lru_add);
	if (pagevec_count(&lru_rotate)) {
		unsigned long flags = arch_local_irq_save();
		pagevec_move_tail(&lru_rotate);
		arch_local_irq_restore(flags);
	}
	if (pagevec_count(&lru_pvecs.lru_deactivate_file))
		pagevec_lru_move_fn(&lru_pvecs.lru_deactivate_file, deactivate_file_fn, nullptr);
	if (pagevec_count(&lru_pvecs.lru_deactivate))
		pagevec_lru_move_fn(&lru_pvecs.lru_deactivate, deactivate_fn, nullptr);
	if (pagevec_count(&lru_pvecs.lru_lazyfree))
		pagevec_lru_move_fn(&lru_pvecs.lru_lazyfree, lazyfree_fn, nullptr);
}

void lru_add_drain(void)
{
	lru_add_drain_cpu(0);
}

void lru_add_drain_all(void)
{
	lru_add_drain_cpu(0);
}

void lru_add_drain_cpu_zone(struct zone *zone)
{
	lru_add_drain_cpu(0);
	drain_local_pages(zone);
}

void __page_cache_release(struct page *page)
{
	if (PageLRU(page)) {
		struct pglist_data *pgdat = page_pgdat(page);
		unsigned long flags;
		spin_lock_irqsave(&pgdat->lru_lock, flags);
		__ClearPageLRU(page);
		del_page_from_lru_list(page, mem_cgroup_page_lruvec(page, pgdat), page_off_lru(page));
		spin_unlock_irqrestore(&pgdat->lru_lock, flags);
	}
	__ClearPageWaiters(page);
}

void __put_page(struct page *page)
{
	if (unlikely(PageCompound(page))) {
		put_compound_page(page);
		return;
	}
	__page_cache_release(page);
	free_unref_page(page);
}

void release_pages(struct page **pages, int nr)
{
	LIST_HEAD(pages_to_free);
	struct pglist_data *locked_pgdat = nullptr;
	unsigned long flags = 0;
	unsigned int lock_batch = 0;
	for (int i = 0; i < nr; i++) {
		if (locked_pgdat && ++lock_batch == SWAP_CLUSTER_MAX) {
			spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
			locked_pgdat = nullptr;
		}
		struct page *page = compound_head(pages[i]);
		if (!put_page_testzero(page))
			continue;
		if (PageCompound(page)) {
			if (locked_pgdat) {
				spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
				locked_pgdat = nullptr;
			}
			put_compound_page(page);
			continue;
		}
		if (PageLRU(page)) {
			struct pglist_data *pgdat = page_pgdat(page);
			if (pgdat != locked_pgdat) {
				if (locked_pgdat)
					spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
				lock_batch = 0;
				locked_pgdat = pgdat;
				spin_lock_irqsave(&locked_pgdat->lru_lock, flags);
			}
			__ClearPageLRU(page);
			del_page_from_lru_list(page, mem_cgroup_page_lruvec(page, locked_pgdat), page_off_lru(page));
		}
		__ClearPageWaiters(page);
		list_add(&page->lru, &pages_to_free);
	}
	if (locked_pgdat)
		spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
	free_unref_page_list(&pages_to_free);
}

void __pagevec_release(struct pagevec *pvec)
{
	if (!pvec->percpu_pvec_drained) {
		lru_add_drain();
		pvec->percpu_pvec_drained = true;
	}
	release_pages(pvec->pages, int(pagevec_count(pvec)));
	pagevec_reinit(pvec);
}

void put_pages_list(struct list_head *pages)
{
	while (!list_empty(pages)) {
		struct page *victim = list_entry(pages->prev, struct page, lru);
		list_del(&victim->lru);
		put_page(victim);
	}
}

int isolate_lru_page(struct page *page)
{
	if (PageTail(page)) {
		if (printk_ratelimit())
			pr_warn("trying to isolate tail page\n");
		return -EBUSY;
	}
	int ret = -EBUSY;
	if (PageLRU(page)) {
		struct pglist_data *pgdat = page_pgdat(page);
		spin_lock_irq(&pgdat->lru_lock);
		if (PageLRU(page)) {
			get_page(page);
			ClearPageLRU(page);
			del_page_from_lru_list(page, mem_cgroup_page_lruvec(page, pgdat), page_lru(page));
			ret = 0;
		}
		spin_unlock_irq(&pgdat->lru_lock);
	}
	return ret;
}

void putback_lru_page(struct page *page)
{
	lru_cache_add(page);
	put_page(page);
}

bool page_evictable(struct page *page)
{
	return page_evictable_inline(page);
}

void check_move_unevictable_pages(struct pagevec *pvec)
{
	struct pglist_data *pgdat = nullptr;
	int pgscanned = 0, pgrescued = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		if (!pgdat) {
			pgdat = page_pgdat(page);
			spin_lock_irq(&pgdat->lru_lock);
		}
		pgscanned++;
		if (!PageLRU(page) || !PageUnevictable(page))
			continue;
		if (page_evictable(page)) {
			struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
			enum lru_list lru = page_lru_base_type(page);
			ClearPageUnevictable(page);
			del_page_from_lru_list(page, lruvec, LRU_UNEVICTABLE);
			add_page_to_lru_list(page, lruvec, lru);
			pgrescued++;
		}
	}
	if (pgdat) {
		count_vm_events(UNEVICTABLE_PGRESCUED, pgrescued);
		count_vm_events(UNEVICTABLE_PGSCANNED, pgscanned);
		spin_unlock_irq(&pgdat->lru_lock);
	}
}

void pagevec_remove_exceptionals(struct pagevec *pvec)
{
	unsigned j = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		if (!(reinterpret_cast<unsigned long>(page) & 1))
			pvec->pages[j++] = page;
	}
	pvec->nr = (unsigned char)j;
}

unsigned pagevec_lookup_entries(struct pagevec *pvec, struct address_space *mapping, unsigned long start,
				unsigned nr_entries, unsigned long *indices)
{
	pvec->nr = (unsigned char)find_get_entries(mapping, start, nr_entries, pvec->pages, indices);
	return pagevec_count(pvec);
}

unsigned pagevec_lookup_range(struct pagevec *pvec, struct address_space *mapping, unsigned long *start,
			      unsigned long end)
{
	pvec->nr = (unsigned char)find_get_pages_range(mapping, start, end, PAGEVEC_SIZE, pvec->pages);
	return pagevec_count(pvec);
}

unsigned pagevec_lookup_range_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				  unsigned long end, xa_mark_t tag)
{
	pvec->nr = (unsigned char)find_get_pages_range_tag(mapping, index, end, tag, PAGEVEC_SIZE, pvec->pages);
	return pagevec_count(pvec);
}

unsigned pagevec_lookup_range_nr_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				     unsigned long end, xa_mark_t tag, unsigned max_pages)
{
	unsigned nr = max_pages < PAGEVEC_SIZE ? max_pages : PAGEVEC_SIZE;
	pvec->nr = (unsigned char)find_get_pages_range_tag(mapping, index, end, tag, nr, pvec->pages);
	return pagevec_count(pvec);
}

unsigned long lruvec_lru_size(struct lruvec *, enum lru_list lru, int zone_idx)
{
	unsigned long size = 0;
	for (int zid = 0; zid <= zone_idx && zid < MAX_NR_ZONES; zid++) {
		struct zone *zone = &contig_page_data.node_zones[zid];
		if (!managed_zone(zone))
			continue;
		size += zone_page_state(zone, (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + int(lru)));
	}
	return size;
}

int get_kernel_pages(const struct kvec *kiov, int nr_segs, int, struct page **pages)
{
	for (int seg = 0; seg < nr_segs; seg++) {
		if (WARN_ON(kiov[seg].iov_len != PAGE_SIZE))
			return seg;
		pages[seg] = kmap_to_page(kiov[seg].iov_base);
		get_page(pages[seg]);
	}
	return nr_segs;
}

int get_kernel_page(unsigned long start, int write, struct page **pages)
{
	const struct kvec kiov = {reinterpret_cast<void *>(start), PAGE_SIZE};
	return get_kernel_pages(&kiov, 1, write, pages);
}

// Swap readahead reads 2^page_cluster pages: fewer on a small machine.
void swap_setup(void)
{
	page_cluster = totalram_pages() < 4096 ? 2 : 3;
}

} // extern "C"
