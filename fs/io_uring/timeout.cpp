// io_uring's timeouts and cancellation: TIMEOUT completes when its timer
// runs out (-ETIME) or once a number of other completions have been
// posted (0); TIMEOUT_REMOVE cancels or re-times a pending one;
// ASYNC_CANCEL finds a request by its user_data among the worker pools'
// items and the pending timeouts.
//
// The timer handler runs with interrupts off: it only takes the request
// off the list (under timeout_lock) and leaves the completion to task
// work.  A timeout that ends by its timer, its count or teardown is
// counted in cq_timeouts, which keeps it out of the completions other
// timeouts count.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/bitops.h>
#include <ovrin/io_uring.h>
#include <ovrin/ktime.h>
#include <ovrin/slab.h>
#include <ovrin/time.h>
#include <uapi/ovrin/time.h>

#include "io_uring_internal.h"

namespace {

constexpr u32 IO_TIMEOUT_FLAGS =
	IORING_TIMEOUT_ABSOLUTE | IORING_TIMEOUT_CLOCK_BOOTTIME | IORING_TIMEOUT_CLOCK_REALTIME;
constexpr u32 IO_TIMEOUT_CLOCKS = IORING_TIMEOUT_CLOCK_BOOTTIME | IORING_TIMEOUT_CLOCK_REALTIME;
constexpr u32 IO_TIMEOUT_MODIFY_FLAGS = IORING_TIMEOUT_MODIFY | IORING_TIMEOUT_MODIFY_LINKED;

struct io_timeout_data {
	struct io_kiocb *req;
	struct hrtimer timer;
	struct timespec64 ts;
	enum hrtimer_mode mode;
	u32 flags;
};

clockid_t io_timeout_get_clock(u32 flags)
{
	switch (flags & IO_TIMEOUT_CLOCKS) {
	case IORING_TIMEOUT_CLOCK_BOOTTIME:
		return CLOCK_BOOTTIME;
	case IORING_TIMEOUT_CLOCK_REALTIME:
		return CLOCK_REALTIME;
	default:
		return CLOCK_MONOTONIC;
	}
}

enum hrtimer_mode io_translate_timeout_mode(u32 flags)
{
	return (flags & IORING_TIMEOUT_ABSOLUTE) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
}

bool io_is_timeout_noseq(const struct io_kiocb *req)
{
	return !req->timeout.off;
}

void io_req_task_timed_out(struct io_kiocb *req, bool *locked)
{
	io_req_task_cancel(req, locked);
}

enum hrtimer_restart io_timeout_fn(struct hrtimer *timer)
{
	auto *data = container_of(timer, struct io_timeout_data, timer);
	struct io_kiocb *req = data->req;
	struct io_ring_ctx *ctx = req->ctx;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
		list_del_init(&req->timeout.list);
		atomic_inc(&ctx->cq_timeouts);
	}
	req_set_fail(req);
	req->result = u32(-ETIME);
	req->io_task_work.func = io_req_task_timed_out;
	io_req_task_work_add(req);
	return HRTIMER_NORESTART;
}

// Under the completion lock and timeout_lock: ends a timeout whose
// timer can still be stopped, posting status.
bool io_kill_timeout(struct io_kiocb *req, int status)
{
	auto *data = static_cast<struct io_timeout_data *>(req->async_data);
	if (hrtimer_try_to_cancel(&data->timer) == -1)
		return false;
	if (status)
		req_set_fail(req);
	atomic_inc(&req->ctx->cq_timeouts);
	list_del_init(&req->timeout.list);
	__io_fill_cqe(req->ctx, req->user_data, status, 0);
	io_put_req_deferred(req);
	return true;
}

// Under timeout_lock: the pending timeout of user_data taken off its
// list with its timer stopped, or an error.
struct io_kiocb *io_timeout_extract(struct io_ring_ctx *ctx, u64 user_data)
{
	struct io_kiocb *req;
	bool found = false;
	list_for_each_entry(req, &ctx->timeout_list, timeout.list) {
		if (req->user_data == user_data) {
			found = true;
			break;
		}
	}
	if (!found)
		return static_cast<struct io_kiocb *>(ERR_PTR(-ENOENT));
	auto *data = static_cast<struct io_timeout_data *>(req->async_data);
	if (hrtimer_try_to_cancel(&data->timer) == -1)
		return static_cast<struct io_kiocb *>(ERR_PTR(-EALREADY));
	list_del_init(&req->timeout.list);
	return req;
}

