// Building a file system step by step from user space: fsopen makes a
// context for a new superblock of a type, fspick one for reconfiguring the
// superblock mounted at a path (keeping the mount point's name, not the
// mount, for the security check), fsconfig sets parameters and runs the
// create and reconfigure commands; the context lives in a descriptor
// whose reads hand back, one per call, the messages the context logged.
#include "mount_internal.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/fcntl.h>

namespace {

// Keys and string values hold at most this many characters.
constexpr long FSCONFIG_STRING_MAX = 256;
constexpr int FSCONFIG_BLOB_MAX = 1024 * 1024;

ssize_t fscontext_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *)
{
	auto *fc = static_cast<struct fs_context *>(file->private_data);
	struct fc_log *log = fc->log.log;
	int err = mutex_lock_interruptible(&fc->uapi_mutex);
	if (err)
		return err;
	if (log->head == log->tail) {
		mutex_unlock(&fc->uapi_mutex);
		return -ENODATA;
	}
	unsigned int index = log->tail & 7u;
	char *p = log->buffer[index];
	bool need_free = log->need_free & (1u << index);
	log->buffer[index] = nullptr;
	log->need_free &= u8(~(1u << index));
	log->tail++;
	mutex_unlock(&fc->uapi_mutex);

	size_t n = strlen(p);
	ssize_t ret;
	if (n > len)
		ret = -EMSGSIZE;
	else if (copy_to_user(buf, p, n))
		ret = -EFAULT;
	else
		ret = ssize_t(n);
	if (need_free)
		kfree(p);
	return ret;
}

int fscontext_release(struct inode *, struct file *file)
{
	auto *fc = static_cast<struct fs_context *>(file->private_data);
	if (fc) {
		file->private_data = nullptr;
		put_fs_context(fc);
	}
	return 0;
}

// The context goes with the descriptor, or is released here when there is
// none.
int fscontext_create_fd(struct fs_context *fc, bool cloexec)
{
	int fd = anon_inode_getfd("[fscontext]", &fscontext_fops, fc, O_RDWR | (cloexec ? O_CLOEXEC : 0));
	if (fd < 0)
		put_fs_context(fc);
	return fd;
}

int fscontext_alloc_log(struct fs_context *fc)
{
	fc->log.log = fc_log_alloc(fc->fs_type);
	return fc->log.log ? 0 : -ENOMEM;
}

// The argument rules each command puts on key, value and aux.
int fsconfig_check(unsigned int cmd, bool key, bool value, int aux)
{
	switch (cmd) {
	case FSCONFIG_SET_FLAG:
		return key && !value && !aux ? 0 : -EINVAL;
	case FSCONFIG_SET_STRING:
		return key && value && !aux ? 0 : -EINVAL;
	case FSCONFIG_SET_BINARY:
		return key && value && aux > 0 && aux <= FSCONFIG_BLOB_MAX ? 0 : -EINVAL;
	case FSCONFIG_SET_PATH:
	case FSCONFIG_SET_PATH_EMPTY:
		return key && value && (aux >= 0 || aux == AT_FDCWD) ? 0 : -EINVAL;
	case FSCONFIG_SET_FD:
		return key && !value && aux >= 0 ? 0 : -EINVAL;
	case FSCONFIG_CMD_CREATE:
	case FSCONFIG_CMD_RECONFIGURE:
		return !key && !value && !aux ? 0 : -EINVAL;
	default:
		return -EOPNOTSUPP;
	}
}

int fsconfig_create(struct fs_context *fc)
{
	if (fc->phase != FS_CONTEXT_CREATE_PARAMS)
		return -EBUSY;
	if (!mount_capable(fc))
		return -EPERM;
	fc->phase = FS_CONTEXT_CREATING;
	int ret = vfs_get_tree(fc);
	if (!ret) {
		struct super_block *sb = fc->root->d_sb;
		ret = security_sb_kern_mount(sb);
		if (ret) {
			fc_drop_locked(fc);
		} else {
			up_write(&sb->s_umount);
			fc->phase = FS_CONTEXT_AWAITING_MOUNT;
			return 0;
		}
	}
	fc->phase = FS_CONTEXT_FAILED;
	return ret;
}

