// Buffer heads on a memdisk: block sizes getblk accepts, blocks at and past
// the end, a page's ring rebuilt at another size, the recent-buffer cache's
// order, page-wide reads with a failing block, write errors kept until a
// rewrite, freeing a page's buffers, and an inode's associated buffers.
#include "ovtest.h"

#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/irqflags.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pagemap.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

// What the driver does with the test's requests.
struct faults {
	sector_t fail_sector;	     // requests starting here fail ...
	int fail_op;		     // ... when of this operation (-1: none)
	struct buffer_head *redirty; // dirtied again when its write arrives
};

blk_status_t inject(struct memdisk *md, struct request *rq, bool)
{
	auto *f = static_cast<struct faults *>(md->test_data);
	if (f->redirty && req_op(rq) == REQ_OP_WRITE &&
	    blk_rq_pos(rq) == f->redirty->b_blocknr * (f->redirty->b_size >> 9))
		set_buffer_dirty(f->redirty);
	if (f->fail_op >= 0 && int(req_op(rq)) == f->fail_op && blk_rq_pos(rq) == f->fail_sector)
		return BLK_STATUS_IOERR;
	return BLK_STATUS_OK;
}

// A memdisk of `sectors` whose sector n is filled with byte n, opened for
// reading and writing with block size bsize (0: the initial one), with the
// recent-buffer cache empty; interrupts on, as the cache wants them.
struct disk {
	struct memdisk *md = nullptr;
	struct block_device *bdev = nullptr;
	struct faults f = {0, -1, nullptr};
	unsigned long irq_flags;
	disk(sector_t sectors, unsigned bsize, unsigned logical = 0, const char *name = nullptr)
	{
		local_save_flags(irq_flags);
		local_irq_enable();
		struct memdisk_config cfg = {};
		cfg.name = name;
		cfg.capacity = sectors;
		cfg.logical_block_size = logical;
		cfg.on_queue_rq = inject;
		md = memdisk_create(&cfg);
		if (IS_ERR(md))
			return;
		md->test_data = &f;
		for (sector_t s = 0; s < sectors; s++)
			memset(memdisk_sector(md, s), int(s & 0xff), 512);
		bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
					 FMODE_READ | FMODE_WRITE, nullptr);
		if (!IS_ERR(bdev) && bsize)
			set_blocksize(bdev, int(bsize));
		invalidate_bh_lrus();
	}
	~disk()
	{
		if (bdev && !IS_ERR(bdev))
			blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		if (!IS_ERR(md))
			memdisk_destroy(md);
		local_irq_restore(irq_flags);
	}
	bool ok() const { return !IS_ERR(md) && bdev && !IS_ERR(bdev); }
	struct address_space *mapping() const { return bdev->bd_inode->i_mapping; }
	struct page *page(unsigned long index) const { return find_get_page(mapping(), index); }
};

#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

} // namespace

// getblk takes sizes of 512 to 4096 that are multiples of the logical
// block size; any other gets nothing and the two messages.
OVTEST(buffer, getblk_block_sizes)
{
	static const struct {
		const char *what;
		unsigned logical;
		unsigned size;
		bool found;
	} rows[] = {
		{"1024 on 4096-byte logical blocks", 4096, 1024, false},
		{"4096 on 4096-byte logical blocks", 4096, 4096, true},
		{"256", 512, 256, false},
		{"8192", 512, 8192, false},
		{"512", 512, 512, true},
		{"2048", 512, 2048, true},
	};
	for (const auto &row : rows) {
		disk d(64, row.found ? row.size : 0, row.logical);
		ASSERT_TRUE(d.ok());
		ovtest_capture_start();
		struct buffer_head *bh = __getblk(d.bdev, 1, row.size);
		ovtest_capture_stop();
		ROW_CHECK(row.what, (bh != nullptr) == row.found);
		if (bh) {
			ROW_CHECK(row.what, bh->b_size == row.size && bh->b_blocknr == 1 && buffer_mapped(bh));
			brelse(bh);
		} else {
			char text[64];
			snprintf(text, sizeof text, "getblk(): invalid block size %u requested\n", row.size);
			ROW_CHECK(row.what, ovtest_captured_contains(text));
			snprintf(text, sizeof text, "logical block size: %u\n", row.logical);
			ROW_CHECK(row.what, ovtest_captured_contains(text));
		}
		invalidate_bh_lrus();
	}
}

