// Stand-in for the open-file layer's file positions until they are built:
// the generic seek of files with a size.
#include <ovrin/errno.h>
#include <ovrin/fs.h>

extern "C" loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence == SEEK_END)
		offset += i_size_read(file_inode(file));
	else if (whence != SEEK_SET)
		return -EINVAL;
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}
