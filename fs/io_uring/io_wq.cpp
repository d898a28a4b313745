// The io-wq worker pool: threads of the owning process ("iou-wrk-N") that
// run the work items which would block.  Two classes, bounded and
// unbounded, each with its own pending list and worker limit; workers are
// made on demand (also when a running one blocks, through task work of
// the owner), wait 5 seconds idle before they leave, and items of one
// hash bucket run one at a time, in queue order.  The pool knows nothing
// of what an item is: it runs and frees items through the two functions
// it was given.
//
// One memory node and one processor: the per-node part is the pool
// itself, and lists are walked under the pool's lock rather than RCU.
#include <ovrin/completion.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/io_wq.h>
#include <ovrin/lock_held.h>
#include <ovrin/mmzone.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/task_work.h>
#include <ovrin/workqueue.h>
#include <asm/thread_info.h>
#include <uapi/ovrin/resource.h>

namespace {

constexpr long WORKER_IDLE_TIMEOUT = 5 * HZ;
constexpr int IO_WQ_NR_HASH_BUCKETS = 1 << 5;
constexpr int IO_WQ_ACCT_BOUND = 0;
constexpr int IO_WQ_ACCT_UNBOUND = 1;
constexpr int IO_WQ_ACCT_NR = 2;
constexpr int IO_WQ_BIT_EXIT = 0;
constexpr int IO_ACCT_STALLED_BIT = 0;
constexpr int WORKER_INIT_LIMIT = 3;

enum : unsigned int {
	IO_WORKER_F_UP = 1,
	IO_WORKER_F_RUNNING = 2,
	IO_WORKER_F_FREE = 4,
	IO_WORKER_F_BOUND = 8,
};

} // namespace

struct io_wqe_acct {
	unsigned int nr_workers;
	unsigned int max_workers;
	int index;
	atomic_t nr_running;
	struct io_wq_work_list work_list;
	unsigned long flags;
};

struct io_worker {
	atomic_t ref;
	unsigned int flags;
	struct list_head free_node; // in free_list while idle
	struct list_head all_node;
	struct task_struct *task;
	struct io_wq *wq;
	// The item being run, under lock, so that a canceller can see it.
	struct io_wq_work *cur_work;
	spinlock_t lock;
	struct completion ref_done;
	unsigned long create_state;
	struct callback_head create_work;
	int create_index;
	int init_retries;
	struct work_struct work;
};

// lock (interrupts off) guards the classes' lists and counts, the
// worker lists and hash_tail; nr_running and worker_refs are atomic as
// the scheduler's hooks change them.
struct io_wq {
	unsigned long state;
	free_work_fn *free_work;
	io_wq_work_fn *do_work;
	struct io_wq_hash *hash;
	atomic_t worker_refs;
	struct completion worker_done;
	struct task_struct *task;

	spinlock_t lock;
	struct io_wqe_acct acct[IO_WQ_ACCT_NR];
	struct list_head free_list;
	struct list_head all_list;
	struct wait_queue_entry wait;
	struct io_wq_work *hash_tail[IO_WQ_NR_HASH_BUCKETS];
	// The CPUs the workers may run on, kept by the hot-plug state's steps
	// (lock).
	struct cpumask cpu_mask;
	struct hlist_node cpuhp_node;
};

