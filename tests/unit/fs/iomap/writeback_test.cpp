// Writeback over extent mappings on the test disk: which blocks go out,
// how they gather into completion units, the page at the end of the file,
// failures, and merging and sorting of completed units.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/iomap.h>
#include <ovrin/printk.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/extfs.h>

#include "../../kernel/printk/log_fixture.h"

namespace {

constexpr u64 BASE = 16 * 1024;

struct wb_file {
	struct memdisk *md;
	struct block_device bdev;
	struct extfs_file f;

	void init(loff_t size, unsigned blkbits)
	{
		// The block layer first: the end-of-I/O bio set is made in it.
		memdisk_block_init();
		iomap_init();
		struct memdisk_config cfg = {};
		cfg.name = "memdisk21";
		cfg.capacity = 256;
		md = memdisk_create(&cfg);
		bdev = {};
		bdev.bd_disk = md->disk;
		extfs_file_init(&f, size, blkbits, &bdev);
	}
	void fini()
	{
		extfs_file_release(&f);
		memdisk_destroy(md);
	}
	void write(loff_t pos, size_t len, u8 byte = 0x77)
	{
		static char buf[4096];
		memset(buf, byte, len);
		struct kvec kv = {buf, len};
		struct iov_iter it;
		iov_iter_kvec(&it, WRITE, &kv, 1, len);
		struct kiocb kio = {};
		kio.ki_filp = &f.file;
		kio.ki_pos = pos;
		iomap_file_buffered_write(&kio, &it, &extfs_iomap_ops);
	}
	int writeback()
	{
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.nr_to_write = LONG_MAX;
		wbc.range_end = LLONG_MAX;
		struct iomap_writepage_ctx wpc = {};
		md->nr_ops = 0;
		return iomap_writepages(&f.inode.i_data, &wbc, &wpc, &extfs_writeback_ops);
	}
	unsigned writes() const
	{
		unsigned n = 0;
		for (unsigned i = 0; i < md->nr_ops && i < MEMDISK_LOG; i++)
			n += md->log[i].op == REQ_OP_WRITE;
		return n;
	}
};

wb_file w;

} // namespace

