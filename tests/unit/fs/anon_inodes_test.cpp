// Anonymous files: one shared inode, a name per kind, the open flags a
// file keeps, and descriptors for them.
#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>

namespace {

constinit const struct file_operations kind_fops = {};

} // namespace

OVTEST(anon_inodes, files_share_one_inode_under_their_own_names)
{
	// The test image runs no initcalls: start the file system once.
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	// Anonymous files earlier cases let go wait for a work item a jiffy
	// away: they go now, not inside the count below.
	flush_delayed_fput();
	int priv = 0;
	struct file *a = anon_inode_getfile("[eventfd]", &kind_fops, &priv, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_APPEND);
	struct file *b = anon_inode_getfile("[timerfd]", &kind_fops, nullptr, O_RDONLY);
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	EXPECT_EQ(file_inode(a), file_inode(b));
	EXPECT_EQ(file_inode(a), anon_inode_inode);
	EXPECT_EQ(file_inode(a)->i_sb->s_magic, static_cast<unsigned long>(ANON_INODE_FS_MAGIC));
	EXPECT_EQ(a->f_flags & ~unsigned(O_LARGEFILE), unsigned(O_RDWR | O_NONBLOCK));
	EXPECT_EQ(a->private_data, static_cast<void *>(&priv));
	EXPECT_EQ(a->f_mapping, anon_inode_inode->i_mapping);
	EXPECT_EQ(a->f_op, &kind_fops);

	char buf[64];
	struct dentry *d = a->f_path.dentry;
	const char *shown = d->d_op->d_dname(d, buf, sizeof(buf));
	ASSERT_TRUE(!IS_ERR(shown));
	EXPECT_STREQ(shown, "anon_inode:[eventfd]");
	EXPECT_EQ(PTR_ERR(d->d_op->d_dname(d, buf, 8)), -ENAMETOOLONG);
	d = b->f_path.dentry;
	EXPECT_STREQ(d->d_op->d_dname(d, buf, sizeof(buf)), "anon_inode:[timerfd]");

	int count = atomic_read(&anon_inode_inode->i_count);
	fput(a);
	fput(b);
	flush_delayed_fput();
	EXPECT_EQ(atomic_read(&anon_inode_inode->i_count), count - 2);

	// A descriptor: close-on-exec stays with the descriptor only.
	int fd = anon_inode_getfd("[pidfd]", &kind_fops, nullptr, O_RDWR | O_CLOEXEC);
	ASSERT_TRUE(fd >= 0);
	struct file *f = fget(unsigned(fd));
	ASSERT_TRUE(f);
	EXPECT_EQ(f->f_flags & unsigned(O_CLOEXEC), 0u);
	fput(f);
	EXPECT_EQ(close_fd(unsigned(fd)), 0);
	flush_delayed_fput();
}
