// The system calls that make and remove directory entries: mknodat,
// mkdirat, symlinkat, linkat, renameat2, unlinkat and rmdir, with the
// preparation of a name to create (filename_create and its users) and
// the hard-link rule (may_linkat) that fs.protected_hardlinks turns on.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/device_cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/fsnotify.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <ovrin/init.h>

#include "namei_internal.h"
#include "namei_dir_internal.h"

// ---- Preparing a name to create ----

extern "C" struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags)
{
	struct qstr last;
	int type;
	bool want_dir = lookup_flags & WALK_DIRECTORY;
	lookup_flags &= WALK_REVAL;
	name = filename_parentat(dfd, name, lookup_flags, path, &last, &type);
	if (IS_ERR(name))
		return reinterpret_cast<struct dentry *>(name);
	struct dentry *dentry = static_cast<struct dentry *>(ERR_PTR(-EEXIST));
	if (!last_is_norm(type)) {
		path_put(path);
		putname(name);
		return dentry;
	}
	// A read-only mount is reported only once the name is known to be
	// free: creating over an existing name says -EEXIST first.
	int err2 = mnt_want_write(path->mnt);
	inode_lock(path->dentry->d_inode);
	dentry = __lookup_hash(&last, path->dentry, lookup_flags | WALK_CREATE | WALK_EXCLUSIVE);
	if (IS_ERR(dentry))
		goto unlock;
	if (d_really_is_positive(dentry)) {
		dput(dentry);
		dentry = static_cast<struct dentry *>(ERR_PTR(-EEXIST));
		goto unlock;
	}
	if (unlikely(!want_dir && trailing_slash(&last))) {
		dput(dentry);
		dentry = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
		goto unlock;
	}
	if (unlikely(err2)) {
		dput(dentry);
		dentry = static_cast<struct dentry *>(ERR_PTR(err2));
		goto unlock;
	}
	putname(name);
	return dentry;
unlock:
	inode_unlock(path->dentry->d_inode);
	if (!err2)
		mnt_drop_write(path->mnt);
	path_put(path);
	putname(name);
	return dentry;
}

extern "C" struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags)
{
	return filename_create(dfd, getname_kernel(pathname), path, lookup_flags);
}

extern "C" struct dentry *user_path_create(int dfd, user_ptr<const char> pathname, struct path *path,
					   unsigned int lookup_flags)
{
	return filename_create(dfd, getname(pathname), path, lookup_flags);
}

extern "C" void done_path_create(struct path *path, struct dentry *dentry)
{
	dput(dentry);
	inode_unlock(path->dentry->d_inode);
	mnt_drop_write(path->mnt);
	path_put(path);
}

// ---- The calls ----

extern "C" int may_mknod(umode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
	case 0:
		return 0;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

namespace {

int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev)
{
	int error = may_mknod(mode);
	if (error || IS_ERR(name)) {
		putname(name);
		return error ? error : int(PTR_ERR(name));
	}
	unsigned int lookup_flags = 0;
retry:
	struct path path;
	name->refcnt++; // kept for a retry
	struct dentry *dentry = filename_create(dfd, name, &path, lookup_flags);
	if (IS_ERR(dentry)) {
		putname(name);
		return int(PTR_ERR(dentry));
	}
	struct inode *dir = path.dentry->d_inode;
	error = security_path_mknod(&path, dentry, strip_umask(dir, mode), dev);
	if (error)
		goto out;
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
		error = vfs_create(&init_user_ns, dir, dentry, mode, true);
		break;
	case S_IFCHR:
	case S_IFBLK:
		error = vfs_mknod(&init_user_ns, dir, dentry, mode, new_decode_dev(dev));
		break;
	default:
		error = vfs_mknod(&init_user_ns, dir, dentry, mode, 0);
		break;
	}
out:
	done_path_create(&path, dentry);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	putname(name);
	return error;
}

