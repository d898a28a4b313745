// Records of the workqueue code shared by its files: pools, workers, pool
// workqueues and workqueues.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

struct device;

enum {
	POOL_MANAGER_ACTIVE = 1 << 0,
	POOL_DISASSOCIATED = 1 << 2,

	WORKER_DIE = 1 << 1,
	WORKER_IDLE = 1 << 2,
	WORKER_PREP = 1 << 3,
	WORKER_CPU_INTENSIVE = 1 << 6,
	WORKER_UNBOUND = 1 << 7,
	WORKER_REBOUND = 1 << 8,
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,

	NR_STD_WORKER_POOLS = 2,
	UNBOUND_POOL_HASH_ORDER = 6,
	BUSY_WORKER_HASH_ORDER = 6,

	MAX_IDLE_WORKERS_RATIO = 4,
	IDLE_WORKER_TIMEOUT = 75000,
	MAYDAY_INITIAL_TIMEOUT = 2,
	MAYDAY_INTERVAL = 25,
	CREATE_COOLDOWN = 250,
	RESCUER_NICE_LEVEL = -20,
	HIGHPRI_NICE_LEVEL = -20,

	WQ_NAME_LEN_ = WQ_NAME_LEN,
};

struct worker;

struct worker_pool {
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;
	struct timer_list idle_timer;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node;
	int refcnt;
	int nr_running;
	struct callback_head rcu;
};

struct worker {
	union {
		struct list_head entry;
		struct hlist_node hentry;
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head inactive_works;
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_struct unbound_release_work;
	struct callback_head rcu;
};

// A flush barrier: an item queued behind the one flushed, whose function
// completes `done` for the waiting task.
struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct wq_device;

struct workqueue_struct {
	struct list_head pwqs;
	struct list_head list;
	struct mutex mutex;
	int work_color;
	int flush_color;
	int nr_pwqs_to_flush;
	struct wq_flusher *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	struct wq_device *wq_dev;
	char name[WQ_NAME_LEN];
	struct callback_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs;
	struct pool_workqueue *numa_pwq_tbl[1];
};

// The pool lock: with one CPU and no kernel preemption, disabling
// interrupts excludes every other path.
class [[nodiscard]] pool_lock {
public:
	pool_lock() { local_irq_save(flags_); }
	~pool_lock() { local_irq_restore(flags_); }
	pool_lock(const pool_lock &) = delete;
	pool_lock &operator=(const pool_lock &) = delete;

private:
	unsigned long flags_;
};

__BEGIN_DECLS
// The worker the current task is, or null.
struct worker *current_wq_worker(void);
extern struct worker_pool cpu_worker_pools[NR_STD_WORKER_POOLS];
extern struct list_head workqueues;
extern struct mutex wq_pool_mutex;
extern bool wq_online;
extern bool workqueue_freezing;
extern cpumask_t wq_unbound_cpumask;
extern struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
extern struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
extern bool wq_power_efficient;
extern bool wq_debug_force_rr_cpu;
int wq_clamp_max_active(int max_active, unsigned int flags, const char *name);
int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
struct worker_pool *get_work_pool(struct work_struct *work);
// Pool and worker steps the creation code uses (workqueue_worker.cpp).
int init_worker_pool(struct worker_pool *pool);
int worker_pool_assign_id(struct worker_pool *pool);
struct worker *wq_create_worker(struct worker_pool *pool);
void wq_destroy_idle_workers(struct worker_pool *pool);
void wq_pool_become_manager(struct worker_pool *pool);
void wq_pool_wait_detached(struct worker_pool *pool);
void wq_pool_forget_id(struct worker_pool *pool);
int init_rescuer(struct workqueue_struct *wq);
void wq_pwq_adjust_max_active(struct pool_workqueue *pwq);
void wq_put_pwq_unlocked(struct pool_workqueue *pwq);
void show_pwq(struct pool_workqueue *pwq);
// The barrier's function, by which the state dump knows a barrier.
void wq_barrier_func(struct work_struct *work);
// Shared by the workqueue's files (workqueue.cpp: the work data word,
// pools, pool workqueues and queueing; workqueue_worker.cpp;
// workqueue_flush.cpp).
extern struct idr worker_pool_idr;
// The idle task never sleeps (the test images run their cases on it): it
// lets every other task run until c is done.
void wait_done(struct completion *c);
int work_color_of(unsigned long data);
int work_next_color(int color);
void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id);
void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id);
void clear_work_data(struct work_struct *work);
struct pool_workqueue *get_work_pwq(struct work_struct *work);
int get_work_pool_id(struct work_struct *work);
void mark_work_canceling(struct work_struct *work);
bool work_is_canceling(struct work_struct *work);
bool need_more_worker(struct worker_pool *pool);
bool may_start_working(struct worker_pool *pool);
bool keep_working(struct worker_pool *pool);
bool need_to_create_worker(struct worker_pool *pool);
bool too_many_workers(struct worker_pool *pool);
void wake_up_worker(struct worker_pool *pool);
unsigned int busy_hash_bucket(struct work_struct *work);
struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work);
void get_pwq(struct pool_workqueue *pwq);
void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work);
void put_pwq(struct pool_workqueue *pwq);
void put_pwq_unlocked(struct pool_workqueue *pwq);
void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp);
void pwq_activate_inactive_work(struct work_struct *work);
void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, int color);
void pwq_adjust_max_active(struct pool_workqueue *pwq);
void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
		 unsigned int extra_flags);
bool is_chained_work(struct workqueue_struct *wq);
void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
__END_DECLS
