// Opening by name: the last component looked up or created under the
// directory's lock, the open-time checks and the open itself, after the
// walk that reached the directory (namei.cpp, namei_walk.cpp).
#include <ovrin/audit.h>
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fsnotify.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>
#include <ovrin/init.h>

#include "mount_internal.h"
#include "open_internal.h"
#include "namei_internal.h"

// ---- Opening by name ----

constinit int sysctl_protected_fifos = 0;
constinit int sysctl_protected_regular = 0;

namespace {

bool d_is_reg(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_REGULAR;
}

bool owner_or_capable(const struct inode *inode)
{
	return uid_eq(current_cred()->fsuid, inode->i_uid) || capable_over_inode(CAP_FOWNER);
}

int may_o_create(const struct path *dir, struct dentry *dentry, umode_t mode)
{
	int error = security_path_mknod(dir, dentry, mode, 0);
	if (error)
		return error;
	if (!fsuidgid_has_mapping(dir->dentry->d_sb))
		return -EOVERFLOW;
	error = inode_permission(dir->dentry->d_inode, PERM_WRITE | PERM_EXEC);
	if (error)
		return error;
	return security_inode_create(dir->dentry->d_inode, dentry, mode);
}

// The creation mode with the umask applied, unless the file system keeps
// access lists (which apply their own default).
umode_t prepare_mode(struct inode *dir, umode_t mode)
{
	if (!(dir->i_sb->s_flags & SBF_POSIXACL))
		mode &= umode_t(~current_umask());
	return mode;
}

// The sticky-directory rule for an existing FIFO or regular file opened
// with OPEN_CREATE.
int may_create_in_sticky(umode_t dir_mode, kuid_t dir_uid, struct inode *const inode)
{
	if ((!sysctl_protected_fifos && S_ISFIFO(inode->i_mode)) ||
	    (!sysctl_protected_regular && S_ISREG(inode->i_mode)) || likely(!(dir_mode & S_ISVTX)) ||
	    uid_eq(inode->i_uid, dir_uid) || uid_eq(current_cred()->fsuid, inode->i_uid))
		return 0;
	if (likely(dir_mode & 0002) ||
	    (dir_mode & 0020 && ((sysctl_protected_fifos >= 2 && S_ISFIFO(inode->i_mode)) ||
				 (sysctl_protected_regular >= 2 && S_ISREG(inode->i_mode))))) {
		audit_log_path_denied(AUDIT_REC_ANOM_CREAT,
				      S_ISFIFO(inode->i_mode) ? "sticky_create_fifo" : "sticky_create_regular");
		return -EACCES;
	}
	return 0;
}

int handle_truncate(struct file *filp)
{
	const struct path *path = &filp->f_path;
	struct inode *inode = path->dentry->d_inode;
	int error = get_write_access(inode);
	if (error)
		return error;
	error = locks_verify_locked(filp);
	if (!error)
		error = security_path_truncate(path);
	if (!error)
		error = do_truncate(path->dentry, 0, IA_MTIME | IA_CTIME | IA_OPEN, filp);
	put_write_access(inode);
	return error;
}

// A file system's combined look-up, create and open.
struct dentry *atomic_open(struct nameidata *nd, struct dentry *dentry, struct file *file, int open_flag, umode_t mode)
{
	struct dentry *const DENTRY_NOT_SET = reinterpret_cast<struct dentry *>(-1L);
	struct inode *dir = nd->path.dentry->d_inode;
	if (nd->flags & WALK_DIRECTORY)
		open_flag |= int(OPEN_DIRECTORY);
	file->f_path.dentry = DENTRY_NOT_SET;
	file->f_path.mnt = nd->path.mnt;
	unsigned int flags = unsigned(open_flag);
	if ((flags & OPEN_ACCESS_MASK) == 3)
		flags = (flags & ~OPEN_ACCESS_MASK) | O_RDWR;
	int error = dir->i_op->atomic_open(dir, dentry, file, flags, mode);
	if (d_in_lookup(dentry))
		__d_lookup_done(dentry);
	if (!error) {
		if (file->f_mode & FM_OPENED) {
			if (unlikely(dentry != file->f_path.dentry)) {
				dput(dentry);
				dentry = dget(file->f_path.dentry);
			}
		} else if (WARN_ON(file->f_path.dentry == DENTRY_NOT_SET)) {
			error = -EIO;
		} else {
			if (file->f_path.dentry) {
				dput(dentry);
				dentry = file->f_path.dentry;
			}
			if (unlikely(d_is_negative(dentry)))
				error = -ENOENT;
		}
	}
	if (error) {
		dput(dentry);
		dentry = err_ptr<struct dentry>(error);
	}
	return dentry;
}

// The last component under the directory's lock: looked up, and created
// when asked and allowed.
struct dentry *lookup_open(struct nameidata *nd, struct file *file, const struct open_flags *op, bool got_write)
{
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	int open_flag = op->open_flag;
	int error, create_error = 0;
	umode_t mode = op->mode;

