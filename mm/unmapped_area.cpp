// The search for a free range of a space: a walk of the area tree guided
// by each subtree's largest gap, lowest fit first or highest fit first.
#include <ovrin/errno.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>
#include <ovrin/trace_mm.h>

namespace {

struct vm_area_struct *vma_of(struct rb_node *node)
{
	return rb_entry(node, struct vm_area_struct, vm_rb);
}

unsigned long gap_start_of(const struct vm_area_struct *vma)
{
	return vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
}

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current_mm();
	unsigned long length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;
	if (info->high_limit < length)
		return -ENOMEM;
	unsigned long high_limit = info->high_limit - length;
	if (info->low_limit > high_limit)
		return -ENOMEM;
	unsigned long low_limit = info->low_limit + length;
	unsigned long gap_start, gap_end;

	if (RB_EMPTY_ROOT(&mm->mm_rb))
		goto check_highest;
	{
		struct vm_area_struct *vma = vma_of(mm->mm_rb.rb_node);
		if (vma->rb_subtree_gap < length)
			goto check_highest;
		for (;;) {
			// Lowest first: the left subtree while it may hold a fit.
			gap_end = vm_start_gap(vma);
			if (gap_end >= low_limit && vma->vm_rb.rb_left &&
			    vma_of(vma->vm_rb.rb_left)->rb_subtree_gap >= length) {
				vma = vma_of(vma->vm_rb.rb_left);
				continue;
			}
			gap_start = gap_start_of(vma);
check_current:
			if (gap_start > high_limit)
				return -ENOMEM;
			if (gap_end >= low_limit && gap_end > gap_start && gap_end - gap_start >= length)
				goto found;
			if (vma->vm_rb.rb_right && vma_of(vma->vm_rb.rb_right)->rb_subtree_gap >= length) {
				vma = vma_of(vma->vm_rb.rb_right);
				continue;
			}
			// Up to the first ancestor reached from its left side.
			for (;;) {
				struct rb_node *prev = &vma->vm_rb;
				if (!rb_parent(prev))
					goto check_highest;
				vma = vma_of(rb_parent(prev));
				if (prev == vma->vm_rb.rb_left) {
					gap_start = vm_end_gap(vma->vm_prev);
					gap_end = vm_start_gap(vma);
					goto check_current;
				}
			}
		}
	}
check_highest:
	gap_start = mm->highest_vm_end;
	if (gap_start > high_limit)
		return -ENOMEM;
found:
	if (gap_start < info->low_limit)
		gap_start = info->low_limit;
	gap_start += (info->align_offset - gap_start) & info->align_mask;
	return gap_start;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current_mm();
	unsigned long length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;
	unsigned long gap_end = info->high_limit;
	if (gap_end < length)
		return -ENOMEM;
	unsigned long high_limit = gap_end - length;
	if (info->low_limit > high_limit)
		return -ENOMEM;
	unsigned long low_limit = info->low_limit + length;
	unsigned long gap_start = mm->highest_vm_end;
	if (gap_start <= high_limit)
		goto found_highest;
	if (RB_EMPTY_ROOT(&mm->mm_rb))
		return -ENOMEM;
	{
		struct vm_area_struct *vma = vma_of(mm->mm_rb.rb_node);
		if (vma->rb_subtree_gap < length)
			return -ENOMEM;
		for (;;) {
			// Highest first: the right subtree while it may hold a fit.
			gap_start = gap_start_of(vma);
			if (gap_start <= high_limit && vma->vm_rb.rb_right &&
			    vma_of(vma->vm_rb.rb_right)->rb_subtree_gap >= length) {
				vma = vma_of(vma->vm_rb.rb_right);
				continue;
			}
check_current:
			gap_end = vm_start_gap(vma);
			if (gap_end < low_limit)
				return -ENOMEM;
			if (gap_start <= high_limit && gap_end > gap_start && gap_end - gap_start >= length)
				goto found;
			if (vma->vm_rb.rb_left && vma_of(vma->vm_rb.rb_left)->rb_subtree_gap >= length) {
				vma = vma_of(vma->vm_rb.rb_left);
				continue;
			}
			// Up to the first ancestor reached from its right side.
			for (;;) {
				struct rb_node *prev = &vma->vm_rb;
				if (!rb_parent(prev))
					return -ENOMEM;
				vma = vma_of(rb_parent(prev));
				if (prev == vma->vm_rb.rb_right) {
					gap_start = gap_start_of(vma);
					goto check_current;
				}
			}
		}
	}
found:
	if (gap_end > info->high_limit)
		gap_end = info->high_limit;
found_highest:
	gap_end -= info->length;
	gap_end -= (gap_end - info->align_offset) & info->align_mask;
	return gap_end;
}

} // namespace

extern "C" unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long addr = (info->flags & UNMAPPED_AREA_TOPDOWN) ? unmapped_area_topdown(info) : unmapped_area(info);
	trace_vm_unmapped_area(addr, info);
	return addr;
}
