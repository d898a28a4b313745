// File systems as the memory core sees them: the inode and super block
// fields it reads, a file's address space (its page cache, the areas that
// map it, its writeback error state) with the file system's page
// operations, the per-file readahead state and one I/O request (kiocb).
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
struct backing_dev_info;
struct block_device;
struct file;
struct iov_iter;
struct kiocb;
struct list_head;
struct page;
struct readahead_control;
struct swap_info_struct;
struct vm_area_struct;
struct wait_page_queue;
struct writeback_control;

// How a file was opened (file.f_mode).
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_EXCL 0x80
#define FMODE_RANDOM 0x1000
#define FMODE_UNSIGNED_OFFSET 0x2000

// The longest path name, with its terminating zero.
#define PATH_MAX 4096

// Open flags (file.f_flags).
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_TRUNC 00001000
#define O_LARGEFILE 00400000
#define O_NOATIME 01000000

// Inode flags: writes only append; in use as a swap area.
#define S_APPEND 0x4
#define INODE_SWAPFILE 0x100

// inode.i_state: only the times are dirty.
#define I_DIRTY_TIME 0x800
// __mark_inode_dirty flags.
#define I_DIRTY_PAGES 0x4
#define I_DIRTY_ALL 0x7

// File types in i_mode.
#define S_IFMT 00170000
#define S_IFSOCK 0140000
#define S_IFLNK 0120000
#define S_IFREG 0100000
#define S_IFBLK 0060000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFIFO 0010000
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

// super_block.s_iflags: pages must not change while written back.
#define SB_I_STABLE_WRITES 0x8

// The largest file: every page index fits an unsigned long.
#define MAX_LFS_FILESIZE ((loff_t)0xffffffffULL << 12)

struct super_block {
	dev_t s_dev;
	struct block_device *s_bdev;
	unsigned long s_iflags;
	loff_t s_maxbytes;
	struct backing_dev_info *s_bdi;
	errseq_t s_wb_err;
};

// What the memory core reads of an inode.
struct inode {
	umode_t i_mode;
	unsigned int i_flags;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	unsigned long i_ino;
	dev_t i_rdev;
	loff_t i_size;
	unsigned char i_blkbits;
	unsigned long i_state;
	struct rw_semaphore i_rwsem;
	// Positive: writers; negative: writes denied (the file is mapped
	// with writes denied).
	atomic_t i_writecount;
};

// What the memory core calls of a file's operations.
struct file_operations {
	// Sets up an area mapping the file; 0 or a negative errno.
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	// Mapping flags a validated shared mapping may carry beyond the legacy set.
	unsigned long mmap_supported_flags;
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
};

// writepage answers: not written, the page should stay active (it is still
// locked); readpage answers: the page was truncated and unlocked, look it up
// again.
#define AOP_WRITEPAGE_ACTIVATE 0x80000
#define AOP_TRUNCATED_PAGE 0x80001

// write_begin flags: no file-system recursion in allocations.
#define AOP_FLAG_NOFS 0x2

// A file system's page operations.
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages,
			 unsigned nr_pages);
	void (*readahead)(struct readahead_control *ractl);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata);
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

// Request flags (kiocb.ki_flags).
#define IOCB_DSYNC 0x2
#define IOCB_SYNC 0x4
#define IOCB_NOWAIT 0x8
#define IOCB_APPEND 0x10
#define IOCB_DIRECT 0x20000
#define IOCB_WAITQ 0x80000
#define IOCB_NOIO 0x100000

// One read or write request.
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret, long ret2);
	void *private_;
	int ki_flags;
	// With IOCB_WAITQ: the entry queued on a page instead of sleeping.
	struct wait_page_queue *ki_waitq;
};

static inline bool mapping_mapped(const struct address_space *mapping)
{
	return mapping->i_mmap.rb_root.rb_node != nullptr;
}

static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}

// Shared writable areas exist (their writes reach the pages behind the
// kernel's back).
static inline bool mapping_writably_mapped(const struct address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

static inline bool mapping_use_writeback_tags(const struct address_space *mapping)
{
	return !((mapping->flags >> AS_NO_WRITEBACK_TAGS) & 1);
}

static inline loff_t i_size_read(const struct inode *inode)
{
	return inode->i_size;
}

static inline void i_size_write(struct inode *inode, loff_t size)
{
	inode->i_size = size;
}

static inline void inode_lock(struct inode *inode)
{
	down_write(&inode->i_rwsem);
}

static inline void inode_unlock(struct inode *inode)
{
	up_write(&inode->i_rwsem);
}

__BEGIN_DECLS
// One line naming a page's address space (operations, inode, dentry), read
// with fault-tolerant reads, for descriptor dumps.
void dump_mapping(const struct address_space *mapping);
// Sets the file's modification and change times to now; 0 or an errno.
int file_update_time(struct file *file);
// Sets up a mapping that was zero-filled (its page tree, lock and lists).
void address_space_init_once(struct address_space *mapping);

// What the page cache asks of the file layers.
// Clears set-id bits before a write; 0 or an errno.
int file_remove_privs(struct file *file);
// Updates the access time unless the file was opened without it.
void file_accessed(struct file *file);
// The write's limits: the bytes that may be written, or a negative errno.
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
// Waits until no direct I/O is in flight on the inode.
void inode_dio_wait(struct inode *inode);
// Queues the inode for writeback (flags: I_DIRTY_*).
void __mark_inode_dirty(struct inode *inode, int flags);
// The inode joins or leaves its super block's list of inodes under writeback.
void sb_mark_inode_writeback(struct inode *inode);
void sb_clear_inode_writeback(struct inode *inode);
// The read side of a file system's page-fault freeze protection.
void sb_start_pagefault(struct super_block *sb);
void sb_end_pagefault(struct super_block *sb);
// Pages with buffers: dirtying, freeing the buffers, dropping part of a page.
int __set_page_dirty_buffers(struct page *page);
int try_to_free_buffers(struct page *page);
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
// Opens a file by name (a kernel string); the file or an error pointer.
struct file *file_open_name(const char *name, int flags, umode_t mode);
int filp_close(struct file *file, void *id);
// The file's path in buf, or an error pointer.
char *file_path(struct file *file, char *buf, int buflen);
__END_DECLS