	if (unlikely(dir_inode->i_flags & IFLAG_DEAD))
		return err_ptr<struct dentry>(-ENOENT);
	file->f_mode &= ~FM_CREATED;
	struct wait_queue_head wq;
	init_waitqueue_head(&wq);
	struct dentry *dentry = d_lookup(dir, &nd->last);
	for (;;) {
		if (!dentry) {
			dentry = d_alloc_parallel(dir, &nd->last, &wq);
			if (IS_ERR(dentry))
				return dentry;
		}
		if (d_in_lookup(dentry))
			break;
		error = d_revalidate(dentry, nd->flags);
		if (likely(error > 0))
			break;
		if (error)
			goto out_dput;
		d_invalidate(dentry);
		dput(dentry);
		dentry = nullptr;
	}
	if (dentry->d_inode)
		return dentry;

	if (unlikely(!got_write))
		open_flag &= ~int(OPEN_TRUNCATE);
	if (open_flag & int(OPEN_CREATE)) {
		if (open_flag & int(OPEN_EXCLUSIVE))
			open_flag &= ~int(OPEN_TRUNCATE);
		mode = prepare_mode(dir_inode, mode);
		create_error = likely(got_write) ? may_o_create(&nd->path, dentry, mode) : -EROFS;
	}
	if (create_error)
		open_flag &= ~int(OPEN_CREATE);
	if (dir_inode->i_op->atomic_open) {
		dentry = atomic_open(nd, dentry, file, open_flag, mode);
		if (unlikely(create_error) && dentry == err_ptr<struct dentry>(-ENOENT))
			dentry = err_ptr<struct dentry>(create_error);
		return dentry;
	}
	if (d_in_lookup(dentry)) {
		struct dentry *res = dir_inode->i_op->lookup(dir_inode, dentry, nd->flags);
		if (d_in_lookup(dentry))
			__d_lookup_done(dentry);
		if (unlikely(res)) {
			if (IS_ERR(res)) {
				error = int(PTR_ERR(res));
				goto out_dput;
			}
			dput(dentry);
			dentry = res;
		}
	}
	if (!dentry->d_inode && (open_flag & int(OPEN_CREATE))) {
		file->f_mode |= FM_CREATED;
		if (!dir_inode->i_op->create) {
			error = -EACCES;
			goto out_dput;
		}
		error = dir_inode->i_op->create(&init_user_ns, dir_inode, dentry, mode,
						open_flag & int(OPEN_EXCLUSIVE));
		if (error)
			goto out_dput;
	}
	if (unlikely(create_error) && !dentry->d_inode) {
		error = create_error;
		goto out_dput;
	}
	return dentry;

out_dput:
	dput(dentry);
	return err_ptr<struct dentry>(error);
}

const char *open_last_lookups(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct dentry *dir = nd->path.dentry;
	int open_flag = op->open_flag;
	bool got_write = false;
	struct dentry *dentry;

	nd->flags |= unsigned(op->intent);
	if ((nd->flags & WALK_RCU) && !try_to_unlazy(nd))
		return err_ptr<const char>(-ECHILD);
	if (nd->last_type != LAST_NORM) {
		if (nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	if (!(open_flag & int(OPEN_CREATE))) {
		if (nd->last.name[nd->last.len])
			nd->flags |= WALK_FOLLOW | WALK_DIRECTORY;
		dentry = lookup_dcache(&nd->last, dir, nd->flags);
		if (IS_ERR(dentry))
			return reinterpret_cast<const char *>(dentry);
		if (dentry)
			goto finish_lookup;
		if (nd->flags & WALK_CACHED)
			return err_ptr<const char>(-EAGAIN);
	} else {
		audit_inode(nd->name, dir, 1);
		if (unlikely(nd->last.name[nd->last.len]))
			return err_ptr<const char>(-EISDIR);
	}

	if (open_flag & int(OPEN_CREATE | OPEN_TRUNCATE | O_WRONLY | O_RDWR))
		got_write = !mnt_want_write(nd->path.mnt);
	inode_lock(dir->d_inode);
	dentry = lookup_open(nd, file, op, got_write);
	if (!IS_ERR(dentry) && (file->f_mode & FM_CREATED))
		fsnotify_create(dir->d_inode, dentry);
	inode_unlock(dir->d_inode);
	if (got_write)
		mnt_drop_write(nd->path.mnt);
	if (IS_ERR(dentry))
		return reinterpret_cast<const char *>(dentry);
	if (file->f_mode & (FM_OPENED | FM_CREATED)) {
		dput(nd->path.dentry);
		nd->path.dentry = dentry;
		nd->inode = dentry->d_inode;
		return nullptr;
	}

finish_lookup:
	if (nd->depth)
		put_link(nd);
	const char *res = step_into(nd, WALK_TRAILING, dentry);
	if (unlikely(res))
		nd->flags &= ~(WALK_OPEN | WALK_CREATE | WALK_EXCLUSIVE);
	return res;
}

int do_open(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	int open_flag = op->open_flag;
	bool truncate = false;
	int acc_mode;
	int error;

	if (!(file->f_mode & (FM_OPENED | FM_CREATED))) {
		error = complete_walk(nd);
		if (error)
			return error;
	}
	if (!(file->f_mode & FM_CREATED))
		audit_inode(nd->name, nd->path.dentry, 0);
	if (open_flag & int(OPEN_CREATE)) {
		if ((open_flag & int(OPEN_EXCLUSIVE)) && !(file->f_mode & FM_CREATED))
			return -EEXIST;
		if (d_is_dir(nd->path.dentry))
			return -EISDIR;
		error = may_create_in_sticky(nd->dir_mode, nd->dir_uid, nd->path.dentry->d_inode);
		if (unlikely(error))
			return error;
	}
	if ((nd->flags & WALK_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		return -ENOTDIR;

	acc_mode = op->acc_mode;
	if (file->f_mode & FM_CREATED) {
		open_flag &= ~int(OPEN_TRUNCATE);
		acc_mode = 0;
	} else if (d_is_reg(nd->path.dentry) && (open_flag & int(OPEN_TRUNCATE))) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		truncate = true;
	}
	error = may_open(&nd->path, acc_mode, open_flag);
	if (!error && !(file->f_mode & FM_OPENED))
		error = vfs_open(&nd->path, file);
	if (!error && truncate)
		error = handle_truncate(file);
	if (unlikely(error > 0)) {
		WARN_ON(1);
		error = -EINVAL;
	}
	if (truncate)
		mnt_drop_write(nd->path.mnt);
	return error;
}

int do_tmpfile(struct nameidata *nd, unsigned int flags, const struct open_flags *op, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags | WALK_DIRECTORY, &path);
	if (unlikely(error))
		return error;
	error = mnt_want_write(path.mnt);
	if (unlikely(error))
		goto out;
	{
		struct dentry *child = vfs_tmpfile(path.dentry, op->mode, op->open_flag);
		if (unlikely(IS_ERR(child))) {
			error = int(PTR_ERR(child));
			goto out2;
		}
		dput(path.dentry);
		path.dentry = child;
	}
	error = may_open(&path, 0, op->open_flag);
	if (error)
		goto out2;
	file->f_path.mnt = path.mnt;
	error = finish_open(file, path.dentry, nullptr);
out2:
	mnt_drop_write(path.mnt);
out:
	path_put(&path);
	return error;
}

int do_o_path(struct nameidata *nd, unsigned int flags, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags, &path);
	if (!error) {
		error = vfs_open(&path, file);
		path_put(&path);
	}
	return error;
}

struct file *path_openat(struct nameidata *nd, const struct open_flags *op, unsigned int flags)
{
	struct file *file = alloc_empty_file(op->open_flag, current_cred());
	if (IS_ERR(file))
		return file;
	int error;
	if (unlikely(file->f_flags & OPEN_TEMP)) {
		error = do_tmpfile(nd, flags, op, file);
	} else if (unlikely(file->f_flags & OPEN_PATH)) {
		error = do_o_path(nd, flags, file);
	} else {
		const char *s = path_init(nd, flags);
		while (!(error = link_path_walk(s, nd)) && (s = open_last_lookups(nd, file, op)) != nullptr)
			;
		if (!error)
			error = do_open(nd, file, op);
		terminate_walk(nd);
	}
	if (likely(!error)) {
		if (likely(file->f_mode & FM_OPENED))
			return file;
		WARN_ON(1);
		error = -EINVAL;
	}
	fput(file);
	if (error == -EOPENSTALE)
		error = (flags & WALK_RCU) ? -ECHILD : -ESTALE;
	return err_ptr<struct file>(error);
}

// Lockless first, then with references, then revalidating every entry.
struct file *open_ladder(struct nameidata *nd, const struct open_flags *op, unsigned int flags)
{
	struct file *filp = path_openat(nd, op, flags | WALK_RCU);
	if (unlikely(filp == err_ptr<struct file>(-ECHILD)))
		filp = path_openat(nd, op, flags);
	if (unlikely(filp == err_ptr<struct file>(-ESTALE)))
		filp = path_openat(nd, op, flags | WALK_REVAL);
	return filp;
}

} // namespace

extern "C" bool may_open_dev(const struct path *path)
{
	return !(path->mnt->mnt_flags & MOUNT_NODEV) && !(path->mnt->mnt_sb->s_iflags & SBI_NODEV);
}

extern "C" int may_open(const struct path *path, int acc_mode, int flag)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	if (!inode)
		return -ENOENT;
	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & PERM_WRITE)
			return -EISDIR;
		if (acc_mode & PERM_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (!may_open_dev(path))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & PERM_EXEC)
			return -EACCES;
		flag &= ~int(OPEN_TRUNCATE);
		break;
	case S_IFREG:
		if ((acc_mode & PERM_EXEC) && path_noexec(path))
			return -EACCES;
		break;
	}
	int error = inode_permission(inode, PERM_OPEN | acc_mode);
	if (error)
		return error;
	if (inode->i_flags & IFLAG_APPEND) {
		if ((unsigned(flag) & OPEN_ACCESS_MASK) && !(flag & int(OPEN_APPEND)))
			return -EPERM;
		if (flag & int(OPEN_TRUNCATE))
			return -EPERM;
	}
	if ((flag & int(OPEN_NO_ATIME)) && !owner_or_capable(inode))
		return -EPERM;
	return 0;
}

