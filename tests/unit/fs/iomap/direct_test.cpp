// Direct I/O over extent mappings on the test disk: which device writes a
// request makes (zeroing of partial blocks), reads at and across the end
// of the file, refusals before any I/O, asynchronous completion through
// the kiocb, forced-unit-access against a sync at completion, and the
// page cache around a write.
#include "ovtest.h"
#include "../../kernel/actors.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/iomap.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/extfs.h>

namespace {

constexpr u64 BASE = 16 * 1024;
constexpr unsigned NPAGES = 3;
constexpr u8 STALE = 0xaa;

unsigned seen_flags;
ssize_t seen_size;
int seen_error;
int end_io(struct kiocb *, ssize_t size, int error, unsigned flags)
{
	seen_flags = flags;
	seen_size = size;
	seen_error = error;
	return error;
}
constexpr struct iomap_dio_ops dops = {.end_io = end_io, .submit_io = nullptr};

long completed;
int completions;
void ki_complete(struct kiocb *, long ret, long)
{
	completed = ret;
	completions++;
}

struct dio_file {
	struct memdisk *md;
	struct block_device bdev;
	struct extfs_file f;
	struct page *pages[NPAGES];
	struct bio_vec bv[NPAGES];
	struct iov_iter it;
	struct kiocb kio;

	void init(loff_t size, unsigned blkbits, bool fua = false,
		  enum memdisk_completion completion = MEMDISK_COMPLETE_INLINE)
	{
		// The block layer first: the end-of-I/O bio set is made in it.
		memdisk_block_init();
		iomap_init();
		struct memdisk_config cfg = {};
		cfg.name = "memdisk22";
		cfg.capacity = 256;
		cfg.write_cache = fua;
		cfg.fua = fua;
		cfg.completion = completion;
		md = memdisk_create(&cfg);
		memset(memdisk_sector(md, 0), STALE, 256 * 512);
		bdev = {};
		bdev.bd_disk = md->disk;
		extfs_file_init(&f, size, blkbits, &bdev);
		for (unsigned i = 0; i < NPAGES; i++) {
			pages[i] = alloc_page(GFP_KERNEL);
			memset(page_address(pages[i]), 0x55, PAGE_SIZE);
		}
		seen_flags = 0;
		seen_size = -1;
		completed = 0;
		completions = 0;
	}
	void fini()
	{
		extfs_file_release(&f);
		for (struct page *p : pages)
			__free_page(p);
		memdisk_destroy(md);
	}
	// A request of len bytes at pos from the start of the buffer pages.
	ssize_t rw(unsigned dir, loff_t pos, size_t len, int ki_flags = 0, bool async = false, bool wait = true)
	{
		unsigned n = 0;
		for (size_t left = len; left && n < NPAGES; n++) {
			size_t l = left < PAGE_SIZE ? left : PAGE_SIZE;
			bv[n] = {pages[n], unsigned(l), 0};
			left -= l;
		}
		iov_iter_bvec(&it, dir, bv, n, len);
		kio = {};
		kio.ki_filp = &f.file;
		kio.ki_pos = pos;
		kio.ki_flags = ki_flags;
		if (async)
			kio.ki_complete = ki_complete;
		md->nr_ops = 0;
		return iomap_dio_rw(&kio, &it, &extfs_iomap_ops, &dops, wait);
	}
	const u8 *store(u64 addr) { return static_cast<const u8 *>(memdisk_sector(md, addr >> 9)) + (addr & 511); }
	bool store_is(u64 addr, size_t len, u8 byte)
	{
		const u8 *s = store(addr);
		for (size_t i = 0; i < len; i++)
			if (s[i] != byte)
				return false;
		return true;
	}
};

dio_file d;

// A request that waits for the device runs as an actor: the test's own
// task may not sleep.
struct waited {
	unsigned dir;
	loff_t pos;
	size_t len;
	int ki_flags;
	ssize_t ret;
} w;

ssize_t rw_waiting(unsigned dir, loff_t pos, size_t len, int ki_flags)
{
	w = {dir, pos, len, ki_flags, 0};
	actors::scene s;
	s.run(s.A, [] { w.ret = d.rw(w.dir, w.pos, w.len, w.ki_flags); });
	actors::settle();
	return w.ret;
}

} // namespace