namespace {

// The dynamic "io-wq/online" state every pool is an instance of.
constinit int io_wq_online;

struct io_cb_cancel_data {
	work_cancel_fn *fn;
	void *data;
	int nr_running;
	int nr_pending;
	bool cancel_all;
};

bool io_worker_get(struct io_worker *worker)
{
	return atomic_inc_not_zero(&worker->ref);
}

void io_worker_release(struct io_worker *worker)
{
	if (atomic_dec_and_test(&worker->ref))
		complete(&worker->ref_done);
}

struct io_wqe_acct *io_get_acct(struct io_wq *wq, bool bound)
{
	return &wq->acct[bound ? IO_WQ_ACCT_BOUND : IO_WQ_ACCT_UNBOUND];
}

struct io_wqe_acct *io_work_get_acct(struct io_wq *wq, const struct io_wq_work *work)
{
	return io_get_acct(wq, !(work->flags & IO_WQ_WORK_UNBOUND));
}

struct io_wqe_acct *io_wqe_get_acct(struct io_worker *worker)
{
	return io_get_acct(worker->wq, worker->flags & IO_WORKER_F_BOUND);
}

void io_worker_ref_put(struct io_wq *wq)
{
	if (atomic_dec_and_test(&wq->worker_refs))
		complete(&wq->worker_done);
}

bool io_acct_run_queue(struct io_wqe_acct *acct)
{
	return acct->work_list.first && !test_bit(IO_ACCT_STALLED_BIT, &acct->flags);
}

// Interrupts the worker's thread like a signal would.
void io_notify_worker(struct task_struct *task)
{
	set_tsk_thread_flag(task, TIF_NOTIFY_SIGNAL);
	wake_up_state(task, TASK_INTERRUPTIBLE);
}

bool io_flush_signals(void)
{
	if (test_thread_flag(TIF_NOTIFY_SIGNAL) || task_work_pending(current)) {
		__set_current_state(TASK_RUNNING);
		clear_thread_flag(TIF_NOTIFY_SIGNAL);
		if (task_work_pending(current))
			task_work_run();
		return true;
	}
	return false;
}

void wq_list_add_tail(struct io_wq_work_node *node, struct io_wq_work_list *list)
{
	node->next = nullptr;
	if (!list->first) {
		list->first = list->last = node;
	} else {
		list->last->next = node;
		list->last = node;
	}
}

void wq_list_add_after(struct io_wq_work_node *node, struct io_wq_work_node *pos, struct io_wq_work_list *list)
{
	struct io_wq_work_node *next = pos->next;
	pos->next = node;
	node->next = next;
	if (!next)
		list->last = node;
}

// Takes first..last (a run starting after prev, or at the head) out.
void wq_list_cut(struct io_wq_work_list *list, struct io_wq_work_node *last, struct io_wq_work_node *prev)
{
	if (!prev)
		WRITE_ONCE(list->first, last->next);
	else
		prev->next = last->next;
	if (last == list->last)
		list->last = prev;
	last->next = nullptr;
}

struct io_wq_work *wq_next_work(struct io_wq_work *work)
{
	return work->list.next ? container_of(work->list.next, struct io_wq_work, list) : nullptr;
}

void io_run_cancel(struct io_wq_work *work, struct io_wq *wq)
{
	do {
		work->flags |= IO_WQ_WORK_CANCEL;
		wq->do_work(work);
		work = wq->free_work(work);
	} while (work);
}

bool io_wqe_activate_free_worker(struct io_wq *wq, struct io_wqe_acct *acct)
{
	lock_held(&wq->lock);
	struct io_worker *worker;
	list_for_each_entry(worker, &wq->free_list, free_node) {
		if (!io_worker_get(worker))
			continue;
		if (io_wqe_get_acct(worker) != acct) {
			io_worker_release(worker);
			continue;
		}
		bool woken = wake_up_process(worker->task);
		io_worker_release(worker);
		if (woken)
			return true;
	}
	return false;
}

int io_wqe_worker(void *data);
void create_worker_cont(struct callback_head *cb);

void io_init_new_worker(struct io_wq *wq, struct io_worker *worker, struct task_struct *tsk)
{
	tsk->worker_private = worker;
	worker->task = tsk;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		list_add(&worker->free_node, &wq->free_list);
		worker->flags |= IO_WORKER_F_FREE;
		list_add(&worker->all_node, &wq->all_list);
	}
	wake_up_new_task(tsk);
}

bool io_should_retry_thread(long err)
{
	if (fatal_signal_pending(current))
		return false;
	switch (err) {
	case -EAGAIN:
	case -ERESTARTSYS:
	case -ERESTARTNOINTR:
	case -ERESTARTNOHAND:
		return true;
	default:
		return false;
	}
}

void io_worker_cancel_cb(struct io_worker *worker)
{
	struct io_wq *wq = worker->wq;
	struct io_wqe_acct *acct = &wq->acct[worker->create_index];
	atomic_dec(&acct->nr_running);
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		acct->nr_workers--;
	}
	io_worker_ref_put(wq);
	clear_bit_unlock(0, &worker->create_state);
	io_worker_release(worker);
}

bool io_wq_work_match_all(struct io_wq_work *, void *)
{
	return true;
}

bool io_wq_work_match_item(struct io_wq_work *work, void *data)
{
	return work == data;
}

bool io_acct_cancel_pending_work(struct io_wq *wq, struct io_wqe_acct *acct, struct io_cb_cancel_data *match);

void io_cancel_class(struct io_wq *wq, struct io_wqe_acct *acct, void *item)
{
	struct io_cb_cancel_data match = {
		.fn = item ? io_wq_work_match_item : io_wq_work_match_all,
		.data = item,
		.cancel_all = !item,
	};
	while (io_acct_cancel_pending_work(wq, acct, &match))
		if (!match.cancel_all)
			break;
}

