// tfs mounted over the start-up root for the length of a test and made
// the task's root and working directory ("/" is its root, "/dir" and
// "/dir/sub" its directories); both are put back afterwards.
#pragma once

#include "tfs.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/fs_struct.h>

namespace tfs {
// Internal to each test file: a shared inline copy would drop the
// warning-table entries of all but one.
namespace {

struct mounted {
	tfs::registered reg;
	struct vfsmount *mnt;
	struct dentry *dir, *sub, *file;
	struct path saved_root, saved_pwd;
	// What grafting it gave (0).
	int error;

	mounted()
	{
		get_fs_root(&init_fs, &saved_root);
		get_fs_pwd(&init_fs, &saved_pwd);
		mnt = tfs::mount();
		struct path root = init_fs.root;
		error = graft_mount(mntget(mnt), &root);
		// Names resolve from it: a mount on the root itself is only
		// seen from its own root.
		struct path top = {mnt, mnt->mnt_root};
		set_fs_root(&init_fs, &top);
		set_fs_pwd(&init_fs, &top);
		dir = tfs::walk(mnt->mnt_root, "dir");
		sub = tfs::walk(dir, "sub");
		file = tfs::walk(dir, "file");
	}

	~mounted()
	{
		set_fs_root(&init_fs, &saved_root);
		set_fs_pwd(&init_fs, &saved_pwd);
		path_put(&saved_root);
		path_put(&saved_pwd);
		dput(file);
		dput(sub);
		dput(dir);
		// The tree goes whole, with whatever a test left mounted on it.
		namespace_lock();
		lock_mount_hash();
		if (real_mount(mnt)->mnt_ns)
			umount_tree(real_mount(mnt), UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
		mntput(mnt);
		flush_work(&delayed_mntput_work);
	}

	struct path at(struct dentry *d) const { return {mnt, d}; }
};

} // namespace
} // namespace tfs
