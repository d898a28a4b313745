// Direct I/O through a get_block mapping on the test disk: a small
// block-mapped file (a block table with holes, blocks allocated on demand
// when asked) answers the engine; reads at and across the end and over
// holes, a write stopped by a hole, zeroing of new blocks under a request
// aligned only to the device's block, and the completion paths.
#include "ovtest.h"
#include "../kernel/actors.h"

#include <ovrin/direct_io.h>
#include <ovrin/errno.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/extfs.h>

namespace {

constexpr unsigned NBLOCKS = 16;
constexpr unsigned NPAGES = 3;
constexpr u8 STALE = 0xaa;

// The file's blocks: the device block of each file block, 0 for a hole.
struct bmap_file {
	u64 map[NBLOCKS];
	bool allocate; // a write may fill a hole
	u64 next_free;
	struct block_device *bdev;
	unsigned calls;
};
bmap_file bm;

int bmap_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh, int create)
{
	bm.calls++;
	if (iblock >= NBLOCKS)
		return -EIO;
	const unsigned bits = inode->i_blkbits;
	u64 blk = bm.map[iblock];
	if (!blk) {
		if (!create || !bm.allocate)
			return 0;
		blk = bm.next_free++;
		bm.map[iblock] = blk;
		set_buffer_new(bh);
	}
	// The extent: as many following blocks as lie next on the device.
	u64 n = 1;
	while (n < (bh->b_size >> bits) && iblock + n < NBLOCKS && bm.map[iblock + n] == blk + n)
		n++;
	bh->b_blocknr = blk;
	bh->b_bdev = bm.bdev;
	bh->b_size = size_t(n << bits);
	bh->b_private = &bm;
	set_buffer_mapped(bh);
	return 0;
}

long completed;
int completions;
void ki_complete(struct kiocb *, long ret, long)
{
	completed = ret;
	completions++;
}

ssize_t end_bytes;
void *end_private;
int end_io(struct kiocb *, loff_t, ssize_t bytes, void *private_)
{
	end_bytes = bytes;
	end_private = private_;
	return 0;
}

struct dio_fixture {
	struct memdisk *md;
	struct block_device *bdev;
	struct extfs_file f; // the inode, its mapping and superblock
	struct page *pages[NPAGES];
	struct bio_vec bv[NPAGES];
	struct iov_iter it;
	struct kiocb kio;

	void init(loff_t size, unsigned blkbits, enum memdisk_completion completion = MEMDISK_COMPLETE_INLINE)
	{
		dio_init();
		struct memdisk_config cfg = {};
		cfg.name = "memdisk23";
		cfg.capacity = 256;
		cfg.completion = completion;
		md = memdisk_create(&cfg);
		memset(memdisk_sector(md, 0), STALE, 256 * 512);
		// New blocks drop their aliases from the device's own cache.
		bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
					 FMODE_READ | FMODE_WRITE, nullptr);
		extfs_file_init(&f, size, blkbits, bdev);
		bm = {};
		bm.bdev = bdev;
		bm.next_free = 100;
		for (unsigned i = 0; i < NPAGES; i++) {
			pages[i] = alloc_page(GFP_KERNEL);
			memset(page_address(pages[i]), 0x55, PAGE_SIZE);
		}
		completed = 0;
		completions = 0;
		end_bytes = -1;
		end_private = nullptr;
	}
	void fini()
	{
		extfs_file_release(&f);
		for (struct page *p : pages)
			__free_page(p);
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		memdisk_destroy(md);
	}
	ssize_t rw(unsigned dir, loff_t pos, size_t len, bool async = false)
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
		if (async)
			kio.ki_complete = ki_complete;
		md->nr_ops = 0;
		return __blockdev_direct_IO(&kio, &f.inode, bdev, &it, bmap_get_block, end_io, nullptr, 0);
	}
	bool store_is(u64 addr, size_t len, u8 byte)
	{
		const u8 *s = static_cast<const u8 *>(memdisk_sector(md, addr >> 9)) + (addr & 511);
		for (size_t i = 0; i < len; i++)
			if (s[i] != byte)
				return false;
		return true;
	}
	bool buffer_is(size_t off, size_t len, u8 byte)
	{
		for (size_t i = off; i < off + len; i++)
			if (static_cast<const u8 *>(page_address(pages[i / PAGE_SIZE]))[i % PAGE_SIZE] != byte)
				return false;
		return true;
	}
};

dio_fixture d;

} // namespace

