// The data side of shmem files: finding or making the page at an index,
// the fault handler, reads and writes through the page cache, truncation,
// hole punching, space reservation, seeking to holes and data, and the
// block and memory-commit accounting.  A page that is present but not up
// to date was reserved by fallocate and never written: it reads as zeros
// and counts as a hole.
#include "shmem_internal.h"

#include <asm/cacheflush.h>
#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/migrate.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/shmem.h>
#include <ovrin/signal.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>
#include <uapi/ovrin/falloc.h>

namespace {

constexpr u64 BLOCKS_PER_PAGE = PAGE_SIZE / 512;

// Charges pages to the instance's block limit and, for files charged per
// page, to the memory commit.
bool shmem_inode_acct_block(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	if ((info->flags & VM_NORESERVE) && security_vm_enough_memory_mm(current_mm(), pages))
		return false;
	if (sbinfo->max_blocks) {
		ovrin::spin_lock_guard lock(sbinfo->stat_lock);
		if (sbinfo->used_blocks > s64(sbinfo->max_blocks) - pages) {
			if (info->flags & VM_NORESERVE)
				vm_unacct_memory(pages);
			return false;
		}
		sbinfo->used_blocks += pages;
	}
	return true;
}

void shmem_inode_unacct_blocks(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	if (info->flags & VM_NORESERVE)
		vm_unacct_memory(pages);
	if (sbinfo->max_blocks) {
		ovrin::spin_lock_guard lock(sbinfo->stat_lock);
		sbinfo->used_blocks -= pages;
	}
}

// to_fill: the caller fills or clears the whole page before anything can
// read it, so the allocator's own clearing would only be done twice.
struct page *shmem_alloc_and_acct_page(gfp_t gfp, struct inode *inode, bool to_fill = false)
{
	if (!shmem_inode_acct_block(inode, 1))
		return static_cast<struct page *>(ERR_PTR(-ENOSPC));
	struct page *page = to_fill ? alloc_page_to_fill(gfp) : alloc_page(gfp);
	if (!page) {
		shmem_inode_unacct_blocks(inode, 1);
		return static_cast<struct page *>(ERR_PTR(-ENOMEM));
	}
	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	return page;
}

void zero_page_part(struct page *page, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	void *kaddr = kmap_atomic(page);
	memset(static_cast<char *>(kaddr) + from, 0, to - from);
	kunmap_atomic(kaddr);
	flush_dcache_page(page);
}

// Zeroes part of a page a process may have stored into through a shared
// map: those lines reach memory first, so that their write-back cannot
// land on the zeroes later.
void zero_under_maps(struct address_space *mapping, struct page *page, unsigned from, unsigned to)
{
	if (from < to && mapping_writably_mapped(mapping))
		flush_dcache_page(page);
	zero_page_part(page, from, to);
}

bool index_beyond_eof(struct inode *inode, unsigned long index)
{
	return (loff_t(index) << PAGE_SHIFT) >= i_size_read(inode);
}

// Removes the pages and swap entries wholly inside the bytes [lstart,
// lend] (lend -1: to the end of the file) and zeroes the partial pages at
// either end.  With unfalloc only the pages a failed fallocate reserved
// and nothing wrote go: up-to-date pages and swap entries stay.
void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	const unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	const unsigned long end = lend == -1 ? ULONG_MAX : (unsigned long)((lend + 1) >> PAGE_SHIFT);
	unsigned partial_start = unsigned(lstart & (PAGE_SIZE - 1));
	unsigned partial_end = unsigned((lend + 1) & (PAGE_SIZE - 1));
	unsigned long indices[PAGEVEC_SIZE];
	struct pagevec pvec;
	long nr_swaps_freed = 0;
	auto batch = [&](unsigned long index) {
		return end - index < PAGEVEC_SIZE ? unsigned(end - index) : unsigned(PAGEVEC_SIZE);
	};

	// First pass: what goes without waiting on a page lock.
	pagevec_init(&pvec);
	unsigned long index = start;
	while (index < end && pagevec_lookup_entries(&pvec, mapping, index, batch(index), indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index >= end)
				break;
			if (xa_is_value(page)) {
				if (!unfalloc && !shmem_free_swap(mapping, index, page))
					nr_swaps_freed++;
				continue;
			}
			if (!trylock_page(page))
				continue;
			if (page->mapping == mapping && (!unfalloc || !PageUptodate(page)))
				truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}

