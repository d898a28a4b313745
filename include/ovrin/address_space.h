// The page cache's side of a file: its address space (the pages, the
// areas that map them, its writeback error state), the file system's page
// operations over it, and the per-file readahead state.  <ovrin/fs.h>
// includes it for the records that embed these.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/errseq.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/xarray.h>

struct address_space;
struct file;
struct inode;
struct iov_iter;
struct kiocb;
struct page;
struct readahead_control;
struct swap_info_struct;
struct writeback_control;

// writepage answers: not written, the page should stay active (it is still
// locked); readpage answers: the page was truncated and unlocked, look it up
// again.
#define AOP_WRITEPAGE_ACTIVATE 0x80000
#define AOP_TRUNCATED_PAGE 0x80001

// write_begin flags: a write that only moves the size (nothing copied); no
// file-system recursion in allocations.
#define AOP_FLAG_CONT_EXPAND 0x1
#define AOP_FLAG_NOFS 0x2

// A file system's page operations.
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages, unsigned nr_pages);
	void (*readahead)(struct readahead_control *ractl);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			 struct page *page, void *fsdata);
	unsigned long (*bmap)(struct address_space *mapping, unsigned long block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
	bool (*isolate_page)(struct page *page, int mode);
	void (*putback_page)(struct page *page);
	int (*launder_page)(struct page *page);
	int (*is_partially_uptodate)(struct page *page, unsigned long from, unsigned long count);
	void (*is_dirty_writeback)(struct page *page, bool *dirty, bool *writeback);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(struct swap_info_struct *sis, struct file *file, loff_t *span);
	void (*swap_deactivate)(struct file *file);
};

// Bits of address_space.flags (the low bits; the allocation-flag part of
// the word is unused here).
#define AS_EIO 0
#define AS_ENOSPC 1
#define AS_MM_ALL_LOCKS 2
#define AS_UNEVICTABLE 3
#define AS_EXITING 4
#define AS_NO_WRITEBACK_TAGS 5
#define AS_THP_SUPPORT 6
// Set when the first area that may share the file's pages (VM_MAYSHARE) is
// linked to the file, never cleared: until then no two areas of one
// address space can hold one of its pages under two virtual addresses,
// and the virtually indexed cache's upkeep has no aliases to look for.
#define AS_MAYSHARE_LINKED 7

// The pages of a file, and the areas that map them.
struct address_space {
	struct inode *host;
	// Page index to page, or to a value entry (a shadow or swap entry);
	// its lock is the page-cache lock.
	struct xarray i_pages;
	gfp_t gfp_mask;
	// Shared writable areas; negative: a seal forbids them.
	atomic_t i_mmap_writable;
	// The areas mapping the file, by page-offset interval.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages;
	unsigned long nrexceptional;
	// Where the next cyclic writeback pass starts.
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

// Readahead state of an open file.
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

inline bool mapping_mapped(const struct address_space *mapping)
{
	return mapping->i_mmap.rb_root.rb_node != nullptr;
}

inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}

// Shared writable areas exist: their writes reach the pages unseen.
inline bool mapping_writably_mapped(const struct address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

// Whether an area that may share the pages was ever linked to the file.
inline bool mapping_mayshare_linked(const struct address_space *mapping)
{
	return (mapping->flags >> AS_MAYSHARE_LINKED) & 1;
}

inline bool mapping_use_writeback_tags(const struct address_space *mapping)
{
	return !((mapping->flags >> AS_NO_WRITEBACK_TAGS) & 1);
}
