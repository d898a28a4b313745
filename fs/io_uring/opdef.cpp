// io_uring's opcode table: per opcode what submission checks (a file, a
// buffer group, a plug) and how a request is prepared from its SQE and
// issued.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/ioprio.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <asm/cacheflush.h>
#include <uapi/ovrin/aio_abi.h>

#include "io_uring_internal.h"

namespace {

constexpr u32 IO_RWF_SUPPORTED = RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_NOWAIT | RWF_APPEND;

// Nothing to poll for: a polled instance refuses it.
int io_nop(struct io_kiocb *req, unsigned int issue_flags)
{
	if (io_polled(req))
		return -EINVAL;
	__io_req_complete(req, issue_flags, 0, 0);
	return 0;
}

// What the file was opened for: appending, direct transfers, writes
// that reach the disk.
int io_open_flags_to_kiocb(struct file *file)
{
	unsigned int f_flags = file->f_flags;
	int flags = 0;
	if (f_flags & OPEN_APPEND)
		flags |= IOCB_APPEND;
	if (f_flags & OPEN_DIRECT)
		flags |= IOCB_DIRECT;
	struct inode *inode = file_inode(file);
	if ((f_flags & OPEN_DATA_SYNC) || (inode->i_flags & IFLAG_SYNC) ||
	    (inode->i_sb && (inode->i_sb->s_flags & SBF_SYNCHRONOUS)))
		flags |= IOCB_DSYNC;
	if (f_flags & OPEN_FILE_SYNC)
		flags |= IOCB_SYNC;
	return flags;
}

int io_rw_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	struct kiocb *kiocb = &req->rw.kiocb;
	struct file *file = req->file;
	if (S_ISREG(file_inode(file)->i_mode))
		req->flags |= REQ_F_ISREG;
	s64 off = s64(READ_ONCE(sqe->off));
	kiocb->ki_pos = off;
	if (off == -1) {
		req->flags |= REQ_F_CUR_POS;
		kiocb->ki_pos = file->f_pos;
	}
	kiocb->ki_flags = io_open_flags_to_kiocb(file);
	kiocb->ki_hint = u16(file->f_write_hint);
	kiocb->ki_complete = nullptr;
	kiocb->private_ = nullptr;
	kiocb->ki_waitq = nullptr;
	u32 rw_flags = READ_ONCE(sqe->rw_flags);
	if (rw_flags & ~IO_RWF_SUPPORTED)
		return -EOPNOTSUPP;
	if (rw_flags & RWF_NOWAIT) {
		if (!(file->f_mode & FMODE_NOWAIT))
			return -EOPNOTSUPP;
		kiocb->ki_flags |= IOCB_NOIO;
		req->flags |= REQ_F_NOWAIT;
	}
	kiocb->ki_flags |= int(rw_flags & ~RWF_HIPRI);
	if (rw_flags & RWF_SYNC)
		kiocb->ki_flags |= IOCB_DSYNC;
	// A polled instance moves data only by direct transfers of files
	// that can be polled.
	if (req->ctx->flags & IORING_SETUP_POLLED_IO) {
		if (!(kiocb->ki_flags & IOCB_DIRECT) || !file->f_op->iopoll)
			return -EOPNOTSUPP;
		kiocb->ki_flags |= IOCB_HIPRI;
		kiocb->ki_complete = io_complete_rw_iopoll;
		req->iopoll_completed = 0;
	} else if (rw_flags & RWF_HIPRI) {
		return -EINVAL;
	}
	if (file->f_flags & O_NONBLOCK)
		req->flags |= REQ_F_NOWAIT;
	u16 ioprio = READ_ONCE(sqe->ioprio);
	if (ioprio) {
		int ret = ioprio_check_cap(ioprio);
		if (ret)
			return ret;
	}
	kiocb->ki_ioprio = ioprio;
	req->rw.addr = READ_ONCE(sqe->addr);
	req->rw.len = READ_ONCE(sqe->len);
	req->rw.bytes_done = 0;
	u16 index = READ_ONCE(sqe->buf_index);
	if (req->opcode == IORING_OP_READ_FIXED || req->opcode == IORING_OP_WRITE_FIXED) {
		struct io_ring_ctx *ctx = req->ctx;
		if (index >= ctx->nr_user_bufs)
			return -EFAULT;
		req->imu = ctx->user_bufs[index];
		if (!req->fixed_rsrc_refs) {
			req->fixed_rsrc_refs = &ctx->rsrc_node->refs;
			percpu_ref_get(req->fixed_rsrc_refs);
		}
	} else if (req->flags & REQ_F_BUFFER_SELECT) {
		req->buf_index = index; // the buffer group
	} else if (index) {
		return -EINVAL;
	}
	return 0;
}

