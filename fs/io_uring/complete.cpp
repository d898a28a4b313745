// io_uring completions: CQEs written into the ring or, when it is full,
// kept on an overflow list until the program makes room; the commit that
// publishes them, releases drained requests and wakes waiters and the
// eventfd; and the wait of io_uring_enter for a number of completions.
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/eventpoll.h>
#include <ovrin/hrtimer.h>
#include <ovrin/io_uring.h>
#include <ovrin/ktime.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <asm/thread_info.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

constexpr unsigned int IO_WAKE_KEY = POLLMASK_IN | POLLMASK_URING_WAKE;

struct io_uring_cqe *io_get_cqe(struct io_ring_ctx *ctx)
{
	if (io_cqring_pending(ctx) == ctx->cq_entries)
		return nullptr;
	return &ctx->rings->cqes[ctx->cached_cq_tail++ & (ctx->cq_entries - 1)];
}

bool io_cqring_event_overflow(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags)
{
	auto *ocqe = static_cast<struct io_overflow_cqe *>(
		kmalloc(sizeof(struct io_overflow_cqe), GFP_ATOMIC | __GFP_ACCOUNT));
	if (!ocqe) {
		// Lost: counted where the program can see it.
		WRITE_ONCE(ctx->rings->cq_overflow, READ_ONCE(ctx->rings->cq_overflow) + 1);
		ctx->cq_extra--;
		return false;
	}
	if (list_empty(&ctx->cq_overflow_list)) {
		set_bit(0, &ctx->check_cq_overflow);
		WRITE_ONCE(ctx->rings->sq_flags, READ_ONCE(ctx->rings->sq_flags) | IORING_SQ_CQ_OVERFLOWED);
	}
	ocqe->cqe = {.user_data = user_data, .res = res, .flags = cflags};
	list_add_tail(&ocqe->list, &ctx->cq_overflow_list);
	return true;
}

void io_flush_timeouts_and_drain(struct io_ring_ctx *ctx)
{
	if (ctx->off_timeout_used)
		io_flush_timeouts(ctx);
	if (!ctx->drain_active)
		return;
	while (!list_empty(&ctx->defer_list)) {
		auto *de = list_first_entry(&ctx->defer_list, struct io_defer_entry, list);
		if ((de->req->flags & REQ_F_IO_DRAIN) && de->seq + ctx->cq_extra != ctx->cached_cq_tail)
			break;
		list_del_init(&de->list);
		de->req->io_task_work.func = io_req_task_submit;
		io_req_task_work_add(de->req);
		kfree(de);
	}
}

bool io_should_wake(const struct io_ring_ctx *ctx, u32 cq_tail, int nr_timeouts)
{
	return int(READ_ONCE(ctx->cached_cq_tail) - cq_tail) >= 0 || atomic_read(&ctx->cq_timeouts) != nr_timeouts;
}

struct io_wait_queue {
	struct wait_queue_entry wq;
	struct io_ring_ctx *ctx;
	u32 cq_tail;
	int nr_timeouts;
};

int io_wake_function(struct wait_queue_entry *curr, unsigned int mode, int wake_flags, void *key)
{
	auto *iowq = container_of(curr, struct io_wait_queue, wq);
	if (io_should_wake(iowq->ctx, iowq->cq_tail, iowq->nr_timeouts) || test_bit(0, &iowq->ctx->check_cq_overflow))
		return autoremove_wake_function(curr, mode, wake_flags, key);
	return -1;
}

int io_run_task_work_sig(void)
{
	if (io_run_task_work())
		return 1;
	if (test_thread_flag(TIF_NOTIFY_SIGNAL))
		return -ERESTARTSYS;
	if (task_sigpending(current))
		return -EINTR;
	return 0;
}

int io_cqring_wait_schedule(struct io_ring_ctx *ctx, struct io_wait_queue *iowq, ktime_t timeout)
{
	int ret = io_run_task_work_sig();
	if (ret || io_should_wake(ctx, iowq->cq_tail, iowq->nr_timeouts))
		return ret ? ret : 0;
	if (test_bit(0, &ctx->check_cq_overflow))
		return 1;
	struct io_uring_task *tctx = current->io_uring;
	int token = (tctx && atomic_long_read(&tctx->inflight)) ? io_schedule_prepare() : -1;
	int expired = 0;
	if (timeout == KTIME_MAX)
		schedule();
	else
		expired = !schedule_hrtimeout(&timeout, HRTIMER_MODE_ABS);
	if (token != -1)
		io_schedule_finish(token);
	return expired ? -ETIME : 1;
}

} // namespace

