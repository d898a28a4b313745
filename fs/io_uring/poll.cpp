// io_uring's readiness polling: entries on a file's wait queues for
// POLL_ADD and for requests that would block (armed instead of handed to
// a worker, issued again from task work once the file is ready).
//
// poll_refs serialises wake-ups, cancellation and the task work that
// checks the file: whoever raises the count from zero owns the request
// and runs the check loop; the others only add to it.  Bit 31 cancels,
// bit 30 asks the owner to poll again when the count has grown large.
#include <ovrin/errno.h>
#include <ovrin/eventpoll.h>
#include <ovrin/io_uring.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/task_work.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

constexpr int IO_POLL_CANCEL_FLAG = int(1U << 31);
constexpr int IO_POLL_RETRY_FLAG = 1 << 30;
constexpr int IO_POLL_REF_MASK = (1 << 30) - 1;
constexpr int IO_POLL_REF_BIAS = 128;
constexpr u32 IO_POLL_ALWAYS = POLLMASK_ERR | POLLMASK_HUP | POLLMASK_NVAL | POLLMASK_RDHUP;
constexpr u32 IO_POLL_EVENTS = 0x27ff;
constexpr int IO_APOLL_RETRIES = 128;

struct io_poll_table {
	struct poll_table_struct pt;
	struct io_kiocb *req;
	int nr_entries;
	int error;
};

unsigned int io_hash_bucket(struct io_ring_ctx *ctx, u64 user_data)
{
	return (u32(user_data) * 0x61c88647U) >> (32 - ctx->cancel_hash_bits);
}

void io_poll_req_insert(struct io_kiocb *req)
{
	struct io_ring_ctx *ctx = req->ctx;
	hlist_add_head(&req->hash_node, &ctx->cancel_hash[io_hash_bucket(ctx, req->user_data)]);
}

void io_poll_mark_cancelled(struct io_kiocb *req)
{
	atomic_or(IO_POLL_CANCEL_FLAG, &req->poll_refs);
}

struct io_poll_iocb *io_poll_get_double(struct io_kiocb *req)
{
	if (req->opcode == IORING_OP_POLL_ADD)
		return static_cast<struct io_poll_iocb *>(req->async_data);
	return req->apoll->double_poll;
}

struct io_poll_iocb *io_poll_get_single(struct io_kiocb *req)
{
	if (req->opcode == IORING_OP_POLL_ADD)
		return &req->poll;
	return &req->apoll->poll;
}

void io_poll_remove_entry(struct io_poll_iocb *poll)
{
	struct wait_queue_head *head = READ_ONCE(poll->head);
	barrier();
	if (head) {
		ovrin::spin_lock_irqsave_guard lock(head->lock);
		list_del_init(&poll->wait.entry);
		poll->head = nullptr;
	}
}

void io_poll_remove_entries(struct io_kiocb *req)
{
	struct io_poll_iocb *poll = io_poll_get_single(req);
	struct io_poll_iocb *poll_double = io_poll_get_double(req);
	io_poll_remove_entry(poll);
	if (poll_double)
		io_poll_remove_entry(poll_double);
}

void io_poll_task_func(struct io_kiocb *req, bool *locked);
void io_apoll_task_func(struct io_kiocb *req, bool *locked);

void __io_poll_execute(struct io_kiocb *req, int mask)
{
	req->result = u32(mask);
	req->io_task_work.func = req->opcode == IORING_OP_POLL_ADD ? io_poll_task_func : io_apoll_task_func;
	trace_io_uring_task_add(req->ctx, req->opcode, req->user_data, mask);
	io_req_task_work_add(req);
}

void io_poll_execute(struct io_kiocb *req, int res)
{
	if (io_poll_get_ownership(req))
		__io_poll_execute(req, res);
}

void io_poll_cancel_req(struct io_kiocb *req)
{
	io_poll_mark_cancelled(req);
	io_poll_execute(req, 0);
}

