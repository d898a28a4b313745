// Copying between two open files without user memory: sendfile, which
// splices through the task's internal pipe, and copy_file_range, which
// prefers the file system's own copy, then a clone on the same superblock,
// then splicing.  Neither takes the position lock.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/math.h>
#include <ovrin/sched.h>
#include <ovrin/splice.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

#include <asm/current.h>

namespace {

void account_copy(struct file *in, struct file *out, ssize_t ret)
{
	if (ret > 0) {
		fsnotify_access(in);
		fsnotify_modify(out);
		current->ioac.rchar += u64(ret);
		current->ioac.wchar += u64(ret);
	}
	current->ioac.syscr++;
	current->ioac.syscw++;
}

loff_t sb_maxbytes(struct inode *inode)
{
	return inode->i_sb ? inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;
}

// ppos NULL: the input's own position.  max 0: the smaller of the two
// superblocks' largest file.
ssize_t do_sendfile(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t max)
{
	ssize_t retval = -EBADF;
	loff_t pos, out_pos;
	struct fd in = fdget(unsigned(in_fd)), out = {};
	if (!in.file)
		return -EBADF;
	if (!(in.file->f_mode & FM_READ))
		goto fput_in;
	retval = -ESPIPE;
	if (!ppos) {
		pos = in.file->f_pos;
	} else {
		pos = *ppos;
		if (!(in.file->f_mode & FM_PREAD))
			goto fput_in;
	}
	retval = rw_verify_area(READ, in.file, &pos, count);
	if (retval < 0)
		goto fput_in;
	if (count > size_t(MAX_IO_COUNT))
		count = size_t(MAX_IO_COUNT);
	retval = -EBADF;
	out = fdget(unsigned(out_fd));
	if (!out.file)
		goto fput_in;
	if (!(out.file->f_mode & FM_WRITE))
		goto fput_out;
	out_pos = out.file->f_pos;
	retval = rw_verify_area(WRITE, out.file, &out_pos, count);
	if (retval < 0)
		goto fput_out;
	if (!max)
		max = ovrin::min(sb_maxbytes(file_inode(in.file)), sb_maxbytes(file_inode(out.file)));
	if (unlikely(pos + loff_t(count) > max)) {
		retval = -EOVERFLOW;
		if (pos >= max)
			goto fput_out;
		count = size_t(max - pos);
	}
	// The input's non-blocking flag is not passed on.
	file_start_write(out.file);
	retval = do_splice_direct(in.file, &pos, out.file, &out_pos, count, 0);
	file_end_write(out.file);
	if (retval > 0) {
		out.file->f_pos = out_pos;
		if (ppos)
			*ppos = pos;
		else
			in.file->f_pos = pos;
	}
	account_copy(in.file, out.file, retval);
	if (pos > max)
		retval = -EOVERFLOW;
fput_out:
	fdput(out);
fput_in:
	fdput(in);
	return retval;
}

// The limits of a copy: 0 with *count cut to what may move, or an errno.
int generic_copy_checks(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t *count)
{
	struct inode *inode_in = file_inode(in), *inode_out = file_inode(out);
	if (inode_out->i_flags & IFLAG_IMMUTABLE)
		return -EPERM;
	if ((inode_in->i_flags | inode_out->i_flags) & IFLAG_SWAPFILE)
		return -ETXTBSY;
	u64 len = *count;
	if (u64(pos_in) + len < u64(pos_in) || u64(pos_out) + len < u64(pos_out))
		return -EOVERFLOW;
	loff_t size_in = i_size_read(inode_in);
	if (pos_in >= size_in)
		len = 0;
	else
		len = ovrin::min(len, u64(size_in - pos_in));
	loff_t limited = loff_t(len);
	int ret = generic_write_check_limits(out, pos_out, &limited);
	if (ret)
		return ret;
	len = u64(limited);
	if (inode_in == inode_out && pos_out + loff_t(len) > pos_in && pos_out < pos_in + loff_t(len))
		return -EINVAL;
	*count = size_t(len);
	return 0;
}

} // namespace

extern "C" int generic_file_rw_checks(struct file *in, struct file *out)
{
	struct inode *inode_in = file_inode(in), *inode_out = file_inode(out);
	if (S_ISDIR(inode_in->i_mode) || S_ISDIR(inode_out->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode_in->i_mode) || !S_ISREG(inode_out->i_mode))
		return -EINVAL;
	if (!(in->f_mode & FM_READ) || !(out->f_mode & FM_WRITE) || (out->f_flags & OPEN_APPEND))
		return -EBADF;
	return 0;
}

