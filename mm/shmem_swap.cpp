// The swap side of shmem files: reclaim's write of a page to swap (its
// slot's entry takes the page's place in the file), bringing a page back on
// lookup, replacing a swapped page that lies in a zone the mapping may not
// use, freeing slots on truncation, the list of inodes with pages in swap
// and the walk that swapoff uses to bring their pages back, and the swap
// usage that /proc shows.
#include "shmem_internal.h"

#include <asm/cacheflush.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmstat.h>
#include <ovrin/wait_bit.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

extern "C" {
constinit LIST_HEAD(shmem_swaplist);
constinit DEFINE_MUTEX(shmem_swaplist_mutex);
}

namespace {

// swapoff's frontswap quota was reached: not an error.
constexpr int UNUSE_QUOTA_REACHED = 2;

void *swp_to_radix_entry(swp_entry_t entry)
{
	return xa_mk_value(entry.val);
}

swp_entry_t radix_to_swp_entry(const void *arg)
{
	return swp_entry_t{xa_to_value(arg)};
}

// Under the xarray lock: put replacement where expected still is.
int shmem_replace_entry(struct address_space *mapping, unsigned long index, void *expected, void *replacement)
{
	XA_STATE(xas, &mapping->i_pages, index);
	if (xas_load(&xas) != expected)
		return -ENOENT;
	xas_store(&xas, replacement);
	return 0;
}

// Whether the file still holds swap at index.
bool shmem_confirm_swap(struct address_space *mapping, unsigned long index, swp_entry_t swap)
{
	return xa_load(&mapping->i_pages, index) == swp_to_radix_entry(swap);
}

// The page leaves the file for its swap entry: the cache's reference goes.
void shmem_delete_from_page_cache(struct page *page, void *radswap)
{
	struct address_space *mapping = page->mapping;
	int error;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		error = shmem_replace_entry(mapping, page->index, page, radswap);
		page->mapping = nullptr;
		mapping->nrpages--;
		mapping->nrexceptional++;
		mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, -1);
		mod_node_page_state(page_pgdat(page), NR_SHMEM, -1);
	}
	put_page(page);
	BUG_ON(error);
}

// Reads the slot with the readahead of its cluster (never the per-area
// one: shmem has no page tables to follow).  The pseudo area only names
// the index; no memory policy applies.
struct page *shmem_swapin(swp_entry_t swap, gfp_t gfp, unsigned long index)
{
	struct vm_area_struct pvma = {};
	pvma.vm_pgoff = index;
	struct vm_fault vmf = {};
	vmf.vma = &pvma;
	vmf.pgoff = index;
	return swap_cluster_readahead(swap, gfp, &vmf);
}

// A page read into a zone above what the mapping may use (a high page for
// a low-memory mapping) is copied down.
bool shmem_should_replace_page(struct page *page, gfp_t gfp)
{
	return page_zonenum(page) > gfp_zone(gfp);
}

// Puts a copy of the swap-cache page *pagep in its place in the swap
// cache; the page dropped (the old one, or the copy on failure) loses its
// swap state.
int shmem_replace_page(struct page **pagep, gfp_t gfp)
{
	struct page *oldpage = *pagep;
	swp_entry_t entry = {page_private(oldpage)};
	unsigned long swap_index = swp_offset(entry);
	struct address_space *swap_mapping = page_mapping(oldpage);

	// Where the data goes, not who asks: no cpuset or node limit.
	gfp &= ~(__GFP_HARDWALL | __GFP_THISNODE);
	struct page *newpage = alloc_page(gfp);
	if (!newpage)
		return -ENOMEM;
	get_page(newpage);
	{
		void *to = kmap_atomic(newpage);
		void *from = kmap_atomic(oldpage);
		memcpy(to, from, PAGE_SIZE);
		kunmap_atomic(from);
		kunmap_atomic(to);
	}
	flush_dcache_page(newpage);
	__SetPageLocked(newpage);
	__SetPageSwapBacked(newpage);
	SetPageUptodate(newpage);
	set_page_private(newpage, entry.val);
	SetPageSwapCache(newpage);

	int error;
	{
		ovrin::spin_lock_irqsave_guard lock(swap_mapping->i_pages.xa_lock);
		error = shmem_replace_entry(swap_mapping, swap_index, oldpage, newpage);
		if (!error) {
			mod_node_page_state(page_pgdat(newpage), NR_FILE_PAGES, 1);
			mod_node_page_state(page_pgdat(oldpage), NR_FILE_PAGES, -1);
		}
	}
	if (unlikely(error)) {
		oldpage = newpage;
	} else {
		lru_cache_add(newpage);
		*pagep = newpage;
	}
	ClearPageSwapCache(oldpage);
	set_page_private(oldpage, 0);
	unlock_page(oldpage);
	put_page(oldpage);
	put_page(oldpage);
	return error;
}

