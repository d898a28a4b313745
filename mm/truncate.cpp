// Taking pages out of the page cache: truncation removes every page of a
// range (waiting for page locks and writeback, zeroing the partial pages
// at its edges, unmapping the pages from every process first), the light
// invalidation drops only what goes cheaply (clean, unlocked, unmapped
// pages nobody else holds), and the strict one, around direct I/O, unmaps
// and launders what it must and reports what stayed.  Shadow entries of
// the range go with the pages; tmpfs keeps its swap entries here.
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/vm_area.h>
#include <ovrin/workingset.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

namespace {

bool page_has_private(const struct page *page)
{
	return page->flags & ((1UL << PG_private) | (1UL << PG_private_2));
}

// Zeroes [from, to) of the page.  A process may have stored into the page
// through a shared map: those lines go to memory first, so that their
// write-back cannot land on the zeroes later.
void zero_page_range(struct address_space *mapping, struct page *page, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	if (mapping && mapping_writably_mapped(mapping))
		flush_dcache_page(page);
	void *kaddr = kmap_atomic(page);
	memset(static_cast<char *>(kaddr) + from, 0, to - from);
	kunmap_atomic(kaddr);
	flush_dcache_page(page);
}

// Empties the slot if it still holds that value entry.  The page-cache
// lock is held.
void __clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	XA_STATE(xas, &mapping->i_pages, index);
	xas_set_update(&xas, workingset_update_node);
	if (xas_load(&xas) != entry)
		return;
	xas_store(&xas, nullptr);
	mapping->nrexceptional--;
}

void clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
	__clear_shadow_entry(mapping, index, entry);
}

// The batch's value entries below end leave the tree (tmpfs's are swap
// entries and stay); the vector keeps only its pages.
void truncate_exceptional_pvec_entries(struct address_space *mapping, struct pagevec *pvec,
				       const unsigned long *indices, unsigned long end)
{
	if (shmem_mapping(mapping)) {
		pagevec_remove_exceptionals(pvec);
		return;
	}
	unsigned j = 0;
	while (j < pagevec_count(pvec) && !xa_is_value(pvec->pages[j]))
		j++;
	if (j == pagevec_count(pvec))
		return;
	const bool lock = indices[j] < end;
	unsigned long flags = 0;
	if (lock)
		spin_lock_irqsave(&mapping->i_pages.xa_lock, flags);
	for (unsigned i = j; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		if (!xa_is_value(page)) {
			pvec->pages[j++] = page;
			continue;
		}
		if (indices[i] >= end)
			continue;
		__clear_shadow_entry(mapping, indices[i], page);
	}
	if (lock)
		spin_unlock_irqrestore(&mapping->i_pages.xa_lock, flags);
	pvec->nr = (unsigned char)j;
}

// A value entry met by the light invalidation: a shadow goes, a tmpfs swap
// entry stays.
void invalidate_exceptional_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	if (shmem_mapping(mapping))
		return;
	clear_shadow_entry(mapping, index, entry);
}

// The page leaves every page table and loses its private data and dirty
// state: what is truncated is never written.  The page is locked.
void truncate_cleanup_page(struct page *page)
{
	if (page_mapped(page))
		unmap_mapping_page(page);
	if (page_has_private(page))
		do_invalidatepage(page, 0, PAGE_SIZE);
	// After the invalidation: a file system may dirty the page there.
	if (PageDirty(page))
		__cancel_dirty_page(page);
	ClearPageMappedToDisk(page);
}

int invalidate_complete_page(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, 0))
		return 0;
	return remove_mapping(mapping, page);
}

// Removes a page nobody may dirty any more (it is unmapped, locked and
// written back); 0 when it stays.
int invalidate_complete_page2(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, GFP_KERNEL))
		return 0;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		if (PageDirty(page))
			return 0;
		BUG_ON(page_has_private(page));
		__delete_from_page_cache(page, nullptr);
	}
	if (mapping->a_ops && mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);
	put_page(page);
	return 1;
}

// Writes a dirty page out through the file system's own call, if it has
// one; its result (0: go on with the page).
int do_launder_page(struct address_space *mapping, struct page *page)
{
	if (!PageDirty(page))
		return 0;
	if (page->mapping != mapping || !mapping->a_ops || !mapping->a_ops->launder_page)
		return 0;
	return mapping->a_ops->launder_page(page);
}

unsigned lookup_batch(unsigned long index, unsigned long end)
{
	return end - index < PAGEVEC_SIZE ? unsigned(end - index) : PAGEVEC_SIZE;
}