	// The partial pages, brought back from swap if need be.
	if (partial_start) {
		struct page *page = nullptr;
		shmem_getpage(inode, start - 1, &page, SGP_READ);
		if (page) {
			unsigned top = PAGE_SIZE;
			if (start > end) {
				top = partial_end;
				partial_end = 0;
			}
			zero_under_maps(mapping, page, partial_start, top);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = nullptr;
		shmem_getpage(inode, end, &page, SGP_READ);
		if (page) {
			zero_under_maps(mapping, page, 0, partial_end);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}

	// Second pass: everything, waiting for page locks.  An entry that
	// changed under us (a page swapped in, or out) is looked at again; a
	// truncation to the end starts over until it finds nothing.
	index = start;
	while (index < end) {
		cond_resched();
		if (!pagevec_lookup_entries(&pvec, mapping, index, batch(index), indices)) {
			if (index == start || end != ULONG_MAX)
				break;
			index = start;
			continue;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (index >= end)
				break;
			if (xa_is_value(page)) {
				if (unfalloc)
					continue;
				if (shmem_free_swap(mapping, index, page)) {
					index--;
					break;
				}
				nr_swaps_freed++;
				continue;
			}
			lock_page(page);
			if (!unfalloc || !PageUptodate(page)) {
				if (page->mapping != mapping) {
					unlock_page(page);
					index--;
					break;
				}
				truncate_inode_page(mapping, page);
			}
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		index++;
	}

	ovrin::spin_lock_irqsave_guard lock(info->lock);
	info->swapped -= (unsigned long)nr_swaps_freed;
	__shmem_recalc_inode(inode);
}

} // namespace

extern "C" {

void __shmem_recalc_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	lock_held(&info->lock);
	long freed = long(info->alloced - info->swapped - inode->i_mapping->nrpages);
	if (freed > 0) {
		info->alloced -= (unsigned long)(freed);
		inode->i_blocks -= u64(freed) * BLOCKS_PER_PAGE;
		shmem_inode_unacct_blocks(inode, freed);
	}
}

int shmem_add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long index, void *expected,
			    gfp_t gfp)
{
	XA_STATE(xas, &mapping->i_pages, index);
	get_page(page);
	page->mapping = mapping;
	page->index = index;
	do {
		xas_lock_irq(&xas);
		if (xas_load(&xas) != expected) {
			xas_set_err(&xas, -EEXIST);
		} else {
			xas_store(&xas, page);
			if (!xas_error(&xas)) {
				if (expected)
					mapping->nrexceptional--;
				mapping->nrpages++;
				mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, 1);
				mod_node_page_state(page_pgdat(page), NR_SHMEM, 1);
			}
		}
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));
	if (int error = xas_error(&xas)) {
		page->mapping = nullptr;
		put_page(page);
		return error;
	}
	return 0;
}

void shmem_recalc_inode(struct inode *inode)
{
	ovrin::spin_lock_irqsave_guard lock(SHMEM_I(inode)->lock);
	__shmem_recalc_inode(inode);
}

bool shmem_mapping(struct address_space *mapping)
{
	return mapping && mapping->a_ops == &shmem_aops;
}

bool vma_is_shmem(struct vm_area_struct *vma)
{
	return vma->vm_ops == &shmem_vm_ops;
}