// Up to nr value entries of area type from start on, with their indexes.
unsigned shmem_find_swap_entries(struct address_space *mapping, unsigned long start, unsigned nr, struct page **entries,
				 unsigned long *indices, unsigned type, bool frontswap)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned found = 0;
	void *entry;
	if (!nr)
		return 0;
	rcu_read_lock();
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (xas_retry(&xas, entry))
			continue;
		if (!xa_is_value(entry))
			continue;
		swp_entry_t swap = radix_to_swp_entry(entry);
		if (swp_type(swap) != type)
			continue;
		if (frontswap && !frontswap_test(swap_info[type], swp_offset(swap)))
			continue;
		indices[found] = xas.xa_index;
		entries[found] = static_cast<struct page *>(entry);
		if (++found == nr)
			break;
		if (need_resched()) {
			xas_pause(&xas);
			rcu_read_unlock();
			cond_resched();
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return found;
}

// Swaps the collected entries in: how many came back, or -ENOMEM.  Other
// failures (a read error, an entry truncated meanwhile) are skipped.
int shmem_unuse_swap_entries(struct inode *inode, struct pagevec *pvec, const unsigned long *indices)
{
	struct address_space *mapping = inode->i_mapping;
	int ret = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		int error = shmem_swapin_page(inode, indices[i], &page, SGP_CACHE, mapping_gfp_mask(mapping), nullptr,
					      nullptr);
		if (!error) {
			unlock_page(page);
			put_page(page);
			ret++;
		}
		if (error == -ENOMEM)
			return -ENOMEM;
	}
	return ret;
}

int shmem_unuse_inode(struct inode *inode, unsigned type, bool frontswap, unsigned long *fs_pages_to_unuse)
{
	struct address_space *mapping = inode->i_mapping;
	const bool frontswap_partial = frontswap && *fs_pages_to_unuse > 0;
	unsigned long indices[PAGEVEC_SIZE];
	struct pagevec pvec;
	unsigned long start = 0;
	pagevec_init(&pvec);
	for (;;) {
		unsigned nr = PAGEVEC_SIZE;
		if (frontswap_partial && *fs_pages_to_unuse < PAGEVEC_SIZE)
			nr = unsigned(*fs_pages_to_unuse);
		pvec.nr = (unsigned char)shmem_find_swap_entries(mapping, start, nr, pvec.pages, indices, type,
								 frontswap);
		if (!pvec.nr)
			return 0;
		int ret = shmem_unuse_swap_entries(inode, &pvec, indices);
		if (ret < 0)
			return ret;
		if (frontswap_partial) {
			*fs_pages_to_unuse -= (unsigned long)ret;
			if (!*fs_pages_to_unuse)
				return UNUSE_QUOTA_REACHED;
		}
		start = indices[pvec.nr - 1];
	}
}

} // namespace

extern "C" {

int shmem_free_swap(struct address_space *mapping, unsigned long index, void *radswap)
{
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		if (shmem_replace_entry(mapping, index, radswap, nullptr))
			return -ENOENT;
		mapping->nrexceptional--;
	}
	free_swap_and_cache(radix_to_swp_entry(radswap));
	return 0;
}

int shmem_swapin_page(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp, gfp_t gfp,
		      struct vm_area_struct *, vm_fault_t *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	swp_entry_t swap = radix_to_swp_entry(*pagep);
	struct page *page;
	int error;

	*pagep = nullptr;
	page = lookup_swap_cache(swap, nullptr, 0);
	if (!page) {
		if (fault_type) {
			*fault_type |= VM_FAULT_MAJOR;
			count_vm_event(PGMAJFAULT);
		}
		page = shmem_swapin(swap, gfp, index);
		if (!page) {
			error = -ENOMEM;
			goto failed;
		}
	}

	// The slot may have been freed and reused while we read.
	lock_page(page);
	if (!PageSwapCache(page) || page_private(page) != swap.val || !shmem_confirm_swap(mapping, index, swap)) {
		error = -EEXIST;
		goto unlock;
	}
	if (!PageUptodate(page)) {
		error = -EIO;
		goto failed;
	}
	wait_on_page_writeback(page);

	if (shmem_should_replace_page(page, gfp)) {
		error = shmem_replace_page(&page, gfp);
		if (error)
			goto failed;
	}

	error = shmem_add_to_page_cache(page, mapping, index, swp_to_radix_entry(swap), gfp);
	if (error)
		goto failed;
	{
		ovrin::spin_lock_irqsave_guard lock(info->lock);
		info->swapped--;
		__shmem_recalc_inode(inode);
	}
	if (sgp == SGP_WRITE)
		mark_page_accessed(page);
	// The page is the only copy from here on: it must be written again
	// before it can go.
	delete_from_swap_cache(page);
	set_page_dirty(page);
	swap_free(swap);
	*pagep = page;
	return 0;

failed:
	if (!shmem_confirm_swap(mapping, index, swap))
		error = -EEXIST;
unlock:
	if (page) {
		unlock_page(page);
		put_page(page);
	}
	return error;
}

