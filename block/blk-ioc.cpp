// I/O contexts: made lazily for a task (its first bio, its priority being
// set, or a fork from a parent with a priority), shared by CLONE_IO
// threads, and linked to queues through the io_cq records of schedulers
// that keep per-task state.  Records are freed a grace period after they
// are unlinked, so look-ups under the queue's lock alone may read them.
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/elevator.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/iocontext.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

#include "blk.h"

namespace {

constinit struct kmem_cache *iocontext_cachep;

struct io_context *task_ioc(struct task_struct *task)
{
	return static_cast<struct io_context *>(task->io_context);
}

// The scheduler hears once that the record's context has no active user
// left, or that the record goes.
void ioc_exit_icq(struct io_cq *icq)
{
	if (icq->flags & ICQ_EXITED)
		return;
	struct elevator_type *et = icq->q->elevator->type;
	if (et->ops.exit_icq)
		et->ops.exit_icq(icq);
	icq->flags |= ICQ_EXITED;
}

void icq_free_icq_rcu(struct rcu_head *head)
{
	struct io_cq *icq = container_of(head, struct io_cq, __rcu_head);
	kmem_cache_free(icq->__rcu_icq_cache, icq);
}

// Unlinks the record from its context and queue (the context's lock
// held) and frees it after a grace period.
void ioc_destroy_icq(struct io_cq *icq)
{
	struct io_context *ioc = icq->ioc;
	struct request_queue *q = icq->q;
	struct elevator_type *et = q->elevator->type;

	radix_tree_delete(&ioc->icq_tree, unsigned(q->id));
	hlist_del_init(&icq->ioc_node);
	list_del_init(&icq->q_node);
	if (READ_ONCE(ioc->icq_hint) == icq)
		WRITE_ONCE(ioc->icq_hint, nullptr);
	ioc_exit_icq(icq);
	// The links share their room with the cache and the rcu head.
	icq->__rcu_icq_cache = et->icq_cache;
	icq->flags |= ICQ_DESTROYED;
	call_rcu(&icq->__rcu_head, icq_free_icq_rcu);
}

// The last reference went while records were left: they go here, out of
// the dropper's context.
void ioc_release_fn(struct work_struct *work)
{
	struct io_context *ioc = container_of(work, struct io_context, release_work);
	for (;;) {
		ovrin::spin_lock_irqsave_guard g(ioc->lock);
		if (hlist_empty(&ioc->icq_list))
			break;
		ioc_destroy_icq(hlist_entry(ioc->icq_list.first, struct io_cq, ioc_node));
	}
	kmem_cache_free(iocontext_cachep, ioc);
}

} // namespace