int shmem_getpage_gfp(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp, gfp_t gfp,
		      struct vm_area_struct *vma, struct vm_fault *, vm_fault_t *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct page *page;
	bool alloced;
	int error;
	int once = 0;

	if (index > (unsigned long)(MAX_LFS_FILESIZE >> PAGE_SHIFT))
		return -EFBIG;
	if (sgp == SGP_NOHUGE || sgp == SGP_HUGE)
		sgp = SGP_CACHE;
repeat:
	alloced = false;
	if (sgp <= SGP_CACHE && index_beyond_eof(inode, index))
		return -EINVAL;
	page = find_lock_entry(mapping, index);
	if (xa_is_value(page)) {
		error = shmem_swapin_page(inode, index, &page, sgp, gfp, vma, fault_type);
		if (error == -EEXIST)
			goto repeat;
		*pagep = page;
		return error;
	}
	if (page && sgp == SGP_WRITE)
		mark_page_accessed(page);
	if (page && !PageUptodate(page)) {
		if (sgp != SGP_READ)
			goto clear;
		unlock_page(page);
		put_page(page);
		page = nullptr;
	}
	if (page || sgp == SGP_READ) {
		*pagep = page;
		return 0;
	}

	// A page for a write is not cleared here either: it stays locked and
	// not up to date until the write's end has copied its bytes in and
	// cleared the rest, and nothing reads such a page.  A reservation
	// keeps the allocator's clearing, as it stays in the cache unfilled.
	page = shmem_alloc_and_acct_page(gfp, inode, sgp != SGP_FALLOC);
	if (IS_ERR(page)) {
		error = int(PTR_ERR(page));
		page = nullptr;
		goto unlock;
	}
	if (sgp == SGP_WRITE)
		SetPageReferenced(page);
	error = shmem_add_to_page_cache(page, mapping, index, nullptr, gfp & GFP_RECLAIM_MASK);
	if (error) {
		shmem_inode_unacct_blocks(inode, 1);
		goto unlock;
	}
	lru_cache_add(page);
	{
		ovrin::spin_lock_irqsave_guard lock(info->lock);
		info->alloced++;
		inode->i_blocks += BLOCKS_PER_PAGE;
		__shmem_recalc_inode(inode);
	}
	alloced = true;
	if (sgp == SGP_FALLOC)
		sgp = SGP_WRITE;
clear:
	if (sgp != SGP_WRITE && !PageUptodate(page)) {
		clear_highpage(page);
		flush_dcache_page(page);
		SetPageUptodate(page);
	}
	// Truncated while we allocated: a page made here goes again.
	if (sgp <= SGP_CACHE && index_beyond_eof(inode, index)) {
		if (alloced) {
			ClearPageDirty(page);
			delete_from_page_cache(page);
			shmem_recalc_inode(inode);
		}
		error = -EINVAL;
		goto unlock;
	}
	*pagep = page;
	return 0;

unlock:
	if (page) {
		unlock_page(page);
		put_page(page);
	}
	if (error == -ENOSPC && !once++) {
		shmem_recalc_inode(inode);
		goto repeat;
	}
	if (error == -EEXIST)
		goto repeat;
	return error;
}

int shmem_getpage(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp)
{
	return shmem_getpage_gfp(inode, index, pagep, sgp, mapping_gfp_mask(inode->i_mapping), nullptr, nullptr,
				 nullptr);
}

struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	struct inode *inode = mapping->host;
	BUG_ON(!shmem_mapping(mapping));
	struct page *page;
	int error = shmem_getpage_gfp(inode, index, &page, SGP_CACHE, gfp, nullptr, nullptr, nullptr);
	if (error)
		return static_cast<struct page *>(ERR_PTR(error));
	unlock_page(page);
	return page;
}

vm_fault_t shmem_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct inode *inode = file_inode(vma->vm_file);
	vm_fault_t ret = VM_FAULT_LOCKED;

	// A hole punch in progress over this index: wait for it to end
	// rather than refill the range behind it.
	if (unlikely(inode->i_private) && S_ISREG(inode->i_mode)) {
		spin_lock(&inode->i_lock);
		auto *falloc = static_cast<struct shmem_falloc *>(inode->i_private);
		if (falloc && falloc->waitq && vmf->pgoff >= falloc->start && vmf->pgoff < falloc->next) {
			wait_queue_head_t *waitq = falloc->waitq;
			struct file *fpin = nullptr;
			ret = VM_FAULT_NOPAGE;
			if ((vmf->flags & (FAULT_ALLOW_RETRY | FAULT_RETRY_NOWAIT | FAULT_TRIED)) ==
			    FAULT_ALLOW_RETRY) {
				fpin = get_file(vma->vm_file);
				spin_unlock(&inode->i_lock);
				mmap_read_unlock(vma->vm_mm);
				spin_lock(&inode->i_lock);
				ret = VM_FAULT_RETRY;
			}
			DEFINE_WAIT_FUNC(wait, autoremove_wake_function);
			prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
			spin_unlock(&inode->i_lock);
			schedule();
			// The punch's queue may be gone: the waker took us off it.
			spin_lock(&inode->i_lock);
			finish_wait(waitq, &wait);
			spin_unlock(&inode->i_lock);
			if (fpin)
				fput(fpin);
			return ret;
		}
		spin_unlock(&inode->i_lock);
	}
	int error = shmem_getpage_gfp(inode, vmf->pgoff, &vmf->page, SGP_CACHE, mapping_gfp_mask(inode->i_mapping), vma,
				      vmf, &ret);
	if (error)
		return error == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	return ret;
}

