// The end of an io_uring instance and what the instance shows of itself.
// Closing the last descriptor kills the instance's reference count; a
// work item then cancels what the instance still has queued (each task
// registered with it cancels its own workers' items, in task work),
// waits for every request to let go, and frees the rings, the caches and
// the settings.  fdinfo lists the instance's tables and personalities.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/io_uring.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/task_work.h>
#include <ovrin/vmalloc.h>

#include "io_uring_internal.h"

namespace {

constexpr unsigned long IO_EXIT_ROUND = HZ / 20;
constexpr unsigned int IO_EXIT_BATCH = 8;

struct io_tctx_exit {
	struct callback_head task_work;
	struct completion completion;
	struct io_ring_ctx *ctx;
};

bool io_cancel_ctx_cb(struct io_wq_work *work, void *data)
{
	return container_of(work, struct io_kiocb, work)->ctx == data;
}

// Runs in a task registered with the dying instance: its workers drop
// (or are interrupted in) the instance's items.
void io_tctx_exit_cb(struct callback_head *cb)
{
	auto *work = container_of(cb, struct io_tctx_exit, task_work);
	struct io_uring_task *tctx = current->io_uring;
	if (tctx && tctx->io_wq)
		io_wq_cancel_cb(tctx->io_wq, io_cancel_ctx_cb, work->ctx, true);
	complete(&work->completion);
}

void io_cancel_registered_tasks(struct io_ring_ctx *ctx)
{
	// The SQ thread's workers, while it is parked.
	if (struct io_sq_data *sqd = ctx->sq_data) {
		io_sq_thread_park(sqd);
		if (sqd->thread && sqd->thread->io_uring && sqd->thread->io_uring->io_wq)
			io_wq_cancel_cb(sqd->thread->io_uring->io_wq, io_cancel_ctx_cb, ctx, true);
		io_sq_thread_unpark(sqd);
	}
	struct task_struct *tasks[IO_EXIT_BATCH];
	unsigned int n = 0;
	{
		ovrin::mutex_guard lock(ctx->uring_lock);
		io_uring_ctx_get_tasks(ctx, tasks, IO_EXIT_BATCH, &n);
	}
	for (unsigned int i = 0; i < n; i++) {
		struct io_tctx_exit exit = {.ctx = ctx};
		init_completion(&exit.completion);
		init_task_work(&exit.task_work, io_tctx_exit_cb);
		if (tasks[i] == current) {
			io_tctx_exit_cb(&exit.task_work);
		} else if (!task_work_add(tasks[i], &exit.task_work, TWA_SIGNAL)) {
			wake_up_process(tasks[i]);
			wait_for_completion(&exit.completion);
		}
		put_task_struct(tasks[i]);
	}
}

struct io_task_cancel {
	struct task_struct *task;
	bool all;
};

bool io_cancel_task_cb(struct io_wq_work *work, void *data)
{
	auto *cancel = static_cast<struct io_task_cancel *>(data);
	return io_match_task_safe(container_of(work, struct io_kiocb, work), cancel->task, cancel->all);
}

// Drained requests of the task (any with null) still waiting for their
// turn will never get it; neither will those queued before them.
bool io_cancel_defer_files(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all)
{
	LIST_HEAD(list);
	{
		ovrin::spin_lock_guard lock(ctx->completion_lock);
		struct io_defer_entry *de;
		bool found = false;
		list_for_each_entry_reverse(de, &ctx->defer_list, list) {
			if (io_match_task_safe(de->req, task, cancel_all)) {
				found = true;
				break;
			}
		}
		if (found)
			list_cut_position(&list, &ctx->defer_list, &de->list);
	}
	if (list_empty(&list))
		return false;
	while (!list_empty(&list)) {
		auto *de = list_first_entry(&list, struct io_defer_entry, list);
		list_del_init(&de->list);
		io_req_complete_failed(de->req, -ECANCELED);
		kfree(de);
	}
	return true;
}

void io_ring_ctx_free(struct io_ring_ctx *ctx)
{
	io_sq_thread_finish(ctx);
	// Retired resource nodes still hold the tables: their releases run
	// first, then the tables go, then whatever release is left.
	io_rsrc_wait_data(ctx, ctx->buf_data);
	io_rsrc_wait_data(ctx, ctx->file_data);
	{
		ovrin::mutex_guard lock(ctx->uring_lock);
		io_rsrc_unregister_all(ctx);
	}
	io_rsrc_exit(ctx);
	{
		ovrin::mutex_guard lock(ctx->uring_lock);
		struct io_submit_state *state = &ctx->submit_state;
		for (unsigned int i = 0; i < state->free_reqs; i++)
			kmem_cache_free(req_cachep, state->reqs[i]);
		state->free_reqs = 0;
		{
			ovrin::spin_lock_guard clock(ctx->completion_lock);
			list_splice_init(&ctx->locked_free_list, &state->free_list);
			ctx->locked_free_nr = 0;
		}
		while (!list_empty(&state->free_list)) {
			auto *req = list_first_entry(&state->free_list, struct io_kiocb, inflight_entry);
			list_del(&req->inflight_entry);
			kmem_cache_free(req_cachep, req);
		}
		if (ctx->rings)
			__io_cqring_overflow_flush(ctx, true);
	}
	io_uring_ctx_unlink_tasks(ctx);
	io_destroy_buffers(ctx);
	if (ctx->hash_map)
		io_wq_put_hash(ctx->hash_map);
	unsigned long id;
	void *creds;
	xa_for_each(&ctx->personalities, id, creds)
		put_cred(static_cast<const struct cred *>(creds));
	xa_destroy(&ctx->personalities);
	if (ctx->cq_ev_fd)
		eventfd_ctx_put(ctx->cq_ev_fd);
	if (ctx->mm_account)
		mmdrop(ctx->mm_account);
	free_uid(ctx->user);
	put_cred(ctx->sq_creds);
	io_mem_free(ctx->rings, ctx->ring_page, ctx->ring_order);
	io_mem_free(ctx->sq_sqes, ctx->sqes_page, ctx->sqes_order);
	percpu_ref_exit(&ctx->refs);
	kfree(ctx->cancel_hash);
	kfree(ctx);
}

void io_ring_exit_work(struct work_struct *work)
{
	struct io_ring_ctx *ctx = container_of(work, struct io_ring_ctx, exit_work);
	unsigned long timeout = jiffies + 300 * HZ;
	unsigned long round = IO_EXIT_ROUND;
	// Nothing to cancel when no request is left: the registered tasks
	// are only asked (in task work, which wakes them) while one is.
	while (!wait_for_completion_timeout(&ctx->ref_comp, round)) {
		io_cancel_registered_tasks(ctx);
		io_iopoll_try_reap_events(ctx);
		io_cancel_defer_files(ctx, nullptr, true);
		io_kill_timeouts(ctx, nullptr, true);
		io_poll_remove_all(ctx, nullptr, true);
		if (time_after(jiffies, timeout)) {
			pr_warn_once("io_uring: requests of an instance outlive it by five minutes\n");
			round = 60 * HZ;
		}
	}
	io_ring_ctx_free(ctx);
}

} // namespace