// Whether a non-blocking issue can be tried at all: the file says it
// never blocks with IOCB_NOWAIT, or it is a regular file, whose pages
// here live in memory.
// What a read wrote into a registered buffer through the kernel's alias
// reaches memory, where the program's own mapping reads it.
void io_fixed_flush_written(struct io_kiocb *req, size_t done)
{
	struct io_mapped_ubuf *imu = req->imu;
	u64 first = (req->rw.addr >> PAGE_SHIFT) - (imu->ubuf >> PAGE_SHIFT);
	u64 last = (req->rw.addr + done - 1) >> PAGE_SHIFT;
	for (u64 i = first; i <= last - (imu->ubuf >> PAGE_SHIFT) && i < imu->nr_bvecs; i++)
		flush_dcache_page(imu->bvec[i].bv_page);
}

// Whether a short read goes on.  Only single ranges are continued
// (vectors are imported again from the program at each attempt, a
// selected buffer from its start).
bool io_read_may_continue(const struct io_kiocb *req, bool nonblock)
{
	if (!nonblock || (req->flags & (REQ_F_NOWAIT | REQ_F_BUFFER_SELECT)))
		return false;
	if (req->opcode != IORING_OP_READ && req->opcode != IORING_OP_READ_FIXED)
		return false;
	struct inode *inode = file_inode(req->file);
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return false;
	// One that stopped at the end (of the data, or of the disk behind
	// a block special file) has all there is.
	return req->rw.kiocb.ki_pos < i_size_read(req->file->f_mapping->host);
}

// READ and READV with buffer select: the buffer taken at the first
// attempt, else one of the group now, and at most the length asked for
// of it (READV: of its one vector, read from the program once).
ssize_t io_rw_buffer_select(struct io_kiocb *req, bool nonblock, struct iovec *iov, struct iov_iter *iter)
{
	size_t len = size_t(req->rw.len);
	if (req->opcode == IORING_OP_READV && !(req->flags & REQ_F_BUFFER_SELECTED)) {
		if (len != 1)
			return -EINVAL;
		struct iovec uiov;
		if (copy_from_user(&uiov, user_ptr<const struct iovec>(static_cast<unsigned long>(req->rw.addr)),
				   sizeof(uiov)))
			return -EFAULT;
		if (ssize_t(uiov.iov_len) < 0)
			return -EINVAL;
		len = uiov.iov_len;
	}
	struct io_buffer *kbuf = io_buffer_select(req, &len, req->buf_index, !nonblock);
	if (IS_ERR(kbuf))
		return PTR_ERR(kbuf);
	req->rw.len = len;
	return import_single_range(READ, user_ptr<void>(static_cast<unsigned long>(kbuf->addr)), len, iov, iter);
}

// A vectored transfer's vectors as copied from the program, the array
// right behind the header: a transfer that must wait uses this copy at
// every later attempt and never reads the program's array again.
struct io_async_rw {
	unsigned long nr_segs;
	size_t count;
};

struct iovec *io_async_rw_vecs(struct io_async_rw *kept)
{
	return reinterpret_cast<struct iovec *>(kept + 1);
}

bool io_rw_vectored(const struct io_kiocb *req)
{
	return (req->opcode == IORING_OP_READV || req->opcode == IORING_OP_WRITEV) &&
	       !(req->flags & REQ_F_BUFFER_SELECT);
}

// Keeps what iter (fresh from import_iovec) describes with the request.
int io_setup_async_rw(struct io_kiocb *req, const struct iov_iter *iter)
{
	size_t bytes = sizeof(struct io_async_rw) + iter->nr_segs * sizeof(struct iovec);
	auto *kept = static_cast<struct io_async_rw *>(kmalloc(bytes, GFP_KERNEL));
	if (!kept)
		return -ENOMEM;
	kept->nr_segs = iter->nr_segs;
	kept->count = iter->count;
	memcpy(io_async_rw_vecs(kept), iter->iov, iter->nr_segs * sizeof(struct iovec));
	req->async_data = kept;
	return 0;
}

