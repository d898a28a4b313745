// Reports from extent mappings: FIEMAP, bmap, SEEK_HOLE and SEEK_DATA, and
// swap files.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/ioctl.h>
#include <ovrin/iomap.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/rbtree.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <ovrin/uio.h>
#include <tests/fixtures/fs/extfs.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/fs.h>

namespace {

constexpr u64 MB = 1 << 20;

struct fiemap_run {
	struct fiemap_extent ext[4];
	struct fiemap_extent_info fi;
	int ret;

	fiemap_run(struct extfs_file *f, unsigned max, u64 start = 0, u64 len = ~0ULL >> 2)
	{
		memset(ext, 0, sizeof ext);
		fi = {};
		fi.fi_extents_max = max;
		fi.fi_extents_start = ovtest_user(ext);
		ret = iomap_fiemap(&f->inode, &fi, start, len, &extfs_iomap_ops);
	}
};

// A page of the file in the cache, up to date or not.
struct page *cache_page(struct extfs_file *f, unsigned long index, bool uptodate)
{
	struct page *page = find_or_create_page(&f->inode.i_data, index, GFP_KERNEL);
	if (uptodate)
		SetPageUptodate(page);
	unlock_page(page);
	put_page(page);
	return page;
}

} // namespace

OVTEST(iomap_fiemap, only_the_final_extent_carries_the_last_flag)
{
	static struct extfs_file f;
	extfs_file_init(&f, 3 * 4096, 12, nullptr);
	extfs_add(&f, 0, 4096, IOMAP_TYPE_MAPPED, 0, 1 * MB);
	extfs_add(&f, 4096, 4096, IOMAP_TYPE_UNWRITTEN, IOMAP_FLAG_SHARED, 2 * MB);
	// A hole at 8192, reported by nothing.

	fiemap_run all(&f, 4);
	EXPECT_EQ(all.ret, 0);
	EXPECT_EQ(all.fi.fi_extents_mapped, 2u);
	EXPECT_EQ(all.ext[0].fe_logical, 0ULL);
	EXPECT_EQ(all.ext[0].fe_physical, 1 * MB);
	EXPECT_EQ(all.ext[0].fe_length, 4096ULL);
	EXPECT_EQ(all.ext[0].fe_flags, 0u);
	EXPECT_EQ(all.ext[1].fe_logical, 4096ULL);
	EXPECT_EQ(all.ext[1].fe_physical, 2 * MB);
	EXPECT_EQ(all.ext[1].fe_flags, unsigned(FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_UNWRITTEN | FIEMAP_EXTENT_SHARED));

	// An array of one: the walk stops after the first, which is not last.
	fiemap_run one(&f, 1);
	EXPECT_EQ(one.ret, 0);
	EXPECT_EQ(one.fi.fi_extents_mapped, 1u);
	EXPECT_EQ(one.ext[0].fe_flags, 0u);
	EXPECT_EQ(one.ext[1].fe_length, 0ULL);
}

OVTEST(iomap_fiemap, flags_by_type_and_the_file_system_errors)
{
	static struct extfs_file f;
	extfs_file_init(&f, 4096, 12, nullptr);
	extfs_add(&f, 0, 4096, IOMAP_TYPE_DELALLOC, IOMAP_FLAG_MERGED, IOMAP_NULL_ADDR);
	fiemap_run delalloc(&f, 4);
	EXPECT_EQ(delalloc.ret, 0);
	EXPECT_EQ(delalloc.ext[0].fe_physical, 0ULL);
	EXPECT_EQ(delalloc.ext[0].fe_flags,
		  unsigned(FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_MERGED));

	// Nothing of the kind: nothing reported, no error.
	f.begin_error = -ENOENT;
	fiemap_run none(&f, 4);
	EXPECT_EQ(none.ret, 0);
	EXPECT_EQ(none.fi.fi_extents_mapped, 0u);
	f.begin_error = -EIO;
	fiemap_run failed(&f, 4);
	EXPECT_EQ(failed.ret, -EIO);
	// A zero-length request is refused before any mapping.
	f.begin_error = 0;
	f.begins = 0;
	fiemap_run empty(&f, 4, 0, 0);
	EXPECT_EQ(empty.ret, -EINVAL);
	EXPECT_EQ(f.begins, 0u);
}

