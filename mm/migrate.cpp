// Page migration: an isolated page is locked, its mappings replaced by
// migration entries, its page-cache slot switched to the new page, its
// data and state copied, and the mappings put back pointing at the new
// page.  migrate_pages runs that over a list for up to 10 passes, retrying
// the busy pages; pages off the LRU move through their owner's operations.
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/limits.h>
#include <ovrin/migrate.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/trace_compaction.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

#include "internal.h"

namespace {

constexpr int MIGRATE_PASSES = 10;

bool page_ref_freeze(struct page *page, int count)
{
	return atomic_cmpxchg(&page->_refcount, count, 0) == count;
}

void page_ref_unfreeze(struct page *page, int count)
{
	atomic_set(&page->_refcount, count);
}

int expected_page_refs(struct address_space *mapping, struct page *page)
{
	int expected = 1;
	if (mapping)
		expected += 1 + (PagePrivate(page) ? 1 : 0);
	return expected;
}

// The node's isolated-page counter of an LRU page.
void mod_isolated(struct page *page, long nr)
{
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_lru(page)), nr);
}

bool remove_migration_pte(struct page *page, struct vm_area_struct *vma, unsigned long addr, void *old)
{
	struct page_vma_mapped_walk pvmw = {};
	pvmw.page = static_cast<struct page *>(old);
	pvmw.vma = vma;
	pvmw.address = addr;
	pvmw.flags = MAPPED_WALK_SYNC | MAPPED_WALK_MIGRATION;
	while (page_vma_mapped_walk(&pvmw)) {
		struct page *newpage = page;
		get_page(newpage);
		pte_t pte = pte_mkold(mk_pte(newpage, READ_ONCE(vma->vm_page_prot)));
		swp_entry_t entry = pte_to_swp_entry(*pvmw.pte);
		if (is_write_migration_entry(entry) && (vma->vm_flags & VM_WRITE))
			pte = pte_mkwrite(pte);
		set_pte_at(vma->vm_mm, pvmw.address, pvmw.pte, pte);
		if (PageAnon(newpage))
			page_add_anon_rmap(newpage, vma, pvmw.address, false);
		else
			page_add_file_rmap(newpage, false);
		if (vma->vm_flags & VM_LOCKED)
			mlock_vma_page(newpage);
		update_mmu_cache(vma, pvmw.address, pvmw.pte);
	}
	return true;
}

// Writes a dirty page out so that the next pass finds it clean: -EAGAIN,
// or -EIO when the write failed (-EINVAL without a writepage operation).
int writeout(struct address_space *mapping, struct page *page)
{
	if (!mapping->a_ops->writepage)
		return -EINVAL;
	if (!clear_page_dirty_for_io(page))
		return -EAGAIN; // someone else started the write
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = 1;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.for_reclaim = 1;
	// The page is written unlocked: its users get it back meanwhile.
	remove_migration_ptes(page, page, false);
	int rc = mapping->a_ops->writepage(page, &wbc);
	if (rc != AOP_WRITEPAGE_ACTIVATE)
		lock_page(page);
	return rc < 0 ? -EIO : -EAGAIN;
}

int fallback_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page,
			  enum migrate_mode mode)
{
	if (PageDirty(page)) {
		if (mode != MIGRATE_SYNC && mode != MIGRATE_SYNC_NO_COPY)
			return -EBUSY;
		return writeout(mapping, page);
	}
	if (PagePrivate(page) && !try_to_release_page(page, GFP_KERNEL))
		return mode == MIGRATE_SYNC ? -EAGAIN : -EBUSY;
	return migrate_page(mapping, newpage, page, mode);
}

