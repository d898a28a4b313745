// Kernel threads: functions that run in a task of their own in the kernel,
// all made by kthreadd (process 2) on request, and the stop and park
// protocols by which a thread's owner ends or pauses it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/sched.h>
#include <ovrin/list.h>
#include <ovrin/stdarg.h>
#include <ovrin/timer.h>

struct cpumask;
struct mm_struct;
struct cgroup_subsys_state;

// Kthread workers: one thread running its queue of work items in order.
// The lock is "interrupts disabled": delayed items move to the queue from
// their timer.
#define KTW_FREEZABLE 1

struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

struct kthread_worker {
	unsigned int flags;
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;
	struct kthread_work *current_work;
};

struct kthread_work {
	// Empty while neither queued nor waiting on its timer.
	struct list_head node;
	kthread_work_func_t func;
	// Set when first queued; an item serves one worker only.
	struct kthread_worker *worker;
	// Cancels in progress: the item cannot be queued meanwhile.
	int canceling;
};

struct kthread_delayed_work {
	struct kthread_work work;
	struct timer_list timer;
};

inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	*work = {};
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
}

__BEGIN_DECLS
// The timer function of every delayed item.
void kthread_delayed_work_timer_fn(struct timer_list *t);
__END_DECLS

inline void kthread_init_delayed_work(struct kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	timer_setup(&dwork->timer, kthread_delayed_work_timer_fn, 0);
}

__BEGIN_DECLS
// Creates a kernel thread running threadfn(data), named from namefmt (cut
// to 15 characters); the task, asleep before its function, or an error
// pointer (-ENOMEM, -EINTR).  wake_up_process starts it, kthread_stop
// ends it before it ever ran.
__printf(4, 5) struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							  const char namefmt[], ...);
struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					     va_list args);
// The same, named with cpu as namefmt's only argument and bound to it.
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);
// Marks a bound thread as the thread of cpu (a negative cpu clears it).
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *p);
// The function and data a kernel thread was created with (null for a task
// that is not one); kthread_probe_data reads the data without trusting
// the task.
void *kthread_func(struct task_struct *k);
void *kthread_data(struct task_struct *k);
void *kthread_probe_data(struct task_struct *k);
// Keeps the thread, not yet started, on the CPUs of mask (or on cpu).
void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
// The preferred memory node of a thread kthreadd is creating (none: -1).
int tsk_fork_get_node(struct task_struct *tsk);
// Frees a kernel thread's record with its task.
void free_kthread_struct(struct task_struct *k);
// Ends the current kernel thread with result.
__noreturn void kthread_exit(long result);

// Asks the thread to stop, wakes it and waits until it has ended: its
// result (-EINTR for one that never ran).
int kthread_stop(struct task_struct *k);
// Thread side: whether the owner asked for a stop; the same after
// entering the freezer when the system freezes.
bool kthread_should_stop(void);
bool kthread_freezable_should_stop(bool *was_frozen);
// Parks the thread (0, -ENOSYS for an exiting one, -EBUSY when a park
// is already asked) and lets it go on.
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
// Thread side: whether a park is asked, and parking while it is.
bool kthread_should_park(void);
bool __kthread_should_park(struct task_struct *k);
void kthread_parkme(void);

// A kernel thread borrows a user address space, and gives it back.
void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
// The block-controller group the current kernel thread issues I/O for.
void kthread_associate_blkcg(struct cgroup_subsys_state *css);
struct cgroup_subsys_state *kthread_blkcg(void);

// Workers: made with a thread of their own (an error pointer on failure),
// or embedded and set up in place; the thread body; destroyed after their
// queue has run.
__printf(2, 3) struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...);
__printf(3, 4) struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[],
								   ...);
struct kthread_worker *__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[], va_list args);
void __kthread_init_worker(struct kthread_worker *worker, const char *name, void *key);
int kthread_worker_fn(void *worker_ptr);
void kthread_destroy_worker(struct kthread_worker *worker);
// Queueing: false when the item is pending already or being cancelled.
// Delays are in jiffies; the mod form answers whether it was pending.
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork, unsigned long delay);
bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork, unsigned long delay);
// Waits until the item, or everything queued so far, has run.
void kthread_flush_work(struct kthread_work *work);
void kthread_flush_worker(struct kthread_worker *worker);
// Takes the item off its queue or timer and waits for a running instance:
// whether it was pending.
bool kthread_cancel_work_sync(struct kthread_work *work);
bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork);

// Process 2, which creates every other kernel thread.
int kthreadd(void *unused);
extern struct task_struct *kthreadd_task;
__END_DECLS

#define kthread_create(threadfn, data, namefmt, ...) kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

// Creates the thread and starts it.
#define kthread_run(threadfn, data, namefmt, ...)                                                 \
	({                                                                                        \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                                 \
			wake_up_process(__k);                                                     \
		__k;                                                                              \
	})
