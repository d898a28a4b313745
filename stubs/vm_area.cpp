// Stand-in for inserting kernel pages into user areas until that is built:
// the insertion is checked against the area and recorded (with a page
// reference) in a small log the tests read.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/vm_area.h>

#include "vm_area.h"

extern "C" {
struct stub_vm_insert stub_vm_inserts[64];
unsigned int stub_vm_insert_count;
int stub_vm_insert_fail_at = -1;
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
