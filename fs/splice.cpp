// Splicing: filling a pipe from a file (by page reference where the file
// reads from its page cache), draining a pipe into a file, moving and
// duplicating buffers between two pipes, the file-to-file path sendfile
// and copy_file_range use through a per-task internal pipe, and the
// splice and tee calls.  vmsplice lives in vmsplice.cpp.
//
// Page-cache and user pages enter a pipe with no buffer flags: a later
// write to the pipe must never merge into them, or it would write into
// the file (or the user's memory) behind its owner's back.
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

inline struct pipe_buffer *slot(struct pipe_inode_info *pipe, unsigned int k)
{
	return &pipe->bufs[k & (pipe->ring_size - 1)];
}

inline bool pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	return buf->ops->get(pipe, buf);
}

void wakeup_pipe_writers(struct pipe_inode_info *pipe)
{
	__wake_up_sync_key(&pipe->wr_wait, TASK_INTERRUPTIBLE, reinterpret_cast<void *>(EPOLLOUT | EPOLLWRNORM));
}

int unsupported(struct file *file, const char *op)
{
	static constinit DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	if (__ratelimit(&rs))
		printk(KERN_DEBUG "splice %s not supported for file %pD4 (pid: %d comm: %.20s)\n", op, file,
		       current->pid, current->comm);
	return -EINVAL;
}

int page_cache_pipe_buf_confirm(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (PageUptodate(page))
		return 0;
	lock_page(page);
	int err = 0;
	if (!page->mapping)
		err = -ENODATA; // truncated while in the pipe
	else if (!PageUptodate(page))
		err = -EIO;
	unlock_page(page);
	return err;
}

} // namespace

void page_cache_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	put_page(buf->page);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

namespace {

// Takes the page out of its file so that the consumer may own it: only
// when nobody else holds or maps it (the cache and this buffer alone).
bool page_cache_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	lock_page(page);
	if (page->mapping) {
		WARN_ON(!PageUptodate(page));
		wait_on_page_writeback(page);
		if (PagePrivate(page) && !try_to_release_page(page, GFP_KERNEL))
			goto out_unlock;
		if (page_count(page) == 2 && !page_mapped(page)) {
			delete_from_page_cache(page);
			buf->flags |= PIPE_BUF_FLAG_LRU;
			return true;
		}
	}
out_unlock:
	unlock_page(page);
	return false;
}

} // namespace

