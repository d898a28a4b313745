// io_uring's remaining opcodes: file synchronisation, allocation and
// advice, close, the registered-file update, statx, memory advice, epoll
// control, splice, socket shutdown, rename and unlink.  Each reads its
// SQE fields once at preparation; those that may block are refused in a
// non-blocking attempt (-EAGAIN) and so run in a worker.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventpoll.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/fsnotify.h>
#include <ovrin/io_uring.h>
#include <ovrin/mm.h>
#include <ovrin/namei.h>
#include <ovrin/net.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/splice.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/openat2.h>

#include "../open_internal.h"

#include "io_uring_internal.h"

namespace {

constexpr bool nonblock(unsigned int issue_flags)
{
	return issue_flags & IO_URING_F_NONBLOCK;
}

template <int Dir>
int io_sendrecv(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_sr_msg *sr = &req->sr_msg;
	int err;
	struct socket *sock = sock_from_file(req->file, &err);
	if (!sock)
		return io_done(req, issue_flags, err);
	struct msghdr msg = {};
	struct iovec iov;
	u64 buf = sr->buf;
	size_t len = sr->len;
	bool select = Dir == READ && (req->flags & REQ_F_BUFFER_SELECT);
	if (select) {
		// The buffer taken at the first attempt, at most len of it;
		// what earlier attempts received is already at its start.
		struct io_buffer *kbuf = io_buffer_select(req, &len, sr->bgid, !nonblock(issue_flags));
		if (IS_ERR(kbuf))
			return io_done(req, issue_flags, int(PTR_ERR(kbuf)));
		buf = kbuf->addr + sr->done_io;
		len -= sr->done_io;
	}
	err = int(import_single_range(Dir, user_ptr<void>(static_cast<unsigned long>(buf)), len, &iov, &msg.msg_iter));
	if (err < 0)
		return io_done(req, issue_flags, err);
	int flags = sr->msg_flags;
	if (nonblock(issue_flags))
		flags |= MSG_DONTWAIT;
	size_t min_ret = (flags & MSG_WAITALL) ? iov_iter_count(&msg.msg_iter) : 0;
	msg.msg_flags = unsigned(flags);
	int ret = Dir == WRITE ? sock_sendmsg(sock, &msg) : sock_recvmsg(sock, &msg, flags);
	if (ret < int(min_ret)) {
		if (ret == -EAGAIN && nonblock(issue_flags))
			return -EAGAIN;
		if (ret == -ERESTARTSYS)
			ret = -EINTR;
		// Part of it moved on a stream with MSG_WAITALL: go on later.
		// A datagram is whole as it came.
		if (ret > 0 && (flags & MSG_WAITALL) && (sock->type == SOCK_STREAM || sock->type == SOCK_SEQPACKET)) {
			sr->done_io += size_t(ret);
			if (!select) {
				sr->buf += u64(ret);
				sr->len -= size_t(ret);
			}
			return -EAGAIN;
		}
		req_set_fail(req);
	}
	if (ret >= 0)
		ret += int(sr->done_io);
	else if (sr->done_io)
		ret = int(sr->done_io);
	__io_req_complete(req, issue_flags, ret, io_put_kbuf(req));
	return 0;
}

int __io_openat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index))
		return -EINVAL;
	if (req->flags & REQ_F_FIXED_FILE)
		return -EBADF;
	struct io_open *op = &req->open;
	op->dfd = READ_ONCE(sqe->fd);
	op->file_slot = READ_ONCE(sqe->file_index);
	if (op->file_slot && (op->flags & O_CLOEXEC))
		return -EINVAL;
	op->filename = getname(user_ptr<const char>(static_cast<unsigned long>(READ_ONCE(sqe->addr))));
	if (IS_ERR(op->filename)) {
		int ret = int(PTR_ERR(op->filename));
		op->filename = nullptr;
		return ret;
	}
	req->flags |= REQ_F_NEED_CLEANUP;
	return 0;
}

} // namespace

extern "C" {

int io_nop_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	return READ_ONCE(sqe->rw_flags) ? -EINVAL : 0;
}

int io_fsync_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->addr) || READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->sync.flags = int(READ_ONCE(sqe->fsync_flags));
	if (req->sync.flags & ~int(IORING_FSYNC_DATA_ONLY))
		return -EINVAL;
	req->sync.off = s64(READ_ONCE(sqe->off));
	req->sync.len = READ_ONCE(sqe->len);
	return 0;
}

int io_fsync(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	s64 end = req->sync.off + req->sync.len;
	int ret = vfs_fsync_range(req->file, req->sync.off, end > 0 ? end : LLONG_MAX,
				  req->sync.flags & IORING_FSYNC_DATA_ONLY);
	return io_done(req, issue_flags, ret);
}

