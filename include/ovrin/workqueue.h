// Deferred work: a work item is a function call handed to a kernel thread.
// Items are queued on a workqueue; the worker threads of the pool behind it
// call the function later with the item's address.  Queueing is legal in
// any context and does nothing for an item already pending.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cpumask.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/timer.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

// The work data word.  Queued (PWQ set): the flags, the flush colour in
// bits 4-7 and the pool workqueue's address above.  Off queue: PENDING,
// the cancelling bit and the id of the last pool from bit 5.
enum {
	WORK_STRUCT_PENDING_BIT = 0,
	WORK_STRUCT_INACTIVE_BIT = 1,
	WORK_STRUCT_PWQ_BIT = 2,
	WORK_STRUCT_LINKED_BIT = 3,
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_BITS = 4,

	WORK_STRUCT_PENDING = 1 << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_INACTIVE = 1 << WORK_STRUCT_INACTIVE_BIT,
	WORK_STRUCT_PWQ = 1 << WORK_STRUCT_PWQ_BIT,
	WORK_STRUCT_LINKED = 1 << WORK_STRUCT_LINKED_BIT,

	WORK_NR_COLORS = (1 << WORK_STRUCT_COLOR_BITS) - 1,
	WORK_NO_COLOR = WORK_NR_COLORS,

	WORK_CPU_UNBOUND = 1,

	WORK_STRUCT_FLAG_BITS = 8,
	WORK_OFFQ_FLAG_BASE = WORK_STRUCT_COLOR_SHIFT,
	__WORK_OFFQ_CANCELING = WORK_OFFQ_FLAG_BASE,
	WORK_OFFQ_CANCELING = 1 << __WORK_OFFQ_CANCELING,
	WORK_OFFQ_POOL_SHIFT = 5,
	WORK_OFFQ_POOL_BITS = 27,
	WORK_OFFQ_POOL_NONE = (1 << WORK_OFFQ_POOL_BITS) - 1,

	WORK_BUSY_PENDING = 1 << 0,
	WORK_BUSY_RUNNING = 1 << 1,

	WORKER_DESC_LEN = 24,
};

#define WORK_STRUCT_FLAG_MASK ((1ul << WORK_STRUCT_FLAG_BITS) - 1)
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)
#define WORK_STRUCT_NO_POOL (static_cast<unsigned long>(WORK_OFFQ_POOL_NONE) << WORK_OFFQ_POOL_SHIFT)
static_assert(WORK_STRUCT_NO_POOL == 0xffffffe0ul, "idle data word");

struct work_struct {
	unsigned long data;
	struct list_head entry;
	work_func_t func;
};

#define WORK_DATA_INIT() WORK_STRUCT_NO_POOL
#define __WORK_INITIALIZER(n, f)                                 \
	{                                                        \
		WORK_DATA_INIT(), LIST_HEAD_INIT((n).entry), (f) \
	}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

struct workqueue_struct;

struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};

struct rcu_work {
	struct work_struct work;
	struct callback_head rcu;
	struct workqueue_struct *wq;
};

struct execute_work {
	struct work_struct work;
};

// Attributes of an unbound workqueue and of the unbound pools.
struct workqueue_attrs {
	int nice;
	cpumask_t cpumask;
	bool no_numa;
};

// Workqueue flags.
enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,

	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,

	WQ_MAX_ACTIVE = 512,
	WQ_MAX_UNBOUND_PER_CPU = 4,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};

#define WQ_NAME_LEN 24

inline void __init_work(struct work_struct *work, work_func_t func)
{
	work->data = WORK_DATA_INIT();
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}
#define INIT_WORK(work, func) __init_work((work), (func))

__BEGIN_DECLS
void delayed_work_timer_fn(struct timer_list *t);
__END_DECLS

inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	__init_work(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

inline void INIT_RCU_WORK(struct rcu_work *rwork, work_func_t func)
{
	__init_work(&rwork->work, func);
}

inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}

inline struct rcu_work *to_rcu_work(struct work_struct *work)
{
	return container_of(work, struct rcu_work, work);
}

inline bool work_pending(const struct work_struct *work)
{
	return READ_ONCE(work->data) & WORK_STRUCT_PENDING;
}

inline bool delayed_work_pending(const struct delayed_work *w)
{
	return work_pending(&w->work);
}

struct task_struct;

__BEGIN_DECLS
// Creating and configuring workqueues.
__printf(1, 4) struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(struct workqueue_struct *wq);
struct workqueue_attrs *alloc_workqueue_attrs(void);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);
int workqueue_set_unbound_cpumask(cpumask_t *cpumask);
int workqueue_sysfs_register(struct workqueue_struct *wq);
// Registers the "workqueue" bus (a core initcall).
int wq_sysfs_init(void);

// Queueing: false when the item was already pending.
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *work, unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork);
// Runs fn at once in process context (0), else queues it (1).
int execute_in_process_context(work_func_t fn, struct execute_work *ew);
int schedule_on_each_cpu(work_func_t func);

// Waiting and taking back.
void flush_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
bool flush_work(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
bool flush_rcu_work(struct rcu_work *rwork);
bool cancel_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);

// Questions.
unsigned int work_busy(struct work_struct *work);
bool workqueue_congested(int cpu, struct workqueue_struct *wq);
struct work_struct *current_work(void);
bool current_is_workqueue_rescuer(void);
__printf(1, 2) void set_worker_desc(const char *fmt, ...);
void print_worker_info(const char *log_lvl, struct task_struct *task);
void show_workqueue_state(void);
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
work_func_t wq_worker_last_func(struct task_struct *task);

// Scheduler hooks: a worker task is about to block, or runs again.
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);

// System freeze.
void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);

// The system workqueues.
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;
__END_DECLS

#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)

inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}

inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}

inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

inline void flush_scheduled_work(void)
{
	flush_workqueue(system_wq);
}