void shmem_truncate_range(struct inode *inode, loff_t start, loff_t end)
{
	shmem_undo_range(inode, start, end, false);
	inode->i_ctime = inode->i_mtime = current_time(inode);
}

} // extern "C"

namespace {

ssize_t shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct address_space *mapping = inode->i_mapping;
	// Kernel iterators get real pages: they may be handed on.
	enum sgp_type sgp = iter_is_iovec(to) ? SGP_READ : SGP_CACHE;
	unsigned long index = (unsigned long)(iocb->ki_pos >> PAGE_SHIFT);
	unsigned long offset = (unsigned long)(iocb->ki_pos) & ~PAGE_MASK;
	ssize_t retval = 0;
	int error = 0;

	for (;;) {
		struct page *page = nullptr;
		loff_t i_size = i_size_read(inode);
		unsigned long end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		unsigned long nr;
		if (index > end_index)
			break;
		if (index == end_index) {
			nr = (unsigned long)(i_size) & ~PAGE_MASK;
			if (nr <= offset)
				break;
		}
		error = shmem_getpage(inode, index, &page, sgp);
		if (error) {
			if (error == -EINVAL) // truncated meanwhile
				error = 0;
			break;
		}
		if (page) {
			if (sgp == SGP_CACHE)
				set_page_dirty(page);
			unlock_page(page);
		}
		// Reads run without the inode lock: look at the size again.
		nr = PAGE_SIZE;
		i_size = i_size_read(inode);
		end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		if (index == end_index) {
			nr = (unsigned long)(i_size) & ~PAGE_MASK;
			if (nr <= offset) {
				if (page)
					put_page(page);
				break;
			}
		}
		nr -= offset;
		bool hole = !page;
		if (page) {
			if (mapping_writably_mapped(mapping))
				flush_dcache_page(page);
			if (!offset)
				mark_page_accessed(page);
		} else {
			page = empty_zero_page;
		}
		size_t ret = copy_page_to_iter(page, offset, nr, to);
		retval += ssize_t(ret);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= ~PAGE_MASK;
		if (!hole)
			put_page(page);
		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
		cond_resched();
	}
	iocb->ki_pos = (loff_t(index) << PAGE_SHIFT) + loff_t(offset);
	file_accessed(file);
	return retval ? retval : error;
}

int shmem_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned,
		      struct page **pagep, void **)
{
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	if (info->seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_FUTURE_WRITE)) {
		if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
			return -EPERM;
		if ((info->seals & F_SEAL_GROW) && pos + len > inode->i_size)
			return -EPERM;
	}
	return shmem_getpage(inode, (unsigned long)(pos >> PAGE_SHIFT), pagep, SGP_WRITE);
}

int shmem_write_end(struct file *, struct address_space *, loff_t pos, unsigned, unsigned copied, struct page *page,
		    void *)
{
	struct inode *inode = page->mapping->host;
	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);
	if (!PageUptodate(page)) {
		if (copied < PAGE_SIZE) {
			unsigned from = unsigned(pos & (PAGE_SIZE - 1));
			zero_page_part(page, 0, from);
			zero_page_part(page, from + copied, PAGE_SIZE);
		}
		SetPageUptodate(page);
	}
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return int(copied);
}

// The first index of [index, end) that is data (or, for a hole seek, a
// hole); end if there is none.  Reserved pages are holes.
unsigned long shmem_seek_hole_data(struct address_space *mapping, unsigned long index, unsigned long end, int whence)
{
	for (; index < end; index++) {
		struct page *page = find_get_entry(mapping, index);
		bool data = page && (xa_is_value(page) || PageUptodate(page));
		if (page && !xa_is_value(page))
			put_page(page);
		if (data == (whence == SEEK_DATA))
			break;
		if (!(index & 15))
			cond_resched();
	}
	return index;
}

loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek_size(file, offset, whence, MAX_LFS_FILESIZE, i_size_read(inode));
	if (offset < 0)
		return -ENXIO;
	inode_lock(inode);
	loff_t size = i_size_read(inode);
	if (offset >= size) {
		offset = -ENXIO;
	} else {
		unsigned long start = (unsigned long)(offset >> PAGE_SHIFT);
		unsigned long end = (unsigned long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long new_index = shmem_seek_hole_data(mapping, start, end, whence);
		loff_t new_offset = loff_t(new_index) << PAGE_SHIFT;
		if (new_offset > offset) {
			if (new_offset < size)
				offset = new_offset;
			else if (whence == SEEK_DATA)
				offset = -ENXIO;
			else
				offset = size;
		}
	}
	if (offset >= 0)
		offset = vfs_setpos(file, offset, MAX_LFS_FILESIZE);
	inode_unlock(inode);
	return offset;
}

