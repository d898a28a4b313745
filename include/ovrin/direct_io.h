// Direct I/O for file systems that map file blocks to disk blocks with a
// get_block callback: the caller's pages go straight to the device, holes
// read as zeroes, a hole met by a write ends the direct part (the caller
// writes the rest through the page cache).
#pragma once

#include <ovrin/bio.h>
#include <ovrin/buffer_head.h>
#include <ovrin/fs.h>

struct iov_iter;

// Take the inode lock for reads and flush the page cache first.
#define DIO_LOCKING 0x01
// Never allocate blocks inside the file's size.
#define DIO_SKIP_HOLES 0x02

// Called once at completion with the bytes done (or the error); its error
// replaces the result.  private_ is the last mapping's b_private.
typedef int(dio_iodone_t)(struct kiocb *iocb, loff_t offset, ssize_t bytes, void *private_);
// Submits a bio in the file system's stead.
typedef void(dio_submit_t)(struct bio *bio, struct inode *inode, loff_t file_offset);

__BEGIN_DECLS
// Start-up ("device"): the request cache.
int dio_init(void);
// Bytes done, 0, -EIOCBQUEUED (completion through iocb->ki_complete) or a
// negative errno.
ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev, struct iov_iter *iter,
			     get_block_t *get_block, dio_iodone_t *end_io, dio_submit_t *submit_io, int flags);
// The superblock's "dio/<id>" completion queue, made once.
int sb_init_dio_done_wq(struct super_block *sb);
__END_DECLS