// A worker whose thread could not be made and is not tried again: its
// place in the class and its hold on the pool go.  A class left with no
// worker cancels what it holds, as nothing would run it, where the
// caller may run items (not from a kernel worker: the pool's end cancels
// them there).
void io_worker_not_made(struct io_worker *worker, bool cancel_if_last)
{
	struct io_wq *wq = worker->wq;
	struct io_wqe_acct *acct = io_wqe_get_acct(worker);
	atomic_dec(&acct->nr_running);
	bool last;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		acct->nr_workers--;
		last = !acct->nr_workers;
	}
	if (last && cancel_if_last)
		io_cancel_class(wq, acct, nullptr);
	io_worker_ref_put(wq);
	kfree(worker);
}

// A thread refused for a passing reason is asked for again from the
// owner's task work.  The pool may be ending meanwhile: its end then
// waits for this worker's hold on it and runs no more task work, so the
// creation is given up rather than handed to a task that never runs it.
void io_workqueue_create(struct work_struct *work)
{
	struct io_worker *worker = container_of(work, struct io_worker, work);
	struct io_wq *wq = worker->wq;
	if (!test_bit(IO_WQ_BIT_EXIT, &wq->state) && !test_and_set_bit_lock(0, &worker->create_state)) {
		// Holds the pool (and its task) while the creation is handed
		// over: once queued, the worker is the owner's to free.
		atomic_inc(&wq->worker_refs);
		init_task_work(&worker->create_work, create_worker_cont);
		if (!task_work_add(wq->task, &worker->create_work, TWA_SIGNAL)) {
			// The end began after the test above and may have
			// looked for the creation before it was queued.
			if (test_bit(IO_WQ_BIT_EXIT, &wq->state) && task_work_cancel(wq->task, &worker->create_work)) {
				clear_bit_unlock(0, &worker->create_state);
				io_worker_not_made(worker, false);
			}
			io_worker_ref_put(wq);
			return;
		}
		clear_bit_unlock(0, &worker->create_state);
		io_worker_ref_put(wq);
	}
	io_worker_not_made(worker, false);
}

bool create_io_worker(struct io_wq *wq, int index)
{
	struct io_wqe_acct *acct = &wq->acct[index];
	auto *worker = static_cast<struct io_worker *>(kzalloc(sizeof(struct io_worker), GFP_KERNEL));
	if (!worker) {
		atomic_dec(&acct->nr_running);
		{
			ovrin::spin_lock_irqsave_guard lock(wq->lock);
			acct->nr_workers--;
		}
		io_worker_ref_put(wq);
		return false;
	}
	atomic_set(&worker->ref, 1);
	worker->wq = wq;
	spin_lock_init(&worker->lock);
	init_completion(&worker->ref_done);
	INIT_LIST_HEAD(&worker->free_node);
	INIT_LIST_HEAD(&worker->all_node);
	if (index == IO_WQ_ACCT_BOUND)
		worker->flags |= IO_WORKER_F_BOUND;
	worker->create_index = index;
	struct task_struct *tsk = create_io_thread(io_wqe_worker, worker, NUMA_NO_NODE);
	if (!IS_ERR(tsk)) {
		io_init_new_worker(wq, worker, tsk);
		return true;
	}
	if (!io_should_retry_thread(PTR_ERR(tsk))) {
		kfree(worker);
		atomic_dec(&acct->nr_running);
		{
			ovrin::spin_lock_irqsave_guard lock(wq->lock);
			acct->nr_workers--;
		}
		io_worker_ref_put(wq);
		return false;
	}
	INIT_WORK(&worker->work, io_workqueue_create);
	schedule_work(&worker->work);
	return true;
}

void create_worker_cb(struct callback_head *cb)
{
	struct io_worker *worker = container_of(cb, struct io_worker, create_work);
	struct io_wq *wq = worker->wq;
	struct io_wqe_acct *acct = &wq->acct[worker->create_index];
	bool do_create = false;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		if (acct->nr_workers < acct->max_workers) {
			acct->nr_workers++;
			do_create = true;
		}
	}
	if (do_create) {
		create_io_worker(wq, worker->create_index);
	} else {
		atomic_dec(&acct->nr_running);
		io_worker_ref_put(wq);
	}
	clear_bit_unlock(0, &worker->create_state);
	io_worker_release(worker);
}

