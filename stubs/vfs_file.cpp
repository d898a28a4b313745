// Stand-in for the open-file layer's openings by path and directory
// listings until they are built: a file made for a dentry with its inode's
// operations (the file table's stand-in frees it at its last reference), a
// listing that calls the directory's iterator at the file position, and
// streams opened without positions.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/slab.h>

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

// A stream: no position to seek to or read at.
extern "C" __weak int nonseekable_open(struct inode *, struct file *file)
{
	file->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}