// Under the completion lock.
int io_timeout_cancel(struct io_ring_ctx *ctx, u64 user_data)
{
	struct io_kiocb *req;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
		req = io_timeout_extract(ctx, user_data);
	}
	if (IS_ERR(req))
		return int(PTR_ERR(req));
	req_set_fail(req);
	__io_fill_cqe(ctx, req->user_data, -ECANCELED, 0);
	io_put_req_deferred(req);
	return 0;
}

int io_timeout_update(struct io_ring_ctx *ctx, u64 user_data, struct timespec64 *ts, enum hrtimer_mode mode)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
	struct io_kiocb *req = io_timeout_extract(ctx, user_data);
	if (IS_ERR(req))
		return int(PTR_ERR(req));
	auto *data = static_cast<struct io_timeout_data *>(req->async_data);
	req->timeout.off = 0; // a pure timer from now on
	data->timer.function = io_timeout_fn;
	list_add_tail(&req->timeout.list, &ctx->timeout_list);
	hrtimer_init(&data->timer, io_timeout_get_clock(data->flags), mode);
	data->timer.function = io_timeout_fn;
	hrtimer_start(&data->timer, timespec64_to_ktime(*ts), mode);
	return 0;
}

// What a cancellation looks for: a request of one instance by its user
// data.
struct io_cancel_data {
	struct io_ring_ctx *ctx;
	u64 user_data;
};

bool io_cancel_cb(struct io_wq_work *work, void *data)
{
	struct io_kiocb *req = container_of(work, struct io_kiocb, work);
	auto *cd = static_cast<const struct io_cancel_data *>(data);
	return req->ctx == cd->ctx && req->user_data == cd->user_data;
}

int io_async_cancel_one(struct io_uring_task *tctx, struct io_ring_ctx *ctx, u64 user_data)
{
	if (!tctx || !tctx->io_wq)
		return -ENOENT;
	struct io_cancel_data cd = {.ctx = ctx, .user_data = user_data};
	switch (io_wq_cancel_cb(tctx->io_wq, io_cancel_cb, &cd, false)) {
	case IO_WQ_CANCEL_OK:
		return 0;
	case IO_WQ_CANCEL_RUNNING:
		return -EALREADY;
	default:
		return -ENOENT;
	}
}

void io_put_req(struct io_kiocb *req)
{
	if (req_ref_put_and_test(req))
		io_free_req(req);
}

// In the task: the guarded request is cancelled by its user data, and
// the LINK_TIMEOUT reports how that went (-ETIME when it was found).
void io_req_task_link_timeout(struct io_kiocb *req, bool *locked)
{
	struct io_kiocb *prev = req->timeout.prev;
	int ret = -ETIME;
	if (prev) {
		if (!(req->task->flags & PF_EXITING)) {
			ret = io_async_cancel_one(req->task->io_uring, req->ctx, prev->user_data);
			if (ret == -ENOENT) {
				struct io_ring_ctx *ctx = req->ctx;
				{
					ovrin::spin_lock_guard lock(ctx->completion_lock);
					ret = io_timeout_cancel(ctx, prev->user_data);
					if (ret == -ENOENT)
						ret = io_poll_cancel(ctx, prev->user_data);
					if (!ret)
						io_commit_cqring(ctx);
				}
				if (!ret)
					io_cqring_ev_posted(ctx);
			}
		} else {
			ret = -ENOENT;
		}
		if (!ret)
			ret = -ETIME;
		req->timeout.prev = nullptr;
		io_put_req(prev);
	}
	(void)locked;
	req_set_fail(req);
	io_req_complete_post(req, ret, 0);
}