extern "C" struct dentry *vfs_tmpfile(struct dentry *dentry, umode_t mode, int open_flag)
{
	static const struct qstr slash_name = QSTR_INIT("/", 1);
	struct inode *dir = dentry->d_inode;
	int error = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (error)
		return err_ptr<struct dentry>(error);
	if (!dir->i_op->tmpfile)
		return err_ptr<struct dentry>(-EOPNOTSUPP);
	struct dentry *child = d_alloc(dentry, &slash_name);
	if (unlikely(!child))
		return err_ptr<struct dentry>(-ENOMEM);
	mode = prepare_mode(dir, mode);
	error = dir->i_op->tmpfile(&init_user_ns, dir, child, mode);
	if (!error && !child->d_inode)
		error = -ENOENT;
	if (error) {
		dput(child);
		return err_ptr<struct dentry>(error);
	}
	struct inode *inode = child->d_inode;
	if (!(open_flag & int(OPEN_EXCLUSIVE))) {
		inode->i_state |= I_TMPFILE_LINKABLE;
	}
	return child;
}

extern "C" struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct nameidata nd;
	unsigned int flags = unsigned(op->lookup_flags);
	set_nameidata(&nd, dfd, pathname, nullptr);
	struct file *filp = open_ladder(&nd, op, flags);
	restore_nameidata(&nd);
	return filp;
}

extern "C" struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op)
{
	struct nameidata nd;
	unsigned int flags = unsigned(op->lookup_flags) | WALK_ROOT;
	if (d_is_symlink(root->dentry) && (op->intent & int(WALK_OPEN)))
		return err_ptr<struct file>(-ELOOP);
	struct filename *filename = getname_kernel(name);
	if (IS_ERR(filename))
		return reinterpret_cast<struct file *>(filename);
	set_nameidata(&nd, -1, filename, root);
	struct file *file = open_ladder(&nd, op, flags);
	restore_nameidata(&nd);
	putname(filename);
	return file;
}
