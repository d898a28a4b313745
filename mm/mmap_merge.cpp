// Changing the bounds of areas: one primitive moves an area's bounds with
// its neighbour's, removes areas a merge absorbed and inserts the second
// half of a split, under the file and anon_vma locks that the reverse-map
// walkers take; merging a range into its neighbours and splitting an area
// are built on it.
#include "mmap_internal.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/rmap.h>
#include <ovrin/sched_mm.h>
#include <ovrin/start_kernel.h>

void anon_trees_remove(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;
	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

void anon_trees_insert(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;
	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

namespace {

void file_link(struct vm_area_struct *vma, struct address_space *mapping)
{
	if ((vma->vm_flags & VM_DENYWRITE) && vma->vm_file->f_inode)
		atomic_dec(&vma->vm_file->f_inode->i_writecount);
	if (vma->vm_flags & VM_SHARED)
		atomic_inc(&mapping->i_mmap_writable);
	if (vma->vm_flags & VM_MAYSHARE)
		set_bit(AS_MAYSHARE_LINKED, &mapping->flags);
	unsigned long flags = arch_local_irq_save();
	vma_interval_tree_insert(vma, &mapping->i_mmap);
	arch_local_irq_restore(flags);
}

// Links a split's new half into list and tree (its file link is done).
void insert_split_half(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;
	BUG_ON(find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent));
	__vma_link(mm, vma, prev, rb_link, rb_parent);
	mm->map_count++;
}

void unlink_from_space(struct mm_struct *mm, struct vm_area_struct *vma)
{
	vma_rb_erase(vma, mm);
	__vma_unlink_list(mm, vma);
	vmacache_invalidate(mm);
}

bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file, unsigned long vm_flags)
{
	if (vma->vm_flags != vm_flags || vma->vm_file != file)
		return false;
	return !(vma->vm_ops && vma->vm_ops->close);
}

// One of the two may be missing as long as the area given (if any) has a
// single chain: sharing then cannot confuse another family's pages.
bool is_mergeable_anon_vma(struct anon_vma *a, struct anon_vma *b, struct vm_area_struct *vma)
{
	if ((!a || !b) && (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return a == b;
}

bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			  struct file *file, unsigned long vm_pgoff)
{
	return is_mergeable_vma(vma, file, vm_flags) && is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) &&
	       vma->vm_pgoff == vm_pgoff;
}

bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			 struct file *file, unsigned long vm_pgoff)
{
	return is_mergeable_vma(vma, file, vm_flags) && is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) &&
	       vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

// a directly below b, same file and offsets in step, flags alike but for
// the access bits.
bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && a->vm_file == b->vm_file &&
	       !((a->vm_flags ^ b->vm_flags) & ~VM_ACCESS_FLAGS) &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a, struct vm_area_struct *b)
{
	if (!anon_vma_compatible(a, b))
		return nullptr;
	struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);
	if (anon_vma && list_is_singular(&old->anon_vma_chain))
		return anon_vma;
	return nullptr;
}

} // namespace

