// io_uring's SQ polling thread ("iou-sqp-N"): a thread of the creating
// process that consumes the SQ rings of its instances by itself, so that
// a program submits by advancing the tail alone.  It spins while there
// is work and for the idle time after; then it flags every ring
// IORING_SQ_THREAD_SLEEPING and sleeps until io_uring_enter (or the
// enabling of an instance started disabled) wakes it.
// Instances of one thread group may share a thread.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/mmzone.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/task.h>
#include <ovrin/task_work.h>

#include "io_uring_internal.h"

namespace {

constexpr unsigned int IORING_SQPOLL_CAP_ENTRIES_VALUE = 8;

void io_sqd_update_thread_idle(struct io_sq_data *sqd)
{
	unsigned int idle = 0;
	struct io_ring_ctx *ctx;
	list_for_each_entry(ctx, &sqd->ctx_list, sqd_list)
		idle = ovrin::max(idle, ctx->sq_thread_idle);
	sqd->sq_thread_idle = idle;
}

void io_sq_thread_stop(struct io_sq_data *sqd)
{
	WARN_ON_ONCE(sqd->thread == current);
	WARN_ON_ONCE(test_bit(IO_SQ_THREAD_SHOULD_STOP, &sqd->state));
	set_bit(IO_SQ_THREAD_SHOULD_STOP, &sqd->state);
	{
		ovrin::mutex_guard lock(sqd->lock);
		if (sqd->thread)
			wake_up_process(sqd->thread);
	}
	wait_for_completion(&sqd->exited);
}

void io_put_sq_data(struct io_sq_data *sqd)
{
	if (atomic_dec_and_test(&sqd->refs)) {
		WARN_ON_ONCE(atomic_read(&sqd->park_pending));
		io_sq_thread_stop(sqd);
		kfree(sqd);
	}
}

struct io_sq_data *io_attach_sq_data(struct io_uring_params *p)
{
	struct fd f = fdget(p->wq_fd);
	if (!f.file)
		return static_cast<struct io_sq_data *>(ERR_PTR(-ENXIO));
	if (!io_is_uring_fops(f.file)) {
		fdput(f);
		return static_cast<struct io_sq_data *>(ERR_PTR(-EINVAL));
	}
	auto *ctx_attach = static_cast<struct io_ring_ctx *>(f.file->private_data);
	struct io_sq_data *sqd = ctx_attach->sq_data;
	if (!sqd) {
		fdput(f);
		return static_cast<struct io_sq_data *>(ERR_PTR(-EINVAL));
	}
	if (sqd->task_tgid != current->tgid) {
		fdput(f);
		return static_cast<struct io_sq_data *>(ERR_PTR(-EPERM));
	}
	atomic_inc(&sqd->refs);
	fdput(f);
	return sqd;
}

struct io_sq_data *io_get_sq_data(struct io_uring_params *p, bool *attached)
{
	*attached = false;
	if (p->flags & IORING_SETUP_SHARE_BACKEND) {
		struct io_sq_data *sqd = io_attach_sq_data(p);
		if (!IS_ERR(sqd)) {
			*attached = true;
			return sqd;
		}
		// Another thread group's thread is not shared: a new one.
		if (PTR_ERR(sqd) != -EPERM)
			return sqd;
	}
	auto *sqd = static_cast<struct io_sq_data *>(kzalloc(sizeof(struct io_sq_data), GFP_KERNEL));
	if (!sqd)
		return static_cast<struct io_sq_data *>(ERR_PTR(-ENOMEM));
	atomic_set(&sqd->refs, 1);
	INIT_LIST_HEAD(&sqd->ctx_list);
	mutex_init(&sqd->lock);
	init_waitqueue_head(&sqd->wait);
	init_completion(&sqd->exited);
	return sqd;
}

int __io_sq_thread(struct io_ring_ctx *ctx, bool cap_entries)
{
	u32 to_submit = READ_ONCE(ctx->rings->sq.tail) - ctx->cached_sq_head;
	if (cap_entries && to_submit > IORING_SQPOLL_CAP_ENTRIES_VALUE)
		to_submit = IORING_SQPOLL_CAP_ENTRIES_VALUE;
	int ret = 0;
	if (to_submit || !list_empty(&ctx->iopoll_list)) {
		const struct cred *creds = nullptr;
		if (ctx->sq_creds != current_cred())
			creds = override_creds(ctx->sq_creds);
		{
			ovrin::mutex_guard lock(ctx->uring_lock);
			if (!list_empty(&ctx->iopoll_list))
				io_do_iopoll(ctx, true);
			if (to_submit && !percpu_ref_is_dying(&ctx->refs) &&
			    !(ctx->flags & IORING_SETUP_START_DISABLED))
				ret = io_submit_sqes(ctx, to_submit);
		}
		if (ret > 0 && waitqueue_active(&ctx->sqo_sq_wait))
			wake_up(&ctx->sqo_sq_wait);
		if (creds)
			revert_creds(creds);
	}
	// Polled transfers still out keep the thread awake.
	if (ret <= 0 && !list_empty(&ctx->iopoll_list))
		ret = 1;
	return ret;
}

bool io_sqd_handle_event(struct io_sq_data *sqd)
{
	bool did_sig = false;
	if (test_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state) || signal_pending(current)) {
		mutex_unlock(&sqd->lock);
		if (signal_pending(current)) {
			struct ksignal ksig = {};
			did_sig = get_signal(&ksig) || ksig.sig > 0;
		}
		cond_resched();
		mutex_lock(&sqd->lock);
	}
	return did_sig || test_bit(IO_SQ_THREAD_SHOULD_STOP, &sqd->state);
}