// Sleeps until the pipe has a free slot; the pipe is locked.
int wait_for_space(struct pipe_inode_info *pipe, unsigned int flags)
{
	for (;;) {
		if (unlikely(!pipe->readers)) {
			send_sig(SIGPIPE, current, 0);
			return -EPIPE;
		}
		if (!pipe_full(pipe->head, pipe->tail, pipe->max_usage))
			return 0;
		if (flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		pipe_wait_writable(pipe);
	}
}

namespace {

// Drops an empty buffer at the tail; true when one was dropped.
bool eat_empty_buffer(struct pipe_inode_info *pipe)
{
	unsigned int tail = pipe->tail;
	struct pipe_buffer *buf = slot(pipe, tail);
	if (unlikely(!buf->len)) {
		pipe_buf_release(pipe, buf);
		pipe->tail = tail + 1;
		return true;
	}
	return false;
}

// Waits for data to drain: 1 when a buffer is ready, 0 at the end of the
// data (or when something already moved), else a negative errno.
int splice_from_pipe_next(struct pipe_inode_info *pipe, struct splice_desc *sd)
{
	if (signal_pending(current))
		return -ERESTARTSYS;
repeat:
	while (pipe_empty(pipe->head, pipe->tail)) {
		if (!pipe->writers)
			return 0;
		if (sd->num_spliced)
			return 0;
		if (sd->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		if (sd->need_wakeup) {
			wakeup_pipe_writers(pipe);
			sd->need_wakeup = false;
		}
		pipe_wait_readable(pipe);
	}
	if (eat_empty_buffer(pipe))
		goto repeat;
	return 1;
}

// Offers the queued buffers to the actor: 1 to go on, else the result.
int splice_from_pipe_feed(struct pipe_inode_info *pipe, struct splice_desc *sd, splice_actor *actor)
{
	unsigned int head = pipe->head, tail = pipe->tail;
	while (!pipe_empty(head, tail)) {
		struct pipe_buffer *buf = slot(pipe, tail);
		sd->len = buf->len;
		if (sd->len > sd->total_len)
			sd->len = unsigned(sd->total_len);
		int ret = pipe_buf_confirm(pipe, buf);
		if (unlikely(ret))
			return ret == -ENODATA ? 0 : ret;
		ret = actor(pipe, buf, sd);
		if (ret <= 0)
			return ret;
		buf->offset += unsigned(ret);
		buf->len -= unsigned(ret);
		sd->num_spliced += size_t(ret);
		sd->len -= unsigned(ret);
		sd->pos += ret;
		sd->total_len -= size_t(ret);
		if (!buf->len) {
			pipe_buf_release(pipe, buf);
			tail++;
			pipe->tail = tail;
			if (pipe->files)
				sd->need_wakeup = true;
		}
		if (!sd->total_len)
			return 0;
	}
	return 1;
}

void splice_from_pipe_end(struct pipe_inode_info *pipe, struct splice_desc *sd)
{
	if (sd->need_wakeup)
		wakeup_pipe_writers(pipe);
}

int pipe_to_sendpage(struct pipe_inode_info *pipe, struct pipe_buffer *buf, struct splice_desc *sd)
{
	struct file *file = sd->u.file;
	loff_t pos = sd->pos;
	if (!file->f_op->sendpage)
		return -EINVAL;
	int more = (sd->flags & SPLICE_F_MORE) ? SENDPAGE_MSG_MORE : 0;
	if (sd->len < sd->total_len && pipe_occupancy(pipe->head, pipe->tail) > 1)
		more |= SENDPAGE_NOT_LAST;
	return int(file->f_op->sendpage(file, buf->page, int(buf->offset), sd->len, &pos, more));
}

long do_splice_from(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	if (unlikely(!out->f_op->splice_write))
		return unsupported(out, "write");
	return out->f_op->splice_write(pipe, out, ppos, len, flags);
}

long do_splice_to(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	if (unlikely(!(in->f_mode & FM_READ)))
		return -EBADF;
	int ret = rw_verify_area(READ, in, ppos, len);
	if (unlikely(ret < 0))
		return ret;
	if (unlikely(len > size_t(MAX_IO_COUNT)))
		len = size_t(MAX_IO_COUNT);
	if (unlikely(!in->f_op->splice_read))
		return unsupported(in, "read");
	return in->f_op->splice_read(in, ppos, pipe, len, flags);
}

int direct_splice_actor(struct pipe_inode_info *pipe, struct splice_desc *sd)
{
	return int(do_splice_from(pipe, sd->u.file, sd->opos, sd->total_len, sd->flags));
}

// Waits, when the input pipe looks empty, until it has data or no writer.
int ipipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	if (!pipe_empty(pipe->head, pipe->tail))
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (pipe_empty(pipe->head, pipe->tail)) {
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!pipe->writers)
			break;
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait_readable(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

// Waits, when the output pipe looks full, until it has a free slot.
int opipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	if (!pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (pipe_full(pipe->head, pipe->tail, pipe->max_usage)) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		pipe_wait_writable(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

// The output's copy of a buffer it shares with the input: never merged
// into, never gifted.
void share_buffer(struct pipe_buffer *obuf, const struct pipe_buffer *ibuf, size_t len)
{
	*obuf = *ibuf;
	obuf->flags &= ~(PIPE_BUF_FLAG_GIFT | PIPE_BUF_FLAG_CAN_MERGE);
	if (obuf->len > len)
		obuf->len = unsigned(len);
}

long splice_pipe_to_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe, size_t len, unsigned int flags)
{
	long ret;
	bool input_wakeup = false;
retry:
	ret = ipipe_prep(ipipe, flags);
	if (ret)
		return ret;
	ret = opipe_prep(opipe, flags);
	if (ret)
		return ret;
	pipe_double_lock(ipipe, opipe);
	{
		unsigned int i_tail = ipipe->tail, o_head = opipe->head;
		do {
			if (!opipe->readers) {
				send_sig(SIGPIPE, current, 0);
				if (!ret)
					ret = -EPIPE;
				break;
			}
			unsigned int i_head = ipipe->head;
			if (pipe_empty(i_head, i_tail) && !ipipe->writers)
				break;
			if (pipe_empty(i_head, i_tail) || pipe_full(o_head, opipe->tail, opipe->max_usage)) {
				if (ret)
					break;
				if (flags & SPLICE_F_NONBLOCK) {
					ret = -EAGAIN;
					break;
				}
				// Zero would read as the end of the data: wait again.
				pipe_unlock(ipipe);
				pipe_unlock(opipe);
				goto retry;
			}
			struct pipe_buffer *ibuf = slot(ipipe, i_tail);
			struct pipe_buffer *obuf = slot(opipe, o_head);
			size_t o_len;
			if (len >= ibuf->len) {
				// The whole buffer moves.
				*obuf = *ibuf;
				ibuf->ops = nullptr;
				i_tail++;
				ipipe->tail = i_tail;
				input_wakeup = true;
				o_len = obuf->len;
			} else {
				if (!pipe_buf_get(ipipe, ibuf)) {
					if (!ret)
						ret = -EFAULT;
					break;
				}
				share_buffer(obuf, ibuf, len);
				ibuf->offset += unsigned(len);
				ibuf->len -= unsigned(len);
				o_len = len;
			}
			o_head++;
			opipe->head = o_head;
			ret += long(o_len);
			len -= o_len;
		} while (len);
	}
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	if (input_wakeup)
		wakeup_pipe_writers(ipipe);
	return ret;
}

// tee: the input's buffers, unconsumed, also queued in the output.
long link_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe, size_t len)
{
	long ret = 0;
	pipe_double_lock(ipipe, opipe);
	unsigned int i_tail = ipipe->tail, o_head = opipe->head;
	do {
		if (!opipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (i_tail == ipipe->head || pipe_full(o_head, opipe->tail, opipe->max_usage))
			break;
		struct pipe_buffer *ibuf = slot(ipipe, i_tail);
		struct pipe_buffer *obuf = slot(opipe, o_head);
		if (!pipe_buf_get(ipipe, ibuf)) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		share_buffer(obuf, ibuf, len);
		size_t o_len = obuf->len;
		o_head++;
		opipe->head = o_head;
		ret += long(o_len);
		len -= o_len;
		i_tail++;
	} while (len);
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

} // namespace

extern "C" long do_tee(struct file *in, struct file *out, size_t len, unsigned int flags)
{
	if (unlikely(!(in->f_mode & FM_READ) || !(out->f_mode & FM_WRITE)))
		return -EBADF;
	struct pipe_inode_info *ipipe = get_pipe_info(in, true);
	struct pipe_inode_info *opipe = get_pipe_info(out, true);
	if (!ipipe || !opipe || ipipe == opipe)
		return -EINVAL;
	if ((in->f_flags | out->f_flags) & OPEN_NONBLOCK)
		flags |= SPLICE_F_NONBLOCK;
	long ret = ipipe_prep(ipipe, flags);
	if (!ret)
		ret = opipe_prep(opipe, flags);
	if (!ret)
		ret = link_pipe(ipipe, opipe, len);
	return ret;
}

namespace {

long __do_splice(struct file *in, user_ptr<loff_t> off_in, struct file *out, user_ptr<loff_t> off_out, size_t len,
		 unsigned int flags)
{
	struct pipe_inode_info *ipipe = get_pipe_info(in, true);
	struct pipe_inode_info *opipe = get_pipe_info(out, true);
	loff_t offset_in, offset_out, *p_in = nullptr, *p_out = nullptr;
	if (ipipe && off_in)
		return -ESPIPE;
	if (opipe && off_out)
		return -ESPIPE;
	if (off_out) {
		if (copy_from_user(&offset_out, off_out, sizeof(loff_t)))
			return -EFAULT;
		p_out = &offset_out;
	}
	if (off_in) {
		if (copy_from_user(&offset_in, off_in, sizeof(loff_t)))
			return -EFAULT;
		p_in = &offset_in;
	}
	long ret = do_splice(in, p_in, out, p_out, len, flags);
	if (ret < 0)
		return ret;
	// The data has moved; a caller that cannot take the new offsets
	// hears of it all the same.
	if (p_out && copy_to_user(off_out, p_out, sizeof(loff_t)))
		return -EFAULT;
	if (p_in && copy_to_user(off_in, p_in, sizeof(loff_t)))
		return -EFAULT;
	return ret;
}

} // namespace

extern "C" const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	.confirm = page_cache_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.try_steal = page_cache_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

extern "C" ssize_t splice_to_pipe(struct pipe_inode_info *pipe, struct splice_pipe_desc *spd)
{
	unsigned int spd_pages = unsigned(spd->nr_pages);
	unsigned int head = pipe->head, tail = pipe->tail;
	ssize_t ret = 0;
	unsigned int page_nr = 0;
	if (!spd_pages)
		return 0;
	if (unlikely(!pipe->readers)) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}
	while (!pipe_full(head, tail, pipe->max_usage)) {
		struct pipe_buffer *buf = slot(pipe, head);
		buf->page = spd->pages[page_nr];
		buf->offset = spd->partial[page_nr].offset;
		buf->len = spd->partial[page_nr].len;
		buf->private_ = spd->partial[page_nr].private_;
		buf->ops = spd->ops;
		buf->flags = 0;
		head++;
		pipe->head = head;
		page_nr++;
		ret += buf->len;
		if (!--spd->nr_pages)
			break;
	}
	if (!ret)
		ret = -EAGAIN;
out:
	while (page_nr < spd_pages)
		spd->spd_release(spd, page_nr++);
	return ret;
}

extern "C" ssize_t add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	unsigned int head = pipe->head;
	ssize_t ret;
	if (unlikely(!pipe->readers)) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
	} else if (pipe_full(head, pipe->tail, pipe->max_usage)) {
		ret = -EAGAIN;
	} else {
		*slot(pipe, head) = *buf;
		pipe->head = head + 1;
		return buf->len;
	}
	pipe_buf_release(pipe, buf);
	return ret;
}

extern "C" int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_pipe_desc *spd)
{
	unsigned int max_usage = READ_ONCE(pipe->max_usage);
	spd->nr_pages_max = max_usage;
	if (max_usage <= PIPE_DEF_BUFFERS)
		return 0;
	spd->pages = static_cast<struct page **>(kmalloc_array(max_usage, sizeof(struct page *), GFP_KERNEL));
	spd->partial =
		static_cast<struct partial_page *>(kmalloc_array(max_usage, sizeof(struct partial_page), GFP_KERNEL));
	if (spd->pages && spd->partial)
		return 0;
	kfree(spd->pages);
	kfree(spd->partial);
	return -ENOMEM;
}

extern "C" void splice_shrink_spd(struct splice_pipe_desc *spd)
{
	if (spd->nr_pages_max <= PIPE_DEF_BUFFERS)
		return;
	kfree(spd->pages);
	kfree(spd->partial);
}

extern "C" ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
					    unsigned int)
{
	struct iov_iter to;
	struct kiocb kiocb;
	iov_iter_pipe(&to, READ, pipe, len);
	unsigned int i_head = to.head;
	init_sync_kiocb(&kiocb, in);
	kiocb.ki_pos = *ppos;
	ssize_t ret = in->f_op->read_iter(&kiocb, &to);
	if (ret > 0) {
		*ppos = kiocb.ki_pos;
		file_accessed(in);
	} else if (ret < 0) {
		// Whatever the read already placed in the pipe goes again.
		to.head = i_head;
		to.iov_offset = 0;
		iov_iter_advance(&to, 0);
		if (ret == -EFAULT)
			ret = -EAGAIN;
	}
	return ret;
}