extern "C" ssize_t generic_copy_file_range(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
					   unsigned int)
{
	return do_splice_direct(in, &pos_in, out, &pos_out, ovrin::min(len, size_t(MAX_IO_COUNT)), 0);
}

extern "C" ssize_t vfs_copy_file_range(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				       unsigned int flags)
{
	if (flags & ~COPY_SPLICE_ONLY)
		return -EINVAL;
	ssize_t ret = generic_file_rw_checks(in, out);
	if (ret)
		return ret;
	bool splice_only = flags & COPY_SPLICE_ONLY;
	if (!splice_only) {
		if (out->f_op->copy_file_range) {
			if (in->f_op->copy_file_range != out->f_op->copy_file_range)
				return -EXDEV;
		} else if (file_inode(in)->i_sb != file_inode(out)->i_sb) {
			return -EXDEV;
		}
	}
	ret = generic_copy_checks(in, pos_in, out, pos_out, &len);
	if (unlikely(ret))
		return ret;
	ret = rw_verify_area(READ, in, &pos_in, len);
	if (unlikely(ret))
		return ret;
	ret = rw_verify_area(WRITE, out, &pos_out, len);
	if (unlikely(ret))
		return ret;
	if (len == 0)
		return 0;
	file_start_write(out);
	if (!splice_only && out->f_op->copy_file_range) {
		ret = out->f_op->copy_file_range(in, pos_in, out, pos_out, len, flags);
		goto done;
	}
	if (!splice_only && in->f_op->remap_file_range && file_inode(in)->i_sb == file_inode(out)->i_sb) {
		loff_t cloned = in->f_op->remap_file_range(in, pos_in, out, pos_out,
							   ovrin::min(loff_t(len), loff_t(MAX_IO_COUNT)),
							   REMAP_FILE_CAN_SHORTEN);
		if (cloned > 0) {
			ret = ssize_t(cloned);
			goto done;
		}
	}
	ret = generic_copy_file_range(in, pos_in, out, pos_out, len, 0);
done:
	account_copy(in, out, ret);
	file_end_write(out);
	return ret;
}

// ---- System calls ----

extern "C" long sys_sendfile(int out_fd, int in_fd, user_ptr<s32> offset, size_t count)
{
	if (offset) {
		s32 off;
		if (unlikely(get_user(off, offset)))
			return -EFAULT;
		loff_t pos = off;
		long ret = do_sendfile(out_fd, in_fd, &pos, count, 0x7fffffff);
		if (unlikely(put_user(s32(pos), offset)))
			return -EFAULT;
		return ret;
	}
	return do_sendfile(out_fd, in_fd, nullptr, count, 0);
}

extern "C" long sys_sendfile64(int out_fd, int in_fd, user_ptr<loff_t> offset, size_t count)
{
	if (offset) {
		loff_t pos;
		if (unlikely(copy_from_user(&pos, offset, sizeof(loff_t))))
			return -EFAULT;
		long ret = do_sendfile(out_fd, in_fd, &pos, count, 0);
		if (unlikely(copy_to_user(offset, &pos, sizeof(loff_t))))
			return -EFAULT;
		return ret;
	}
	return do_sendfile(out_fd, in_fd, nullptr, count, 0);
}

extern "C" long sys_copy_file_range(int fd_in, user_ptr<loff_t> off_in, int fd_out, user_ptr<loff_t> off_out,
				    size_t len, unsigned int flags)
{
	long ret = -EBADF;
	struct fd f_in = fdget(unsigned(fd_in)), f_out = {};
	loff_t pos_in, pos_out;
	if (!f_in.file)
		return -EBADF;
	f_out = fdget(unsigned(fd_out));
	if (!f_out.file)
		goto out_in;
	ret = -EFAULT;
	if (off_in) {
		if (copy_from_user(&pos_in, off_in, sizeof(loff_t)))
			goto out;
	} else {
		pos_in = f_in.file->f_pos;
	}
	if (off_out) {
		if (copy_from_user(&pos_out, off_out, sizeof(loff_t)))
			goto out;
	} else {
		pos_out = f_out.file->f_pos;
	}
	ret = -EINVAL;
	if (flags != 0)
		goto out;
	ret = vfs_copy_file_range(f_in.file, pos_in, f_out.file, pos_out, len, flags);
	if (ret > 0) {
		pos_in += ret;
		pos_out += ret;
		if (off_in) {
			if (copy_to_user(off_in, &pos_in, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_in.file->f_pos = pos_in;
		}
		if (off_out) {
			if (copy_to_user(off_out, &pos_out, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_out.file->f_pos = pos_out;
		}
	}
out:
	fdput(f_out);
out_in:
	fdput(f_in);
	return ret;
}