int move_to_new_page(struct page *newpage, struct page *page, enum migrate_mode mode)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(!PageLocked(newpage));
	bool is_lru = !__PageMovable(page);
	struct address_space *mapping = page_mapping(page);
	int rc;

	if (likely(is_lru)) {
		if (!mapping)
			rc = migrate_page(mapping, newpage, page, mode);
		else if (mapping->a_ops->migratepage)
			rc = mapping->a_ops->migratepage(mapping, newpage, page, mode);
		else
			rc = fallback_migrate_page(mapping, newpage, page, mode);
	} else {
		// The owner let go of it after isolation: nothing to move.
		if (!PageMovable(page)) {
			rc = 0;
			ClearPageIsolated(page);
			goto out;
		}
		rc = mapping->a_ops->migratepage(mapping, newpage, page, mode);
		WARN_ON_ONCE(rc == 0 && !PageIsolated(page));
	}

	if (rc == 0) {
		if (__PageMovable(page)) {
			ClearPageIsolated(page);
		} else if (!PageAnon(page)) {
			// The old page keeps anonymous and movable marks: a free
			// clears them.
			page->mapping = nullptr;
		}
		flush_dcache_page(newpage);
	}
out:
	return rc;
}

int __unmap_and_move(struct page *page, struct page *newpage, int force, enum migrate_mode mode)
{
	int rc = -EAGAIN;
	bool page_was_mapped = false;
	struct anon_vma *anon_vma = nullptr;
	bool is_lru = !__PageMovable(page);

	if (!trylock_page(page)) {
		if (!force || mode == MIGRATE_ASYNC)
			goto out;
		// Reclaim's own allocations may hold page locks: never wait.
		if (current_task_flags() & PF_MEMALLOC)
			goto out;
		lock_page(page);
	}

	if (PageWriteback(page)) {
		switch (mode) {
		case MIGRATE_SYNC:
		case MIGRATE_SYNC_NO_COPY:
			break;
		default:
			rc = -EBUSY;
			goto out_unlock;
		}
		if (!force)
			goto out_unlock;
		wait_on_page_writeback(page);
	}

	// The anonymous family must outlive the unmapping.
	if (PageAnon(page) && !PageSwapCache(page))
		anon_vma = page_get_anon_vma(page);

	if (unlikely(!trylock_page(newpage)))
		goto out_unlock;

	if (unlikely(!is_lru)) {
		rc = move_to_new_page(newpage, page, mode);
		goto out_unlock_both;
	}

	if (!page->mapping) {
		// A page the page cache let go of whose buffers linger.
		if (PagePrivate(page)) {
			try_to_free_buffers(page);
			goto out_unlock_both;
		}
	} else if (page_mapped(page)) {
		try_to_unmap(page, (enum ttu_flags)(TTU_MIGRATION | TTU_IGNORE_MLOCK));
		page_was_mapped = true;
	}

	if (!page_mapped(page))
		rc = move_to_new_page(newpage, page, mode);

	if (page_was_mapped)
		remove_migration_ptes(page, rc == 0 ? newpage : page, false);

out_unlock_both:
	unlock_page(newpage);
out_unlock:
	if (anon_vma)
		put_anon_vma(anon_vma);
	unlock_page(page);
out:
	// The new page goes on the LRU (its mappings hold it); a movable
	// page's owner took its own reference.
	if (rc == 0) {
		if (unlikely(!is_lru))
			put_page(newpage);
		else
			putback_lru_page(newpage);
	}
	return rc;
}

