// File handles, cache dropping and stacking helpers: name_to_handle_at
// turns a path into an opaque handle the file system can decode again,
// open_by_handle_at opens a file from one; vm.drop_caches drops clean
// page-cache pages and reclaimable objects on request; two helpers copy
// attributes for file systems stacked on another.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/fsnotify.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/shrinker.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/truncate.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmstat.h>
#include <uapi/ovrin/fhandle.h>

#include "mount_internal.h"

namespace {

long do_sys_name_to_handle(const struct path *path, user_ptr<struct file_handle> ufh, user_ptr<int> mnt_id)
{
	const struct export_operations *eops = path->dentry->d_sb->s_export_op;
	if (!eops || !eops->fh_to_dentry)
		return -EOPNOTSUPP;
	struct file_handle f_handle;
	if (copy_from_user(&f_handle, ufh, sizeof(f_handle)))
		return -EFAULT;
	if (f_handle.handle_bytes > MAX_HANDLE_SZ)
		return -EINVAL;
	auto *handle = static_cast<struct file_handle *>(
		kzalloc(sizeof(struct file_handle) + f_handle.handle_bytes, GFP_KERNEL));
	if (!handle)
		return -ENOMEM;
	int handle_dwords = int(f_handle.handle_bytes >> 2);
	int type =
		exportfs_encode_fh(path->dentry, reinterpret_cast<struct fid *>(handle->f_handle), &handle_dwords, 0);
	handle->handle_type = type;
	handle->handle_bytes = u32(handle_dwords) * 4;
	long retval = 0;
	size_t out = sizeof(struct file_handle) + handle->handle_bytes;
	if (handle->handle_bytes > f_handle.handle_bytes || type == FILEID_INVALID || type == -ENOSPC) {
		// Too small: the header alone says what is needed.
		retval = -EOVERFLOW;
		out = sizeof(struct file_handle);
	}
	int id = real_mount(path->mnt)->mnt_id;
	if (put_user(id, mnt_id) || copy_to_user(ufh.cast<u8>(), handle, out))
		retval = -EFAULT;
	kfree(handle);
	return retval;
}

int vfs_dentry_acceptable(void *, struct dentry *)
{
	return 1;
}

int get_vfsmount_from_fd(int fd, struct vfsmount **mnt)
{
	if (fd == DIRFD_CWD) {
		struct path pwd;
		get_fs_pwd(current->fs, &pwd);
		*mnt = mntget(pwd.mnt);
		path_put(&pwd);
		return 0;
	}
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	*mnt = mntget(f.file->f_path.mnt);
	fdput(f);
	return 0;
}

long handle_to_path(int mountdirfd, user_ptr<struct file_handle> ufh, struct path *path)
{
	if (!capable(CAP_DAC_READ_SEARCH))
		return -EPERM;
	struct file_handle f_handle;
	if (copy_from_user(&f_handle, ufh, sizeof(f_handle)))
		return -EFAULT;
	if (!f_handle.handle_bytes || f_handle.handle_bytes > MAX_HANDLE_SZ)
		return -EINVAL;
	auto *handle = static_cast<struct file_handle *>(
		kmalloc(sizeof(struct file_handle) + f_handle.handle_bytes, GFP_KERNEL));
	if (!handle)
		return -ENOMEM;
	*handle = f_handle;
	long retval = 0;
	if (copy_from_user(handle->f_handle, ufh.cast<u8>() + sizeof(struct file_handle), f_handle.handle_bytes)) {
		retval = -EFAULT;
		goto out;
	}
	retval = get_vfsmount_from_fd(mountdirfd, &path->mnt);
	if (retval)
		goto out;
	path->dentry = exportfs_decode_fh(path->mnt, reinterpret_cast<struct fid *>(handle->f_handle),
					  int(f_handle.handle_bytes >> 2), handle->handle_type, vfs_dentry_acceptable,
					  nullptr);
	if (IS_ERR(path->dentry)) {
		retval = PTR_ERR(path->dentry);
		mntput(path->mnt);
	}
out:
	kfree(handle);
	return retval;
}

// drop_caches: bit 0x4 silences the message for good.
constinit int stfu = 0;

void drop_pagecache_sb(struct super_block *sb, void *)
{
	struct inode *inode, *toput = nullptr;
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) ||
		    (inode->i_mapping->nrpages == 0 && !need_resched())) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		invalidate_mapping_pages(inode->i_mapping, 0, ~0UL);
		if (toput)
			iput(toput);
		toput = inode;
		cond_resched();
	}
	if (toput)
		iput(toput);
}

} // namespace

extern "C" {

constinit int sysctl_drop_caches = 0;

int drop_caches_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (ret)
		return ret;
	if (write) {
		if (sysctl_drop_caches & 1) {
			iterate_supers(drop_pagecache_sb, nullptr);
			count_vm_event(DROP_PAGECACHE);
		}
		if (sysctl_drop_caches & 2) {
			drop_slab();
			count_vm_event(DROP_SLAB);
		}
		if (!stfu)
			pr_info("%s (%d): drop_caches: %d\n", current->comm, task_pid_nr(current), sysctl_drop_caches);
		stfu |= sysctl_drop_caches & 4;
	}
	return 0;
}

long sys_name_to_handle_at(int dfd, user_ptr<const char> name, user_ptr<void> handle, user_ptr<int> mnt_id, int flag)
{
	if (flag & ~(AT_FLAG_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;
	unsigned int lookup_flags = (flag & AT_FLAG_FOLLOW) ? WALK_FOLLOW : 0;
	if (flag & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	struct path path;
	long err = user_path_at(dfd, name, lookup_flags, &path);
	if (!err) {
		err = do_sys_name_to_handle(&path, handle.cast<struct file_handle>(), mnt_id);
		path_put(&path);
	}
	return err;
}

long sys_open_by_handle_at(int mountdirfd, user_ptr<void> handle, int flags)
{
	struct path path;
	long retval = handle_to_path(mountdirfd, handle.cast<struct file_handle>(), &path);
	if (retval)
		return retval;
	int fd = get_unused_fd_flags(unsigned(flags));
	if (fd < 0) {
		path_put(&path);
		return fd;
	}
	struct file *file = file_open_root(&path, "", flags, 0);
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		retval = PTR_ERR(file);
	} else {
		retval = fd;
		if (!(file->f_mode & (FMODE_NONOTIFY | FM_PATH)))
			fsnotify_open(file);
		fd_install(unsigned(fd), file);
	}
	path_put(&path);
	return retval;
}

void fsstack_copy_inode_size(struct inode *dst, struct inode *src)
{
	dst->i_size = src->i_size;
	dst->i_blocks = src->i_blocks;
}

void fsstack_copy_attr_all(struct inode *dest, const struct inode *src)
{
	dest->i_mode = src->i_mode;
	dest->i_uid = src->i_uid;
	dest->i_gid = src->i_gid;
	dest->i_rdev = src->i_rdev;
	dest->i_atime = src->i_atime;
	dest->i_mtime = src->i_mtime;
	dest->i_ctime = src->i_ctime;
	dest->i_blkbits = src->i_blkbits;
	dest->i_flags = src->i_flags;
	set_nlink(dest, src->i_nlink);
}

} // extern "C"
