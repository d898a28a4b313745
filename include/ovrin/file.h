// Open files by descriptor.
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
// The open file of a descriptor with a reference taken (fput drops it),
// or null.
struct file *fget(unsigned int fd);
// Closes a descriptor of the current task: 0 or -EBADF.
int close_fd(unsigned int fd);
__END_DECLS