OVTEST(iomap_bmap, a_mapped_block_gives_its_device_block_and_a_hole_0)
{
	static struct extfs_file f;
	extfs_file_init(&f, 8 * 1024, 10, nullptr);
	extfs_add(&f, 0, 4096, IOMAP_TYPE_MAPPED, 0, 1 * MB);
	extfs_add(&f, 4096, 2048, IOMAP_TYPE_UNWRITTEN, 0, 2 * MB);
	EXPECT_EQ(iomap_bmap(&f.inode.i_data, 3, &extfs_iomap_ops), sector_t(MB / 1024 + 3));
	EXPECT_EQ(iomap_bmap(&f.inode.i_data, 4, &extfs_iomap_ops), sector_t(0)); // unwritten
	EXPECT_EQ(iomap_bmap(&f.inode.i_data, 7, &extfs_iomap_ops), sector_t(0)); // hole
	EXPECT_EQ(f.last_flags, 0u);
	f.begin_error = -EIO;
	EXPECT_EQ(iomap_bmap(&f.inode.i_data, 0, &extfs_iomap_ops), sector_t(0));
}

OVTEST(iomap_seek, holes_and_data_through_mappings_and_cached_pages)
{
	// 0: data, 4K: hole, 8K-16K: unwritten (a cached page at 12K when the
	// row asks), 16K: data, end of file at 20K.
	struct row {
		const char *name;
		int whence;
		loff_t offset;
		bool cached;
		loff_t want;
	};
	static const row rows[] = {
		{"data at data", SEEK_DATA, 100, false, 100},
		{"data from a hole skips unwritten blocks without pages", SEEK_DATA, 4096, false, 16384},
		{"data from a hole finds a cached page of unwritten blocks", SEEK_DATA, 4096, true, 12288},
		{"hole from data", SEEK_HOLE, 0, false, 4096},
		{"unwritten blocks without pages are a hole", SEEK_HOLE, 9000, false, 9000},
		{"a gap before a cached page is a hole", SEEK_HOLE, 8192, true, 8192},
		{"a cached page is no hole", SEEK_HOLE, 12288, true, 20480},
		{"the end of the file is a hole", SEEK_HOLE, 16384, false, 20480},
		{"data at the end", SEEK_DATA, 20480, false, -ENXIO},
		{"hole past the end", SEEK_HOLE, 30000, false, -ENXIO},
		{"negative offset", SEEK_DATA, -1, false, -ENXIO},
	};
	for (const row &r : rows) {
		t->context = r.name;
		static struct extfs_file f;
		extfs_file_init(&f, 20480, 12, nullptr);
		extfs_add(&f, 0, 4096, IOMAP_TYPE_MAPPED, 0, 1 * MB);
		extfs_add(&f, 8192, 8192, IOMAP_TYPE_UNWRITTEN, 0, 2 * MB);
		extfs_add(&f, 16384, 4096, IOMAP_TYPE_MAPPED, 0, 3 * MB);
		if (r.cached)
			cache_page(&f, 3, true);
		loff_t got = r.whence == SEEK_DATA ? iomap_seek_data(&f.inode, r.offset, &extfs_iomap_ops)
						   : iomap_seek_hole(&f.inode, r.offset, &extfs_iomap_ops);
		EXPECT_EQ(got, r.want);
		if (got >= 0 || r.offset >= 0)
			EXPECT_EQ(f.last_flags, f.begins ? unsigned(IOMAP_OP_REPORT) : 0u);
		extfs_file_release(&f);
	}
	t->context = nullptr;

	// Only unwritten blocks and no pages: no data at all.
	static struct extfs_file u;
	extfs_file_init(&u, 8192, 12, nullptr);
	extfs_add(&u, 0, 8192, IOMAP_TYPE_UNWRITTEN, 0, 1 * MB);
	EXPECT_EQ(iomap_seek_data(&u.inode, 0, &extfs_iomap_ops), loff_t(-ENXIO));
	u.begin_error = -EIO;
	EXPECT_EQ(iomap_seek_hole(&u.inode, 0, &extfs_iomap_ops), loff_t(-EIO));
}

