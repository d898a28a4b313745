// io_uring submission: io_uring_enter turns the SQEs the program placed
// in the SQ ring into requests, checks each, builds chains, holds back
// drained ones and issues what it can without blocking.  Every SQE's
// error is its own CQE; only errors of the whole call are the call's.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/math.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <ovrin/uaccess.h>
#include <asm/thread_info.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

struct io_kiocb *io_alloc_req(struct io_ring_ctx *ctx)
{
	struct io_submit_state *state = &ctx->submit_state;
	if (likely(state->free_reqs))
		return state->reqs[--state->free_reqs];
	if (READ_ONCE(ctx->locked_free_nr) > IO_COMPL_BATCH) {
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		list_splice_init(&ctx->locked_free_list, &state->free_list);
		ctx->locked_free_nr = 0;
	}
	while (!list_empty(&state->free_list) && state->free_reqs < IO_COMPL_BATCH) {
		auto *req = list_first_entry(&state->free_list, struct io_kiocb, inflight_entry);
		list_del(&req->inflight_entry);
		state->reqs[state->free_reqs++] = req;
	}
	if (state->free_reqs)
		return state->reqs[--state->free_reqs];
	void *fresh[IO_REQ_ALLOC_BATCH];
	int got = kmem_cache_alloc_bulk(req_cachep, GFP_KERNEL | __GFP_NOWARN, IO_REQ_ALLOC_BATCH, fresh);
	if (got <= 0) {
		fresh[0] = kmem_cache_alloc(req_cachep, GFP_KERNEL | __GFP_NOWARN);
		if (!fresh[0])
			return nullptr;
		got = 1;
	}
	for (int i = 0; i < got; i++) {
		auto *req = static_cast<struct io_kiocb *>(fresh[i]);
		req->ctx = ctx;
		req->link = nullptr;
		req->fixed_rsrc_refs = nullptr;
		req->async_data = nullptr;
		req->result = 0;
		state->reqs[state->free_reqs++] = req;
	}
	return state->reqs[--state->free_reqs];
}

const struct io_uring_sqe *io_get_sqe(struct io_ring_ctx *ctx)
{
	u32 head = ctx->cached_sq_head++;
	u32 index = READ_ONCE(ctx->sq_array[head & (ctx->sq_entries - 1)]);
	if (likely(index < ctx->sq_entries))
		return &ctx->sq_sqes[index];
	ctx->cq_extra--;
	WRITE_ONCE(ctx->rings->sq_dropped, READ_ONCE(ctx->rings->sq_dropped) + 1);
	return nullptr;
}

bool io_check_restriction(struct io_ring_ctx *ctx, u8 opcode, u32 sqe_flags)
{
	const struct io_restriction *r = &ctx->restrictions;
	if (!test_bit(opcode, r->sqe_op))
		return false;
	if ((sqe_flags & r->sqe_flags_required) != r->sqe_flags_required)
		return false;
	return !(sqe_flags & ~(r->sqe_flags_allowed | r->sqe_flags_required));
}

int io_init_req(struct io_ring_ctx *ctx, struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	u8 opcode = READ_ONCE(sqe->opcode);
	u32 sqe_flags = READ_ONCE(sqe->flags);
	req->opcode = opcode;
	req->flags = sqe_flags;
	req->user_data = READ_ONCE(sqe->user_data);
	req->file = nullptr;
	req->fixed_rsrc_refs = nullptr;
	req->task = current;
	req->link = nullptr;
	req->async_data = nullptr;
	req->result = 0;
	if (unlikely(sqe_flags & ~IO_SQE_FLAGS_VALID) || unlikely(opcode >= IORING_OP_LAST))
		return -EINVAL;
	if (unlikely(ctx->restricted) && !io_check_restriction(ctx, opcode, sqe_flags))
		return -EACCES;
	const struct io_op_def *def = &io_op_defs[opcode];
	if ((sqe_flags & IOSQE_BUFFER_SELECT) && !def->buffer_select)
		return -EOPNOTSUPP;
	if (sqe_flags & IOSQE_IO_DRAIN)
		ctx->drain_active = true;
	u16 personality = READ_ONCE(sqe->personality);
	if (personality) {
		auto *creds = static_cast<const struct cred *>(xa_load(&ctx->personalities, personality));
		if (!creds)
			return -EINVAL;
		req->creds = get_cred(creds);
		req->flags |= REQ_F_CREDS;
	}
	struct io_submit_state *state = &ctx->submit_state;
	if (!state->plug_started && state->ios_left > 1 && def->plug) {
		blk_start_plug(&state->plug);
		state->plug_started = true;
	}
	if (def->needs_file) {
		req->file = io_file_get(ctx, req, READ_ONCE(sqe->fd), sqe_flags & IOSQE_FIXED_FILE);
		if (unlikely(!req->file))
			return -EBADF;
	}
	ctx->submit_state.ios_left--;
	return def->prep(req, sqe);
}

