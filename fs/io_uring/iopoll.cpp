// Polled I/O: on an instance set up with IORING_SETUP_POLLED_IO, direct
// transfers go to the device's polled queues and nothing interrupts when
// they end; the instance keeps them on its iopoll_list and finds their
// ends by asking the file (the device's queue) whenever it reaps: in
// io_uring_enter's wait, in the SQ thread, and at teardown.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/io_uring.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

#include "io_uring_internal.h"

extern "C" {

// The device's end of a polled transfer (possibly in an interrupt): only
// noted, for the next reap.  One refused for want of a free slot while
// it was submitted is marked to be issued again instead.
void io_complete_rw_iopoll(struct kiocb *kiocb, long res, long)
{
	struct io_kiocb *req = container_of(kiocb, struct io_kiocb, rw.kiocb);
	if (res == -EAGAIN && io_rw_should_reissue(req)) {
		req->flags |= REQ_F_REISSUE;
		return;
	}
	WRITE_ONCE(req->result, u32(res));
	barrier(); // one processor: the result before the flag
	WRITE_ONCE(req->iopoll_completed, 1);
}

// A polled transfer is under way: it goes on the list, under uring_lock
// (which a worker takes for it).
void io_iopoll_req_issued(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_ring_ctx *ctx = req->ctx;
	bool locked = issue_flags & IO_URING_F_NONBLOCK;
	if (!locked)
		mutex_lock(&ctx->uring_lock);
	// Ended already: to the front, reaped first.
	if (READ_ONCE(req->iopoll_completed))
		list_add(&req->inflight_entry, &ctx->iopoll_list);
	else
		list_add_tail(&req->inflight_entry, &ctx->iopoll_list);
	if (!locked)
		mutex_unlock(&ctx->uring_lock);
}

// Under uring_lock: posts what has ended, asking the file about the
// first transfer that has not (spinning only when nothing is found and
// force_nonspin is clear).  The number of CQEs posted, or the file's
// error.
int io_do_iopoll(struct io_ring_ctx *ctx, bool force_nonspin)
{
	int nr = 0;
	bool spin = !force_nonspin;
	struct io_kiocb *req, *tmp;
	list_for_each_entry_safe(req, tmp, &ctx->iopoll_list, inflight_entry) {
		if (!READ_ONCE(req->iopoll_completed)) {
			if (nr)
				break;
			struct kiocb *kiocb = &req->rw.kiocb;
			int ret = kiocb->ki_filp->f_op->iopoll(kiocb, spin);
			if (ret < 0)
				return ret;
			if (ret > 0)
				spin = false;
			if (!READ_ONCE(req->iopoll_completed))
				break;
		}
		barrier();
		list_del(&req->inflight_entry);
		s32 res = s32(READ_ONCE(req->result));
		if (req->flags & REQ_F_CUR_POS)
			req->file->f_pos = req->rw.kiocb.ki_pos;
		if (res < 0)
			req_set_fail(req);
		io_req_complete_post(req, res, 0);
		nr++;
	}
	return nr;
}

// io_uring_enter's wait on a polled instance: reaps until min CQEs are
// there or nothing is left to poll.
int io_iopoll_check(struct io_ring_ctx *ctx, unsigned int min)
{
	int ret = 0;
	ovrin::mutex_guard lock(ctx->uring_lock);
	for (;;) {
		if (io_cqring_pending(ctx) >= min && (min || io_cqring_pending(ctx)))
			break;
		if (list_empty(&ctx->iopoll_list)) {
			// Completions waiting as task work may add entries.
			mutex_unlock(&ctx->uring_lock);
			bool ran = io_run_task_work();
			mutex_lock(&ctx->uring_lock);
			if (!ran && list_empty(&ctx->iopoll_list))
				break;
			continue;
		}
		ret = io_do_iopoll(ctx, !min);
		if (ret < 0)
			break;
		ret = 0;
		if (!min)
			break;
		if (signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		if (need_resched()) {
			mutex_unlock(&ctx->uring_lock);
			cond_resched();
			mutex_lock(&ctx->uring_lock);
		}
	}
	return ret;
}

// Teardown and cancellation: every polled transfer reaped.
void io_iopoll_try_reap_events(struct io_ring_ctx *ctx)
{
	if (!(ctx->flags & IORING_SETUP_POLLED_IO))
		return;
	ovrin::mutex_guard lock(ctx->uring_lock);
	while (!list_empty(&ctx->iopoll_list)) {
		if (io_do_iopoll(ctx, true) <= 0)
			break;
		if (need_resched()) {
			mutex_unlock(&ctx->uring_lock);
			cond_resched();
			mutex_lock(&ctx->uring_lock);
		}
	}
}

} // extern "C"
