// Memory files: the seal commands of file control.
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
// FCNTL_ADD_SEALS and FCNTL_GET_SEALS on a memory file; -EINVAL on any
// other file.
long memfd_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
__END_DECLS
