// Page-cache I/O over extent mappings on the test disk: which blocks are
// read, which are zeroed in memory, and what a write, a zeroing, a fault
// and the page callbacks leave behind.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/iomap.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <tests/fixtures/fs/extfs.h>

namespace {

// A disk whose every byte is a pattern of its device offset, and a file
// on it.
constexpr u64 DISK_BASE = 16 * 1024; // the file's first extent
constexpr unsigned DISK_SECTORS = 128;

u8 disk_byte(u64 off)
{
	return u8(off * 11 + 3);
}

struct disk_file {
	struct memdisk *md;
	struct block_device bdev;
	struct extfs_file f;

	void init(loff_t size, unsigned blkbits)
	{
		static u8 preload[DISK_SECTORS * 512];
		for (unsigned i = 0; i < sizeof preload; i++)
			preload[i] = disk_byte(i);
		struct memdisk_config cfg = {};
		cfg.name = "memdisk20";
		cfg.capacity = DISK_SECTORS;
		cfg.preload = preload;
		cfg.preload_len = sizeof preload;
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
	struct page *page(unsigned long index) { return find_or_create_page(&f.inode.i_data, index, GFP_KERNEL); }
	// Whether the page's bytes [from, to) hold the disk's at device offset addr.
	static bool holds_disk(struct page *page, unsigned from, unsigned to, u64 addr)
	{
		const u8 *p = static_cast<const u8 *>(page_address(page));
		for (unsigned i = from; i < to; i++)
			if (p[i] != disk_byte(addr + i - from))
				return false;
		return true;
	}
	static bool holds_zero(struct page *page, unsigned from, unsigned to)
	{
		const u8 *p = static_cast<const u8 *>(page_address(page));
		for (unsigned i = from; i < to; i++)
			if (p[i])
				return false;
		return true;
	}
};

void scribble(struct page *page)
{
	memset(page_address(page), 0xee, PAGE_SIZE);
}

disk_file d; // one test file at a time

void write_at(loff_t pos, const void *buf, size_t len, ssize_t want, struct ovtest *t)
{
	struct kvec kv = {const_cast<void *>(buf), len};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &kv, 1, len);
	struct kiocb kio = {};
	kio.ki_filp = &d.f.file;
	kio.ki_pos = pos;
	EXPECT_EQ(iomap_file_buffered_write(&kio, &it, &extfs_iomap_ops), want);
}

} // namespace

