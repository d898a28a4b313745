// Truncation and invalidation of page-cache ranges: what file systems and
// the generic file paths call when a file shrinks, a hole is punched, an
// inode goes, or cached data must be dropped around direct I/O.  Byte
// positions are 64-bit; an end of -1 means to the end of the file.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct address_space;
struct inode;
struct page;

__BEGIN_DECLS
// Removes every page and shadow entry of the bytes [lstart, lend] (lend
// inclusive) and zeroes the partial pages at the edges; waits for what it
// must and never fails.
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
// The same from lstart to the end of the file.
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
// Unmaps everything past newsize from every process (private copies too),
// then truncates the cache there.
void truncate_pagecache(struct inode *inode, loff_t newsize);
// Sets the inode's size, then as truncate_pagecache.
void truncate_setsize(struct inode *inode, loff_t newsize);
// The file grew from `from` to `to`: a cached page that held the old end
// inside a block is write-protected in every map, so that the next store
// faults and the file system can back the new part.
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
// Punches [lstart, lend] out of the cache: whole pages leave the maps
// (private copies stay), then the range is truncated.
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
// Removes one locked page; -EIO when it is not the mapping's.
int truncate_inode_page(struct address_space *mapping, struct page *page);
// A page that lost its data: -EINVAL without a mapping, -EIO unless the
// file is a regular one, else removed.
int generic_error_remove_page(struct address_space *mapping, struct page *page);
// Removes a locked page if it is clean, unmapped and not under writeback
// and nobody else holds it; 1 when it went.
int invalidate_inode_page(struct page *page);
// Drops the clean, unmapped, unlocked pages of [start, end] (indices) and
// the shadow entries; how many pages went.
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
// The same, counting in *nr_pagevec the pages that stayed.
void invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
				unsigned long *nr_pagevec);
// Unmaps, launders and removes every page of [start, end]; 0, -EBUSY when
// a page could not go, or the launder error.
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end);
int invalidate_inode_pages2(struct address_space *mapping);
// Drops the private data of [offset, offset + length) of a page: the
// mapping's own call, or the buffers' one.
void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
__END_DECLS
