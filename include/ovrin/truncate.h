// Truncation and invalidation of page-cache ranges as the generic file
// paths call them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct address_space;
struct inode;

__BEGIN_DECLS
// Drops the pages of [start, end] (indices); -EBUSY when one could not go.
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end);
// Drops the clean, unmapped pages of [start, end]; how many went.
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
// Sets the inode's size and drops the page-cache contents past it.
void truncate_setsize(struct inode *inode, loff_t newsize);
__END_DECLS
