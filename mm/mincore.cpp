// Residency of a range's pages (mincore): one byte per page, 1 when the
// page is in memory (mapped, in the swap cache, or in the file's page
// cache for a hole in a file map).  Files the caller could not write are
// reported all resident, so that their page-cache state stays private.
#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagewalk.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>

namespace {

unsigned char mincore_page(struct address_space *mapping, unsigned long index)
{
	struct page *page = find_get_incore_page(mapping, index);
	if (!page)
		return 0;
	unsigned char present = PageUptodate(page);
	put_page(page);
	return present;
}

void __mincore_unmapped_range(unsigned long addr, unsigned long end, struct vm_area_struct *vma, unsigned char *vec)
{
	unsigned long nr = (end - addr) >> PAGE_SHIFT;
	if (vma->vm_file) {
		unsigned long pgoff = linear_page_index(vma, addr);
		for (unsigned long i = 0; i < nr; i++, pgoff++)
			vec[i] = mincore_page(vma->vm_file->f_mapping, pgoff);
	} else {
		memset(vec, 0, nr);
	}
}

int mincore_unmapped_range(unsigned long addr, unsigned long end, int, struct mm_walk *walk)
{
	auto *vec = static_cast<unsigned char *>(walk->private_data);
	__mincore_unmapped_range(addr, end, walk->vma, vec);
	walk->private_data = vec + ((end - addr) >> PAGE_SHIFT);
	return 0;
}

int mincore_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	auto *vec = static_cast<unsigned char *>(walk->private_data);
	int nr = int((end - addr) >> PAGE_SHIFT);
	if (pmd_bad(pmd)) {
		__mincore_unmapped_range(addr, end, vma, vec);
	} else {
		spinlock_t *ptl;
		pte_t *table = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
		pte_t *ptep = table;
		for (; addr != end; ptep++, addr += PAGE_SIZE) {
			pte_t pte = *ptep;
			if (pte_none(pte)) {
				__mincore_unmapped_range(addr, addr + PAGE_SIZE, vma, vec);
			} else if (pte_present(pte)) {
				*vec = 1;
			} else {
				swp_entry_t entry = pte_to_swp_entry(pte);
				if (swp_type(entry) < SWAP_AREAS_MAX) {
					// Swapped out: resident while the swap cache
					// still holds it.
					*vec = mincore_page(swap_address_space(entry), swp_offset(entry));
				} else {
					// Migration: the page is in memory.
					*vec = 1;
				}
			}
			vec++;
		}
		pte_unmap_unlock(table, ptl);
	}
	walk->private_data = static_cast<unsigned char *>(walk->private_data) + nr;
	cond_resched();
	return 0;
}

constinit const struct mm_walk_ops mincore_walk_ops = {
	.pmd_entry = mincore_pte_range,
	.pte_hole = mincore_unmapped_range,
};

bool can_do_mincore(struct vm_area_struct *vma)
{
	if (vma_is_anonymous(vma))
		return true;
	if (!vma->vm_file)
		return false;
	struct inode *inode = file_inode(vma->vm_file);
	return inode_owner_or_capable(&init_user_ns, inode) || inode_permission(inode, MAY_WRITE) == 0;
}

// Up to pages bytes of [addr, ...) into vec; the count done or an errno.
long do_mincore(unsigned long addr, unsigned long pages, unsigned char *vec)
{
	struct vm_area_struct *vma = find_vma(current->mm, addr);
	if (!vma || addr < vma->vm_start)
		return -ENOMEM;
	unsigned long end = ovrin::min(vma->vm_end, addr + (pages << PAGE_SHIFT));
	if (!can_do_mincore(vma)) {
		unsigned long nr = (end - addr) >> PAGE_SHIFT;
		memset(vec, 1, nr);
		return long(nr);
	}
	int err = walk_page_range(vma->vm_mm, addr, end, &mincore_walk_ops, vec);
	if (err < 0)
		return err;
	return long((end - addr) >> PAGE_SHIFT);
}

} // namespace

extern "C" long sys_mincore(unsigned long start, size_t len, user_ptr<unsigned char> vec)
{
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!access_ok(user_ptr<const void>(start), len))
		return -ENOMEM;
	unsigned long pages = len >> PAGE_SHIFT;
	pages += (offset_in_page(len)) != 0;
	if (!access_ok(vec.cast<const void>(), pages))
		return -EFAULT;
	auto *tmp = reinterpret_cast<unsigned char *>(__get_free_page(GFP_USER));
	if (!tmp)
		return -EAGAIN;
	long retval = 0;
	while (pages) {
		mmap_read_lock(current->mm);
		retval = do_mincore(start, ovrin::min<unsigned long>(pages, PAGE_SIZE), tmp);
		mmap_read_unlock(current->mm);
		if (retval <= 0)
			break;
		if (copy_to_user(vec, tmp, size_t(retval))) {
			retval = -EFAULT;
			break;
		}
		pages -= (unsigned long)retval;
		vec += retval;
		start += (unsigned long)retval << PAGE_SHIFT;
		retval = 0;
	}
	free_page(reinterpret_cast<unsigned long>(tmp));
	return retval;
}
