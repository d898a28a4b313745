// Buffer heads: one disk block cached in part of a page, the ring of them
// a page carries, their look-up in a block device's cache, their I/O and
// dirtying, and the record a file system's block-mapping callback fills
// in to say where a file block lies.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/mm_types.h>
#include <ovrin/page-flags.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

#include <ovrin/fs.h>

struct address_space;
struct block_device;
struct buffer_head;
struct inode;
struct page;
struct super_block;
struct writeback_control;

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
	BH_Meta,
	BH_Prio,
	BH_Defer_Completion,
	BH_PrivateStart, // the first bit a file system may use
};

// The buffers of one page: at most a page of 512-byte blocks.
#define MAX_BUF_PER_PAGE (PAGE_SIZE / 512)

typedef void(bh_end_io_t)(struct buffer_head *bh, int uptodate);

// State bits and the count change atomically: completions run in
// interrupt context.  The page's ring, and walks of it that do not hold
// the page lock, are guarded by its mapping's private_lock; the
// association link by the block device mapping's private_lock.
struct buffer_head {
	unsigned long b_state;
	struct buffer_head *b_this_page; // the ring, in offset order
	struct page *b_page;
	u64 b_blocknr; // all ones until mapped
	size_t b_size;
	char *b_data;
	struct block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;
	struct list_head b_assoc_buffers;
	struct address_space *b_assoc_map;
	atomic_t b_count;
	spinlock_t b_uptodate_lock; // the page-wide completions
};

#define BUFFER_FNS(bit, name)                                          \
	static inline void set_buffer_##name(struct buffer_head *bh)   \
	{                                                              \
		set_bit(BH_##bit, &bh->b_state);                       \
	}                                                              \
	static inline void clear_buffer_##name(struct buffer_head *bh) \
	{                                                              \
		clear_bit(BH_##bit, &bh->b_state);                     \
	}                                                              \
	static inline bool buffer_##name(const struct buffer_head *bh) \
	{                                                              \
		return (bh->b_state >> BH_##bit) & 1;                  \
	}
#define TAS_BUFFER_FNS(bit, name)                                           \
	static inline bool test_set_buffer_##name(struct buffer_head *bh)   \
	{                                                                   \
		return test_and_set_bit(BH_##bit, &bh->b_state);            \
	}                                                                   \
	static inline bool test_clear_buffer_##name(struct buffer_head *bh) \
	{                                                                   \
		return test_and_clear_bit(BH_##bit, &bh->b_state);          \
	}

BUFFER_FNS(Uptodate, uptodate)
BUFFER_FNS(Dirty, dirty)
TAS_BUFFER_FNS(Dirty, dirty)
BUFFER_FNS(Lock, locked)
BUFFER_FNS(Req, req)
TAS_BUFFER_FNS(Req, req)
BUFFER_FNS(Mapped, mapped)
BUFFER_FNS(New, new)
BUFFER_FNS(Async_Read, async_read)
BUFFER_FNS(Async_Write, async_write)
BUFFER_FNS(Delay, delay)
BUFFER_FNS(Boundary, boundary)
BUFFER_FNS(Write_EIO, write_io_error)
BUFFER_FNS(Unwritten, unwritten)
BUFFER_FNS(Meta, meta)
BUFFER_FNS(Prio, prio)
BUFFER_FNS(Defer_Completion, defer_completion)

#undef BUFFER_FNS
#undef TAS_BUFFER_FNS

inline unsigned long bh_offset(const struct buffer_head *bh)
{
	return (unsigned long)bh->b_data & (PAGE_SIZE - 1);
}

inline bool page_has_buffers(const struct page *page)
{
	return PagePrivate(page);
}

inline struct buffer_head *page_buffers(const struct page *page)
{
	return reinterpret_cast<struct buffer_head *>(page_private(page));
}

inline void get_bh(struct buffer_head *bh)
{
	atomic_inc(&bh->b_count);
}

inline void put_bh(struct buffer_head *bh)
{
	smp_mb__before_atomic();
	atomic_dec(&bh->b_count);
}

// A file system's mapping of file block iblock: it maps bh (b_blocknr,
// b_size, BH_Mapped) or, with create 0, leaves a hole unmapped.
typedef int(get_block_t)(struct inode *inode, u64 iblock, struct buffer_head *bh, int create);

struct file;
struct iomap;

__BEGIN_DECLS
extern int buffer_heads_over_limit;

// Records, rings and look-ups.
struct buffer_head *alloc_buffer_head(gfp_t gfp_flags);
void free_buffer_head(struct buffer_head *bh);
struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, bool retry);
void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset);
void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state);
struct buffer_head *create_page_buffers(struct page *page, struct inode *inode, unsigned int b_state);
struct buffer_head *__find_get_block(struct block_device *bdev, u64 block, unsigned size);
struct buffer_head *__getblk_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp);
struct buffer_head *__bread_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp);
void __breadahead(struct block_device *bdev, u64 block, unsigned size);
void __breadahead_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp);
void __brelse(struct buffer_head *bh);
void __bforget(struct buffer_head *bh);
void touch_buffer(struct buffer_head *bh);
void __lock_buffer(struct buffer_head *bh);
void unlock_buffer(struct buffer_head *bh);
void __wait_on_buffer(struct buffer_head *bh);
int bh_uptodate_or_lock(struct buffer_head *bh);
void clean_bdev_aliases(struct block_device *bdev, u64 block, u64 len);
int block_size_bits(unsigned int blocksize);

