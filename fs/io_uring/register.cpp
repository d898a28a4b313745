// io_uring_register: an instance's settings besides its file and buffer
// tables.  The completion eventfd, the opcode probe, personalities (saved
// credentials an SQE names by id), restrictions fixed before a disabled
// ring is enabled, and the worker pool's limits.  Changing the eventfd or
// the restrictions first waits until no request or user holds the
// instance.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

namespace {

constexpr unsigned int IORING_MAX_RESTRICTIONS =
	unsigned(IORING_RESTRICTION_LAST) + unsigned(IORING_REGISTER_LAST) + unsigned(IORING_OP_LAST);
constexpr unsigned int IO_PROBE_MAX = 256;
constexpr u32 IO_PERSONALITY_MAX = 0xffff;

bool io_register_op_must_quiesce(unsigned int op)
{
	switch (op) {
	case IORING_REGISTER_EVENTFD:
	case IORING_UNREGISTER_EVENTFD:
	case IORING_REGISTER_EVENTFD_ASYNC:
	case IORING_REGISTER_RESTRICTIONS:
	case IORING_REGISTER_ENABLE_RINGS:
		return true;
	default:
		return false;
	}
}

// Called with uring_lock held; returns with it held, dropped while it
// waits and while it runs task work.  Waits until no request or user
// holds the instance; a signal ends the wait with -EINTR and the instance
// as it was (a request may wait for good: a read of a pipe nobody writes).
int io_ctx_quiesce(struct io_ring_ctx *ctx)
{
	percpu_ref_kill(&ctx->refs);
	for (;;) {
		mutex_unlock(&ctx->uring_lock);
		int ret = wait_for_completion_interruptible(&ctx->ref_comp);
		// The task work is often the very completion waited for (a
		// timeout's, a cancelled request's), and it takes the lock.
		bool ran = ret && io_run_task_work();
		mutex_lock(&ctx->uring_lock);
		if (!ret)
			return 0;
		// Task work (and a notification with none queued) is no
		// reason to give up.
		if (ran || !task_sigpending(current))
			continue;
		break;
	}
	// A reference taken now keeps the count from reaching zero, so the
	// release cannot begin; if none can be taken the release has
	// begun, and its end is waited for (it only completes ref_comp).
	bool held = percpu_ref_tryget(&ctx->refs);
	if (!held)
		wait_for_completion(&ctx->ref_comp);
	percpu_ref_resurrect(&ctx->refs);
	if (held)
		percpu_ref_put(&ctx->refs);
	reinit_completion(&ctx->ref_comp);
	return -EINTR;
}

int io_eventfd_register(struct io_ring_ctx *ctx, user_ptr<void> arg, unsigned int nr_args, bool async)
{
	if (nr_args != 1)
		return -EINVAL;
	if (ctx->cq_ev_fd)
		return -EBUSY;
	s32 fd;
	if (copy_from_user(&fd, arg.cast<s32>(), sizeof(fd)))
		return -EFAULT;
	struct eventfd_ctx *ev = eventfd_ctx_fdget(fd);
	if (IS_ERR(ev))
		return int(PTR_ERR(ev));
	ctx->cq_ev_fd = ev;
	ctx->eventfd_async = async;
	return 0;
}

int io_eventfd_unregister(struct io_ring_ctx *ctx)
{
	if (!ctx->cq_ev_fd)
		return -ENXIO;
	eventfd_ctx_put(ctx->cq_ev_fd);
	ctx->cq_ev_fd = nullptr;
	return 0;
}

int io_probe(user_ptr<void> arg, unsigned int nr_args)
{
	if (!arg || nr_args > IO_PROBE_MAX)
		return -EINVAL;
	size_t size = sizeof(struct io_uring_probe) + nr_args * sizeof(struct io_uring_probe_op);
	auto *p = static_cast<struct io_uring_probe *>(kmalloc(size, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	int ret = 0;
	if (copy_from_user(p, arg.cast<struct io_uring_probe>(), size)) {
		ret = -EFAULT;
	} else if (memchr_inv(p, 0, size)) {
		ret = -EINVAL;
	} else {
		p->last_op = IORING_OP_LAST - 1;
		unsigned int n = nr_args < unsigned(IORING_OP_LAST) ? nr_args : unsigned(IORING_OP_LAST);
		for (unsigned int i = 0; i < n; i++) {
			p->ops[i].op = u8(i);
			p->ops[i].flags = IORING_PROBE_OP_SUPPORTED;
		}
		p->ops_len = u8(n);
		if (copy_to_user(arg.cast<struct io_uring_probe>(), p, size))
			ret = -EFAULT;
	}
	kfree(p);
	return ret;
}

int io_register_personality(struct io_ring_ctx *ctx)
{
	const struct cred *creds = get_cred(current_cred());
	u32 id;
	int ret;
	{
		ovrin::spin_lock_guard lock(ctx->personalities.xa_lock);
		ret = __xa_alloc_cyclic(&ctx->personalities, &id, const_cast<struct cred *>(creds),
					XA_LIMIT(1, IO_PERSONALITY_MAX), &ctx->pers_next, GFP_KERNEL);
	}
	if (ret < 0) {
		put_cred(creds);
		return ret;
	}
	return int(id);
}

int io_unregister_personality(struct io_ring_ctx *ctx, unsigned int id)
{
	auto *creds = static_cast<const struct cred *>(xa_erase(&ctx->personalities, id));
	if (!creds)
		return -EINVAL;
	put_cred(creds);
	return 0;
}

int io_register_restrictions(struct io_ring_ctx *ctx, user_ptr<void> arg, unsigned int nr_args)
{
	if (!(ctx->flags & IORING_SETUP_START_DISABLED))
		return -EBADFD;
	if (ctx->restrictions.registered)
		return -EBUSY;
	if (!arg || nr_args > IORING_MAX_RESTRICTIONS)
		return -EINVAL;
	size_t size = nr_args * sizeof(struct io_uring_restriction);
	auto *res = static_cast<struct io_uring_restriction *>(kmalloc(size ? size : 1, GFP_KERNEL));
	if (!res)
		return -ENOMEM;
	if (copy_from_user(res, arg.cast<struct io_uring_restriction>(), size)) {
		kfree(res);
		return -EFAULT;
	}
	int ret = 0;
	struct io_restriction *r = &ctx->restrictions;
	for (unsigned int i = 0; i < nr_args && !ret; i++) {
		switch (res[i].opcode) {
		case IORING_RESTRICTION_REGISTER_OP:
			if (res[i].register_op >= IORING_REGISTER_LAST)
				ret = -EINVAL;
			else
				__set_bit(res[i].register_op, r->register_op);
			break;
		case IORING_RESTRICTION_SQE_OP:
			if (res[i].sqe_op >= IORING_OP_LAST)
				ret = -EINVAL;
			else
				__set_bit(res[i].sqe_op, r->sqe_op);
			break;
		case IORING_RESTRICTION_SQE_FLAGS_ALLOWED:
			r->sqe_flags_allowed = res[i].sqe_flags;
			break;
		case IORING_RESTRICTION_SQE_FLAGS_REQUIRED:
			r->sqe_flags_required = res[i].sqe_flags;
			break;
		default:
			ret = -EINVAL;
			break;
		}
	}
	kfree(res);
	if (ret)
		memset(r, 0, sizeof(*r));
	else
		r->registered = true;
	return ret;
}

int io_register_enable_rings(struct io_ring_ctx *ctx)
{
	if (!(ctx->flags & IORING_SETUP_START_DISABLED))
		return -EBADFD;
	if (ctx->restrictions.registered)
		ctx->restricted = true;
	ctx->flags &= ~IORING_SETUP_START_DISABLED;
	if (ctx->sq_data && waitqueue_active(&ctx->sq_data->wait))
		wake_up(&ctx->sq_data->wait);
	return 0;
}

int io_register_iowq_max_workers(struct io_ring_ctx *ctx, user_ptr<void> arg)
{
	u32 new_count[2];
	if (copy_from_user(new_count, arg.cast<u32>(), sizeof(new_count)))
		return -EFAULT;
	for (u32 c : new_count)
		if (c > INT_MAX)
			return -EINVAL;
	for (int i = 0; i < 2; i++)
		if (new_count[i])
			ctx->iowq_limits[i] = new_count[i];
	ctx->iowq_limits_set = true;
	struct io_uring_task *tctx = current->io_uring;
	if (tctx && tctx->io_wq) {
		int ret = io_wq_max_workers(tctx->io_wq, reinterpret_cast<int *>(new_count));
		if (ret)
			return ret;
	} else {
		new_count[0] = new_count[1] = 0;
	}
	if (copy_to_user(arg.cast<u32>(), new_count, sizeof(new_count)))
		return -EFAULT;
	// The other tasks of the instance take the stored limits too.
	io_uring_ctx_apply_iowq_limits(ctx, tctx);
	return 0;
}

int __io_uring_register(struct io_ring_ctx *ctx, unsigned int opcode, user_ptr<void> arg, unsigned int nr_args)
{
	if (percpu_ref_is_dying(&ctx->refs))
		return -ENXIO;
	if (ctx->restricted && !test_bit(int(opcode), ctx->restrictions.register_op))
		return -EACCES;
	bool quiesce = io_register_op_must_quiesce(opcode);
	if (quiesce) {
		int ret = io_ctx_quiesce(ctx);
		if (ret)
			return ret;
	}
	int ret;
	switch (opcode) {
	case IORING_REGISTER_EVENTFD:
	case IORING_REGISTER_EVENTFD_ASYNC:
		ret = io_eventfd_register(ctx, arg, nr_args, opcode == IORING_REGISTER_EVENTFD_ASYNC);
		break;
	case IORING_UNREGISTER_EVENTFD:
		ret = (arg || nr_args) ? -EINVAL : io_eventfd_unregister(ctx);
		break;
	case IORING_REGISTER_PROBE:
		ret = io_probe(arg, nr_args);
		break;
	case IORING_REGISTER_PERSONALITY:
		ret = (arg || nr_args) ? -EINVAL : io_register_personality(ctx);
		break;
	case IORING_UNREGISTER_PERSONALITY:
		ret = arg ? -EINVAL : io_unregister_personality(ctx, nr_args);
		break;
	case IORING_REGISTER_RESTRICTIONS:
		ret = io_register_restrictions(ctx, arg, nr_args);
		break;
	case IORING_REGISTER_ENABLE_RINGS:
		ret = (arg || nr_args) ? -EINVAL : io_register_enable_rings(ctx);
		break;
	case IORING_REGISTER_IOWQ_AFF: {
		// One processor: any mask that names it leaves the pool as it is.
		struct io_uring_task *tctx = current->io_uring;
		u8 mask = 0;
		if (!arg || !nr_args || !tctx || !tctx->io_wq)
			ret = -EINVAL;
		else
			ret = copy_from_user(&mask, arg.cast<u8>(), 1) ? -EFAULT : 0;
		break;
	}
	case IORING_UNREGISTER_IOWQ_AFF: {
		struct io_uring_task *tctx = current->io_uring;
		ret = (arg || nr_args || !tctx || !tctx->io_wq) ? -EINVAL : 0;
		break;
	}
	case IORING_REGISTER_IOWQ_MAX_WORKERS:
		ret = (!arg || nr_args != 2) ? -EINVAL : io_register_iowq_max_workers(ctx, arg);
		break;
	default:
		ret = io_register_rsrc_op(ctx, opcode, arg, nr_args);
		break;
	}
	if (quiesce) {
		percpu_ref_reinit(&ctx->refs);
		reinit_completion(&ctx->ref_comp);
	}
	return ret;
}

} // namespace

extern "C" {

long sys_io_uring_register(unsigned int fd, unsigned int opcode, user_ptr<void> arg, unsigned int nr_args)
{
	if (opcode >= IORING_REGISTER_LAST)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long ret = -EOPNOTSUPP;
	if (io_is_uring_fops(f.file)) {
		auto *ctx = static_cast<struct io_ring_ctx *>(f.file->private_data);
		io_run_task_work();
		ovrin::mutex_guard lock(ctx->uring_lock);
		ret = __io_uring_register(ctx, opcode, arg, nr_args);
		trace_io_uring_register(ctx, opcode, ctx->nr_user_files, ctx->nr_user_bufs, ctx->cq_ev_fd, ret);
	}
	fdput(f);
	return ret;
}

} // extern "C"
