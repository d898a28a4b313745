// Test hook of the io_uring files stand-in: files with these operations
// count as io_uring instances.
#pragma once

#include <ovrin/compiler.h>

struct file_operations;

__BEGIN_DECLS
extern const struct file_operations *stub_io_uring_fops;
__END_DECLS
