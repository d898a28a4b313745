// File positions: the llseek implementations file systems and drivers put
// in their operations, vfs_llseek that dispatches to them, and the lseek
// and _llseek calls.  A position set to a new value clears f_version, so
// readers that cache a place by version (directories, pipes) start over.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

namespace {

constexpr loff_t OFFSET_MAX = 0x7fffffffffffffffLL;

} // namespace

extern "C" loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !(file->f_mode & FM_UNSIGNED_OFFSET))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

extern "C" loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case WHENCE_END:
		offset += eof;
		break;
	case WHENCE_CUR:
		// A query: the position is not rewritten, so no lock is needed.
		if (offset == 0)
			return file->f_pos;
		{
			ovrin::spin_lock_guard lock(file->f_lock);
			return vfs_setpos(file, file->f_pos + offset, maxsize);
		}
	case WHENCE_DATA:
		// The whole file is data.
		if (u64(offset) >= u64(eof))
			return -ENXIO;
		break;
	case WHENCE_HOLE:
		// The only hole is the virtual one at the end.
		if (u64(offset) >= u64(eof))
			return -ENXIO;
		offset = eof;
		break;
	default:
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}

extern "C" loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping ? file->f_mapping->host : file_inode(file);
	loff_t maxbytes = inode->i_sb ? inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;
	return generic_file_llseek_size(file, offset, whence, maxbytes, i_size_read(inode));
}

extern "C" loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case WHENCE_SET:
	case WHENCE_CUR:
	case WHENCE_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case WHENCE_SET:
	case WHENCE_CUR:
		return generic_file_llseek_size(file, offset, whence, OFFSET_MAX, 0);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case WHENCE_SET:
	case WHENCE_CUR:
		return generic_file_llseek_size(file, offset, whence, size, 0);
	default:
		return -EINVAL;
	}
}

extern "C" loff_t no_llseek(struct file *, loff_t, int)
{
	return -ESPIPE;
}

extern "C" loff_t noop_llseek(struct file *file, loff_t, int)
{
	return file->f_pos;
}

// For files whose size says nothing of how far one may seek: no upper
// limit, only the sign.
extern "C" loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	inode_lock(inode);
	loff_t retval;
	switch (whence) {
	case WHENCE_END:
		offset += i_size_read(inode);
		break;
	case WHENCE_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case WHENCE_DATA:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case WHENCE_HOLE:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	default:
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || (file->f_mode & FM_UNSIGNED_OFFSET)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}

extern "C" loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FM_SEEK) || !file->f_op->llseek)
		return no_llseek(file, offset, whence);
	return file->f_op->llseek(file, offset, whence);
}

extern "C" long sys_lseek(unsigned int fd, long offset, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	long retval = -EINVAL;
	if (whence <= WHENCE_MAX) {
		loff_t res = vfs_llseek(f.file, offset, int(whence));
		retval = long(res);
		// The position has moved even when the 32-bit result cannot
		// report it.
		if (res != loff_t(retval))
			retval = -EOVERFLOW;
	}
	fdput_pos(f);
	return retval;
}

extern "C" long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
			   user_ptr<loff_t> result, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	long retval = -EINVAL;
	if (whence <= WHENCE_MAX) {
		loff_t offset = loff_t((u64(offset_high) << 32) | offset_low);
		loff_t res = vfs_llseek(f.file, offset, int(whence));
		retval = long(res);
		// A file with unsigned positions reaches the top of the range:
		// only the error codes' own values are errors there.
		bool position = res >= 0 || ((f.file->f_mode & FM_UNSIGNED_OFFSET) && u64(res) < u64(-MAX_ERRNO));
		if (position)
			retval = copy_to_user(result, &res, sizeof(res)) ? -EFAULT : 0;
	}
	fdput_pos(f);
	return retval;
}
