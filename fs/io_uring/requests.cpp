// io_uring requests from issue to reuse: task references, the per-task
// context and its task work (completions and chain successors run in the
// submitting task), freeing into the instance's caches, and links: the
// next request of a chain starts when the one before is freed, and a
// failure cancels the rest.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/irqflags.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/namei.h>
#include <ovrin/panic.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/task_work.h>
#include <asm/thread_info.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

// Guards both sides of every task's registrations: the instance's
// tctx_list and the task context's node list.
constinit DEFINE_SPINLOCK(io_tctx_lock);

struct io_wq *io_init_wq_offload(struct io_ring_ctx *ctx, struct task_struct *task)
{
	{
		ovrin::mutex_guard lock(ctx->uring_lock);
		if (!ctx->hash_map) {
			auto *hash = static_cast<struct io_wq_hash *>(kzalloc(sizeof(struct io_wq_hash), GFP_KERNEL));
			if (!hash)
				return static_cast<struct io_wq *>(ERR_PTR(-ENOMEM));
			atomic_set(&hash->refs, 1);
			init_waitqueue_head(&hash->wait);
			ctx->hash_map = hash;
		}
	}
	struct io_wq_data data = {
		.hash = ctx->hash_map,
		.task = task,
		.do_work = io_wq_submit_work,
		.free_work = io_wq_free_work,
	};
	unsigned int concurrency = ovrin::min(ctx->sq_entries, 4U);
	struct io_wq *wq = io_wq_create(concurrency, &data);
	// A pool made after the instance's worker limits were set takes them.
	if (!IS_ERR(wq) && READ_ONCE(ctx->iowq_limits_set)) {
		int limits[2] = {int(READ_ONCE(ctx->iowq_limits[0])), int(READ_ONCE(ctx->iowq_limits[1]))};
		io_wq_max_workers(wq, limits);
	}
	return wq;
}

int io_uring_alloc_task_context(struct task_struct *task, struct io_ring_ctx *ctx)
{
	auto *tctx = static_cast<struct io_uring_task *>(kzalloc(sizeof(struct io_uring_task), GFP_KERNEL));
	if (!tctx)
		return -ENOMEM;
	tctx->io_wq = io_init_wq_offload(ctx, task);
	if (IS_ERR(tctx->io_wq)) {
		int ret = int(PTR_ERR(tctx->io_wq));
		kfree(tctx);
		return ret;
	}
	INIT_LIST_HEAD(&tctx->nodes);
	init_waitqueue_head(&tctx->wait);
	spin_lock_init(&tctx->task_lock);
	init_task_work(&tctx->task_work, tctx_task_work);
	task->io_uring = tctx;
	return 0;
}

// Posts the inline completions the task work gathered and lets go of
// the instance.
void ctx_flush_and_put(struct io_ring_ctx *ctx, bool *locked)
{
	if (!ctx)
		return;
	if (*locked) {
		if (ctx->submit_state.compl_nr)
			io_submit_flush_completions(ctx);
		mutex_unlock(&ctx->uring_lock);
		*locked = false;
	}
	percpu_ref_put(&ctx->refs);
}

} // namespace