OVTEST(iomap_writeback, only_valid_blocks_go_out_in_units_of_contiguous_blocks)
{
	struct row {
		const char *name;
		u16 second_flags;    // of the extent from 2048 on
		u64 second_addr;     // its device address
		unsigned written[4]; // blocks (1 KiB) written into page 0
		unsigned nr_written;
		unsigned want_writes;
		u32 want_bytes0;
	};
	static const row rows[] = {
		{"blocks 0 and 2 valid: two writes", 0, BASE + 2048, {0, 2}, 2, 2, 1024},
		{"all valid, one extent on the device: one write", 0, BASE + 2048, {0, 1, 2, 3}, 4, 1, 4096},
		{"all valid, second extent elsewhere: two writes", 0, BASE + 65536, {0, 1, 2, 3}, 4, 2, 2048},
		{"a shared extent after an unshared one, contiguous: two units",
		 IOMAP_FLAG_SHARED,
		 BASE + 2048,
		 {0, 1, 2, 3},
		 4,
		 2,
		 2048},
	};
	for (const row &r : rows) {
		t->context = r.name;
		w.init(4096, 10);
		extfs_add(&w.f, 0, 2048, IOMAP_TYPE_MAPPED, 0, BASE);
		extfs_add(&w.f, 2048, 2048, IOMAP_TYPE_MAPPED, r.second_flags, r.second_addr);
		for (unsigned i = 0; i < r.nr_written; i++)
			w.write(r.written[i] * 1024, 1024);
		struct page *page = find_get_page(&w.f.inode.i_data, 0);
		ASSERT_TRUE(page);
		EXPECT_TRUE(PageDirty(page));
		EXPECT_EQ(w.writeback(), 0);
		EXPECT_EQ(w.writes(), r.want_writes);
		EXPECT_EQ(w.md->log[0].sector, BASE >> 9);
		EXPECT_EQ(w.md->log[0].bytes, r.want_bytes0);
		EXPECT_EQ(w.f.maps, r.nr_written);
		// Every block completed: the page left writeback, clean.
		EXPECT_FALSE(PageWriteback(page));
		EXPECT_FALSE(PageDirty(page));
		EXPECT_FALSE(PageError(page));
		u8 *store = static_cast<u8 *>(memdisk_sector(w.md, BASE >> 9));
		EXPECT_EQ(store[0], u8(0x77));
		put_page(page);
		w.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_writeback, the_page_at_the_end_of_the_file)
{
	w.init(4096 + 904, 12);
	extfs_add(&w.f, 0, 16384, IOMAP_TYPE_MAPPED, 0, BASE);
	w.write(4096, 904);
	// Garbage past the end of the file in the cached page must not reach
	// the disk.
	struct page *page = find_get_page(&w.f.inode.i_data, 1);
	ASSERT_TRUE(page);
	memset(static_cast<char *>(page_address(page)) + 904, 0xcc, PAGE_SIZE - 904);
	EXPECT_EQ(w.writeback(), 0);
	ASSERT_EQ(w.writes(), 1u);
	EXPECT_EQ(w.md->log[0].sector, (BASE + 4096) >> 9);
	const u8 *store = static_cast<const u8 *>(memdisk_sector(w.md, (BASE + 4096) >> 9));
	EXPECT_EQ(store[903], u8(0x77));
	EXPECT_EQ(store[904], u8(0));
	EXPECT_EQ(store[4095], u8(0));
	put_page(page);

	// A page whose index is i_size >> 12 with i_size a page multiple lies
	// wholly past the end: redirtied, not written.
	w.write(8192, 100);
	w.f.inode.i_size = 8192;
	page = find_get_page(&w.f.inode.i_data, 2);
	ASSERT_TRUE(page);
	EXPECT_EQ(w.writeback(), 0);
	EXPECT_EQ(w.writes(), 0u);
	EXPECT_TRUE(PageDirty(page));
	EXPECT_FALSE(PageWriteback(page));
	put_page(page);
	w.fini();
}

OVTEST(iomap_writeback, failures_end_writeback_with_the_error)
{
	struct row {
		const char *name;
		int map_error;
		int prepare_error;
		bool want_uptodate;
		unsigned want_discards;
	};
	static const row rows[] = {
		{"the unit refused before submission", 0, -EIO, true, 0},
		{"no block could be mapped", -ENOSPC, 0, false, 1},
	};
	for (const row &r : rows) {
		t->context = r.name;
		w.init(4096, 12);
		extfs_add(&w.f, 0, 4096, IOMAP_TYPE_MAPPED, 0, BASE);
		w.write(0, 4096);
		w.f.map_error = r.map_error;
		w.f.prepare_error = r.prepare_error;
		struct page *page = find_get_page(&w.f.inode.i_data, 0);
		ASSERT_TRUE(page);
		u64 seq = prb_next_seq(prb);
		EXPECT_EQ(w.writeback(), r.map_error ? r.map_error : r.prepare_error);
		if (r.prepare_error) {
			// The failed unit's report is a whole line of its own,
			// readable at once, not one left open for whatever the
			// kernel prints next to be joined to.
			struct printk_info info = {};
			char text[128] = "";
			EXPECT_TRUE(logtest::read_record(prb, seq, &info, text, sizeof text));
			EXPECT_TRUE(strstr(text, ": writeback error on inode 42, offset 0, sector ") != nullptr);
			EXPECT_EQ(int(info.level), LOGLEVEL_ERR);
			EXPECT_TRUE(info.flags & LOG_NEWLINE);
		}
		EXPECT_EQ(w.writes(), 0u);
		EXPECT_FALSE(PageWriteback(page));
		EXPECT_FALSE(PageLocked(page));
		EXPECT_EQ(PageUptodate(page), r.want_uptodate);
		EXPECT_EQ(w.f.discards, r.want_discards);
		// The error reaches the mapping for fsync to report.
		EXPECT_TRUE(test_bit(r.map_error == -ENOSPC ? AS_ENOSPC : AS_EIO, &w.f.inode.i_data.flags));
		if (r.prepare_error)
			EXPECT_TRUE(PageError(page));
		put_page(page);
		w.fini();
	}
	t->context = nullptr;
}

namespace {

// Completed units as a file system holds them (no pages, no I/O).
struct fake_unit {
	struct iomap_ioend *p;
	struct iomap_ioend *operator->() { return p; }
};

void unit(struct fake_unit *u, loff_t offset, size_t size, u16 type, blk_status_t status)
{
	if (!u->p)
		u->p = static_cast<struct iomap_ioend *>(kzalloc(sizeof(struct iomap_ioend), GFP_KERNEL));
	memset(u->p, 0, sizeof(struct iomap_ioend));
	INIT_LIST_HEAD(&u->p->io_list);
	u->p->io_offset = offset;
	u->p->io_size = size;
	u->p->io_type = type;
	u->p->io_bio = &u->p->io_inline_bio;
	u->p->io_inline_bio.bi_status = status;
}

} // namespace

OVTEST(iomap_ioend, merging_stops_at_the_first_unit_that_does_not_fit_and_sorting_is_stable)
{
	static struct fake_unit u[5];
	unit(&u[0], 0, 4096, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[1], 4096, 4096, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[2], 8192, 4096, IOMAP_TYPE_MAPPED, BLK_STATUS_IOERR); // another status
	unit(&u[3], 12288, 4096, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	LIST_HEAD(more);
	for (int i = 1; i < 4; i++)
		list_add_tail(&u[i].p->io_list, &more);
	iomap_ioend_try_merge(u[0].p, &more, nullptr);
	EXPECT_EQ(u[0]->io_size, size_t(8192));
	EXPECT_EQ(list_first_entry(&more, struct iomap_ioend, io_list), u[2].p);
	EXPECT_EQ(list_first_entry(&u[0].p->io_list, struct iomap_ioend, io_list), u[1].p);

	// Unwritten and written units do not merge either.
	unit(&u[0], 0, 4096, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[1], 4096, 4096, IOMAP_TYPE_UNWRITTEN, BLK_STATUS_OK);
	INIT_LIST_HEAD(&more);
	list_add_tail(&u[1].p->io_list, &more);
	iomap_ioend_try_merge(u[0].p, &more, nullptr);
	EXPECT_EQ(u[0]->io_size, size_t(4096));

	// Sorting by offset keeps equal offsets in their order.
	unit(&u[0], 8192, 1, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[1], 0, 2, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[2], 8192, 3, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[3], -4096, 4, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	unit(&u[4], 0, 5, IOMAP_TYPE_MAPPED, BLK_STATUS_OK);
	LIST_HEAD(all);
	for (int i = 0; i < 5; i++)
		list_add_tail(&u[i].p->io_list, &all);
	iomap_sort_ioends(&all);
	static const size_t want[] = {4, 2, 5, 1, 3};
	int i = 0;
	struct iomap_ioend *e;
	list_for_each_entry(e, &all, io_list)
		EXPECT_EQ(e->io_size, want[i++]);
	EXPECT_EQ(i, 5);
	for (struct fake_unit &x : u) {
		kfree(x.p);
		x.p = nullptr;
	}
}