// The check loop: 1 still armed, 0 complete with result, or an error.
int io_poll_check_events(struct io_kiocb *req)
{
	struct io_ring_ctx *ctx = req->ctx;
	struct io_poll_iocb *poll = io_poll_get_single(req);
	if (req->task->flags & PF_EXITING)
		atomic_or(IO_POLL_CANCEL_FLAG, &req->poll_refs);
	int v;
	do {
		v = atomic_read(&req->poll_refs);
		if (WARN_ON_ONCE(!(v & IO_POLL_REF_MASK)))
			return 0;
		if (v & IO_POLL_CANCEL_FLAG)
			return -ECANCELED;
		if ((v & IO_POLL_REF_MASK) != 1)
			req->result = 0;
		if (v & IO_POLL_RETRY_FLAG) {
			req->result = 0;
			atomic_and(~IO_POLL_RETRY_FLAG, &req->poll_refs);
			v &= ~IO_POLL_RETRY_FLAG;
		}
		if (!req->result) {
			struct poll_table_struct pt = {._qproc = nullptr, ._key = poll->events};
			req->result = vfs_poll(req->file, &pt) & poll->events;
		}
		if (req->result && !(poll->events & POLLMASK_ONESHOT)) {
			// Multishot: a CQE for this event, the request stays;
			// with the ring full it ends, its last CQE (this event's,
			// without the more flag) kept past the ring.
			bool filled;
			{
				ovrin::spin_lock_guard lock(ctx->completion_lock);
				filled = io_fill_cqe_aux_in_ring(ctx, req->user_data,
								 s32(req->result & poll->events & IO_POLL_EVENTS),
								 IORING_CQE_F_MORE_TO_COME);
				io_commit_cqring(ctx);
			}
			if (!filled)
				return 0;
			io_cqring_ev_posted(ctx);
		} else if (req->result) {
			return 0;
		}
		req->result = 0;
	} while (atomic_sub_return(v & IO_POLL_REF_MASK, &req->poll_refs) & IO_POLL_REF_MASK);
	return 1;
}

void io_poll_unhash(struct io_kiocb *req)
{
	ovrin::spin_lock_guard lock(req->ctx->completion_lock);
	hlist_del_init(&req->hash_node);
}

void io_poll_task_func(struct io_kiocb *req, bool *)
{
	int ret = io_poll_check_events(req);
	if (ret > 0)
		return;
	int res = 0;
	if (!ret)
		res = int(req->result & req->poll.events & IO_POLL_EVENTS);
	else
		res = ret;
	io_poll_remove_entries(req);
	io_poll_unhash(req);
	if (res < 0)
		req_set_fail(req);
	io_req_complete_post(req, res, 0);
}

void io_apoll_task_func(struct io_kiocb *req, bool *locked)
{
	int ret = io_poll_check_events(req);
	if (ret > 0)
		return;
	io_poll_remove_entries(req);
	io_poll_unhash(req);
	if (!ret)
		io_req_task_submit(req, locked);
	else
		io_req_complete_failed(req, ret);
}

int io_poll_wake(struct wait_queue_entry *wait, unsigned int, int, void *key)
{
	auto *req = static_cast<struct io_kiocb *>(wait->private_);
	struct io_poll_iocb *poll = container_of(wait, struct io_poll_iocb, wait);
	__poll_t mask = __poll_t(reinterpret_cast<uintptr_t>(key));
	if (mask & POLLMASK_FREE) {
		// The queue goes away: the request is cancelled, and the
		// entry leaves it without touching it again.
		io_poll_mark_cancelled(req);
		io_poll_execute(req, 0);
		list_del_init(&poll->wait.entry);
		barrier();
		WRITE_ONCE(poll->head, nullptr);
		return 1;
	}
	if (mask && !(mask & poll->events))
		return 0;
	if (io_poll_get_ownership(req)) {
		// Woken by an instance posting CQEs: one-shot, to end a loop.
		if (mask & POLLMASK_URING_WAKE)
			poll->events |= POLLMASK_ONESHOT;
		__io_poll_execute(req, int(mask));
	}
	return 1;
}

