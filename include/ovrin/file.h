// Open files by descriptor.
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
// The open file of a descriptor with a reference taken (fput drops it),
// or null.
struct file *fget(unsigned int fd);
// Drops a reference on an open file; the last one releases it.
void fput(struct file *file);
__END_DECLS