extern "C" ssize_t __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_desc *sd, splice_actor *actor)
{
	int ret;
	sd->num_spliced = 0;
	sd->need_wakeup = false;
	do {
		cond_resched();
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	splice_from_pipe_end(pipe, sd);
	return sd->num_spliced ? ssize_t(sd->num_spliced) : ret;
}

extern "C" ssize_t splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
				    unsigned int flags, splice_actor *actor)
{
	struct splice_desc sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	pipe_lock(pipe);
	ssize_t ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	return ret;
}

extern "C" ssize_t generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
					   unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_sendpage);
}

extern "C" ssize_t iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
					  unsigned int flags)
{
	struct splice_desc sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	unsigned int nbufs = pipe->max_usage;
	auto *array = static_cast<struct bio_vec *>(kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL));
	if (unlikely(!array))
		return -ENOMEM;
	pipe_lock(pipe);
	ssize_t ret = 0;
	while (sd.total_len) {
		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		if (unlikely(nbufs < pipe->max_usage)) {
			kfree(array);
			nbufs = pipe->max_usage;
			array = static_cast<struct bio_vec *>(kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL));
			if (!array) {
				ret = -ENOMEM;
				break;
			}
		}
		unsigned int head = pipe->head, tail = pipe->tail;
		size_t left = sd.total_len;
		unsigned int n = 0;
		for (; !pipe_empty(head, tail) && left && n < nbufs; tail++) {
			struct pipe_buffer *buf = slot(pipe, tail);
			size_t this_len = buf->len;
			if (!this_len)
				continue;
			if (this_len > left)
				this_len = left;
			ret = pipe_buf_confirm(pipe, buf);
			if (unlikely(ret)) {
				if (ret == -ENODATA)
					ret = 0;
				goto done;
			}
			array[n].bv_page = buf->page;
			array[n].bv_len = unsigned(this_len);
			array[n].bv_offset = buf->offset;
			left -= this_len;
			n++;
		}
		struct iov_iter from;
		iov_iter_bvec(&from, WRITE, array, n, sd.total_len - left);
		ret = vfs_iter_write(out, &from, &sd.pos, 0);
		if (ret <= 0)
			break;
		sd.num_spliced += size_t(ret);
		sd.total_len -= size_t(ret);
		*ppos = sd.pos;
		// Drop the buffers written whole, advance into the last one.
		tail = pipe->tail;
		size_t written = size_t(ret);
		while (written) {
			struct pipe_buffer *buf = slot(pipe, tail);
			if (written >= buf->len) {
				written -= buf->len;
				buf->len = 0;
				pipe_buf_release(pipe, buf);
				tail++;
				pipe->tail = tail;
				if (pipe->files)
					sd.need_wakeup = true;
			} else {
				buf->offset += unsigned(written);
				buf->len -= unsigned(written);
				written = 0;
			}
		}
	}
