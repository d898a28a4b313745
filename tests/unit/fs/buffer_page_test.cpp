// Buffer-backed page operations on a block-mapped file (blkfs, 1024-byte
// blocks) over a memdisk: reading a page with holes and the file's end,
// writing back the page that holds the end, preparing writes (which blocks
// are read, mapped or zeroed), short copies, zero extension, write faults,
// truncation's partial block, and the partial up-to-date answer.
#include "ovtest.h"

#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/blkfs.h>

namespace {

constexpr sector_t DISK_SECTORS = 128;

blk_status_t inject(struct memdisk *md, struct request *rq, bool)
{
	auto *fail = static_cast<sector_t *>(md->test_data);
	if (req_op(rq) == REQ_OP_READ && *fail && blk_rq_pos(rq) == *fail)
		return BLK_STATUS_IOERR;
	return BLK_STATUS_OK;
}

// A memdisk whose sector n is filled with byte n, and a blkfs file of
// `size` bytes on it whose file blocks 0..nr_mapped-1 lie at device blocks
// 10, 11, ... (sectors 20, 22, ...); new blocks come from device block 40.
struct fixture {
	struct memdisk *md = nullptr;
	struct block_device *bdev = nullptr;
	struct blkfs_file f;
	sector_t fail_read = 0; // a read of this sector fails (0: none)
	unsigned long irq_flags;
	fixture(loff_t size, unsigned nr_mapped)
	{
		local_save_flags(irq_flags);
		local_irq_enable();
		struct memdisk_config cfg = {};
		cfg.capacity = DISK_SECTORS;
		cfg.on_queue_rq = inject;
		md = memdisk_create(&cfg);
		if (IS_ERR(md))
			return;
		md->test_data = &fail_read;
		for (sector_t s = 0; s < DISK_SECTORS; s++)
			memset(memdisk_sector(md, s), int(s & 0xff), 512);
		bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
					 FMODE_READ | FMODE_WRITE, nullptr);
		blkfs_file_init(&f, size, 10, IS_ERR(bdev) ? nullptr : bdev, 40);
		for (unsigned b = 0; b < nr_mapped; b++)
			f.map[b] = 10 + b;
	}
	~fixture()
	{
		blkfs_file_release(&f);
		if (bdev && !IS_ERR(bdev))
			blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		if (!IS_ERR(md))
			memdisk_destroy(md);
		local_irq_restore(irq_flags);
	}
	bool ok() const { return !IS_ERR(md) && bdev && !IS_ERR(bdev); }
	struct address_space *mapping() { return &f.inode.i_data; }
	// A locked page of the file, its bytes set to fill.
	struct page *new_page(unsigned long index, int fill)
	{
		struct page *page = find_or_create_page(mapping(), index, GFP_KERNEL);
		if (page) {
			u8 *p = static_cast<u8 *>(kmap_atomic(page));
			memset(p, fill, PAGE_SIZE);
			kunmap_atomic(p);
		}
		return page;
	}
	// Whether get_block was ever asked about file block b.
	bool asked(u64 b) const
	{
		for (unsigned i = 0; i < f.nr_calls && i < BLKFS_LOG; i++)
			if (f.log[i].block == b)
				return true;
		return false;
	}
	// Whether the disk saw an operation of op at the sector.
	bool disk_saw(unsigned op, sector_t sector) const
	{
		for (unsigned i = 0; i < md->nr_ops && i < MEMDISK_LOG; i++)
			if (md->log[i].op == op && md->log[i].sector == sector)
				return true;
		return false;
	}
};

// Whether bytes [from, to) of the page all equal v.
bool page_bytes(struct page *page, unsigned from, unsigned to, u8 v)
{
	const u8 *p = static_cast<const u8 *>(kmap_atomic(page));
	bool same = true;
	for (unsigned i = from; i < to; i++)
		if (p[i] != v)
			same = false;
	kunmap_atomic(const_cast<u8 *>(p));
	return same;
}

bool disk_bytes(struct memdisk *md, sector_t sector, unsigned from, unsigned to, u8 v)
{
	const u8 *p = static_cast<const u8 *>(memdisk_sector(md, sector));
	for (unsigned i = from; i < to; i++)
		if (p[i] != v)
			return false;
	return true;
}