int unmap_and_move(new_page_t get_new_page, free_page_t put_new_page, unsigned long private_, struct page *page,
		   int force, enum migrate_mode mode, enum migrate_reason reason)
{
	int rc = 0;
	struct page *newpage = nullptr;

	if (page_count(page) == 1) {
		// Freed under us: only the isolation holds it.
		ClearPageActive(page);
		ClearPageUnevictable(page);
		if (unlikely(__PageMovable(page))) {
			lock_page(page);
			if (!PageMovable(page))
				ClearPageIsolated(page);
			unlock_page(page);
		}
		goto out;
	}

	newpage = get_new_page(page, private_);
	if (!newpage)
		return -ENOMEM;

	rc = __unmap_and_move(page, newpage, force, mode);

out:
	if (rc != -EAGAIN) {
		list_del(&page->lru);
		if (likely(!__PageMovable(page)))
			mod_isolated(page, -1);
	}

	if (rc == 0) {
		if (reason != MR_MEMORY_FAILURE)
			put_page(page);
	} else if (rc != -EAGAIN) {
		if (likely(!__PageMovable(page))) {
			putback_lru_page(page);
		} else {
			lock_page(page);
			if (PageMovable(page))
				putback_movable_page(page);
			else
				ClearPageIsolated(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (rc != 0 && newpage) {
		if (put_new_page)
			put_new_page(newpage, private_);
		else
			put_page(newpage);
	}
	return rc;
}

} // namespace

extern "C" {

bool PageMovable(struct page *page)
{
	if (!__PageMovable(page))
		return false;
	struct address_space *mapping = page_mapping(page);
	return mapping && mapping->a_ops && mapping->a_ops->isolate_page;
}

void __SetPageMovable(struct page *page, struct address_space *mapping)
{
	page->mapping = reinterpret_cast<struct address_space *>(reinterpret_cast<unsigned long>(mapping) |
								 PAGE_MAPPING_MOVABLE);
}

void __ClearPageMovable(struct page *page)
{
	// Still recognisable as a movable page, but its owner is gone.
	page->mapping = reinterpret_cast<struct address_space *>(reinterpret_cast<unsigned long>(page->mapping) &
								 PAGE_MAPPING_MOVABLE);
}

int isolate_movable_page(struct page *page, unsigned int mode)
{
	// The owner may free it meanwhile: a reference of our own first.
	if (unlikely(!get_page_unless_zero(page)))
		return -EBUSY;
	if (unlikely(!__PageMovable(page)))
		goto out_putpage;
	if (unlikely(!trylock_page(page)))
		goto out_putpage;
	if (!PageMovable(page) || PageIsolated(page))
		goto out_no_isolated;
	{
		struct address_space *mapping = page_mapping(page);
		if (!mapping->a_ops->isolate_page(page, int(mode)))
			goto out_no_isolated;
	}
	// The owner sets nothing itself.
	WARN_ON_ONCE(PageIsolated(page));
	SetPageIsolated(page);
	unlock_page(page);
	return 0;

out_no_isolated:
	unlock_page(page);
out_putpage:
	put_page(page);
	return -EBUSY;
}

void putback_movable_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	mapping->a_ops->putback_page(page);
	ClearPageIsolated(page);
}

void putback_movable_pages(struct list_head *l)
{
	struct page *page, *page2;
	list_for_each_entry_safe(page, page2, l, lru) {
		list_del(&page->lru);
		if (unlikely(__PageMovable(page))) {
			lock_page(page);
			if (PageMovable(page))
				putback_movable_page(page);
			else
				ClearPageIsolated(page);
			unlock_page(page);
			put_page(page);
		} else {
			mod_isolated(page, -1);
			putback_lru_page(page);
		}
	}
}

int migrate_page_move_mapping(struct address_space *mapping, struct page *newpage, struct page *page, int extra_count)
{
	int expected_count = expected_page_refs(mapping, page) + extra_count;

	if (!mapping) {
		// An anonymous page outside the swap cache: no slot to switch.
		if (page_count(page) != expected_count)
			return -EAGAIN;
		newpage->index = page->index;
		newpage->mapping = page->mapping;
		if (PageSwapBacked(page))
			__SetPageSwapBacked(newpage);
		return 0;
	}

	struct zone *oldzone = page_zone(page), *newzone = page_zone(newpage);
	XA_STATE(xas, &mapping->i_pages, page_index(page));
	bool dirty;
	{
		unsigned long flags;
		xas_lock_irqsave(&xas, flags);
		if (page_count(page) != expected_count || xas_load(&xas) != page ||
		    !page_ref_freeze(page, expected_count)) {
			xas_unlock_irqrestore(&xas, flags);
			return -EAGAIN;
		}

		newpage->index = page->index;
		newpage->mapping = page->mapping;
		page_ref_add(newpage, 1); // the cache's
		if (PageSwapBacked(page)) {
			__SetPageSwapBacked(newpage);
			if (PageSwapCache(page)) {
				SetPageSwapCache(newpage);
				set_page_private(newpage, page_private(page));
			}
		}

		// Dirty moves with the slot, for the counters below.
		dirty = PageDirty(page);
		if (dirty) {
			ClearPageDirty(page);
			SetPageDirty(newpage);
		}
		xas_store(&xas, newpage);
		// Lookups that found the old page retry; only the cache's
		// reference goes.
		page_ref_unfreeze(page, expected_count - 1);
		xas_unlock_irqrestore(&xas, flags);
	}

	// The node counters follow the page only into another zone (this
	// build has one node, so the zones' write-pending counters alone
	// move).
	if (newzone != oldzone) {
		struct pglist_data *oldpgdat = oldzone->zone_pgdat, *newpgdat = newzone->zone_pgdat;
		mod_node_page_state(oldpgdat, NR_FILE_PAGES, -1);
		mod_node_page_state(newpgdat, NR_FILE_PAGES, 1);
		if (PageSwapBacked(page) && !PageSwapCache(page)) {
			mod_node_page_state(oldpgdat, NR_SHMEM, -1);
			mod_node_page_state(newpgdat, NR_SHMEM, 1);
		}
		if (dirty && mapping_can_writeback(mapping)) {
			mod_node_page_state(oldpgdat, NR_FILE_DIRTY, -1);
			mod_zone_page_state(oldzone, NR_ZONE_WRITE_PENDING, -1);
			mod_node_page_state(newpgdat, NR_FILE_DIRTY, 1);
			mod_zone_page_state(newzone, NR_ZONE_WRITE_PENDING, 1);
		}
	}
	return 0;
}

int migrate_huge_page_move_mapping(struct address_space *mapping, struct page *newpage, struct page *page)
{
	XA_STATE(xas, &mapping->i_pages, page_index(page));
	int expected_count = 2 + (PagePrivate(page) ? 1 : 0);
	unsigned long flags;
	xas_lock_irqsave(&xas, flags);
	if (page_count(page) != expected_count || xas_load(&xas) != page || !page_ref_freeze(page, expected_count)) {
		xas_unlock_irqrestore(&xas, flags);
		return -EAGAIN;
	}
	newpage->index = page->index;
	newpage->mapping = page->mapping;
	get_page(newpage);
	xas_store(&xas, newpage);
	page_ref_unfreeze(page, expected_count - 1);
	xas_unlock_irqrestore(&xas, flags);
	return 0;
}

void migrate_page_states(struct page *newpage, struct page *page)
{
	if (PageError(page))
		SetPageError(newpage);
	if (PageReferenced(page))
		SetPageReferenced(newpage);
	if (PageUptodate(page))
		SetPageUptodate(newpage);
	if (TestClearPageActive(page))
		SetPageActive(newpage);
	else if (TestClearPageUnevictable(page))
		SetPageUnevictable(newpage);
	if (PageWorkingset(page))
		SetPageWorkingset(newpage);
	if (PageChecked(page))
		SetPageChecked(newpage);
	if (PageMappedToDisk(page))
		SetPageMappedToDisk(newpage);
	if (PageDirty(page))
		SetPageDirty(newpage);

	if (PageSwapCache(page))
		ClearPageSwapCache(page);
	ClearPagePrivate(page);
	set_page_private(page, 0);

	// Waiters of a new page that somebody started writing are woken.
	if (PageWriteback(newpage))
		end_page_writeback(newpage);

	// After the writeback end, which may clear the shared bit.
	if (PageReadahead(page))
		SetPageReadahead(newpage);
}

void migrate_page_copy(struct page *newpage, struct page *page)
{
	// The source's kernel address may hold lines older than what its
	// user mappings wrote back when they were unmapped, or newer ones the
	// kernel wrote: written back and dropped first, the copy reads memory.
	__flush_dcache_page(nullptr, page);
	void *to = kmap_atomic(newpage);
	void *from = kmap_atomic(page);
	copy_page(to, from);
	kunmap_atomic(from);
	kunmap_atomic(to);
	migrate_page_states(newpage, page);
}

int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode)
{
	BUG_ON(PageWriteback(page));
	int rc = migrate_page_move_mapping(mapping, newpage, page, 0);
	if (rc != 0)
		return rc;
	if (mode != MIGRATE_SYNC_NO_COPY)
		migrate_page_copy(newpage, page);
	else
		migrate_page_states(newpage, page);
	return 0;
}

// No page of this build carries buffer heads: the buffer-aware forms come
// down to migrate_page.
int buffer_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode)
{
	return migrate_page(mapping, newpage, page, mode);
}