int io_sfr_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->addr) || READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->sync.off = s64(READ_ONCE(sqe->off));
	req->sync.len = READ_ONCE(sqe->len);
	req->sync.flags = int(READ_ONCE(sqe->sync_range_flags));
	return 0;
}

int io_sync_file_range(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	return io_done(req, issue_flags,
		       sync_file_range(req->file, req->sync.off, req->sync.len, unsigned(req->sync.flags)));
}

int io_fallocate_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->rw_flags) ||
	    READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (io_polled(req))
		return -EINVAL;
	req->sync.off = s64(READ_ONCE(sqe->off));
	req->sync.len = s64(READ_ONCE(sqe->addr));
	req->sync.mode = int(READ_ONCE(sqe->len));
	return 0;
}

int io_fallocate(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	return io_done(req, issue_flags, vfs_fallocate(req->file, req->sync.mode, req->sync.off, req->sync.len));
}

int io_close_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->off) || READ_ONCE(sqe->addr) || READ_ONCE(sqe->len) ||
	    READ_ONCE(sqe->rw_flags) || READ_ONCE(sqe->buf_index))
		return -EINVAL;
	if (req->flags & REQ_F_FIXED_FILE)
		return -EBADF;
	req->close.fd = READ_ONCE(sqe->fd);
	req->close.file_slot = READ_ONCE(sqe->file_index);
	if (req->close.file_slot && req->close.fd)
		return -EINVAL;
	return 0;
}

int io_close(struct io_kiocb *req, unsigned int issue_flags)
{
	if (req->close.file_slot)
		return io_done(req, issue_flags, io_close_fixed(req, issue_flags));
	struct file *file = fget(unsigned(req->close.fd));
	if (!file || io_is_uring_fops(file)) {
		if (file)
			fput(file);
		return io_done(req, issue_flags, -EBADF);
	}
	// A flush may block: only outside a non-blocking attempt.
	bool flush = file->f_op->flush;
	fput(file);
	if (flush && nonblock(issue_flags))
		return -EAGAIN;
	struct file *closed;
	int ret = close_fd_get_file(unsigned(req->close.fd), &closed);
	if (ret < 0)
		return io_done(req, issue_flags, ret == -ENOENT ? -EBADF : ret);
	ret = filp_close(closed, current->files);
	return io_done(req, issue_flags, ret);
}

int io_files_update_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (req->flags & (REQ_F_FIXED_FILE | REQ_F_BUFFER_SELECT))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->rw_flags) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->rsrc_update.offset = u32(READ_ONCE(sqe->off));
	req->rsrc_update.nr_args = READ_ONCE(sqe->len);
	if (!req->rsrc_update.nr_args)
		return -EINVAL;
	req->rsrc_update.arg = READ_ONCE(sqe->addr);
	return 0;
}

int io_files_update(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_ring_ctx *ctx = req->ctx;
	bool needs_lock = !nonblock(issue_flags);
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	int ret = io_register_files_update(ctx, req->rsrc_update.offset,
					   user_ptr<const s32>(static_cast<unsigned long>(req->rsrc_update.arg)),
					   req->rsrc_update.nr_args);
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return io_done(req, issue_flags, ret);
}

int io_statx_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (req->flags & REQ_F_FIXED_FILE)
		return -EBADF;
	req->statx.dfd = READ_ONCE(sqe->fd);
	req->statx.mask = READ_ONCE(sqe->len);
	req->statx.filename = READ_ONCE(sqe->addr);
	req->statx.buffer = READ_ONCE(sqe->addr2);
	req->statx.flags = READ_ONCE(sqe->statx_flags);
	return 0;
}

int io_statx(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	int ret = do_statx(req->statx.dfd, user_ptr<const char>(static_cast<unsigned long>(req->statx.filename)),
			   req->statx.flags, req->statx.mask,
			   user_ptr<struct statx>(static_cast<unsigned long>(req->statx.buffer)));
	return io_done(req, issue_flags, ret);
}

int io_fadvise_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->addr) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (io_polled(req))
		return -EINVAL;
	req->fadvise.offset = READ_ONCE(sqe->off);
	req->fadvise.len = READ_ONCE(sqe->len);
	req->fadvise.advice = READ_ONCE(sqe->fadvise_advice);
	return 0;
}

int io_fadvise(struct io_kiocb *req, unsigned int issue_flags)
{
	// Only normal, random and sequential advice never blocks.
	if (nonblock(issue_flags) && req->fadvise.advice > 2)
		return -EAGAIN;
	return io_done(req, issue_flags,
		       vfs_fadvise(req->file, s64(req->fadvise.offset), req->fadvise.len, int(req->fadvise.advice)));
}