void io_init_poll_iocb(struct io_poll_iocb *poll, u32 events)
{
	poll->head = nullptr;
	poll->events = events | IO_POLL_ALWAYS;
	INIT_LIST_HEAD(&poll->wait.entry);
	init_waitqueue_func_entry(&poll->wait, io_poll_wake);
}

void __io_queue_proc(struct io_poll_iocb *poll, struct io_poll_table *pt, struct wait_queue_head *head,
		     struct io_poll_iocb **poll_ptr)
{
	struct io_kiocb *req = pt->req;
	if (pt->nr_entries) {
		struct io_poll_iocb *first = poll;
		if (first->head == head)
			return;
		if (*poll_ptr) {
			if ((*poll_ptr)->head == head)
				return;
			pt->error = -EINVAL;
			return;
		}
		poll = static_cast<struct io_poll_iocb *>(kmalloc(sizeof(*poll), GFP_ATOMIC));
		if (!poll) {
			pt->error = -ENOMEM;
			return;
		}
		io_init_poll_iocb(poll, first->events);
		*poll_ptr = poll;
	}
	pt->nr_entries++;
	poll->head = head;
	poll->wait.private_ = req;
	if (poll->events & POLLMASK_EXCLUSIVE)
		add_wait_queue_exclusive(head, &poll->wait);
	else
		add_wait_queue(head, &poll->wait);
}

void io_poll_queue_proc(struct file *, struct wait_queue_head *head, struct poll_table_struct *p)
{
	auto *pt = container_of(p, struct io_poll_table, pt);
	__io_queue_proc(&pt->req->poll, pt, head, reinterpret_cast<struct io_poll_iocb **>(&pt->req->async_data));
}

void io_async_queue_proc(struct file *, struct wait_queue_head *head, struct poll_table_struct *p)
{
	auto *pt = container_of(p, struct io_poll_table, pt);
	struct async_poll *apoll = pt->req->apoll;
	__io_queue_proc(&apoll->poll, pt, head, &apoll->double_poll);
}

int __io_arm_poll_handler(struct io_kiocb *req, struct io_poll_iocb *poll, struct io_poll_table *ipt, u32 mask)
{
	struct io_ring_ctx *ctx = req->ctx;
	INIT_HLIST_NODE(&req->hash_node);
	io_init_poll_iocb(poll, mask);
	poll->file = req->file;
	poll->wait.private_ = req;
	ipt->pt._key = mask;
	ipt->req = req;
	ipt->error = 0;
	ipt->nr_entries = 0;
	// The armer owns the request while arming.
	atomic_set(&req->poll_refs, 1);
	u32 mask_ready = vfs_poll(req->file, &ipt->pt) & poll->events;
	if (mask_ready && (poll->events & POLLMASK_ONESHOT)) {
		io_poll_remove_entries(req);
		return int(mask_ready);
	}
	if (!mask_ready && (ipt->error || !ipt->nr_entries)) {
		io_poll_remove_entries(req);
		if (!ipt->error)
			ipt->error = -EINVAL;
		return 0;
	}
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		io_poll_req_insert(req);
	}
	if (mask_ready) {
		// Multishot and ready now: the check loop posts it.
		if (ipt->error || !ipt->nr_entries) {
			poll->events |= POLLMASK_ONESHOT;
			ipt->error = 0;
		}
		__io_poll_execute(req, int(mask_ready));
		return 0;
	}
	// Let go; a wake-up that came meanwhile gets its check now.
	if (atomic_cmpxchg(&req->poll_refs, 1, 0) != 1)
		__io_poll_execute(req, 0);
	return 0;
}

struct io_kiocb *io_poll_find(struct io_ring_ctx *ctx, u64 user_data, bool poll_only)
{
	struct hlist_head *list = &ctx->cancel_hash[io_hash_bucket(ctx, user_data)];
	struct io_kiocb *req;
	hlist_for_each_entry(req, list, hash_node) {
		if (user_data != req->user_data)
			continue;
		if (poll_only && req->opcode != IORING_OP_POLL_ADD)
			continue;
		return req;
	}
	return nullptr;
}