void create_worker_cont(struct callback_head *cb)
{
	struct io_worker *worker = container_of(cb, struct io_worker, create_work);
	struct io_wq *wq = worker->wq;
	clear_bit_unlock(0, &worker->create_state);
	struct task_struct *tsk = create_io_thread(io_wqe_worker, worker, NUMA_NO_NODE);
	if (!IS_ERR(tsk)) {
		io_init_new_worker(wq, worker, tsk);
		return;
	}
	if (!io_should_retry_thread(PTR_ERR(tsk)) || ++worker->init_retries > WORKER_INIT_LIMIT ||
	    test_bit(IO_WQ_BIT_EXIT, &wq->state)) {
		io_worker_not_made(worker, true);
		return;
	}
	INIT_WORK(&worker->work, io_workqueue_create);
	schedule_work(&worker->work);
}

bool io_queue_worker_create(struct io_worker *worker, struct io_wqe_acct *acct, task_work_func_t func)
{
	struct io_wq *wq = worker->wq;
	if (test_bit(IO_WQ_BIT_EXIT, &wq->state))
		goto fail;
	if (!io_worker_get(worker))
		goto fail;
	if (test_and_set_bit_lock(0, &worker->create_state))
		goto fail_release;
	// Holds the pool while the creation is handed over; the creation
	// itself goes on with the reference the caller took for it.
	atomic_inc(&wq->worker_refs);
	init_task_work(&worker->create_work, func);
	worker->create_index = acct->index;
	if (!task_work_add(wq->task, &worker->create_work, TWA_SIGNAL)) {
		// The pool began exiting meanwhile: take the creation back.
		if (test_bit(IO_WQ_BIT_EXIT, &wq->state) && task_work_cancel(wq->task, &worker->create_work))
			io_worker_cancel_cb(worker);
		io_worker_ref_put(wq);
		return true;
	}
	io_worker_ref_put(wq);
	clear_bit_unlock(0, &worker->create_state);
fail_release:
	io_worker_release(worker);
fail:
	atomic_dec(&acct->nr_running);
	io_worker_ref_put(wq);
	return false;
}

void io_wqe_dec_running(struct io_worker *worker)
{
	if (!(worker->flags & IO_WORKER_F_UP))
		return;
	struct io_wqe_acct *acct = io_wqe_get_acct(worker);
	struct io_wq *wq = worker->wq;
	if (!atomic_dec_and_test(&acct->nr_running))
		return;
	if (!io_acct_run_queue(acct))
		return;
	atomic_inc(&acct->nr_running);
	atomic_inc(&wq->worker_refs);
	io_queue_worker_create(worker, acct, create_worker_cb);
}

void io_wqe_enqueue(struct io_wq *wq, struct io_wq_work *work)
{
	struct io_wqe_acct *acct = io_work_get_acct(wq, work);
	if (test_bit(IO_WQ_BIT_EXIT, &wq->state) || (work->flags & IO_WQ_WORK_CANCEL)) {
		io_run_cancel(work, wq);
		return;
	}
	bool need_worker = false;
	bool reserved = false;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		if (!(work->flags & IO_WQ_WORK_HASHED)) {
			wq_list_add_tail(&work->list, &acct->work_list);
		} else {
			unsigned int hash = io_get_work_hash(work);
			struct io_wq_work *tail = wq->hash_tail[hash];
			wq->hash_tail[hash] = work;
			if (tail)
				wq_list_add_after(&work->list, &tail->list, &acct->work_list);
			else
				wq_list_add_tail(&work->list, &acct->work_list);
		}
		clear_bit(IO_ACCT_STALLED_BIT, &acct->flags);
		bool woken = io_wqe_activate_free_worker(wq, acct);
		need_worker = !woken && ((work->flags & IO_WQ_WORK_CONCURRENT) || !atomic_read(&acct->nr_running));
		if (need_worker) {
			if (!acct->max_workers)
				pr_warn_once("io-wq is not configured for unbound workers");
			if (acct->nr_workers < acct->max_workers) {
				acct->nr_workers++;
				atomic_inc(&acct->nr_running);
				atomic_inc(&wq->worker_refs);
				reserved = true;
			}
		}
	}
	if (!need_worker || (reserved && create_io_worker(wq, acct->index)))
		return;
	// No worker of the class could be made and none exists: nothing
	// would ever run the item.
	bool none;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		none = !acct->nr_workers;
	}
	if (none)
		io_cancel_class(wq, acct, work);
}

bool io_wait_on_hash(struct io_wq *wq, unsigned int hash)
{
	bool ret = false;
	ovrin::spin_lock_irqsave_guard lock(wq->hash->wait.lock);
	if (list_empty(&wq->wait.entry)) {
		__add_wait_queue(&wq->hash->wait, &wq->wait);
		if (!test_bit(int(hash), &wq->hash->map)) {
			__set_current_state(TASK_RUNNING);
			list_del_init(&wq->wait.entry);
			ret = true;
		}
	}
	return ret;
}