int buffer_migrate_page_norefs(struct address_space *mapping, struct page *newpage, struct page *page, int mode)
{
	return migrate_page(mapping, newpage, page, mode);
}

void remove_migration_ptes(struct page *old, struct page *newpage, bool locked)
{
	struct rmap_walk_control rwc = {};
	rwc.rmap_one = remove_migration_pte;
	rwc.arg = old;
	if (locked)
		rmap_walk_locked(newpage, &rwc);
	else
		rmap_walk(newpage, &rwc);
}

void __migration_entry_wait(struct mm_struct *, pte_t *ptep, spinlock_t *ptl)
{
	spin_lock(ptl);
	pte_t pte = *ptep;
	if (!is_swap_pte(pte))
		goto out;
	{
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (!is_migration_entry(entry))
			goto out;
		struct page *page = compound_head(migration_entry_to_page(entry));
		// The page stays locked while migration entries point at it.
		BUG_ON(!PageLocked(page));
		// Freed meanwhile: the fault retries.
		if (!get_page_unless_zero(page))
			goto out;
		pte_unmap_unlock(ptep, ptl);
		put_and_wait_on_page_locked(page);
		return;
	}
out:
	pte_unmap_unlock(ptep, ptl);
}

void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *ptep = pte_offset_map(pmd, address);
	__migration_entry_wait(mm, ptep, ptl);
}