void io_fail_link_head(struct io_kiocb *head)
{
	if (!(head->flags & REQ_F_FAIL)) {
		req_set_fail(head);
		head->result = u32(-ECANCELED);
	}
}

int io_submit_sqe(struct io_ring_ctx *ctx, struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	struct io_submit_link *link = &ctx->submit_state.link;
	int ret = io_init_req(ctx, req, sqe);
	trace_io_uring_submit_sqe(ctx, req, req->opcode, req->user_data, req->flags, true,
				  ctx->flags & IORING_SETUP_SQ_THREAD);
	if (unlikely(ret)) {
		req->result = u32(ret);
		req_set_fail(req);
		if (link->head) {
			io_fail_link_head(link->head);
		} else if (!(req->flags & (REQ_F_LINK | REQ_F_HARDLINK))) {
			// A lone bad SQE: its CQE, and the batch ends here.
			io_req_complete_failed(req, ret);
			return ret;
		}
	}
	if (link->head) {
		if (!(req->flags & REQ_F_FAIL)) {
			ret = io_req_prep_async(req);
			if (unlikely(ret)) {
				req->result = u32(ret);
				req_set_fail(req);
				io_fail_link_head(link->head);
			}
		}
		trace_io_uring_link(ctx, req, link->head);
		link->last->link = req;
		link->last = req;
		if (!(req->flags & (REQ_F_LINK | REQ_F_HARDLINK))) {
			struct io_kiocb *head = link->head;
			link->head = nullptr;
			io_queue_sqe(head);
		}
		return 0;
	}
	if (req->flags & (REQ_F_LINK | REQ_F_HARDLINK)) {
		link->head = req;
		link->last = req;
	} else {
		io_queue_sqe(req);
	}
	return 0;
}

void io_submit_state_end(struct io_ring_ctx *ctx)
{
	struct io_submit_state *state = &ctx->submit_state;
	if (state->link.head) {
		struct io_kiocb *head = state->link.head;
		state->link.head = nullptr;
		io_queue_sqe(head);
	}
	if (state->compl_nr)
		io_submit_flush_completions(ctx);
	if (state->plug_started) {
		blk_finish_plug(&state->plug);
		state->plug_started = false;
	}
	io_store_release(&ctx->rings->sq.head, ctx->cached_sq_head);
}

// The number of requests in req's chain, itself included.
u32 io_chain_length(struct io_kiocb *req)
{
	u32 n = 0;
	for (; req; req = req->link)
		n++;
	return n;
}

// A request (a chain's head) that failed at submission: its chain is
// cancelled whole, hard links included, as no member may be issued with
// a set-up that failed.
void io_fail_submitted(struct io_kiocb *req)
{
	req->flags &= ~REQ_F_HARDLINK;
	req->flags |= REQ_F_LINK;
	io_req_complete_failed(req, s32(req->result));
}

