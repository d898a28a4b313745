// File status: the attributes of an inode gathered into a kstat, from the
// inode or through the file system's getattr, copied out in the three
// records of the stat family (the narrow one refusing what it cannot
// hold), and the per-inode byte accounting.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include "mount_internal.h"

namespace {

// The stat records' device encoding: minor bits 0-7, major, minor bits 8-19.
u32 encode_dev(dev_t dev)
{
	unsigned int major = MAJOR(dev), minor = MINOR(dev);
	return (minor & 0xffU) | (major << 8) | ((minor & ~0xffU) << 12);
}

struct user_namespace *caller_ns()
{
	struct user_namespace *ns = current_cred()->user_ns;
	return ns ? ns : &init_user_ns;
}

// An id as the 16-bit fields of the old record show it.
u16 high2lowuid(u32 id, int overflow)
{
	return id > 0xffffU ? u16(overflow) : u16(id);
}

__cold int cp_old_stat(const struct kstat *stat, user_ptr<struct stat> statbuf)
{
	if (stat->size > 0x7fffffffLL || stat->ino > 0xffffffffULL || stat->nlink > 0xffffU)
		return -EOVERFLOW;
	struct stat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = encode_dev(stat->dev);
	tmp.st_ino = (unsigned long)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = (unsigned short)stat->nlink;
	tmp.st_uid = high2lowuid(from_kuid_munged(caller_ns(), stat->uid), overflowuid);
	tmp.st_gid = high2lowuid(from_kgid_munged(caller_ns(), stat->gid), overflowgid);
	tmp.st_rdev = encode_dev(stat->rdev);
	tmp.st_size = (unsigned long)stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = (unsigned long)stat->blocks;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_atime_nsec = (unsigned long)stat->atime.tv_nsec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (unsigned long)stat->mtime.tv_nsec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (unsigned long)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int cp_new_stat64(const struct kstat *stat, user_ptr<struct stat64> statbuf)
{
	struct stat64 tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = encode_dev(stat->dev);
	tmp.__st_ino = (unsigned long)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = stat->nlink;
	tmp.st_uid = from_kuid_munged(caller_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(caller_ns(), stat->gid);
	tmp.st_rdev = encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = stat->blocks;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_atime_nsec = (unsigned long)stat->atime.tv_nsec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (unsigned long)stat->mtime.tv_nsec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (unsigned long)stat->ctime.tv_nsec;
	tmp.st_ino = stat->ino;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

void put_statx_time(struct statx_timestamp *to, const struct timespec64 &from)
{
	to->tv_sec = from.tv_sec;
	to->tv_nsec = u32(from.tv_nsec);
}

int cp_statx(const struct kstat *stat, user_ptr<struct statx> buffer)
{
	struct statx tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.stx_mask = stat->result_mask;
	tmp.stx_blksize = stat->blksize;
	tmp.stx_attributes = stat->attributes;
	tmp.stx_nlink = stat->nlink;
	tmp.stx_uid = from_kuid_munged(caller_ns(), stat->uid);
	tmp.stx_gid = from_kgid_munged(caller_ns(), stat->gid);
	tmp.stx_mode = stat->mode;
	tmp.stx_ino = stat->ino;
	tmp.stx_size = u64(stat->size);
	tmp.stx_blocks = stat->blocks;
	tmp.stx_attributes_mask = stat->attributes_mask;
	put_statx_time(&tmp.stx_atime, stat->atime);
	put_statx_time(&tmp.stx_btime, stat->btime);
	put_statx_time(&tmp.stx_ctime, stat->ctime);
	put_statx_time(&tmp.stx_mtime, stat->mtime);
	tmp.stx_rdev_major = MAJOR(stat->rdev);
	tmp.stx_rdev_minor = MINOR(stat->rdev);
	tmp.stx_dev_major = MAJOR(stat->dev);
	tmp.stx_dev_minor = MINOR(stat->dev);
	tmp.stx_mnt_id = stat->mnt_id;
	return copy_to_user(buffer, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// A stat call by name or by descriptor, copied out with the record's own
// copy routine.
template <class R>
long stat_by_name(int dfd, user_ptr<const char> filename, int flags, user_ptr<R> buf,
		  int (*copy)(const struct kstat *, user_ptr<R>))
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flags);
	return error ? error : copy(&stat, buf);
}

template <class R>
long stat_by_fd(int fd, user_ptr<R> buf, int (*copy)(const struct kstat *, user_ptr<R>))
{
	struct kstat stat;
	int error = vfs_fstat(fd, &stat);
	return error ? error : copy(&stat, buf);
}

} // namespace

extern "C" {

void generic_fillattr(struct user_namespace *, struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = i_size_read(inode);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1U << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}

int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= SXM_BASIC_STATS;
	query_flags &= AT_FLAG_SYNC_TYPE;
	if (inode->i_sb->s_flags & SBF_NOATIME)
		stat->result_mask &= ~SXM_ATIME;
	if (inode->i_flags & IFLAG_AUTOMOUNT)
		stat->attributes |= SXA_AUTOMOUNT;
	stat->attributes_mask |= SXA_AUTOMOUNT | SXA_DAX;
	if (inode->i_op->getattr)
		return inode->i_op->getattr(nullptr, path, stat, request_mask, query_flags);
	generic_fillattr(nullptr, inode, stat);
	return 0;
}

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	int retval = security_inode_getattr(path);
	if (retval)
		return retval;
	return vfs_getattr_nosec(path, stat, request_mask, query_flags);
}

int vfs_statx(int dfd, user_ptr<const char> filename, int flags, struct kstat *stat, u32 request_mask)
{
	if (flags & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_NO_AUTOMOUNT | AT_FLAG_EMPTY_PATH | AT_FLAG_SYNC_TYPE))
		return -EINVAL;
	unsigned int lookup_flags = 0;
	if (!(flags & AT_FLAG_NO_FOLLOW))
		lookup_flags |= WALK_FOLLOW;
	if (!(flags & AT_FLAG_NO_AUTOMOUNT))
		lookup_flags |= WALK_AUTOMOUNT;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	struct path path;
	int error;
retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (error)
		return error;
	error = vfs_getattr(&path, stat, request_mask, unsigned(flags));
	stat->mnt_id = u64(real_mount(path.mnt)->mnt_id);
	stat->result_mask |= SXM_MNT_ID;
	if (path.mnt->mnt_root == path.dentry)
		stat->attributes |= SXA_MOUNT_ROOT;
	stat->attributes_mask |= SXA_MOUNT_ROOT;
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	return error;
}

int vfs_fstatat(int dfd, user_ptr<const char> filename, struct kstat *stat, int flags)
{
	return vfs_statx(dfd, filename, flags | AT_FLAG_NO_AUTOMOUNT, stat, SXM_BASIC_STATS);
}

// Reading the attributes is no I/O on the open file: a descriptor opened
// for the path only is as good as any.
int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int error = vfs_getattr(&f.file->f_path, stat, SXM_BASIC_STATS, 0);
	fdput(f);
	return error;
}