enum hrtimer_restart io_link_timeout_fn(struct hrtimer *timer)
{
	auto *data = container_of(timer, struct io_timeout_data, timer);
	struct io_kiocb *req = data->req;
	struct io_ring_ctx *ctx = req->ctx;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
		struct io_kiocb *prev = req->timeout.head;
		req->timeout.head = nullptr;
		if (prev) {
			// Out of the chain; the guarded request stays ours
			// unless it is already on its way out.
			if (prev->link == req)
				prev->link = req->link;
			req->link = nullptr;
			if (!atomic_fetch_add_unless(&prev->refs, 1, 0))
				prev = nullptr;
		}
		list_del_init(&req->timeout.list);
		req->timeout.prev = prev;
	}
	req->io_task_work.func = io_req_task_link_timeout;
	io_req_task_work_add(req);
	return HRTIMER_NORESTART;
}

} // namespace

extern "C" {

// Called as the guarded request is issued: the LINK_TIMEOUT after it, if
// it has one, now shared between its timer and the submission.
struct io_kiocb *io_prep_linked_timeout(struct io_kiocb *req)
{
	if (!(req->flags & REQ_F_ARM_LTIMEOUT))
		return nullptr;
	struct io_kiocb *nxt = req->link;
	req->flags &= ~REQ_F_ARM_LTIMEOUT;
	if (!nxt || nxt->opcode != IORING_OP_LINK_TIMEOUT)
		return nullptr;
	req->flags |= REQ_F_LINK_TIMEOUT;
	if (!(req->flags & REQ_F_REFCOUNT)) {
		req->flags |= REQ_F_REFCOUNT;
		atomic_set(&req->refs, 1);
	}
	nxt->flags |= REQ_F_REFCOUNT;
	atomic_set(&nxt->refs, 2);
	return nxt;
}

void io_queue_linked_timeout(struct io_kiocb *req)
{
	struct io_ring_ctx *ctx = req->ctx;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
		// Unless the guarded request already finished.
		if (req->timeout.head) {
			auto *data = static_cast<struct io_timeout_data *>(req->async_data);
			data->timer.function = io_link_timeout_fn;
			hrtimer_start(&data->timer, timespec64_to_ktime(data->ts), data->mode);
			list_add_tail(&req->timeout.list, &ctx->ltimeout_list);
		}
	}
	// The submission's reference, once: the last one when the guarded
	// request ended before this (cancelled at once, with no pool to take
	// it), which already took the timer's.
	io_put_req_deferred(req);
}

// Under the completion lock, as the guarded request ends: its
// LINK_TIMEOUT, armed or not, is cancelled (-ECANCELED, its own CQE)
// unless its timer already fired.  Whether a CQE was posted.
bool io_disarm_linked_timeout(struct io_kiocb *req)
{
	struct io_kiocb *link = req->link;
	bool posted = false;
	if (req->flags & REQ_F_ARM_LTIMEOUT) {
		req->flags &= ~REQ_F_ARM_LTIMEOUT;
		if (link && link->opcode == IORING_OP_LINK_TIMEOUT) {
			req->link = link->link;
			link->link = nullptr;
			__io_fill_cqe(link->ctx, link->user_data, -ECANCELED, 0);
			io_put_req_deferred(link);
			posted = true;
		}
	} else if (req->flags & REQ_F_LINK_TIMEOUT) {
		struct io_ring_ctx *ctx = req->ctx;
		bool cancelled = false;
		{
			ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
			if (link && link->opcode == IORING_OP_LINK_TIMEOUT) {
				auto *data = static_cast<struct io_timeout_data *>(link->async_data);
				link->timeout.head = nullptr;
				if (hrtimer_try_to_cancel(&data->timer) != -1) {
					list_del_init(&link->timeout.list);
					req->link = link->link;
					link->link = nullptr;
					cancelled = true;
				}
			}
		}
		if (cancelled) {
			__io_fill_cqe(ctx, link->user_data, -ECANCELED, 0);
			// Both references: the timer's and, if still held, the
			// submission's went with io_queue_linked_timeout.
			io_put_req_deferred(link);
			posted = true;
		}
		req->flags &= ~REQ_F_LINK_TIMEOUT;
	}
	return posted;
}

void io_put_req_deferred(struct io_kiocb *req)
{
	if (req_ref_put_and_test(req)) {
		req->io_task_work.func = [](struct io_kiocb *r, bool *) { io_free_req(r); };
		io_req_task_work_add(req);
	}
}

