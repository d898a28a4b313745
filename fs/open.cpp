// Opening and closing files: the caller's flags turned into the request
// the walk needs, the open protocol that binds a file object to an inode
// (write access, operations, the file system's open), the open calls that
// reserve a descriptor before the walk and install the file only after
// it opened, and close.
#include <ovrin/cred.h>
#include <ovrin/dnotify.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/fsnotify.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/start_kernel.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/openat2.h>

#include "open_internal.h"

constinit const struct file_operations empty_fops = {};

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

constexpr unsigned int VALID_OPEN_FLAGS = 0x007fffc3U;
constexpr unsigned int OPEN_PATH_FLAGS = OPEN_DIRECTORY | OPEN_NO_FOLLOW | OPEN_PATH | OPEN_CLOSE_ON_EXEC;
constexpr unsigned int TEMP_REQUEST = OPEN_TEMP | OPEN_DIRECTORY;
constexpr u64 VALID_RESOLVE_FLAGS = 0x3f;
constexpr int acc_mode_table[4] = {PERM_READ, PERM_WRITE, PERM_READ | PERM_WRITE, PERM_READ | PERM_WRITE};

bool special_inode(const struct inode *inode)
{
	umode_t m = inode->i_mode;
	return S_ISCHR(m) || S_ISBLK(m) || S_ISFIFO(m) || S_ISSOCK(m);
}

int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *))
{
	int error;
	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	f->f_sb_err = errseq_sample(&f->f_path.dentry->d_sb->s_wb_err);

	if (unlikely(f->f_flags & OPEN_PATH)) {
		f->f_mode = FM_PATH | FM_OPENED;
		f->f_op = &empty_fops;
		return 0;
	}
	if ((f->f_mode & FM_WRITE) && !special_inode(inode)) {
		error = get_write_access(inode);
		if (unlikely(error))
			goto cleanup_file;
		error = __mnt_want_write(f->f_path.mnt);
		if (unlikely(error)) {
			put_write_access(inode);
			goto cleanup_file;
		}
		f->f_mode |= FM_WRITER;
	}
	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		f->f_mode |= FM_ATOMIC_POS;
	// A module going away leaves no operations: the open fails below.
	f->f_op = fops_get(inode->i_fop);
	if (WARN_ON(!f->f_op)) {
		error = -ENODEV;
		goto cleanup_all;
	}
	error = security_file_open(f);
	if (error)
		goto cleanup_all;
	error = break_lease(inode, f->f_flags);
	if (error)
		goto cleanup_all;
	f->f_mode |= FM_SEEK | FM_PREAD | FM_PWRITE;
	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	f->f_mode |= FM_OPENED;
	if ((f->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		atomic_inc(&inode->i_readcount);
	if ((f->f_mode & FM_READ) && likely(f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FM_CAN_READ;
	if ((f->f_mode & FM_WRITE) && likely(f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FM_CAN_WRITE;
	f->f_write_hint = 0;
	f->f_flags &= ~(OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_CTTY | OPEN_TRUNCATE);
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	if (f->f_flags & OPEN_DIRECT) {
		if (!f->f_mapping->a_ops || !f->f_mapping->a_ops->direct_IO)
			return -EINVAL;
	}
	return 0;

cleanup_all:
	if (WARN_ON_ONCE(error > 0))
		error = -EINVAL;
	fops_put(f->f_op);
	f->f_op = nullptr;
	if (f->f_mode & FM_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(f->f_path.mnt);
	}
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}

long do_sys_openat2(int dfd, user_ptr<const char> filename, struct open_how *how)
{
	struct open_flags op;
	int fd = build_open_flags(how, &op);
	if (fd)
		return fd;
	struct filename *tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	fd = get_unused_fd_flags(unsigned(how->flags));
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op);
		if (IS_ERR(f)) {
			put_unused_fd(unsigned(fd));
			fd = int(PTR_ERR(f));
		} else {
			fsnotify_open(f);
			fd_install(unsigned(fd), f);
		}
	}
	putname(tmp);
	return fd;
}

} // namespace

extern "C" struct open_how build_open_how(int flags, umode_t mode)
{
	unsigned int f = unsigned(flags) & VALID_OPEN_FLAGS;
	struct open_how how = {f, 0, 0};
	if (f & OPEN_PATH)
		how.flags &= OPEN_PATH_FLAGS;
	if (how.flags & (OPEN_CREATE | OPEN_TEMP))
		how.mode = mode & S_IALLUGO;
	return how;
}

extern "C" int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = OPEN_NO_NOTIFY | OPEN_CLOSE_ON_EXEC;
	int lookup_flags = 0;
	int acc_mode = acc_mode_table[flags & OPEN_ACCESS_MASK];

	flags &= ~strip;
	if (flags & ~u64(VALID_OPEN_FLAGS))
		return -EINVAL;
	if (how->resolve & ~VALID_RESOLVE_FLAGS)
		return -EINVAL;
	if ((how->resolve & RES_BENEATH) && (how->resolve & RES_IN_ROOT))
		return -EINVAL;
	if (flags & (OPEN_CREATE | OPEN_TEMP)) {
		if (how->mode & ~u64(S_IALLUGO))
			return -EINVAL;
		op->mode = umode_t(how->mode | S_IFREG);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}
	if (flags & OPEN_TEMP) {
		if ((flags & (TEMP_REQUEST | OPEN_CREATE)) != TEMP_REQUEST)
			return -EINVAL;
		if (!(acc_mode & PERM_WRITE))
			return -EINVAL;
	}
	if (flags & OPEN_PATH) {
		if (flags & ~u64(OPEN_PATH_FLAGS))
			return -EINVAL;
		acc_mode = 0;
	}
	if (flags & OPEN_FILE_SYNC)
		flags |= OPEN_DATA_SYNC;
	op->open_flag = int(flags);
	if (flags & OPEN_TRUNCATE)
		acc_mode |= PERM_WRITE;
	if (flags & OPEN_APPEND)
		acc_mode |= PERM_APPEND;
	op->acc_mode = acc_mode;
	op->intent = (flags & OPEN_PATH) ? 0 : int(WALK_OPEN);
	if (flags & OPEN_CREATE) {
		op->intent |= int(WALK_CREATE);
		if (flags & OPEN_EXCLUSIVE) {
			op->intent |= int(WALK_EXCLUSIVE);
			flags |= OPEN_NO_FOLLOW;
		}
	}
	if (flags & OPEN_DIRECTORY)
		lookup_flags |= int(WALK_DIRECTORY);
	if (!(flags & OPEN_NO_FOLLOW))
		lookup_flags |= int(WALK_FOLLOW);
	if (how->resolve & RES_NO_XDEV)
		lookup_flags |= int(WALK_NO_XDEV);
	if (how->resolve & RES_NO_MAGICLINKS)
		lookup_flags |= int(WALK_NO_MAGICLINKS);
	if (how->resolve & RES_NO_SYMLINKS)
		lookup_flags |= int(WALK_NO_SYMLINKS);
	if (how->resolve & RES_BENEATH)
		lookup_flags |= int(WALK_BENEATH);
	if (how->resolve & RES_IN_ROOT)
		lookup_flags |= int(WALK_IN_ROOT);
	if (how->resolve & RES_CACHED) {
		if (flags & (OPEN_TRUNCATE | OPEN_CREATE | OPEN_TEMP))
			return -EAGAIN;
		lookup_flags |= int(WALK_CACHED);
	}
	op->lookup_flags = lookup_flags;
	return 0;
}

// ---- The open protocol ----

extern "C" int vfs_open(const struct path *path, struct file *file)
{
	file->f_path = *path;
	return do_dentry_open(file, path->dentry->d_inode, nullptr);
}

extern "C" int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *))
{
	BUG_ON(file->f_mode & FM_OPENED);
	file->f_path.dentry = dentry;
	return do_dentry_open(file, dentry->d_inode, open);
}

