// Directory entries as the operations file systems and kernel users call
// on a locked parent: creating, linking, removing and renaming names
// (vfs_mkdir, vfs_rename, ...) and locking the two parents of a rename.
// Each follows one pattern: the generic permission rule (may_create,
// may_delete), the file system's operation if it has one, the security
// and notification hooks. The system calls built on them are in
// namei_dircalls.cpp.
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

extern "C" {
// fs.protected_hardlinks: hard links only to files one could open for
// reading and writing, or owns.
constinit int sysctl_protected_hardlinks = 1;
}

namespace {

bool is_dead_dir(const struct inode *inode)
{
	return inode->i_flags & IFLAG_DEAD;
}

int may_create(struct inode *dir, struct dentry *child)
{
	if (d_really_is_positive(child))
		return -EEXIST;
	if (is_dead_dir(dir))
		return -ENOENT;
	if (!fsuidgid_has_mapping(dir->i_sb))
		return -EOVERFLOW;
	return inode_permission(dir, PERM_WRITE | PERM_EXEC);
}

// In a sticky directory only the victim's owner, the directory's owner or
// a holder of CAP_FOWNER may remove a name.
bool check_sticky(struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & S_ISVTX))
		return false;
	kuid_t fsuid = current_cred()->fsuid;
	if (uid_eq(inode->i_uid, fsuid) || uid_eq(dir->i_uid, fsuid))
		return false;
	return !capable(CAP_FOWNER);
}

int may_delete(struct inode *dir, struct dentry *victim, bool isdir)
{
	if (d_really_is_negative(victim))
		return -ENOENT;
	struct inode *inode = victim->d_inode;
	BUG_ON(victim->d_parent->d_inode != dir);
	// An owner without a mapping could not be told apart afterwards.
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return -EOVERFLOW;
	int error = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (error)
		return error;
	if (dir->i_flags & IFLAG_APPEND)
		return -EPERM;
	if (check_sticky(dir, inode) || (inode->i_flags & (IFLAG_APPEND | IFLAG_IMMUTABLE | IFLAG_SWAPFILE)))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (is_dead_dir(dir))
		return -ENOENT;
	if (victim->d_flags & DENTRY_SILLY_RENAMED)
		return -EBUSY;
	return 0;
}

// The set-group-ID bit of a new non-directory in a set-group-ID
// directory stays only for a member of the group or CAP_FSETID.
umode_t prepare_mode(const struct inode *dir, umode_t mode, umode_t mask, umode_t type)
{
	if ((mode & S_ISGID) && !S_ISDIR(mode) && (dir->i_mode & S_ISGID) && (mode & S_IXGRP) &&
	    !gid_eq(current_cred()->fsgid, dir->i_gid) && !capable(CAP_FSETID))
		mode &= ~S_ISGID;
	mode = strip_umask(dir, mode);
	return umode_t((mode & mask & 07777) | (type & S_IFMT));
}

// The name is gone: the delete event, with the inode kept alive across it.
void d_delete_notify(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	ihold(inode);
	audit_inode_child(dir, dentry, 3);
	fsnotify_delete(dir, inode, dentry);
	d_delete(dentry);
	iput(inode);
}

} // namespace

extern "C" int vfs_create(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode,
			  bool want_excl)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode = prepare_mode(dir, mode, S_IALLUGO, S_IFREG);
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = dir->i_op->create(&init_user_ns, dir, dentry, mode, want_excl);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

extern "C" int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg)
{
	struct inode *dir = dentry->d_parent->d_inode;
	int error = may_create(dir, dentry);
	if (error)
		return error;
	mode = umode_t((mode & S_IALLUGO) | S_IFREG);
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = f(dentry, mode, arg);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

extern "C" int vfs_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	bool is_whiteout = S_ISCHR(mode) && dev == 0;
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !is_whiteout) {
		if (!capable(CAP_MKNOD))
			return -EPERM;
		error = devcgroup_check_permission(S_ISBLK(mode) ? DEVCG_DEV_BLOCK : DEVCG_DEV_CHAR, MAJOR(dev),
						   MINOR(dev), DEVCG_ACC_MKNOD);
		if (error)
			return error;
	}
	if (!dir->i_op->mknod)
		return -EPERM;
	mode = prepare_mode(dir, mode, mode, mode);
	error = security_inode_mknod(dir, dentry, mode, dev);
	if (error)
		return error;
	error = dir->i_op->mknod(&init_user_ns, dir, dentry, mode, dev);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

extern "C" int vfs_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = security_inode_symlink(dir, dentry, oldname);
	if (error)
		return error;
	error = dir->i_op->symlink(&init_user_ns, dir, dentry, oldname);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

extern "C" int vfs_mkdir(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode = prepare_mode(dir, mode, S_IRWXUGO | S_ISVTX, 0);
	error = security_inode_mkdir(dir, dentry, mode);
	if (error)
		return error;
	unsigned int max_links = dir->i_sb->s_max_links;
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	error = dir->i_op->mkdir(&init_user_ns, dir, dentry, mode);
	if (!error)
		fsnotify_mkdir(dir, dentry);
	return error;
}