// Batches for the invalidations, whose end is inclusive.
unsigned lookup_batch_inclusive(unsigned long index, unsigned long end)
{
	return (end - index < PAGEVEC_SIZE - 1 ? unsigned(end - index) : PAGEVEC_SIZE - 1) + 1;
}

// The light invalidation of [start, end]: the pages removed; those that
// stay are counted in *nr_pagevec when asked.
unsigned long __invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end,
					 unsigned long *nr_pagevec)
{
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long count = 0;
	pagevec_init(&pvec);
	unsigned long index = start;
	while (index <= end &&
	       pagevec_lookup_entries(&pvec, mapping, index, lookup_batch_inclusive(index, end), indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index > end)
				break;
			if (xa_is_value(page)) {
				invalidate_exceptional_entry(mapping, index, page);
				continue;
			}
			if (!trylock_page(page))
				continue;
			WARN_ON(page->index != index);
			int ret = invalidate_inode_page(page);
			unlock_page(page);
			if (!ret) {
				// Of no more interest: reclaim may take it early.
				deactivate_file_page(page);
				if (nr_pagevec)
					(*nr_pagevec)++;
			}
			count += unsigned(ret);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		if (index >= end)
			break;
		index++;
	}
	return count;
}

} // namespace

extern "C" {

void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	void (*invalidatepage)(struct page *, unsigned int, unsigned int) = block_invalidatepage;
	struct address_space *mapping = page->mapping;
	if (mapping && mapping->a_ops && mapping->a_ops->invalidatepage)
		invalidatepage = mapping->a_ops->invalidatepage;
	invalidatepage(page, offset, length);
}

int truncate_inode_page(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return -EIO;
	truncate_cleanup_page(page);
	delete_from_page_cache(page);
	return 0;
}

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_page(mapping, page);
}

int invalidate_inode_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	if (!mapping)
		return 0;
	if (PageDirty(page) || PageWriteback(page))
		return 0;
	if (page_mapped(page))
		return 0;
	return invalidate_complete_page(mapping, page);
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	if (mapping->nrpages == 0 && mapping->nrexceptional == 0)
		return;

	unsigned partial_start = unsigned(lstart & (PAGE_SIZE - 1));
	unsigned partial_end = unsigned((lend + 1) & (PAGE_SIZE - 1));
	const unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	// The end is exclusive; the last index itself is never truncated.
	const unsigned long end = lend == -1 ? ULONG_MAX : (unsigned long)((lend + 1) >> PAGE_SHIFT);

	struct pagevec pvec, locked_pvec;
	unsigned long indices[PAGEVEC_SIZE];
	pagevec_init(&pvec);

	// First pass: whatever goes without sleeping on a page.
	unsigned long index = start;
	while (index < end && pagevec_lookup_entries(&pvec, mapping, index, lookup_batch(index, end), indices)) {
		pagevec_init(&locked_pvec);
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index >= end)
				break;
			if (xa_is_value(page))
				continue;
			if (!trylock_page(page))
				continue;
			WARN_ON(page->index != index);
			if (PageWriteback(page) || page->mapping != mapping) {
				unlock_page(page);
				continue;
			}
			pagevec_add(&locked_pvec, page);
		}
		for (unsigned i = 0; i < pagevec_count(&locked_pvec); i++)
			truncate_cleanup_page(locked_pvec.pages[i]);
		delete_from_page_cache_batch(mapping, &locked_pvec);
		for (unsigned i = 0; i < pagevec_count(&locked_pvec); i++)
			unlock_page(locked_pvec.pages[i]);
		truncate_exceptional_pvec_entries(mapping, &pvec, indices, end);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}

	if (partial_start) {
		struct page *page = find_lock_page(mapping, start - 1);
		if (page) {
			unsigned top = PAGE_SIZE;
			if (start > end) {
				// The whole range lies inside this one page.
				top = partial_end;
				partial_end = 0;
			}
			wait_on_page_writeback(page);
			zero_page_range(mapping, page, partial_start, top);
			if (page_has_private(page))
				do_invalidatepage(page, partial_start, top - partial_start);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = find_lock_page(mapping, end);
		if (page) {
			wait_on_page_writeback(page);
			zero_page_range(mapping, page, 0, partial_end);
			if (page_has_private(page))
				do_invalidatepage(page, 0, partial_end);
			unlock_page(page);
			put_page(page);
		}
	}
	if (start >= end)
		return;

	// Second pass: every page, sleeping on locks and writeback, until the
	// range is found empty from its start (pages a fault or a reader
	// added meanwhile go too).
	index = start;
	for (;;) {
		cond_resched();
		if (!pagevec_lookup_entries(&pvec, mapping, index, lookup_batch(index, end), indices)) {
			if (index == start)
				break;
			index = start;
			continue;
		}
		if (index == start && indices[0] >= end) {
			pagevec_remove_exceptionals(&pvec);
			pagevec_release(&pvec);
			break;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index >= end) {
				// Something appeared past the batch: start over.
				index = start - 1;
				break;
			}
			if (xa_is_value(page))
				continue;
			lock_page(page);
			WARN_ON(page->index != index);
			wait_on_page_writeback(page);
			truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		truncate_exceptional_pvec_entries(mapping, &pvec, indices, end);
		pagevec_release(&pvec);
		index++;
	}
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}