int fsconfig_reconfigure(struct fs_context *fc)
{
	if (fc->phase != FS_CONTEXT_RECONF_PARAMS)
		return -EBUSY;
	fc->phase = FS_CONTEXT_RECONFIGURING;
	struct super_block *sb = fc->root->d_sb;
	// The security modules decide it as the remount it stands for.
	int ret = ns_capable(sb->s_user_ns, CAP_SYS_ADMIN) ? security_sb_reconfigure(fc) : -EPERM;
	if (!ret) {
		down_write(&sb->s_umount);
		ret = reconfigure_super(fc);
		up_write(&sb->s_umount);
		if (!ret) {
			vfs_clean_context(fc);
			return 0;
		}
	}
	fc->phase = FS_CONTEXT_FAILED;
	return ret;
}

int fsconfig_locked(struct fs_context *fc, unsigned int cmd, struct fs_parameter *param)
{
	int ret = finish_clean_context(fc);
	if (ret)
		return ret;
	switch (cmd) {
	case FSCONFIG_CMD_CREATE:
		return fsconfig_create(fc);
	case FSCONFIG_CMD_RECONFIGURE:
		return fsconfig_reconfigure(fc);
	default:
		if (fc->phase != FS_CONTEXT_CREATE_PARAMS && fc->phase != FS_CONTEXT_RECONF_PARAMS)
			return -EBUSY;
		return vfs_parse_fs_param(fc, param);
	}
}

// The parameter's value from user space (nothing for the commands and
// for a flag).
int fsconfig_value(struct fs_parameter *param, unsigned int cmd, user_ptr<const void> value, int aux)
{
	switch (cmd) {
	case FSCONFIG_SET_FLAG:
		param->type = fs_value_is_flag;
		return 0;
	case FSCONFIG_SET_STRING: {
		char *s = strndup_user(value.cast<const char>(), FSCONFIG_STRING_MAX);
		if (IS_ERR(s))
			return int(PTR_ERR(s));
		param->type = fs_value_is_string;
		param->string = s;
		param->size = strlen(s);
		return 0;
	}
	case FSCONFIG_SET_BINARY: {
		void *blob = memdup_user_nul(value, size_t(aux));
		if (IS_ERR(blob))
			return int(PTR_ERR(blob));
		param->type = fs_value_is_blob;
		param->blob = blob;
		param->size = size_t(aux);
		return 0;
	}
	case FSCONFIG_SET_PATH:
	case FSCONFIG_SET_PATH_EMPTY: {
		struct filename *name = getname_flags(value.cast<const char>(),
						      cmd == FSCONFIG_SET_PATH_EMPTY ? WALK_EMPTY : 0, nullptr);
		if (IS_ERR(name))
			return int(PTR_ERR(name));
		param->type = fs_value_is_filename;
		param->name = name;
		param->dirfd = aux;
		param->size = strlen(name->name);
		return 0;
	}
	case FSCONFIG_SET_FD: {
		struct file *file = fget(unsigned(aux));
		if (!file)
			return -EBADF;
		param->type = fs_value_is_file;
		param->file = file;
		param->dirfd = aux;
		return 0;
	}
	default:
		return 0;
	}
}

void fsconfig_put_value(struct fs_parameter *param)
{
	switch (param->type) {
	case fs_value_is_string:
		kfree(param->string);
		break;
	case fs_value_is_blob:
		kfree(param->blob);
		break;
	case fs_value_is_filename:
		if (param->name)
			putname(param->name);
		break;
	case fs_value_is_file:
		if (param->file)
			fput(param->file);
		break;
	default:
		break;
	}
}

} // namespace