int io_sq_thread(void *data)
{
	auto *sqd = static_cast<struct io_sq_data *>(data);
	char buf[16];
	snprintf(buf, sizeof(buf), "iou-sqp-%d", sqd->task_pid);
	set_task_comm(current, buf);
	current->flags |= PF_NO_SETAFFINITY;
	mutex_lock(&sqd->lock);
	// The idle time counts from the start as well: a deadline of 0 is
	// still ahead for the first minutes jiffies count (they start
	// below 0), and the thread would spin on its lock all that time.
	unsigned long timeout = jiffies + sqd->sq_thread_idle;
	for (;;) {
		if (test_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state) ||
		    test_bit(IO_SQ_THREAD_SHOULD_STOP, &sqd->state) || signal_pending(current)) {
			if (io_sqd_handle_event(sqd))
				break;
			timeout = jiffies + sqd->sq_thread_idle;
		}
		bool cap_entries = !list_is_singular(&sqd->ctx_list);
		bool busy = false;
		struct io_ring_ctx *ctx;
		list_for_each_entry(ctx, &sqd->ctx_list, sqd_list) {
			if (__io_sq_thread(ctx, cap_entries) > 0)
				busy = true;
		}
		if (io_run_task_work())
			busy = true;
		if (busy || !time_after(jiffies, timeout)) {
			// One processor: an idle pass gives it straight back to
			// whoever fills the ring.
			if (busy)
				cond_resched();
			else
				yield();
			if (busy)
				timeout = jiffies + sqd->sq_thread_idle;
			continue;
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&sqd->wait, &wait, TASK_INTERRUPTIBLE);
		if (!test_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state) &&
		    !test_bit(IO_SQ_THREAD_SHOULD_STOP, &sqd->state) && !task_work_pending(current)) {
			bool needs_sched = true;
			list_for_each_entry(ctx, &sqd->ctx_list, sqd_list) {
				WRITE_ONCE(ctx->rings->sq_flags,
					   READ_ONCE(ctx->rings->sq_flags) | IORING_SQ_THREAD_SLEEPING);
				// Entries that came before the flag was seen.  A
				// disabled instance's entries wait for its
				// enabling, which wakes the thread: spinning on
				// them would hold the processor meanwhile.
				if (!(ctx->flags & IORING_SETUP_START_DISABLED) &&
				    READ_ONCE(ctx->rings->sq.tail) != ctx->cached_sq_head) {
					needs_sched = false;
					break;
				}
			}
			if (needs_sched) {
				mutex_unlock(&sqd->lock);
				schedule();
				mutex_lock(&sqd->lock);
			}
			list_for_each_entry(ctx, &sqd->ctx_list, sqd_list)
				WRITE_ONCE(ctx->rings->sq_flags,
					   READ_ONCE(ctx->rings->sq_flags) & ~IORING_SQ_THREAD_SLEEPING);
		}
		finish_wait(&sqd->wait, &wait);
		timeout = jiffies + sqd->sq_thread_idle;
	}
	// Gone: what it submitted, for any of its instances, is cancelled,
	// and users see it so.
	if (current->io_uring)
		io_uring_cancel_generic(true, sqd);
	sqd->thread = nullptr;
	struct io_ring_ctx *ctx;
	list_for_each_entry(ctx, &sqd->ctx_list, sqd_list)
		WRITE_ONCE(ctx->rings->sq_flags, READ_ONCE(ctx->rings->sq_flags) | IORING_SQ_THREAD_SLEEPING);
	io_run_task_work();
	mutex_unlock(&sqd->lock);
	complete(&sqd->exited);
	do_exit(0);
}

} // namespace