OVTEST(iomap_dio, a_write_zeroes_the_uncovered_parts_of_new_and_unwritten_blocks)
{
	// 512 bytes at 1024 into a file of 4096-byte blocks on a 512-byte
	// device: only new or unwritten blocks (and the block past the end of
	// the file) get their head and tail written with zeroes.
	struct row {
		const char *name;
		u16 type, flags;
		loff_t size;
		u32 want_bytes; // zero head, data, zero tail: one request under the plug
		bool head, tail;
		unsigned want_flags;
	};
	static const row rows[] = {
		{"unwritten extent", IOMAP_TYPE_UNWRITTEN, 0, 8192, 4096, true, true, IOMAP_DIO_FLAG_UNWRITTEN},
		{"freshly allocated extent", IOMAP_TYPE_MAPPED, IOMAP_FLAG_NEW, 8192, 4096, true, true, 0},
		{"written extent inside the file", IOMAP_TYPE_MAPPED, 0, 8192, 512, false, false, 0},
		{"written extent, the write ends past the size", IOMAP_TYPE_MAPPED, 0, 1024, 3072, false, true, 0},
		{"shared extent", IOMAP_TYPE_MAPPED, IOMAP_FLAG_SHARED, 8192, 512, false, false, IOMAP_DIO_FLAG_COW},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(r.size, 12);
		extfs_add(&d.f, 0, 8192, r.type, r.flags, BASE);
		EXPECT_EQ(d.rw(WRITE, 1024, 512), 512);
		EXPECT_EQ(seen_flags, r.want_flags | IOMAP_DIO_FLAG_WRITE);
		EXPECT_EQ(seen_size, 512);
		ASSERT_EQ(d.md->nr_ops, 1u);
		EXPECT_EQ(d.md->log[0].sector, (BASE + (r.head ? 0 : 1024)) >> 9);
		EXPECT_EQ(d.md->log[0].bytes, r.want_bytes);
		EXPECT_TRUE(d.store_is(BASE, 1024, r.head ? 0 : STALE));
		EXPECT_TRUE(d.store_is(BASE + 1024, 512, 0x55));
		EXPECT_TRUE(d.store_is(BASE + 1536, 4096 - 1536, r.tail ? 0 : STALE));
		EXPECT_TRUE(d.store_is(BASE + 4096, 4096, STALE));
		EXPECT_EQ(d.kio.ki_pos, 1536);
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_dio, reads_stop_at_the_size_and_holes_read_as_zeroes)
{
	struct row {
		const char *name;
		u16 type;
		loff_t size, pos;
		size_t len;
		ssize_t want;
		unsigned want_reads;
		size_t want_left; // in the iterator
		u8 want_byte;	  // the first byte read
	};
	static const row rows[] = {
		{"at the end of the file: nothing, no I/O", IOMAP_TYPE_MAPPED, 4096, 4096, 4096, 0, 0, 4096, 0x55},
		{"past the end", IOMAP_TYPE_MAPPED, 4096, 8192, 512, 0, 0, 512, 0x55},
		{"across the end: up to the size", IOMAP_TYPE_MAPPED, 6000, 0, 8192, 6000, 1, 8192 - 6000, STALE},
		{"a hole", IOMAP_TYPE_HOLE, 8192, 0, 8192, 8192, 0, 0, 0},
		{"an unwritten extent", IOMAP_TYPE_UNWRITTEN, 8192, 0, 8192, 8192, 0, 0, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(r.size, 12);
		if (r.type != IOMAP_TYPE_HOLE)
			extfs_add(&d.f, 0, 16384, r.type, 0, BASE);
		EXPECT_EQ(d.rw(READ, r.pos, r.len), r.want);
		EXPECT_EQ(d.md->nr_ops, r.want_reads);
		EXPECT_EQ(iov_iter_count(&d.it), r.want_left);
		EXPECT_EQ(static_cast<u8 *>(page_address(d.pages[0]))[0], r.want_byte);
		EXPECT_EQ(d.kio.ki_pos, r.pos + (r.want > 0 ? r.want : 0));
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_dio, refusals_come_before_any_io)
{
	struct row {
		const char *name;
		unsigned dir;
		u16 type;
		loff_t pos;
		int ki_flags;
		bool cached; // page 0 in the page cache
		bool refuse; // the file system refuses to wait
		int begin_error;
		ssize_t want;
	};
	static const row rows[] = {
		{"position not on a device block", WRITE, IOMAP_TYPE_MAPPED, 100, 0, false, false, 0, -EINVAL},
		{"read position not on a device block", READ, IOMAP_TYPE_MAPPED, 256, 0, false, false, 0, -EINVAL},
		{"no-wait write over a cached page", WRITE, IOMAP_TYPE_MAPPED, 0, IOCB_NOWAIT, true, false, 0, -EAGAIN},
		{"no-wait read over a cached page", READ, IOMAP_TYPE_MAPPED, 0, IOCB_NOWAIT, true, false, 0, -EAGAIN},
		{"no-wait, the file system would block", WRITE, IOMAP_TYPE_MAPPED, 0, IOCB_NOWAIT, false, true, 0,
		 -EAGAIN},
		{"write into a hole", WRITE, IOMAP_TYPE_HOLE, 0, 0, false, false, 0, -EIO},
		{"read of a delayed allocation", READ, IOMAP_TYPE_DELALLOC, 0, 0, false, false, 0, -EIO},
		{"the mapping fails", WRITE, IOMAP_TYPE_MAPPED, 0, 0, false, false, -ENOSPC, -ENOSPC},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, 12);
		if (r.type != IOMAP_TYPE_HOLE)
			extfs_add(&d.f, 0, 8192, r.type, 0, BASE);
		struct page *cached = nullptr;
		if (r.cached) {
			cached = read_mapping_page(&d.f.inode.i_data, 0, nullptr);
			ASSERT_TRUE(!IS_ERR(cached));
		}
		d.f.refuse_nowait = r.refuse;
		d.f.begin_error = r.begin_error;
		unsigned begins = d.f.begins;
		EXPECT_EQ(d.rw(r.dir, r.pos, 4096, r.ki_flags), r.want);
		EXPECT_EQ(d.md->nr_ops, 0u);
		EXPECT_TRUE(d.store_is(BASE, 8192, STALE));
		EXPECT_EQ(d.kio.ki_pos, r.pos);
		if (r.cached) {
			// Refused before the file system was asked.
			EXPECT_EQ(d.f.begins, begins);
			put_page(cached);
		}
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_dio, a_write_drops_the_cached_pages_of_its_range)
{
	d.init(8192, 12);
	extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, BASE);
	struct page *cached = read_mapping_page(&d.f.inode.i_data, 1, nullptr);
	ASSERT_TRUE(!IS_ERR(cached));
	put_page(cached);
	ASSERT_TRUE(d.f.inode.i_data.nrpages == 1);
	EXPECT_EQ(d.rw(WRITE, 4096, 4096), 4096);
	// A later buffered read sees the new data, not the page read before.
	EXPECT_EQ(d.f.inode.i_data.nrpages, 0ul);
	EXPECT_TRUE(d.store_is(BASE + 4096, 4096, 0x55));
	d.fini();
}

OVTEST(iomap_dio, asynchronous_requests_complete_through_the_kiocb)
{
	struct row {
		const char *name;
		unsigned dir;
		bool deferred; // the device ends the bios later
		ssize_t want;
		int want_completions;
	};
	static const row rows[] = {
		{"read, the device ends later: queued", READ, true, -EIOCBQUEUED, 1},
		{"write, the device ends later: queued", WRITE, true, -EIOCBQUEUED, 1},
		{"read ended during submission: the count at once", READ, false, 8192, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, 12, false, r.deferred ? MEMDISK_COMPLETE_DEFERRED : MEMDISK_COMPLETE_INLINE);
		extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, BASE);
		EXPECT_EQ(d.rw(r.dir, 0, 8192, 0, true, false), r.want);
		if (r.deferred) {
			EXPECT_EQ(completions, 0);
			memdisk_complete_deferred(d.md);
			if (d.f.inode.i_sb->s_dio_done_wq)
				flush_workqueue(d.f.inode.i_sb->s_dio_done_wq);
		}
		EXPECT_EQ(completions, r.want_completions);
		if (r.want_completions)
			EXPECT_EQ(completed, 8192);
		EXPECT_EQ(d.kio.ki_pos, 8192);
		EXPECT_EQ(atomic_read(&d.f.inode.i_dio_count), 0);
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_dio, data_sync_writes_go_out_forced_or_sync_at_completion)
{
	struct row {
		const char *name;
		bool fua;  // the device takes forced writes
		u16 flags; // of the extent
		int ki_flags;
		bool want_fua;
		unsigned want_fsyncs;
		unsigned want_flags;
	};
	static const row rows[] = {
		{"device with FUA, written extent", true, 0, IOCB_DSYNC, true, 0, IOMAP_DIO_FLAG_WRITE_FUA},
		{"device without FUA", false, 0, IOCB_DSYNC, false, 1, IOMAP_DIO_FLAG_NEED_SYNC},
		{"device with FUA, metadata not yet on disk", true, IOMAP_FLAG_DIRTY, IOCB_DSYNC, false, 1,
		 IOMAP_DIO_FLAG_NEED_SYNC},
		{"full sync never relies on FUA", true, 0, IOCB_DSYNC | IOCB_SYNC, false, 1, IOMAP_DIO_FLAG_NEED_SYNC},
		{"no sync asked", true, 0, 0, false, 0, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, 12, r.fua);
		extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, r.flags, BASE);
		EXPECT_EQ(rw_waiting(WRITE, 0, 4096, r.ki_flags), 4096);
		ASSERT_TRUE(d.md->nr_ops >= 1);
		EXPECT_EQ((d.md->log[0].flags & REQ_FUA) != 0, r.want_fua);
		EXPECT_EQ(d.f.fsyncs, r.want_fsyncs);
		EXPECT_EQ(seen_flags, r.want_flags | IOMAP_DIO_FLAG_WRITE);
		d.fini();
	}
	t->context = nullptr;
}
