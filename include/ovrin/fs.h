// File systems: what the memory core asks of an address space.
#pragma once

#include <ovrin/compiler.h>

struct address_space;

__BEGIN_DECLS
// One line naming a page's address space (operations, inode, dentry), read
// with fault-tolerant reads, for descriptor dumps.
void dump_mapping(const struct address_space *mapping);
__END_DECLS
