// The page cache's pages: insertion with its accounting (a shadow entry in
// the slot goes to refault detection), removal (leaving a shadow or
// nothing), replacement, and the lock-free lookups every reader, writer,
// fault and writeback path uses.
//
// Lookups take no lock: on this single, non-preemptible processor a walk
// between two sleeping points is not disturbed, and tree nodes are freed
// through RCU.  A reader takes a page reference and then re-reads the slot;
// a page that moved meanwhile is dropped and the walk restarts there.
#include "internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pagevec.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/swap.h>
#include <ovrin/trace_mm.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>
#include <ovrin/writeback.h>

namespace {

// Tree nodes that hold only shadow entries are tracked for shrinking,
// except in tmpfs mappings (whose value entries are swap entries).
// (The mapping is never null here: shmem_mapping's test without the call.)
__always_inline void mapping_set_update(struct xa_state *xas, struct address_space *mapping)
{
	if (mapping->a_ops != &shmem_aops)
		xas_set_update(xas, workingset_update_node);
}

noinline __cold void report_mapped_page(struct address_space *mapping, struct page *page)
{
	pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current_comm(), page_to_pfn(page));
	dump_page(page, "still mapped when deleted");
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	// The mappings are known to be gone: do not leak the page.
	if (test_bit(AS_EXITING, &mapping->flags)) {
		int mapcount = page_mapcount(page);
		if (page_count(page) >= mapcount + 2) {
			page_mapcount_reset(page);
			page_ref_sub(page, mapcount);
		}
	}
}

__always_inline void unaccount_page_cache_page(struct address_space *mapping, struct page *page)
{
	if (unlikely(page_mapped_inline(page)))
		report_mapped_page(mapping, page);
	mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, -1);
	if (PageSwapBacked(page))
		mod_node_page_state(page_pgdat(page), NR_SHMEM, -1);
	// A dirty page leaving the cache keeps PG_dirty, but its dirty
	// accounting is undone so the counters stay balanced.
	if (WARN_ON_ONCE(PageDirty(page)) && mapping_can_writeback(mapping))
		account_page_cleaned(page, mapping, inode_to_wb(mapping->host));
}

void page_cache_delete(struct address_space *mapping, struct page *page, void *shadow)
{
	XA_STATE(xas, &mapping->i_pages, page->index);
	mapping_set_update(&xas, mapping);
	// Down to the page's slot first: the store then replaces it in place
	// instead of checking from the top whether the tree must grow.
	xas_load(&xas);
	xas_store(&xas, shadow);
	xas_init_marks(&xas);
	page->mapping = nullptr;
	// The index stays: truncation relies on it.
	if (shadow)
		mapping->nrexceptional++;
	mapping->nrpages--;
}

// Removes the vector's pages (ascending indices) from the tree; pages
// inserted into the range meanwhile stay.
void page_cache_delete_batch(struct address_space *mapping, struct pagevec *pvec)
{
	XA_STATE(xas, &mapping->i_pages, pvec->pages[0]->index);
	unsigned i = 0, total = 0;
	void *entry;
	mapping_set_update(&xas, mapping);
	xas_for_each(&xas, entry, ULONG_MAX) {
		auto *page = static_cast<struct page *>(entry);
		if (i >= pagevec_count(pvec))
			break;
		if (xa_is_value(page))
			continue;
		if (page != pvec->pages[i])
			continue;
		WARN_ON_ONCE(!PageLocked(page));
		page->mapping = nullptr;
		i++;
		xas_store(&xas, nullptr);
		total++;
	}
	mapping->nrpages -= total;
}

} // namespace

extern "C" int __add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index,
					  gfp_t gfp, void **shadowp)
{
	XA_STATE(xas, &mapping->i_pages, index);
	BUG_ON(!PageLocked(page));
	mapping_set_update(&xas, mapping);

	get_page(page);
	page->mapping = mapping;
	page->index = index;
	gfp &= GFP_RECLAIM_MASK;

	do {
		void *entry, *old = nullptr;
		xas_lock_irq(&xas);
		xas_for_each_conflict(&xas, entry) {
			old = entry;
			if (!xa_is_value(entry)) {
				xas_set_err(&xas, -EEXIST);
				goto unlock;
			}
		}
		if (old && shadowp)
			*shadowp = old;
		xas_store(&xas, page);
		if (xas_error(&xas))
			goto unlock;
		if (old)
			mapping->nrexceptional--;
		mapping->nrpages++;
		mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, 1);
unlock:
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));

	if (int error = xas_error(&xas)) {
		page->mapping = nullptr;
		put_page(page);
		return error;
	}
	trace_mm_filemap_add_to_page_cache(page);
	return 0;
}

extern "C" int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index,
					gfp_t gfp)
{
	return __add_to_page_cache_locked(page, mapping, index, gfp, nullptr);
}

extern "C" int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	void *shadow = nullptr;
	__SetPageLocked(page);
	int ret = __add_to_page_cache_locked(page, mapping, index, gfp, &shadow);
	if (unlikely(ret)) {
		__ClearPageLocked(page);
		return ret;
	}
	WARN_ON_ONCE(PageActive(page));
	// A page allocated to be overwritten is no refault.
	if (!(gfp & __GFP_WRITE) && shadow)
		workingset_refault(page, shadow);
	lru_cache_add(page);
	return 0;
}