bool io_drain_req(struct io_kiocb *req)
{
	struct io_ring_ctx *ctx = req->ctx;
	if (req->flags & REQ_F_FAIL) {
		io_fail_submitted(req);
		return true;
	}
	if (ctx->drain_next) {
		req->flags |= REQ_F_IO_DRAIN;
		ctx->drain_next = false;
	}
	for (struct io_kiocb *pos = req->link; pos; pos = pos->link) {
		if (pos->flags & REQ_F_IO_DRAIN) {
			ctx->drain_next = true;
			req->flags |= REQ_F_IO_DRAIN;
			break;
		}
	}
	if (list_empty_careful(&ctx->defer_list) && !(req->flags & REQ_F_IO_DRAIN)) {
		ctx->drain_active = false;
		return false;
	}
	// The SQEs before the chain, each of which ends in one CQE: this is
	// called only as the chain is submitted (a request that comes back
	// from task work is started without the check), so that a deferred
	// request keeps its place however much is submitted after it.
	u32 seq = ctx->cached_sq_head - io_chain_length(req);
	auto must_wait = [&] { return (req->flags & REQ_F_IO_DRAIN) && seq + ctx->cq_extra != ctx->cached_cq_tail; };
	if (!must_wait() && list_empty_careful(&ctx->defer_list))
		return false;
	int ret = io_req_prep_async(req);
	if (ret) {
		io_req_complete_failed(req, ret);
		return true;
	}
	auto *de = static_cast<struct io_defer_entry *>(kmalloc(sizeof(struct io_defer_entry), GFP_KERNEL));
	if (!de) {
		io_req_complete_failed(req, -ENOMEM);
		return true;
	}
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		if (!must_wait() && list_empty(&ctx->defer_list)) {
			kfree(de);
		} else {
			trace_io_uring_defer(ctx, req, req->user_data);
			de->req = req;
			de->seq = seq;
			list_add_tail(&de->list, &ctx->defer_list);
			return true;
		}
	}
	bool locked = true;
	io_queue_async_work(req, &locked);
	return true;
}

// Inline in both of its callers' copies of io_start: a call of its own
// costs every submitted request a profiling prologue.
__always_inline void io_issue_inline(struct io_kiocb *req)
{
issue:
	const struct cred *old = nullptr;
	if ((req->flags & REQ_F_CREDS) && req->creds != current_cred())
		old = override_creds(req->creds);
	int ret = io_op_defs[req->opcode].issue(req, IO_URING_F_NONBLOCK | IO_URING_F_COMPLETE_DEFER);
	if (old)
		revert_creds(old);
	if (likely(!ret)) {
		if (req->flags & REQ_F_COMPLETE_INLINE) {
			struct io_submit_state *state = &req->ctx->submit_state;
			state->compl_reqs[state->compl_nr++] = req;
			if (state->compl_nr == IO_COMPL_BATCH)
				io_submit_flush_completions(req->ctx);
		} else if (struct io_kiocb *lt = io_prep_linked_timeout(req)) {
			io_queue_linked_timeout(lt);
		}
		return;
	}
	if (ret == -EAGAIN && !(req->flags & REQ_F_NOWAIT)) {
		// Wait for readiness where the file can tell; else a worker.
		struct io_kiocb *lt = io_prep_linked_timeout(req);
		switch (io_arm_poll_handler(req)) {
		case IO_APOLL_READY:
			if (lt)
				io_queue_linked_timeout(lt);
			goto issue;
		case IO_APOLL_OK:
			break;
		default: {
			bool locked = true;
			io_queue_async_work(req, &locked);
			break;
		}
		}
		if (lt)
			io_queue_linked_timeout(lt);
		return;
	}
	io_req_complete_failed(req, ret);
}

// Past the drain check: a failed request completes (cancelling its
// chain), one forced to a worker goes there, any other is issued inline.
__always_inline void io_start(struct io_kiocb *req)
{
	if (likely(!(req->flags & (REQ_F_FORCE_ASYNC | REQ_F_FAIL)))) {
		io_issue_inline(req);
	} else if (req->flags & REQ_F_FAIL) {
		io_fail_submitted(req);
	} else {
		int ret = io_req_prep_async(req);
		if (unlikely(ret)) {
			io_req_complete_failed(req, ret);
			return;
		}
		bool locked = true;
		io_queue_async_work(req, &locked);
	}
}

} // namespace

