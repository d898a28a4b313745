// Stand-in for the open-file layer's openings by path and name, kernel
// reads and directory listings until they are built: an open by name
// walks to the inode, checks its type and access as an open would and
// opens it as below (no creation, no truncation); a kernel read goes
// through the file's read_iter; a file made for a dentry with its inode's
// operations (the file table's stand-in frees it at its last reference), a
// listing that calls the directory's iterator at the file position, and
// attributes through the inode's getattr or straight from the inode.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/slab.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>

#include "file_table.h"

extern "C" struct file *dentry_open(const struct path *path, int flags, const struct cred *creds)
{
	struct inode *inode = d_inode(path->dentry);
	struct file *file = stub_file_alloc();
	if (!file)
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	file->f_path = *path;
	dget(path->dentry);
	file->f_inode = inode;
	file->f_flags = unsigned(flags);
	file->f_mode = FMODE_READ;
	file->f_cred = creds;
	file->f_mapping = inode->i_mapping;
	atomic_long_set(&file->f_count, 1);
	__mutex_init(&file->f_pos_lock, "f_pos_lock", nullptr);
	file->f_op = inode->i_fop;
	if (file->f_op && file->f_op->open) {
		int err = file->f_op->open(inode, file);
		if (err) {
			// Not open: nothing to release.
			file->f_op = nullptr;
			fput(file);
			return static_cast<struct file *>(ERR_PTR(err));
		}
	}
	return file;
}

extern "C" int iterate_dir(struct file *file, struct dir_context *ctx)
{
	const struct file_operations *fop = file->f_inode->i_fop;
	if (!fop || !fop->iterate_shared)
		return -ENOTDIR;
	ctx->pos = file->f_pos;
	int res = fop->iterate_shared(file, ctx);
	file->f_pos = ctx->pos;
	return res;
}

extern "C" int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask,
				 unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	if (inode->i_op && inode->i_op->getattr)
		return inode->i_op->getattr(nullptr, path, stat, request_mask, query_flags);
	generic_fillattr(nullptr, inode, stat);
	return 0;
}

extern "C" __weak struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct path path;
	// The walk drops a reference on the name; the caller keeps its own.
	pathname->refcnt++;
	int err = filename_lookup(dfd, pathname, unsigned(op->lookup_flags), &path, nullptr);
	if (err)
		return static_cast<struct file *>(ERR_PTR(err));
	struct inode *inode = d_inode(path.dentry);
	if (S_ISLNK(inode->i_mode))
		err = -ELOOP;
	else if (S_ISDIR(inode->i_mode) && (op->acc_mode & PERM_WRITE))
		err = -EISDIR;
	else if (!S_ISREG(inode->i_mode) && (op->acc_mode & PERM_EXEC))
		err = -EACCES;
	else
		err = inode_permission(inode, op->acc_mode | PERM_OPEN);
	struct file *file = err ? static_cast<struct file *>(ERR_PTR(err))
				: dentry_open(&path, op->open_flag, current_cred());
	if (!IS_ERR(file) && (op->open_flag & FMODE_EXEC))
		file->f_mode |= FMODE_EXEC;
	path_put(&path);
	return file;
}

extern "C" __weak ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!file->f_op || !file->f_op->read_iter)
		return -EINVAL;
	struct kvec kv = {buf, count};
	struct iov_iter iter;
	iov_iter_kvec(&iter, READ, &kv, 1, count);
	struct kiocb kiocb = {};
	kiocb.ki_filp = file;
	kiocb.ki_pos = *pos;
	ssize_t ret = file->f_op->read_iter(&kiocb, &iter);
	if (ret > 0)
		*pos = kiocb.ki_pos;
	return ret;
}