extern "C" {

bool __io_fill_cqe(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags)
{
	trace_io_uring_complete(ctx, user_data, res, cflags);
	struct io_uring_cqe *cqe = io_get_cqe(ctx);
	if (likely(cqe)) {
		WRITE_ONCE(cqe->user_data, user_data);
		WRITE_ONCE(cqe->res, res);
		WRITE_ONCE(cqe->flags, cflags);
		return true;
	}
	return io_cqring_event_overflow(ctx, user_data, res, cflags);
}

// A CQE beyond every request's own one (a multishot poll's events, a
// released resource's tag), which a drain's count of one CQE per SQE must
// allow for.  A request's own CQE, whoever posts it (a chain cancelling
// its members, a remover, a timeout's victim), is __io_fill_cqe's.
bool io_fill_cqe_aux(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags)
{
	ctx->cq_extra++;
	return __io_fill_cqe(ctx, user_data, res, cflags);
}

// An extra CQE that goes into the ring or not at all: not past a full
// ring, and not ahead of CQEs already waiting past it.  What keeps
// posting (a multishot poll's events) ends when this fails, where its
// CQEs would otherwise pile up in kernel memory for as long as the
// program does not reap them.
bool io_fill_cqe_aux_in_ring(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags)
{
	if (test_bit(0, &ctx->check_cq_overflow) || io_cqring_pending(ctx) == ctx->cq_entries)
		return false;
	return io_fill_cqe_aux(ctx, user_data, res, cflags);
}

void io_commit_cqring(struct io_ring_ctx *ctx)
{
	if (unlikely(ctx->off_timeout_used || ctx->drain_active))
		io_flush_timeouts_and_drain(ctx);
	io_store_release(&ctx->rings->cq.tail, ctx->cached_cq_tail);
}

void io_cqring_ev_posted(struct io_ring_ctx *ctx)
{
	if (waitqueue_active(&ctx->cq_wait))
		__wake_up(&ctx->cq_wait, TASK_NORMAL, 0, reinterpret_cast<void *>(uintptr_t(IO_WAKE_KEY)));
	if (ctx->sq_data && waitqueue_active(&ctx->sq_data->wait))
		wake_up(&ctx->sq_data->wait);
	if (ctx->cq_ev_fd && !(READ_ONCE(ctx->rings->cq_flags) & IORING_CQ_EVENTFD_OFF) &&
	    (!ctx->eventfd_async || (current->flags & PF_IO_WORKER)))
		eventfd_signal_mask(ctx->cq_ev_fd, 1, POLLMASK_URING_WAKE);
	if (waitqueue_active(&ctx->poll_wait))
		__wake_up(&ctx->poll_wait, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(IO_WAKE_KEY)));
}

bool __io_cqring_overflow_flush(struct io_ring_ctx *ctx, bool force)
{
	if (!force && io_cqring_pending(ctx) == ctx->cq_entries)
		return false;
	bool posted = false;
	bool all_flushed;
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		while (!list_empty(&ctx->cq_overflow_list)) {
			struct io_uring_cqe *cqe = io_get_cqe(ctx);
			if (!cqe && !force)
				break;
			auto *ocqe = list_first_entry(&ctx->cq_overflow_list, struct io_overflow_cqe, list);
			if (cqe) {
				*cqe = ocqe->cqe;
			} else {
				WRITE_ONCE(ctx->rings->cq_overflow, READ_ONCE(ctx->rings->cq_overflow) + 1);
				ctx->cq_extra--;
			}
			posted = true;
			list_del(&ocqe->list);
			kfree(ocqe);
		}
		all_flushed = list_empty(&ctx->cq_overflow_list);
		if (all_flushed) {
			clear_bit(0, &ctx->check_cq_overflow);
			WRITE_ONCE(ctx->rings->sq_flags, READ_ONCE(ctx->rings->sq_flags) & ~IORING_SQ_CQ_OVERFLOWED);
		}
		if (posted)
			io_commit_cqring(ctx);
	}
	if (posted)
		io_cqring_ev_posted(ctx);
	return all_flushed;
}

bool io_cqring_overflow_flush(struct io_ring_ctx *ctx)
{
	if (!test_bit(0, &ctx->check_cq_overflow))
		return true;
	if (ctx->flags & IORING_SETUP_POLLED_IO) {
		ovrin::mutex_guard lock(ctx->uring_lock);
		return __io_cqring_overflow_flush(ctx, false);
	}
	return __io_cqring_overflow_flush(ctx, false);
}

