// A swap file on a memdisk for swap tests and benchmarks: the header its
// page 0 reads as (set_header), and a file system whose bmap puts each
// page of the file on a disk page of its own.
#pragma once

#include "pagecache_fixture.h"

#include <ovrin/highmem.h>
#include <ovrin/kdev_t.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <tests/fixtures/block/memdisk.h>

namespace mmtest {

inline union swap_header header_page;

inline void set_header(unsigned version, unsigned last_page, unsigned nr_badpages, bool swapped)
{
	memset(&header_page, 0, sizeof header_page);
	memcpy(header_page.magic.magic, "SWAPSPACE2", 10);
	auto order = [swapped](u32 v) { return swapped ? __builtin_bswap32(v) : v; };
	header_page.info.version = order(version);
	header_page.info.last_page = order(last_page);
	header_page.info.nr_badpages = order(nr_badpages);
}

// A swap file on a memdisk of its own: page 0 reads as the header through
// the page cache; the file system's bmap maps page n (4096-byte blocks) to
// disk block n + 1, that is sector 8n + 8 (block 0 would read as a hole),
// and leaves block `hole` unmapped.  Slot I/O goes to the disk by bios.
struct swap_file : cached_file {
	struct super_block *sb; // allocated: large for a test's stack
	struct block_device bdev{};
	struct memdisk *md;
	unsigned long hole = ~0UL; // in blocks
	// Disk block of file block b: b + skew.  With 4096-byte blocks a
	// skew of 1 puts page n at disk page n + 1; use_small_blocks()
	// switches to 1024-byte blocks two off a page boundary, so that each
	// page's blocks start unaligned and activation must skip ahead.
	unsigned long skew = 1;

	void use_small_blocks()
	{
		inode.i_blkbits = 10;
		skew = 2;
	}

	static int readpage(struct file *, struct page *page)
	{
		u8 *p = static_cast<u8 *>(kmap(page));
		if (page->index == 0)
			memcpy(p, &header_page, PAGE_SIZE);
		else
			memset(p, 0, PAGE_SIZE);
		kunmap(page);
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}
	static unsigned long bmap(struct address_space *m, unsigned long block)
	{
		auto *f = static_cast<swap_file *>(of(m));
		return block == f->hole ? 0 : block + f->skew;
	}
	static constexpr struct address_space_operations swap_aops = {.readpage = readpage, .bmap = bmap};

	// disk_pages: the disk's size (the file's pages plus one when 0);
	// a smaller disk serves tests that never reach its far slots.
	explicit swap_file(unsigned pages, struct memdisk_config cfg = {}, unsigned disk_pages = 0)
		: cached_file(loff_t(pages) * PAGE_SIZE)
	{
		this->pages.a_ops = &swap_aops;
		atomic_long_set(&file.f_count, 1);
		sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
		sb->s_bdi = &noop_backing_dev_info;
		sb->s_maxbytes = MAX_LFS_FILESIZE;
		sb->s_time_gran = 1;
		spin_lock_init(&sb->s_inode_wblist_lock);
		INIT_LIST_HEAD(&sb->s_inodes_wb);
		sb->s_bdev = &bdev;
		inode.i_sb = sb;
		inode.i_blkbits = PAGE_SHIFT;
		if (!cfg.name)
			cfg.name = "swapdisk";
		cfg.capacity = sector_t(disk_pages ? disk_pages : pages + 1) * 8;
		md = memdisk_create(&cfg);
		bdev.bd_disk = md->disk;
		bdev.bd_dev = MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor));
	}
	~swap_file()
	{
		memdisk_destroy(md);
		kfree(sb);
	}
	// The disk's copy of a slot.
	const u8 *slot_data(unsigned long offset) { return static_cast<u8 *>(memdisk_sector(md, (offset + 1) * 8)); }
};

} // namespace mmtest