extern "C" {

int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = vma->vm_next;
	struct file *file = vma->vm_file;
	struct address_space *mapping = nullptr;
	bool start_changed = false, end_changed = false;
	long adjust_next = 0;
	int remove_next = 0;

	if (next && !insert) {
		struct vm_area_struct *exporter = nullptr, *importer = nullptr;
		if (end >= next->vm_end) {
			if (next == expand) {
				// The area goes; the next one grows down over it.
				WARN_ON(end != next->vm_end);
				remove_next = 3;
				struct vm_area_struct *t = vma;
				vma = next;
				next = t;
			} else {
				remove_next = 1 + (end > next->vm_end);
				end = next->vm_end;
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next->vm_next;
		} else if (end > next->vm_start) {
			adjust_next = long(end - next->vm_start);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			adjust_next = -long(vma->vm_end - end);
			exporter = vma;
			importer = next;
		}
		// Pages move to the importer: it must reach their anon_vmas.
		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			importer->anon_vma = exporter->anon_vma;
			int error = anon_vma_clone(importer, exporter);
			if (error)
				return error;
		}
	}

again:
	if (file) {
		mapping = file->f_mapping;
		down_write(&mapping->i_mmap_rwsem);
		if (insert)
			file_link(insert, mapping);
	}

	struct anon_vma *anon_vma = vma->anon_vma;
	if (!anon_vma && adjust_next)
		anon_vma = next->anon_vma;
	if (anon_vma) {
		anon_vma_lock_write(anon_vma);
		anon_trees_remove(vma);
		if (adjust_next)
			anon_trees_remove(next);
	}

	unsigned long irqflags = 0;
	if (file) {
		irqflags = arch_local_irq_save();
		vma_interval_tree_remove(vma, &mapping->i_mmap);
		if (adjust_next)
			vma_interval_tree_remove(next, &mapping->i_mmap);
	}

	if (start != vma->vm_start) {
		vma->vm_start = start;
		start_changed = true;
	}
	if (end != vma->vm_end) {
		vma->vm_end = end;
		end_changed = true;
	}
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += adjust_next;
		next->vm_pgoff += adjust_next >> PAGE_SHIFT;
	}

	if (file) {
		if (adjust_next)
			vma_interval_tree_insert(next, &mapping->i_mmap);
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		arch_local_irq_restore(irqflags);
	}

	if (remove_next) {
		unlink_from_space(mm, next);
		if (file)
			__remove_shared_vm_struct(next, mapping);
	} else if (insert) {
		insert_split_half(mm, insert);
	} else {
		if (start_changed)
			vma_gap_update(vma);
		if (end_changed) {
			if (!next)
				mm->highest_vm_end = vm_end_gap(vma);
			else if (!adjust_next)
				vma_gap_update(next);
		}
	}

	if (anon_vma) {
		anon_trees_insert(vma);
		if (adjust_next)
			anon_trees_insert(next);
		anon_vma_unlock_write(anon_vma);
	}
	if (file)
		up_write(&mapping->i_mmap_rwsem);

	if (remove_next) {
		if (file)
			fput(file);
		if (next->anon_vma)
			unlink_anon_vmas(next);
		mm->map_count--;
		vm_area_free(next);
		next = remove_next != 3 ? vma->vm_next : vma;
		if (remove_next == 2) {
			// The area after the first removed one goes too.
			remove_next = 1;
			end = next->vm_end;
			goto again;
		}
		if (next)
			vma_gap_update(next);
	}
	return 0;
}

struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, void *, void *)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	if (vm_flags & VM_SPECIAL)
		return nullptr;

	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct vm_area_struct *area = next;
	if (area && area->vm_end == end) // the range covers area: look past it
		next = next->vm_next;

	if (prev && prev->vm_end == addr && can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff)) {
		int err;
		if (next && end == next->vm_start &&
		    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr))
			err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr, prev);
		else
			err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		return err ? nullptr : prev;
	}

	if (next && end == next->vm_start && can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen)) {
		int err;
		if (prev && addr < prev->vm_end) {
			// The range is prev's tail: next grows down over it.
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
		} else {
			err = __vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr, next);
			area = next;
		}
		return err ? nullptr : area;
	}
	return nullptr;
}

struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = nullptr;
	if (vma->vm_next)
		anon_vma = reusable_anon_vma(vma->vm_next, vma, vma->vm_next);
	if (!anon_vma && vma->vm_prev)
		anon_vma = reusable_anon_vma(vma->vm_prev, vma->vm_prev, vma);
	return anon_vma;
}

int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	(void)mm;
	if (vma->vm_ops && vma->vm_ops->split) {
		int err = vma->vm_ops->split(vma, addr);
		if (err)
			return err;
	}
	struct vm_area_struct *n = vm_area_dup(vma);
	if (!n)
		return -ENOMEM;
	if (new_below) {
		n->vm_end = addr;
	} else {
		n->vm_start = addr;
		n->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	int err = anon_vma_clone(n, vma);
	if (err) {
		vm_area_free(n);
		return err;
	}
	if (n->vm_file)
		get_file(n->vm_file);
	if (n->vm_ops && n->vm_ops->open)
		n->vm_ops->open(n);

	if (new_below)
		err = __vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - n->vm_start) >> PAGE_SHIFT), n,
				   nullptr);
	else
		err = __vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, n, nullptr);
	if (!err)
		return 0;

	vma_close(n);
	if (n->vm_file)
		fput(n->vm_file);
	unlink_anon_vmas(n);
	vm_area_free(n);
	return err;
}

int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

} // extern "C"