done:
	kfree(array);
	splice_from_pipe_end(pipe, &sd);
	pipe_unlock(pipe);
	if (sd.num_spliced)
		ret = ssize_t(sd.num_spliced);
	return ret;
}

extern "C" ssize_t splice_direct_to_actor(struct file *in, struct splice_desc *sd, splice_direct_actor *actor)
{
	umode_t i_mode = file_inode(in)->i_mode;
	if (unlikely(!(S_ISREG(i_mode) || S_ISBLK(i_mode))))
		return -EINVAL;
	struct pipe_inode_info *pipe = current->splice_pipe;
	if (unlikely(!pipe)) {
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		// Only the actor reads it; with no writer, draining it never
		// waits for more.
		pipe->readers = 1;
		current->splice_pipe = pipe;
	}
	ssize_t ret = 0, bytes = 0;
	size_t len = sd->total_len;
	unsigned int flags = sd->flags;
	// The output must not be non-blocking; the input may be.
	sd->flags &= ~SPLICE_F_NONBLOCK;
	unsigned int more = sd->flags & SPLICE_F_MORE;
	WARN_ON_ONCE(!pipe_empty(pipe->head, pipe->tail));
	while (len) {
		loff_t pos = sd->pos, prev_pos = pos;
		size_t room = size_t(pipe->max_usage - pipe_occupancy(pipe->head, pipe->tail)) << PAGE_SHIFT;
		ret = do_splice_to(in, &pos, pipe, ovrin::min(len, room), flags);
		if (unlikely(ret <= 0))
			goto out_release;
		size_t read_len = size_t(ret);
		sd->total_len = read_len;
		// A short read means more is to come for the output.
		if (read_len < len)
			sd->flags |= SPLICE_F_MORE;
		else if (!more)
			sd->flags &= ~SPLICE_F_MORE;
		ret = actor(pipe, sd);
		if (unlikely(ret <= 0)) {
			sd->pos = prev_pos;
			goto out_release;
		}
		bytes += ret;
		len -= size_t(ret);
		sd->pos = pos;
		if (size_t(ret) < read_len) {
			sd->pos = prev_pos + ret;
			goto out_release;
		}
	}
done:
	pipe->tail = pipe->head = 0;
	file_accessed(in);
	return bytes;
out_release:
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = &pipe->bufs[i];
		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (!bytes)
		bytes = ret;
	goto done;
}