// From the commit, under the completion lock: counted timeouts whose
// count the posted completions have reached.
void io_flush_timeouts(struct io_ring_ctx *ctx)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
	u32 seq = ctx->cached_cq_tail - u32(atomic_read(&ctx->cq_timeouts));
	struct io_kiocb *req, *tmp;
	list_for_each_entry_safe(req, tmp, &ctx->timeout_list, timeout.list) {
		if (io_is_timeout_noseq(req))
			break;
		u32 needed = req->timeout.target_seq - ctx->cq_last_tm_flush;
		u32 got = seq - ctx->cq_last_tm_flush;
		if (got < needed)
			break;
		io_kill_timeout(req, 0);
	}
	ctx->cq_last_tm_flush = seq;
}

// Teardown: every pending timeout ends with -ECANCELED.
bool io_kill_timeouts(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all)
{
	bool any = false;
	{
		ovrin::spin_lock_guard clock(ctx->completion_lock);
		{
			ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
			struct io_kiocb *req, *tmp;
			list_for_each_entry_safe(req, tmp, &ctx->timeout_list, timeout.list) {
				if (io_match_task(req, task, cancel_all))
					any |= io_kill_timeout(req, -ECANCELED);
			}
		}
		if (any)
			io_commit_cqring(ctx);
	}
	if (any)
		io_cqring_ev_posted(ctx);
	return any;
}

int io_timeout_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	struct io_ring_ctx *ctx = req->ctx;
	if (ctx->flags & IORING_SETUP_POLLED_IO)
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in) ||
	    READ_ONCE(sqe->len) != 1)
		return -EINVAL;
	u32 flags = READ_ONCE(sqe->timeout_flags);
	if (flags & ~IO_TIMEOUT_FLAGS)
		return -EINVAL;
	if (hweight32(flags & IO_TIMEOUT_CLOCKS) > 1)
		return -EINVAL;
	u32 off = u32(READ_ONCE(sqe->off));
	req->timeout.head = nullptr;
	req->timeout.prev = nullptr;
	if (req->opcode == IORING_OP_LINK_TIMEOUT) {
		// It guards the request before it in a chain.
		struct io_submit_link *link = &ctx->submit_state.link;
		if (off || !link->head || link->last->opcode == IORING_OP_LINK_TIMEOUT)
			return -EINVAL;
		req->timeout.head = link->last;
		link->last->flags |= REQ_F_ARM_LTIMEOUT;
	}
	req->timeout.off = off;
	if (off)
		ctx->off_timeout_used = true;
	INIT_LIST_HEAD(&req->timeout.list);
	auto *data = static_cast<struct io_timeout_data *>(kzalloc(sizeof(struct io_timeout_data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	req->async_data = data;
	data->req = req;
	data->flags = flags;
	if (get_timespec64(&data->ts,
			   user_ptr<const struct __kernel_timespec>(static_cast<unsigned long>(READ_ONCE(sqe->addr)))))
		return -EFAULT;
	data->mode = io_translate_timeout_mode(flags);
	hrtimer_init(&data->timer, io_timeout_get_clock(flags), data->mode);
	return 0;
}

int io_timeout(struct io_kiocb *req, unsigned int)
{
	// Issued on its own, outside a working chain.
	if (req->opcode == IORING_OP_LINK_TIMEOUT)
		return -EINVAL;
	struct io_ring_ctx *ctx = req->ctx;
	auto *data = static_cast<struct io_timeout_data *>(req->async_data);
	ovrin::spin_lock_irqsave_guard lock(ctx->timeout_lock);
	u32 off = req->timeout.off;
	struct list_head *entry;
	if (io_is_timeout_noseq(req)) {
		entry = ctx->timeout_list.prev;
	} else {
		u32 tail = ctx->cached_cq_tail - u32(atomic_read(&ctx->cq_timeouts));
		req->timeout.target_seq = tail + off;
		ctx->cq_last_tm_flush = tail;
		// Sorted by what is left to count; equal counts keep their order.
		for (entry = ctx->timeout_list.prev; entry != &ctx->timeout_list; entry = entry->prev) {
			struct io_kiocb *nxt = list_entry(entry, struct io_kiocb, timeout.list);
			if (io_is_timeout_noseq(nxt))
				continue;
			if (off >= nxt->timeout.target_seq - tail)
				break;
		}
	}
	list_add(&req->timeout.list, entry);
	data->timer.function = io_timeout_fn;
	hrtimer_start(&data->timer, timespec64_to_ktime(data->ts), data->mode);
	return 0;
}

int io_timeout_remove_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (req->ctx->flags & IORING_SETUP_POLLED_IO)
		return -EINVAL;
	if (req->flags & (REQ_F_FIXED_FILE | REQ_F_BUFFER_SELECT))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->len) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	struct io_timeout_rem *tr = &req->timeout_rem;
	tr->addr = READ_ONCE(sqe->addr);
	tr->flags = READ_ONCE(sqe->timeout_flags);
	if (tr->flags & IO_TIMEOUT_MODIFY_FLAGS) {
		if (hweight32(tr->flags & IO_TIMEOUT_MODIFY_FLAGS) > 1)
			return -EINVAL;
		if (tr->flags & ~(IO_TIMEOUT_MODIFY_FLAGS | IORING_TIMEOUT_ABSOLUTE))
			return -EINVAL;
		if (get_timespec64(&tr->ts, user_ptr<const struct __kernel_timespec>(
						    static_cast<unsigned long>(READ_ONCE(sqe->addr2)))))
			return -EFAULT;
	} else if (tr->flags) {
		return -EINVAL;
	}
	return 0;
}