int io_madvise_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->off) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (io_polled(req))
		return -EINVAL;
	req->fadvise.offset = READ_ONCE(sqe->addr);
	req->fadvise.len = READ_ONCE(sqe->len);
	req->fadvise.advice = READ_ONCE(sqe->fadvise_advice);
	return 0;
}

int io_madvise(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	return io_done(req, issue_flags,
		       do_madvise(current->mm, static_cast<unsigned long>(req->fadvise.offset), req->fadvise.len,
				  int(req->fadvise.advice)));
}

int io_epoll_ctl_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (io_polled(req))
		return -EINVAL;
	req->epoll.epfd = READ_ONCE(sqe->fd);
	req->epoll.op = int(READ_ONCE(sqe->len));
	req->epoll.fd = int(READ_ONCE(sqe->off));
	if (req->epoll.op != EPOLL_CTL_DEL) {
		struct epoll_event ev;
		if (copy_from_user(&ev,
				   user_ptr<const struct epoll_event>(static_cast<unsigned long>(READ_ONCE(sqe->addr))),
				   sizeof(ev)))
			return -EFAULT;
		req->epoll.events = ev.events;
		req->epoll.data = ev.data;
	}
	return 0;
}

int io_epoll_ctl(struct io_kiocb *req, unsigned int issue_flags)
{
	struct epoll_event ev = {.events = req->epoll.events, .data = req->epoll.data};
	int ret = do_epoll_ctl(req->epoll.epfd, req->epoll.op, req->epoll.fd, &ev, nonblock(issue_flags));
	if (nonblock(issue_flags) && ret == -EAGAIN)
		return -EAGAIN;
	return io_done(req, issue_flags, ret);
}

int io_splice_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	struct io_splice *sp = &req->splice;
	sp->off_in = s64(READ_ONCE(sqe->splice_off_in));
	sp->off_out = s64(READ_ONCE(sqe->off));
	sp->len = READ_ONCE(sqe->len);
	sp->flags = READ_ONCE(sqe->splice_flags);
	if (sp->flags & ~(SPLICE_F_FD_IN_FIXED | 0xfU))
		return -EINVAL;
	sp->splice_fd_in = READ_ONCE(sqe->splice_fd_in);
	return 0;
}

int io_splice(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	struct io_splice *sp = &req->splice;
	bool fixed_in = sp->flags & SPLICE_F_FD_IN_FIXED;
	struct file *in = io_file_get_issue(req, sp->splice_fd_in, fixed_in, issue_flags);
	if (!in)
		return io_done(req, issue_flags, -EBADF);
	loff_t off_in = sp->off_in, off_out = sp->off_out;
	long ret = 0;
	if (sp->len)
		ret = do_splice(in, sp->off_in == -1 ? nullptr : &off_in, req->file,
				sp->off_out == -1 ? nullptr : &off_out, size_t(sp->len), sp->flags & 0xfU);
	if (!fixed_in)
		fput(in);
	if (ret != long(sp->len))
		req_set_fail(req);
	__io_req_complete(req, issue_flags, s32(ret), 0);
	return 0;
}

int io_openat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	u64 mode = READ_ONCE(sqe->len);
	u64 flags = READ_ONCE(sqe->open_flags);
	struct open_how how = build_open_how(int(flags), umode_t(mode));
	req->open.flags = how.flags;
	req->open.mode = how.mode;
	req->open.resolve = how.resolve;
	return __io_openat_prep(req, sqe);
}

int io_openat2_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	size_t len = READ_ONCE(sqe->len);
	if (len < sizeof(struct open_how))
		return -EINVAL;
	struct open_how how;
	int ret = copy_struct_from_user(&how, sizeof(how),
					user_ptr<const void>(static_cast<unsigned long>(READ_ONCE(sqe->addr2))), len);
	if (ret)
		return ret;
	req->open.flags = how.flags;
	req->open.mode = how.mode;
	req->open.resolve = how.resolve;
	return __io_openat_prep(req, sqe);
}

