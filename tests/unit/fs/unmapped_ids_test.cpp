// Ids without a mapping: a name is not made on a file system whose user
// namespace cannot map the caller's ids, and an inode whose owner maps to
// nobody is neither removed nor linked (-EOVERFLOW each time), while the
// same calls go through once the ids map.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>

using ramfs_test::make;
using ramfs_test::mounted;

OVTEST(unmapped_ids, create_unlink_and_link_refuse_them)
{
	mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct dentry *root = m.root();
	struct inode *dir = d_inode(root);

	// A file system mounted in a namespace that maps nothing.
	struct user_namespace *saved = m.sb()->s_user_ns;
	static struct user_namespace unmapped;
	unmapped = init_user_ns;
	unmapped.uid_map.nr_extents = 0;
	unmapped.gid_map.nr_extents = 0;
	m.sb()->s_user_ns = &unmapped;
	struct dentry *d = lookup_one_len("new", root, 3);
	ASSERT_TRUE(!IS_ERR(d));
	EXPECT_EQ(vfs_mkdir(&init_user_ns, dir, d, 0755), -EOVERFLOW);
	EXPECT_EQ(vfs_create(&init_user_ns, dir, d, S_IFREG | 0644, false), -EOVERFLOW);
	EXPECT_TRUE(d_really_is_negative(d));
	m.sb()->s_user_ns = saved;
	EXPECT_EQ(vfs_create(&init_user_ns, dir, d, S_IFREG | 0644, false), 0);

	// An owner that maps to nobody.
	struct inode *inode = d_inode(d);
	inode->i_uid = INVALID_UID;
	struct path p = m.path(d);
	EXPECT_EQ(may_linkat(&p), -EOVERFLOW);
	EXPECT_EQ(vfs_unlink(&init_user_ns, dir, d, nullptr), -EOVERFLOW);
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = {~0U};
	EXPECT_EQ(vfs_unlink(&init_user_ns, dir, d, nullptr), -EOVERFLOW);
	inode->i_gid = {0};
	EXPECT_EQ(may_linkat(&p), 0);
	EXPECT_EQ(vfs_unlink(&init_user_ns, dir, d, nullptr), 0);
	dput(d);
}
