// Multi-page bios on a block-mapped file (blkfs, 1024-byte blocks) over a
// memdisk: pages whose blocks follow each other on the device share one
// bio; a hole before data, blocks out of order, a page past the end or
// buffers already attached send a page through its buffers.
#include "ovtest.h"
#include "../kernel/actors.h"

#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/kdev_t.h>
#include <ovrin/limits.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/blkfs.h>

namespace {

constexpr sector_t DISK_SECTORS = 256;

// A memdisk whose sector n holds byte n, and a blkfs file of `size` bytes
// whose file block b lies at device block 10 + b (sector 20 + 2b) for the
// first nr_mapped blocks.
struct fixture {
	struct memdisk *md = nullptr;
	struct block_device *bdev = nullptr;
	struct blkfs_file f;
	unsigned long irq_flags;
	fixture(loff_t size, unsigned nr_mapped)
	{
		local_save_flags(irq_flags);
		local_irq_enable();
		struct memdisk_config cfg = {};
		cfg.capacity = DISK_SECTORS;
		cfg.bio_based = true; // every bio logged as it comes, none merged
		md = memdisk_create(&cfg);
		if (IS_ERR(md))
			return;
		for (sector_t s = 0; s < DISK_SECTORS; s++)
			memset(memdisk_sector(md, s), int(s & 0xff), 512);
		bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
					 FMODE_READ | FMODE_WRITE, nullptr);
		blkfs_file_init(&f, size, 10, IS_ERR(bdev) ? nullptr : bdev, 100);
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
	void readahead(unsigned long nr)
	{
		struct readahead_control rac = {
			.file = &f.file, .mapping = mapping(), ._index = 0, ._nr_pages = 0, ._batch_count = 0};
		page_cache_ra_unbounded(&rac, nr, 0);
	}
	// Dirty, up-to-date pages 0..nr-1 filled with fill + index.
	void dirty_pages(unsigned long nr, int fill)
	{
		for (unsigned long i = 0; i < nr; i++) {
			struct page *page = find_or_create_page(mapping(), i, GFP_KERNEL);
			if (!page)
				return;
			u8 *p = static_cast<u8 *>(kmap_atomic(page));
			memset(p, fill + int(i), PAGE_SIZE);
			kunmap_atomic(p);
			SetPageUptodate(page);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
};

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

// Completions may come after the submission returns: the bodies wait for
// them, which the test's own idle task cannot, so each runs as an actor.
struct ovtest *actor_t;
void (*actor_body)(struct ovtest *);

void in_actor(struct ovtest *t, void (*body)(struct ovtest *))
{
	actor_t = t;
	actor_body = body;
	actors::scene s;
	s.run(s.A, [] { actor_body(actor_t); });
	actors::settle();
}

#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

// Readahead of two pages (blocks 0-7): the requests the disk sees, and
// which pages went through their buffers.
void readahead_layouts_body(struct ovtest *t)
{
	static const struct {
		const char *what;
		loff_t size;
		unsigned nr_mapped;
		int hole;		 // file block left a hole (-1: none)
		int moved;		 // file block moved to device block 60 (-1: none)
		unsigned ops;		 // requests the disk saw
		u32 first_bytes;	 // bytes of the first request
		bool buffers0, buffers1; // the pages that went through buffers
		unsigned calls;		 // get_block calls
	} rows[] = {
		{"in order: one bio", 8192, 8, -1, -1, 1, 8192, false, false, 1},
		{"the end inside page 1: one bio, its tail zeroed", 5000, 8, -1, -1, 1, 5120, false, false, 1},
		{"page 1 past the end: zeroed without I/O", 4096, 8, -1, -1, 1, 4096, false, false, 1},
		{"a hole before data in page 0", 8192, 8, 1, -1, 4, 1024, true, false, 7},
		{"block 5 out of order", 8192, 8, -1, 5, 5, 4096, false, true, 6},
		{"a hole at the end of page 1", 8192, 7, -1, -1, 1, 7168, false, false, 2},
	};
	for (const auto &row : rows) {
		fixture fx(row.size, row.nr_mapped);
		ASSERT_TRUE(fx.ok());
		if (row.hole >= 0)
			fx.f.map[row.hole] = 0;
		if (row.moved >= 0)
			fx.f.map[row.moved] = 60;
		unsigned ops = fx.md->nr_ops;
		fx.readahead(2);
		ROW_CHECK(row.what, fx.md->nr_ops - ops == row.ops);
		ROW_CHECK(row.what, fx.md->log[ops].bytes == row.first_bytes);
		ROW_CHECK(row.what, fx.f.nr_calls == row.calls);
		for (unsigned long i = 0; i < 2; i++) {
			struct page *page = find_get_page(fx.mapping(), i);
			ROW_CHECK(row.what, page != nullptr);
			if (!page)
				continue;
			wait_on_page_locked(page);
			ROW_CHECK(row.what, PageUptodate(page));
			ROW_CHECK(row.what, page_has_buffers(page) == (i ? row.buffers1 : row.buffers0));
			loff_t start = loff_t(i) << PAGE_SHIFT;
			for (unsigned b = 0; b < 4; b++) {
				unsigned fb = unsigned(i * 4 + b);
				bool zero = start + (b << 10) >= row.size || int(fb) == row.hole || fb >= row.nr_mapped;
				u8 want = zero ? 0 : u8(2 * fx.f.map[fb]);
				ROW_CHECK(row.what, page_bytes(page, b << 10, (b << 10) + 512, want));
			}
			put_page(page);
		}
	}
}

// Writeback of dirty pages: pages in order on the device go out in one
// bio; a page with blocks out of order goes through the file's writepage
// (and its buffers); the page holding the end has its tail zeroed.
void writepages_layouts_body(struct ovtest *t)
{
	static const struct {
		const char *what;
		loff_t size;
		int moved; // file block moved to device block 60 (-1: none)
		unsigned ops;
		u32 first_bytes;
		bool buffers1;
	} rows[] = {
		{"in order: one bio", 12288, -1, 1, 12288, false},
		{"the end inside page 2: its tail zeroed", 9000, -1, 1, 9216, false},
		{"block 5 out of order: page 1 through its buffers", 12288, 5, 6, 4096, true},
	};
	for (const auto &row : rows) {
		fixture fx(row.size, 12);
		ASSERT_TRUE(fx.ok());
		if (row.moved >= 0)
			fx.f.map[row.moved] = 60;
		fx.dirty_pages(3, 0x30);
		unsigned ops = fx.md->nr_ops;
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.nr_to_write = 16;
		wbc.range_end = LLONG_MAX;
		ROW_CHECK(row.what, do_writepages(fx.mapping(), &wbc) == 0);
		ROW_CHECK(row.what, filemap_fdatawait_range(fx.mapping(), 0, LLONG_MAX) == 0);
		ROW_CHECK(row.what, fx.md->nr_ops - ops == row.ops);
		ROW_CHECK(row.what, fx.md->log[ops].bytes == row.first_bytes);
		ROW_CHECK(row.what, disk_bytes(fx.md, 20, 0, 512, 0x30) && disk_bytes(fx.md, 28, 0, 512, 0x31));
		if (row.moved >= 0)
			ROW_CHECK(row.what, disk_bytes(fx.md, 120, 0, 512, 0x31));
		if (row.size == 9000)
			ROW_CHECK(row.what, disk_bytes(fx.md, 37, 9000 - 8192 - 512, 512, 0) &&
						    disk_bytes(fx.md, 37, 0, 9000 - 8192 - 512, 0x32));
		struct page *page = find_get_page(fx.mapping(), 1);
		ROW_CHECK(row.what, page && !PageDirty(page) && !PageWriteback(page));
		if (page) {
			ROW_CHECK(row.what, page_has_buffers(page) == row.buffers1);
			put_page(page);
		}
	}
}

// One page alone: a page the caller cannot fall back for answers -EAGAIN
// and stays locked for it; a page already carrying clean buffers in order
// is written whole from them.
void writepage_without_fallback_body(struct ovtest *t)
{
	fixture fx(8192, 8);
	ASSERT_TRUE(fx.ok());
	fx.f.map[2] = 60;
	fx.dirty_pages(1, 0x40);
	struct page *page = find_lock_page(fx.mapping(), 0);
	ASSERT_TRUE(page != nullptr);
	ASSERT_TRUE(clear_page_dirty_for_io(page));
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	unsigned ops = fx.md->nr_ops;
	EXPECT_EQ(mpage_writepage(page, blkfs_get_block, &wbc), -EAGAIN);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_EQ(fx.md->nr_ops, ops);

	// Through the buffers once; then dirty again, they are in order.
	fx.f.map[2] = 12;
	EXPECT_EQ(block_write_full_page(page, blkfs_get_block, &wbc), 0);
	wait_on_page_writeback(page);
	lock_page(page);
	ASSERT_TRUE(page_has_buffers(page));
	set_page_dirty(page); // dirties every buffer
	ASSERT_TRUE(clear_page_dirty_for_io(page));
	ops = fx.md->nr_ops;
	EXPECT_EQ(mpage_writepage(page, blkfs_get_block, &wbc), 0);
	wait_on_page_writeback(page);
	EXPECT_EQ(fx.md->nr_ops - ops, 1u);
	EXPECT_EQ(fx.md->log[ops].bytes, 4096u);
	EXPECT_FALSE(buffer_dirty(page_buffers(page)));
	put_page(page);
}

} // namespace

OVTEST(mpage, readahead_layouts)
{
	in_actor(t, readahead_layouts_body);
}

OVTEST(mpage, writepages_layouts)
{
	in_actor(t, writepages_layouts_body);
}

OVTEST(mpage, writepage_without_fallback)
{
	in_actor(t, writepage_without_fallback_body);
}