namespace {

struct swap_area {
	struct swap_info_struct sis;
	sector_t span;
	int ret;

	swap_area(struct extfs_file *f, struct block_device *bdev, unsigned max = 1024)
	{
		memset(&sis, 0, sizeof sis);
		sis.bdev = bdev;
		sis.max = max;
		sis.swap_extent_root = RB_ROOT;
		span = 0;
		ret = iomap_swapfile_activate(&sis, &f->file, &span, &extfs_iomap_ops);
	}
	~swap_area()
	{
		while (struct rb_node *n = sis.swap_extent_root.rb_node) {
			rb_erase(n, &sis.swap_extent_root);
			kfree(rb_entry(n, struct swap_extent, rb_node));
		}
	}
	const struct swap_extent *extent(int i)
	{
		struct rb_node *n = rb_first(&sis.swap_extent_root);
		while (n && i--)
			n = rb_next(n);
		return n ? rb_entry(n, struct swap_extent, rb_node) : nullptr;
	}
};

} // namespace

OVTEST(iomap_swapfile, usable_extents_become_page_aligned_swap_extents)
{
	static struct block_device dev, other;
	static struct extfs_file f;
	// 16 KiB: the first 8 KiB at device byte 1000 (its first page rounds
	// up to device page 1), the rest at 1 MiB.
	extfs_file_init(&f, 16384 + 100, 12, &dev);
	extfs_add(&f, 0, 8192, IOMAP_TYPE_MAPPED, 0, 1000);
	extfs_add(&f, 8192, 8192, IOMAP_TYPE_UNWRITTEN, 0, 1 * MB);
	{
		swap_area a(&f, &dev);
		EXPECT_EQ(a.ret, 2);
		EXPECT_EQ(f.fsyncs, 1u);
		// 1000..9191 holds device page 1 only; 1 MiB..+8K pages 256 and 257.
		EXPECT_EQ(a.sis.max, 3u);
		EXPECT_EQ(a.sis.pages, 2u);
		EXPECT_EQ(a.sis.highest_bit, 2u);
		// The header page (device page 1, file offset 0) is no swap page:
		// pages 2..257 span.
		EXPECT_EQ(a.span, sector_t(257 - 2 + 1));
		const struct swap_extent *e0 = a.extent(0), *e1 = a.extent(1);
		ASSERT_TRUE(e0 && e1);
		EXPECT_EQ(e0->start_page, 0ul);
		EXPECT_EQ(e0->nr_pages, 1ul);
		EXPECT_EQ(e0->start_block, 1ULL);
		EXPECT_EQ(e1->start_page, 1ul);
		EXPECT_EQ(e1->nr_pages, 2ul);
		EXPECT_EQ(e1->start_block, 256ULL);
	}
	// Extents adjacent on the device merge into one; max bounds the pages.
	f.ext[1].addr = 1000 + 8192;
	{
		swap_area a(&f, &dev, 2);
		EXPECT_EQ(a.ret, 1);
		EXPECT_EQ(a.sis.max, 2u);
		EXPECT_EQ(a.extent(0)->nr_pages, 2ul);
	}
	(void)other;
}

