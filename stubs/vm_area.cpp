// Stand-in for inserting kernel pages into user areas until process
// address spaces exist: the insertion is checked against the area and
// recorded (with a page reference) in a small log the tests read.  A
// file's areas are a list of four in its address_space; unmapping a file
// range is only counted.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/vm_area.h>

#include "vm_area.h"

extern "C" {
struct stub_vm_insert stub_vm_inserts[64];
unsigned int stub_vm_insert_count;
int stub_vm_insert_fail_at = -1;
unsigned int stub_unmap_calls;
struct address_space *stub_unmap_last;
}

extern "C" int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (static_cast<int>(stub_vm_insert_count) == stub_vm_insert_fail_at)
		return -ENOMEM;
	get_page(page);
	if (stub_vm_insert_count < 64)
		stub_vm_inserts[stub_vm_insert_count] = {addr, page};
	stub_vm_insert_count++;
	return 0;
}

namespace {

bool covers(const struct vm_area_struct *v, unsigned long first, unsigned long last)
{
	unsigned long pages = (v->vm_end - v->vm_start) >> PAGE_SHIFT;
	return v->vm_pgoff <= last && first < v->vm_pgoff + pages;
}

struct vm_area_struct *next_from(struct address_space *mapping, unsigned i, unsigned long first,
				 unsigned long last)
{
	for (; i < 4; i++)
		if (mapping->i_mmap[i] && covers(mapping->i_mmap[i], first, last))
			return mapping->i_mmap[i];
	return nullptr;
}

} // namespace

extern "C" struct vm_area_struct *vma_interval_tree_iter_first(struct address_space *mapping, unsigned long first,
							       unsigned long last)
{
	return next_from(mapping, 0, first, last);
}

extern "C" struct vm_area_struct *vma_interval_tree_iter_next(struct address_space *mapping,
							      struct vm_area_struct *vma, unsigned long first,
							      unsigned long last)
{
	for (unsigned i = 0; i < 4; i++)
		if (mapping->i_mmap[i] == vma)
			return next_from(mapping, i + 1, first, last);
	return nullptr;
}

extern "C" bool mapping_mapped(struct address_space *mapping)
{
	for (struct vm_area_struct *v : mapping->i_mmap)
		if (v)
			return true;
	return false;
}

extern "C" void unmap_mapping_range(struct address_space *mapping, loff_t, loff_t, int)
{
	stub_unmap_calls++;
	stub_unmap_last = mapping;
}
