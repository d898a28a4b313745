// Stand-in for directory listings and file status until they are built:
// a listing that calls the directory's iterator at the file position, and
// attributes through the inode's getattr or straight from the inode.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/slab.h>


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
