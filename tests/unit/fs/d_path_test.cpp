// Paths back into text: from the caller's root, across mounts, of removed
// names and detached trees, inside a file system, and getcwd's lengths.
#include "ovtest.h"
#include "mounted_tfs.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/syscalls.h>

namespace {

char buf[64];

} // namespace

OVTEST(d_path, paths_from_the_root_across_a_mount_and_of_removed_names)
{
	tfs::mounted m;
	struct path p = m.at(m.mnt->mnt_root);
	EXPECT_STREQ(d_path(&p, buf, sizeof buf), "/");
	p = m.at(m.file);
	EXPECT_STREQ(d_path(&p, buf, sizeof buf), "/dir/file");
	// Exactly the room for "/dir/file" and its NUL, then one byte less.
	EXPECT_STREQ(d_path(&p, buf + sizeof buf - 10, 10), "/dir/file");
	EXPECT_EQ(PTR_ERR(d_path(&p, buf + sizeof buf - 9, 9)), -ENAMETOOLONG);

	d_drop(m.file);
	EXPECT_STREQ(d_path(&p, buf, sizeof buf), "/dir/file (deleted)");
	EXPECT_STREQ(dentry_path(m.file, buf, sizeof buf), "/dir/file//deleted");
	EXPECT_STREQ(dentry_path_raw(m.file, buf, sizeof buf), "/dir/file");

	// Below a root elsewhere: no path; from the top of the tree: one.
	struct path root = m.at(m.sub);
	EXPECT_EQ(__d_path(&p, &root, buf, sizeof buf), nullptr);
	root = m.at(m.dir);
	EXPECT_STREQ(__d_path(&p, &root, buf, sizeof buf), "/file");
	EXPECT_STREQ(d_absolute_path(&p, buf, sizeof buf), "/dir/file");
}

OVTEST(d_path, a_detached_tree_and_the_file_system_root)
{
	tfs::registered reg;
	struct vfsmount *loose = tfs::mount();
	struct dentry *dir = tfs::walk(loose->mnt_root, "dir");
	struct path p = {loose, dir};
	EXPECT_STREQ(d_path(&p, buf, sizeof buf), "/dir");
	EXPECT_EQ(PTR_ERR(d_absolute_path(&p, buf, sizeof buf)), -EINVAL);
	EXPECT_EQ(PTR_ERR(dentry_path_raw(loose->mnt_root, buf, 1)), -ENAMETOOLONG);
	EXPECT_STREQ(dentry_path_raw(loose->mnt_root, buf, 2), "/");
	dput(dir);
	mntput(loose);
	flush_work(&delayed_mntput_work);
}

OVTEST(d_path, getcwd_lengths_unreachable_and_removed)
{
	tfs::mounted m;
	struct path pwd = m.at(m.dir);
	set_fs_pwd(&init_fs, &pwd);
	// "/dir" and its NUL: five bytes fit exactly, four do not.
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(sys_getcwd(ovtest_user(buf), 5), 5);
	EXPECT_STREQ(buf, "/dir");
	EXPECT_EQ(sys_getcwd(ovtest_user(buf), 4), -ERANGE);

	// The root moved below the working directory.
	struct path root = m.at(m.sub);
	set_fs_root(&init_fs, &root);
	EXPECT_EQ(sys_getcwd(ovtest_user(buf), sizeof buf), 18);
	EXPECT_STREQ(buf, "(unreachable)/dir");
	set_fs_root(&init_fs, &m.saved_root);

	d_drop(m.dir);
	EXPECT_EQ(sys_getcwd(ovtest_user(buf), sizeof buf), -ENOENT);
}

OVTEST(d_path, synthetic_names)
{
	struct dentry d = {};
	d.d_name.name = reinterpret_cast<const unsigned char *>("pipe");
	d.d_name.len = 4;
	EXPECT_STREQ(dynamic_dname(&d, buf, sizeof buf, "%s:[%lu]", "pipe", 42ul), "pipe:[42]");
	EXPECT_EQ(PTR_ERR(dynamic_dname(&d, buf, 9, "%s:[%lu]", "pipe", 42ul)), -ENAMETOOLONG);
	EXPECT_STREQ(simple_dname(&d, buf, sizeof buf), "/pipe (deleted)");
}
