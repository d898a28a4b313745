// Files with no inode of their own (pidfds and the like).
#pragma once

#include <ovrin/compiler.h>

struct file_operations;

__BEGIN_DECLS
// A new descriptor of an anonymous file named name with the operations
// and private data; the descriptor or -errno.
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
__END_DECLS