struct buffer_head *nth_buffer(struct page *page, unsigned n)
{
	struct buffer_head *bh = page_buffers(page);
	while (n--)
		bh = bh->b_this_page;
	return bh;
}

#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

} // namespace

// A 5000-byte file: blocks 0-4 are asked for and read (block 2 is a hole,
// zeroed without I/O); blocks 5-7 lie past the end and are zeroed without
// asking get_block.  Both pages end up to date with the disk's bytes.
OVTEST(buffer_page, read_holes_and_the_end)
{
	fixture fx(5000, 5);
	ASSERT_TRUE(fx.ok());
	fx.f.map[2] = 0;
	unsigned ops = fx.md->nr_ops;
	for (unsigned long index = 0; index < 2; index++) {
		struct page *page = fx.new_page(index, 0xee);
		ASSERT_TRUE(page != nullptr);
		EXPECT_EQ(block_read_full_page(page, blkfs_get_block), 0);
		wait_on_page_locked(page);
		EXPECT_TRUE(PageUptodate(page));
		if (index == 0) {
			EXPECT_TRUE(page_bytes(page, 0, 512, 20) && page_bytes(page, 512, 1024, 21));
			EXPECT_TRUE(page_bytes(page, 1024, 1536, 22));
			EXPECT_TRUE(page_bytes(page, 2048, 3072, 0)); // the hole
			EXPECT_TRUE(page_bytes(page, 3072, 3584, 26));
			EXPECT_FALSE(PageMappedToDisk(page));
		} else {
			EXPECT_TRUE(page_bytes(page, 0, 512, 28) && page_bytes(page, 512, 1024, 29));
			EXPECT_TRUE(page_bytes(page, 1024, 4096, 0));
			EXPECT_TRUE(buffer_uptodate(nth_buffer(page, 3)) && !buffer_mapped(nth_buffer(page, 3)));
		}
		put_page(page);
	}
	EXPECT_EQ(fx.f.nr_calls, 5u);
	for (u64 b = 0; b < 5; b++)
		EXPECT_TRUE(fx.asked(b));
	EXPECT_EQ(fx.md->nr_ops - ops, 4u);
}

// A failing get_block or a failing read leaves the page not up to date,
// unlocked and with its error flag; the other buffers are still read.
OVTEST(buffer_page, read_errors)
{
	static const struct {
		const char *what;
		long fail_block;
		sector_t fail_read;
	} rows[] = {
		{"get_block fails for block 1", 1, 0},
		{"the read of block 2 fails", -1, 24},
	};
	for (const auto &row : rows) {
		fixture fx(8192, 8);
		ASSERT_TRUE(fx.ok());
		fx.f.fail_block = row.fail_block;
		fx.f.fail_error = -EIO;
		fx.fail_read = row.fail_read;
		struct page *page = fx.new_page(0, 0xee);
		ASSERT_TRUE(page != nullptr);
		ovtest_capture_start();
		EXPECT_EQ(block_read_full_page(page, blkfs_get_block), 0);
		wait_on_page_locked(page);
		ovtest_capture_stop();
		ROW_CHECK(row.what, !PageUptodate(page) && PageError(page) && !PageLocked(page));
		ROW_CHECK(row.what, page_bytes(page, 3072, 3584, 26)); // block 3 was read all the same
		put_page(page);
	}
}

