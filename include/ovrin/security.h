// Security-module hooks the kernel calls before acting for a task.
#pragma once

#include <ovrin/compiler.h>

struct file;
struct mm_struct;

__BEGIN_DECLS
// The lowest address a user mapping may take.
extern unsigned long mmap_min_addr;
// 0 when the modules allow mapping the file (null: anonymous memory) with
// the protection and flags, else a negative errno.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
// 0, or a negative errno refusing a mapping at addr.
int security_mmap_addr(unsigned long addr);
// Charges pages to the commit counter when the policy allows them: 0, or
// -ENOMEM with nothing charged.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
__END_DECLS
