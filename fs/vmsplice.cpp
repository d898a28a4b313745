// vmsplice: the user's own pages queued in a pipe (gifted ones may be
// stolen by the consumer), or a pipe's buffers copied out to the user's
// vectors.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/bitops.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/wait.h>
#include <ovrin/writeback.h>

#include <asm/current.h>
#include <asm/memory.h>
#include <uapi/ovrin/epoll.h>
#include "splice_internal.h"

namespace {

int pipe_to_user(struct pipe_inode_info *, struct pipe_buffer *buf, struct splice_desc *sd)
{
	size_t n = copy_page_to_iter(buf->page, buf->offset, sd->len, static_cast<struct iov_iter *>(sd->u.data));
	return n == sd->len ? int(n) : -EFAULT;
}

bool user_page_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return false;
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_try_steal(pipe, buf);
}

// vmsplice into a pipe: the user's pages themselves, up to 16 pinned at
// a time, one page-sized piece per buffer.
ssize_t iter_to_pipe(struct iov_iter *from, struct pipe_inode_info *pipe, unsigned int buf_flags)
{
	struct pipe_buffer buf = {};
	buf.ops = &user_page_pipe_buf_ops;
	buf.flags = buf_flags;
	size_t total = 0;
	ssize_t ret = 0;
	while (iov_iter_count(from)) {
		struct page *pages[16];
		size_t start;
		ssize_t left = iov_iter_get_pages(from, pages, ~size_t(0) >> 1, 16, &start);
		if (left <= 0) {
			ret = left;
			break;
		}
		iov_iter_advance(from, size_t(left));
		int n = int(DIV_ROUND_UP(size_t(left) + start, PAGE_SIZE));
		for (int i = 0; i < n; i++) {
			size_t size = ovrin::min(size_t(left), PAGE_SIZE - start);
			buf.page = pages[i];
			buf.offset = unsigned(start);
			buf.len = unsigned(size);
			ret = add_to_pipe(pipe, &buf);
			if (unlikely(ret < 0)) {
				iov_iter_revert(from, size_t(left));
				// add_to_pipe released this one.
				while (++i < n)
					put_page(pages[i]);
				return total ? ssize_t(total) : ret;
			}
			total += size_t(ret);
			left -= ssize_t(size);
			start = 0;
		}
	}
	return total ? ssize_t(total) : ret;
}

long vmsplice_to_pipe(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, true);
	if (!pipe)
		return -EBADF;
	unsigned int buf_flags = (flags & SPLICE_F_GIFT) ? PIPE_BUF_FLAG_GIFT : 0;
	pipe_lock(pipe);
	long ret = wait_for_space(pipe, flags);
	if (!ret)
		ret = iter_to_pipe(iter, pipe, buf_flags);
	pipe_unlock(pipe);
	if (ret > 0)
		wakeup_pipe_readers(pipe);
	return ret;
}

long vmsplice_to_user(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, true);
	if (!pipe)
		return -EBADF;
	struct splice_desc sd = {};
	sd.total_len = iov_iter_count(iter);
	sd.flags = flags;
	sd.u.data = iter;
	long ret = 0;
	if (sd.total_len) {
		pipe_lock(pipe);
		ret = __splice_from_pipe(pipe, &sd, pipe_to_user);
		pipe_unlock(pipe);
	}
	return ret;
}

} // namespace

extern "C" const struct pipe_buf_operations user_page_pipe_buf_ops = {
	.release = page_cache_pipe_buf_release,
	.try_steal = user_page_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

extern "C" long sys_vmsplice(int fd, user_ptr<const struct iovec> uiov, unsigned long nr_segs, unsigned int flags)
{
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int type;
	if (f.file->f_mode & FM_WRITE) {
		type = WRITE; // user memory into the pipe
	} else if (f.file->f_mode & FM_READ) {
		type = READ;
	} else {
		fdput(f);
		return -EBADF;
	}
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	long error = import_iovec(type, uiov, unsigned(nr_segs), UIO_FASTIOV, &iov, &iter);
	if (error >= 0) {
		if (!iov_iter_count(&iter))
			error = 0;
		else if (iov_iter_rw(&iter) == WRITE)
			error = vmsplice_to_pipe(f.file, &iter, flags);
		else
			error = vmsplice_to_user(f.file, &iter, flags);
		kfree(iov);
	}
	fdput(f);
	return error;
}
