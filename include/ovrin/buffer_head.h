// Buffer heads: one disk block of a page, and the record a file system's
// block-mapping callback fills in to say where a file block lies.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct address_space;
struct block_device;
struct buffer_head;
struct inode;
struct page;

enum bh_state_bits {
	BH_Uptodate,
	BH_Dirty,
	BH_Lock,
	BH_Req,
	BH_Mapped,
	BH_New,
	BH_Async_Read,
	BH_Async_Write,
	BH_Delay,
	BH_Boundary,
	BH_Write_EIO,
	BH_Unwritten,
	BH_Quiet,
};

typedef void(bh_end_io_t)(struct buffer_head *bh, int uptodate);

struct buffer_head {
	unsigned long b_state;
	struct buffer_head *b_this_page;
	struct page *b_page;
	u64 b_blocknr;
	size_t b_size;
	char *b_data;
	struct block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;
	struct list_head b_assoc_buffers;
	struct address_space *b_assoc_map;
	atomic_t b_count;
	spinlock_t b_uptodate_lock;
};

// A file system's mapping of file block iblock: it maps bh (b_blocknr,
// b_size, BH_Mapped) or, with create 0, leaves a hole unmapped.
typedef int(get_block_t)(struct inode *inode, u64 iblock, struct buffer_head *bh, int create);

static inline bool buffer_mapped(const struct buffer_head *bh)
{
	return bh->b_state & (1UL << BH_Mapped);
}

struct file;
struct iomap;

__BEGIN_DECLS
// Buffer-backed page steps of a write (the extent-mapping library takes
// them for mappings that ask for buffer heads): prepare [pos, pos + len)
// of a locked page, mapping its buffers with get_block or from the extent;
// commit what was copied; commit [from, to) of the page.
int __block_write_begin_int(struct page *page, loff_t pos, unsigned len, get_block_t *get_block, struct iomap *iomap);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata);
int block_commit_write(struct page *page, unsigned from, unsigned to);
// Marks every buffer of a page clean (its page was written whole).
void clean_page_buffers(struct page *page);
struct writeback_control;
struct readahead_control;
// Page-cache operations of block-mapped files: a locked page read or
// written through get_block, a write prepared (the page found or made,
// locked, read where the write will not cover it), readahead.
int block_read_full_page(struct page *page, get_block_t *get_block);
int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags, struct page **pagep,
		      get_block_t *get_block);
void mpage_readahead(struct readahead_control *rac, get_block_t *get_block);
// Whether a page under reclaim has dirty or writeback buffers.
void buffer_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback);
__END_DECLS