extern "C" {

constinit const struct file_operations fscontext_fops = {
	.llseek = no_llseek,
	.read = fscontext_read,
	.release = fscontext_release,
};

long sys_fsopen(user_ptr<const char> fs_name, unsigned int flags)
{
	if (!may_mount())
		return -EPERM;
	if (flags & ~FSOPEN_CLOEXEC)
		return -EINVAL;
	char *name = strndup_user(fs_name, PATH_MAX);
	if (IS_ERR(name))
		return PTR_ERR(name);
	struct file_system_type *fs_type = get_fs_type(name);
	kfree(name);
	if (!fs_type)
		return -ENODEV;
	struct fs_context *fc = fs_context_for_mount(fs_type, 0);
	put_filesystem(fs_type);
	if (IS_ERR(fc))
		return PTR_ERR(fc);
	fc->phase = FS_CONTEXT_CREATE_PARAMS;
	int ret = fscontext_alloc_log(fc);
	if (ret) {
		put_fs_context(fc);
		return ret;
	}
	return fscontext_create_fd(fc, flags & FSOPEN_CLOEXEC);
}

long sys_fspick(int dfd, user_ptr<const char> path, unsigned int flags)
{
	if (!may_mount())
		return -EPERM;
	if (flags & ~(FSPICK_CLOEXEC | FSPICK_SYMLINK_NOFOLLOW | FSPICK_NO_AUTOMOUNT | FSPICK_EMPTY_PATH))
		return -EINVAL;
	unsigned int lookup_flags = WALK_FOLLOW | WALK_AUTOMOUNT;
	if (flags & FSPICK_SYMLINK_NOFOLLOW)
		lookup_flags &= ~WALK_FOLLOW;
	if (flags & FSPICK_NO_AUTOMOUNT)
		lookup_flags &= ~WALK_AUTOMOUNT;
	if (flags & FSPICK_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	struct path target;
	int ret = user_path_at(dfd, path, lookup_flags, &target);
	if (ret)
		return ret;
	if (target.mnt->mnt_root != target.dentry) {
		path_put(&target);
		return -EINVAL;
	}
	struct fs_context *fc = fs_context_for_reconfigure(target.dentry, 0, 0);
	if (IS_ERR(fc)) {
		path_put(&target);
		return PTR_ERR(fc);
	}
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	fc->mountpoint = ns_absolute_name(&target);
	ret = fscontext_alloc_log(fc);
	path_put(&target);
	if (ret) {
		put_fs_context(fc);
		return ret;
	}
	return fscontext_create_fd(fc, flags & FSPICK_CLOEXEC);
}

long sys_fsconfig(int fd, unsigned int cmd, user_ptr<const char> key, user_ptr<const void> value, int aux)
{
	if (fd < 0)
		return -EINVAL;
	int ret = fsconfig_check(cmd, bool(key), bool(value), aux);
	if (ret)
		return ret;
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &fscontext_fops) {
		fdput(f);
		return -EINVAL;
	}
	auto *fc = static_cast<struct fs_context *>(f.file->private_data);
	if (fc->ops == &legacy_fs_context_ops && (cmd == FSCONFIG_SET_BINARY || cmd == FSCONFIG_SET_PATH ||
						  cmd == FSCONFIG_SET_PATH_EMPTY || cmd == FSCONFIG_SET_FD)) {
		fdput(f);
		return -EOPNOTSUPP;
	}
	struct fs_parameter param = {};
	param.type = fs_value_is_undefined;
	if (key) {
		char *k = strndup_user(key, FSCONFIG_STRING_MAX);
		if (IS_ERR(k)) {
			fdput(f);
			return PTR_ERR(k);
		}
		param.key = k;
	}
	ret = fsconfig_value(&param, cmd, value, aux);
	if (!ret) {
		ret = mutex_lock_interruptible(&fc->uapi_mutex);
		if (!ret) {
			ret = fsconfig_locked(fc, cmd, &param);
			mutex_unlock(&fc->uapi_mutex);
		}
	}
	fsconfig_put_value(&param);
	kfree(param.key);
	fdput(f);
	return ret;
}

} // extern "C"
