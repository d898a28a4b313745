// Security-module hooks the kernel calls before acting for a task.
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
// 0 when the modules allow mapping the file (null: anonymous memory) with
// the protection and flags, else a negative errno.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
__END_DECLS
