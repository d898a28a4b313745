// Performance events going away: the creator's reference released (the
// event leaves its owner, its context and its children), the last
// reference's free of everything the event took, and the file's release.
#include <asm/uaccess.h>
#include <ovrin/export.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/rculist.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait_bit.h>
#include <uapi/ovrin/time.h>

#include "internal.h"

namespace {

void free_event_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct perf_event, callback_head));
}

} // namespace

extern "C" {
void put_event(struct perf_event *event)
{
	if (atomic_dec_and_test(&event->refcount))
		_free_event(event);
}

void free_event(struct perf_event *event)
{
	// Someone else still holds it: leaking it is better than freeing
	// memory in use.
	int count = atomic_cmpxchg(&event->refcount, 1, 0);
	if (count != 1) {
		WARN(1, "unexpected event refcount: %ld; ptr=%p\n", long(count), static_cast<void *>(event));
		return;
	}
	_free_event(event);
}

void _free_event(struct perf_event *event)
{
	// Only the tick runs queued works: run a wake-up or disable still
	// queued now rather than wait for it.
	if (irq_work_is_busy(&event->pending)) {
		{
			ovrin::irq_save_guard irq;
			irq_work_run();
		}
		irq_work_sync(&event->pending);
	}
	if (event->rb) {
		// Only a redirected event still has one: a mapping holds the file.
		ovrin::mutex_guard guard(event->mmap_mutex);
		ring_buffer_attach(event, nullptr);
	}
	if (event->prog) {
		bpf_prog_put(event->prog);
		event->prog = nullptr;
	}
	if (event->pmu && needs_sched_hooks(event))
		perf_sched_account(event, -1);
	if (event->pmu)
		perf_event_sb_account(event, -1);
	if (event->pmu && event->pmu->nr_addr_filters) {
		atomic_dec(&nr_addr_filter_events);
		perf_addr_filters_splice(event, nullptr);
		kfree(event->addr_filter_ranges);
	}
	if (event->pmu) {
		if (takes_callchain_buffers(event))
			put_callchain_buffers();
		exclusive_event_destroy(event);
		security_perf_event_free(event);
		if (event->destroy)
			event->destroy(event);
		module_put(event->pmu->module);
	}
	if (event->cgrp) {
		perf_cgroup_events--;
		perf_detach_cgroup(event);
	}
	put_pid_ns(event->ns);
	if (event->hw.target)
		put_task_struct(event->hw.target);
	if (event->ctx)
		put_ctx(event->ctx);
	call_rcu(&event->callback_head, free_event_rcu);
}

// Releases the creator's reference: the event leaves its owner, its
// context and its children, and is DEAD for whoever still holds it.
int perf_event_release_kernel(struct perf_event *event)
{
	if (!event->ctx) {
		// Its open failed after the file was made: it never went in.
		WARN_ON_ONCE(event->attach_state & (PERF_ATTACH_CONTEXT | PERF_ATTACH_GROUP));
		put_event(event);
		return 0;
	}
	// A kernel counter is on no task's list.
	if (struct task_struct *owner = event->owner; owner && owner != TASK_TOMBSTONE) {
		mutex_lock(&owner->perf_event_mutex);
		list_del_init(&event->owner_entry);
		event->owner = nullptr;
		mutex_unlock(&owner->perf_event_mutex);
		put_task_struct(owner);
	}
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	WARN_ON_ONCE(ctx->parent_ctx);
	perf_remove_from_context(event, 1);
	{
		// From here no fork attaches a new child.
		ovrin::irq_save_guard irq;
		event->state = PERF_EVENT_STATE_DEAD;
	}
	perf_event_ctx_unlock(event, ctx);

	// The children, each taken with its context's mutex before the
	// child list's; one that exited meanwhile is its exit's to free.
	LIST_HEAD(free_list);
	for (;;) {
		mutex_lock(&event->child_mutex);
		struct perf_event *child = list_first_entry_or_null(&event->child_list, struct perf_event, child_list);
		if (!child) {
			mutex_unlock(&event->child_mutex);
			break;
		}
		struct perf_event_context *cctx = READ_ONCE(child->ctx);
		get_ctx(cctx);
		mutex_unlock(&event->child_mutex);
		mutex_lock(&cctx->mutex);
		mutex_lock(&event->child_mutex);
		void *var = nullptr;
		if (list_first_entry_or_null(&event->child_list, struct perf_event, child_list) == child &&
		    child->ctx == cctx) {
			perf_remove_from_context(child, 1);
			list_move(&child->child_list, &free_list);
			// The child's reference: never the last, the creator's remains.
			atomic_dec(&event->refcount);
		} else {
			var = &cctx->refcount;
		}
		mutex_unlock(&event->child_mutex);
		mutex_unlock(&cctx->mutex);
		put_ctx(cctx);
		if (var)
			wake_up_var(var);
	}
	struct perf_event *child, *tmp;
	list_for_each_entry_safe(child, tmp, &free_list, child_list) {
		void *var = &child->ctx->refcount;
		list_del(&child->child_list);
		free_event(child);
		wake_up_var(var);
	}
	put_event(event);
	return 0;
}

int perf_release(struct inode *, struct file *file)
{
	return perf_event_release_kernel(static_cast<struct perf_event *>(file->private_data));
}
} // extern "C"

EXPORT_SYMBOL(perf_event_release_kernel);