// The vectors for this attempt: the kept copy, or the program's array.
ssize_t io_rw_import_vectors(struct io_kiocb *req, int dir, struct iovec **iovec, struct iov_iter *iter)
{
	if (auto *kept = static_cast<struct io_async_rw *>(req->async_data)) {
		*iovec = nullptr;
		iov_iter_init(iter, unsigned(dir), io_async_rw_vecs(kept), kept->nr_segs, kept->count);
		return 0;
	}
	ssize_t ret = import_iovec(dir, user_ptr<const struct iovec>(static_cast<unsigned long>(req->rw.addr)),
				   unsigned(req->rw.len), UIO_FASTIOV, iovec, iter);
	return ret < 0 ? ret : 0;
}

bool io_file_supports_nowait(struct io_kiocb *req)
{
	return (req->file->f_mode & FMODE_NOWAIT) || (req->flags & REQ_F_ISREG);
}

// The buffer of this attempt: a selected one, the kept vectors (or the
// program's), a registered range, or the single range still to move.
template <int Dir>
ssize_t io_rw_import(struct io_kiocb *req, bool nonblock, struct iovec *iov, struct iovec **iovec,
		     struct iov_iter *iter)
{
	if (Dir == READ && (req->flags & REQ_F_BUFFER_SELECT))
		return io_rw_buffer_select(req, nonblock, iov, iter);
	if (io_rw_vectored(req))
		return io_rw_import_vectors(req, Dir, iovec, iter);
	if (req->opcode == IORING_OP_READ_FIXED || req->opcode == IORING_OP_WRITE_FIXED) {
		int ret = io_import_fixed(req, Dir, iter);
		// The transfer goes through the kernel's alias of the pinned
		// pages: the program's lines of the range go to memory first.
		if (!ret)
			cpu_cache.flush_user_range(req->rw.addr & PAGE_MASK, PAGE_ALIGN(req->rw.addr + req->rw.len), 0);
		return ret;
	}
	return import_single_range(Dir, user_ptr<void>(static_cast<unsigned long>(req->rw.addr)), size_t(req->rw.len),
				   iov, iter);
}

// What a read moved is kept, and the rest is asked for again.
void io_read_advance(struct io_kiocb *req, size_t done)
{
	if (req->opcode == IORING_OP_READ_FIXED)
		io_fixed_flush_written(req, done);
	req->rw.bytes_done += u32(done);
	req->rw.addr += u64(done);
	req->rw.len -= u64(done);
}

// A read of a file or disk that stopped short, or at once, at a page not
// yet in memory, in an attempt that must not block: the rest is read by
// queuing on that page (its unlock issues the read again) while each
// attempt gets further; a file that cannot queue so goes to a worker
// (-EAGAIN).  0 when the page's wake-up owns the request, else the
// attempt's last result.
ssize_t io_read_page_wait(struct io_kiocb *req, ssize_t ret)
{
	struct kiocb *kiocb = &req->rw.kiocb;
	for (;;) {
		if (ret > 0) {
			io_read_advance(req, size_t(ret));
			if (!req->rw.len)
				return 0;
		}
		if (!io_rw_page_wait_possible(req))
			return -EAGAIN;
		struct iovec iov;
		struct iov_iter iter;
		ret = io_rw_import<READ>(req, true, &iov, nullptr, &iter);
		if (ret < 0)
			return ret;
		int saved = kiocb->ki_flags;
		io_rw_arm_page_wait(req);
		ret = vfs_iocb_iter_read(req->file, kiocb, &iter);
		if (ret == -EIOCBQUEUED)
			return -EIOCBQUEUED;
		io_rw_disarm_page_wait(req);
		kiocb->ki_flags = saved;
		if (ret <= 0)
			return ret;
	}
}