extern "C" int finish_no_open(struct file *file, struct dentry *dentry)
{
	file->f_path.dentry = dentry;
	return 0;
}

extern "C" struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	BUG_ON(!path->mnt);
	struct file *f = alloc_empty_file(flags, cred);
	if (!IS_ERR(f)) {
		int error = vfs_open(path, f);
		if (error) {
			fput(f);
			f = err_ptr<struct file>(error);
		}
	}
	return f;
}

extern "C" struct file *dentry_create(const struct path *path, int flags, umode_t mode, const struct cred *cred)
{
	struct file *f = alloc_empty_file(flags, cred);
	if (IS_ERR(f))
		return f;
	struct inode *dir = path->dentry->d_parent->d_inode;
	int error = -EACCES;
	if (dir->i_op->create)
		error = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (!error)
		error = dir->i_op->create(&init_user_ns, dir, path->dentry, mode, true);
	if (!error)
		error = vfs_open(path, f);
	if (unlikely(error)) {
		fput(f);
		return err_ptr<struct file>(error);
	}
	return f;
}

extern "C" struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode,
					    const struct cred *cred)
{
	struct file *f = alloc_empty_file_noaccount(flags, cred);
	if (!IS_ERR(f)) {
		f->f_path = *path;
		int error = do_dentry_open(f, inode, nullptr);
		if (error) {
			fput(f);
			f = err_ptr<struct file>(error);
		}
	}
	return f;
}

extern "C" int generic_file_open(struct inode *inode, struct file *filp)
{
	if (!(filp->f_flags & OPEN_LARGE_FILE) && i_size_read(inode) > 0x7fffffff)
		return -EOVERFLOW;
	return 0;
}

extern "C" int nonseekable_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FM_SEEK | FM_PREAD | FM_PWRITE);
	return 0;
}