// Opening may always block here (there is no cached-only walk): a
// worker does it.
int io_openat(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	struct io_open *op = &req->open;
	struct open_how how = {.flags = op->flags, .mode = op->mode, .resolve = op->resolve};
	struct open_flags of;
	int ret = build_open_flags(&how, &of);
	if (ret)
		goto out;
	{
		bool fixed = op->file_slot;
		int fd = -1;
		if (!fixed) {
			fd = get_unused_fd_flags(unsigned(how.flags));
			if (fd < 0) {
				ret = fd;
				goto out;
			}
		}
		struct file *file = do_filp_open(op->dfd, op->filename, &of);
		if (IS_ERR(file)) {
			if (!fixed)
				put_unused_fd(unsigned(fd));
			ret = int(PTR_ERR(file));
			goto out;
		}
		fsnotify_open(file);
		if (!fixed) {
			fd_install(unsigned(fd), file);
			ret = fd;
		} else {
			ret = io_install_fixed_file(req, file, issue_flags, op->file_slot - 1);
		}
	}
out:
	putname(op->filename);
	op->filename = nullptr;
	req->flags &= ~REQ_F_NEED_CLEANUP;
	return io_done(req, issue_flags, ret);
}

int io_sendrecv_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->off) || READ_ONCE(sqe->splice_fd_in) || READ_ONCE(sqe->ioprio))
		return -EINVAL;
	struct io_sr_msg *sr = &req->sr_msg;
	sr->buf = READ_ONCE(sqe->addr);
	sr->len = READ_ONCE(sqe->len);
	sr->msg_flags = int(READ_ONCE(sqe->msg_flags));
	sr->bgid = READ_ONCE(sqe->buf_group);
	if (req->opcode == IORING_OP_SEND || req->opcode == IORING_OP_SENDMSG)
		sr->msg_flags |= MSG_NOSIGNAL;
	if (sr->msg_flags & MSG_DONTWAIT)
		req->flags |= REQ_F_NOWAIT;
	sr->done_io = 0;
	sr->msg_control = 0;
	return 0;
}

int io_send(struct io_kiocb *req, unsigned int issue_flags)
{
	return io_sendrecv<WRITE>(req, issue_flags);
}

int io_recv(struct io_kiocb *req, unsigned int issue_flags)
{
	return io_sendrecv<READ>(req, issue_flags);
}

int io_shutdown_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->off) || READ_ONCE(sqe->addr) || READ_ONCE(sqe->rw_flags) ||
	    READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->shutdown.how = int(READ_ONCE(sqe->len));
	return 0;
}

int io_shutdown(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	int err;
	struct socket *sock = sock_from_file(req->file, &err);
	if (!sock)
		return io_done(req, issue_flags, err);
	return io_done(req, issue_flags, __sys_shutdown_sock(sock, req->shutdown.how));
}

int io_renameat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (req->flags & REQ_F_FIXED_FILE)
		return -EBADF;
	struct io_rename *ren = &req->rename;
	ren->old_dfd = READ_ONCE(sqe->fd);
	ren->new_dfd = int(READ_ONCE(sqe->len));
	ren->flags = int(READ_ONCE(sqe->rename_flags));
	ren->oldpath = getname(user_ptr<const char>(static_cast<unsigned long>(READ_ONCE(sqe->addr))));
	if (IS_ERR(ren->oldpath))
		return int(PTR_ERR(ren->oldpath));
	ren->newpath = getname(user_ptr<const char>(static_cast<unsigned long>(READ_ONCE(sqe->addr2))));
	if (IS_ERR(ren->newpath)) {
		putname(ren->oldpath);
		return int(PTR_ERR(ren->newpath));
	}
	req->flags |= REQ_F_NEED_CLEANUP;
	return 0;
}

int io_renameat(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	struct io_rename *ren = &req->rename;
	int ret = do_renameat2(ren->old_dfd, ren->oldpath, ren->new_dfd, ren->newpath, unsigned(ren->flags));
	req->flags &= ~REQ_F_NEED_CLEANUP;
	return io_done(req, issue_flags, ret);
}

int io_unlinkat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->off) || READ_ONCE(sqe->len) || READ_ONCE(sqe->buf_index) ||
	    READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	if (req->flags & REQ_F_FIXED_FILE)
		return -EBADF;
	struct io_unlink *un = &req->unlink;
	un->dfd = READ_ONCE(sqe->fd);
	un->flags = int(READ_ONCE(sqe->unlink_flags));
	if (un->flags & ~AT_REMOVEDIR)
		return -EINVAL;
	un->filename = getname(user_ptr<const char>(static_cast<unsigned long>(READ_ONCE(sqe->addr))));
	if (IS_ERR(un->filename))
		return int(PTR_ERR(un->filename));
	req->flags |= REQ_F_NEED_CLEANUP;
	return 0;
}

int io_unlinkat(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	struct io_unlink *un = &req->unlink;
	int ret = (un->flags & AT_REMOVEDIR) ? do_rmdir(un->dfd, un->filename) : do_unlinkat(un->dfd, un->filename);
	req->flags &= ~REQ_F_NEED_CLEANUP;
	return io_done(req, issue_flags, ret);
}

} // extern "C"
