// File-system statistics: the size and use of the file system holding a
// path, an open file or a device, as its superblock's statfs reports them
// with the mount's flags added, checked against the requested record
// (the narrow one refusing what it cannot hold) and copied out.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/statfs.h>

namespace {

int flags_by_mnt(int mnt_flags)
{
	int flags = 0;
	if (mnt_flags & MOUNT_READONLY)
		flags |= STATFS_RDONLY;
	if (mnt_flags & MOUNT_NOSUID)
		flags |= STATFS_NOSUID;
	if (mnt_flags & MOUNT_NODEV)
		flags |= STATFS_NODEV;
	if (mnt_flags & MOUNT_NOEXEC)
		flags |= STATFS_NOEXEC;
	if (mnt_flags & MOUNT_NOATIME)
		flags |= STATFS_NOATIME;
	if (mnt_flags & MOUNT_NODIRATIME)
		flags |= STATFS_NODIRATIME;
	if (mnt_flags & MOUNT_RELATIME)
		flags |= STATFS_RELATIME;
	if (mnt_flags & MOUNT_NOSYMFOLLOW)
		flags |= STATFS_NOSYMFOLLOW;
	return flags;
}

int flags_by_sb(unsigned long s_flags)
{
	int flags = 0;
	if (s_flags & SBF_SYNCHRONOUS)
		flags |= STATFS_SYNCHRONOUS;
	if (s_flags & SBF_MANDLOCK)
		flags |= STATFS_MANDLOCK;
	if (s_flags & SBF_READONLY)
		flags |= STATFS_RDONLY;
	return flags;
}

int calculate_f_flags(struct vfsmount *mnt)
{
	return STATFS_VALID | flags_by_mnt(mnt->mnt_flags) | flags_by_sb(mnt->mnt_sb->s_flags);
}

// A count the 32-bit record holds: below 2^32, or all ones (unknown).
bool fits_count(u64 v)
{
	return v == ~u64(0) || (v >> 32) == 0;
}

int do_statfs_native(const struct kstatfs *st, user_ptr<struct statfs> p)
{
	if ((st->f_blocks | st->f_bfree | st->f_bavail) >> 32)
		return -EOVERFLOW;
	if (st->f_bsize < 0 || st->f_frsize < 0)
		return -EOVERFLOW;
	if (!fits_count(st->f_files) || !fits_count(st->f_ffree))
		return -EOVERFLOW;
	struct statfs buf;
	memset(&buf, 0, sizeof(buf));
	buf.f_type = u32(st->f_type);
	buf.f_bsize = u32(st->f_bsize);
	buf.f_blocks = u32(st->f_blocks);
	buf.f_bfree = u32(st->f_bfree);
	buf.f_bavail = u32(st->f_bavail);
	buf.f_files = u32(st->f_files);
	buf.f_ffree = u32(st->f_ffree);
	buf.f_fsid.val[0] = st->f_fsid[0];
	buf.f_fsid.val[1] = st->f_fsid[1];
	buf.f_namelen = u32(st->f_namelen);
	buf.f_frsize = u32(st->f_frsize);
	buf.f_flags = u32(st->f_flags);
	return copy_to_user(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

int do_statfs64(const struct kstatfs *st, user_ptr<struct statfs64> p)
{
	struct statfs64 buf;
	memset(&buf, 0, sizeof(buf));
	buf.f_type = u32(st->f_type);
	buf.f_bsize = u32(st->f_bsize);
	buf.f_blocks = st->f_blocks;
	buf.f_bfree = st->f_bfree;
	buf.f_bavail = st->f_bavail;
	buf.f_files = st->f_files;
	buf.f_ffree = st->f_ffree;
	buf.f_fsid.val[0] = st->f_fsid[0];
	buf.f_fsid.val[1] = st->f_fsid[1];
	buf.f_namelen = u32(st->f_namelen);
	buf.f_frsize = u32(st->f_frsize);
	buf.f_flags = u32(st->f_flags);
	return copy_to_user(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

} // namespace

extern "C" {

int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	if (!dentry->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	int retval = security_sb_statfs(dentry);
	if (retval)
		return retval;
	retval = dentry->d_sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}

int vfs_get_fsid(struct dentry *dentry, s32 fsid[2])
{
	struct kstatfs st;
	int error = statfs_by_dentry(dentry, &st);
	if (error)
		return error;
	fsid[0] = st.f_fsid[0];
	fsid[1] = st.f_fsid[1];
	return 0;
}

int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	int error = statfs_by_dentry(path->dentry, buf);
	if (!error)
		buf->f_flags = calculate_f_flags(path->mnt);
	return error;
}

int user_statfs(user_ptr<const char> pathname, struct kstatfs *st)
{
	struct path path;
	unsigned int lookup_flags = WALK_FOLLOW | WALK_AUTOMOUNT;
	int error;
retry:
	error = user_path_at(DIRFD_CWD, pathname, lookup_flags, &path);
	if (!error) {
		error = vfs_statfs(&path, st);
		path_put(&path);
		if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
			lookup_flags |= WALK_REVAL;
			goto retry;
		}
	}
	return error;
}

// A descriptor opened for the path only names its file system as well
// as any: udev's device library opens /sys entries that way.
int fd_statfs(int fd, struct kstatfs *st)
{
	struct fd f = fdget_raw(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int error = vfs_statfs(&f.file->f_path, st);
	fdput(f);
	return error;
}

long sys_statfs(user_ptr<const char> pathname, user_ptr<struct statfs> buf)
{
	struct kstatfs st;
	int error = user_statfs(pathname, &st);
	return error ? error : do_statfs_native(&st, buf);
}

long sys_fstatfs(unsigned int fd, user_ptr<struct statfs> buf)
{
	struct kstatfs st;
	int error = fd_statfs(int(fd), &st);
	return error ? error : do_statfs_native(&st, buf);
}

long sys_statfs64(user_ptr<const char> pathname, size_t sz, user_ptr<void> buf)
{
	if (sz != sizeof(struct statfs64))
		return -EINVAL;
	struct kstatfs st;
	int error = user_statfs(pathname, &st);
	return error ? error : do_statfs64(&st, buf.cast<struct statfs64>());
}

long sys_fstatfs64(unsigned int fd, size_t sz, user_ptr<void> buf)
{
	if (sz != sizeof(struct statfs64))
		return -EINVAL;
	struct kstatfs st;
	int error = fd_statfs(int(fd), &st);
	return error ? error : do_statfs64(&st, buf.cast<struct statfs64>());
}

long sys_ustat(unsigned int dev, user_ptr<struct ustat> ubuf)
{
	// The user encoding: minor bits 0-7 and 20-31 around the major.
	unsigned int major = (dev >> 8) & 0xfff;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	struct super_block *s = user_get_super(MKDEV(major, minor));
	if (!s)
		return -EINVAL;
	struct kstatfs sbuf;
	int err = statfs_by_dentry(s->s_root, &sbuf);
	drop_super(s);
	if (err)
		return err;
	struct ustat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = s32(sbuf.f_bfree);
	tmp.f_tinode = u32(sbuf.f_ffree);
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

} // extern "C"