// Under wq->lock: the next item the worker may run, the whole run of a
// free bucket at once.
struct io_wq_work *io_get_next_work(struct io_wqe_acct *acct, struct io_worker *worker)
{
	struct io_wq *wq = worker->wq;
	unsigned int stall_hash = UINT_MAX;
	struct io_wq_work_node *prev = nullptr;
	for (struct io_wq_work_node *node = acct->work_list.first; node; prev = node, node = node->next) {
		struct io_wq_work *work = container_of(node, struct io_wq_work, list);
		if (!(work->flags & IO_WQ_WORK_HASHED)) {
			wq_list_cut(&acct->work_list, node, prev);
			return work;
		}
		unsigned int hash = io_get_work_hash(work);
		struct io_wq_work *tail = wq->hash_tail[hash];
		if (!test_and_set_bit(int(hash), &wq->hash->map)) {
			wq->hash_tail[hash] = nullptr;
			wq_list_cut(&acct->work_list, &tail->list, prev);
			return work;
		}
		if (stall_hash == UINT_MAX)
			stall_hash = hash;
		// Skip the rest of this bucket's run.
		node = &tail->list;
	}
	if (stall_hash != UINT_MAX) {
		set_bit(IO_ACCT_STALLED_BIT, &acct->flags);
		spin_unlock_irq(&wq->lock);
		bool unstalled = io_wait_on_hash(wq, stall_hash);
		spin_lock_irq(&wq->lock);
		if (unstalled) {
			clear_bit(IO_ACCT_STALLED_BIT, &acct->flags);
			if (waitqueue_active(&wq->hash->wait))
				wake_up(&wq->hash->wait);
		}
	}
	return nullptr;
}

void io_assign_current_work(struct io_worker *worker, struct io_wq_work *work)
{
	if (work) {
		io_flush_signals();
		cond_resched();
	}
	ovrin::spin_lock_guard lock(worker->lock);
	worker->cur_work = work;
}

// Called with wq->lock held (interrupts off); returns with it dropped.
void io_worker_handle_work(struct io_worker *worker)
{
	struct io_wqe_acct *acct = io_wqe_get_acct(worker);
	struct io_wq *wq = worker->wq;
	bool do_kill = test_bit(IO_WQ_BIT_EXIT, &wq->state);
	for (;;) {
		struct io_wq_work *work = io_get_next_work(acct, worker);
		if (work && (worker->flags & IO_WORKER_F_FREE)) {
			worker->flags &= ~IO_WORKER_F_FREE;
			list_del_init(&worker->free_node);
		}
		spin_unlock_irq(&wq->lock);
		if (!work)
			break;
		io_assign_current_work(worker, work);
		__set_current_state(TASK_RUNNING);
		for (;;) {
			unsigned int hash = (work->flags & IO_WQ_WORK_HASHED) ? io_get_work_hash(work) : UINT_MAX;
			struct io_wq_work *next_hashed = wq_next_work(work);
			if (do_kill && (work->flags & IO_WQ_WORK_UNBOUND))
				work->flags |= IO_WQ_WORK_CANCEL;
			wq->do_work(work);
			io_assign_current_work(worker, nullptr);
			struct io_wq_work *linked = wq->free_work(work);
			work = next_hashed;
			if (!work && linked && !(linked->flags & IO_WQ_WORK_HASHED)) {
				work = linked;
				linked = nullptr;
			}
			io_assign_current_work(worker, work);
			if (linked)
				io_wqe_enqueue(wq, linked);
			if (hash != UINT_MAX && !next_hashed) {
				// The end of a bucket's run frees the bucket.
				{
					ovrin::spin_lock_irqsave_guard lock(wq->hash->wait.lock);
					clear_bit(int(hash), &wq->hash->map);
					clear_bit(IO_ACCT_STALLED_BIT, &acct->flags);
				}
				if (waitqueue_active(&wq->hash->wait))
					wake_up(&wq->hash->wait);
			}
			if (!work)
				break;
		}
		spin_lock_irq(&wq->lock);
	}
}

