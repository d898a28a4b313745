// io_uring's socket opcodes that go through a message header, a
// listening socket or an address: SENDMSG, RECVMSG, ACCEPT and CONNECT.
// A first attempt never blocks; one that would, keeps what it copied
// from the program (the header and its vectors, the address) with the
// request, so that the retry, after a readiness poll or in a worker,
// neither reads the program's memory again nor starts over.  A receive
// with buffer select keeps the provided buffer it took at its first
// attempt until it completes.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/net.h>
#include <ovrin/resource.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/socket.h>

#include "io_uring_internal.h"

namespace {

// A message header as copied in: its vectors inline or on the heap
// (free_iov), the destination address of a send.
struct io_async_msghdr {
	struct iovec fast_iov[UIO_FASTIOV];
	struct iovec *free_iov;
	user_ptr<struct sockaddr> uaddr;
	struct msghdr msg;
	sockaddr_storage_t addr;
};

constexpr bool nonblock(unsigned int issue_flags)
{
	return issue_flags & IO_URING_F_NONBLOCK;
}

int io_restart_to_eintr(int ret)
{
	return ret == -ERESTARTSYS ? -EINTR : ret;
}

// A receive into a provided buffer: the header may name one vector at
// most, whose length bounds what is taken of the buffer; the buffer is
// picked later, when the receive runs.
int io_recvmsg_select_hdr(struct io_kiocb *req, struct io_async_msghdr *kmsg, user_ptr<struct user_msghdr> umsg)
{
	user_ptr<struct iovec> uiov;
	size_t nsegs;
	int ret = __copy_msghdr_from_user(&kmsg->msg, umsg, &kmsg->uaddr, &uiov, &nsegs);
	if (ret)
		return ret;
	kmsg->free_iov = nullptr;
	req->sr_msg.len = 0;
	if (nsegs > 1)
		return -EINVAL;
	if (nsegs) {
		struct iovec iov;
		if (copy_from_user(&iov, uiov, sizeof(iov)))
			return -EFAULT;
		if (ssize_t(iov.iov_len) < 0)
			return -EINVAL;
		req->sr_msg.len = iov.iov_len;
	}
	return 0;
}

// Takes the receive's buffer from its group and points the header's
// iterator at it.
int io_recvmsg_select_buf(struct io_kiocb *req, struct io_async_msghdr *kmsg, unsigned int issue_flags)
{
	size_t len = req->sr_msg.len;
	struct io_buffer *kbuf = io_buffer_select(req, &len, req->sr_msg.bgid, !nonblock(issue_flags));
	if (IS_ERR(kbuf))
		return int(PTR_ERR(kbuf));
	return int(import_single_range(READ, user_ptr<void>(static_cast<unsigned long>(kbuf->addr)), len,
				       kmsg->fast_iov, &kmsg->msg.msg_iter));
}

// Copies the header in for this attempt (the vectors in kmsg's inline
// array when they fit).
int io_msghdr_import(struct io_kiocb *req, struct io_async_msghdr *kmsg)
{
	auto umsg = user_ptr<struct user_msghdr>(static_cast<unsigned long>(req->sr_msg.buf));
	kmsg->msg = {};
	kmsg->msg.msg_name = &kmsg->addr;
	kmsg->free_iov = kmsg->fast_iov;
	kmsg->uaddr = user_ptr<struct sockaddr>();
	int ret;
	if (req->flags & REQ_F_BUFFER_SELECT) {
		ret = io_recvmsg_select_hdr(req, kmsg, umsg);
	} else if (req->opcode == IORING_OP_SENDMSG) {
		ret = sendmsg_copy_msghdr(&kmsg->msg, umsg, unsigned(req->sr_msg.msg_flags), &kmsg->free_iov);
	} else {
		ret = recvmsg_copy_msghdr(&kmsg->msg, umsg, unsigned(req->sr_msg.msg_flags), &kmsg->uaddr,
					  &kmsg->free_iov);
	}
	if (ret)
		return ret;
	req->sr_msg.msg_control = kmsg->msg.msg_control_user.addr();
	return 0;
}

// The attempt must wait: keep its header with the request (moving the
// iterator onto the copy's own inline vectors).  -EAGAIN, or -ENOMEM.
int io_msghdr_keep(struct io_kiocb *req, struct io_async_msghdr *kmsg)
{
	if (req->async_data)
		return -EAGAIN;
	auto *kept = static_cast<struct io_async_msghdr *>(kmalloc(sizeof(struct io_async_msghdr), GFP_KERNEL));
	if (!kept) {
		kfree(kmsg->free_iov);
		return -ENOMEM;
	}
	memcpy(kept, kmsg, sizeof(*kept));
	if (!kmsg->free_iov)
		kept->msg.msg_iter.iov = kept->fast_iov + (kmsg->msg.msg_iter.iov - kmsg->fast_iov);
	else
		req->flags |= REQ_F_NEED_CLEANUP;
	if (kmsg->msg.msg_name)
		kept->msg.msg_name = &kept->addr;
	req->async_data = kept;
	return -EAGAIN;
}

void io_msghdr_release(struct io_kiocb *req, struct io_async_msghdr *kmsg)
{
	kfree(kmsg->free_iov);
	if (req->async_data == kmsg) {
		kmsg->free_iov = nullptr;
		req->flags &= ~REQ_F_NEED_CLEANUP;
	}
}

template <int Dir>
int io_msg(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_sr_msg *sr = &req->sr_msg;
	int ret;
	struct socket *sock = sock_from_file(req->file, &ret);
	if (!sock)
		return io_done(req, issue_flags, ret);
	struct io_async_msghdr iomsg, *kmsg = static_cast<struct io_async_msghdr *>(req->async_data);
	if (kmsg) {
		// A send put its control data into a kernel buffer last time.
		if (Dir == WRITE) {
			kmsg->msg.msg_control_user = user_ptr<void>(sr->msg_control);
			kmsg->msg.msg_control_is_user = true;
		}
	} else {
		kmsg = &iomsg;
		ret = io_msghdr_import(req, kmsg);
		if (!ret && Dir == READ && (req->flags & REQ_F_BUFFER_SELECT))
			ret = io_recvmsg_select_buf(req, kmsg, issue_flags);
		if (ret)
			return io_done(req, issue_flags, ret);
	}
	unsigned int flags = unsigned(sr->msg_flags);
	if (nonblock(issue_flags))
		flags |= MSG_DONTWAIT;
	size_t min_ret = (flags & MSG_WAITALL) ? iov_iter_count(&kmsg->msg.msg_iter) : 0;
	if (Dir == WRITE)
		ret = int(__sys_sendmsg_sock(sock, &kmsg->msg, flags));
	else
		ret = int(__sys_recvmsg_sock(sock, &kmsg->msg,
					     user_ptr<struct user_msghdr>(static_cast<unsigned long>(sr->buf)),
					     kmsg->uaddr, flags));
	if (ret < int(min_ret)) {
		if (ret == -EAGAIN && nonblock(issue_flags))
			return io_msghdr_keep(req, kmsg);
		ret = io_restart_to_eintr(ret);
		// Part of it moved on a stream with MSG_WAITALL: the rest later,
		// from where the iterator stopped.
		if (ret > 0 && (flags & MSG_WAITALL) && (sock->type == SOCK_STREAM || sock->type == SOCK_SEQPACKET)) {
			sr->done_io += size_t(ret);
			return io_msghdr_keep(req, kmsg);
		}
		req_set_fail(req);
	} else if (Dir == READ && (flags & MSG_WAITALL) && (kmsg->msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
		req_set_fail(req);
	}
	io_msghdr_release(req, kmsg);
	if (ret >= 0)
		ret += int(sr->done_io);
	else if (sr->done_io)
		ret = int(sr->done_io);
	__io_req_complete(req, issue_flags, ret, io_put_kbuf(req));
	return 0;
}

} // namespace

extern "C" {

int io_sendmsg(struct io_kiocb *req, unsigned int issue_flags)
{
	return io_msg<WRITE>(req, issue_flags);
}

int io_recvmsg(struct io_kiocb *req, unsigned int issue_flags)
{
	return io_msg<READ>(req, issue_flags);
}

// A message that waits before its first attempt (in a chain, behind a
// drain, forced to a worker) takes its header and vectors now.  A
// receive into a provided buffer reads its header when it runs, as the
// buffer is only picked then.
int io_msg_prep_async(struct io_kiocb *req)
{
	if (req->flags & REQ_F_BUFFER_SELECT)
		return 0;
	struct io_async_msghdr iomsg;
	int ret = io_msghdr_import(req, &iomsg);
	if (ret)
		return ret;
	ret = io_msghdr_keep(req, &iomsg);
	return ret == -EAGAIN ? 0 : -EAGAIN;
}

// The same for a connect's address.
int io_connect_prep_async(struct io_kiocb *req)
{
	auto *kept = static_cast<sockaddr_storage_t *>(kmalloc(sizeof(sockaddr_storage_t), GFP_KERNEL));
	if (!kept)
		return -EAGAIN;
	int ret = move_addr_to_kernel(user_ptr<void>(static_cast<unsigned long>(req->connect.addr)),
				      req->connect.addr_len, kept);
	if (ret) {
		kfree(kept);
		return ret;
	}
	req->async_data = kept;
	return 0;
}

void io_msg_cleanup(struct io_kiocb *req)
{
	auto *kmsg = static_cast<struct io_async_msghdr *>(req->async_data);
	if (kmsg) {
		kfree(kmsg->free_iov);
		kmsg->free_iov = nullptr;
	}
}

int io_accept_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->len) || READ_ONCE(sqe->buf_index))
		return -EINVAL;
	struct io_accept *accept = &req->accept;
	accept->addr = READ_ONCE(sqe->addr);
	accept->addr_len = READ_ONCE(sqe->addr2);
	accept->flags = int(READ_ONCE(sqe->accept_flags));
	accept->file_slot = READ_ONCE(sqe->file_index);
	if (accept->flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	if (accept->file_slot && (accept->flags & SOCK_CLOEXEC))
		return -EINVAL;
	accept->nofile = rlimit(RLIMIT_NOFILE);
	return 0;
}

