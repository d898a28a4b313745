// Symbolic links kept in the page cache, on a mounted ramfs: where the
// text ends, what a walk without references may use, the longest text a
// page holds, and reading a link's text for readlink.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>

using namespace ramfs_test;

namespace {

// The text page_get_link gives (copied), or its error.
long link_text(struct dentry *dentry, struct inode *inode, char *out, size_t size)
{
	struct delayed_call done = {};
	const char *text = page_get_link(dentry, inode, &done);
	if (IS_ERR(text))
		return PTR_ERR(text);
	strscpy(out, text, size);
	do_delayed_call(&done);
	return 0;
}

} // namespace

OVTEST(page_link, the_text_ends_at_the_size)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *l = make(m.root(), "l", S_IFLNK, "target");
	struct dentry *f = make(m.root(), "f", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(l) && !IS_ERR(f));
	struct inode *inode = d_inode(l);
	static char text[PAGE_SIZE + 8];
	EXPECT_EQ(link_text(l, inode, text, sizeof text), 0L);
	EXPECT_STREQ(text, "target");
	// The page was written by the link's creation: a walk without
	// references may use it.
	EXPECT_EQ(link_text(nullptr, inode, text, sizeof text), 0L);
	EXPECT_STREQ(text, "target");
	// Whatever the page holds past the size is not part of the text.
	i_size_write(inode, 3);
	EXPECT_EQ(link_text(l, inode, text, sizeof text), 0L);
	EXPECT_STREQ(text, "tar");
	i_size_write(inode, 6);

	// A page not in the cache: the walk without references must come
	// back with them; with a dentry the page is read.
	struct inode *fi = d_inode(f);
	inode_nohighmem(fi); // as a link's mapping is
	EXPECT_EQ(link_text(nullptr, fi, text, sizeof text), long(-ECHILD));
	EXPECT_EQ(find_get_page(fi->i_mapping, 0), nullptr);
	EXPECT_EQ(link_text(f, fi, text, sizeof text), 0L);
	EXPECT_STREQ(text, "");

	EXPECT_EQ(remove(m.root(), f), 0);
	EXPECT_EQ(remove(m.root(), l), 0);
}

OVTEST(page_link, the_longest_text_a_page_holds)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	static char target[PAGE_SIZE + 1], text[PAGE_SIZE + 8];
	memset(target, 'a', PAGE_SIZE - 1);
	target[PAGE_SIZE - 1] = '\0';
	struct dentry *l = make(m.root(), "long", S_IFLNK, target);
	ASSERT_TRUE(!IS_ERR(l));
	struct inode *inode = d_inode(l);
	EXPECT_EQ(link_text(l, inode, text, sizeof text), 0L);
	EXPECT_EQ(strlen(text), size_t(PAGE_SIZE - 1));
	// A size past the page still ends the text inside it.
	i_size_write(inode, 2 * PAGE_SIZE);
	EXPECT_EQ(link_text(l, inode, text, sizeof text), 0L);
	EXPECT_EQ(strlen(text), size_t(PAGE_SIZE - 1));
	i_size_write(inode, PAGE_SIZE - 1);
	EXPECT_EQ(remove(m.root(), l), 0);

	// One more byte (and its zero) does not fit.
	target[PAGE_SIZE - 1] = 'a';
	target[PAGE_SIZE] = '\0';
	struct dentry *too = make(m.root(), "too", S_IFLNK, target);
	EXPECT_EQ(PTR_ERR(too), long(-ENAMETOOLONG));
}

OVTEST(page_link, readlink_copies_the_text_unterminated)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *l = make(m.root(), "l", S_IFLNK, "a/b/c");
	struct dentry *f = make(m.root(), "f", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(l) && !IS_ERR(f));
	char buf[16];
	memset(buf, '#', sizeof buf);
	EXPECT_EQ(vfs_readlink(l, ovtest_user(static_cast<char *>(buf)), int(sizeof buf)), 5);
	EXPECT_EQ(memcmp(buf, "a/b/c#", 6), 0);
	// The link is known as an ordinary one from now on.
	EXPECT_TRUE(d_inode(l)->i_opflags & IOPF_DEFAULT_READLINK);
	memset(buf, '#', sizeof buf);
	EXPECT_EQ(vfs_readlink(l, ovtest_user(static_cast<char *>(buf)), 2), 2);
	EXPECT_EQ(memcmp(buf, "a/#", 3), 0);
	EXPECT_EQ(vfs_readlink(f, ovtest_user(static_cast<char *>(buf)), int(sizeof buf)), -EINVAL);
	EXPECT_EQ(page_readlink(l, ovtest_user(static_cast<char *>(buf)), int(sizeof buf)), 5);
	{
		mm_segment_t old = get_fs();
		set_fs(USER_DS);
		EXPECT_EQ(vfs_readlink(l, user_ptr<char>(0xfffff000UL), 16), -EFAULT);
		set_fs(old);
	}
	EXPECT_EQ(remove(m.root(), f), 0);
	EXPECT_EQ(remove(m.root(), l), 0);
}

// The kernel's reading of a link: its text with what releases it, after
// the security module had its say; a dentry that is no link is refused.
OVTEST(page_link, the_kernel_reads_a_links_text_through_vfs_get_link)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *l = make(m.root(), "l", S_IFLNK, "x/y");
	struct dentry *f = make(m.root(), "f", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(l) && !IS_ERR(f));
	struct delayed_call done = {};
	const char *text = vfs_get_link(l, &done);
	ASSERT_TRUE(!IS_ERR(text));
	EXPECT_STREQ(text, "x/y");
	do_delayed_call(&done);
	EXPECT_EQ(PTR_ERR(vfs_get_link(f, &done)), -EINVAL);
	EXPECT_EQ(remove(m.root(), f), 0);
	EXPECT_EQ(remove(m.root(), l), 0);
}