template <int Dir>
int io_rw_issue(struct io_kiocb *req, unsigned int issue_flags)
{
	struct kiocb *kiocb = &req->rw.kiocb;
	struct file *file = req->file;
	bool nonblock = issue_flags & IO_URING_F_NONBLOCK;
	if (!(file->f_mode & (Dir == READ ? FMODE_READ : FMODE_WRITE)))
		return -EBADF;
	if (nonblock && !io_file_supports_nowait(req)) {
		// Off to a worker: the vectors are taken before it is.
		if (int err = io_rw_prep_async(req))
			return err == -EAGAIN ? -ENOMEM : err;
		return -EAGAIN;
	}
	struct iovec iov, inline_vecs[UIO_FASTIOV], *iovec = inline_vecs;
	struct iov_iter iter;
	ssize_t ret = io_rw_import<Dir>(req, nonblock, &iov, &iovec, &iter);
	if (ret < 0)
		return int(ret);
	// A read that goes on from where earlier attempts stopped keeps its
	// own position.
	if ((req->flags & REQ_F_CUR_POS) && !req->rw.bytes_done)
		kiocb->ki_pos = file->f_pos;
	kiocb->ki_filp = file;
	int saved = kiocb->ki_flags;
	// The vectors as imported, for a copy should the attempt have to wait.
	struct iov_iter fresh = iter;
	if (nonblock && (file->f_mode & FMODE_NOWAIT))
		kiocb->ki_flags |= IOCB_NOWAIT;
	if (Dir == WRITE)
		file_start_write(file);
	ret = Dir == READ ? vfs_iocb_iter_read(file, kiocb, &iter) : vfs_iocb_iter_write(file, kiocb, &iter);
	if (Dir == WRITE)
		file_end_write(file);
	kiocb->ki_flags = saved;
	// The device ended a polled transfer while it was being submitted,
	// refused for want of a free slot: issued again where it may wait.
	bool reissue = false;
	if (ret == -EIOCBQUEUED && (req->flags & REQ_F_REISSUE)) {
		req->flags &= ~REQ_F_REISSUE;
		req->iopoll_completed = 0;
		if (nonblock)
			ret = -EAGAIN;
		else
			reissue = true;
	}
	// Nothing moved and it will be tried again later, after the call
	// that submitted it has returned: the program's vectors are taken now.
	if ((ret == -EAGAIN || reissue) && io_rw_vectored(req) && !req->async_data && io_setup_async_rw(req, &fresh)) {
		ret = -ENOMEM;
		reissue = false;
	}
	if (iovec != inline_vecs)
		kfree(iovec);
	if (reissue) {
		io_rw_reissue(req);
		return 0;
	}
	// Under way on a polled queue: reaped by polling.
	if (ret == -EIOCBQUEUED) {
		io_iopoll_req_issued(req, issue_flags);
		return 0;
	}
	bool fixed = req->opcode == IORING_OP_READ_FIXED || req->opcode == IORING_OP_WRITE_FIXED;
	// A short read of a file or disk that only stopped at pages not yet
	// in memory (or one that stopped before its first): the rest is read
	// once they are, and one CQE tells the whole.
	if (Dir == READ && (ret == -EAGAIN || (ret > 0 && size_t(ret) < req->rw.len)) &&
	    io_read_may_continue(req, nonblock)) {
		ret = io_read_page_wait(req, ret);
		if (ret == -EIOCBQUEUED || ret == -EAGAIN)
			return ret == -EAGAIN ? -EAGAIN : 0;
		fixed = false; // flushed piece by piece
	}
	// Nothing moved: retried where it may block, unless asked not to.
	if (ret == -EAGAIN && nonblock)
		return -EAGAIN;
	if (ret >= 0 && (req->flags & REQ_F_CUR_POS))
		file->f_pos = kiocb->ki_pos;
	if (fixed && Dir == READ && ret > 0)
		io_fixed_flush_written(req, size_t(ret));
	if (Dir == READ && req->rw.bytes_done)
		ret = ret < 0 ? ssize_t(req->rw.bytes_done) : ret + ssize_t(req->rw.bytes_done);
	if (ret == -ERESTARTSYS || ret == -ERESTARTNOINTR || ret == -ERESTARTNOHAND || ret == -ERESTART_RESTARTBLOCK)
		ret = (req->work.flags & IO_WQ_WORK_CANCEL) ? -ECANCELED : -EINTR;
	if (ret < 0)
		req_set_fail(req);
	__io_req_complete(req, issue_flags, s32(ret), io_put_kbuf(req));
	return 0;
}

} // namespace