int do_mkdirat(int dfd, struct filename *name, umode_t mode)
{
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	unsigned int lookup_flags = WALK_DIRECTORY;
	int error;
retry:
	struct path path;
	name->refcnt++; // kept for a retry
	struct dentry *dentry = filename_create(dfd, name, &path, lookup_flags);
	if (IS_ERR(dentry)) {
		putname(name);
		return int(PTR_ERR(dentry));
	}
	error = security_path_mkdir(&path, dentry, strip_umask(path.dentry->d_inode, mode));
	if (!error)
		error = vfs_mkdir(&init_user_ns, path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	putname(name);
	return error;
}

int do_symlinkat(struct filename *from, int newdfd, struct filename *to)
{
	if (IS_ERR(from) || IS_ERR(to)) {
		int error = int(PTR_ERR(IS_ERR(from) ? from : to));
		putname(to);
		putname(from);
		return error;
	}
	unsigned int lookup_flags = 0;
	int error;
retry:
	struct path path;
	to->refcnt++; // kept for a retry
	struct dentry *dentry = filename_create(newdfd, to, &path, lookup_flags);
	if (IS_ERR(dentry)) {
		putname(to);
		putname(from);
		return int(PTR_ERR(dentry));
	}
	error = security_path_symlink(&path, dentry, from->name);
	if (!error)
		error = vfs_symlink(&init_user_ns, path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	putname(to);
	putname(from);
	return error;
}

} // namespace

extern "C" int may_linkat(const struct path *link)
{
	struct inode *inode = link->dentry->d_inode;
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return -EOVERFLOW;
	if (!sysctl_protected_hardlinks)
		return 0;
	// A safe source: a regular file one could open for reading and
	// writing, not set-user-ID, not set-group-ID and group-executable.
	if (S_ISREG(inode->i_mode) && !(inode->i_mode & S_ISUID) &&
	    (inode->i_mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP) &&
	    !inode_permission(inode, PERM_READ | PERM_WRITE))
		return 0;
	if (owner_or_fowner(inode))
		return 0;
	audit_log_path_denied(AUDIT_REC_ANOM_LINK, "linkat");
	return -EPERM;
}

namespace {

int do_linkat(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname, int flags)
{
	if (flags & ~(AT_FLAG_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;
	unsigned int how = 0;
	if (flags & AT_FLAG_EMPTY_PATH) {
		if (!capable(CAP_DAC_READ_SEARCH))
			return -ENOENT;
		how = WALK_EMPTY;
	}
	if (flags & AT_FLAG_FOLLOW)
		how |= WALK_FOLLOW;
	struct path old_path, new_path;
	struct inode *delegated_inode = nullptr;
	int error;
retry:
	error = user_path_at(olddfd, oldname, how, &old_path);
	if (error)
		return error;
	struct dentry *new_dentry = user_path_create(newdfd, newname, &new_path, how & WALK_REVAL);
	error = int(PTR_ERR(new_dentry));
	if (IS_ERR(new_dentry))
		goto out;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = may_linkat(&old_path);
	if (!error)
		error = security_path_link(old_path.dentry, &new_path, new_dentry);
	if (!error)
		error = vfs_link(old_path.dentry, &init_user_ns, new_path.dentry->d_inode, new_dentry,
				 &delegated_inode);
out_dput:
	done_path_create(&new_path, new_dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&old_path);
			goto retry;
		}
	}
	if (error == -ESTALE && !(how & WALK_REVAL)) {
		path_put(&old_path);
		how |= WALK_REVAL;
		goto retry;
	}
out:
	path_put(&old_path);
	return error;
}

} // namespace

extern "C" int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags)
{
	struct path old_path, new_path;
	struct qstr old_last, new_last;
	int old_type, new_type;
	unsigned int lookup_flags = 0, target_flags = WALK_RENAME_TARGET;
	struct dentry *old_dentry, *new_dentry, *trap;
	struct inode *delegated_inode = nullptr;
	int error = -EINVAL;

	if ((flags & ~(RENAMEF_NOREPLACE | RENAMEF_EXCHANGE | RENAMEF_WHITEOUT)) ||
	    ((flags & (RENAMEF_NOREPLACE | RENAMEF_WHITEOUT)) && (flags & RENAMEF_EXCHANGE)))
		goto put_names;
	if (flags & RENAMEF_EXCHANGE)
		target_flags = 0;
retry:
	from = filename_parentat(olddfd, from, lookup_flags, &old_path, &old_last, &old_type);
	if (IS_ERR(from)) {
		error = int(PTR_ERR(from));
		from = nullptr;
		goto put_names;
	}
	to = filename_parentat(newdfd, to, lookup_flags, &new_path, &new_last, &new_type);
	if (IS_ERR(to)) {
		error = int(PTR_ERR(to));
		to = nullptr;
		goto exit1;
	}
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto exit2;
	error = -EBUSY;
	if (!last_is_norm(old_type))
		goto exit2;
	if (flags & RENAMEF_NOREPLACE)
		error = -EEXIST;
	if (!last_is_norm(new_type))
		goto exit2;
	error = mnt_want_write(old_path.mnt);
	if (error)
		goto exit2;

	trap = lock_rename(new_path.dentry, old_path.dentry);
	old_dentry = __lookup_hash(&old_last, old_path.dentry, lookup_flags);
	error = int(PTR_ERR(old_dentry));
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (d_really_is_negative(old_dentry))
		goto exit4;
	new_dentry = __lookup_hash(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = int(PTR_ERR(new_dentry));
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -EEXIST;
	if ((flags & RENAMEF_NOREPLACE) && d_really_is_positive(new_dentry))
		goto exit5;
	if (flags & RENAMEF_EXCHANGE) {
		error = -ENOENT;
		if (d_really_is_negative(new_dentry))
			goto exit5;
		if (!d_is_dir(new_dentry)) {
			error = -ENOTDIR;
			if (trailing_slash(&new_last))
				goto exit5;
		}
	}
	if (!d_is_dir(old_dentry)) {
		error = -ENOTDIR;
		if (trailing_slash(&old_last))
			goto exit5;
		if (!(flags & RENAMEF_EXCHANGE) && trailing_slash(&new_last))
			goto exit5;
	}
	// A directory may not move below itself, nor replace an ancestor.
	error = -EINVAL;
	if (old_dentry == trap)
		goto exit5;
	if (!(flags & RENAMEF_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto exit5;
	error = security_path_rename(&old_path, old_dentry, &new_path, new_dentry, flags);
	if (error)
		goto exit5;
	{
		struct renamedata rd = {
			.old_dir = old_path.dentry->d_inode,
			.old_dentry = old_dentry,
			.new_dir = new_path.dentry->d_inode,
			.new_dentry = new_dentry,
			.delegated_inode = &delegated_inode,
			.flags = flags,
		};
		error = vfs_rename(&rd);
	}
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_path.dentry, old_path.dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			mnt_drop_write(old_path.mnt);
			path_put(&new_path);
			path_put(&old_path);
			goto retry;
		}
	}
	mnt_drop_write(old_path.mnt);
exit2:
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		path_put(&new_path);
		path_put(&old_path);
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	path_put(&new_path);
exit1:
	path_put(&old_path);
put_names:
	if (from)
		putname(from); // an error pointer is let be
	if (to)
		putname(to);
	return error;
}

namespace {

// What a last component that is not an ordinary name means for a removal.
int removal_type_error(int type, bool dir)
{
	if (!dir)
		return last_is_norm(type) ? 0 : -EISDIR;
	switch (type) {
	case LAST_DOTDOT:
		return -ENOTEMPTY;
	case LAST_DOT:
		return -EINVAL;
	case LAST_ROOT:
		return -EBUSY;
	}
	return 0;
}

// unlink and rmdir: the parent locked, the name looked up, the removal;
// an unlinked inode's last reference goes after the parent is unlocked.
int remove_name(int dfd, struct filename *name, bool dir)
{
	struct path path;
	struct qstr last;
	int type;
	unsigned int lookup_flags = 0;
	struct inode *delegated_inode = nullptr;
	int error;
retry:
	name = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	error = removal_type_error(type, dir);
	if (!error)
		error = mnt_want_write(path.mnt);
	if (!error) {
		struct inode *victim = nullptr;
		inode_lock(path.dentry->d_inode);
		struct dentry *dentry = __lookup_hash(&last, path.dentry, lookup_flags);
		error = int(PTR_ERR(dentry));
		if (!IS_ERR(dentry)) {
			if (d_really_is_negative(dentry)) {
				error = -ENOENT;
			} else if (dir) {
				error = security_path_rmdir(&path, dentry);
				if (!error)
					error = vfs_rmdir(&init_user_ns, path.dentry->d_inode, dentry);
			} else if (trailing_slash(&last)) {
				error = d_is_dir(dentry) ? -EISDIR : -ENOTDIR;
			} else if (!(error = security_path_unlink(&path, dentry))) {
				victim = dentry->d_inode;
				ihold(victim);
				error = vfs_unlink(&init_user_ns, path.dentry->d_inode, dentry, &delegated_inode);
			}
			dput(dentry);
		}
		inode_unlock(path.dentry->d_inode);
		if (victim)
			iput(victim);
		mnt_drop_write(path.mnt);
	}
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&path);
			goto retry;
		}
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	putname(name);
	return error;
}

} // namespace

