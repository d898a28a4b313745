// Directory entries: creating, linking, removing and renaming names, both
// as the operations file systems and kernel users call on a locked parent
// (vfs_mkdir, vfs_rename, ...) and as the system calls built on them.
// Each follows one pattern: the generic permission rule (may_create,
// may_delete), the file system's operation if it has one, the security
// and notification hooks.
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

bool owner_or_fowner(const struct inode *inode)
{
	return uid_eq(current_cred()->fsuid, inode->i_uid) || capable(CAP_FOWNER);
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

umode_t strip_umask(const struct inode *dir, umode_t mode)
{
	if (dir->i_sb->s_flags & SBF_POSIXACL)
		return mode;
	return umode_t(mode & ~current_umask());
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

bool last_is_norm(int type)
{
	return type == LAST_NORM;
}

// A name that ends in a slash asks for a directory.
bool trailing_slash(const struct qstr *last)
{
	return last->name[last->len] != '\0';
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

extern "C" int vfs_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode,
			 dev_t dev)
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

extern "C" int vfs_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry,
			   const char *oldname)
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

// ---- Preparing a name to create ----

extern "C" struct dentry *filename_create(int dfd, struct filename *name, struct path *path,
					  unsigned int lookup_flags)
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

extern "C" struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path,
					   unsigned int lookup_flags)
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
