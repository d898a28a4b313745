// I/O contexts: a task's I/O priority, shared by the threads cloned with
// CLONE_IO, and the records (io_cq) schedulers keep per context and queue,
// which their own records embed first.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/radix-tree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/workqueue.h>

struct kmem_cache;
struct request_queue;
struct task_struct;

// io_cq flags: the scheduler's exit hook has run; unlinked, waiting for
// its grace period.
enum {
	ICQ_EXITED = 1 << 2,
	ICQ_DESTROYED = 1 << 3,
};

struct io_cq {
	struct request_queue *q;
	struct io_context *ioc;
	union {
		struct list_head q_node;
		struct kmem_cache *__rcu_icq_cache;
	};
	union {
		struct hlist_node ioc_node;
		struct rcu_head __rcu_head;
	};
	unsigned int flags;
};

// A context is freed at its last reference; the schedulers hear of it
// (exit_icq) when its last active user goes.  lock (taken with interrupts
// off) guards the tree, the hint, the list and the records' links.
struct io_context {
	atomic_long_t refcount;
	atomic_t active_ref;
	atomic_t nr_tasks;
	spinlock_t lock;
	unsigned short ioprio;
	struct radix_tree_root icq_tree;
	struct io_cq *icq_hint;
	struct hlist_head icq_list;
	struct work_struct release_work;
};

__BEGIN_DECLS
// References on a context (the count must be positive already; put
// takes none as well).
void get_io_context(struct io_context *ioc);
void put_io_context(struct io_context *ioc);
void put_io_context_active(struct io_context *ioc);
// The task leaves its context (the task has one).
void exit_io_context(struct task_struct *task);
// The task's context with a reference, made when missing; none when no
// memory.  create_task_io_context: 0 when the task now has one, -ENOMEM,
// or -EBUSY for another task that is exiting.
struct io_context *get_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node);
int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node);
// The context's record for a queue (the queue's lock held), or a new one
// for the queue's scheduler; none when there is none or no memory.
struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q);
struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask);
__END_DECLS
