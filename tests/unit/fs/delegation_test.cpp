// Delegations: every change that must tell a delegation's holder first
// (attribute changes, links, unlinks, renames, attribute sets) breaks it.
// A holder that gives the delegation up at once lets the change through;
// one that keeps it makes the change step back with the inode held for
// the wait that follows outside the locks.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include "../../../fs/locks_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/xattr.h>

namespace {

using ramfs_test::make;
using ramfs_test::mounted;
using ramfs_test::open_file;

int breaks;
bool give_up;

bool deleg_break(struct file_lock *)
{
	breaks++;
	return give_up;
}

int deleg_change(struct file_lock *fl, int arg, struct list_head *dispose)
{
	if (arg == F_UNLCK)
		locks_delete_lock_ctx(fl, dispose);
	else
		fl->fl_type = static_cast<unsigned char>(arg);
	return 0;
}

constinit const struct lock_manager_operations deleg_ops = {
	.lm_break = deleg_break,
	.lm_change = deleg_change,
};

// A read delegation through the open file.
int delegate(struct file *filp)
{
	struct file_lock *fl = locks_alloc_lock();
	BUG_ON(!fl);
	fl->fl_flags = FL_DELEG;
	fl->fl_type = F_RDLCK;
	fl->fl_owner = filp;
	fl->fl_file = filp;
	fl->fl_end = LOCK_EOF;
	fl->fl_lmops = &deleg_ops;
	void *priv = nullptr;
	int ret = vfs_setlease(filp, F_RDLCK, &fl, &priv);
	if (fl)
		locks_free_lock(fl);
	return ret;
}

void undelegate(struct file *filp)
{
	void *owner = filp;
	vfs_setlease(filp, F_UNLCK, nullptr, &owner);
}

} // namespace

OVTEST(delegation, changes_break_delegations)
{
	mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct dentry *root = m.root();
	struct inode *dir = d_inode(root);
	struct dentry *d = make(root, "held", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(d));
	struct inode *inode = d_inode(d);

	enum op { CHMOD, LINK, RENAME, SETXATTR, UNLINK };
	const struct {
		const char *what;
		op which;
	} cases[] = {
		{"an attribute change", CHMOD}, {"a link", LINK},      {"a rename", RENAME},
		{"an attribute set", SETXATTR}, {"an unlink", UNLINK},
	};
	struct dentry *other = nullptr;
	auto run = [&](op which, struct inode **held) {
		switch (which) {
		case CHMOD: {
			struct iattr attr = {};
			attr.ia_valid = IA_MODE;
			attr.ia_mode = S_IFREG | 0600;
			return notify_change(&init_user_ns, d, &attr, held);
		}
		case LINK: {
			other = lookup_one_len("link", root, 4);
			int ret = vfs_link(d, &init_user_ns, dir, other, held);
			return ret;
		}
		case RENAME: {
			other = lookup_one_len("moved", root, 5);
			struct renamedata rd = {dir, d, dir, other, held, 0};
			return vfs_rename(&rd);
		}
		case SETXATTR:
			return __vfs_setxattr_locked(&init_user_ns, d, "user.x", "v", 1, 0, held);
		case UNLINK:
			return vfs_unlink(&init_user_ns, dir, d, held);
		}
		return 0;
	};
	for (const auto &c : cases) {
		t->context = c.what;
		open_file f(m, d, FMODE_READ);
		// Kept: the change steps back, the inode held for the wait.
		ASSERT_EQ(delegate(&f.f), 0);
		give_up = false;
		breaks = 0;
		struct inode *held = nullptr;
		other = nullptr;
		EXPECT_EQ(run(c.which, &held), -EAGAIN);
		EXPECT_EQ(breaks, 1);
		EXPECT_TRUE(held == inode);
		if (held)
			iput(held);
		// Without a place to hold the inode it steps back all the same.
		if (other)
			dput(other);
		other = nullptr;
		EXPECT_EQ(run(c.which, nullptr), -EAGAIN);
		if (other)
			dput(other);
		undelegate(&f.f);
		// Given up at once: the change goes through.
		ASSERT_EQ(delegate(&f.f), 0);
		give_up = true;
		breaks = 0;
		held = nullptr;
		other = nullptr;
		int ret = run(c.which, &held);
		EXPECT_EQ(breaks, 1);
		EXPECT_TRUE(held == nullptr);
		EXPECT_EQ(ret, c.which == SETXATTR ? -EOPNOTSUPP : 0);
		struct file_lock_context *ctx = locks_inode_context(inode);
		EXPECT_TRUE(!ctx || list_empty(&ctx->flc_lease));
		if (c.which == RENAME && !ret)
			EXPECT_EQ(strcmp(reinterpret_cast<const char *>(d->d_name.name), "moved"), 0);
		if (other)
			dput(other);
	}
	t->context = nullptr;
	dput(d);
}

// A file system without leases refuses every one, whatever the caller asks
// for; the same file with the generic operations takes the delegation.
OVTEST(delegation, a_file_system_without_leases_refuses_them)
{
	mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct dentry *d = make(m.root(), "noleases", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(d));
	{
		open_file f(m, d, FMODE_READ);
		struct file_operations ops = *f.f.f_op;
		ops.setlease = simple_nosetlease;
		const struct file_operations *plain = f.f.f_op;
		f.f.f_op = &ops;
		EXPECT_EQ(delegate(&f.f), -EINVAL);
		EXPECT_TRUE(!locks_inode_context(d_inode(d)) ||
			    list_empty(&locks_inode_context(d_inode(d))->flc_lease));
		f.f.f_op = plain;
		EXPECT_EQ(delegate(&f.f), 0);
		undelegate(&f.f);
	}
	dput(d);
}