void io_req_complete_post(struct io_kiocb *req, s32 res, u32 cflags)
{
	struct io_ring_ctx *ctx = req->ctx;
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		__io_fill_cqe(ctx, req->user_data, res, cflags);
		if (req_ref_put_and_test(req)) {
			if (req->flags & (REQ_F_LINK | REQ_F_HARDLINK))
				io_queue_next_locked(req);
			if (io_req_needs_clean(req))
				io_clean_op(req);
			if (req->file && !(req->flags & REQ_F_FIXED_FILE))
				fput(req->file);
			req->file = nullptr;
			if (req->fixed_rsrc_refs) {
				percpu_ref_put(req->fixed_rsrc_refs);
				req->fixed_rsrc_refs = nullptr;
			}
			kfree(req->async_data);
			req->async_data = nullptr;
			io_put_task(req->task, 1);
			list_add(&req->inflight_entry, &ctx->locked_free_list);
			ctx->locked_free_nr++;
		} else {
			// Someone else still holds the request (and so the
			// instance): keep the instance alive for the wake-up.
			if (!percpu_ref_tryget(&ctx->refs))
				req = nullptr;
		}
		io_commit_cqring(ctx);
	}
	if (req) {
		io_cqring_ev_posted(ctx);
		percpu_ref_put(&ctx->refs);
	}
}

void __io_req_complete(struct io_kiocb *req, unsigned int issue_flags, s32 res, u32 cflags)
{
	if (issue_flags & IO_URING_F_COMPLETE_DEFER) {
		req->result = u32(res);
		req->compl_.cflags = cflags;
		if (io_req_needs_clean(req))
			io_clean_op(req);
		req->flags |= REQ_F_COMPLETE_INLINE;
	} else {
		io_req_complete_post(req, res, cflags);
	}
}

void io_req_complete(struct io_kiocb *req, s32 res)
{
	__io_req_complete(req, 0, res, 0);
}

void io_req_complete_failed(struct io_kiocb *req, s32 res)
{
	req_set_fail(req);
	io_req_complete_post(req, res, 0);
}

void io_submit_flush_completions(struct io_ring_ctx *ctx)
{
	struct io_submit_state *state = &ctx->submit_state;
	unsigned int nr = state->compl_nr;
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		for (unsigned int i = 0; i < nr; i++) {
			struct io_kiocb *req = state->compl_reqs[i];
			__io_fill_cqe(ctx, req->user_data, s32(req->result), req->compl_.cflags);
		}
		io_commit_cqring(ctx);
	}
	io_cqring_ev_posted(ctx);
	// Requests whose last reference goes are freed as one batch.
	unsigned int kept = 0;
	for (unsigned int i = 0; i < nr; i++) {
		struct io_kiocb *req = state->compl_reqs[i];
		if (req_ref_put_and_test(req))
			state->compl_reqs[kept++] = req;
	}
	state->compl_nr = 0;
	io_free_batch_list(ctx, state->compl_reqs, kept);
}

int io_cqring_wait(struct io_ring_ctx *ctx, int min_events, user_ptr<const void> sig, size_t sigsz,
		   user_ptr<const struct __kernel_timespec> uts)
{
	struct io_rings *rings = ctx->rings;
	do {
		io_cqring_overflow_flush(ctx);
		if (int(io_cqring_pending(ctx)) >= min_events)
			return 0;
	} while (io_run_task_work());
	ktime_t timeout = KTIME_MAX;
	if (uts) {
		struct timespec64 ts;
		if (get_timespec64(&ts, uts))
			return -EFAULT;
		timeout = ktime_add_safe(timespec64_to_ktime(ts), ktime_get());
	}
	if (sig) {
		int ret = set_user_sigmask(sig.cast<const sigset_t>(), sigsz);
		if (ret)
			return ret;
	}
	struct io_wait_queue iowq = {
		.ctx = ctx,
		.cq_tail = READ_ONCE(rings->cq.head) + u32(min_events),
		.nr_timeouts = atomic_read(&ctx->cq_timeouts),
	};
	trace_io_uring_cqring_wait(ctx, min_events);
	init_waitqueue_func_entry(&iowq.wq, io_wake_function);
	iowq.wq.private_ = current;
	int ret;
	do {
		if (!io_cqring_overflow_flush(ctx)) {
			ret = -EBUSY;
			break;
		}
		prepare_to_wait_exclusive(&ctx->cq_wait, &iowq.wq, TASK_INTERRUPTIBLE);
		ret = io_cqring_wait_schedule(ctx, &iowq, timeout);
		finish_wait(&ctx->cq_wait, &iowq.wq);
		cond_resched();
	} while (ret > 0);
	restore_saved_sigmask_unless(ret == -EINTR);
	return READ_ONCE(rings->cq.head) == READ_ONCE(rings->cq.tail) ? ret : 0;
}

__poll_t io_uring_poll(struct file *file, struct poll_table_struct *wait)
{
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	poll_wait(file, &ctx->poll_wait, wait);
	__poll_t mask = 0;
	struct io_rings *rings = ctx->rings;
	if (READ_ONCE(rings->sq.tail) - READ_ONCE(rings->sq.head) != ctx->sq_entries)
		mask |= POLLMASK_OUT | POLLMASK_WRNORM;
	if (io_cqring_pending(ctx) || test_bit(0, &ctx->check_cq_overflow))
		mask |= POLLMASK_IN | POLLMASK_RDNORM;
	return mask;
}

} // extern "C"