OVTEST(blockdev_dio, reads_over_holes_and_the_end_of_the_file)
{
	// A 5000-byte file of 1024-byte blocks: 0-3 together on the device,
	// 4 elsewhere, the rest holes unless a row says otherwise.
	struct row {
		const char *name;
		int hole; // a file block made a hole, or -1
		loff_t pos;
		size_t len;
		ssize_t want;
		unsigned want_reads;
		int zero_block; // the buffer's 1 KiB block read as zeroes, or -1
	};
	static const row rows[] = {
		{"four blocks together: one read", -1, 0, 4096, 4096, 1, -1},
		{"across the end: up to the size", -1, 0, 8192, 5000, 2, -1},
		{"a hole in the middle reads as zeroes", 2, 0, 4096, 4096, 2, 2},
		{"at the end: nothing, no I/O", -1, 5120, 1024, 0, 0, -1},
		{"past the end", -1, 8192, 1024, 0, 0, -1},
		{"position not on a device block", -1, 100, 1024, -EINVAL, 0, -1},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(5000, 10);
		for (unsigned b = 0; b < 4; b++)
			bm.map[b] = 32 + b;
		bm.map[4] = 40;
		if (r.hole >= 0)
			bm.map[r.hole] = 0;
		EXPECT_EQ(d.rw(READ, r.pos, r.len), r.want);
		EXPECT_EQ(d.md->nr_ops, r.want_reads);
		if (r.want > 0) {
			for (int b = 0; b < int(r.want + 1023) / 1024; b++)
				EXPECT_TRUE(d.buffer_is(size_t(b) * 1024, 1024, b == r.zero_block ? 0 : STALE));
			EXPECT_EQ(end_bytes, r.want);
			EXPECT_EQ(end_private, static_cast<void *>(&bm));
		}
		EXPECT_EQ(atomic_read(&d.f.inode.i_dio_count), 0);
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(blockdev_dio, a_write_stops_at_a_hole_with_the_bytes_done)
{
	// No block is allocated: the caller writes the rest buffered.
	struct row {
		const char *name;
		unsigned mapped; // file blocks 0 .. mapped-1 on the device
		ssize_t want;
	};
	static const row rows[] = {
		{"two blocks, then a hole", 2, 2048},
		{"a hole at once", 0, 0},
		{"all mapped", 4, 4096},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, 10);
		for (unsigned b = 0; b < r.mapped; b++)
			bm.map[b] = 32 + b;
		EXPECT_EQ(d.rw(WRITE, 0, 4096), r.want);
		EXPECT_TRUE(d.store_is(32 * 1024, size_t(r.want), 0x55));
		EXPECT_TRUE(d.store_is(32 * 1024 + u64(r.want), 4096 - size_t(r.want), STALE));
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(blockdev_dio, a_device_aligned_write_zeroes_the_rest_of_a_new_block)
{
	// 512 bytes at 1024 into a file of 4096-byte blocks on a 512-byte
	// device: allowed through the device's block size; a new block gets
	// zeroes around the data, a block already there keeps its bytes.
	struct row {
		const char *name;
		bool fresh;
		u8 around;
	};
	static const row rows[] = {
		{"new block", true, 0},
		{"block already allocated", false, STALE},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, 12);
		bm.allocate = true;
		bm.next_free = 8;
		if (!r.fresh)
			bm.map[0] = 8;
		EXPECT_EQ(d.rw(WRITE, 1024, 512), 512);
		EXPECT_EQ(bm.map[0], 8u);
		EXPECT_TRUE(d.store_is(8 * 4096, 1024, r.around));
		EXPECT_TRUE(d.store_is(8 * 4096 + 1024, 512, 0x55));
		EXPECT_TRUE(d.store_is(8 * 4096 + 1536, 4096 - 1536, r.around));
		EXPECT_TRUE(d.store_is(9 * 4096, 4096, STALE));
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(blockdev_dio, asynchronous_requests)
{
	struct row {
		const char *name;
		unsigned dir;
		loff_t size;
		size_t len;
		ssize_t want;	     // __blockdev_direct_IO's answer
		long want_completed; // through ki_complete (0: not called)
	};
	static const row rows[] = {
		{"a read: queued", READ, 8192, 4096, -EIOCBQUEUED, 4096},
		{"a short read (the end inside): still queued", READ, 5000, 8192, -EIOCBQUEUED, 5000},
		{"a write inside the file: queued", WRITE, 8192, 4096, -EIOCBQUEUED, 4096},
		{"a short write (a hole): waits, the short count", WRITE, 8192, 8192, 5120, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(r.size, 10, MEMDISK_COMPLETE_DEFERRED);
		for (unsigned b = 0; b < 4; b++)
			bm.map[b] = 32 + b;
		bm.map[4] = 40;
		if (r.want == -EIOCBQUEUED || r.dir == READ) {
			EXPECT_EQ(d.rw(r.dir, 0, r.len, true), r.want);
			EXPECT_EQ(completions, 0);
			memdisk_complete_deferred(d.md);
		} else {
			// The submitter waits (as an actor: the test's own task may
			// not sleep) until the device ends its bios.
			static size_t len;
			static ssize_t got;
			len = r.len;
			actors::scene s;
			s.run(s.A, [] { got = d.rw(WRITE, 0, len, true); });
			EXPECT_TRUE(s.A.busy());
			memdisk_complete_deferred(d.md);
			actors::settle();
			EXPECT_EQ(got, r.want);
		}
		if (d.f.inode.i_sb->s_dio_done_wq)
			flush_workqueue(d.f.inode.i_sb->s_dio_done_wq);
		EXPECT_EQ(completions, r.want_completed ? 1 : 0);
		EXPECT_EQ(completed, r.want_completed);
		if (r.want_completed)
			EXPECT_EQ(d.kio.ki_pos, r.want_completed);
		EXPECT_EQ(atomic_read(&d.f.inode.i_dio_count), 0);
		d.fini();
	}
	t->context = nullptr;
}
