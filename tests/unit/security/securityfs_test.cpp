// securityfs: files, directories and links the modules create, refused
// duplicates, harmless removal of nothing, and the "qfx" file's text.
#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <uapi/ovrin/stat.h>

OVTEST(securityfs, files_directories_and_links)
{
	static int data;
	ovtest_capture_start();
	struct dentry *dir = securityfs_create_dir("t36", nullptr);
	ASSERT_TRUE(!IS_ERR(dir));
	EXPECT_EQ(d_inode(dir)->i_mode, umode_t(S_IFDIR | 0755));
	struct dentry *file = securityfs_create_file("policy", 0444, dir, &data, &qfx_ops);
	ASSERT_TRUE(!IS_ERR(file));
	// No type given: a regular file.
	EXPECT_EQ(d_inode(file)->i_mode, umode_t(S_IFREG | 0444));
	EXPECT_TRUE(d_inode(file)->i_private == &data);
	EXPECT_TRUE(d_inode(file)->i_fop == &qfx_ops);
	EXPECT_TRUE(file->d_parent == dir);

	// The name is taken: refused, the first file stays.
	EXPECT_EQ(PTR_ERR(securityfs_create_file("policy", 0600, dir, nullptr, nullptr)), -EEXIST);
	EXPECT_EQ(PTR_ERR(securityfs_create_dir("policy", dir)), -EEXIST);
	EXPECT_TRUE(d_inode(file)->i_private == &data);

	struct dentry *link = securityfs_create_symlink("current", dir, "policy", nullptr);
	ASSERT_TRUE(!IS_ERR(link));
	EXPECT_EQ(d_inode(link)->i_mode, umode_t(S_IFLNK | 0444));
	EXPECT_STREQ(d_inode(link)->i_link, "policy");

	securityfs_remove(nullptr);
	securityfs_remove(static_cast<struct dentry *>(ERR_PTR(-ENOMEM)));
	// A directory goes only once empty.
	securityfs_remove(dir);
	EXPECT_EQ(PTR_ERR(securityfs_create_dir("t36", nullptr)), -EEXIST);
	securityfs_remove(link);
	securityfs_remove(file);
	// The name is free again.
	file = securityfs_create_file("policy", 0444, dir, nullptr, nullptr);
	ASSERT_TRUE(!IS_ERR(file));
	securityfs_remove(file);
	securityfs_remove(dir);
	dir = securityfs_create_dir("t36", nullptr);
	ASSERT_TRUE(!IS_ERR(dir));
	securityfs_remove(dir);
	// The mount went with the last file, with nothing left in use.
	EXPECT_FALSE(ovtest_captured_contains("still in use"));
}

OVTEST(securityfs, qfx_reads_back_the_active_modules)
{
	char buf[64];
	static const struct {
		loff_t from;
		size_t count;
		const char *text;
	} cases[] = {
		{0, 63, "capability,yama,apparmor"},
		{11, 63, "yama,apparmor"},
		{0, 4, "capa"},
		{24, 63, ""},
		{40, 63, ""},
	};
	for (const auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		loff_t pos = c.from;
		ssize_t n = qfx_ops.read(nullptr, ovtest_user(buf), c.count, &pos);
		EXPECT_EQ(n, ssize_t(strlen(c.text)));
		EXPECT_STREQ(buf, c.text);
	}
}