extern "C" int stream_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FM_SEEK | FM_PREAD | FM_PWRITE | FM_ATOMIC_POS);
	filp->f_mode |= FM_STREAM;
	return 0;
}

// ---- Kernel callers ----

extern "C" struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);
	struct open_flags op;
	int err = build_open_flags(&how, &op);
	return err ? err_ptr<struct file>(err) : do_filp_open(DIRFD_CWD, name, &op);
}

extern "C" struct file *filp_open(const char *filename, int flags, unsigned short mode)
{
	struct filename *name = getname_kernel(filename);
	if (IS_ERR(name))
		return reinterpret_cast<struct file *>(name);
	struct file *file = file_open_name(name, flags, mode);
	putname(name);
	return file;
}

extern "C" struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);
	struct open_flags op;
	int err = build_open_flags(&how, &op);
	if (err)
		return err_ptr<struct file>(err);
	return do_file_open_root(root, filename, &op);
}

// ---- Closing ----

extern "C" int filp_close(struct file *filp, void *id)
{
	if (!atomic_long_read(&filp->f_count)) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int retval = 0;
	if (filp->f_op && filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	if (!(filp->f_mode & FMODE_PATH)) {
		dnotify_flush(filp, id);
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

// ---- System calls ----

extern "C" long do_sys_open(int dfd, user_ptr<const char> filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);
	return do_sys_openat2(dfd, filename, &how);
}

extern "C" long sys_open(user_ptr<const char> filename, int flags, umode_t mode)
{
	return do_sys_open(DIRFD_CWD, filename, flags, mode);
}

extern "C" long sys_openat(int dfd, user_ptr<const char> filename, int flags, umode_t mode)
{
	return do_sys_open(dfd, filename, flags, mode);
}

extern "C" long sys_openat2(int dfd, user_ptr<const char> filename, user_ptr<struct open_how> how, size_t usize)
{
	struct open_how tmp = {};
	if (unlikely(usize < OPEN_HOW_SIZE_VER0))
		return -EINVAL;
	if (unlikely(usize > PAGE_SIZE))
		return -E2BIG;
	if (usize > sizeof(tmp)) {
		// A newer caller's tail must be zero: nothing here reads it.
		user_ptr<const unsigned char> tail = how.cast<const unsigned char>() + sizeof(tmp);
		for (size_t i = 0; i < usize - sizeof(tmp); i++) {
			unsigned char c;
			if (get_user(c, tail + i))
				return -EFAULT;
			if (c)
				return -E2BIG;
		}
	}
	if (copy_from_user(&tmp, how, sizeof(tmp)))
		return -EFAULT;
	return do_sys_openat2(dfd, filename, &tmp);
}

extern "C" long sys_creat(user_ptr<const char> pathname, umode_t mode)
{
	return do_sys_open(DIRFD_CWD, pathname, int(O_CREAT | O_WRONLY | O_TRUNC), mode);
}

extern "C" long sys_close(unsigned int fd)
{
	int retval = close_fd(fd);
	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

// ---- Working directory and root ----

namespace {

// Looks a directory up for chdir and chroot and checks that it may be
// entered; one more try with full revalidation when the file system found
// its cached view stale.
template <typename F>
long with_enterable_dir(user_ptr<const char> filename, F use)
{
	for (unsigned int flags = WALK_FOLLOW | WALK_DIRECTORY;; flags |= WALK_REVAL) {
		struct path path;
		int error = user_path_at(DIRFD_CWD, filename, flags, &path);
		if (!error) {
			error = inode_permission(path.dentry->d_inode, PERM_EXEC | PERM_CHDIR);
			if (!error)
				error = use(&path);
			path_put(&path);
		}
		if (error != -ESTALE || (flags & WALK_REVAL))
			return error;
	}
}

} // namespace

extern "C" long sys_chdir(user_ptr<const char> filename)
{
	return with_enterable_dir(filename, [](const struct path *path) {
		set_fs_pwd(current->fs, path);
		return 0;
	});
}

extern "C" long sys_fchdir(unsigned int fd)
{
	struct fd f = fdget_raw(fd);
	if (!f.file)
		return -EBADF;
	int error = -ENOTDIR;
	if (d_is_dir(f.file->f_path.dentry)) {
		error = inode_permission(file_inode(f.file), PERM_EXEC | PERM_CHDIR);
		if (!error)
			set_fs_pwd(current->fs, &f.file->f_path);
	}
	fdput(f);
	return error;
}

extern "C" long sys_chroot(user_ptr<const char> filename)
{
	return with_enterable_dir(filename, [](const struct path *path) {
		if (!capable(CAP_SYS_CHROOT))
			return -EPERM;
		int error = security_path_chroot(path);
		if (error)
			return error;
		set_fs_root(current->fs, path);
		return 0;
	});
}