void io_worker_exit(struct io_worker *worker)
{
	struct io_wq *wq = worker->wq;
	auto mine = [](struct callback_head *cb, void *data) {
		return cb->func == create_worker_cb && container_of(cb, struct io_worker, create_work) == data;
	};
	while (struct callback_head *cb = task_work_cancel_match(wq->task, mine, worker))
		io_worker_cancel_cb(container_of(cb, struct io_worker, create_work));
	io_worker_release(worker);
	wait_for_completion(&worker->ref_done);
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		if (worker->flags & IO_WORKER_F_FREE)
			list_del_init(&worker->free_node);
		list_del_init(&worker->all_node);
		if (worker->flags & IO_WORKER_F_RUNNING)
			atomic_dec(&io_wqe_get_acct(worker)->nr_running);
		worker->flags = 0;
		current->flags &= ~PF_IO_WORKER;
		current->worker_private = nullptr;
	}
	kfree(worker);
	io_worker_ref_put(wq);
}

int io_wqe_worker(void *data)
{
	auto *worker = static_cast<struct io_worker *>(data);
	struct io_wqe_acct *acct = io_wqe_get_acct(worker);
	struct io_wq *wq = worker->wq;
	bool last_timeout = false;
	worker->flags |= IO_WORKER_F_UP | IO_WORKER_F_RUNNING;
	char name[16];
	snprintf(name, sizeof(name), "iou-wrk-%d", wq->task->pid);
	set_task_comm(current, name);
	while (!test_bit(IO_WQ_BIT_EXIT, &wq->state)) {
		set_current_state(TASK_INTERRUPTIBLE);
		spin_lock_irq(&wq->lock);
		if (io_acct_run_queue(acct)) {
			io_worker_handle_work(worker);
			continue;
		}
		// Past an idle timeout the worker leaves, unless it is the
		// last of its class.
		if (last_timeout && acct->nr_workers > 1) {
			acct->nr_workers--;
			spin_unlock_irq(&wq->lock);
			__set_current_state(TASK_RUNNING);
			break;
		}
		last_timeout = false;
		if (!(worker->flags & IO_WORKER_F_FREE)) {
			worker->flags |= IO_WORKER_F_FREE;
			list_add(&worker->free_node, &wq->free_list);
		}
		spin_unlock_irq(&wq->lock);
		if (io_flush_signals())
			continue;
		long left = schedule_timeout(WORKER_IDLE_TIMEOUT);
		if (signal_pending(current)) {
			struct ksignal ksig = {};
			if (!get_signal(&ksig) && ksig.sig <= 0)
				continue;
			break;
		}
		last_timeout = !left;
	}
	if (test_bit(IO_WQ_BIT_EXIT, &wq->state)) {
		spin_lock_irq(&wq->lock);
		io_worker_handle_work(worker);
	}
	io_worker_exit(worker);
	do_exit(0);
}

bool io_wq_for_each_worker(struct io_wq *wq, bool (*func)(struct io_worker *, void *), void *data)
{
	ovrin::spin_lock_irqsave_guard lock(wq->lock);
	struct io_worker *worker;
	list_for_each_entry(worker, &wq->all_list, all_node) {
		if (io_worker_get(worker)) {
			bool ret = worker->task ? func(worker, data) : false;
			io_worker_release(worker);
			if (ret)
				return true;
		}
	}
	return false;
}

bool io_wq_worker_wake(struct io_worker *worker, void *)
{
	io_notify_worker(worker->task);
	return false;
}

void io_wqe_remove_pending(struct io_wq *wq, struct io_wqe_acct *acct, struct io_wq_work *work,
			   struct io_wq_work_node *prev)
{
	unsigned int hash = io_get_work_hash(work);
	if ((work->flags & IO_WQ_WORK_HASHED) && wq->hash_tail[hash] == work) {
		struct io_wq_work *prev_work = prev ? container_of(prev, struct io_wq_work, list) : nullptr;
		if (prev_work && io_get_work_hash(prev_work) == hash && (prev_work->flags & IO_WQ_WORK_HASHED))
			wq->hash_tail[hash] = prev_work;
		else
			wq->hash_tail[hash] = nullptr;
	}
	wq_list_cut(&acct->work_list, &work->list, prev);
}

bool io_acct_cancel_pending_work(struct io_wq *wq, struct io_wqe_acct *acct, struct io_cb_cancel_data *match)
{
	struct io_wq_work *found = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		struct io_wq_work_node *prev = nullptr;
		for (struct io_wq_work_node *node = acct->work_list.first; node; prev = node, node = node->next) {
			struct io_wq_work *work = container_of(node, struct io_wq_work, list);
			if (!match->fn(work, match->data))
				continue;
			io_wqe_remove_pending(wq, acct, work, prev);
			found = work;
			break;
		}
	}
	if (!found)
		return false;
	io_run_cancel(found, wq);
	match->nr_pending++;
	return true;
}