extern "C" int do_unlinkat(int dfd, struct filename *name)
{
	return remove_name(dfd, name, false);
}

extern "C" int do_rmdir(int dfd, struct filename *name)
{
	return remove_name(dfd, name, true);
}

extern "C" long sys_mknodat(int dfd, user_ptr<const char> filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(dfd, getname(filename), mode, dev);
}

extern "C" long sys_mknod(user_ptr<const char> filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(DIRFD_CWD, getname(filename), mode, dev);
}

extern "C" long sys_mkdirat(int dfd, user_ptr<const char> pathname, umode_t mode)
{
	return do_mkdirat(dfd, getname(pathname), mode);
}

extern "C" long sys_mkdir(user_ptr<const char> pathname, umode_t mode)
{
	return do_mkdirat(DIRFD_CWD, getname(pathname), mode);
}

extern "C" long sys_rmdir(user_ptr<const char> pathname)
{
	return do_rmdir(DIRFD_CWD, getname(pathname));
}

extern "C" long sys_unlinkat(int dfd, user_ptr<const char> pathname, int flag)
{
	if (flag & ~AT_FLAG_REMOVEDIR)
		return -EINVAL;
	if (flag & AT_FLAG_REMOVEDIR)
		return do_rmdir(dfd, getname(pathname));
	return do_unlinkat(dfd, getname(pathname));
}

extern "C" long sys_unlink(user_ptr<const char> pathname)
{
	return do_unlinkat(DIRFD_CWD, getname(pathname));
}

extern "C" long sys_symlinkat(user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname)
{
	return do_symlinkat(getname(oldname), newdfd, getname(newname));
}

extern "C" long sys_symlink(user_ptr<const char> oldname, user_ptr<const char> newname)
{
	return do_symlinkat(getname(oldname), DIRFD_CWD, getname(newname));
}

extern "C" long sys_linkat(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname,
			   int flags)
{
	return do_linkat(olddfd, oldname, newdfd, newname, flags);
}

extern "C" long sys_link(user_ptr<const char> oldname, user_ptr<const char> newname)
{
	return do_linkat(DIRFD_CWD, oldname, DIRFD_CWD, newname, 0);
}

extern "C" long sys_renameat2(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname,
			      unsigned int flags)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), flags);
}

extern "C" long sys_renameat(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), 0);
}

extern "C" long sys_rename(user_ptr<const char> oldname, user_ptr<const char> newname)
{
	return do_renameat2(DIRFD_CWD, getname(oldname), DIRFD_CWD, getname(newname), 0);
}
