// Stand-in for directory listings until they are built: a listing that
// calls the directory's iterator at the file position.
#include <ovrin/errno.h>
#include <ovrin/fs.h>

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
