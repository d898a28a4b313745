// The extended-attribute stand-in's test hooks (see xattr.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct inode;

__BEGIN_DECLS
// Puts an attribute on an inode (value null: takes it off): 0, -ERANGE
// for a value over 32 bytes, -ENOSPC when four are kept already.
int stub_xattr_set(struct inode *inode, const char *name, const void *value, size_t size);
void stub_xattr_clear(void);
__END_DECLS