bool io_wq_worker_cancel(struct io_worker *worker, void *data)
{
	auto *match = static_cast<struct io_cb_cancel_data *>(data);
	ovrin::spin_lock_guard lock(worker->lock);
	if (worker->cur_work && match->fn(worker->cur_work, match->data)) {
		// What the interrupted item reports is a cancellation.
		worker->cur_work->flags |= IO_WQ_WORK_CANCEL;
		io_notify_worker(worker->task);
		match->nr_running++;
	}
	return match->nr_running && !match->cancel_all;
}

} // namespace

extern "C" {

void io_wq_worker_running(struct task_struct *tsk)
{
	auto *worker = static_cast<struct io_worker *>(tsk->worker_private);
	if (!worker || !(worker->flags & IO_WORKER_F_UP) || (worker->flags & IO_WORKER_F_RUNNING))
		return;
	worker->flags |= IO_WORKER_F_RUNNING;
	atomic_inc(&io_wqe_get_acct(worker)->nr_running);
}

void io_wq_worker_sleeping(struct task_struct *tsk)
{
	auto *worker = static_cast<struct io_worker *>(tsk->worker_private);
	if (!worker || !(worker->flags & IO_WORKER_F_UP) || !(worker->flags & IO_WORKER_F_RUNNING))
		return;
	worker->flags &= ~IO_WORKER_F_RUNNING;
	io_wqe_dec_running(worker);
}

struct io_wq *io_wq_create(unsigned int bounded, struct io_wq_data *data)
{
	if (WARN_ON_ONCE(!data->free_work || !data->do_work) || WARN_ON_ONCE(!bounded))
		return static_cast<struct io_wq *>(ERR_PTR(-EINVAL));
	auto *wq = static_cast<struct io_wq *>(kzalloc(sizeof(struct io_wq), GFP_KERNEL));
	if (!wq)
		return static_cast<struct io_wq *>(ERR_PTR(-ENOMEM));
	int ret = cpuhp_state_add_instance_nocalls(io_wq_online, &wq->cpuhp_node);
	if (ret) {
		kfree(wq);
		return static_cast<struct io_wq *>(ERR_PTR(ret));
	}
	cpumask_copy(&wq->cpu_mask, cpu_possible_mask);
	atomic_inc(&data->hash->refs);
	wq->hash = data->hash;
	wq->free_work = data->free_work;
	wq->do_work = data->do_work;
	spin_lock_init(&wq->lock);
	wq->acct[IO_WQ_ACCT_BOUND].max_workers = bounded;
	wq->acct[IO_WQ_ACCT_UNBOUND].max_workers = unsigned(task_rlimit(current, RLIMIT_NPROC));
	for (int i = 0; i < IO_WQ_ACCT_NR; i++)
		wq->acct[i].index = i;
	INIT_LIST_HEAD(&wq->free_list);
	INIT_LIST_HEAD(&wq->all_list);
	init_waitqueue_func_entry(&wq->wait, [](struct wait_queue_entry *wait, unsigned int, int, void *) {
		struct io_wq *owner = container_of(wait, struct io_wq, wait);
		list_del_init(&wait->entry);
		for (int i = 0; i < IO_WQ_ACCT_NR; i++) {
			struct io_wqe_acct *acct = &owner->acct[i];
			if (test_and_clear_bit(IO_ACCT_STALLED_BIT, &acct->flags)) {
				ovrin::spin_lock_guard lock(owner->lock);
				io_wqe_activate_free_worker(owner, acct);
			}
		}
		return 1;
	});
	INIT_LIST_HEAD(&wq->wait.entry);
	wq->task = get_task_struct(data->task);
	atomic_set(&wq->worker_refs, 1);
	init_completion(&wq->worker_done);
	return wq;
}

void io_wq_enqueue(struct io_wq *wq, struct io_wq_work *work)
{
	io_wqe_enqueue(wq, work);
}

void io_wq_hash_work(struct io_wq_work *work, void *val)
{
	unsigned int bit = (u32(uintptr_t(val)) * 0x61c88647U) >> 27;
	work->flags |= IO_WQ_WORK_HASHED | (bit << IO_WQ_HASH_SHIFT);
}

enum io_wq_cancel io_wq_cancel_cb(struct io_wq *wq, work_cancel_fn *cancel, void *data, bool cancel_all)
{
	struct io_cb_cancel_data match = {.fn = cancel, .data = data, .cancel_all = cancel_all};
	for (int i = 0; i < IO_WQ_ACCT_NR; i++) {
		while (io_acct_cancel_pending_work(wq, &wq->acct[i], &match))
			if (!cancel_all)
				break;
		if (match.nr_pending && !cancel_all)
			return IO_WQ_CANCEL_OK;
	}
	io_wq_for_each_worker(wq, io_wq_worker_cancel, &match);
	if (match.nr_running)
		return IO_WQ_CANCEL_RUNNING;
	if (match.nr_pending)
		return IO_WQ_CANCEL_OK;
	return IO_WQ_CANCEL_NOTFOUND;
}

void io_wq_exit_start(struct io_wq *wq)
{
	set_bit(IO_WQ_BIT_EXIT, &wq->state);
}

void io_wq_put_hash(struct io_wq_hash *hash)
{
	if (atomic_dec_and_test(&hash->refs))
		kfree(hash);
}

void io_wq_put_and_exit(struct io_wq *wq)
{
	WARN_ON_ONCE(!test_bit(IO_WQ_BIT_EXIT, &wq->state));
	if (wq->task) {
		struct callback_head *cb;
		while ((cb = task_work_cancel_func(wq->task, create_worker_cb)) != nullptr)
			io_worker_cancel_cb(container_of(cb, struct io_worker, create_work));
		while ((cb = task_work_cancel_func(wq->task, create_worker_cont)) != nullptr)
			io_worker_not_made(container_of(cb, struct io_worker, create_work), false);
		io_wq_for_each_worker(wq, io_wq_worker_wake, nullptr);
		io_worker_ref_put(wq);
		wait_for_completion(&wq->worker_done);
		{
			ovrin::spin_lock_irqsave_guard lock(wq->hash->wait.lock);
			list_del_init(&wq->wait.entry);
		}
		put_task_struct(wq->task);
		wq->task = nullptr;
	}
	struct io_cb_cancel_data match = {.fn = io_wq_work_match_all, .cancel_all = true};
	for (int i = 0; i < IO_WQ_ACCT_NR; i++)
		while (io_acct_cancel_pending_work(wq, &wq->acct[i], &match)) {
		}
	cpuhp_state_remove_instance_nocalls(io_wq_online, &wq->cpuhp_node);
	io_wq_put_hash(wq->hash);
	kfree(wq);
}

int io_wq_max_workers(struct io_wq *wq, int *new_count)
{
	unsigned long limit = task_rlimit(current, RLIMIT_NPROC);
	for (int i = 0; i < IO_WQ_ACCT_NR; i++)
		if (unsigned(new_count[i]) > limit)
			new_count[i] = int(limit);
	int prev[IO_WQ_ACCT_NR];
	{
		ovrin::spin_lock_irqsave_guard lock(wq->lock);
		for (int i = 0; i < IO_WQ_ACCT_NR; i++) {
			struct io_wqe_acct *acct = &wq->acct[i];
			prev[i] = int(acct->max_workers) < 0 ? 0 : int(acct->max_workers);
			if (new_count[i])
				acct->max_workers = unsigned(new_count[i]);
		}
	}
	for (int i = 0; i < IO_WQ_ACCT_NR; i++)
		new_count[i] = prev[i];
	return 0;
}

bool io_wq_worker_stopped(void)
{
	auto *worker = static_cast<struct io_worker *>(current->worker_private);
	if (WARN_ON_ONCE(!(current->flags & PF_IO_WORKER) || !worker))
		return true;
	return test_bit(IO_WQ_BIT_EXIT, &worker->wq->state);
}

} // extern "C"

namespace {

int io_wq_cpu_set(unsigned int cpu, struct hlist_node *node, bool online)
{
	struct io_wq *wq = hlist_entry(node, struct io_wq, cpuhp_node);
	ovrin::spin_lock_irqsave_guard lock(wq->lock);
	if (online)
		cpumask_set_cpu(cpu, &wq->cpu_mask);
	else
		cpumask_clear_cpu(cpu, &wq->cpu_mask);
	return 0;
}

} // namespace

extern "C" int __init io_wq_init(void)
{
	int ret = cpuhp_setup_state_multi(
		CPUHP_AP_ONLINE_DYN, "io-wq/online",
		[](unsigned int cpu, struct hlist_node *node) { return io_wq_cpu_set(cpu, node, true); },
		[](unsigned int cpu, struct hlist_node *node) { return io_wq_cpu_set(cpu, node, false); });
	if (ret < 0)
		return ret;
	io_wq_online = ret;
	return 0;
}
subsys_initcall(io_wq_init);
