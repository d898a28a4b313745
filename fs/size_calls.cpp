// Changing a file's size and its allocation: truncation by name and by
// descriptor, and fallocate.  Every refusal is decided before the file
// system sees the change; the change itself goes through notify_change
// under the inode's lock.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/falloc.h>

namespace {

// The largest size a file opened without OPEN_LARGE_FILE may be given
// through the 32-bit ftruncate.
constexpr loff_t MAX_NON_LFS = 0x7fffffff;

} // namespace

extern "C" {

int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp)
{
	if (length < 0)
		return -EINVAL;
	struct iattr newattrs = {};
	newattrs.ia_size = length;
	newattrs.ia_valid = IA_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_valid |= IA_FILE;
		newattrs.ia_file = filp;
	}
	// A size change by anyone drops the set-id bits, as a write would.
	int ret = dentry_needs_remove_privs(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		newattrs.ia_valid |= unsigned(ret) | IA_FORCE;
	inode_lock(dentry->d_inode);
	ret = notify_change(&init_user_ns, dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}

int vfs_truncate(const struct path *path, loff_t length)
{
	struct inode *inode = path->dentry->d_inode;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	int error = mnt_want_write(path->mnt);
	if (error)
		return error;
	error = inode_permission(inode, MAY_WRITE);
	if (!error && (inode->i_flags & IFLAG_APPEND))
		error = -EPERM;
	if (!error) {
		error = get_write_access(inode);
		if (!error) {
			// Write access keeps a lease from being granted meanwhile.
			error = break_lease(inode, O_WRONLY);
			if (!error)
				error = locks_verify_truncate(inode, nullptr, length);
			if (!error)
				error = security_path_truncate(path);
			if (!error)
				error = do_truncate(path->dentry, length, 0, nullptr);
			put_write_access(inode);
		}
	}
	mnt_drop_write(path->mnt);
	return error;
}

long do_sys_truncate(user_ptr<const char> pathname, loff_t length)
{
	if (length < 0)
		return -EINVAL;
	unsigned int lookup_flags = WALK_FOLLOW;
	for (;;) {
		struct path path;
		int error = user_path_at(DIRFD_CWD, pathname, lookup_flags, &path);
		if (!error) {
			error = vfs_truncate(&path, length);
			path_put(&path);
		}
		if (error != -ESTALE || (lookup_flags & WALK_REVAL))
			return error;
		lookup_flags |= WALK_REVAL;
	}
}

long do_sys_ftruncate(unsigned int fd, loff_t length, int small)
{
	if (length < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	struct file *file = f.file;
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	int error;
	if (file->f_flags & O_LARGEFILE)
		small = 0;
	if (!S_ISREG(inode->i_mode) || !(file->f_mode & FMODE_WRITE))
		error = -EINVAL;
	else if (small && length > MAX_NON_LFS)
		error = -EINVAL;
	else if (inode->i_flags & IFLAG_APPEND)
		error = -EPERM;
	else {
		sb_start_write(inode->i_sb);
		error = locks_verify_truncate(inode, file, length);
		if (!error)
			error = security_path_truncate(&file->f_path);
		if (!error)
			error = do_truncate(dentry, length, IA_MTIME | IA_CTIME, file);
		sb_end_write(inode->i_sb);
	}
	fdput(f);
	return error;
}

long sys_truncate(user_ptr<const char> path, long length)
{
	return do_sys_truncate(path, length);
}

long sys_ftruncate(unsigned int fd, long length)
{
	return do_sys_ftruncate(fd, length, 1);
}

long sys_truncate64(user_ptr<const char> path, loff_t length)
{
	return do_sys_truncate(path, length);
}

long sys_ftruncate64(unsigned int fd, loff_t length)
{
	return do_sys_ftruncate(fd, length, 0);
}

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode & ~int(ALLOC_SUPPORTED_MASK))
		return -EOPNOTSUPP;
	if ((mode & (ALLOC_PUNCH_HOLE | ALLOC_ZERO_RANGE)) == (ALLOC_PUNCH_HOLE | ALLOC_ZERO_RANGE))
		return -EOPNOTSUPP;
	if ((mode & ALLOC_PUNCH_HOLE) && !(mode & ALLOC_KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & ALLOC_COLLAPSE_RANGE) && (mode & ~ALLOC_COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & ALLOC_INSERT_RANGE) && (mode & ~ALLOC_INSERT_RANGE))
		return -EINVAL;
	if ((mode & ALLOC_UNSHARE_RANGE) && (mode & ~(ALLOC_UNSHARE_RANGE | ALLOC_KEEP_SIZE)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	// Only growing the allocation leaves an append-only file as it was.
	if ((mode & ~ALLOC_KEEP_SIZE) && (inode->i_flags & IFLAG_APPEND))
		return -EPERM;
	if (inode->i_flags & IFLAG_IMMUTABLE)
		return -EPERM;
	if (inode->i_flags & IFLAG_SWAPFILE)
		return -ETXTBSY;
	int ret = security_file_permission(file, MAY_WRITE);
	if (ret)
		return ret;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;
	// Compared as unsigned so that a sum past the largest offset counts as
	// too big rather than wrapping below zero.
	if (u64(offset) + u64(len) > u64(inode->i_sb->s_maxbytes))
		return -EFBIG;
	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;
	bool regular = S_ISREG(inode->i_mode);
	if (regular)
		sb_start_write(inode->i_sb);
	ret = int(file->f_op->fallocate(file, mode, offset, len));
	if (!ret)
		fsnotify_modify(file);
	if (regular)
		sb_end_write(inode->i_sb);
	return ret;
}

int ksys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int error = vfs_fallocate(f.file, mode, offset, len);
	fdput(f);
	return error;
}

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	return ksys_fallocate(fd, mode, offset, len);
}

} // extern "C"