// I/O and dirtying.
int submit_bh(int op, int op_flags, struct buffer_head *bh);
int submit_bh_wbc(int op, int op_flags, struct buffer_head *bh, enum rw_hint write_hint, struct writeback_control *wbc);
void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[]);
int bh_submit_read(struct buffer_head *bh);
void write_dirty_buffer(struct buffer_head *bh, int op_flags);
int __sync_dirty_buffer(struct buffer_head *bh, int op_flags);
int sync_dirty_buffer(struct buffer_head *bh);
void end_buffer_read_sync(struct buffer_head *bh, int uptodate);
void end_buffer_write_sync(struct buffer_head *bh, int uptodate);
void end_buffer_read_nobh(struct buffer_head *bh, int uptodate);
void end_buffer_async_write(struct buffer_head *bh, int uptodate);
void end_buffer_async_read_io(struct buffer_head *bh, int uptodate);
void mark_buffer_async_write(struct buffer_head *bh);
void mark_buffer_async_write_endio(struct buffer_head *bh, bh_end_io_t *handler);
void mark_buffer_async_read(struct buffer_head *bh);
void mark_buffer_write_io_error(struct buffer_head *bh);
void mark_buffer_dirty(struct buffer_head *bh);
void __set_page_dirty(struct page *page, struct address_space *mapping, int warn);
// Whether a page under reclaim has dirty or writeback buffers.
void buffer_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback);
void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode);
int remove_inode_buffers(struct inode *inode);
int inode_has_buffers(struct inode *inode);
void write_boundary_block(struct block_device *bdev, u64 bblock, unsigned blocksize);
// Thaws the superblock's device as often as it was frozen.
void emergency_thaw_bdev(struct super_block *sb);

// Buffer-backed page steps of a write (the extent-mapping library takes
// them for mappings that ask for buffer heads): prepare [pos, pos + len)
// of a locked page, mapping its buffers with get_block or from the extent;
// commit what was copied; commit [from, to) of the page.
int __block_write_begin_int(struct page *page, loff_t pos, unsigned len, get_block_t *get_block, struct iomap *iomap);
int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata);
// block_write_end, then the size moved past what was written.
int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		      struct page *page, void *fsdata);
int block_commit_write(struct page *page, unsigned from, unsigned to);
// Zeroes the new buffers of [from, to) a failed or short write left.
void page_zero_new_buffers(struct page *page, unsigned from, unsigned to);
// Marks every buffer of a page clean (its page was written whole).
void clean_page_buffers(struct page *page);
struct writeback_control;
struct readahead_control;
struct vm_area_struct;
struct vm_fault;
// Page-cache operations of block-mapped files: a locked page read or
// written through get_block, a write prepared (the page found or made,
// locked, read where the write will not cover it), readahead.
int block_read_full_page(struct page *page, get_block_t *get_block);
int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler);
int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags, struct page **pagep,
		      get_block_t *get_block);
// Multi-page bios: pages whose blocks lie in order on the device share
// one bio; any other page goes through its buffers.
void mpage_readahead(struct readahead_control *rac, get_block_t *get_block);
int mpage_readpage(struct page *page, get_block_t *get_block);
int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t *get_block);
int mpage_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
// File systems without holes: the gap from *bytes (the size zeroed so
// far) to pos is written as zeros first.
int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block, loff_t *bytes);
int generic_cont_expand_simple(struct inode *inode, loff_t size);
// A write fault: the page's blocks inside the file mapped; the page is
// left locked and dirty.
int block_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t *get_block);
// Zeroes the rest of the block that holds from (a truncate's new end).
int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block);
// The same for file systems that keep no buffers on clean pages: write
// steps whose buffers last from begin to end (handed over in *fsdata),
// whole-page writeback in one bio where the blocks allow, and the partial
// block of a truncate zeroed through the page.
int nobh_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags, struct page **pagep,
		     void **fsdata, get_block_t *get_block);
int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata);
int nobh_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block);
int block_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count);
u64 generic_block_bmap(struct address_space *mapping, u64 block, get_block_t *get_block);
__END_DECLS

inline void brelse(struct buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}

inline void bforget(struct buffer_head *bh)
{
	if (bh)
		__bforget(bh);
}

inline void wait_on_buffer(struct buffer_head *bh)
{
	if (buffer_locked(bh))
		__wait_on_buffer(bh);
}

inline bool trylock_buffer(struct buffer_head *bh)
{
	return !test_and_set_bit_lock(BH_Lock, &bh->b_state);
}

inline void lock_buffer(struct buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}

inline struct buffer_head *__getblk(struct block_device *bdev, u64 block, unsigned size)
{
	return __getblk_gfp(bdev, block, size, __GFP_MOVABLE);
}

inline struct buffer_head *__bread(struct block_device *bdev, u64 block, unsigned size)
{
	return __bread_gfp(bdev, block, size, __GFP_MOVABLE);
}
