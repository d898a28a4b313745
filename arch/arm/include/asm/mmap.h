/*
 * Where new user mappings go: a start address for len bytes, or a negative
 * errno as an address value.  The bottom-up search runs from the address
 * space's mmap base to TASK_SIZE; the top-down one below the base first.
 */
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
__END_DECLS