extern "C" {

void get_io_context(struct io_context *ioc)
{
	BUG_ON(atomic_long_read(&ioc->refcount) <= 0);
	atomic_long_inc(&ioc->refcount);
}

void put_io_context(struct io_context *ioc)
{
	if (!ioc)
		return;
	BUG_ON(atomic_long_read(&ioc->refcount) <= 0);
	if (!atomic_long_dec_and_test(&ioc->refcount))
		return;
	bool free_now;
	{
		ovrin::spin_lock_irqsave_guard g(ioc->lock);
		free_now = hlist_empty(&ioc->icq_list);
		if (!free_now)
			queue_work(system_power_efficient_wq, &ioc->release_work);
	}
	if (free_now)
		kmem_cache_free(iocontext_cachep, ioc);
}

void put_io_context_active(struct io_context *ioc)
{
	if (!atomic_dec_and_test(&ioc->active_ref)) {
		put_io_context(ioc);
		return;
	}
	{
		ovrin::spin_lock_irqsave_guard g(ioc->lock);
		struct io_cq *icq;
		hlist_for_each_entry(icq, &ioc->icq_list, ioc_node)
			ioc_exit_icq(icq);
	}
	put_io_context(ioc);
}

void exit_io_context(struct task_struct *task)
{
	struct io_context *ioc;
	{
		ovrin::spin_lock_guard g(task->alloc_lock);
		ioc = task_ioc(task);
		task->io_context = nullptr;
	}
	atomic_dec(&ioc->nr_tasks);
	put_io_context_active(ioc);
}

void ioc_clear_queue(struct request_queue *q)
{
	LIST_HEAD(icq_list);
	{
		ovrin::spin_lock_irqsave_guard g(q->queue_lock);
		list_splice_init(&q->icq_list, &icq_list);
	}
	while (!list_empty(&icq_list)) {
		struct io_cq *icq = list_first_entry(&icq_list, struct io_cq, q_node);
		ovrin::spin_lock_irqsave_guard g(icq->ioc->lock);
		if (!(icq->flags & ICQ_DESTROYED))
			ioc_destroy_icq(icq);
		else
			list_del_init(&icq->q_node);
	}
}

int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int)
{
	auto *ioc = static_cast<struct io_context *>(kmem_cache_zalloc(iocontext_cachep, gfp_flags));
	if (unlikely(!ioc))
		return -ENOMEM;
	atomic_long_set(&ioc->refcount, 1);
	atomic_set(&ioc->nr_tasks, 1);
	atomic_set(&ioc->active_ref, 1);
	spin_lock_init(&ioc->lock);
	INIT_RADIX_TREE(&ioc->icq_tree, GFP_ATOMIC);
	INIT_HLIST_HEAD(&ioc->icq_list);
	INIT_WORK(&ioc->release_work, ioc_release_fn);

	// Another task's context is installed only while that task is not
	// exiting (its exit would never drop it); a task may still make its
	// own while it exits.
	int ret;
	{
		ovrin::spin_lock_guard g(task->alloc_lock);
		if (!task->io_context && (task == current || !(task->flags & PF_EXITING)))
			task->io_context = ioc;
		else
			kmem_cache_free(iocontext_cachep, ioc);
		ret = task->io_context ? 0 : -EBUSY;
	}
	return ret;
}

struct io_context *get_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node)
{
	if (gfpflags_allow_blocking(gfp_flags))
		cond_resched();
	do {
		{
			ovrin::spin_lock_guard g(task->alloc_lock);
			struct io_context *ioc = task_ioc(task);
			if (likely(ioc)) {
				get_io_context(ioc);
				return ioc;
			}
		}
	} while (!create_task_io_context(task, gfp_flags, node));
	return nullptr;
}

struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q)
{
	rcu_read_lock();
	struct io_cq *icq = READ_ONCE(ioc->icq_hint);
	if (icq && icq->q == q)
		goto out;
	icq = static_cast<struct io_cq *>(radix_tree_lookup(&ioc->icq_tree, unsigned(q->id)));
	if (icq && icq->q == q)
		WRITE_ONCE(ioc->icq_hint, icq);
	else
		icq = nullptr;
out:
	rcu_read_unlock();
	return icq;
}
EXPORT_SYMBOL(ioc_lookup_icq);

struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask)
{
	struct elevator_type *et = q->elevator->type;
	auto *icq = static_cast<struct io_cq *>(kmem_cache_zalloc(et->icq_cache, gfp_mask));
	if (!icq)
		return nullptr;
	if (radix_tree_maybe_preload(gfp_mask) < 0) {
		kmem_cache_free(et->icq_cache, icq);
		return nullptr;
	}
	icq->ioc = ioc;
	icq->q = q;
	INIT_LIST_HEAD(&icq->q_node);
	INIT_HLIST_NODE(&icq->ioc_node);

	{
		ovrin::spin_lock_irqsave_guard qg(q->queue_lock);
		ovrin::spin_lock_guard g(ioc->lock);
		if (likely(!radix_tree_insert(&ioc->icq_tree, unsigned(q->id), icq))) {
			hlist_add_head(&icq->ioc_node, &ioc->icq_list);
			list_add(&icq->q_node, &q->icq_list);
			if (et->ops.init_icq)
				et->ops.init_icq(icq);
		} else {
			kmem_cache_free(et->icq_cache, icq);
			icq = ioc_lookup_icq(ioc, q);
			if (!icq)
				pr_err("cfq: icq link failed!\n");
		}
	}
	radix_tree_preload_end();
	return icq;
}

int blk_ioc_init(void)
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(struct io_context), 0, SLAB_PANIC, nullptr);
	return 0;
}

} // extern "C"

subsys_initcall(blk_ioc_init);