long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_falloc falloc = {};
	long error;

	if (mode & ~(ALLOC_KEEP_SIZE | ALLOC_PUNCH_HOLE))
		return -EOPNOTSUPP;
	inode_lock(inode);
	if (mode & ALLOC_PUNCH_HOLE) {
		struct address_space *mapping = file->f_mapping;
		loff_t unmap_start = round_up(offset, loff_t(PAGE_SIZE));
		loff_t unmap_end = round_down(offset + len, loff_t(PAGE_SIZE)) - 1;
		wait_queue_head_t waitq;
		init_waitqueue_head(&waitq);
		if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) {
			error = -EPERM;
			goto out;
		}
		falloc.waitq = &waitq;
		falloc.start = (unsigned long)(unmap_start >> PAGE_SHIFT);
		falloc.next = (unsigned long)((unmap_end + 1) >> PAGE_SHIFT);
		spin_lock(&inode->i_lock);
		inode->i_private = &falloc;
		spin_unlock(&inode->i_lock);
		if (unmap_end > unmap_start)
			unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
		shmem_truncate_range(inode, offset, offset + len - 1);
		spin_lock(&inode->i_lock);
		inode->i_private = nullptr;
		wake_up_all(&waitq);
		WARN_ON_ONCE(!list_empty(&waitq.head));
		spin_unlock(&inode->i_lock);
		error = 0;
		goto out;
	}

	error = inode_newsize_ok(inode, offset + len);
	if (error)
		goto out;
	if ((info->seals & F_SEAL_GROW) && offset + len > inode->i_size) {
		error = -EPERM;
		goto out;
	}
	{
		unsigned long start = (unsigned long)(offset >> PAGE_SHIFT);
		unsigned long end = (unsigned long)((offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (sbinfo->max_blocks && end - start > sbinfo->max_blocks) {
			error = -ENOSPC;
			goto out;
		}
		falloc.start = start;
		falloc.next = start;
		spin_lock(&inode->i_lock);
		inode->i_private = &falloc;
		spin_unlock(&inode->i_lock);
		for (unsigned long index = start; index < end; index++) {
			struct page *page;
			if (signal_pending(current))
				error = -EINTR;
			else if (falloc.nr_unswapped > falloc.nr_falloced)
				error = -ENOMEM;
			else
				error = shmem_getpage(inode, index, &page, SGP_FALLOC);
			if (error) {
				// What this call reserved and nobody wrote goes again.
				if (index > start)
					shmem_undo_range(inode, loff_t(start) << PAGE_SHIFT,
							 (loff_t(index) << PAGE_SHIFT) - 1, true);
				goto undone;
			}
			falloc.next++;
			if (!PageUptodate(page))
				falloc.nr_falloced++;
			// Dirty, so that reclaim keeps it rather than drops it.
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
			cond_resched();
		}
		if (!(mode & ALLOC_KEEP_SIZE) && offset + len > inode->i_size)
			i_size_write(inode, offset + len);
		inode->i_ctime = current_time(inode);
undone:
		spin_lock(&inode->i_lock);
		inode->i_private = nullptr;
		spin_unlock(&inode->i_lock);
	}
out:
	inode_unlock(inode);
	return error;
}

int shmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct shmem_inode_info *info = SHMEM_I(file_inode(file));
	if (info->seals & F_SEAL_FUTURE_WRITE) {
		if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_WRITE))
			return -EPERM;
		// mprotect cannot make it writable later.
		if (vma->vm_flags & VM_SHARED)
			vma->vm_flags &= ~VM_MAYWRITE;
	}
	file_accessed(file);
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

} // namespace

extern "C" {

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				      unsigned long flags)
{
	if (len > USER_SPACE_END)
		return (unsigned long)(-ENOMEM);
	return current_mm()->get_unmapped_area(file, addr, len, pgoff, flags);
}

constinit const struct address_space_operations shmem_aops = {
	.writepage = shmem_writepage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.migratepage = migrate_page,
	.error_remove_page = generic_error_remove_page,
};

constinit const struct file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read_iter = shmem_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = shmem_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = shmem_get_unmapped_area,
	.fallocate = shmem_fallocate,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

constinit const struct vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
};

} // extern "C"

EXPORT_SYMBOL(shmem_truncate_range);