bool io_poll_disarm(struct io_kiocb *req)
{
	if (!io_poll_get_ownership(req))
		return false;
	io_poll_remove_entries(req);
	hlist_del_init(&req->hash_node);
	return true;
}

u32 io_poll_parse_events(const struct io_uring_sqe *sqe, unsigned int flags)
{
	u32 events = READ_ONCE(sqe->poll32_events);
	if (!(flags & IORING_POLL_MULTISHOT))
		events |= POLLMASK_ONESHOT;
	return events & (IO_POLL_EVENTS | POLLMASK_EXCLUSIVE | POLLMASK_ONESHOT);
}

} // namespace

extern "C" {

bool io_poll_get_ownership(struct io_kiocb *req)
{
	// Past the bias, ask the owner to poll again rather than count on.
	if (unlikely(atomic_read(&req->poll_refs) >= IO_POLL_REF_BIAS)) {
		int v = atomic_fetch_or(IO_POLL_RETRY_FLAG, &req->poll_refs);
		if (v & IO_POLL_REF_MASK)
			return false;
	}
	return !(atomic_fetch_inc(&req->poll_refs) & IO_POLL_REF_MASK);
}

int io_arm_poll_handler(struct io_kiocb *req)
{
	const struct io_op_def *def = &io_op_defs[req->opcode];
	if (!req->file || !req->file->f_op->poll)
		return IO_APOLL_ABORTED;
	if (!def->pollin && !def->pollout)
		return IO_APOLL_ABORTED;
	u32 mask = POLLMASK_ONESHOT | POLLMASK_ERR | POLLMASK_PRI;
	if (def->pollin)
		mask |= POLLMASK_IN | POLLMASK_RDNORM;
	else
		mask |= POLLMASK_OUT | POLLMASK_WRNORM;
	struct async_poll *apoll;
	if (req->flags & REQ_F_POLLED) {
		apoll = req->apoll;
		// Gone before the retries are counted: a request given up on
		// here still carries the entry, and its clean-up frees it.
		kfree(apoll->double_poll);
		apoll->double_poll = nullptr;
		if (--apoll->poll.retries <= 0)
			return IO_APOLL_ABORTED;
	} else {
		apoll = static_cast<struct async_poll *>(kmalloc(sizeof(struct async_poll), GFP_ATOMIC));
		if (!apoll)
			return IO_APOLL_ABORTED;
		apoll->poll.retries = IO_APOLL_RETRIES;
	}
	apoll->double_poll = nullptr;
	req->apoll = apoll;
	req->flags |= REQ_F_POLLED;
	int retries = apoll->poll.retries;
	struct io_poll_table ipt;
	init_poll_funcptr(&ipt.pt, io_async_queue_proc);
	int ret = __io_arm_poll_handler(req, &apoll->poll, &ipt, mask);
	apoll->poll.retries = retries;
	if (ret)
		return IO_APOLL_READY;
	if (ipt.error)
		return IO_APOLL_ABORTED;
	trace_io_uring_poll_arm(req->ctx, req, req->opcode, req->user_data, int(mask), int(apoll->poll.events));
	return IO_APOLL_OK;
}

int io_poll_add_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (req->ctx->flags & IORING_SETUP_POLLED_IO)
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->off) || READ_ONCE(sqe->addr))
		return -EINVAL;
	u32 flags = READ_ONCE(sqe->len);
	if (flags & ~IORING_POLL_MULTISHOT)
		return -EINVAL;
	if (!(req->flags & REQ_F_REFCOUNT)) {
		req->flags |= REQ_F_REFCOUNT;
		atomic_set(&req->refs, 1);
	}
	req->poll.events = io_poll_parse_events(sqe, flags);
	return 0;
}

int io_poll_add(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_poll_table ipt;
	init_poll_funcptr(&ipt.pt, io_poll_queue_proc);
	int ret = __io_arm_poll_handler(req, &req->poll, &ipt, req->poll.events);
	if (ret) {
		__io_req_complete(req, issue_flags, ret & int(IO_POLL_EVENTS), 0);
		return 0;
	}
	if (ipt.error) {
		req_set_fail(req);
		return ipt.error;
	}
	return 0;
}

