// The extent-mapping library: how a block file system tells which device
// bytes hold a byte range of a file, and the I/O built on those answers
// (buffered reads and writes, writeback, direct I/O, FIEMAP, seeks for
// holes and data, swap files).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/migrate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct address_space;
struct block_device;
struct fiemap_extent_info;
struct file;
struct inode;
struct iov_iter;
struct kiocb;
struct page;
struct readahead_control;
struct swap_info_struct;
struct vm_fault;
struct writeback_control;
struct dax_device;

// Mapping types.
#define IOMAP_TYPE_HOLE 0
#define IOMAP_TYPE_DELALLOC 1
#define IOMAP_TYPE_MAPPED 2
#define IOMAP_TYPE_UNWRITTEN 3
#define IOMAP_TYPE_INLINE 4

// Mapping flags.
#define IOMAP_FLAG_NEW 0x1
#define IOMAP_FLAG_DIRTY 0x2
#define IOMAP_FLAG_SHARED 0x4
#define IOMAP_FLAG_MERGED 0x8
#define IOMAP_FLAG_BH 0x10
#define IOMAP_FLAG_SIZE_CHANGED 0x100

// What the caller is doing (iomap_begin's and iomap_end's flags).
#define IOMAP_OP_WRITE 0x1
#define IOMAP_OP_ZERO 0x2
#define IOMAP_OP_REPORT 0x4
#define IOMAP_OP_FAULT 0x8
#define IOMAP_OP_DIRECT 0x10
#define IOMAP_OP_NOWAIT 0x20

// No device address.
#define IOMAP_NULL_ADDR (~0ULL)

struct iomap_page_ops;

struct iomap {
	u64 addr;
	loff_t offset;
	u64 length;
	u16 type;
	u16 flags;
	struct block_device *bdev;
	struct dax_device *dax_dev;
	void *inline_data;
	void *private_;
	const struct iomap_page_ops *page_ops;
};

// The 512-byte sector of file offset pos inside the mapping.
inline sector_t iomap_sector(const struct iomap *iomap, loff_t pos)
{
	return (iomap->addr + u64(pos - iomap->offset)) >> 9;
}

struct iomap_ops {
	int (*iomap_begin)(struct inode *inode, loff_t pos, loff_t length, unsigned flags, struct iomap *iomap,
			   struct iomap *srcmap);
	int (*iomap_end)(struct inode *inode, loff_t pos, loff_t length, ssize_t written, unsigned flags,
			 struct iomap *iomap);
};

struct iomap_page_ops {
	int (*page_prepare)(struct inode *inode, loff_t pos, unsigned len, struct iomap *iomap);
	void (*page_done)(struct inode *inode, loff_t pos, unsigned copied, struct page *page, struct iomap *iomap);
};

typedef loff_t (*iomap_actor_t)(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
				struct iomap *srcmap);

// A page's block state when it holds more than one block.
struct iomap_page {
	atomic_t read_bytes_pending;
	atomic_t write_bytes_pending;
	spinlock_t uptodate_lock; // guards uptodate and the page's PG_uptodate
	unsigned long uptodate[];
};

// Unsharing rewrites every block of the range, valid or not.
#define IOMAP_WRITE_F_UNSHARE 0x1

// Writeback.
struct iomap_ioend {
	struct list_head io_list;
	u16 io_type;
	u16 io_flags;
	struct inode *io_inode;
	size_t io_size;
	loff_t io_offset;
	void *io_private;
	struct bio *io_bio;
	struct bio io_inline_bio; // last: the bio set's front pad ends here
};

struct iomap_writepage_ctx;

struct iomap_writeback_ops {
	int (*map_blocks)(struct iomap_writepage_ctx *wpc, struct inode *inode, loff_t offset);
	int (*prepare_ioend)(struct iomap_ioend *ioend, int status);
	void (*discard_page)(struct page *page, loff_t fileoff);
};