int do_statx(int dfd, user_ptr<const char> filename, unsigned int flags, unsigned int mask,
	     user_ptr<struct statx> buffer)
{
	struct kstat stat;
	if (mask & SXM_RESERVED)
		return -EINVAL;
	if ((flags & AT_FLAG_SYNC_TYPE) == AT_FLAG_SYNC_TYPE)
		return -EINVAL;
	int error = vfs_statx(dfd, filename, int(flags), &stat, mask);
	if (error)
		return error;
	return cp_statx(&stat, buffer);
}

long sys_newstat(user_ptr<const char> filename, user_ptr<struct stat> statbuf)
{
	return stat_by_name(DIRFD_CWD, filename, 0, statbuf, cp_old_stat);
}

long sys_newlstat(user_ptr<const char> filename, user_ptr<struct stat> statbuf)
{
	return stat_by_name(DIRFD_CWD, filename, AT_FLAG_NO_FOLLOW, statbuf, cp_old_stat);
}

long sys_newfstat(unsigned int fd, user_ptr<struct stat> statbuf)
{
	return stat_by_fd(int(fd), statbuf, cp_old_stat);
}

long sys_stat64(user_ptr<const char> filename, user_ptr<struct stat64> statbuf)
{
	return stat_by_name(DIRFD_CWD, filename, 0, statbuf, cp_new_stat64);
}

long sys_lstat64(user_ptr<const char> filename, user_ptr<struct stat64> statbuf)
{
	return stat_by_name(DIRFD_CWD, filename, AT_FLAG_NO_FOLLOW, statbuf, cp_new_stat64);
}

long sys_fstat64(unsigned long fd, user_ptr<struct stat64> statbuf)
{
	return stat_by_fd(int(fd), statbuf, cp_new_stat64);
}

long sys_fstatat64(int dfd, user_ptr<const char> filename, user_ptr<struct stat64> statbuf, int flag)
{
	return stat_by_name(dfd, filename, flag, statbuf, cp_new_stat64);
}

long sys_readlinkat(int dfd, user_ptr<const char> pathname, user_ptr<char> buf, int bufsiz)
{
	if (bufsiz <= 0)
		return -EINVAL;
	struct path path;
	unsigned int lookup_flags = WALK_EMPTY;
	int empty = 0;
	int error;
retry:
	error = user_path_at_empty(dfd, pathname, lookup_flags, &path, &empty);
	if (error)
		return error;
	struct inode *inode = d_inode(path.dentry);
	if (!S_ISLNK(inode->i_mode) && !inode->i_op->readlink) {
		error = empty ? -ENOENT : -EINVAL;
	} else {
		error = security_inode_readlink(path.dentry);
		if (!error) {
			touch_atime(&path);
			error = vfs_readlink(path.dentry, buf, bufsiz);
		}
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	return error;
}

long sys_readlink(user_ptr<const char> path, user_ptr<char> buf, int bufsiz)
{
	return sys_readlinkat(DIRFD_CWD, path, buf, bufsiz);
}

long sys_statx(int dfd, user_ptr<const char> filename, unsigned int flags, unsigned int mask,
	       user_ptr<struct statx> buffer)
{
	return do_statx(dfd, filename, flags, mask, buffer);
}

void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += u64(bytes >> 9);
	bytes &= 511;
	inode->i_bytes = (unsigned short)(inode->i_bytes + bytes);
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	ovrin::spin_lock_guard lock(inode->i_lock);
	__inode_add_bytes(inode, bytes);
}

void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= u64(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes = (unsigned short)(inode->i_bytes - bytes);
}

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	ovrin::spin_lock_guard lock(inode->i_lock);
	__inode_sub_bytes(inode, bytes);
}

loff_t inode_get_bytes(struct inode *inode)
{
	ovrin::spin_lock_guard lock(inode->i_lock);
	return loff_t(inode->i_blocks << 9) + inode->i_bytes;
}

void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = u64(bytes >> 9);
	inode->i_bytes = (unsigned short)(bytes & 511);
}

} // extern "C"