// Writing back the page that holds the end of a 5000-byte file zeroes its
// bytes 904-4095 first, writes block 4 alone, and leaves the buffers past
// the end clean and up to date without asking get_block; a page at or past
// the end is only unlocked.  A hole in a written page gets a new block.
OVTEST(buffer_page, writeback_at_the_end)
{
	fixture fx(5000, 5);
	ASSERT_TRUE(fx.ok());
	struct page *page = fx.new_page(1, 0xaa);
	ASSERT_TRUE(page != nullptr);
	SetPageUptodate(page);
	set_page_dirty(page);
	ASSERT_TRUE(clear_page_dirty_for_io(page));
	unsigned ops = fx.md->nr_ops;
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	EXPECT_EQ(block_write_full_page(page, blkfs_get_block, &wbc), 0);
	wait_on_page_writeback(page);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_EQ(fx.md->nr_ops - ops, 1u);
	EXPECT_TRUE(fx.disk_saw(REQ_OP_WRITE, 28));
	EXPECT_TRUE(disk_bytes(fx.md, 28, 0, 512, 0xaa) && disk_bytes(fx.md, 29, 0, 904 - 512, 0xaa));
	EXPECT_TRUE(disk_bytes(fx.md, 29, 904 - 512, 512, 0));
	EXPECT_TRUE(page_bytes(page, 904, 4096, 0));
	for (unsigned n = 1; n < 4; n++)
		EXPECT_TRUE(!buffer_dirty(nth_buffer(page, n)) && buffer_uptodate(nth_buffer(page, n)));
	EXPECT_FALSE(fx.asked(5) || fx.asked(6) || fx.asked(7));
	put_page(page);

	// The size shrinks to the page's start: nothing is written.
	fx.f.inode.i_size = 4096;
	page = find_lock_page(fx.mapping(), 1);
	ASSERT_TRUE(page != nullptr);
	set_page_dirty(page);
	clear_page_dirty_for_io(page);
	ops = fx.md->nr_ops;
	EXPECT_EQ(block_write_full_page(page, blkfs_get_block, &wbc), 0);
	EXPECT_FALSE(PageLocked(page) || PageWriteback(page));
	EXPECT_EQ(fx.md->nr_ops, ops);
	put_page(page);

	// Page 0 with block 2 a hole: the hole gets device block 40.
	fx.f.map[2] = 0;
	page = fx.new_page(0, 0x5c);
	ASSERT_TRUE(page != nullptr);
	SetPageUptodate(page);
	set_page_dirty(page);
	clear_page_dirty_for_io(page);
	EXPECT_EQ(block_write_full_page(page, blkfs_get_block, &wbc), 0);
	wait_on_page_writeback(page);
	EXPECT_EQ(fx.f.map[2], 40u);
	EXPECT_TRUE(disk_bytes(fx.md, 80, 0, 512, 0x5c) && disk_bytes(fx.md, 81, 0, 512, 0x5c));
	put_page(page);
}

// get_block failing in write-back: the blocks already mapped are written
// all the same, the unmapped ones are made clean, the error is returned,
// flagged on the page and kept for the mapping's next error check.
OVTEST(buffer_page, writeback_recovers_from_get_block)
{
	fixture fx(8192, 2); // blocks 2 and 3 are holes
	ASSERT_TRUE(fx.ok());
	fx.f.fail_block = 2;
	fx.f.fail_error = -ENOSPC;
	struct page *page = fx.new_page(0, 0x77);
	ASSERT_TRUE(page != nullptr);
	SetPageUptodate(page);
	set_page_dirty(page);
	clear_page_dirty_for_io(page);
	unsigned ops = fx.md->nr_ops;
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	EXPECT_EQ(block_write_full_page(page, blkfs_get_block, &wbc), -ENOSPC);
	wait_on_page_writeback(page);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(PageError(page));
	EXPECT_EQ(fx.md->nr_ops - ops, 2u);
	EXPECT_TRUE(disk_bytes(fx.md, 20, 0, 512, 0x77) && disk_bytes(fx.md, 22, 0, 512, 0x77));
	EXPECT_FALSE(buffer_dirty(nth_buffer(page, 2)) || buffer_dirty(nth_buffer(page, 3)));
	EXPECT_FALSE(fx.asked(3));
	EXPECT_EQ(filemap_check_errors(fx.mapping()), -ENOSPC);
	put_page(page);
}