int io_poll_remove_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe)
{
	if (req->ctx->flags & IORING_SETUP_POLLED_IO)
		return -EINVAL;
	if (READ_ONCE(sqe->ioprio) || READ_ONCE(sqe->buf_index) || READ_ONCE(sqe->splice_fd_in))
		return -EINVAL;
	u32 flags = READ_ONCE(sqe->len);
	if (flags & ~(IORING_POLL_MULTISHOT | IORING_POLL_MODIFY_EVENTS | IORING_POLL_MODIFY_USER_DATA) ||
	    flags == IORING_POLL_MULTISHOT)
		return -EINVAL;
	struct io_poll_update *upd = &req->poll_update;
	upd->old_user_data = READ_ONCE(sqe->addr);
	upd->update_events = flags & IORING_POLL_MODIFY_EVENTS;
	upd->update_user_data = flags & IORING_POLL_MODIFY_USER_DATA;
	upd->new_user_data = READ_ONCE(sqe->off);
	if (!upd->update_user_data && upd->new_user_data)
		return -EINVAL;
	if (upd->update_events)
		upd->events = io_poll_parse_events(sqe, flags);
	else if (READ_ONCE(sqe->poll32_events))
		return -EINVAL;
	return 0;
}

int io_poll_remove(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_ring_ctx *ctx = req->ctx;
	struct io_poll_update *upd = &req->poll_update;
	struct io_kiocb *preq;
	int ret = 0;
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		preq = io_poll_find(ctx, upd->old_user_data, true);
		if (!preq)
			ret = -ENOENT;
		else if (!io_poll_disarm(preq))
			ret = -EALREADY;
	}
	if (!ret) {
		bool rearmed = false;
		if (upd->update_events || upd->update_user_data) {
			if (upd->update_events) {
				preq->poll.events &= ~0xffffU;
				preq->poll.events |= upd->events & 0xffffU;
				preq->poll.events |= IO_POLL_ALWAYS;
			}
			if (upd->update_user_data)
				preq->user_data = upd->new_user_data;
			rearmed = io_poll_add(preq, issue_flags & ~IO_URING_F_COMPLETE_DEFER) == 0;
		}
		if (!rearmed) {
			req_set_fail(preq);
			io_req_complete_post(preq, -ECANCELED, 0);
		}
	}
	if (ret < 0)
		req_set_fail(req);
	io_req_complete_post(req, ret, 0);
	return 0;
}

// ASYNC_CANCEL's look in the hash: 0 or -ENOENT.  Completion lock held.
int io_poll_cancel(struct io_ring_ctx *ctx, u64 user_data)
{
	struct io_kiocb *req = io_poll_find(ctx, user_data, false);
	if (!req)
		return -ENOENT;
	io_poll_cancel_req(req);
	return 0;
}

// Teardown: every armed poll of the instance is cancelled.
bool io_poll_remove_all(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all)
{
	bool found = false;
	ovrin::spin_lock_guard lock(ctx->completion_lock);
	for (unsigned int i = 0; i < (1U << ctx->cancel_hash_bits); i++) {
		struct hlist_node *tmp;
		struct io_kiocb *req;
		hlist_for_each_entry_safe(req, tmp, &ctx->cancel_hash[i], hash_node) {
			if (!io_match_task_safe(req, task, cancel_all))
				continue;
			io_poll_cancel_req(req);
			found = true;
		}
	}
	return found;
}

void io_poll_list_fdinfo(struct io_ring_ctx *ctx, struct seq_file *m)
{
	ovrin::spin_lock_guard lock(ctx->completion_lock);
	for (unsigned int i = 0; i < (1U << ctx->cancel_hash_bits); i++) {
		struct io_kiocb *req;
		hlist_for_each_entry(req, &ctx->cancel_hash[i], hash_node)
			seq_printf(m, "  op=%d, task_works=%d\n", req->opcode, task_work_pending(req->task) ? 1 : 0);
	}
}

} // extern "C"
