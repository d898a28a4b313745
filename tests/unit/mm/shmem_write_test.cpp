// A tmpfs page made for a write comes from the allocator uncleared: the
// write's end clears what the write did not fill, and a long symbolic
// link clears the page past its name.  The free pages are dirtied first,
// so that a byte left uncleared shows.
#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/shmem.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

namespace {

// Hands the allocator back pages full of 0x5a, the first ones it gives out
// next for requests of the same kind (a file's pages are movable, a link's
// are not).
void dirty_free_pages(gfp_t gfp)
{
	struct page *pages[32];
	for (auto &p : pages) {
		p = alloc_page_to_fill(gfp);
		if (p)
			memset(page_address(p), 0x5a, PAGE_SIZE);
	}
	for (auto *p : pages)
		if (p)
			__free_page(p);
}

bool all_bytes(const unsigned char *p, size_t n, unsigned char v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

} // namespace

OVTEST(shmem_write, a_new_page_holds_the_written_bytes_and_zeros_around_them)
{
	static const struct {
		const char *name;
		unsigned from, len;
	} cases[] = {
		{"middle", 100, 37},
		{"head", 0, 512},
		{"tail", PAGE_SIZE - 300, 300},
		{"one byte", 4000, 1},
	};
	static unsigned char data[PAGE_SIZE], back[PAGE_SIZE];
	memset(data, 0xc3, sizeof data);
	for (const auto &c : cases) {
		t->context = c.name;
		struct file *f = shmem_kernel_file_setup("write", 0, 0);
		ASSERT_TRUE(!IS_ERR(f));
		dirty_free_pages(GFP_HIGHUSER_MOVABLE);
		loff_t pos = c.from;
		EXPECT_EQ(kernel_write(f, data, c.len, &pos), ssize_t(c.len));
		// Read the page whole: the size is where the write ended, so
		// grow it to the page's end first.
		EXPECT_EQ(vfs_truncate(&f->f_path, PAGE_SIZE), 0);
		memset(back, 0xee, sizeof back);
		pos = 0;
		EXPECT_EQ(kernel_read(f, back, PAGE_SIZE, &pos), ssize_t(PAGE_SIZE));
		EXPECT_TRUE(all_bytes(back, c.from, 0));
		EXPECT_TRUE(all_bytes(back + c.from, c.len, 0xc3));
		EXPECT_TRUE(all_bytes(back + c.from + c.len, PAGE_SIZE - c.from - c.len, 0));
		fput(f);
	}
	t->context = nullptr;
}

OVTEST(shmem_write, a_long_symbolic_link_page_is_clear_past_its_name)
{
	struct vfsmount *mnt = kern_mount(&shmem_fs_type);
	ASSERT_TRUE(!IS_ERR(mnt));
	struct dentry *root = mnt->mnt_root;
	static char target[200];
	memset(target, 'x', sizeof target - 1);
	dirty_free_pages(GFP_USER);
	struct dentry *d = lookup_one_len("link", root, 4);
	ASSERT_TRUE(!IS_ERR(d));
	ASSERT_EQ(vfs_symlink(&init_user_ns, d_inode(root), d, target), 0);
	struct page *page = find_get_page(d_inode(d)->i_mapping, 0);
	ASSERT_TRUE(page != nullptr);
	const auto *p = static_cast<const unsigned char *>(page_address(page));
	EXPECT_EQ(memcmp(p, target, sizeof target), 0);
	EXPECT_TRUE(all_bytes(p + sizeof target, PAGE_SIZE - sizeof target, 0));
	put_page(page);
	dput(d);
	kern_unmount(mnt);
}
