// A mounted ramfs for a test, with the operations the tests need before
// the directory-entry calls exist: names made and removed through the
// directory's own operations, files opened on a dentry, and the caller's
// identity changed for a while.
#pragma once

#include "../image/image.h"
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/ramfs.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace ramfs_test {

// A ramfs mounted with the given options (may be NULL) and unmounted at
// the end of the test.
struct mounted {
	struct vfsmount *mnt;
	int error = 0;

	explicit mounted(const char *options = nullptr)
	{
		char buf[64] = "";
		if (options)
			strscpy(buf, options, sizeof(buf));
		mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", options ? buf : nullptr);
		if (IS_ERR(mnt)) {
			error = int(PTR_ERR(mnt));
			mnt = nullptr;
		}
	}
	~mounted()
	{
		if (!mnt)
			return;
		// The boot task is a kernel thread: the files a case let go and
		// the mount's last reference are released by work items, which
		// would otherwise run inside some later case.  Both run here.
		flush_delayed_fput();
		kern_unmount(mnt);
		flush_scheduled_work();
	}
	mounted(const mounted &) = delete;

	struct dentry *root() const { return mnt->mnt_root; }
	struct super_block *sb() const { return mnt->mnt_sb; }
	struct path path(struct dentry *d) const { return {mnt, d}; }
};

// Makes name in dir with the mode's type through the directory's
// operations; the dentry with the caller's reference, or an error pointer.
inline struct dentry *make(struct dentry *dir, const char *name, umode_t mode, const char *target = nullptr)
{
	struct dentry *d = lookup_one_len(name, dir, int(strlen(name)));
	if (IS_ERR(d))
		return d;
	struct inode *di = d_inode(dir);
	int err;
	if (S_ISDIR(mode))
		err = di->i_op->mkdir(nullptr, di, d, umode_t(mode & 07777));
	else if (S_ISREG(mode))
		err = di->i_op->create(nullptr, di, d, mode, false);
	else if (S_ISLNK(mode))
		err = di->i_op->symlink(nullptr, di, d, target);
	else
		err = di->i_op->mknod(nullptr, di, d, mode, 0);
	if (err) {
		dput(d);
		return static_cast<struct dentry *>(ERR_PTR(err));
	}
	return d;
}

// Removes what make made and drops the caller's reference.
inline int remove(struct dentry *dir, struct dentry *d)
{
	struct inode *di = d_inode(dir);
	int err = d_is_dir(d) ? di->i_op->rmdir(di, d) : di->i_op->unlink(di, d);
	if (!err)
		d_delete(d);
	dput(d);
	return err;
}

// An open file on a dentry of the mount, set up as the open path would.
struct open_file {
	struct file f = {};
	explicit open_file(const mounted &m, struct dentry *d, fmode_t mode = FMODE_READ | FMODE_WRITE)
	{
		struct inode *inode = d_inode(d);
		f.f_path = m.path(d);
		f.f_inode = inode;
		f.f_mapping = inode->i_mapping;
		f.f_op = inode->i_fop;
		f.f_mode = mode | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
		f.f_flags = O_LARGEFILE;
		f.f_ra.ra_pages = 32;
		f.f_ra.prev_pos = -1;
		atomic_long_set(&f.f_count, 1);
		spin_lock_init(&f.f_lock);
		if (f.f_op && f.f_op->open)
			BUG_ON(f.f_op->open(inode, &f));
	}
	~open_file()
	{
		if (f.f_op && f.f_op->release)
			f.f_op->release(f.f_inode, &f);
	}
	open_file(const open_file &) = delete;
};

// Runs body as file-system user uid and group gid, with the capabilities
// caps in the credentials and without those in the capable() check of
// the stand-in.
template <class F>
void as_user(unsigned int uid, unsigned int gid, u64 caps, F body)
{
	struct cred *c = prepare_creds();
	BUG_ON(!c);
	c->fsuid = {uid};
	c->fsgid = {gid};
	c->cap_effective = {caps};
	const struct cred *old = override_creds(c);
	unsigned long long denied = stub_caps_denied;
	stub_caps_denied = ~caps;
	body();
	stub_caps_denied = denied;
	revert_creds(old);
	put_cred(c);
}

} // namespace ramfs_test