extern "C" {

void io_sq_thread_park(struct io_sq_data *sqd)
{
	WARN_ON_ONCE(sqd->thread == current);
	atomic_inc(&sqd->park_pending);
	set_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state);
	mutex_lock(&sqd->lock);
	if (sqd->thread)
		wake_up_process(sqd->thread);
}

void io_sq_thread_unpark(struct io_sq_data *sqd)
{
	WARN_ON_ONCE(sqd->thread == current);
	clear_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state);
	if (atomic_dec_return(&sqd->park_pending))
		set_bit(IO_SQ_THREAD_SHOULD_PARK, &sqd->state);
	mutex_unlock(&sqd->lock);
}

void io_sq_thread_finish(struct io_ring_ctx *ctx)
{
	struct io_sq_data *sqd = ctx->sq_data;
	if (!sqd)
		return;
	io_sq_thread_park(sqd);
	list_del_init(&ctx->sqd_list);
	io_sqd_update_thread_idle(sqd);
	io_sq_thread_unpark(sqd);
	io_put_sq_data(sqd);
	ctx->sq_data = nullptr;
}

int io_sq_offload_create(struct io_ring_ctx *ctx, struct io_uring_params *p)
{
	if ((ctx->flags & (IORING_SETUP_SHARE_BACKEND | IORING_SETUP_SQ_THREAD)) == IORING_SETUP_SHARE_BACKEND) {
		struct fd f = fdget(p->wq_fd);
		if (!f.file)
			return -ENXIO;
		bool uring = io_is_uring_fops(f.file);
		fdput(f);
		if (!uring)
			return -EINVAL;
	}
	if (!(ctx->flags & IORING_SETUP_SQ_THREAD)) {
		if (ctx->flags & IORING_SETUP_SQ_THREAD_CPU)
			return -EINVAL;
		return 0;
	}
	bool attached;
	struct io_sq_data *sqd = io_get_sq_data(p, &attached);
	if (IS_ERR(sqd))
		return int(PTR_ERR(sqd));
	ctx->sq_data = sqd;
	ctx->sq_thread_idle = p->sq_thread_idle ? unsigned(msecs_to_jiffies(p->sq_thread_idle)) : HZ;
	io_sq_thread_park(sqd);
	list_add(&ctx->sqd_list, &sqd->ctx_list);
	io_sqd_update_thread_idle(sqd);
	// An attached instance whose thread has gone is refused.
	int ret = (attached && !sqd->thread) ? -ENXIO : 0;
	io_sq_thread_unpark(sqd);
	if (ret < 0)
		return ret;
	if (attached)
		return 0;
	if (p->flags & IORING_SETUP_SQ_THREAD_CPU) {
		// No thread will run to say it has ended: the teardown of the
		// refused instance waits for that.
		if (p->sq_thread_cpu != 0) {
			complete(&sqd->exited);
			return -EINVAL;
		}
		sqd->sq_cpu = 0;
	} else {
		sqd->sq_cpu = -1;
	}
	sqd->task_pid = current->pid;
	sqd->task_tgid = current->tgid;
	struct task_struct *tsk = create_io_thread(io_sq_thread, sqd, NUMA_NO_NODE);
	if (IS_ERR(tsk)) {
		complete(&sqd->exited);
		return int(PTR_ERR(tsk));
	}
	sqd->thread = tsk;
	// The thread submits for the instance: it needs its own context.
	ret = io_uring_add_task_node(tsk, ctx);
	wake_up_new_task(tsk);
	return ret;
}

// io_uring_enter's IORING_ENTER_WAIT_SQ_SPACE: until the SQ ring is not
// full or a signal comes.
int io_sqpoll_wait_sq(struct io_ring_ctx *ctx)
{
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&ctx->sqo_sq_wait, &wait, TASK_INTERRUPTIBLE);
		bool full = READ_ONCE(ctx->rings->sq.tail) - READ_ONCE(ctx->rings->sq.head) == ctx->sq_entries;
		if (!full || signal_pending(current)) {
			finish_wait(&ctx->sqo_sq_wait, &wait);
			return 0;
		}
		schedule();
		finish_wait(&ctx->sqo_sq_wait, &wait);
	}
}

} // extern "C"
