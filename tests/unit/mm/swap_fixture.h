// A swap file on a memdisk for swap tests and benchmarks: the header its
// page 0 reads as (set_header), and a file system of one file whose bmap
// puts each page of the file on a disk page of its own, reached by name
// through the path walk as swapon and swapoff reach theirs.
#pragma once

#include "../fs/wfs.h"
#include "../image/image.h"

#include <ovrin/file.h>
#include <ovrin/highmem.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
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

// A swap file on a memdisk of its own.  Its file system holds only the
// file, as its root, and is mounted over a regular file of that name made
// in the working directory (a wfs::scratch the caller set up), so that
// opening the name walks to it.  Its super block's device is the disk:
// page 0 reads as the header through the page cache; bmap maps page n
// (4096-byte blocks) to disk block n + 1, that is sector 8n + 8 (block 0
// would read as a hole), and leaves block `hole` unmapped.  Slot I/O goes
// to the disk by bios.
struct swap_file {
	struct block_device bdev {};
	struct memdisk *md;
	struct vfsmount *mnt = nullptr;
	struct inode *inode = nullptr;
	unsigned long hole = ~0UL; // in blocks
	// Disk block of file block b: b + skew.  With 4096-byte blocks a
	// skew of 1 puts page n at disk page n + 1; use_small_blocks()
	// switches to 1024-byte blocks two off a page boundary, so that each
	// page's blocks start unaligned and activation must skip ahead.
	unsigned long skew = 1;
	loff_t size;

	void use_small_blocks()
	{
		inode->i_blkbits = 10;
		skew = 2;
	}

	static swap_file *of(struct address_space *m) { return static_cast<swap_file *>(m->host->i_sb->s_fs_info); }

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
		swap_file *f = of(m);
		return block == f->hole ? 0 : block + f->skew;
	}
	static constexpr struct address_space_operations swap_aops = {.readpage = readpage, .bmap = bmap};
	static constexpr struct file_operations fops = {};
	static constexpr struct super_operations sops = {};

	static inline swap_file *mounting;
	static int fill_super(struct super_block *sb, struct fs_context *)
	{
		swap_file *f = mounting;
		sb->s_op = &sops;
		sb->s_magic = 0x53574150;
		sb->s_fs_info = f;
		sb->s_maxbytes = MAX_LFS_FILESIZE;
		sb->s_time_gran = 1;
		sb->s_bdev = &f->bdev;
		struct inode *inode = new_inode(sb);
		if (!inode)
			return -ENOMEM;
		inode->i_ino = 1;
		inode->i_mode = S_IFREG | 0600;
		inode->i_size = f->size;
		inode->i_blkbits = PAGE_SHIFT;
		inode->i_fop = &fops;
		inode->i_mapping->a_ops = &swap_aops;
		f->inode = inode;
		sb->s_root = d_make_root(inode);
		return sb->s_root ? 0 : -ENOMEM;
	}
	static int get_tree(struct fs_context *fc) { return get_tree_nodev(fc, fill_super); }
	static constexpr struct fs_context_operations context_ops = {.get_tree = get_tree};
	static int init_fs_context(struct fs_context *fc)
	{
		fc->ops = &context_ops;
		return 0;
	}
	static inline struct file_system_type type = {
		.name = "swapdisk",
		.init_fs_context = init_fs_context,
		.kill_sb = kill_anon_super,
	};

	// name: where the file is made in the working directory; disk_pages:
	// the disk's size (the file's pages plus one when 0); a smaller disk
	// serves tests that never reach its far slots.
	explicit swap_file(const char *name, unsigned pages, struct memdisk_config cfg = {}, unsigned disk_pages = 0)
	    : size(loff_t(pages) * PAGE_SIZE)
	{
		if (!cfg.name)
			cfg.name = "swapdisk";
		cfg.capacity = sector_t(disk_pages ? disk_pages : pages + 1) * 8;
		md = memdisk_create(&cfg);
		bdev.bd_disk = md->disk;
		bdev.bd_dev = MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor));
		mounting = this;
		mnt = vfs_kern_mount(&type, 0, "swapdisk", nullptr);
		mounting = nullptr;
		BUG_ON(IS_ERR(mnt));
		struct file *where = __real_filp_open(name, O_CREAT | O_RDWR, 0600);
		BUG_ON(IS_ERR(where));
		BUG_ON(graft_mount(mntget(mnt), &where->f_path));
		fput(where);
	}
	~swap_file()
	{
		// The last closes of swapon and swapoff, then the file system
		// without a device to write back to: the disk is the test's.
		flush_delayed_fput();
		mnt->mnt_sb->s_bdev = nullptr;
		namespace_lock();
		lock_mount_hash();
		umount_tree(real_mount(mnt), UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
		mntput(mnt);
		flush_work(&delayed_mntput_work);
		memdisk_destroy(md);
	}
	swap_file(const swap_file &) = delete;
	swap_file &operator=(const swap_file &) = delete;

	struct address_space *mapping() const { return inode->i_mapping; }
	// The disk's copy of a slot.
	const u8 *slot_data(unsigned long offset) { return static_cast<u8 *>(memdisk_sector(md, (offset + 1) * 8)); }
};

} // namespace mmtest