extern "C" {

// Before a request waits to be issued (a chain, a drain, a worker): its
// vectors are taken from the program while the submitting call runs.
int io_rw_prep_async(struct io_kiocb *req)
{
	if (!io_rw_vectored(req) || req->async_data)
		return 0;
	struct iovec inline_vecs[UIO_FASTIOV], *iovec = inline_vecs;
	struct iov_iter iter;
	ssize_t ret = io_rw_import_vectors(req, req->opcode == IORING_OP_READV ? READ : WRITE, &iovec, &iter);
	if (ret < 0)
		return int(ret);
	ret = io_setup_async_rw(req, &iter);
	kfree(iovec);
	return ret ? -EAGAIN : 0;
}

// In opcode order, one row each.
const struct io_op_def io_op_defs[IORING_OP_LAST] = {
	{.prep = io_nop_prep, .issue = io_nop},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollin = true,
	 .buffer_select = true,
	 .needs_async_setup = true,
	 .plug = true,
	 .prep = io_rw_prep,
	 .issue = io_rw_issue<READ>},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollout = true,
	 .needs_async_setup = true,
	 .plug = true,
	 .hash_reg_file = true,
	 .prep = io_rw_prep,
	 .issue = io_rw_issue<WRITE>},
	{.needs_file = true, .prep = io_fsync_prep, .issue = io_fsync},
	{.needs_file = true, .pollin = true, .plug = true, .prep = io_rw_prep, .issue = io_rw_issue<READ>},
	{.needs_file = true,
	 .pollout = true,
	 .plug = true,
	 .hash_reg_file = true,
	 .prep = io_rw_prep,
	 .issue = io_rw_issue<WRITE>},
	{.needs_file = true, .unbound_nonreg_file = true, .prep = io_poll_add_prep, .issue = io_poll_add},
	{.prep = io_poll_remove_prep, .issue = io_poll_remove},
	{.needs_file = true, .prep = io_sfr_prep, .issue = io_sync_file_range},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollout = true,
	 .needs_async_setup = true,
	 .prep = io_sendrecv_prep,
	 .issue = io_sendmsg},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollin = true,
	 .buffer_select = true,
	 .needs_async_setup = true,
	 .prep = io_sendrecv_prep,
	 .issue = io_recvmsg},
	{.prep = io_timeout_prep, .issue = io_timeout},
	{.prep = io_timeout_remove_prep, .issue = io_timeout_remove},
	{.needs_file = true, .unbound_nonreg_file = true, .pollin = true, .prep = io_accept_prep, .issue = io_accept},
	{.prep = io_async_cancel_prep, .issue = io_async_cancel},
	{.prep = io_timeout_prep, .issue = io_timeout},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollout = true,
	 .needs_async_setup = true,
	 .prep = io_connect_prep,
	 .issue = io_connect},
	{.needs_file = true, .prep = io_fallocate_prep, .issue = io_fallocate},
	{.prep = io_openat_prep, .issue = io_openat},
	{.prep = io_close_prep, .issue = io_close},
	{.prep = io_files_update_prep, .issue = io_files_update},
	{.prep = io_statx_prep, .issue = io_statx},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollin = true,
	 .buffer_select = true,
	 .plug = true,
	 .prep = io_rw_prep,
	 .issue = io_rw_issue<READ>},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollout = true,
	 .plug = true,
	 .hash_reg_file = true,
	 .prep = io_rw_prep,
	 .issue = io_rw_issue<WRITE>},
	{.needs_file = true, .prep = io_fadvise_prep, .issue = io_fadvise},
	{.prep = io_madvise_prep, .issue = io_madvise},
	{.needs_file = true, .unbound_nonreg_file = true, .pollout = true, .prep = io_sendrecv_prep, .issue = io_send},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .pollin = true,
	 .buffer_select = true,
	 .prep = io_sendrecv_prep,
	 .issue = io_recv},
	{.prep = io_openat2_prep, .issue = io_openat},
	{.unbound_nonreg_file = true, .prep = io_epoll_ctl_prep, .issue = io_epoll_ctl},
	{.needs_file = true,
	 .unbound_nonreg_file = true,
	 .hash_reg_file = true,
	 .prep = io_splice_prep,
	 .issue = io_splice},
	{.prep = io_provide_buffers_prep, .issue = io_provide_buffers},
	{.prep = io_remove_buffers_prep, .issue = io_remove_buffers},
	{.needs_file = true, .unbound_nonreg_file = true, .hash_reg_file = true, .prep = io_tee_prep, .issue = io_tee},
	{.needs_file = true, .prep = io_shutdown_prep, .issue = io_shutdown},
	{.prep = io_renameat_prep, .issue = io_renameat},
	{.prep = io_unlinkat_prep, .issue = io_unlinkat},
};

} // extern "C"
