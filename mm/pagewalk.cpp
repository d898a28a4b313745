// The page-table walker.  Areas are walked one by one (or not at all for a
// table-only walk); within one, each 2 MiB first-level pair goes to the
// upper callbacks, an empty one is a hole, and a table's entries go to
// pte_entry under the space's page-table lock.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/math.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pagewalk.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/vm_area.h>

namespace {

int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	spinlock_t *ptl = nullptr;
	pte_t *table = walk->no_vma ? pte_offset_map(pmd, addr) : pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	int err = 0;
	for (pte_t *pte = table;; pte++) {
		err = ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		if (addr >= end - PAGE_SIZE)
			break;
		addr += PAGE_SIZE;
	}
	if (ptl)
		pte_unmap_unlock(table, ptl);
	else
		pte_unmap(table);
	return err;
}

// The folded levels: one first-level pair per 2 MiB step.
int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	bool lower = ops->pud_entry || ops->pmd_entry || ops->pte_entry;
	int err = 0;
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = walk->pgd ? walk->pgd + ((addr >> PGDIR_SHIFT) << 1) : pmd_offset_mm(walk->mm, addr);
		if (ops->pgd_entry && (err = ops->pgd_entry(pmd, addr, next, walk)))
			break;
		if ((lower || ops->p4d_entry) && ops->p4d_entry && (err = ops->p4d_entry(pmd, addr, next, walk)))
			break;
		if (!lower)
			continue;
		if (ops->pud_entry) {
			do {
				walk->action = ACTION_SUBTREE;
				err = ops->pud_entry(pmd, addr, next, walk);
			} while (!err && walk->action == ACTION_AGAIN);
			if (err)
				break;
			if (walk->action == ACTION_CONTINUE)
				continue;
		}
		if (!ops->pmd_entry && !ops->pte_entry)
			continue;
again:
		if (pmd_none(pmd)) {
			if (ops->pte_hole && (err = ops->pte_hole(addr, next, 0, walk)))
				break;
			continue;
		}
		walk->action = ACTION_SUBTREE;
		if (ops->pmd_entry && (err = ops->pmd_entry(pmd, addr, next, walk)))
			break;
		if (walk->action == ACTION_AGAIN)
			goto again;
		// Sections and bad pairs have no table below them.
		if (walk->action == ACTION_CONTINUE || !ops->pte_entry || pmd_bad(pmd))
			continue;
		if ((err = walk_pte_range(pmd, addr, next, walk)))
			break;
	} while (addr = pmd_addr_end(addr, end), addr != end);
	return err;
}

// 0 walks the area, positive skips it, negative stops the walk.
int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;
	if (ops->test_walk)
		return ops->test_walk(start, end, walk);
	// Frames without page structures are not walked.
	if (vma->vm_flags & VM_PFNMAP) {
		int err = 1;
		if (ops->pte_hole)
			err = ops->pte_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	if (ops->pre_vma) {
		if (int err = ops->pre_vma(start, end, walk))
			return err;
	}
	int err = walk_pgd_range(start, end, walk);
	if (ops->post_vma)
		ops->post_vma(walk);
	return err;
}

} // namespace

extern "C" {

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_data)
{
	struct mm_walk walk = {.ops = ops, .mm = mm, .private_data = private_data};
	if (start >= end || !mm)
		return -EINVAL;
	struct vm_area_struct *vma = find_vma(mm, start);
	int err = 0;
	do {
		unsigned long next;
		if (!vma) {
			walk.vma = nullptr;
			next = end;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else if (start < vma->vm_start) {
			walk.vma = nullptr;
			next = ovrin::min(end, vma->vm_start);
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else {
			walk.vma = vma;
			next = ovrin::min(end, vma->vm_end);
			vma = vma->vm_next;
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
			} else if (!err) {
				err = __walk_page_range(start, next, &walk);
			}
		}
		if (err)
			break;
		start = next;
	} while (start < end);
	return err;
}

int walk_page_range_novma(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
			  pmd_t *pgd, void *private_data)
{
	struct mm_walk walk = {.ops = ops, .mm = mm, .pgd = pgd, .no_vma = true, .private_data = private_data};
	if (start >= end || !walk.mm)
		return -EINVAL;
	return walk_pgd_range(start, end, &walk);
}

int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_data)
{
	struct mm_walk walk = {.ops = ops, .mm = vma->vm_mm, .vma = vma, .private_data = private_data};
	if (!walk.mm)
		return -EINVAL;
	int err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}

int walk_page_mapping(struct address_space *mapping, unsigned long first_index, unsigned long nr,
		      const struct mm_walk_ops *ops, void *private_data)
{
	struct mm_walk walk = {.ops = ops, .private_data = private_data};
	struct vm_area_struct *vma;
	unsigned long last = first_index + nr - 1;
	int err = 0;
	vma_interval_tree_foreach(vma, &mapping->i_mmap, first_index, last)
	{
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma);
		unsigned long cba = ovrin::max(first_index, vba);
		unsigned long cea = ovrin::min(first_index + nr, vea);
		if (cba >= cea)
			continue;
		unsigned long start_addr = ((cba - vba) << PAGE_SHIFT) + vma->vm_start;
		unsigned long end_addr = ((cea - vba) << PAGE_SHIFT) + vma->vm_start;
		walk.vma = vma;
		walk.mm = vma->vm_mm;
		err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
		if (err > 0) {
			err = 0;
			break;
		}
		if (err < 0)
			break;
		err = __walk_page_range(start_addr, end_addr, &walk);
		if (err)
			break;
	}
	return err;
}

} // extern "C"