extern "C" long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len,
				 unsigned int flags)
{
	if (unlikely(!(out->f_mode & FM_WRITE)))
		return -EBADF;
	if (unlikely(out->f_flags & OPEN_APPEND))
		return -EINVAL;
	long ret = rw_verify_area(WRITE, out, opos, len);
	if (unlikely(ret < 0))
		return ret;
	struct splice_desc sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	sd.opos = opos;
	ret = splice_direct_to_actor(in, &sd, direct_splice_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}

extern "C" long do_splice(struct file *in, loff_t *off_in, struct file *out, loff_t *off_out, size_t len,
			  unsigned int flags)
{
	if (unlikely(!(in->f_mode & FM_READ) || !(out->f_mode & FM_WRITE)))
		return -EBADF;
	struct pipe_inode_info *ipipe = get_pipe_info(in, true);
	struct pipe_inode_info *opipe = get_pipe_info(out, true);
	loff_t offset;
	long ret;
	if (ipipe && opipe) {
		if (off_in || off_out)
			return -ESPIPE;
		if (ipipe == opipe)
			return -EINVAL;
		if ((in->f_flags | out->f_flags) & OPEN_NONBLOCK)
			flags |= SPLICE_F_NONBLOCK;
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		if (off_out) {
			if (!(out->f_mode & FM_PWRITE))
				return -EINVAL;
			offset = *off_out;
		} else {
			offset = out->f_pos;
		}
		if (unlikely(out->f_flags & OPEN_APPEND))
			return -EINVAL;
		ret = rw_verify_area(WRITE, out, &offset, len);
		if (unlikely(ret < 0))
			return ret;
		if (in->f_flags & OPEN_NONBLOCK)
			flags |= SPLICE_F_NONBLOCK;
		file_start_write(out);
		ret = do_splice_from(ipipe, out, &offset, len, flags);
		file_end_write(out);
		if (!off_out)
			out->f_pos = offset;
		else
			*off_out = offset;
		return ret;
	}
	if (opipe) {
		if (off_out)
			return -ESPIPE;
		if (off_in) {
			if (!(in->f_mode & FM_PREAD))
				return -EINVAL;
			offset = *off_in;
		} else {
			offset = in->f_pos;
		}
		if (out->f_flags & OPEN_NONBLOCK)
			flags |= SPLICE_F_NONBLOCK;
		pipe_lock(opipe);
		ret = wait_for_space(opipe, flags);
		if (!ret) {
			size_t room = size_t(opipe->max_usage - pipe_occupancy(opipe->head, opipe->tail)) << PAGE_SHIFT;
			ret = do_splice_to(in, &offset, opipe, ovrin::min(len, room), flags);
		}
		pipe_unlock(opipe);
		if (ret > 0)
			wakeup_pipe_readers(opipe);
		if (!off_in)
			in->f_pos = offset;
		else
			*off_in = offset;
		return ret;
	}
	return -EINVAL;
}

// ---- System calls ----

extern "C" long sys_splice(int fd_in, user_ptr<loff_t> off_in, int fd_out, user_ptr<loff_t> off_out, size_t len,
			   unsigned int flags)
{
	if (unlikely(!len))
		return 0;
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	long error = -EBADF;
	struct fd in = fdget(unsigned(fd_in));
	if (in.file) {
		struct fd out = fdget(unsigned(fd_out));
		if (out.file) {
			error = __do_splice(in.file, off_in, out.file, off_out, len, flags);
			fdput(out);
		}
		fdput(in);
	}
	return error;
}

extern "C" long sys_tee(int fdin, int fdout, size_t len, unsigned int flags)
{
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	if (unlikely(!len))
		return 0;
	long error = -EBADF;
	struct fd in = fdget(unsigned(fdin));
	if (in.file) {
		struct fd out = fdget(unsigned(fdout));
		if (out.file) {
			error = do_tee(in.file, out.file, len, flags);
			fdput(out);
		}
		fdput(in);
	}
	return error;
}