int io_timeout_remove(struct io_kiocb *req, unsigned int)
{
	struct io_timeout_rem *tr = &req->timeout_rem;
	struct io_ring_ctx *ctx = req->ctx;
	int ret;
	if (!(tr->flags & IO_TIMEOUT_MODIFY_FLAGS)) {
		{
			ovrin::spin_lock_guard lock(ctx->completion_lock);
			ret = io_timeout_cancel(ctx, tr->addr);
			io_commit_cqring(ctx);
		}
		io_cqring_ev_posted(ctx);
	} else if (tr->flags & IORING_TIMEOUT_MODIFY_LINKED) {
		ret = -ENOENT; // no linked timeout is ever armed yet
	} else {
		ret = io_timeout_update(ctx, tr->addr, &tr->ts, io_translate_timeout_mode(tr->flags));
	}
	if (ret < 0)
		req_set_fail(req);
	io_req_complete_post(req, ret, 0);
	return 0;
}

int io_async_cancel_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (req->flags & (REQ_F_FIXED_FILE | REQ_F_BUFFER_SELECT))
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->off) || READ_ONCE(sqe->len) || READ_ONCE(sqe->cancel_flags) ||
	    READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	req->cancel.addr = READ_ONCE(sqe->addr);
	return 0;
}

int io_async_cancel(struct io_kiocb *req, unsigned int)
{
	struct io_ring_ctx *ctx = req->ctx;
	int ret = io_async_cancel_one(req->task->io_uring, ctx, req->cancel.addr);
	if (ret == -ENOENT) {
		{
			ovrin::spin_lock_guard lock(ctx->completion_lock);
			ret = io_timeout_cancel(ctx, req->cancel.addr);
			if (ret == -ENOENT)
				ret = io_poll_cancel(ctx, req->cancel.addr);
			if (!ret)
				io_commit_cqring(ctx);
		}
		if (!ret)
			io_cqring_ev_posted(ctx);
	}
	// Another task of the instance may have queued it in its workers.
	if (ret == -ENOENT) {
		struct task_struct *tasks[16];
		unsigned int n;
		io_uring_ctx_get_tasks(ctx, tasks, 16, &n);
		for (unsigned int i = 0; i < n; i++) {
			if (ret == -ENOENT && tasks[i] != req->task)
				ret = io_async_cancel_one(tasks[i]->io_uring, ctx, req->cancel.addr);
			put_task_struct(tasks[i]);
		}
	}
	if (ret < 0)
		req_set_fail(req);
	io_req_complete_post(req, ret, 0);
	return 0;
}

} // extern "C"
