// Shared memory files as the address-space code uses them: shared
// anonymous mappings are backed by one.
#pragma once

#include <ovrin/compiler.h>

struct file;
struct vm_area_struct;

__BEGIN_DECLS
// Gives a shared anonymous area its backing object; 0 or a negative errno.
int shmem_zero_setup(struct vm_area_struct *vma);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
__END_DECLS