extern "C" {

bool io_match_task(struct io_kiocb *head, struct task_struct *task, bool cancel_all)
{
	if (task && head->task != task)
		return false;
	if (cancel_all)
		return true;
	for (struct io_kiocb *req = head; req; req = req->link) {
		if (req->flags & REQ_F_INFLIGHT)
			return true;
	}
	return false;
}

bool io_match_task_safe(struct io_kiocb *head, struct task_struct *task, bool cancel_all)
{
	if (task && head->task != task)
		return false;
	if (cancel_all)
		return true;
	// An armed linked timeout may take the chain apart meanwhile.
	if (head->flags & REQ_F_LINK_TIMEOUT) {
		ovrin::spin_lock_irqsave_guard lock(head->ctx->timeout_lock);
		return io_match_task(head, task, cancel_all);
	}
	return io_match_task(head, task, cancel_all);
}

// One task's requests on an instance, cancelled wherever they wait: in
// its workers, behind a drain, on a wait queue, as a timeout.  Passes
// are repeated while one finds something.
void io_uring_try_cancel_requests(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all)
{
	struct io_task_cancel cancel = {.task = task, .all = cancel_all};
	for (;;) {
		bool found = false;
		struct io_uring_task *tctx = task->io_uring;
		if (tctx && tctx->io_wq)
			// Work still running was signalled: the caller's wait
			// sees it end.
			found |= io_wq_cancel_cb(tctx->io_wq, io_cancel_task_cb, &cancel, true) == IO_WQ_CANCEL_OK;
		// Polled transfers end by themselves; reaped here, as nobody
		// else may ask for them any more.
		if ((!ctx->sq_data && cancel_all) || (ctx->sq_data && ctx->sq_data->thread == current)) {
			ovrin::mutex_guard lock(ctx->uring_lock);
			if (!list_empty(&ctx->iopoll_list)) {
				found |= io_do_iopoll(ctx, true) > 0;
				found |= !list_empty(&ctx->iopoll_list);
			}
		}
		found |= io_cancel_defer_files(ctx, task, cancel_all);
		found |= io_poll_remove_all(ctx, task, cancel_all);
		found |= io_kill_timeouts(ctx, task, cancel_all);
		found |= io_run_task_work();
		if (!found)
			break;
		cond_resched();
	}
}

void io_ring_ctx_init_exit(struct io_ring_ctx *ctx)
{
	INIT_WORK(&ctx->exit_work, io_ring_exit_work);
}

void io_uring_show_fdinfo(struct seq_file *m, struct file *f)
{
	auto *ctx = static_cast<struct io_ring_ctx *>(f->private_data);
	if (!ctx || !percpu_ref_tryget(&ctx->refs))
		return;
	// The tables only when nobody else holds them just now.
	bool locked = mutex_trylock(&ctx->uring_lock);
	int sq_pid = -1, sq_cpu = -1;
	struct io_sq_data *sqd = ctx->sq_data;
	if (locked && sqd && mutex_trylock(&sqd->lock)) {
		if (sqd->thread) {
			sq_pid = sqd->thread->pid;
			sq_cpu = 0;
		}
		mutex_unlock(&sqd->lock);
	}
	seq_printf(m, "SqThread:\t%d\n", sq_pid);
	seq_printf(m, "SqThreadCpu:\t%d\n", sq_cpu);
	seq_printf(m, "UserFiles:\t%u\n", ctx->nr_user_files);
	for (unsigned int i = 0; locked && i < ctx->nr_user_files; i++) {
		auto *file = reinterpret_cast<struct file *>(ctx->file_table[i] & FFS_MASK);
		if (file)
			seq_printf(m, "%5u: %s\n", i, file->f_path.dentry->d_name.name);
		else
			seq_printf(m, "%5u: <none>\n", i);
	}
	seq_printf(m, "UserBufs:\t%u\n", ctx->nr_user_bufs);
	for (unsigned int i = 0; locked && i < ctx->nr_user_bufs; i++) {
		struct io_mapped_ubuf *buf = ctx->user_bufs[i];
		unsigned int len = unsigned(buf->ubuf_end - buf->ubuf);
		seq_printf(m, "%5u: 0x%llx/%u\n", i, buf->ubuf, len);
	}
	if (locked && !xa_empty(&ctx->personalities)) {
		struct user_namespace *ns = m->file ? m->file->f_cred->user_ns : &init_user_ns;
		seq_puts(m, "Personalities:\n");
		unsigned long id;
		void *entry;
		xa_for_each(&ctx->personalities, id, entry) {
			auto *cred = static_cast<const struct cred *>(entry);
			seq_printf(m, "%5d\n", int(id));
			seq_printf(m, "\tUid:\t%u\t\t%u\t\t%u\t\t%u", from_kuid_munged(ns, cred->uid),
				   from_kuid_munged(ns, cred->euid), from_kuid_munged(ns, cred->suid),
				   from_kuid_munged(ns, cred->fsuid));
			seq_printf(m, "\n\tGid:\t%u\t\t%u\t\t%u\t\t%u", from_kgid_munged(ns, cred->gid),
				   from_kgid_munged(ns, cred->egid), from_kgid_munged(ns, cred->sgid),
				   from_kgid_munged(ns, cred->fsgid));
			seq_puts(m, "\n\tGroups:\t");
			const struct group_info *gi = cred->group_info;
			for (int g = 0; gi && g < gi->ngroups; g++)
				seq_printf(m, "%u ", from_kgid_munged(ns, gi->gid[g]));
			u64 cap = cred->cap_effective.val;
			seq_printf(m, "\n\tCapEff:\t%08x%08x\n", u32(cap >> 32), u32(cap));
		}
	}
	if (locked)
		mutex_unlock(&ctx->uring_lock);
	seq_puts(m, "PollList:\n");
	io_poll_list_fdinfo(ctx, m);
	percpu_ref_put(&ctx->refs);
}

} // extern "C"
