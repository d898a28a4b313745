// Mapping files through the page cache: the fault handler with the mmap
// readahead heuristics (read-around, switched off for files whose mapped
// pages are mostly not reused), fault-around of cached neighbours, the
// first write to a shared page, and the mmap set-up of ordinary files.
//
// A fault that has to wait for I/O on its first attempt releases the
// address-space lock (keeping a reference on the file), and asks the fault
// core to retry.
#include "internal.h"

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

namespace {

// Misses counted at most; above this many, no read-around.
constexpr unsigned MMAP_MISS_MAX = 1000;
constexpr unsigned MMAP_LOTSAMISS = 100;

unsigned long file_pages(struct inode *inode)
{
	return (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

// Releases the address-space lock for I/O, once per fault and only when
// the fault may be retried; the file stays open through the reference.
struct file *maybe_unlock_mmap_for_io(struct vm_fault *vmf, struct file *fpin)
{
	if (fpin)
		return fpin;
	if ((vmf->flags & (FAULT_ALLOW_RETRY | FAULT_RETRY_NOWAIT | FAULT_TRIED)) == FAULT_ALLOW_RETRY) {
		fpin = get_file(vmf->vma->vm_file);
		mmap_read_unlock(vmf->vma->vm_mm);
	}
	return fpin;
}

// Locks the page, perhaps giving up the address-space lock first; false
// when the fault must be retried.
bool lock_page_maybe_drop_mmap(struct vm_fault *vmf, struct page *page, struct file **fpin)
{
	if (trylock_page(page))
		return true;
	if (vmf->flags & FAULT_RETRY_NOWAIT)
		return false;
	*fpin = maybe_unlock_mmap_for_io(vmf, *fpin);
	if (vmf->flags & FAULT_KILLABLE) {
		if (__lock_page_killable(page)) {
			if (!*fpin)
				mmap_read_unlock(vmf->vma->vm_mm);
			return false;
		}
	} else {
		__lock_page(page);
	}
	return true;
}

struct file *do_sync_mmap_readahead(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct readahead_control ractl = {.file = file, .mapping = file->f_mapping, ._index = vmf->pgoff};
	struct file *fpin = nullptr;

	if (vmf->vma->vm_flags & VM_RANDREAD)
		return fpin;
	if (!ra->ra_pages)
		return fpin;
	if (vmf->vma->vm_flags & VM_SEQREAD) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_sync_ra(&ractl, ra, ra->ra_pages);
		return fpin;
	}
	unsigned int mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss < MMAP_MISS_MAX)
		WRITE_ONCE(ra->mmap_miss, ++mmap_miss);
	// Mapped pages of this file are mostly not used again: reading
	// around them would only waste memory.
	if (mmap_miss > MMAP_LOTSAMISS)
		return fpin;

	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	ra->start = vmf->pgoff > ra->ra_pages / 2 ? vmf->pgoff - ra->ra_pages / 2 : 0;
	ra->size = ra->ra_pages;
	ra->async_size = ra->ra_pages / 4;
	ractl._index = ra->start;
	do_page_cache_ra(&ractl, ra->size, ra->async_size);
	return fpin;
}

struct file *do_async_mmap_readahead(struct vm_fault *vmf, struct page *page)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct readahead_control ractl = {.file = file, .mapping = file->f_mapping, ._index = vmf->pgoff};
	struct file *fpin = nullptr;

	if ((vmf->vma->vm_flags & VM_RANDREAD) || !ra->ra_pages)
		return fpin;
	unsigned int mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss)
		WRITE_ONCE(ra->mmap_miss, --mmap_miss);
	if (PageReadahead(page)) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_async_ra(&ractl, ra, page, ra->ra_pages);
	}
	return fpin;
}

} // namespace