extern "C" int vfs_link(struct dentry *old_dentry, struct user_namespace *, struct inode *dir,
			struct dentry *new_dentry, struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	if (!inode)
		return -ENOENT;
	int error = may_create(dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (inode->i_flags & (IFLAG_APPEND | IFLAG_IMMUTABLE))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	error = security_inode_link(old_dentry, dir, new_dentry);
	if (error)
		return error;
	inode_lock(inode);
	unsigned int max_links = dir->i_sb->s_max_links;
	if (inode->i_nlink == 0 && !(inode->i_state & I_TMPFILE_LINKABLE))
		error = -ENOENT;
	else if (max_links && inode->i_nlink >= max_links)
		error = -EMLINK;
	else if (!(error = try_break_deleg(inode, delegated_inode)))
		error = dir->i_op->link(old_dentry, dir, new_dentry);
	if (!error && (inode->i_state & I_TMPFILE_LINKABLE))
		inode->i_state &= ~I_TMPFILE_LINKABLE;
	inode_unlock(inode);
	if (!error)
		fsnotify_link(dir, inode, new_dentry);
	return error;
}

extern "C" int vfs_unlink(struct user_namespace *, struct inode *dir, struct dentry *dentry,
			  struct inode **delegated_inode)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(dir, dentry, false);
	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;
	inode_lock(target);
	if (is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else if (!(error = security_inode_unlink(dir, dentry)) &&
		   !(error = try_break_deleg(target, delegated_inode))) {
		error = dir->i_op->unlink(dir, dentry);
		if (!error) {
			dont_mount(dentry);
			detach_mounts(dentry);
		}
	}
	inode_unlock(target);
	if (!error)
		d_delete_notify(dir, dentry);
	return error;
}

extern "C" int vfs_rmdir(struct user_namespace *, struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(dir, dentry, true);
	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;
	dget(dentry);
	struct inode *inode = dentry->d_inode;
	inode_lock(inode);
	if (is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else if (!(error = security_inode_rmdir(dir, dentry))) {
		error = dir->i_op->rmdir(dir, dentry);
		if (!error) {
			shrink_dcache_parent(dentry);
			inode->i_flags |= IFLAG_DEAD;
			dont_mount(dentry);
			detach_mounts(dentry);
		}
	}
	inode_unlock(inode);
	if (!error)
		d_delete_notify(dir, dentry);
	dput(dentry);
	return error;
}

extern "C" int vfs_rename(struct renamedata *rd)
{
	struct inode *old_dir = rd->old_dir, *new_dir = rd->new_dir;
	struct dentry *old_dentry = rd->old_dentry, *new_dentry = rd->new_dentry;
	unsigned int flags = rd->flags;
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool is_dir = d_is_dir(old_dentry);
	bool new_is_dir = false;
	unsigned int max_links = new_dir->i_sb->s_max_links;
	int error;

	if (source == target)
		return 0;
	error = may_delete(old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		error = may_delete(new_dir, new_dentry, (flags & RENAMEF_EXCHANGE) ? new_is_dir : is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;
	error = security_inode_rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		return error;
	// A directory moving to another parent rewrites its "..".
	if (new_dir != old_dir) {
		if (is_dir) {
			error = inode_permission(source, PERM_WRITE);
			if (error)
				return error;
		}
		if ((flags & RENAMEF_EXCHANGE) && new_is_dir) {
			error = inode_permission(target, PERM_WRITE);
			if (error)
				return error;
		}
	}

	struct name_snapshot old_name;
	take_dentry_name_snapshot(&old_name, old_dentry);
	dget(new_dentry);
	bool lock_old = new_dir != old_dir;
	bool lock_new = new_dir != old_dir || !(flags & RENAMEF_EXCHANGE);
	if (is_dir) {
		if (lock_old)
			inode_lock(source);
		if (target && (!new_is_dir || lock_new))
			inode_lock(target);
	} else if (new_is_dir) {
		if (lock_new)
			inode_lock(target);
		inode_lock(source);
	} else {
		inode_lock(source);
		if (target)
			inode_lock(target);
	}

	error = -EBUSY;
	if (is_local_mountpoint(old_dentry) || is_local_mountpoint(new_dentry))
		goto out;
	if (max_links && new_dir != old_dir) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if ((flags & RENAMEF_EXCHANGE) && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	if (!is_dir) {
		error = try_break_deleg(source, rd->delegated_inode);
		if (error)
			goto out;
	}
	if (target && !new_is_dir) {
		error = try_break_deleg(target, rd->delegated_inode);
		if (error)
			goto out;
	}
	error = old_dir->i_op->rename(&init_user_ns, old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;
	if (!(flags & RENAMEF_EXCHANGE) && target) {
		if (is_dir) {
			shrink_dcache_parent(new_dentry);
			target->i_flags |= IFLAG_DEAD;
		}
		dont_mount(new_dentry);
		detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FSTYPE_RENAME_DOES_MOVE)) {
		if (!(flags & RENAMEF_EXCHANGE))
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (!is_dir || lock_old)
		inode_unlock(source);
	if (target && (!new_is_dir || lock_new))
		inode_unlock(target);
	dput(new_dentry);
	if (!error) {
		fsnotify_move(old_dir, new_dir, &old_name.name, is_dir, !(flags & RENAMEF_EXCHANGE) ? target : nullptr,
			      old_dentry);
		if (flags & RENAMEF_EXCHANGE)
			fsnotify_move(new_dir, old_dir, &old_dentry->d_name, new_is_dir, nullptr, new_dentry);
	}
	release_dentry_name_snapshot(&old_name);
	return error;
}

extern "C" struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
{
	if (p1 == p2) {
		inode_lock(p1->d_inode);
		return nullptr;
	}
	mutex_lock(&p1->d_sb->s_vfs_rename_mutex);
	struct dentry *p = d_ancestor(p2, p1);
	if (p) {
		inode_lock(p2->d_inode);
		inode_lock(p1->d_inode);
		return p;
	}
	p = d_ancestor(p1, p2);
	inode_lock(p1->d_inode);
	inode_lock(p2->d_inode);
	return p;
}

extern "C" void unlock_rename(struct dentry *p1, struct dentry *p2)
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		mutex_unlock(&p1->d_sb->s_vfs_rename_mutex);
	}
}