OVTEST(iomap_swapfile, unusable_files_are_refused)
{
	static struct block_device dev, other;
	struct row {
		const char *name;
		u16 type;
		u16 flags;
		bool other_device;
		bool no_page;
		int fsync_error;
		const char *message;
		int want;
	};
	static const row rows[] = {
		{"a hole", IOMAP_TYPE_HOLE, 0, false, false, 0, "swapon: file has unallocated extents\n", -EINVAL},
		{"delayed allocation", IOMAP_TYPE_DELALLOC, 0, false, false, 0,
		 "swapon: file has unallocated extents\n", -EINVAL},
		{"inline data", IOMAP_TYPE_INLINE, 0, false, false, 0, "swapon: file is inline\n", -EINVAL},
		{"uncommitted", IOMAP_TYPE_MAPPED, IOMAP_FLAG_DIRTY, false, false, 0, "swapon: file is not committed\n",
		 -EINVAL},
		{"shared", IOMAP_TYPE_MAPPED, IOMAP_FLAG_SHARED, false, false, 0, "swapon: file has shared extents\n",
		 -EINVAL},
		{"another device", IOMAP_TYPE_MAPPED, 0, true, false, 0, "swapon: file is on multiple devices\n",
		 -EINVAL},
		{"no whole page on the device", IOMAP_TYPE_MAPPED, 0, false, true, 0,
		 "swapon: Cannot find a single usable page in file.\n", -EINVAL},
		{"the sync fails", IOMAP_TYPE_MAPPED, 0, false, false, -EIO, nullptr, -EIO},
	};
	for (const row &r : rows) {
		t->context = r.name;
		static struct extfs_file f;
		extfs_file_init(&f, 8192, 12, &dev);
		extfs_add(&f, 0, 4096, IOMAP_TYPE_MAPPED, 0, 1 * MB);
		// The second page is the bad one (or, for "no whole page", a
		// page-sized extent straddling two device pages).
		if (r.no_page) {
			f.nr = 0;
			extfs_add(&f, 0, 4096, IOMAP_TYPE_MAPPED, 0, 1 * MB + 512);
			f.inode.i_size = 4096;
		} else if (r.type != IOMAP_TYPE_HOLE) {
			extfs_add(&f, 4096, 4096, r.type, r.flags, 2 * MB);
		}
		f.bdev = r.other_device ? &other : &dev;
		f.fsync_error = r.fsync_error;
		ovtest_capture_start();
		{
			swap_area a(&f, &dev);
			EXPECT_EQ(a.ret, r.want);
		}
		ovtest_capture_stop();
		if (r.message)
			EXPECT_LOGGED(r.message);
	}
	t->context = nullptr;
}

OVTEST(iomap_seek, inside_unwritten_extents_valid_blocks_of_a_cached_page_are_data)
{
	// 1 KiB blocks: only the second block of the cached page written.
	static struct extfs_file f;
	extfs_file_init(&f, 8192, 10, nullptr);
	extfs_add(&f, 0, 8192, IOMAP_TYPE_UNWRITTEN, 0, 1 * MB);
	static char buf[1024];
	struct kvec kv = {buf, sizeof buf};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &kv, 1, sizeof buf);
	struct kiocb kio = {};
	kio.ki_filp = &f.file;
	kio.ki_pos = 1024;
	ASSERT_EQ(iomap_file_buffered_write(&kio, &it, &extfs_iomap_ops), ssize_t(sizeof buf));
	EXPECT_EQ(iomap_seek_data(&f.inode, 0, &extfs_iomap_ops), loff_t(1024));
	EXPECT_EQ(iomap_seek_data(&f.inode, 1500, &extfs_iomap_ops), loff_t(1500));
	EXPECT_EQ(iomap_seek_hole(&f.inode, 0, &extfs_iomap_ops), loff_t(0));
	EXPECT_EQ(iomap_seek_hole(&f.inode, 1024, &extfs_iomap_ops), loff_t(2048));
	EXPECT_EQ(iomap_seek_data(&f.inode, 2048, &extfs_iomap_ops), loff_t(-ENXIO));
	extfs_file_release(&f);
}