extern "C" {

struct file *io_file_get(struct io_ring_ctx *ctx, struct io_kiocb *req, int fd, bool fixed)
{
	if (fixed)
		return io_fixed_file_get(ctx, req, fd);
	struct file *file = fget(unsigned(fd));
	trace_io_uring_file_get(ctx, fd);
	// Counted for the request's task, whose exit waits for it: a splice
	// looks its input up here in a worker, which has no context.
	if (file && unlikely(file->f_op == &io_uring_fops) && !(req->flags & REQ_F_INFLIGHT)) {
		req->flags |= REQ_F_INFLIGHT;
		atomic_inc(&req->task->io_uring->inflight_tracked);
	}
	return file;
}

// A worker holds no lock: the table is read under the instance's, which
// every change of it holds throughout, sleeps included (a registration
// reading its descriptors from user memory, a failed one releasing them
// all), so that no slot of a table half made, or never made, is taken.
struct file *io_file_get_issue(struct io_kiocb *req, int fd, bool fixed, unsigned int issue_flags)
{
	if (!fixed || (issue_flags & IO_URING_F_NONBLOCK))
		return io_file_get(req->ctx, req, fd, fixed);
	ovrin::mutex_guard lock(req->ctx->uring_lock);
	return io_fixed_file_get(req->ctx, req, fd);
}

int io_req_prep_async(struct io_kiocb *req)
{
	if (!io_op_defs[req->opcode].needs_async_setup)
		return 0;
	// Taken already: as it joined a chain or waited behind a drain, and
	// now it goes to a worker or is drained again.
	if (req->async_data)
		return 0;
	switch (req->opcode) {
	case IORING_OP_READV:
	case IORING_OP_WRITEV:
		return io_rw_prep_async(req);
	case IORING_OP_SENDMSG:
	case IORING_OP_RECVMSG:
		return io_msg_prep_async(req);
	case IORING_OP_CONNECT:
		return io_connect_prep_async(req);
	default:
		return 0;
	}
}

void io_queue_sqe(struct io_kiocb *req)
{
	if (unlikely(req->ctx->drain_active) && io_drain_req(req))
		return;
	io_start(req);
}

void io_start_req(struct io_kiocb *req)
{
	io_start(req);
}

int io_submit_sqes(struct io_ring_ctx *ctx, unsigned int nr)
{
	u32 avail = io_load_acquire(&ctx->rings->sq.tail) - ctx->cached_sq_head;
	nr = ovrin::min(ovrin::min(nr, ctx->sq_entries), avail);
	if (!nr)
		return 0;
	if (unlikely(!percpu_ref_tryget_many(&ctx->refs, nr)))
		return -EAGAIN;
	struct io_submit_state *state = &ctx->submit_state;
	struct io_uring_task *tctx = current->io_uring;
	state->plug_started = false;
	state->ios_left = nr;
	state->link.head = nullptr;
	// Each request is counted in flight: the batch at once, and what
	// no request took given back after it.
	atomic_long_add(long(nr), &tctx->inflight);
	unsigned int submitted = 0, taken = 0;
	while (submitted < nr) {
		struct io_kiocb *req = io_alloc_req(ctx);
		if (unlikely(!req)) {
			if (!submitted)
				submitted = unsigned(-EAGAIN);
			break;
		}
		taken++;
		// Each request holds its task: a reference from the task's
		// cache when there is one.
		if (likely(tctx->cached_refs))
			tctx->cached_refs--;
		else
			get_task_struct(current);
		const struct io_uring_sqe *sqe = io_get_sqe(ctx);
		if (unlikely(!sqe)) {
			io_put_task(current, 1);
			list_add(&req->inflight_entry, &state->free_list);
			break;
		}
		submitted++;
		if (io_submit_sqe(ctx, req, sqe))
			break;
	}
	if (taken != nr)
		atomic_long_sub(long(nr - taken), &tctx->inflight);
	unsigned int used = int(submitted) < 0 ? 0 : submitted;
	if (used != nr)
		percpu_ref_put_many(&ctx->refs, nr - used);
	io_submit_state_end(ctx);
	return int(submitted);
}

long sys_io_uring_enter(unsigned int fd, u32 to_submit, u32 min_complete, u32 flags, user_ptr<const void> argp,
			size_t argsz)
{
	// The common call finds no task work, a task already registered
	// with the instance and its completions already there: those tests
	// are made here, the calls only when they fail.
	if (unlikely(test_thread_flag(TIF_NOTIFY_SIGNAL) || task_work_pending(current)))
		io_run_task_work();
	if (unlikely(flags & ~IO_ENTER_FLAGS_VALID))
		return -EINVAL;
	struct fd f = fdget(fd);
	if (unlikely(!f.file))
		return -EBADF;
	long ret;
	long submitted = 0;
	struct io_ring_ctx *ctx;
	if (unlikely(f.file->f_op != &io_uring_fops)) {
		ret = -EOPNOTSUPP;
		goto out_fput;
	}
	ctx = static_cast<struct io_ring_ctx *>(f.file->private_data);
	if (unlikely(!percpu_ref_tryget(&ctx->refs))) {
		ret = -ENXIO;
		goto out_fput;
	}
	if (unlikely(ctx->flags & IORING_SETUP_START_DISABLED)) {
		ret = -EBADFD;
		goto out;
	}
	ret = 0;
	if (ctx->flags & IORING_SETUP_SQ_THREAD) {
		io_cqring_overflow_flush(ctx);
		if (unlikely(!ctx->sq_data->thread)) {
			ret = -EOWNERDEAD;
			goto out;
		}
		if (flags & IORING_ENTER_WAKE_SQ_THREAD)
			wake_up(&ctx->sq_data->wait);
		if (flags & IORING_ENTER_WAIT_SQ_SPACE) {
			ret = io_sqpoll_wait_sq(ctx);
			if (ret)
				goto out;
		}
		submitted = to_submit;
	} else if (to_submit) {
		struct io_uring_task *tctx = current->io_uring;
		if (unlikely(!tctx || tctx->last != ctx)) {
			ret = io_uring_add_tctx_node(ctx);
			if (unlikely(ret))
				goto out;
		}
		{
			ovrin::mutex_guard lock(ctx->uring_lock);
			submitted = io_submit_sqes(ctx, to_submit);
		}
		if (submitted != long(to_submit))
			goto out;
	}
	if (flags & IORING_ENTER_WAIT_EVENTS) {
		user_ptr<const void> sig = argp;
		size_t sigsz = argsz;
		auto ts = user_ptr<const struct __kernel_timespec>();
		if (flags & IORING_ENTER_EXTENDED_ARG) {
			struct io_uring_getevents_arg arg;
			if (argsz != sizeof(arg)) {
				ret = -EINVAL;
				goto out;
			}
			if (copy_from_user(&arg, argp.cast<struct io_uring_getevents_arg>(), sizeof(arg))) {
				ret = -EFAULT;
				goto out;
			}
			if (arg.pad) {
				ret = -EINVAL;
				goto out;
			}
			sig = user_ptr<const void>(static_cast<unsigned long>(arg.sigmask));
			sigsz = arg.sigmask_sz;
			ts = user_ptr<const struct __kernel_timespec>(static_cast<unsigned long>(arg.ts));
		}
		min_complete = ovrin::min(min_complete, ctx->cq_entries);
		if (ctx->flags & IORING_SETUP_POLLED_IO)
			ret = ctx->sq_data ? 0 : io_iopoll_check(ctx, min_complete);
		else if (!test_bit(0, &ctx->check_cq_overflow) && io_cqring_pending(ctx) >= min_complete)
			ret = 0;
		else
			ret = io_cqring_wait(ctx, int(min_complete), sig, sigsz, ts);
	}
out:
	percpu_ref_put(&ctx->refs);
out_fput:
	fdput(f);
	return submitted ? submitted : ret;
}

} // extern "C"
