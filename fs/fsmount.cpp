// The mount calls that work on descriptors: open_tree opens a path, or a
// detached copy of the tree at it, as a path-only file; fsmount makes the
// superblock a context created into such a detached mount; move_mount
// moves a mount, attached or detached, onto a path.  A detached tree lives
// in an anonymous namespace of its own, and the last close of its file
// dissolves it unless it has been attached since.
#include "mount_internal.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/fcntl.h>

namespace {

// A copy of the tree at path in an anonymous namespace of its own, with
// an extra reference for the file that will hold it.
struct vfsmount *open_detached_copy(struct path *path, bool recursive)
{
	struct mnt_namespace *ns = alloc_mnt_ns(current_mnt_ns()->user_ns, true);
	if (IS_ERR(ns))
		return reinterpret_cast<struct vfsmount *>(ns);
	ns->copied = true;
	ns->copied_recursive = recursive;
	ns->copied_from = ns_absolute_name(path);
	namespace_lock();
	struct mount *mnt = __do_loopback(path, recursive);
	if (IS_ERR(mnt)) {
		namespace_unlock();
		free_mnt_ns(ns);
		return reinterpret_cast<struct vfsmount *>(mnt);
	}
	lock_mount_hash();
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt_ns = ns;
		ns->mounts++;
	}
	ns->root = mnt;
	list_add_tail(&ns->list, &mnt->mnt_list);
	mntget(&mnt->mnt);
	unlock_mount_hash();
	namespace_unlock();
	return &mnt->mnt;
}

} // namespace

extern "C" void dissolve_on_fput(struct vfsmount *mnt)
{
	struct mnt_namespace *ns;
	namespace_lock();
	lock_mount_hash();
	ns = real_mount(mnt)->mnt_ns;
	if (ns && ns != MNT_NS_INTERNAL && is_anon_ns(ns))
		umount_tree(real_mount(mnt), UMOUNT_CONNECTED);
	else
		ns = nullptr;
	unlock_mount_hash();
	namespace_unlock();
	if (ns)
		free_mnt_ns(ns);
}

extern "C" long sys_open_tree(int dfd, user_ptr<const char> filename, unsigned int flags)
{
	if (flags & ~(AT_FLAG_EMPTY_PATH | AT_FLAG_NO_AUTOMOUNT | AT_RECURSIVE | AT_FLAG_NO_FOLLOW | OPEN_TREE_CLONE |
		      OPEN_TREE_CLOEXEC))
		return -EINVAL;
	if ((flags & (AT_RECURSIVE | OPEN_TREE_CLONE)) == AT_RECURSIVE)
		return -EINVAL;
	bool detached = flags & OPEN_TREE_CLONE;
	if (detached && !may_mount())
		return -EPERM;
	unsigned int lookup_flags = WALK_AUTOMOUNT | WALK_FOLLOW;
	if (flags & AT_FLAG_NO_FOLLOW)
		lookup_flags &= ~WALK_FOLLOW;
	if (flags & AT_FLAG_NO_AUTOMOUNT)
		lookup_flags &= ~WALK_AUTOMOUNT;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	int fd = get_unused_fd_flags(flags & OPEN_TREE_CLOEXEC ? O_CLOEXEC : 0);
	if (fd < 0)
		return fd;
	struct path path;
	int err = user_path_at(dfd, filename, lookup_flags, &path);
	if (!err && detached) {
		struct vfsmount *mnt = open_detached_copy(&path, flags & AT_RECURSIVE);
		if (IS_ERR(mnt)) {
			err = int(PTR_ERR(mnt));
			path_put(&path);
		} else {
			mntput(path.mnt);
			path.mnt = mnt;
		}
	}
	if (err) {
		put_unused_fd(unsigned(fd));
		return err;
	}
	struct file *file = dentry_open(&path, O_PATH, current_cred());
	if (IS_ERR(file)) {
		if (detached)
			dissolve_on_fput(path.mnt);
		path_put(&path);
		put_unused_fd(unsigned(fd));
		return PTR_ERR(file);
	}
	if (detached)
		file->f_mode |= FM_NEED_UNMOUNT;
	path_put(&path);
	fd_install(unsigned(fd), file);
	return fd;
}

extern "C" long sys_move_mount(int from_dfd, user_ptr<const char> from_pathname, int to_dfd,
			       user_ptr<const char> to_pathname, unsigned int flags)
{
	if (!may_mount())
		return -EPERM;
	if (flags & ~MOVE_MOUNT__MASK)
		return -EINVAL;
	// The target's bits are the source's, four places up.
	static_assert(MOVE_MOUNT_T_SYMLINKS == MOVE_MOUNT_F_SYMLINKS << 4 &&
		      MOVE_MOUNT_T_AUTOMOUNTS == MOVE_MOUNT_F_AUTOMOUNTS << 4 &&
		      MOVE_MOUNT_T_EMPTY_PATH == MOVE_MOUNT_F_EMPTY_PATH << 4);
	auto lookup = [](unsigned int side) {
		unsigned int lf = 0;
		if (side & MOVE_MOUNT_F_SYMLINKS)
			lf |= WALK_FOLLOW;
		if (side & MOVE_MOUNT_F_AUTOMOUNTS)
			lf |= WALK_AUTOMOUNT;
		if (side & MOVE_MOUNT_F_EMPTY_PATH)
			lf |= WALK_EMPTY;
		return lf;
	};
	struct path path;
	int ret = user_path_at(from_dfd, from_pathname, lookup(flags), &path);
	if (ret)
		return ret;
	ovrin::path_ref from(path);
	ret = user_path_at(to_dfd, to_pathname, lookup(flags >> 4), &path);
	if (ret)
		return ret;
	ovrin::path_ref to(path);
	ret = security_move_mount(from.get(), to.get());
	if (ret)
		return ret;
	return do_move_mount(from.get(), to.get());
}