// Preparing a write reads only the blocks it covers in part, maps holes
// as new blocks with their uncovered bytes zeroed, and gives -EIO for a
// failed read with the page released.
OVTEST(buffer_page, write_begin_reads_partial_blocks_only)
{
	static const struct {
		const char *what;
		loff_t pos;
		unsigned len;
		unsigned nr_mapped;
		sector_t fail_read;
		int ret;
		unsigned reads;
	} rows[] = {
		{"blocks 1 and 3 partly, 2 whole", 1100, 2000, 4, 0, 0, 2},
		{"block-aligned: nothing read", 1024, 2048, 4, 0, 0, 0},
		{"inside a hole: nothing read", 1100, 100, 1, 0, 0, 0},
		{"the read of block 1 fails", 1100, 100, 4, 22, -EIO, 1},
	};
	for (const auto &row : rows) {
		fixture fx(8192, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		fx.fail_read = row.fail_read;
		unsigned ops = fx.md->nr_ops;
		struct page *page = nullptr;
		ovtest_capture_start();
		int ret = block_write_begin(fx.mapping(), row.pos, row.len, 0, &page, blkfs_get_block);
		ovtest_capture_stop();
		ROW_CHECK(row.what, ret == row.ret);
		if (!ret)
			ROW_CHECK(row.what, fx.md->nr_ops - ops == row.reads);
		if (ret) {
			ROW_CHECK(row.what, page == nullptr);
			struct page *p = find_get_page(fx.mapping(), 0);
			ROW_CHECK(row.what, p && !PageLocked(p));
			if (p)
				put_page(p);
			continue;
		}
		ROW_CHECK(row.what, page && PageLocked(page));
		if (row.nr_mapped == 1) {
			// A new block 1 at device block 40: its bytes outside the
			// write are zero, and it is marked new until committed.
			ROW_CHECK(row.what, fx.f.map[1] == 40 && buffer_new(nth_buffer(page, 1)));
			ROW_CHECK(row.what, page_bytes(page, 1024, 1100, 0) && page_bytes(page, 1200, 2048, 0));
		}
		if (row.reads == 2)
			ROW_CHECK(row.what, page_bytes(page, 1024, 1536, 22) && page_bytes(page, 3584, 4096, 27));
		EXPECT_EQ(generic_write_end(nullptr, fx.mapping(), row.pos, row.len, row.len, page, nullptr),
			  int(row.len));
	}
}

// A short copy into a page not up to date commits nothing (its new
// buffers are zeroed where the copy did not reach); into an up-to-date
// page it commits what was copied.  The size moves only by what was
// committed.
OVTEST(buffer_page, short_copy)
{
	static const struct {
		const char *what;
		bool uptodate;
		unsigned copied;
		int ret;
		loff_t size;
	} rows[] = {
		{"not up to date, short", false, 50, 0, 100},
		{"not up to date, whole", false, 200, 200, 300},
		{"up to date, short", true, 50, 50, 150},
	};
	for (const auto &row : rows) {
		fixture fx(0, 0);
		ASSERT_TRUE(fx.ok());
		if (row.uptodate) {
			struct page *page = fx.new_page(0, 0);
			ASSERT_TRUE(page != nullptr);
			SetPageUptodate(page);
			unlock_page(page);
			put_page(page);
		}
		struct page *page = nullptr;
		ASSERT_EQ(block_write_begin(fx.mapping(), 100, 200, 0, &page, blkfs_get_block), 0);
		u8 *p = static_cast<u8 *>(kmap_atomic(page));
		memset(p + 100, 0x42, row.copied);
		kunmap_atomic(p);
		int ret = generic_write_end(nullptr, fx.mapping(), 100, 200, row.copied, page, nullptr);
		ROW_CHECK(row.what, ret == row.ret);
		ROW_CHECK(row.what, fx.f.inode.i_size == row.size);
		page = find_get_page(fx.mapping(), 0);
		ROW_CHECK(row.what, page != nullptr);
		if (!page)
			continue;
		struct buffer_head *bh = page_buffers(page);
		ROW_CHECK(row.what, !buffer_new(bh));
		if (!row.uptodate) {
			ROW_CHECK(row.what, PageUptodate(page) == false);
			ROW_CHECK(row.what, page_bytes(page, 100 + unsigned(row.ret), 1024,
						       0)); // nothing stale left visible
		}
		put_page(page);
	}
}

// A file without holes: a write at 6000 when 5000 bytes are zeroed first
// zeroes 5000-5999 through the file's own write steps, and the zeroed size
// becomes 5120 (the next block boundary).
OVTEST(buffer_page, cont_write_begin_zeroes_the_gap)
{
	fixture fx(5000, 5);
	ASSERT_TRUE(fx.ok());
	fx.f.cont = true;
	fx.f.zeroed = 5000;
	struct page *page = nullptr;
	void *fsdata = nullptr;
	ASSERT_EQ(pagecache_write_begin(nullptr, fx.mapping(), 6000, 10, 0, &page, &fsdata), 0);
	EXPECT_EQ(fx.f.zeroed, loff_t(5120));
	EXPECT_TRUE(page_bytes(page, 0, 512, 28)); // file byte 4096: block 4 as on the disk
	EXPECT_TRUE(page_bytes(page, 904, 1904, 0));
	EXPECT_EQ(fx.f.inode.i_size, loff_t(6000));
	u8 *p = static_cast<u8 *>(kmap_atomic(page));
	memset(p + 1904, 0x61, 10);
	kunmap_atomic(p);
	EXPECT_EQ(pagecache_write_end(nullptr, fx.mapping(), 6000, 10, 10, page, fsdata), 10);
	EXPECT_EQ(fx.f.inode.i_size, loff_t(6010));

	// Moving the size alone is a write-begin and write-end of no bytes.
	fx.f.cont = false;
	EXPECT_EQ(generic_cont_expand_simple(&fx.f.inode, 7000), 0);
	EXPECT_EQ(fx.f.inode.i_size, loff_t(7000));
}

// Truncation's partial block: nothing at a block boundary or in a hole;
// a mapped block is read and zeroed from the offset to its end.
OVTEST(buffer_page, truncate_page)
{
	static const struct {
		const char *what;
		loff_t from;
		unsigned nr_mapped;
		int ret;
		unsigned reads;
		bool zeroed;
	} rows[] = {
		{"a block boundary", 2048, 4, 0, 0, false},
		{"inside a hole", 2500, 2, 0, 0, false},
		{"inside a mapped block", 2500, 4, 0, 1, true},
	};
	for (const auto &row : rows) {
		fixture fx(8192, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		unsigned ops = fx.md->nr_ops;
		EXPECT_EQ(block_truncate_page(fx.mapping(), row.from, blkfs_get_block), row.ret);
		ROW_CHECK(row.what, fx.md->nr_ops - ops == row.reads);
		struct page *page = find_get_page(fx.mapping(), 0);
		if (!row.zeroed) {
			ROW_CHECK(row.what, !page || !PageDirty(page));
		} else {
			ROW_CHECK(row.what, page != nullptr);
			if (!page)
				continue;
			ROW_CHECK(row.what, page_bytes(page, 2048, 2500, 24)); // device block 12
			ROW_CHECK(row.what, page_bytes(page, 2500, 3072, 0));
			ROW_CHECK(row.what, buffer_dirty(nth_buffer(page, 2)) && PageDirty(page));
		}
		if (page)
			put_page(page);
	}
}

// Partly up to date: a range touching both the first and the last block
// answers 0 even with every buffer up to date; otherwise the buffers the
// range covers decide.
OVTEST(buffer_page, is_partially_uptodate)
{
	static const struct {
		const char *what;
		unsigned long from, count;
		int stale; // a buffer not up to date (-1: none)
		int ret;
	} rows[] = {
		{"the whole page", 0, 4096, -1, 0},
		{"first to last block", 1000, 2100, -1, 0},
		{"block 0 only", 0, 1024, -1, 1},
		{"blocks 1-2", 1024, 2048, -1, 1},
		{"blocks 1-2, block 2 stale", 1024, 2048, 2, 0},
		{"block 1, block 2 stale", 1024, 1024, 2, 1},
		{"count past the page", 3072, 8192, -1, 1},
	};
	fixture fx(8192, 4);
	ASSERT_TRUE(fx.ok());
	struct page *page = fx.new_page(0, 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(block_is_partially_uptodate(page, 0, 1024), 0); // no buffers
	create_empty_buffers(page, 1024, 0);
	for (const auto &row : rows) {
		for (unsigned n = 0; n < 4; n++) {
			if (int(n) == row.stale)
				clear_buffer_uptodate(nth_buffer(page, n));
			else
				set_buffer_uptodate(nth_buffer(page, n));
		}
		ROW_CHECK(row.what, block_is_partially_uptodate(page, row.from, row.count) == row.ret);
	}
	unlock_page(page);
	put_page(page);
}

// A write fault maps the page's blocks inside the file (allocating holes)
// and leaves the page locked and dirty; a page truncated away answers
// -EFAULT, unlocked.  bmap answers a block's device block, 0 for a hole.
OVTEST(buffer_page, page_mkwrite_and_bmap)
{
	fixture fx(5000, 4); // block 4 is a hole
	ASSERT_TRUE(fx.ok());
	struct page *page = fx.new_page(1, 0);
	ASSERT_TRUE(page != nullptr);
	SetPageUptodate(page);
	unlock_page(page);
	struct vm_area_struct vma = {};
	vma.vm_file = &fx.f.file;
	struct vm_fault vmf = {};
	vmf.vma = &vma;
	vmf.page = page;
	EXPECT_EQ(block_page_mkwrite(&vma, &vmf, blkfs_get_block), 0);
	EXPECT_TRUE(PageLocked(page) && PageDirty(page));
	EXPECT_EQ(fx.f.map[4], 40u);
	EXPECT_FALSE(fx.asked(5));
	unlock_page(page);

	fx.f.inode.i_size = 2048; // the page now starts past the end
	EXPECT_EQ(block_page_mkwrite(&vma, &vmf, blkfs_get_block), -EFAULT);
	EXPECT_FALSE(PageLocked(page));
	put_page(page);

	EXPECT_EQ(generic_block_bmap(fx.mapping(), 1, blkfs_get_block), 11u);
	EXPECT_EQ(generic_block_bmap(fx.mapping(), 6, blkfs_get_block), 0u);
}

// Without buffers on clean pages: preparing a write reads every block it
// does not cover whole (the page becomes up to date at the commit), asks
// get_block to allocate only up to the write's end, and hands its buffers
// to the commit, which drops them; a failure leaves them on the page with
// the new blocks zeroed.  The page's first byte after the write is that
// of the disk or of a hole.
OVTEST(buffer_page, nobh_write_begin)
{
	static const struct {
		const char *what;
		loff_t pos;
		unsigned len;
		unsigned nr_mapped;
		sector_t fail_read;
		long fail_block;
		int ret;
		unsigned reads;
		bool mapped_to_disk;
		u8 after; // byte at pos + len
	} rows[] = {
		{"blocks 1 and 3 partly, 2 whole", 1100, 2000, 4, 0, -1, 0, 3, true, 26},
		{"the whole page", 0, 4096, 4, 0, -1, 0, 0, true, 0},
		{"holes after the write stay holes", 100, 100, 1, 0, -1, 0, 1, false, 20},
		{"a new block inside the write", 1100, 100, 1, 0, -1, 0, 1, false, 0},
		{"the read of block 1 fails", 1100, 100, 4, 22, -1, -EIO, 3, false, 0},
		{"get_block fails for block 2", 1100, 2000, 1, 0, 2, -EIO, 1, false, 0},
	};
	for (const auto &row : rows) {
		fixture fx(8192, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		fx.f.nobh = true;
		fx.fail_read = row.fail_read;
		fx.f.fail_block = row.fail_block;
		fx.f.fail_error = -EIO;
		unsigned ops = fx.md->nr_ops;
		struct page *page = nullptr;
		void *fsdata = nullptr;
		ovtest_capture_start();
		int ret = pagecache_write_begin(nullptr, fx.mapping(), row.pos, row.len, 0, &page, &fsdata);
		ovtest_capture_stop();
		ROW_CHECK(row.what, ret == row.ret);
		ROW_CHECK(row.what, fx.md->nr_ops - ops == row.reads);
		if (ret) {
			// The buffers stay on the page, new ones zeroed in the write.
			ROW_CHECK(row.what, page == nullptr);
			struct page *p = find_get_page(fx.mapping(), 0);
			ROW_CHECK(row.what, p && !PageLocked(p) && page_has_buffers(p) && !PageUptodate(p));
			if (p && row.fail_block >= 0)
				ROW_CHECK(row.what, fx.f.map[1] == 40 && page_bytes(p, 1100, 2048, 0));
			if (p)
				put_page(p);
			continue;
		}
		ROW_CHECK(row.what, page && PageLocked(page) && !page_has_buffers(page) && fsdata);
		ROW_CHECK(row.what, PageMappedToDisk(page) == row.mapped_to_disk);
		// Blocks past the write's end were looked up, never allocated.
		for (unsigned b = unsigned((row.pos + row.len + 1023) >> 10); b < 4; b++)
			ROW_CHECK(row.what, (fx.f.map[b] != 0) == (b < row.nr_mapped));
		if (row.pos + row.len < 4096)
			ROW_CHECK(row.what, page_bytes(page, unsigned(row.pos + row.len),
						       unsigned(row.pos + row.len) + 1, row.after));
		if (row.pos > 0)
			ROW_CHECK(row.what, page_bytes(page, 0, 1, row.nr_mapped ? 20 : 0));
		ROW_CHECK(row.what, pagecache_write_end(nullptr, fx.mapping(), row.pos, row.len, row.len, page,
							fsdata) == int(row.len));
		page = find_get_page(fx.mapping(), 0);
		ROW_CHECK(row.what, page && PageUptodate(page) && PageDirty(page) && !page_has_buffers(page));
		ROW_CHECK(row.what, fx.f.inode.i_size == 8192);
		if (page)
			put_page(page);
	}
}

// The commit without buffers: a whole copy moves the size; a short one
// hands the buffers to the page and commits as the buffered commit does
// (nothing, into a page not up to date; the blocks around it were read,
// so the page is up to date all the same).  A page whose read failed, though
// its blocks are known, is read again before a write into part of it.
OVTEST(buffer_page, nobh_write_end)
{
	static const struct {
		const char *what;
		bool read_failed; // the page is mapped to disk but not up to date
		unsigned copied;
		int ret;
		loff_t size;
		bool buffers;
	} rows[] = {
		{"whole copy", false, 200, 200, 300, false},
		{"short copy", false, 50, 0, 100, true},
		{"into a page whose read failed", true, 200, 200, 4096, false},
	};
	for (const auto &row : rows) {
		fixture fx(row.read_failed ? 4096 : 100, 4);
		ASSERT_TRUE(fx.ok());
		fx.f.nobh = true;
		if (row.read_failed) {
			struct page *page = fx.new_page(0, 0xee);
			ASSERT_TRUE(page != nullptr);
			SetPageMappedToDisk(page);
			unlock_page(page);
			put_page(page);
		}
		struct page *page = nullptr;
		void *fsdata = nullptr;
		ASSERT_EQ(pagecache_write_begin(nullptr, fx.mapping(), 100, 200, 0, &page, &fsdata), 0);
		u8 *p = static_cast<u8 *>(kmap_atomic(page));
		memset(p + 100, 0x42, row.copied);
		kunmap_atomic(p);
		ROW_CHECK(row.what,
			  pagecache_write_end(nullptr, fx.mapping(), 100, 200, row.copied, page, fsdata) == row.ret);
		ROW_CHECK(row.what, fx.f.inode.i_size == row.size);
		page = find_get_page(fx.mapping(), 0);
		ROW_CHECK(row.what, page && page_has_buffers(page) == row.buffers);
		if (!page)
			continue;
		ROW_CHECK(row.what, PageUptodate(page));
		if (row.read_failed) {
			// What lies around the write is the disk's, not the page's
			// stale bytes.
			ROW_CHECK(row.what, page_bytes(page, 0, 100, 20) && page_bytes(page, 300, 512, 20));
			ROW_CHECK(row.what, page_bytes(page, 3072, 3584, 26) && page_bytes(page, 3584, 4096, 27));
		}
		put_page(page);
	}
}

// Writing back a page without buffers: blocks in order on the device go
// in one bio and leave no buffers; a block elsewhere sends the page
// through its buffers; the page holding the end has its tail zeroed, and
// a page past the end is only unlocked.
OVTEST(buffer_page, nobh_writepage)
{
	static const struct {
		const char *what;
		loff_t size;
		unsigned nr_mapped;
		unsigned long index;
		int ops; // requests the disk saw (-1: more than one)
		bool buffers;
		sector_t first;	    // a sector written with the page's bytes
		unsigned zero_from; // the page's bytes from here are zero on disk
	} rows[] = {
		{"blocks in order: one bio", 8192, 4, 0, 1, false, 20, 4096},
		{"blocks 2 and 3 allocated elsewhere", 8192, 2, 0, -1, true, 80, 4096},
		{"the page holding the end", 5000, 8, 1, 1, false, 28, 904},
		{"a page past the end", 4096, 8, 1, 0, false, 0, 4096},
	};
	for (const auto &row : rows) {
		fixture fx(row.size, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		fx.f.nobh = true;
		struct page *page = fx.new_page(row.index, 0xab);
		ASSERT_TRUE(page != nullptr);
		SetPageUptodate(page);
		set_page_dirty(page);
		ASSERT_TRUE(clear_page_dirty_for_io(page));
		unsigned ops = fx.md->nr_ops;
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.nr_to_write = 1;
		ROW_CHECK(row.what, nobh_writepage(page, blkfs_get_block, &wbc) == 0);
		wait_on_page_writeback(page);
		ROW_CHECK(row.what, !PageLocked(page));
		if (row.ops >= 0)
			ROW_CHECK(row.what, fx.md->nr_ops - ops == unsigned(row.ops));
		else
			ROW_CHECK(row.what, fx.md->nr_ops - ops > 1 && fx.disk_saw(REQ_OP_WRITE, 20));
		ROW_CHECK(row.what, page_has_buffers(page) == row.buffers);
		if (row.first)
			ROW_CHECK(row.what,
				  fx.disk_saw(REQ_OP_WRITE, row.first) && disk_bytes(fx.md, row.first, 0, 512, 0xab));
		if (row.zero_from < 4096) {
			ROW_CHECK(row.what, disk_bytes(fx.md, row.first + 1, row.zero_from - 512, 512, 0));
			ROW_CHECK(row.what, page_bytes(page, row.zero_from, 4096, 0));
		}
		put_page(page);
	}
}

// Truncation's partial block without buffers: nothing at a boundary or in
// a hole; a mapped block of a page not in the cache is read through the
// file's readpage (which leaves no buffers) and zeroed to its end; a page
// with buffers goes the buffered way; a failed read is -EIO.
OVTEST(buffer_page, nobh_truncate_page)
{
	static const struct {
		const char *what;
		loff_t from;
		unsigned nr_mapped;
		sector_t fail_read;
		bool buffers_first; // the page was read the buffered way
		int ret;
		bool zeroed;
		bool buffers;
	} rows[] = {
		{"a block boundary", 2048, 4, 0, false, 0, false, false},
		{"inside a hole", 2500, 2, 0, false, 0, false, false},
		{"inside a mapped block", 2500, 4, 0, false, 0, true, false},
		{"a page with buffers", 2500, 4, 0, true, 0, true, true},
		{"the read fails", 2500, 4, 20, false, -EIO, false, false},
	};
	for (const auto &row : rows) {
		fixture fx(8192, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		fx.f.nobh = true;
		fx.fail_read = row.fail_read;
		if (row.buffers_first) {
			struct page *page = fx.new_page(0, 0);
			ASSERT_TRUE(page != nullptr);
			ASSERT_EQ(block_read_full_page(page, blkfs_get_block), 0);
			ASSERT_TRUE(PageUptodate(page) && page_has_buffers(page));
			put_page(page);
		}
		unsigned ops = fx.md->nr_ops;
		ovtest_capture_start();
		int ret = nobh_truncate_page(fx.mapping(), row.from, blkfs_get_block);
		ovtest_capture_stop();
		ROW_CHECK(row.what, ret == row.ret);
		struct page *page = find_get_page(fx.mapping(), 0);
		if (!row.zeroed) {
			ROW_CHECK(row.what, !page || !PageDirty(page));
			if (row.from == 2048 || row.nr_mapped == 2)
				ROW_CHECK(row.what, fx.md->nr_ops == ops);
		} else {
			ROW_CHECK(row.what, page != nullptr);
			if (!page)
				continue;
			ROW_CHECK(row.what, page_bytes(page, 2048, 2500, 24) && page_bytes(page, 2500, 3072, 0));
			ROW_CHECK(row.what, page_bytes(page, 3072, 3073, 26) && PageDirty(page));
			ROW_CHECK(row.what, page_has_buffers(page) == row.buffers);
		}
		if (page)
			put_page(page);
	}
}
