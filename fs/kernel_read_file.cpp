// Whole-file reads by the kernel: the file must be regular and 1 to
// 0x7FFFFFFF bytes, writers are denied for the duration (as for a running
// program), the security modules may refuse before and vet after, and the
// buffer is allocated here when the caller gives none.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/kernel_read_file.h>
#include <ovrin/math.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/start_kernel.h>
#include <ovrin/vmalloc.h>

#include <asm/current.h>

namespace {

constexpr loff_t MAX_SIZE = 0x7fffffff;

ssize_t read_and_close(struct file *file, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
		       enum kernel_read_file_id id)
{
	if (IS_ERR(file))
		return PTR_ERR(file);
	ssize_t ret = kernel_read_file(file, offset, buf, buf_size, file_size, id);
	fput(file);
	return ret;
}

} // namespace

extern "C" ssize_t kernel_read_file(struct file *file, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
				    enum kernel_read_file_id id)
{
	if (offset != 0 && (!*buf || !file_size))
		return -EINVAL;
	if (!S_ISREG(file_inode(file)->i_mode))
		return -EINVAL;
	ssize_t ret = deny_write_access(file);
	if (ret)
		return ret;
	void *allocated = nullptr;
	size_t copied = 0;
	bool whole_file;
	loff_t pos = offset;
	loff_t i_size = i_size_read(file_inode(file));
	if (i_size <= 0) {
		ret = -EINVAL;
		goto out;
	}
	if (i_size > MAX_SIZE || (!file_size && offset == 0 && size_t(i_size) > buf_size)) {
		ret = -EFBIG;
		goto out;
	}
	whole_file = offset == 0 && size_t(i_size) <= buf_size;
	ret = security_kernel_read_file(file, id, whole_file);
	if (ret)
		goto out;
	if (file_size)
		*file_size = size_t(i_size);
	if (!*buf) {
		*buf = allocated = vmalloc(unsigned(i_size));
		if (!*buf) {
			ret = -ENOMEM;
			goto out;
		}
	}
	while (copied < buf_size) {
		size_t wanted = ovrin::min(buf_size - copied, size_t(ovrin::max(i_size - pos, loff_t(0))));
		if (!wanted)
			break;
		ssize_t bytes = kernel_read(file, static_cast<char *>(*buf) + copied, wanted, &pos);
		if (bytes < 0) {
			ret = bytes;
			goto out_free;
		}
		if (bytes == 0)
			break;
		copied += size_t(bytes);
	}
	if (whole_file) {
		// A file that changed size under the read is not what the hooks
		// were asked about.
		if (pos != i_size) {
			ret = -EIO;
			goto out_free;
		}
		ret = security_kernel_post_read_file(file, static_cast<char *>(*buf), i_size, id);
	}
out_free:
	if (ret < 0 && allocated) {
		vfree(allocated);
		*buf = nullptr;
	}
out:
	allow_write_access(file);
	return ret == 0 ? ssize_t(copied) : ret;
}

extern "C" ssize_t kernel_read_file_from_path(const char *path, loff_t offset, void **buf, size_t buf_size,
					      size_t *file_size, enum kernel_read_file_id id)
{
	if (!path || !*path)
		return -EINVAL;
	return read_and_close(filp_open(path, O_RDONLY, 0), offset, buf, buf_size, file_size, id);
}

extern "C" ssize_t kernel_read_file_from_path_initns(const char *path, loff_t offset, void **buf, size_t buf_size,
						     size_t *file_size, enum kernel_read_file_id id)
{
	if (!path || !*path)
		return -EINVAL;
	struct path root;
	get_fs_root(init_task.fs, &root);
	struct file *file = file_open_root(&root, path, O_RDONLY, 0);
	path_put(&root);
	return read_and_close(file, offset, buf, buf_size, file_size, id);
}

extern "C" ssize_t kernel_read_file_from_fd(int fd, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
					    enum kernel_read_file_id id)
{
	struct fd f = fdget(unsigned(fd));
	ssize_t ret = -EBADF;
	if (!f.file || !(f.file->f_mode & FM_READ))
		goto out;
	ret = kernel_read_file(f.file, offset, buf, buf_size, file_size, id);
out:
	fdput(f);
	return ret;
}