extern "C" void __delete_from_page_cache(struct page *page, void *shadow)
{
	struct address_space *mapping = page->mapping;
	trace_mm_filemap_delete_from_page_cache(page);
	unaccount_page_cache_page(mapping, page);
	page_cache_delete(mapping, page, shadow);
}

extern "C" void page_cache_free_page(struct address_space *mapping, struct page *page)
{
	if (mapping->a_ops && mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);
	put_page(page);
}

extern "C" void delete_from_page_cache(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	BUG_ON(!PageLocked(page));
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		__delete_from_page_cache(page, nullptr);
	}
	page_cache_free_page(mapping, page);
}

extern "C" void delete_from_page_cache_batch(struct address_space *mapping, struct pagevec *pvec)
{
	if (!pagevec_count(pvec))
		return;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		for (unsigned i = 0; i < pagevec_count(pvec); i++) {
			trace_mm_filemap_delete_from_page_cache(pvec->pages[i]);
			unaccount_page_cache_page(mapping, pvec->pages[i]);
		}
		page_cache_delete_batch(mapping, pvec);
	}
	for (unsigned i = 0; i < pagevec_count(pvec); i++)
		page_cache_free_page(mapping, pvec->pages[i]);
}

extern "C" int replace_page_cache_page(struct page *old, struct page *new_page, gfp_t)
{
	struct address_space *mapping = old->mapping;
	void (*freepage)(struct page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
	unsigned long offset = old->index;
	XA_STATE(xas, &mapping->i_pages, offset);

	get_page(new_page);
	new_page->mapping = mapping;
	new_page->index = offset;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		xas_store(&xas, new_page);
		old->mapping = nullptr;
		mod_node_page_state(page_pgdat(old), NR_FILE_PAGES, -1);
		mod_node_page_state(page_pgdat(new_page), NR_FILE_PAGES, 1);
		if (PageSwapBacked(old))
			mod_node_page_state(page_pgdat(old), NR_SHMEM, -1);
		if (PageSwapBacked(new_page))
			mod_node_page_state(page_pgdat(new_page), NR_SHMEM, 1);
	}
	if (freepage)
		freepage(old);
	put_page(old);
	return 0;
}

// --- Lookups ----------------------------------------------------------------

namespace filemap_detail {

// The page the cursor stands on with a reference taken, after the slot
// was read again; null when the page moved (the caller restarts at the
// cursor).  Value entries come back as they are.
struct page *get_and_recheck(struct xa_state *xas, struct page *page)
{
	if (!page || xa_is_value(page))
		return page;
	if (!get_page_unless_zero(page))
		return nullptr;
	if (unlikely(page != xas_reload(xas))) {
		put_page(page);
		return nullptr;
	}
	return page;
}

} // namespace filemap_detail

using filemap_detail::get_and_recheck;

extern "C" struct page *find_get_entry(struct address_space *mapping, unsigned long index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct page *page;
	for (;;) {
		xas_reset(&xas);
		page = static_cast<struct page *>(xas_load(&xas));
		if (xas_retry(&xas, page))
			continue;
		// Only a stored entry counts: a zero entry reads as a hole.
		if (!page || xa_is_internal(page))
			return nullptr;
		if (xa_is_value(page))
			return page;
		struct page *got = get_and_recheck(&xas, page);
		if (got)
			return got;
	}
}

extern "C" struct page *find_lock_entry(struct address_space *mapping, unsigned long index)
{
	for (;;) {
		struct page *page = find_get_entry(mapping, index);
		if (!page || xa_is_value(page))
			return page;
		lock_page(page);
		if (likely(page->mapping == mapping))
			return page;
		unlock_page(page);
		put_page(page);
	}
}

extern "C" struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp)
{
	struct page *page;
repeat:
	page = find_get_entry(mapping, index);
	if (xa_is_value(page))
		page = nullptr;
	if (page) {
		if (fgp_flags & GETPAGE_LOCK) {
			if (fgp_flags & GETPAGE_NOWAIT) {
				if (!trylock_page(page)) {
					put_page(page);
					return nullptr;
				}
			} else {
				lock_page(page);
			}
			// Truncated while we waited for the lock.
			if (unlikely(page->mapping != mapping)) {
				unlock_page(page);
				put_page(page);
				goto repeat;
			}
		}
		if (fgp_flags & GETPAGE_ACCESSED)
			mark_page_accessed(page);
		return page;
	}
	if (!(fgp_flags & GETPAGE_CREAT))
		return nullptr;

	if ((fgp_flags & GETPAGE_WRITE) && mapping_can_writeback(mapping))
		gfp |= __GFP_WRITE;
	if (fgp_flags & GETPAGE_NOFS)
		gfp &= ~__GFP_FS;
	page = alloc_page(gfp);
	if (!page)
		return nullptr;
	if (WARN_ON_ONCE(!(fgp_flags & (GETPAGE_LOCK | GETPAGE_FOR_MMAP))))
		fgp_flags |= GETPAGE_LOCK;
	if (fgp_flags & GETPAGE_ACCESSED)
		__SetPageReferenced(page);
	if (int err = add_to_page_cache_lru(page, mapping, index, gfp)) {
		put_page(page);
		if (err == -EEXIST)
			goto repeat;
		return nullptr;
	}
	// The fault path locks the page itself.
	if (fgp_flags & GETPAGE_FOR_MMAP)
		unlock_page(page);
	return page;
}