extern "C" vm_fault_t filemap_fault(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file *fpin = nullptr;
	struct address_space *mapping = file->f_mapping;
	struct file_ra_state *ra = &file->f_ra;
	struct inode *inode = mapping->host;
	unsigned long offset = vmf->pgoff;
	struct page *page;
	vm_fault_t ret = 0;
	int error;

	if (unlikely(offset >= file_pages(inode)))
		return VM_FAULT_SIGBUS;

	page = find_get_page(mapping, offset);
	if (likely(page) && !(vmf->flags & FAULT_TRIED)) {
		fpin = do_async_mmap_readahead(vmf, page);
	} else if (!page) {
		count_vm_event(PGMAJFAULT);
		ret = VM_FAULT_MAJOR;
		fpin = do_sync_mmap_readahead(vmf);
retry_find:
		page = pagecache_get_page(mapping, offset, GETPAGE_CREAT | GETPAGE_FOR_MMAP, vmf->gfp_mask);
		if (!page) {
			if (fpin)
				goto out_retry;
			return VM_FAULT_OOM;
		}
	}

	if (!lock_page_maybe_drop_mmap(vmf, page, &fpin))
		goto out_retry;

	// Truncated while we waited.
	if (unlikely(page->mapping != mapping)) {
		unlock_page(page);
		put_page(page);
		goto retry_find;
	}
	if (unlikely(!PageUptodate(page)))
		goto page_not_uptodate;

	// The lock was dropped for I/O: the areas may have changed.
	if (fpin) {
		unlock_page(page);
		goto out_retry;
	}

	// The file may have shrunk while the page was locked for us.
	if (unlikely(offset >= file_pages(inode))) {
		unlock_page(page);
		put_page(page);
		return VM_FAULT_SIGBUS;
	}
	vmf->page = page;
	return ret | VM_FAULT_LOCKED;

page_not_uptodate:
	ClearPageError(page);
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	error = mapping->a_ops->readpage(file, page);
	if (!error) {
		wait_on_page_locked(page);
		if (!PageUptodate(page))
			error = -EIO;
	}
	if (fpin)
		goto out_retry;
	put_page(page);
	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;
	ra->ra_pages /= 4;
	return VM_FAULT_SIGBUS;

out_retry:
	if (page)
		put_page(page);
	if (fpin)
		fput(fpin);
	return ret | VM_FAULT_RETRY;
}

extern "C" void filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff)
{
	struct file *file = vmf->vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	unsigned long last_pgoff = start_pgoff;
	XA_STATE(xas, &mapping->i_pages, start_pgoff);
	unsigned int mmap_miss = READ_ONCE(file->f_ra.mmap_miss);
	// Nothing here sleeps, so the size read once holds for the whole walk.
	unsigned long eof = file_pages(mapping->host);
	void *entry;

	// Never sleeps: pages are only tried, never waited for.
	xas_for_each(&xas, entry, end_pgoff) {
		auto *page = static_cast<struct page *>(entry);
		if (xas_retry(&xas, page))
			continue;
		if (xa_is_value(page) || xa_is_zero(page))
			continue;
		if (PageLocked(page))
			continue;
		if (!get_page_unless_zero(page))
			continue;
		if (unlikely(page != xas_reload(&xas)))
			goto skip;
		// A readahead trigger must be faulted normally to fire.
		if (!PageUptodate(page) || PageReadahead(page))
			goto skip;
		if (!trylock_page(page))
			goto skip;
		if (page->mapping != mapping || !PageUptodate(page))
			goto unlock;
		if (xas.xa_index >= eof)
			goto unlock;
		if (mmap_miss > 0)
			mmap_miss--;
		vmf->address += (xas.xa_index - last_pgoff) << PAGE_SHIFT;
		if (vmf->pte)
			vmf->pte += xas.xa_index - last_pgoff;
		last_pgoff = xas.xa_index;
		if (alloc_set_pte(vmf, page))
			goto unlock;
		// The entry owns the reference now.
		unlock_page(page);
		continue;
unlock:
		unlock_page(page);
skip:
		put_page(page);
	}
	WRITE_ONCE(file->f_ra.mmap_miss, mmap_miss);
}

extern "C" vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vmf->vma->vm_file);
	vm_fault_t ret = VM_FAULT_LOCKED;

	_cond_resched();
	sb_start_pagefault(inode->i_sb);
	file_update_time(vmf->vma->vm_file);
	lock_page(page);
	if (page->mapping != inode->i_mapping) {
		unlock_page(page);
		ret = VM_FAULT_NOPAGE;
	} else {
		// Dirty now, so that a freeze in progress sees the page dirty
		// and write-protects it again.
		set_page_dirty(page);
		wait_for_stable_page(page);
	}
	sb_end_pagefault(inode->i_sb);
	return ret;
}

extern "C" {
const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};
}

extern "C" int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;
	if (!mapping->a_ops || !mapping->a_ops->readpage)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

extern "C" int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}