extern "C" {

bool req_ref_put_and_test(struct io_kiocb *req)
{
	if (!(req->flags & REQ_F_REFCOUNT))
		return true;
	int v = atomic_read(&req->refs);
	WARN_ON_ONCE(v <= 0 && v >= -127);
	return atomic_dec_and_test(&req->refs);
}

// A request's reference on its task goes.  The submitter's own come
// back to its cache, from which its next requests take theirs (not from
// an interrupt, which may have cut into a submission, nor once it
// leaves: its cancellation gave the cache back).
void io_put_task(struct task_struct *task, int nr)
{
	struct io_uring_task *tctx = task->io_uring;
	if (tctx) {
		atomic_long_sub(long(nr), &tctx->inflight);
		if (atomic_read(&tctx->in_idle))
			wake_up(&tctx->wait);
		if (task == current && in_task() && !(task->flags & PF_EXITING)) {
			tctx->cached_refs += nr;
			return;
		}
	}
	while (nr--)
		put_task_struct(task);
}

// The references the task keeps for its next requests go back.
static void io_uring_drop_tctx_refs(struct task_struct *task)
{
	struct io_uring_task *tctx = task->io_uring;
	int refs = tctx->cached_refs;
	tctx->cached_refs = 0;
	while (refs--)
		put_task_struct(task);
}

int io_uring_add_tctx_node(struct io_ring_ctx *ctx)
{
	struct io_uring_task *tctx = current->io_uring;
	if (likely(tctx && tctx->last == ctx))
		return 0;
	if (tctx && !tctx->io_wq) {
		// The pool ended at an exec: a new one for the new program,
		// published whole to those who set the instances' limits.
		struct io_wq *wq = io_init_wq_offload(ctx, current);
		if (IS_ERR(wq))
			return int(PTR_ERR(wq));
		ovrin::spin_lock_guard lock(io_tctx_lock);
		tctx->io_wq = wq;
	}
	if (!tctx) {
		int ret = io_uring_alloc_task_context(current, ctx);
		if (ret)
			return ret;
		tctx = current->io_uring;
	}
	bool found = false;
	{
		ovrin::spin_lock_guard lock(io_tctx_lock);
		struct io_tctx_node *node;
		list_for_each_entry(node, &tctx->nodes, task_node) {
			if (node->ctx == ctx) {
				found = true;
				break;
			}
		}
	}
	if (!found) {
		auto *node = static_cast<struct io_tctx_node *>(kmalloc(sizeof(struct io_tctx_node), GFP_KERNEL));
		if (!node)
			return -ENOMEM;
		node->ctx = ctx;
		node->task = current;
		ovrin::mutex_guard ulock(ctx->uring_lock);
		ovrin::spin_lock_guard lock(io_tctx_lock);
		list_add(&node->task_node, &tctx->nodes);
		list_add(&node->ctx_node, &ctx->tctx_list);
	}
	tctx->last = ctx;
	return 0;
}

// A task other than the caller (a new SQ thread, not yet running)
// registered with ctx, with a context of its own.
int io_uring_add_task_node(struct task_struct *task, struct io_ring_ctx *ctx)
{
	if (!task->io_uring) {
		int ret = io_uring_alloc_task_context(task, ctx);
		if (ret)
			return ret;
	}
	auto *node = static_cast<struct io_tctx_node *>(kmalloc(sizeof(struct io_tctx_node), GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	node->ctx = ctx;
	node->task = task;
	{
		ovrin::mutex_guard ulock(ctx->uring_lock);
		ovrin::spin_lock_guard lock(io_tctx_lock);
		list_add(&node->task_node, &task->io_uring->nodes);
		list_add(&node->ctx_node, &ctx->tctx_list);
	}
	task->io_uring->last = ctx;
	return 0;
}

// Up to max of the tasks registered with ctx, each with a reference.
void io_uring_ctx_get_tasks(struct io_ring_ctx *ctx, struct task_struct **tasks, unsigned int max, unsigned int *n)
{
	ovrin::spin_lock_guard lock(io_tctx_lock);
	struct io_tctx_node *node;
	*n = 0;
	list_for_each_entry(node, &ctx->tctx_list, ctx_node) {
		if (*n == max)
			break;
		tasks[(*n)++] = get_task_struct(node->task);
	}
}

// Under the registrations' lock, which keeps each task's context and
// pool there: a task whose pool ended (at an exec, or as it left) has
// none to limit, and the pool it makes next takes the limits then.
void io_uring_ctx_apply_iowq_limits(struct io_ring_ctx *ctx, struct io_uring_task *except)
{
	ovrin::spin_lock_guard lock(io_tctx_lock);
	struct io_tctx_node *node;
	list_for_each_entry(node, &ctx->tctx_list, ctx_node) {
		struct io_uring_task *tctx = node->task->io_uring;
		if (tctx == except || !tctx || !tctx->io_wq)
			continue;
		int limits[2] = {int(ctx->iowq_limits[0]), int(ctx->iowq_limits[1])};
		io_wq_max_workers(tctx->io_wq, limits);
	}
}

// The instance is going: its registrations leave their tasks' lists.
void io_uring_ctx_unlink_tasks(struct io_ring_ctx *ctx)
{
	ovrin::spin_lock_guard lock(io_tctx_lock);
	while (!list_empty(&ctx->tctx_list)) {
		auto *node = list_first_entry(&ctx->tctx_list, struct io_tctx_node, ctx_node);
		list_del(&node->ctx_node);
		list_del(&node->task_node);
		struct io_uring_task *tctx = node->task->io_uring;
		if (tctx && tctx->last == ctx)
			tctx->last = nullptr;
		kfree(node);
	}
}

// Up to max of the instances the cancelling task has requests on, each
// with a reference, from *cursor on (which moves past those looked at):
// those it is registered with, but for those an SQ thread serves (the
// thread cancels what it submitted for them itself); for an SQ thread,
// every instance it serves (it holds their list's lock, so the list
// stands still).
static unsigned int io_uring_cancel_get_ctxs(struct io_uring_task *tctx, struct io_sq_data *sqd,
					     struct io_ring_ctx **ctxs, unsigned int max, unsigned int *cursor)
{
	unsigned int n = 0, at = 0;
	auto take = [&](struct io_ring_ctx *ctx) {
		if (n == max)
			return false;
		if (at++ < *cursor)
			return true;
		++*cursor;
		if (percpu_ref_tryget(&ctx->refs))
			ctxs[n++] = ctx;
		return true;
	};
	if (sqd) {
		lock_held(&sqd->lock);
		struct io_ring_ctx *ctx;
		list_for_each_entry(ctx, &sqd->ctx_list, sqd_list) {
			if (!take(ctx))
				break;
		}
		return n;
	}
	ovrin::spin_lock_guard lock(io_tctx_lock);
	struct io_tctx_node *node;
	list_for_each_entry(node, &tctx->nodes, task_node) {
		if (node->ctx->sq_data)
			continue;
		if (!take(node->ctx))
			break;
	}
	return n;
}

static s64 io_uring_cancel_inflight(struct io_uring_task *tctx, bool cancel_all)
{
	return cancel_all ? atomic_long_read(&tctx->inflight) : atomic_read(&tctx->inflight_tracked);
}

// The task leaves (cancel_all false) or its thread group execs, or it is
// an SQ thread that ends (cancel_all true): its requests that hold an
// io_uring file, or all of them, are cancelled and waited for, so that
// none outlives the program that asked for it and no instance is kept
// alive by a request on its own file.  Then its worker pool ends.
__cold void io_uring_cancel_generic(bool cancel_all, struct io_sq_data *sqd)
{
	struct io_uring_task *tctx = current->io_uring;
	WARN_ON_ONCE(sqd && sqd->thread != current);
	if (tctx->io_wq)
		io_wq_exit_start(tctx->io_wq);
	atomic_inc(&tctx->in_idle);
	for (;;) {
		s64 inflight = io_uring_cancel_inflight(tctx, cancel_all);
		if (!inflight)
			break;
		// Every instance, a batch at a time: the requests may be on
		// any of them.
		struct io_ring_ctx *ctxs[8];
		for (unsigned int cursor = 0, from = ~0U; cursor != from;) {
			from = cursor;
			unsigned int n = io_uring_cancel_get_ctxs(tctx, sqd, ctxs, 8, &cursor);
			for (unsigned int i = 0; i < n; i++) {
				io_uring_try_cancel_requests(ctxs[i], current, cancel_all);
				percpu_ref_put(&ctxs[i]->refs);
			}
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&tctx->wait, &wait, TASK_UNINTERRUPTIBLE);
		bool ran = io_run_task_work();
		// What is still running in a worker ends soon: look again
		// now and then rather than only when woken.
		if (!ran && io_uring_cancel_inflight(tctx, cancel_all) == inflight)
			schedule_timeout(HZ / 20);
		finish_wait(&tctx->wait, &wait);
	}
	io_run_task_work();
	if (tctx->io_wq) {
		// Gone from the limits' walk before it ends.
		struct io_wq *wq;
		{
			ovrin::spin_lock_guard lock(io_tctx_lock);
			wq = tctx->io_wq;
			tctx->io_wq = nullptr;
		}
		io_wq_put_and_exit(wq);
		io_run_task_work();
	}
	tctx->last = nullptr;
	io_uring_drop_tctx_refs(current);
	atomic_dec(&tctx->in_idle);
}

__cold void __io_uring_cancel(bool cancel_all)
{
	io_uring_cancel_generic(cancel_all, nullptr);
}

// The task record goes: so do its context and its registrations.
__cold void __io_uring_free(struct task_struct *tsk)
{
	struct io_uring_task *tctx = tsk->io_uring;
	WARN_ON_ONCE(tctx->io_wq);
	WARN_ON_ONCE(atomic_long_read(&tctx->inflight));
	WARN_ON_ONCE(tctx->cached_refs);
	{
		ovrin::spin_lock_guard lock(io_tctx_lock);
		while (!list_empty(&tctx->nodes)) {
			auto *node = list_first_entry(&tctx->nodes, struct io_tctx_node, task_node);
			list_del(&node->task_node);
			list_del(&node->ctx_node);
			kfree(node);
		}
	}
	tsk->io_uring = nullptr;
	kfree(tctx);
}

void tctx_task_work(struct callback_head *cb)
{
	struct io_uring_task *tctx = container_of(cb, struct io_uring_task, task_work);
	struct io_ring_ctx *ctx = nullptr;
	bool locked = false;
	for (;;) {
		struct io_kiocb *node;
		{
			ovrin::spin_lock_irqsave_guard lock(tctx->task_lock);
			node = tctx->task_list_first;
			tctx->task_list_first = tctx->task_list_last = nullptr;
			if (!node)
				tctx->task_running = false;
		}
		if (!node)
			break;
		while (node) {
			struct io_kiocb *next = node->io_task_work.next;
			if (node->ctx != ctx) {
				ctx_flush_and_put(ctx, &locked);
				ctx = node->ctx;
				locked = mutex_trylock(&ctx->uring_lock);
				percpu_ref_get(&ctx->refs);
			}
			node->io_task_work.func(node, &locked);
			node = next;
			if (need_resched()) {
				ctx_flush_and_put(ctx, &locked);
				ctx = nullptr;
				cond_resched();
			}
		}
	}
	ctx_flush_and_put(ctx, &locked);
}

void io_req_task_work_add(struct io_kiocb *req)
{
	struct task_struct *tsk = req->task;
	struct io_uring_task *tctx = tsk->io_uring;
	if (WARN_ON_ONCE(!tctx))
		return;
	bool running;
	{
		ovrin::spin_lock_irqsave_guard lock(tctx->task_lock);
		req->io_task_work.next = nullptr;
		if (tctx->task_list_last)
			tctx->task_list_last->io_task_work.next = req;
		else
			tctx->task_list_first = req;
		tctx->task_list_last = req;
		running = tctx->task_running;
		tctx->task_running = true;
	}
	if (running)
		return;
	// An SQ thread checks for task work itself: waking it is enough.
	enum task_work_notify_mode notify = (req->ctx->flags & IORING_SETUP_SQ_THREAD) ? TWA_NONE : TWA_SIGNAL;
	if (!task_work_add(tsk, &tctx->task_work, notify)) {
		wake_up_process(tsk);
		return;
	}
	// The task is past its last task work: run the requests from the
	// system work queue instead, without the task.
	struct io_kiocb *node;
	{
		ovrin::spin_lock_irqsave_guard lock(tctx->task_lock);
		tctx->task_running = false;
		node = tctx->task_list_first;
		tctx->task_list_first = tctx->task_list_last = nullptr;
	}
	while (node) {
		struct io_kiocb *next = node->io_task_work.next;
		struct io_ring_ctx *ctx = node->ctx;
		if (llist_add(&node->io_task_work.fallback_node, &ctx->fallback_llist))
			schedule_delayed_work(&ctx->fallback_work, 1);
		node = next;
	}
}

void io_fallback_req_func(struct work_struct *work)
{
	struct io_ring_ctx *ctx = container_of(to_delayed_work(work), struct io_ring_ctx, fallback_work);
	struct llist_node *node = llist_del_all(&ctx->fallback_llist);
	bool locked = false;
	percpu_ref_get(&ctx->refs);
	while (node) {
		struct llist_node *next = node->next;
		auto *req = container_of(node, struct io_kiocb, io_task_work.fallback_node);
		req->io_task_work.func(req, &locked);
		node = next;
	}
	if (locked) {
		if (ctx->submit_state.compl_nr)
			io_submit_flush_completions(ctx);
		mutex_unlock(&ctx->uring_lock);
	}
	percpu_ref_put(&ctx->refs);
}

bool io_run_task_work(void)
{
	if (test_thread_flag(TIF_NOTIFY_SIGNAL) || task_work_pending(current)) {
		__set_current_state(TASK_RUNNING);
		clear_thread_flag(TIF_NOTIFY_SIGNAL);
		if (task_work_pending(current)) {
			task_work_run();
			return true;
		}
	}
	return false;
}

void io_req_task_submit(struct io_kiocb *req, bool *locked)
{
	struct io_ring_ctx *ctx = req->ctx;
	if (!*locked) {
		mutex_lock(&ctx->uring_lock);
		*locked = true;
	}
	// Issued as it was at submission, the drain check once behind it:
	// a request waiting for readiness or a page, a chain's next member or
	// a drained request released in its turn.
	if (likely(!(req->task->flags & PF_EXITING)))
		io_start_req(req);
	else
		io_req_complete_failed(req, -EFAULT);
}

void io_req_task_cancel(struct io_kiocb *req, bool *locked)
{
	struct io_ring_ctx *ctx = req->ctx;
	if (!*locked) {
		mutex_lock(&ctx->uring_lock);
		*locked = true;
	}
	io_req_complete_failed(req, s32(req->result));
}

void io_clean_op(struct io_kiocb *req)
{
	if (req->flags & REQ_F_BUFFER_SELECTED) {
		kfree(req->kbuf);
		req->kbuf = nullptr;
	}
	if (req->flags & REQ_F_NEED_CLEANUP) {
		// Names looked up at preparation and never used.
		if (req->opcode == IORING_OP_RENAMEAT) {
			putname(req->rename.oldpath);
			putname(req->rename.newpath);
		} else if (req->opcode == IORING_OP_UNLINKAT) {
			putname(req->unlink.filename);
		} else if (req->opcode == IORING_OP_OPENAT || req->opcode == IORING_OP_OPENAT2) {
			if (req->open.filename)
				putname(req->open.filename);
		} else if (req->opcode == IORING_OP_SENDMSG || req->opcode == IORING_OP_RECVMSG) {
			io_msg_cleanup(req);
		}
	}
	if (req->flags & REQ_F_POLLED) {
		kfree(req->apoll->double_poll);
		kfree(req->apoll);
		req->apoll = nullptr;
	}
	if (req->flags & REQ_F_INFLIGHT) {
		struct io_uring_task *tctx = req->task->io_uring;
		atomic_dec(&tctx->inflight_tracked);
		if (atomic_read(&tctx->in_idle))
			wake_up(&tctx->wait);
	}
	if (req->flags & REQ_F_CREDS)
		put_cred(req->creds);
	req->flags &= ~IO_REQ_CLEAN_FLAGS;
}

void io_dismantle_req(struct io_kiocb *req)
{
	if (io_req_needs_clean(req))
		io_clean_op(req);
	if (req->file && !(req->flags & REQ_F_FIXED_FILE))
		fput(req->file);
	req->file = nullptr;
	if (req->fixed_rsrc_refs) {
		percpu_ref_put(req->fixed_rsrc_refs);
		req->fixed_rsrc_refs = nullptr;
	}
	if (req->async_data) {
		kfree(req->async_data);
		req->async_data = nullptr;
	}
}

// Under the completion lock: what a finished request does to the rest of
// its chain.  Returns whether CQEs were posted.
bool io_disarm_next(struct io_kiocb *req)
{
	bool posted = io_disarm_linked_timeout(req);
	if (likely(req->flags & REQ_F_FAIL) && !(req->flags & REQ_F_HARDLINK)) {
		struct io_kiocb *link = req->link;
		req->link = nullptr;
		while (link) {
			struct io_kiocb *nxt = link->link;
			link->link = nullptr;
			trace_io_uring_fail_link(req, link);
			s32 res = (link->flags & REQ_F_FAIL) ? s32(link->result) : -ECANCELED;
			// The member's own and only CQE.
			__io_fill_cqe(link->ctx, link->user_data, res, 0);
			// Freed later, in the task, as everything under this lock.
			link->result = u32(res);
			link->io_task_work.func = [](struct io_kiocb *r, bool *) { io_free_req(r); };
			io_req_task_work_add(link);
			posted = true;
			link = nxt;
		}
	}
	return posted;
}

struct io_kiocb *io_req_find_next(struct io_kiocb *req)
{
	if (unlikely(req->flags & (REQ_F_ARM_LTIMEOUT | REQ_F_LINK_TIMEOUT | REQ_F_FAIL))) {
		struct io_ring_ctx *ctx = req->ctx;
		bool posted;
		{
			ovrin::spin_lock_guard lock(ctx->completion_lock);
			posted = io_disarm_next(req);
			if (posted)
				io_commit_cqring(ctx);
		}
		if (posted)
			io_cqring_ev_posted(ctx);
	}
	struct io_kiocb *nxt = req->link;
	req->link = nullptr;
	return nxt;
}

static void io_queue_next(struct io_kiocb *req)
{
	struct io_kiocb *nxt = io_req_find_next(req);
	if (nxt) {
		nxt->io_task_work.func = io_req_task_submit;
		io_req_task_work_add(nxt);
	}
}

// Under the completion lock (posting a request): the chain goes on in
// the task.
void io_queue_next_locked(struct io_kiocb *req)
{
	if (req->flags & (REQ_F_ARM_LTIMEOUT | REQ_F_LINK_TIMEOUT | REQ_F_FAIL))
		io_disarm_next(req);
	struct io_kiocb *nxt = req->link;
	req->link = nullptr;
	if (nxt) {
		nxt->io_task_work.func = io_req_task_submit;
		io_req_task_work_add(nxt);
	}
}

static void __io_free_req(struct io_kiocb *req)
{
	struct io_ring_ctx *ctx = req->ctx;
	io_dismantle_req(req);
	io_put_task(req->task, 1);
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		list_add(&req->inflight_entry, &ctx->locked_free_list);
		ctx->locked_free_nr++;
	}
	percpu_ref_put(&ctx->refs);
}

void io_free_req(struct io_kiocb *req)
{
	if (req->link)
		io_queue_next(req);
	__io_free_req(req);
}

void io_free_batch_list(struct io_ring_ctx *ctx, struct io_kiocb **reqs, unsigned int nr)
{
	struct io_submit_state *state = &ctx->submit_state;
	struct task_struct *task = nullptr;
	int task_refs = 0;
	for (unsigned int i = 0; i < nr; i++) {
		struct io_kiocb *req = reqs[i];
		if (req->link)
			io_queue_next(req);
		io_dismantle_req(req);
		if (req->task != task) {
			if (task)
				io_put_task(task, task_refs);
			task = req->task;
			task_refs = 0;
		}
		task_refs++;
		if (state->free_reqs < IO_COMPL_BATCH)
			state->reqs[state->free_reqs++] = req;
		else
			list_add(&req->inflight_entry, &state->free_list);
	}
	if (task)
		io_put_task(task, task_refs);
	percpu_ref_put_many(&ctx->refs, nr);
}

} // extern "C"
