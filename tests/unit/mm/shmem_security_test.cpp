// A new tmpfs file, directory or link asks the security modules for its
// initial attributes and keeps them under "security."; a refusal comes
// back to the caller and no name is made.
#include "ovtest.h"

#include "../security/hook_fixture.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <ovrin/xattr.h>

namespace {

constinit int answer = 0;
constinit int asked = 0;

int label(struct inode *, struct inode *, const struct qstr *, const char **name, void **value, size_t *len)
{
	asked++;
	if (answer)
		return answer;
	*name = "test";
	*value = kmemdup("lbl", 3, GFP_KERNEL);
	*len = 3;
	return 0;
}

} // namespace

OVTEST(shmem_security, new_inodes_keep_the_modules_attributes_or_its_refusal)
{
	qfxtest::hook init(QFX_HOOK_INIT(inode_init_security, label));
	struct vfsmount *mnt = kern_mount(&shmem_fs_type);
	ASSERT_TRUE(!IS_ERR(mnt));
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = d_inode(root);
	static const struct {
		const char *name;
		int (*make)(struct inode *dir, struct dentry *d);
	} cases[] = {
		{"file",
		 [](struct inode *dir, struct dentry *d) { return vfs_create(&init_user_ns, dir, d, 0600, false); }},
		{"dir", [](struct inode *dir, struct dentry *d) { return vfs_mkdir(&init_user_ns, dir, d, 0700); }},
		{"link",
		 [](struct inode *dir, struct dentry *d) { return vfs_symlink(&init_user_ns, dir, d, "file"); }},
	};
	static const int answers[] = {-EPERM, 0};
	for (int a : answers) {
		for (const auto &c : cases) {
			t->context = c.name;
			answer = a;
			asked = 0;
			struct dentry *d = lookup_one_len(c.name, root, int(strlen(c.name)));
			ASSERT_TRUE(!IS_ERR(d));
			EXPECT_EQ(c.make(dir, d), a);
			EXPECT_EQ(asked, 1);
			if (a) {
				EXPECT_TRUE(d_is_negative(d));
			} else {
				char buf[8] = {};
				ASSERT_TRUE(d_inode(d) != nullptr);
				EXPECT_EQ(__vfs_getxattr(d, d_inode(d), "security.test", buf, sizeof buf), 3);
				EXPECT_EQ(memcmp(buf, "lbl", 3), 0);
			}
			dput(d);
		}
	}
	t->context = nullptr;
	answer = 0;
	kern_unmount(mnt);
}