void migration_entry_wait_huge(struct vm_area_struct *, struct mm_struct *mm, pte_t *pte)
{
	__migration_entry_wait(mm, pte, &mm->page_table_lock);
}

int migrate_prep(void)
{
	lru_add_drain_all();
	return 0;
}

int migrate_prep_local(void)
{
	lru_add_drain();
	return 0;
}

struct page *alloc_migration_target(struct page *page, unsigned long private_)
{
	auto *mtc = reinterpret_cast<struct migration_target_control *>(private_);
	gfp_t gfp_mask = mtc->gfp_mask;
	int zidx = zone_idx(page_zone(page));
	if (is_highmem_idx(zidx) || zidx == ZONE_MOVABLE)
		gfp_mask |= __GFP_HIGHMEM;
	return __alloc_pages_nodemask(gfp_mask, 0, mtc->nid < 0 ? 0 : mtc->nid,
				      reinterpret_cast<nodemask_t *>(mtc->nmask));
}

int migrate_pages(struct list_head *from, new_page_t get_new_page, free_page_t put_new_page, unsigned long private_,
		  enum migrate_mode mode, int reason)
{
	int retry = 1, nr_failed = 0, nr_succeeded = 0, rc;
	unsigned int swapwrite = current_task_flags() & PF_SWAPWRITE;
	if (!swapwrite)
		set_current_task_flags(current_task_flags() | PF_SWAPWRITE);

	for (int pass = 0; pass < MIGRATE_PASSES && retry; pass++) {
		retry = 0;
		struct page *page, *page2;
		list_for_each_entry_safe(page, page2, from, lru) {
			cond_resched();
			rc = unmap_and_move(get_new_page, put_new_page, private_, page, pass > 2, mode,
					    static_cast<enum migrate_reason>(reason));
			switch (rc) {
			case -ENOMEM:
				// No target: the rest stays isolated for the caller.
				nr_failed++;
				goto out;
			case -EAGAIN:
				retry++;
				break;
			case 0:
				nr_succeeded++;
				break;
			default:
				// Failed for good: the page went back.
				nr_failed++;
				break;
			}
		}
	}
	nr_failed += retry;
	rc = nr_failed;
out:
	count_vm_events(PGMIGRATE_SUCCESS, nr_succeeded);
	count_vm_events(PGMIGRATE_FAIL, nr_failed);
	count_vm_events(THP_MIGRATION_SUCCESS, 0);
	count_vm_events(THP_MIGRATION_FAIL, 0);
	count_vm_events(THP_MIGRATION_SPLIT, 0);
	trace_mm_migrate_pages(unsigned(nr_succeeded), unsigned(nr_failed), 0, 0, 0, mode, reason);
	if (!swapwrite)
		set_current_task_flags(current_task_flags() & ~PF_SWAPWRITE);
	return rc;
}

} // extern "C"