int shmem_writepage(struct page *page, struct writeback_control *wbc)
{
	BUG_ON(!PageLocked(page));
	struct address_space *mapping = page->mapping;
	unsigned long index = page->index;
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	swp_entry_t swap;

	if ((info->flags & VM_LOCKED) || !total_swap_pages)
		goto redirty;
	// Only reclaim sends shmem pages to swap; writeback of the file
	// has nothing to do.
	if (!wbc->for_reclaim) {
		WARN_ON_ONCE(1);
		goto redirty;
	}

	// A page fallocate reserved: while that fallocate runs, keep it (and
	// count it, so the fallocate gives up rather than fill memory);
	// otherwise it is written as the zeros it reads as.
	if (!PageUptodate(page)) {
		if (inode->i_private) {
			bool keep = false;
			spin_lock(&inode->i_lock);
			auto *falloc = static_cast<struct shmem_falloc *>(inode->i_private);
			if (falloc && !falloc->waitq && index >= falloc->start && index < falloc->next) {
				falloc->nr_unswapped++;
				keep = true;
			}
			spin_unlock(&inode->i_lock);
			if (keep)
				goto redirty;
		}
		clear_highpage(page);
		flush_dcache_page(page);
		SetPageUptodate(page);
	}

	swap = get_swap_page(page);
	if (!swap.val)
		goto redirty;

	// On the list before the page leaves the file, and swapped raised
	// before the mutex goes: swapoff cannot miss the entry.
	mutex_lock(&shmem_swaplist_mutex);
	if (list_empty(&info->swaplist))
		list_add(&info->swaplist, &shmem_swaplist);
	if (!add_to_swap_cache(page, swap, __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN, nullptr)) {
		{
			ovrin::spin_lock_irqsave_guard lock(info->lock);
			__shmem_recalc_inode(inode);
			info->swapped++;
		}
		swap_shmem_alloc(swap);
		shmem_delete_from_page_cache(page, swp_to_radix_entry(swap));
		mutex_unlock(&shmem_swaplist_mutex);
		BUG_ON(page_mapped(page));
		swap_writepage(page, wbc);
		return 0;
	}
	mutex_unlock(&shmem_swaplist_mutex);
	put_swap_page(page, swap);
redirty:
	set_page_dirty(page);
	if (wbc->for_reclaim)
		return AOP_WRITEPAGE_ACTIVATE;
	unlock_page(page);
	return 0;
}

int shmem_unuse(unsigned int type, bool frontswap, unsigned long *fs_pages_to_unuse)
{
	int error = 0;
	if (list_empty(&shmem_swaplist))
		return 0;
	ovrin::mutex_guard guard(shmem_swaplist_mutex);
	struct shmem_inode_info *info, *next;
	list_for_each_entry_safe(info, next, &shmem_swaplist, swaplist) {
		if (!info->swapped) {
			list_del_init(&info->swaplist);
			continue;
		}
		// Eviction waits for this to drop: the inode stays while the
		// mutex is released.
		atomic_inc(&info->stop_eviction);
		mutex_unlock(&shmem_swaplist_mutex);
		error = shmem_unuse_inode(&info->vfs_inode, type, frontswap, fs_pages_to_unuse);
		cond_resched();
		mutex_lock(&shmem_swaplist_mutex);
		next = list_next_entry(info, swaplist);
		if (!info->swapped)
			list_del_init(&info->swaplist);
		if (atomic_dec_and_test(&info->stop_eviction))
			wake_up_var(&info->stop_eviction);
		if (error)
			break;
	}
	return error;
}

void shmem_swaplist_leave(struct shmem_inode_info *info)
{
	if (list_empty(&info->swaplist))
		return;
	wait_var_event(&info->stop_eviction, !atomic_read(&info->stop_eviction));
	ovrin::mutex_guard guard(shmem_swaplist_mutex);
	// A swapoff that started meanwhile removes it itself.
	if (!atomic_read(&info->stop_eviction))
		list_del_init(&info->swaplist);
}

unsigned long shmem_partial_swap_usage(struct address_space *mapping, unsigned long start, unsigned long end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned long swapped = 0;
	void *entry;
	if (start >= end)
		return 0;
	rcu_read_lock();
	xas_for_each(&xas, entry, end - 1) {
		if (xas_retry(&xas, entry))
			continue;
		if (xa_is_value(entry))
			swapped++;
		if (need_resched()) {
			xas_pause(&xas);
			rcu_read_unlock();
			cond_resched();
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return swapped << PAGE_SHIFT;
}

unsigned long shmem_swap_usage(struct vm_area_struct *vma)
{
	struct inode *inode = file_inode(vma->vm_file);
	struct shmem_inode_info *info = SHMEM_I(inode);
	unsigned long swapped = READ_ONCE(info->swapped);
	if (!swapped)
		return 0;
	// The whole file from its start: no walk needed.
	if (!vma->vm_pgoff && vma->vm_end - vma->vm_start >= (unsigned long)(inode->i_size))
		return swapped << PAGE_SHIFT;
	return shmem_partial_swap_usage(inode->i_mapping, vma->vm_pgoff, vma->vm_pgoff + vma_pages(vma));
}

} // extern "C"