OVTEST(iomap_read, only_blocks_not_yet_valid_are_read)
{
	// 1 KiB blocks; whole blocks 0 and 2 of page 1 written first are
	// valid without a read.
	d.init(16384, 10);
	extfs_add(&d.f, 0, 16384, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	static char buf[1024];
	memset(buf, 0x5a, sizeof buf);
	d.md->nr_ops = 0;
	write_at(4096, buf, sizeof buf, sizeof buf, t);
	write_at(4096 + 2048, buf, sizeof buf, sizeof buf, t);
	EXPECT_EQ(d.md->nr_ops, 0u);
	struct page *page = find_get_page(&d.f.inode.i_data, 1);
	ASSERT_TRUE(page);
	EXPECT_EQ(iomap_is_partially_uptodate(page, 0, 1024), 1);
	EXPECT_EQ(iomap_is_partially_uptodate(page, 0, 2048), 0);
	EXPECT_EQ(iomap_is_partially_uptodate(page, 2048, 1024), 1);
	EXPECT_FALSE(PageUptodate(page));
	EXPECT_TRUE(PageDirty(page));
	EXPECT_EQ(d.f.inode.i_size, loff_t(16384));

	lock_page(page);
	EXPECT_EQ(iomap_readpage(page, &extfs_iomap_ops), 0);
	// Blocks 1 and 3, in two reads, at their device sectors.
	ASSERT_EQ(d.md->nr_ops, 2u);
	EXPECT_EQ(d.md->log[0].sector, (DISK_BASE + 4096 + 1024) >> 9);
	EXPECT_EQ(d.md->log[0].bytes, 1024u);
	EXPECT_EQ(d.md->log[1].sector, (DISK_BASE + 4096 + 3072) >> 9);
	EXPECT_EQ(d.md->log[1].bytes, 1024u);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(disk_file::holds_disk(page, 1024, 2048, DISK_BASE + 4096 + 1024));
	EXPECT_TRUE(disk_file::holds_disk(page, 3072, 4096, DISK_BASE + 4096 + 3072));
	EXPECT_EQ(static_cast<u8 *>(page_address(page))[0], u8(0x5a));
	EXPECT_EQ(static_cast<u8 *>(page_address(page))[2048], u8(0x5a));
	put_page(page);
	d.fini();
}

OVTEST(iomap_read, blocks_past_the_end_or_without_data_are_zeroed_not_read)
{
	struct row {
		const char *name;
		loff_t size;
		u16 type;
		u16 flags;
		unsigned want_ops;
		unsigned want_read_bytes; // from the page's start
	};
	static const row rows[] = {
		// 5000 bytes, 1 KiB blocks: page 1 reads its first block only.
		{"page straddling the end", 5000, IOMAP_TYPE_MAPPED, 0, 1, 1024},
		{"unwritten extent", 8192, IOMAP_TYPE_UNWRITTEN, 0, 0, 0},
		{"freshly allocated extent", 8192, IOMAP_TYPE_MAPPED, IOMAP_FLAG_NEW, 0, 0},
		{"hole", 8192, IOMAP_TYPE_HOLE, 0, 0, 0},
		{"page inside the file", 8192, IOMAP_TYPE_MAPPED, 0, 1, 4096},
	};
	for (const row &r : rows) {
		t->context = r.name;
		d.init(r.size, 10);
		if (r.type != IOMAP_TYPE_HOLE)
			extfs_add(&d.f, 0, 8192, r.type, r.flags, DISK_BASE);
		struct page *page = d.page(1);
		scribble(page);
		d.md->nr_ops = 0;
		iomap_readpage(page, &extfs_iomap_ops);
		EXPECT_EQ(d.md->nr_ops, r.want_ops);
		if (r.want_ops)
			EXPECT_EQ(d.md->log[0].bytes, r.want_read_bytes);
		EXPECT_TRUE(PageUptodate(page));
		EXPECT_TRUE(disk_file::holds_disk(page, 0, r.want_read_bytes, DISK_BASE + 4096));
		EXPECT_TRUE(disk_file::holds_zero(page, r.want_read_bytes, PAGE_SIZE));
		put_page(page);
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_write, a_partial_block_write_reads_only_the_block_it_touches)
{
	struct row {
		const char *name;
		unsigned blkbits;
		loff_t pos;
		unsigned len;
		unsigned want_read_bytes; // one read from the page's start; 0: none
	};
	static const row rows[] = {
		{"4 KiB blocks: the whole block is read", 12, 10, 100, 4096},
		{"512-byte blocks: only the first block", 9, 10, 100, 512},
		{"whole blocks: nothing read", 9, 512, 1024, 0},
	};
	static char buf[1024];
	memset(buf, 0xa5, sizeof buf);
	for (const row &r : rows) {
		t->context = r.name;
		d.init(8192, r.blkbits);
		extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
		d.md->nr_ops = 0;
		write_at(r.pos, buf, r.len, r.len, t);
		EXPECT_EQ(d.md->nr_ops, r.want_read_bytes ? 1u : 0u);
		if (r.want_read_bytes) {
			EXPECT_EQ(d.md->log[0].op, u8(REQ_OP_READ));
			EXPECT_EQ(d.md->log[0].bytes, r.want_read_bytes);
		}
		struct page *page = find_get_page(&d.f.inode.i_data, 0);
		ASSERT_TRUE(page);
		EXPECT_TRUE(PageDirty(page));
		const u8 *p = static_cast<const u8 *>(page_address(page));
		EXPECT_EQ(p[r.pos], u8(0xa5));
		EXPECT_EQ(p[r.pos + r.len - 1], u8(0xa5));
		if (r.want_read_bytes)
			EXPECT_TRUE(disk_file::holds_disk(page, 0, unsigned(r.pos), DISK_BASE));
		put_page(page);
		d.fini();
	}
	t->context = nullptr;
}

OVTEST(iomap_write, a_write_past_the_end_grows_the_file_and_failures_trim_the_cache)
{
	d.init(1000, 12);
	extfs_add(&d.f, 0, 16384, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	static char buf[200];
	memset(buf, 1, sizeof buf);
	// Past the end: the block beyond i_size needs no read, it is zeroed.
	d.md->nr_ops = 0;
	write_at(5000, buf, sizeof buf, sizeof buf, t);
	EXPECT_EQ(d.f.inode.i_size, loff_t(5200));
	EXPECT_EQ(d.md->nr_ops, 0u);
	struct page *page = find_get_page(&d.f.inode.i_data, 1);
	ASSERT_TRUE(page);
	EXPECT_TRUE(disk_file::holds_zero(page, 0, 5000 - 4096));
	EXPECT_TRUE(disk_file::holds_zero(page, 5200 - 4096, PAGE_SIZE));
	put_page(page);
	// The file system refusing the page: the error, and no page left past
	// the end for it.
	static const struct iomap_page_ops refuse = {
		.page_prepare = [](struct inode *, loff_t, unsigned, struct iomap *) { return -ENOSPC; },
		.page_done = nullptr,
	};
	static const struct iomap_ops refusing = {
		.iomap_begin =
			[](struct inode *inode, loff_t pos, loff_t length, unsigned flags, struct iomap *iomap,
			   struct iomap *srcmap) {
				int ret = extfs_iomap_ops.iomap_begin(inode, pos, length, flags, iomap, srcmap);
				iomap->page_ops = &refuse;
				return ret;
			},
		.iomap_end = nullptr,
	};
	struct kvec kv = {buf, sizeof buf};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &kv, 1, sizeof buf);
	struct kiocb kio = {};
	kio.ki_filp = &d.f.file;
	kio.ki_pos = 9000;
	EXPECT_EQ(iomap_file_buffered_write(&kio, &it, &refusing), ssize_t(-ENOSPC));
	EXPECT_EQ(d.f.inode.i_size, loff_t(5200));
	EXPECT_FALSE(find_get_page(&d.f.inode.i_data, 2));
	d.fini();
}

OVTEST(iomap_zero, zeroing_writes_only_blocks_holding_data)
{
	d.init(8192, 10);
	extfs_add(&d.f, 0, 4096, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	extfs_add(&d.f, 4096, 4096, IOMAP_TYPE_UNWRITTEN, 0, DISK_BASE + 4096);
	bool did_zero = false;
	// A block-aligned position has no tail to zero.
	EXPECT_EQ(iomap_truncate_page(&d.f.inode, 2048, &did_zero, &extfs_iomap_ops), 0);
	EXPECT_FALSE(did_zero);
	EXPECT_EQ(d.f.begins, 0u);
	// Unwritten blocks read as zeroes already.
	EXPECT_EQ(iomap_zero_range(&d.f.inode, 4096, 4096, &did_zero, &extfs_iomap_ops), 0);
	EXPECT_FALSE(did_zero);
	EXPECT_FALSE(find_get_page(&d.f.inode.i_data, 1));
	// The tail of block 1 from 1500: read, zeroed from 1500 to 2048, dirty.
	d.md->nr_ops = 0;
	EXPECT_EQ(iomap_truncate_page(&d.f.inode, 1500, &did_zero, &extfs_iomap_ops), 0);
	EXPECT_TRUE(did_zero);
	EXPECT_EQ(d.md->nr_ops, 1u);
	struct page *page = find_get_page(&d.f.inode.i_data, 0);
	ASSERT_TRUE(page);
	EXPECT_TRUE(PageDirty(page));
	EXPECT_TRUE(disk_file::holds_disk(page, 1024, 1500, DISK_BASE + 1024));
	EXPECT_TRUE(disk_file::holds_zero(page, 1500, 2048));
	EXPECT_EQ(iomap_is_partially_uptodate(page, 0, 1024), 0);
	put_page(page);
	d.fini();
}

OVTEST(iomap_page, release_and_invalidation_keep_the_record_of_a_page_in_use)
{
	d.init(8192, 10);
	extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	static char buf[1024];
	write_at(0, buf, sizeof buf, sizeof buf, t);
	struct page *page = find_lock_page(&d.f.inode.i_data, 0);
	ASSERT_TRUE(page);
	ASSERT_TRUE(PagePrivate(page));
	EXPECT_EQ(iomap_releasepage(page, GFP_KERNEL), 0); // dirty
	EXPECT_TRUE(PagePrivate(page));
	iomap_invalidatepage(page, 0, 2048); // half the page
	EXPECT_TRUE(PagePrivate(page));
	EXPECT_TRUE(PageDirty(page));
	iomap_invalidatepage(page, 0, PAGE_SIZE);
	EXPECT_FALSE(PagePrivate(page));
	EXPECT_FALSE(PageDirty(page));
	unlock_page(page);
	put_page(page);
	// A clean page gives its record up.
	write_at(4096, buf, sizeof buf, sizeof buf, t);
	page = find_lock_page(&d.f.inode.i_data, 1);
	ASSERT_TRUE(page);
	__cancel_dirty_page(page);
	EXPECT_TRUE(PagePrivate(page));
	EXPECT_EQ(iomap_releasepage(page, GFP_KERNEL), 1);
	EXPECT_FALSE(PagePrivate(page));
	unlock_page(page);
	put_page(page);
	d.fini();
}

OVTEST(iomap_read, readahead_puts_contiguous_pages_into_one_bio)
{
	d.init(4 * 4096, 12);
	// Pages 0-1 contiguous on the device, page 2 elsewhere, page 3 a hole.
	extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	extfs_add(&d.f, 8192, 4096, IOMAP_TYPE_MAPPED, 0, DISK_BASE + 32768);
	d.md->nr_ops = 0;
	struct readahead_control rac = {
		.file = &d.f.file, .mapping = &d.f.inode.i_data, ._index = 0, ._nr_pages = 0, ._batch_count = 0};
	page_cache_ra_unbounded(&rac, 4, 0);
	ASSERT_EQ(d.md->nr_ops, 2u);
	EXPECT_EQ(d.md->log[0].sector, DISK_BASE >> 9);
	EXPECT_EQ(d.md->log[0].bytes, 8192u);
	EXPECT_TRUE(d.md->log[0].flags & REQ_RAHEAD);
	EXPECT_EQ(d.md->log[1].sector, (DISK_BASE + 32768) >> 9);
	for (unsigned long i = 0; i < 4; i++) {
		struct page *page = find_get_page(&d.f.inode.i_data, i);
		ASSERT_TRUE(page);
		EXPECT_TRUE(PageUptodate(page));
		EXPECT_FALSE(PageLocked(page));
		u64 addr = i < 2 ? DISK_BASE + i * 4096 : DISK_BASE + 32768;
		if (i < 3)
			EXPECT_TRUE(disk_file::holds_disk(page, 0, PAGE_SIZE, addr));
		else
			EXPECT_TRUE(disk_file::holds_zero(page, 0, PAGE_SIZE));
		put_page(page);
	}
	d.fini();
}

OVTEST(iomap_fault, a_write_fault_maps_up_to_the_end_of_the_file)
{
	d.init(4096 + 100, 10);
	extfs_add(&d.f, 0, 8192, IOMAP_TYPE_MAPPED, 0, DISK_BASE);
	static struct vm_area_struct vma;
	vma.vm_file = &d.f.file;
	struct vm_fault vmf = {};
	vmf.vma = &vma;
	struct page *page = read_mapping_page(&d.f.inode.i_data, 1, nullptr);
	ASSERT_TRUE(!IS_ERR(page));
	vmf.page = page;
	d.f.begins = 0;
	EXPECT_EQ(iomap_page_mkwrite(&vmf, &extfs_iomap_ops), vm_fault_t(VM_FAULT_LOCKED));
	EXPECT_EQ(d.f.begins, 1u);
	EXPECT_EQ(d.f.end_length, loff_t(100));
	EXPECT_EQ(d.f.last_flags, unsigned(IOMAP_OP_WRITE | IOMAP_OP_FAULT));
	EXPECT_TRUE(PageDirty(page));
	unlock_page(page);
	// The file shrank under the fault: no page to map.
	d.f.inode.i_size = 4096;
	EXPECT_EQ(iomap_page_mkwrite(&vmf, &extfs_iomap_ops), vm_fault_t(VM_FAULT_NOPAGE));
	EXPECT_FALSE(PageLocked(page));
	// A file-system failure is a bus error.
	d.f.inode.i_size = 8192;
	d.f.begin_error = -EIO;
	EXPECT_EQ(iomap_page_mkwrite(&vmf, &extfs_iomap_ops), vm_fault_t(VM_FAULT_SIGBUS));
	put_page(page);
	d.fini();
}
