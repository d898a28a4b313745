// io_uring as other subsystems see it: whether a file is an io_uring
// instance (such files may not travel over sockets).
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
bool io_is_uring_fops(struct file *file);
__END_DECLS