int io_accept(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_accept *accept = &req->accept;
	bool fixed = accept->file_slot;
	int fd = -1;
	if (!fixed) {
		fd = __get_unused_fd_flags(unsigned(accept->flags), accept->nofile);
		if (fd < 0)
			return io_done(req, issue_flags, fd);
	}
	struct file *file = do_accept(req->file, nonblock(issue_flags) ? O_NONBLOCK : 0,
				      user_ptr<struct sockaddr>(static_cast<unsigned long>(accept->addr)),
				      user_ptr<int>(static_cast<unsigned long>(accept->addr_len)), accept->flags);
	if (IS_ERR(file)) {
		if (!fixed)
			put_unused_fd(unsigned(fd));
		int ret = int(PTR_ERR(file));
		if (ret == -EAGAIN && nonblock(issue_flags))
			return -EAGAIN;
		return io_done(req, issue_flags, io_restart_to_eintr(ret));
	}
	if (!fixed) {
		fd_install(unsigned(fd), file);
		return io_done(req, issue_flags, fd);
	}
	return io_done(req, issue_flags, io_install_fixed_file(req, file, issue_flags, accept->file_slot - 1));
}

int io_connect_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (io_polled(req))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->len) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->rw_flags) ||
	    READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->connect.addr = READ_ONCE(sqe->addr);
	req->connect.addr_len = int(READ_ONCE(sqe->addr2));
	return 0;
}