void truncate_inode_pages_final(struct address_space *mapping)
{
	// Reclaim leaves no new shadow entries from now on.
	set_bit(AS_EXITING, &mapping->flags);
	if (mapping->nrpages || mapping->nrexceptional) {
		// An insertion that did not see the flag has finished once the
		// lock was free.
		spin_lock_irq(&mapping->i_pages.xa_lock);
		spin_unlock_irq(&mapping->i_pages.xa_lock);
	}
	truncate_inode_pages(mapping, 0);
}

void invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
				unsigned long *nr_pagevec)
{
	__invalidate_mapping_pages(mapping, start, end, nr_pagevec);
}

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end)
{
	return __invalidate_mapping_pages(mapping, start, end, nullptr);
}

int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end)
{
	if (mapping->nrpages == 0 && mapping->nrexceptional == 0)
		return 0;
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	int ret = 0;
	bool did_range_unmap = false;
	pagevec_init(&pvec);
	unsigned long index = start;
	while (index <= end &&
	       pagevec_lookup_entries(&pvec, mapping, index, lookup_batch_inclusive(index, end), indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index > end)
				break;
			if (xa_is_value(page)) {
				// A tmpfs swap entry counts as done.
				if (!shmem_mapping(mapping))
					clear_shadow_entry(mapping, index, page);
				continue;
			}
			// One unmap of the rest of the range spares the per-page ones.
			if (!did_range_unmap && page_mapped(page)) {
				unmap_mapping_pages(mapping, index, end - index + 1, false);
				did_range_unmap = true;
			}
			lock_page(page);
			WARN_ON(page->index != index);
			if (page->mapping != mapping) {
				unlock_page(page);
				continue;
			}
			wait_on_page_writeback(page);
			if (page_mapped(page))
				unmap_mapping_page(page);
			BUG_ON(page_mapped(page));
			int ret2 = do_launder_page(mapping, page);
			if (ret2 == 0 && !invalidate_complete_page2(mapping, page))
				ret2 = -EBUSY;
			if (ret2 < 0)
				ret = ret2;
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		if (index >= end)
			break;
		index++;
	}
	return ret;
}

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ULONG_MAX);
}

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	const loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~loff_t(PAGE_SIZE - 1);
	// Private copies go too: past the end nothing of the file is left.
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	// A fault may have copied a page meanwhile.
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	const loff_t oldsize = inode->i_size;
	i_size_write(inode, newsize);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}

void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	const unsigned bsize = 1U << inode->i_blkbits;
	WARN_ON(to > i_size_read(inode));
	if (from >= to || bsize == PAGE_SIZE)
		return;
	const loff_t rounded_from = (from + bsize - 1) & ~loff_t(bsize - 1);
	if (to <= rounded_from || !(rounded_from & (PAGE_SIZE - 1)))
		return;
	struct page *page = find_lock_page(inode->i_mapping, (unsigned long)(from >> PAGE_SHIFT));
	if (!page)
		return;
	// The next store through a map faults, so the file system can give
	// the newly exposed blocks their storage.
	if (page_mkclean(page))
		set_page_dirty(page);
	unlock_page(page);
	put_page(page);
}

void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	const loff_t unmap_start = (lstart + PAGE_SIZE - 1) & ~loff_t(PAGE_SIZE - 1);
	const loff_t unmap_end = ((1 + lend) & ~loff_t(PAGE_SIZE - 1)) - 1;
	// Only whole pages leave the maps, and private copies in a hole stay.
	if ((unsigned long long)unmap_end > (unsigned long long)unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

} // extern "C"