struct iomap_writepage_ctx {
	struct iomap iomap;
	struct iomap_ioend *ioend;
	const struct iomap_writeback_ops *ops;
};

// Direct I/O.
#define IOMAP_DIO_FLAG_UNWRITTEN 0x1
#define IOMAP_DIO_FLAG_COW 0x2
#define IOMAP_DIO_FLAG_WRITE_FUA 0x10000000
#define IOMAP_DIO_FLAG_NEED_SYNC 0x20000000
#define IOMAP_DIO_FLAG_WRITE 0x40000000
#define IOMAP_DIO_FLAG_DIRTY 0x80000000U

struct iomap_dio_ops {
	int (*end_io)(struct kiocb *iocb, ssize_t size, int error, unsigned flags);
	blk_qc_t (*submit_io)(struct inode *inode, struct iomap *iomap, struct bio *bio, loff_t file_offset);
};

struct iomap_dio;

__BEGIN_DECLS
// Start-up ("fs"): the bio set of the writeback completion units.
int iomap_init(void);

loff_t iomap_apply(struct inode *inode, loff_t pos, loff_t length, unsigned flags, const struct iomap_ops *ops,
		   void *data, iomap_actor_t actor);

// Buffered I/O.
int iomap_readpage(struct page *page, const struct iomap_ops *ops);
void iomap_readahead(struct readahead_control *rac, const struct iomap_ops *ops);
int iomap_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count);
ssize_t iomap_file_buffered_write(struct kiocb *iocb, struct iov_iter *from, const struct iomap_ops *ops);
int iomap_file_unshare(struct inode *inode, loff_t pos, loff_t len, const struct iomap_ops *ops);
int iomap_zero_range(struct inode *inode, loff_t pos, loff_t len, bool *did_zero, const struct iomap_ops *ops);
int iomap_truncate_page(struct inode *inode, loff_t pos, bool *did_zero, const struct iomap_ops *ops);
vm_fault_t iomap_page_mkwrite(struct vm_fault *vmf, const struct iomap_ops *ops);
int iomap_set_page_dirty(struct page *page);
int iomap_releasepage(struct page *page, gfp_t gfp_mask);
void iomap_invalidatepage(struct page *page, unsigned int offset, unsigned int len);
int iomap_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, enum migrate_mode mode);

// Writeback.
int iomap_writepage(struct page *page, struct writeback_control *wbc, struct iomap_writepage_ctx *wpc,
		    const struct iomap_writeback_ops *ops);
int iomap_writepages(struct address_space *mapping, struct writeback_control *wbc, struct iomap_writepage_ctx *wpc,
		     const struct iomap_writeback_ops *ops);
void iomap_finish_ioends(struct iomap_ioend *ioend, int error);
void iomap_ioend_try_merge(struct iomap_ioend *ioend, struct list_head *more_ioends,
			   void (*merge_private)(struct iomap_ioend *ioend, struct iomap_ioend *next));
void iomap_sort_ioends(struct list_head *ioend_list);

// Direct I/O.
struct iomap_dio *__iomap_dio_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops,
				 const struct iomap_dio_ops *dops, bool wait_for_completion);
ssize_t iomap_dio_complete(struct iomap_dio *dio);
ssize_t iomap_dio_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops,
		     const struct iomap_dio_ops *dops, bool wait_for_completion);
int iomap_dio_iopoll(struct kiocb *kiocb, bool spin);

// Reporting.
int iomap_fiemap(struct inode *inode, struct fiemap_extent_info *fi, u64 start, u64 len, const struct iomap_ops *ops);
sector_t iomap_bmap(struct address_space *mapping, sector_t bno, const struct iomap_ops *ops);
loff_t iomap_seek_hole(struct inode *inode, loff_t offset, const struct iomap_ops *ops);
loff_t iomap_seek_data(struct inode *inode, loff_t offset, const struct iomap_ops *ops);
int iomap_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, sector_t *pagespan,
			    const struct iomap_ops *ops);
__END_DECLS
