// io_uring's provided buffers: groups of buffers a program hands over in
// advance, from which a read with buffer select takes one only when it
// runs; its CQE names the buffer.  The last buffer added is taken first.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/io_uring.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

#include "io_uring_internal.h"

namespace {

constexpr u32 MAX_BIDS_PER_BGID = 1U << 16;
constexpr u32 MAX_RW_COUNT = 0x7ffff000;

// Frees up to nbufs buffers of the group headed by buf, the head last
// (and the group with it); the number freed.
int __io_remove_buffers(struct io_ring_ctx *ctx, struct io_buffer *buf, unsigned int bgid, unsigned int nbufs)
{
	unsigned int i = 0;
	if (!nbufs)
		return 0;
	while (!list_empty(&buf->list)) {
		auto *nxt = list_first_entry(&buf->list, struct io_buffer, list);
		list_del(&nxt->list);
		kfree(nxt);
		if (++i == nbufs)
			return int(i);
		cond_resched();
	}
	i++;
	kfree(buf);
	xa_erase(&ctx->io_buffers, bgid);
	return int(i);
}

} // namespace

extern "C" {

// The buffer a request reads into: the one it took at an earlier
// attempt, else the group's last.  *len is cut to the buffer's length
// either way, so that a retry never runs past it.
struct io_buffer *io_buffer_select(struct io_kiocb *req, size_t *len, int bgid, bool needs_lock)
{
	struct io_ring_ctx *ctx = req->ctx;
	if (req->flags & REQ_F_BUFFER_SELECTED) {
		if (*len > req->kbuf->len)
			*len = req->kbuf->len;
		return req->kbuf;
	}
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	auto *head = static_cast<struct io_buffer *>(xa_load(&ctx->io_buffers, unsigned(bgid)));
	struct io_buffer *kbuf;
	if (head) {
		if (!list_empty(&head->list)) {
			kbuf = list_last_entry(&head->list, struct io_buffer, list);
			list_del(&kbuf->list);
		} else {
			kbuf = head;
			xa_erase(&ctx->io_buffers, unsigned(bgid));
		}
		if (*len > kbuf->len)
			*len = kbuf->len;
		req->kbuf = kbuf;
		req->flags |= REQ_F_BUFFER_SELECTED;
	} else {
		kbuf = static_cast<struct io_buffer *>(ERR_PTR(-ENOBUFS));
	}
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return kbuf;
}

unsigned int io_put_kbuf(struct io_kiocb *req)
{
	if (!(req->flags & REQ_F_BUFFER_SELECTED))
		return 0;
	struct io_buffer *kbuf = req->kbuf;
	unsigned int cflags = IORING_CQE_F_HAS_BUFFER | (unsigned(kbuf->bid) << IORING_CQE_BUFFER_SHIFT);
	req->flags &= ~REQ_F_BUFFER_SELECTED;
	req->kbuf = nullptr;
	kfree(kbuf);
	return cflags;
}

void io_destroy_buffers(struct io_ring_ctx *ctx)
{
	unsigned long index;
	void *entry;
	xa_for_each(&ctx->io_buffers, index, entry)
		__io_remove_buffers(ctx, static_cast<struct io_buffer *>(entry), unsigned(index), ~0U);
	xa_destroy(&ctx->io_buffers);
}

int io_remove_buffers_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->rw_flags) || READ_ONCE(sqe->addr) || READ_ONCE(sqe->len) ||
	    READ_ONCE(sqe->off) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	s32 n = READ_ONCE(sqe->fd);
	if (n <= 0 || u32(n) >= MAX_BIDS_PER_BGID)
		return -EINVAL;
	req->pbuf = {};
	req->pbuf.nbufs = u16(n);
	req->pbuf.bgid = READ_ONCE(sqe->buf_group);
	return 0;
}

int io_remove_buffers(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_ring_ctx *ctx = req->ctx;
	bool needs_lock = !(issue_flags & IO_URING_F_NONBLOCK);
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	auto *head = static_cast<struct io_buffer *>(xa_load(&ctx->io_buffers, req->pbuf.bgid));
	int ret = head ? __io_remove_buffers(ctx, head, req->pbuf.bgid, req->pbuf.nbufs) : -ENOENT;
	if (ret < 0)
		req_set_fail(req);
	__io_req_complete(req, issue_flags, ret, 0);
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return 0;
}

int io_provide_buffers_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->rw_flags) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	s32 n = READ_ONCE(sqe->fd);
	if (n <= 0 || u32(n) >= MAX_BIDS_PER_BGID)
		return -E2BIG;
	struct io_provide_buf *p = &req->pbuf;
	*p = {};
	p->nbufs = u16(n);
	p->addr = READ_ONCE(sqe->addr);
	p->len = READ_ONCE(sqe->len);
	unsigned long size, end;
	if (__builtin_mul_overflow(static_cast<unsigned long>(p->len), static_cast<unsigned long>(p->nbufs), &size))
		return -EOVERFLOW;
	if (__builtin_add_overflow(static_cast<unsigned long>(p->addr), size, &end))
		return -EOVERFLOW;
	if (!access_ok(user_ptr<const void>(static_cast<unsigned long>(p->addr)), size))
		return -EFAULT;
	p->bgid = READ_ONCE(sqe->buf_group);
	u64 bid = READ_ONCE(sqe->off);
	if (bid >= MAX_BIDS_PER_BGID)
		return -E2BIG;
	p->bid = u16(bid);
	return 0;
}

int io_provide_buffers(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_provide_buf *p = &req->pbuf;
	struct io_ring_ctx *ctx = req->ctx;
	bool needs_lock = !(issue_flags & IO_URING_F_NONBLOCK);
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	auto *head = static_cast<struct io_buffer *>(xa_load(&ctx->io_buffers, p->bgid));
	struct io_buffer *first = head;
	unsigned int added = 0;
	u64 addr = p->addr;
	for (unsigned int i = 0; i < p->nbufs; i++) {
		auto *buf = static_cast<struct io_buffer *>(kmalloc(sizeof(struct io_buffer), GFP_KERNEL));
		if (!buf)
			break;
		buf->addr = addr;
		buf->len = p->len < MAX_RW_COUNT ? p->len : MAX_RW_COUNT;
		buf->bid = u16(p->bid + i);
		addr += p->len;
		if (!first) {
			INIT_LIST_HEAD(&buf->list);
			first = buf;
		} else {
			list_add_tail(&buf->list, &first->list);
		}
		added++;
		cond_resched();
	}
	int ret = added ? int(added) : -ENOMEM;
	if (!head && first) {
		// A new group: in the table, and the answer is 0.
		ret = xa_err(xa_store(&ctx->io_buffers, p->bgid, first, GFP_KERNEL));
		if (ret)
			__io_remove_buffers(ctx, first, p->bgid, ~0U);
	}
	if (ret < 0)
		req_set_fail(req);
	__io_req_complete(req, issue_flags, ret, 0);
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return 0;
}

} // extern "C"
