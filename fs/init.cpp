// Path operations for start-up code (unpacking the initramfs, mounting the
// root, the device file system's thread): the system calls' work on kernel
// names, resolved from the calling task's working directory, with no
// retry on a stale handle.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/start_kernel.h>
#include <uapi/ovrin/mount.h>

namespace {

umode_t strip_umask_for(const struct path *parent, umode_t mode)
{
	if (parent->dentry->d_sb->s_flags & SBF_POSIXACL)
		return mode;
	return umode_t(mode & ~current_umask());
}

} // namespace

extern "C" int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
			  void *data_page)
{
	return do_mount(dev_name, dir_name, type_page, flags, data_page);
}

extern "C" int init_umount(const char *name, int flags)
{
	unsigned int lookup_flags = WALK_MOUNTPOINT;
	if (!(flags & UMOUNT_NOFOLLOW))
		lookup_flags |= WALK_FOLLOW;
	struct path path;
	int ret = kern_path(name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

namespace {

// A directory the caller may search, for chdir and chroot.
int walk_to_dir(const char *filename, struct path *path)
{
	int error = kern_path(filename, WALK_FOLLOW | WALK_DIRECTORY, path);
	if (error)
		return error;
	error = inode_permission(path->dentry->d_inode, PERM_EXEC | PERM_CHDIR);
	if (error)
		path_put(path);
	return error;
}

} // namespace

extern "C" int init_chdir(const char *filename)
{
	struct path path;
	int error = walk_to_dir(filename, &path);
	if (error)
		return error;
	set_fs_pwd(current_fs(), &path);
	path_put(&path);
	return 0;
}

extern "C" int init_chroot(const char *filename)
{
	struct path path;
	int error = walk_to_dir(filename, &path);
	if (error)
		return error;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		error = -EPERM;
	else
		error = security_path_chroot(&path);
	if (!error)
		set_fs_root(current_fs(), &path);
	path_put(&path);
	return error;
}

extern "C" int init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	unsigned int lookup_flags = (flags & AT_FLAG_NO_FOLLOW) ? 0 : WALK_FOLLOW;
	struct path path;
	int error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return error;
}

extern "C" int init_chmod(const char *filename, umode_t mode)
{
	struct path path;
	int error = kern_path(filename, WALK_FOLLOW, &path);
	if (error)
		return error;
	error = chmod_common(&path, mode);
	path_put(&path);
	return error;
}

extern "C" int init_stat(const char *filename, struct kstat *stat, int flags)
{
	unsigned int lookup_flags = (flags & AT_FLAG_NO_FOLLOW) ? 0 : WALK_FOLLOW;
	struct path path;
	int error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = vfs_getattr(&path, stat, SXM_BASIC_STATS, unsigned(flags | AT_FLAG_NO_AUTOMOUNT));
	path_put(&path);
	return error;
}

extern "C" int init_utimes(const char *filename, struct timespec64 *ts)
{
	struct path path;
	int error = kern_path(filename, 0, &path);
	if (error)
		return error;
	error = vfs_utimes(&path, ts);
	path_put(&path);
	return error;
}

extern "C" int init_eaccess(const char *filename)
{
	struct path path;
	int error = kern_path(filename, WALK_FOLLOW, &path);
	if (error)
		return error;
	error = inode_permission(path.dentry->d_inode, PERM_ACCESS);
	path_put(&path);
	return error;
}

extern "C" int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	if (S_ISFIFO(mode) || S_ISSOCK(mode))
		dev = 0;
	else if (!(S_ISBLK(mode) || S_ISCHR(mode)))
		return -EINVAL;
	struct path path;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, filename, &path, 0);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	mode = strip_umask_for(&path, mode);
	int error = security_path_mknod(&path, dentry, mode, dev);
	if (!error)
		error = vfs_mknod(&init_user_ns, path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
	done_path_create(&path, dentry);
	return error;
}

extern "C" int init_link(const char *oldname, const char *newname)
{
	struct path old_path, new_path;
	int error = kern_path(oldname, 0, &old_path);
	if (error)
		return error;
	struct dentry *new_dentry = kern_path_create(DIRFD_CWD, newname, &new_path, 0);
	error = int(PTR_ERR(new_dentry));
	if (!IS_ERR(new_dentry)) {
		error = -EXDEV;
		if (old_path.mnt == new_path.mnt) {
			error = may_linkat(&old_path);
			if (!error)
				error = security_path_link(old_path.dentry, &new_path, new_dentry);
			if (!error)
				error = vfs_link(old_path.dentry, &init_user_ns, new_path.dentry->d_inode, new_dentry,
						 nullptr);
		}
		done_path_create(&new_path, new_dentry);
	}
	path_put(&old_path);
	return error;
}

extern "C" int init_symlink(const char *oldname, const char *newname)
{
	struct path path;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, newname, &path, 0);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int error = security_path_symlink(&path, dentry, oldname);
	if (!error)
		error = vfs_symlink(&init_user_ns, path.dentry->d_inode, dentry, oldname);
	done_path_create(&path, dentry);
	return error;
}

extern "C" int init_unlink(const char *pathname)
{
	return do_unlinkat(DIRFD_CWD, getname_kernel(pathname));
}

extern "C" int init_mkdir(const char *pathname, umode_t mode)
{
	struct path path;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, pathname, &path, WALK_DIRECTORY);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	mode = strip_umask_for(&path, mode);
	int error = security_path_mkdir(&path, dentry, mode);
	if (!error)
		error = vfs_mkdir(&init_user_ns, path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	return error;
}

extern "C" int init_rmdir(const char *pathname)
{
	return do_rmdir(DIRFD_CWD, getname_kernel(pathname));
}

extern "C" int init_dup(struct file *file)
{
	int fd = get_unused_fd_flags(0);
	if (fd < 0)
		return fd;
	fd_install(unsigned(fd), get_file(file));
	return 0;
}