extern "C" unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned int nr_entries,
				     struct page **entries, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	void *entry;
	unsigned ret = 0;
	if (!nr_entries)
		return 0;
	xas_for_each(&xas, entry, ULONG_MAX) {
		auto *page = static_cast<struct page *>(entry);
		if (xas_retry(&xas, page))
			continue;
		if (xa_is_zero(page))
			continue;
		struct page *got = get_and_recheck(&xas, page);
		if (!got) {
			xas_reset(&xas);
			continue;
		}
		indices[ret] = xas.xa_index;
		entries[ret] = got;
		if (++ret == nr_entries)
			break;
	}
	return ret;
}

namespace {

// The pages (value entries skipped) from *start to end, optionally only
// those carrying a mark.
unsigned find_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end, bool tagged,
			  xa_mark_t tag, unsigned int nr_pages, struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	struct page *page;
	unsigned ret = 0;
	if (unlikely(!nr_pages))
		return 0;
	for (;;) {
		page = static_cast<struct page *>(tagged ? xas_find_marked(&xas, end, tag) : xas_find(&xas, end));
		if (!page)
			break;
		if (xas_retry(&xas, page))
			continue;
		// A shadow, or a value entry marked during a race with reclaim.
		if (xa_is_value(page) || xa_is_zero(page))
			continue;
		struct page *got = get_and_recheck(&xas, page);
		if (!got) {
			xas_reset(&xas);
			continue;
		}
		pages[ret] = got;
		if (++ret == nr_pages) {
			*start = xas.xa_index + 1;
			return ret;
		}
	}
	// The range is done: past its end, or at the largest index when
	// that is the end (no wrap to 0).
	if (end == ULONG_MAX)
		*start = ULONG_MAX;
	else
		*start = end + 1;
	return ret;
}

} // namespace

extern "C" unsigned find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
					 unsigned int nr_pages, struct page **pages)
{
	return find_pages_range(mapping, start, end, false, XA_MARK_0, nr_pages, pages);
}

extern "C" unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
					     xa_mark_t tag, unsigned int nr_pages, struct page **pages)
{
	return find_pages_range(mapping, index, end, true, tag, nr_pages, pages);
}

extern "C" unsigned find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
					  struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, index);
	unsigned ret = 0;
	if (unlikely(!nr_pages))
		return 0;
	for (auto *page = static_cast<struct page *>(xas_load(&xas)); page;
	     page = static_cast<struct page *>(xas_next(&xas))) {
		if (xas_retry(&xas, page))
			continue;
		// A hole or a value entry ends the run.
		if (xa_is_value(page) || xa_is_zero(page))
			break;
		struct page *got = get_and_recheck(&xas, page);
		if (!got) {
			xas_reset(&xas);
			continue;
		}
		pages[ret] = got;
		if (++ret == nr_pages)
			break;
	}
	return ret;
}

extern "C" unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index,
					      unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	for (unsigned long i = 0; i < max_scan; i++) {
		// The step after the largest index wraps.
		if (i && xas.xa_index == ULONG_MAX)
			return 0;
		void *entry = xas_next(&xas);
		if (!entry || xa_is_value(entry) || xa_is_zero(entry))
			return xas.xa_index;
	}
	// Every slot scanned holds a page: the first index past them.
	return index + max_scan;
}

extern "C" unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index,
					      unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);
	for (unsigned long i = 0; i < max_scan; i++) {
		if (i && xas.xa_index == 0)
			return ULONG_MAX;
		void *entry = xas_prev(&xas);
		if (!entry || xa_is_value(entry) || xa_is_zero(entry))
			return xas.xa_index;
	}
	return index - max_scan;
}

extern "C" bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return false;
	XA_STATE(xas, &mapping->i_pages, (unsigned long)(start_byte >> PAGE_SHIFT));
	unsigned long max = (unsigned long)(end_byte >> PAGE_SHIFT);
	struct page *page;
	for (;;) {
		page = static_cast<struct page *>(xas_find(&xas, max));
		if (xas_retry(&xas, page))
			continue;
		// Shadow entries do not count.
		if (xa_is_value(page))
			continue;
		break;
	}
	return page != nullptr;
}

extern "C" void address_space_init_once(struct address_space *mapping)
{
	xa_init_flags(&mapping->i_pages, XA_FLAGS_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->i_mmap_rwsem);
	INIT_LIST_HEAD(&mapping->private_list);
	spin_lock_init(&mapping->private_lock);
	mapping->i_mmap = RB_ROOT_CACHED;
}