namespace {

// The mount flags an attribute word asks for, or -EINVAL.
int fsmount_flags(unsigned int attr_flags)
{
	if (attr_flags & ~0xFFu)
		return -EINVAL;
	unsigned int mnt_flags = 0;
	if (attr_flags & MOUNT_ATTR_RDONLY)
		mnt_flags |= MOUNT_READONLY;
	if (attr_flags & MOUNT_ATTR_NOSUID)
		mnt_flags |= MOUNT_NOSUID;
	if (attr_flags & MOUNT_ATTR_NODEV)
		mnt_flags |= MOUNT_NODEV;
	if (attr_flags & MOUNT_ATTR_NOEXEC)
		mnt_flags |= MOUNT_NOEXEC;
	if (attr_flags & MOUNT_ATTR_NODIRATIME)
		mnt_flags |= MOUNT_NODIRATIME;
	switch (attr_flags & MOUNT_ATTR__ATIME) {
	case MOUNT_ATTR_RELATIME:
		mnt_flags |= MOUNT_RELATIME;
		break;
	case MOUNT_ATTR_NOATIME:
		mnt_flags |= MOUNT_NOATIME;
		break;
	case MOUNT_ATTR_STRICTATIME:
		break;
	default:
		return -EINVAL;
	}
	return int(mnt_flags);
}

// The created superblock of a context as a detached mount in an anonymous
// namespace of its own, opened path-only so that the last close of the
// file dissolves it; the context is left clean for reconfiguration.
struct file *fsmount_file(struct fs_context *fc, unsigned int mnt_flags)
{
	if (!fc->root)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (mount_too_revealing(fc->root->d_sb, &mnt_flags)) {
		pr_warn("VFS: Mount too revealing\n");
		return static_cast<struct file *>(ERR_PTR(-EPERM));
	}
	if (fc->phase != FS_CONTEXT_AWAITING_MOUNT)
		return static_cast<struct file *>(ERR_PTR(-EBUSY));
	if ((fc->root->d_sb->s_flags & SBF_MANDLOCK) && !may_mandlock())
		return static_cast<struct file *>(ERR_PTR(-EPERM));
	struct path newmount;
	newmount.mnt = vfs_create_mount(fc);
	if (IS_ERR(newmount.mnt))
		return reinterpret_cast<struct file *>(newmount.mnt);
	newmount.dentry = dget(fc->root);
	newmount.mnt->mnt_flags = int(mnt_flags);
	vfs_clean_context(fc);

	struct mnt_namespace *ns = alloc_mnt_ns(current_cred()->user_ns, true);
	if (IS_ERR(ns)) {
		path_put(&newmount);
		return reinterpret_cast<struct file *>(ns);
	}
	struct mount *mnt = real_mount(newmount.mnt);
	lock_mount_hash();
	mnt->mnt_ns = ns;
	ns->root = mnt;
	ns->mounts = 1;
	list_add(&mnt->mnt_list, &ns->list);
	mntget(newmount.mnt);
	unlock_mount_hash();
	struct file *file = dentry_open(&newmount, O_PATH, fc->cred);
	if (IS_ERR(file))
		dissolve_on_fput(newmount.mnt);
	else
		file->f_mode |= FM_NEED_UNMOUNT;
	path_put(&newmount);
	return file;
}

} // namespace

extern "C" long sys_fsmount(int fs_fd, unsigned int flags, unsigned int attr_flags)
{
	if (!may_mount())
		return -EPERM;
	if (flags & ~FSMOUNT_CLOEXEC)
		return -EINVAL;
	int mnt_flags = fsmount_flags(attr_flags);
	if (mnt_flags < 0)
		return mnt_flags;
	ovrin::fd_ref f(fdget(unsigned(fs_fd)));
	if (!f)
		return -EBADF;
	if (f.file()->f_op != &fscontext_fops)
		return -EINVAL;
	auto *fc = static_cast<struct fs_context *>(f.file()->private_data);
	long ret = mutex_lock_interruptible(&fc->uapi_mutex);
	if (ret)
		return ret;
	struct file *file = fsmount_file(fc, unsigned(mnt_flags));
	if (IS_ERR(file)) {
		ret = PTR_ERR(file);
	} else {
		ret = get_unused_fd_flags(flags & FSMOUNT_CLOEXEC ? O_CLOEXEC : 0);
		if (ret >= 0)
			fd_install(unsigned(ret), file);
		else
			fput(file);
	}
	mutex_unlock(&fc->uapi_mutex);
	return ret;
}
