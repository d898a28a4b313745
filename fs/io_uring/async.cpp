// io_uring's hand-over to the worker pool: what a request that cannot
// finish without blocking carries to a worker (its class, its hash
// bucket for writes to one file), how the worker issues it, and how the
// worker's last reference frees it and names the next of its chain.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/io_uring.h>
#include <ovrin/sched.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

void io_prep_async_work(struct io_kiocb *req)
{
	const struct io_op_def *def = &io_op_defs[req->opcode];
	req->work.list.next = nullptr;
	req->work.flags = 0;
	if (req->flags & REQ_F_FORCE_ASYNC)
		req->work.flags |= IO_WQ_WORK_CONCURRENT;
	if (req->flags & REQ_F_ISREG) {
		// Writes to one file run one at a time, in order.
		if (def->hash_reg_file)
			io_wq_hash_work(&req->work, file_inode(req->file));
	} else if (!req->file || !S_ISBLK(file_inode(req->file)->i_mode)) {
		if (def->unbound_nonreg_file)
			req->work.flags |= IO_WQ_WORK_UNBOUND;
	}
}

void __io_req_set_refcount(struct io_kiocb *req, int nr)
{
	if (!(req->flags & REQ_F_REFCOUNT)) {
		req->flags |= REQ_F_REFCOUNT;
		atomic_set(&req->refs, nr);
	}
}

} // namespace

extern "C" {

void io_prep_async_link(struct io_kiocb *req)
{
	for (struct io_kiocb *cur = req; cur; cur = cur->link)
		io_prep_async_work(cur);
}

void io_queue_async_work(struct io_kiocb *req, bool *)
{
	struct io_uring_task *tctx = req->task->io_uring;
	if (WARN_ON_ONCE(!tctx)) {
		io_req_complete_failed(req, -ECANCELED);
		return;
	}
	// Only the task's own cancellation ends its pool, and it runs the
	// task's task work once more after that: a request started there
	// (released from a drain or next in a chain by a completion of the
	// pool's end, or a read issued again) finds none.  Anywhere else a
	// request outlived the cancellation that waited for it.
	struct io_wq *wq = tctx->io_wq;
	WARN_ON_ONCE(!wq && !atomic_read(&tctx->in_idle) && !(req->task->flags & PF_EXITING));
	struct io_kiocb *lt = io_prep_linked_timeout(req);
	io_prep_async_link(req);
	// A task on its way out runs the request only to cancel it.
	if ((req->task->flags & PF_EXITING) || !wq)
		req->work.flags |= IO_WQ_WORK_CANCEL;
	trace_io_uring_queue_async_work(req->ctx, !!(req->work.flags & IO_WQ_WORK_HASHED), req, &req->work, req->flags);
	if (wq) {
		io_wq_enqueue(wq, &req->work);
	} else {
		// What the pool does with work once its end began: the
		// request and the rest of its chain are cancelled.
		struct io_wq_work *work = &req->work;
		do {
			work->flags |= IO_WQ_WORK_CANCEL;
			io_wq_submit_work(work);
			work = io_wq_free_work(work);
		} while (work);
	}
	if (lt)
		io_queue_linked_timeout(lt);
}

void io_wq_submit_work(struct io_wq_work *work)
{
	struct io_kiocb *req = container_of(work, struct io_kiocb, work);
	// One reference for the run, one that io_wq_free_work drops.
	if (!(req->flags & REQ_F_REFCOUNT))
		__io_req_set_refcount(req, 2);
	else
		atomic_inc(&req->refs);
	int ret = 0;
	if (work->flags & IO_WQ_WORK_CANCEL)
		ret = -ECANCELED;
	// Failed at submission: never issued (its file and its preparation
	// may be missing), it ends with its own error.
	else if (req->flags & REQ_F_FAIL)
		ret = req->result ? s32(req->result) : -ECANCELED;
	if (!ret) {
		const struct cred *old = nullptr;
		if ((req->flags & REQ_F_CREDS) && req->creds != current_cred())
			old = override_creds(req->creds);
		ret = io_op_defs[req->opcode].issue(req, 0);
		if (old)
			revert_creds(old);
	}
	if (ret) {
		if (ret == -ERESTARTSYS || ret == -ERESTARTNOINTR || ret == -ERESTARTNOHAND)
			ret = -EINTR;
		io_req_complete_failed(req, ret);
	}
}

struct io_wq_work *io_wq_free_work(struct io_wq_work *work)
{
	struct io_kiocb *req = container_of(work, struct io_kiocb, work);
	struct io_kiocb *nxt = nullptr;
	if (req_ref_put_and_test(req)) {
		if (req->link)
			nxt = io_req_find_next(req);
		io_free_req(req);
	}
	return nxt ? &nxt->work : nullptr;
}

} // extern "C"