// A 5 KiB disk: with 1024-byte blocks block 4 is the last; block 5 gets
// nothing, without I/O, and the page's buffers past the end stay
// unmapped.  A block whose page index does not fit is refused with its
// message.
OVTEST(buffer, blocks_at_and_past_the_end)
{
	disk d(10, 0); // its initial block size is 1024
	ASSERT_TRUE(d.ok());
	struct buffer_head *last = __bread(d.bdev, 4, 1024);
	ASSERT_TRUE(last != nullptr);
	EXPECT_EQ(u32(last->b_data[0]), 8u);
	unsigned ops = d.md->nr_ops;
	EXPECT_TRUE(__bread(d.bdev, 5, 1024) == nullptr);
	EXPECT_TRUE(__getblk(d.bdev, 7, 1024) == nullptr);
	EXPECT_EQ(d.md->nr_ops, ops);
	struct buffer_head *bh = last->b_this_page;
	for (int i = 0; i < 3; i++, bh = bh->b_this_page) {
		EXPECT_EQ(bh->b_blocknr, u64(5 + i));
		EXPECT_FALSE(buffer_mapped(bh));
	}
	EXPECT_TRUE(bh == last);
	brelse(last);

	ovtest_capture_start();
	EXPECT_TRUE(__getblk(d.bdev, 1ULL << 45, 4096) == nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("grow_buffers: requested out-of-range block 35184372088832 for device memdisk0\n");
}

// A page left holding 1024-byte buffers (blocks 0-3) when the device's
// block size became 512 under it: a 512-byte block none of them is gets
// the mismatch reported, then a new ring of eight mapped to the device's
// blocks, and reads the right bytes.
OVTEST(buffer, ring_rebuilt_at_smaller_size)
{
	disk d(64, 1024);
	ASSERT_TRUE(d.ok());
	struct buffer_head *bh = __bread(d.bdev, 1, 1024);
	ASSERT_TRUE(bh != nullptr);
	EXPECT_EQ(u32(u8(bh->b_data[0])), 2u);
	brelse(bh);
	invalidate_bh_lrus();		 // the recent-buffer cache would keep the ring busy
	d.bdev->bd_inode->i_blkbits = 9; // as set_blocksize does, less dropping the cache

	ovtest_capture_start();
	bh = __bread(d.bdev, 5, 512);
	ovtest_capture_stop();
	EXPECT_LOGGED("__find_get_block_slow() failed. block=5, b_blocknr=0");
	ASSERT_TRUE(bh != nullptr);
	EXPECT_EQ(bh->b_size, size_t(512));
	EXPECT_EQ(u32(u8(bh->b_data[0])), 5u);
	struct page *page = d.page(0);
	ASSERT_TRUE(page != nullptr);
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *b = head;
	for (u64 i = 0; i < 8; i++, b = b->b_this_page) {
		EXPECT_EQ(b->b_size, size_t(512));
		EXPECT_EQ(b->b_blocknr, i);
		EXPECT_TRUE(buffer_mapped(b));
		EXPECT_EQ(bh_offset(b), (unsigned long)(i * 512));
	}
	EXPECT_TRUE(b == head);
	put_page(page);
	brelse(bh);
}

// Sixteen recent buffers, oldest (block 0) last: a hit on it moves it to
// the front, so the next install pushes out block 1 instead and drops the
// cache's reference on it.
OVTEST(buffer, recent_buffer_order)
{
	disk d(64, 512);
	ASSERT_TRUE(d.ok());
	struct buffer_head *bhs[16];
	for (unsigned i = 0; i < 16; i++) {
		bhs[i] = __bread(d.bdev, i, 512);
		ASSERT_TRUE(bhs[i] != nullptr);
		brelse(bhs[i]);
	}
	for (auto *bh : bhs)
		EXPECT_EQ(atomic_read(&bh->b_count), 1);
	unsigned ops = d.md->nr_ops;
	struct buffer_head *hit = __find_get_block(d.bdev, 0, 512);
	EXPECT_TRUE(hit == bhs[0]);
	brelse(hit);
	struct buffer_head *fresh = __bread(d.bdev, 16, 512);
	ASSERT_TRUE(fresh != nullptr);
	EXPECT_EQ(d.md->nr_ops, ops + 1);
	EXPECT_EQ(atomic_read(&bhs[0]->b_count), 1);
	EXPECT_EQ(atomic_read(&bhs[1]->b_count), 0);
	EXPECT_EQ(atomic_read(&bhs[2]->b_count), 1);
	brelse(fresh);
	invalidate_bh_lrus();
	for (auto *bh : bhs)
		EXPECT_EQ(atomic_read(&bh->b_count), 0);
}

// Four page-wide reads of a page's 1024-byte buffers, one of them failing
// or none: the last completion unlocks the page and marks it up to date
// only when every buffer is.
OVTEST(buffer, page_wide_reads)
{
	static const struct {
		const char *what;
		int failing; // -1: none
	} rows[] = {
		{"all succeed", -1},
		{"the second fails", 1},
		{"the last fails", 3},
	};
	for (const auto &row : rows) {
		disk d(64, 1024);
		ASSERT_TRUE(d.ok());
		// Buffers of page 1 (blocks 4-7), mapped but not read.
		brelse(__getblk(d.bdev, 4, 1024));
		invalidate_bh_lrus();
		struct page *page = find_lock_page(d.mapping(), 1);
		ASSERT_TRUE(page != nullptr);
		ROW_CHECK(row.what, !PageUptodate(page));
		if (row.failing >= 0) {
			d.f.fail_op = REQ_OP_READ;
			d.f.fail_sector = sector_t(4 + row.failing) * 2;
		}
		struct buffer_head *bh = page_buffers(page);
		for (int i = 0; i < 4; i++, bh = bh->b_this_page) {
			lock_buffer(bh);
			mark_buffer_async_read(bh);
		}
		ovtest_capture_start();
		for (int i = 0; i < 4; i++) {
			struct buffer_head *next = bh->b_this_page;
			submit_bh(REQ_OP_READ, 0, bh);
			// The page stays locked until the last one ends.
			ROW_CHECK(row.what, PageLocked(page) == (i < 3));
			bh = next;
		}
		ovtest_capture_stop();
		ROW_CHECK(row.what, PageUptodate(page) == (row.failing < 0));
		ROW_CHECK(row.what, PageError(page) == (row.failing >= 0));
		for (int i = 0; i < 4; i++, bh = bh->b_this_page) {
			ROW_CHECK(row.what, buffer_uptodate(bh) == (i != row.failing));
			ROW_CHECK(row.what, !buffer_locked(bh) && !buffer_async_read(bh));
		}
		if (row.failing >= 0) {
			char text[96];
			snprintf(text, sizeof text,
				 "Buffer I/O error on dev memdisk0, logical block %d, async page read\n",
				 4 + row.failing);
			ROW_CHECK(row.what, ovtest_captured_contains(text));
		}
		ClearPageError(page);
		put_page(page);
	}
}

// A failed write marks the buffer and its mapping; reading the buffer again
// keeps the mark, writing it again clears it.  A clean buffer's batch write
// only locks and unlocks it; an unmapped dirty one is refused with -EIO and
// nothing sent.
OVTEST(buffer, write_errors_and_refusals)
{
	disk d(64, 512);
	ASSERT_TRUE(d.ok());
	struct buffer_head *bh = __bread(d.bdev, 5, 512);
	ASSERT_TRUE(bh != nullptr);
	mark_buffer_dirty(bh);
	EXPECT_TRUE(PageDirty(bh->b_page));
	d.f.fail_op = REQ_OP_WRITE;
	d.f.fail_sector = 5;
	ovtest_capture_start();
	EXPECT_EQ(sync_dirty_buffer(bh), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Buffer I/O error on dev memdisk0, logical block 5, lost sync page write\n");
	EXPECT_TRUE(buffer_write_io_error(bh));
	EXPECT_FALSE(buffer_uptodate(bh));
	EXPECT_TRUE(test_bit(AS_EIO, &d.mapping()->flags));

	lock_buffer(bh);
	EXPECT_EQ(bh_submit_read(bh), 0);
	EXPECT_TRUE(buffer_write_io_error(bh));

	d.f.fail_op = -1;
	mark_buffer_dirty(bh);
	EXPECT_EQ(sync_dirty_buffer(bh), 0);
	EXPECT_FALSE(buffer_write_io_error(bh));
	EXPECT_FALSE(buffer_dirty(bh));

	unsigned ops = d.md->nr_ops;
	struct buffer_head *one[] = {bh};
	ll_rw_block(REQ_OP_WRITE, 0, 1, one);
	EXPECT_EQ(d.md->nr_ops, ops);
	EXPECT_FALSE(buffer_locked(bh));

	clear_buffer_mapped(bh);
	set_buffer_dirty(bh);
	EXPECT_EQ(__sync_dirty_buffer(bh, 0), -EIO);
	EXPECT_EQ(d.md->nr_ops, ops);
	EXPECT_FALSE(buffer_locked(bh));
	set_buffer_mapped(bh);
	brelse(bh);
	filemap_check_errors(d.mapping());
}

// Freeing a page's buffers: refused while one is dirty; a dirty page whose
// buffers are all clean loses them and its dirty state.
OVTEST(buffer, free_page_buffers)
{
	disk d(64, 1024);
	ASSERT_TRUE(d.ok());
	struct buffer_head *bh = __bread(d.bdev, 2, 1024);
	ASSERT_TRUE(bh != nullptr);
	mark_buffer_dirty(bh);
	brelse(bh);
	invalidate_bh_lrus();
	struct page *page = find_lock_page(d.mapping(), 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(try_to_free_buffers(page), 0);
	EXPECT_TRUE(page_has_buffers(page));
	clear_buffer_dirty(bh); // written by hand, say
	EXPECT_TRUE(PageDirty(page));
	int refs = page_count(page);
	EXPECT_EQ(try_to_free_buffers(page), 1);
	EXPECT_FALSE(page_has_buffers(page));
	EXPECT_FALSE(PageDirty(page));
	EXPECT_EQ(page_count(page), refs - 1);
	unlock_page(page);
	put_page(page);
}

// Metadata buffers associated with another inode: its fsync writes them
// all and empties the list; one dirtied again while its write is in flight
// goes back on the list; a failed write is -EIO.  (Contiguous writes go
// out as one request, so the failing and redirtied blocks are apart.)
OVTEST(buffer, associated_buffers)
{
	disk d(64, 512);
	disk owner(8, 0, 0, "memdisk1");
	ASSERT_TRUE(d.ok() && owner.ok());
	struct inode *inode = owner.bdev->bd_inode;
	struct address_space *mapping = inode->i_mapping;
	struct buffer_head *bhs[3];
	for (unsigned i = 0; i < 3; i++) {
		bhs[i] = __bread(d.bdev, 10 + i, 512);
		ASSERT_TRUE(bhs[i] != nullptr);
		memset(bhs[i]->b_data, 0xa0 + int(i), 512);
		mark_buffer_dirty_inode(bhs[i], inode);
		EXPECT_TRUE(bhs[i]->b_assoc_map == mapping);
	}
	EXPECT_TRUE(inode_has_buffers(inode));
	EXPECT_EQ(sync_mapping_buffers(mapping), 0);
	EXPECT_FALSE(inode_has_buffers(inode));
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(u32(*static_cast<u8 *>(memdisk_sector(d.md, 10 + i))), 0xa0 + i);
		EXPECT_TRUE(bhs[i]->b_assoc_map == nullptr);
		EXPECT_FALSE(buffer_dirty(bhs[i]));
	}

	mark_buffer_dirty_inode(bhs[0], inode);
	mark_buffer_dirty_inode(bhs[2], inode);
	d.f.redirty = bhs[0];
	d.f.fail_op = REQ_OP_WRITE;
	d.f.fail_sector = 12;
	ovtest_capture_start();
	EXPECT_EQ(sync_mapping_buffers(mapping), -EIO);
	ovtest_capture_stop();
	d.f.redirty = nullptr;
	d.f.fail_op = -1;
	EXPECT_TRUE(inode_has_buffers(inode));
	EXPECT_TRUE(bhs[0]->b_assoc_map == mapping);
	EXPECT_TRUE(buffer_dirty(bhs[0]));
	EXPECT_TRUE(bhs[2]->b_assoc_map == nullptr);
	EXPECT_FALSE(buffer_uptodate(bhs[2]));
	EXPECT_LOGGED("Buffer I/O error on dev memdisk0, logical block 12, lost sync page write\n");

	// A dirty buffer stops the removal; dropping them all does not stop.
	EXPECT_EQ(remove_inode_buffers(inode), 0);
	invalidate_inode_buffers(inode);
	EXPECT_FALSE(inode_has_buffers(inode));
	EXPECT_EQ(remove_inode_buffers(inode), 1);
	for (auto *bh : bhs) {
		clear_buffer_dirty(bh);
		brelse(bh);
	}
	mapping->private_data = nullptr;
	filemap_check_errors(d.mapping());
}
