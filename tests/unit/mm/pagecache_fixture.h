// A file for page-cache tests: an inode of a given size whose pages read
// as a pattern of their offset, its page tree, and an open file.  Pages
// left in the cache are dropped when the fixture goes.
#pragma once

#include <ovrin/backing-dev.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/radix-tree.h>

namespace mmtest {

inline u8 file_byte(loff_t pos)
{
	return u8(pos * 7 + 1);
}

// The superblock of the fixture's files: no operations, the device of
// inodes without backing, an empty list of inodes under writeback, times
// to the nanosecond.
inline struct super_block *cached_file_sb()
{
	static struct super_block sb;
	if (!sb.s_bdi) {
		sb.s_bdi = &noop_backing_dev_info;
		sb.s_maxbytes = MAX_LFS_FILESIZE;
		sb.s_time_gran = 1;
		spin_lock_init(&sb.s_inode_wblist_lock);
		INIT_LIST_HEAD(&sb.s_inodes_wb);
	}
	return &sb;
}

struct cached_file {
	struct inode inode;
	struct address_space pages;
	struct file file;
	unsigned reads; // readpage calls

	static cached_file *of(struct address_space *m) { return reinterpret_cast<cached_file *>(m->host); }

	static int readpage(struct file *, struct page *page)
	{
		cached_file *f = of(page->mapping);
		f->reads++;
		u8 *p = static_cast<u8 *>(kmap(page));
		for (unsigned i = 0; i < PAGE_SIZE; i++)
			p[i] = file_byte(loff_t(page->index) * PAGE_SIZE + i);
		kunmap(page);
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}

	static constexpr struct address_space_operations aops = {.readpage = readpage};

	explicit cached_file(loff_t size) : inode{}, pages{}, file{}, reads(0)
	{
		static_assert(__builtin_offsetof(cached_file, inode) == 0);
		// The page tree's nodes, made once as start-up would.
		if (!radix_tree_node_cachep)
			radix_tree_init();
		inode.i_size = size;
		inode.i_mode = S_IFREG | 0644;
		inode.i_sb = cached_file_sb();
		INIT_LIST_HEAD(&inode.i_io_list);
		INIT_LIST_HEAD(&inode.i_wb_list);
		inode.i_mapping = &pages;
		address_space_init_once(&pages);
		pages.host = &inode;
		pages.a_ops = &aops;
		pages.gfp_mask = GFP_HIGHUSER_MOVABLE;
		file.f_inode = &inode;
		file.f_mapping = &pages;
		spin_lock_init(&file.f_lock);
		file.f_ra.ra_pages = 32;
		file.f_ra.prev_pos = -1;
	}
	~cached_file()
	{
		for (unsigned long index = 0; index <= (unsigned long)(inode.i_size >> PAGE_SHIFT) + 1; index++) {
			struct page *page = find_lock_page(&pages, index);
			if (!page)
				continue;
			delete_from_page_cache(page);
			unlock_page(page);
			put_page(page);
		}
	}
	cached_file(const cached_file &) = delete;
	cached_file &operator=(const cached_file &) = delete;
};

} // namespace mmtest