int io_connect(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_connect *conn = &req->connect;
	sockaddr_storage_t address, *addr = static_cast<sockaddr_storage_t *>(req->async_data);
	if (!addr) {
		int ret = move_addr_to_kernel(user_ptr<void>(static_cast<unsigned long>(conn->addr)), conn->addr_len,
					      &address);
		if (ret)
			return io_done(req, issue_flags, ret);
		addr = &address;
	}
	int ret = __sys_connect_file(req->file, addr, conn->addr_len, nonblock(issue_flags) ? O_NONBLOCK : 0);
	if ((ret == -EAGAIN || ret == -EINPROGRESS) && nonblock(issue_flags)) {
		if (!req->async_data) {
			auto *kept = static_cast<sockaddr_storage_t *>(kmalloc(sizeof(sockaddr_storage_t), GFP_KERNEL));
			if (!kept)
				return -ENOMEM;
			memcpy(kept, addr, sizeof(*kept));
			req->async_data = kept;
		}
		return -EAGAIN;
	}
	return io_done(req, issue_flags, io_restart_to_eintr(ret));
}

int io_tee_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->splice_off_in) || READ_ONCE(sqe->off))
		return -EINVAL;
	return io_splice_prep(req, sqe);
}

int io_tee(struct io_kiocb *req, unsigned int issue_flags)
{
	if (nonblock(issue_flags))
		return -EAGAIN;
	struct io_splice *sp = &req->splice;
	bool fixed_in = sp->flags & SPLICE_F_FD_IN_FIXED;
	struct file *in = io_file_get_issue(req, sp->splice_fd_in, fixed_in, issue_flags);
	if (!in)
		return io_done(req, issue_flags, -EBADF);
	long ret = 0;
	if (sp->len)
		ret = do_tee(in, req->file, size_t(sp->len), sp->flags & 0xfU);
	if (!fixed_in)
		fput(in);
	if (ret != long(sp->len))
		req_set_fail(req);
	__io_req_complete(req, issue_flags, s32(ret), 0);
	return 0;
}

} // extern "C"
