// Asynchronous I/O workers: a pool of threads of the submitting process
// that run work items which would block.  Items are bounded (regular
// files, block I/O: limited by a caller-given count) or unbounded (pipes,
// sockets: limited by the process limit); items hashed to one bucket run
// one at a time, in order.  The scheduler tells the pool when one of its
// workers blocks and runs again, so that another can take over.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/wait.h>

struct task_struct;

enum : unsigned int {
	IO_WQ_WORK_CANCEL = 0x1,
	IO_WQ_WORK_HASHED = 0x2,
	IO_WQ_WORK_UNBOUND = 0x4,
	IO_WQ_WORK_CONCURRENT = 0x10,
	IO_WQ_HASH_SHIFT = 24,
};

enum io_wq_cancel {
	IO_WQ_CANCEL_OK = 0,
	IO_WQ_CANCEL_RUNNING = 1,
	IO_WQ_CANCEL_NOTFOUND = 2,
};

struct io_wq_work_node {
	struct io_wq_work_node *next;
};

struct io_wq_work_list {
	struct io_wq_work_node *first;
	struct io_wq_work_node *last;
};

struct io_wq_work {
	struct io_wq_work_node list;
	unsigned int flags;
};

// Shared by the pools of one io_uring instance: bit n of map is set
// while some worker runs an item of bucket n.
struct io_wq_hash {
	atomic_t refs;
	unsigned long map;
	struct wait_queue_head wait;
};

typedef struct io_wq_work *(free_work_fn)(struct io_wq_work *);
typedef void(io_wq_work_fn)(struct io_wq_work *);

struct io_wq_data {
	struct io_wq_hash *hash;
	struct task_struct *task;
	io_wq_work_fn *do_work;
	free_work_fn *free_work;
};

struct io_wq;
typedef bool(work_cancel_fn)(struct io_wq_work *, void *);

inline unsigned int io_get_work_hash(const struct io_wq_work *work)
{
	return work->flags >> IO_WQ_HASH_SHIFT;
}

__BEGIN_DECLS
void io_wq_worker_sleeping(struct task_struct *tsk);
void io_wq_worker_running(struct task_struct *tsk);

struct io_wq *io_wq_create(unsigned int bounded, struct io_wq_data *data);
void io_wq_enqueue(struct io_wq *wq, struct io_wq_work *work);
void io_wq_hash_work(struct io_wq_work *work, void *val);
enum io_wq_cancel io_wq_cancel_cb(struct io_wq *wq, work_cancel_fn *cancel, void *data, bool cancel_all);
void io_wq_exit_start(struct io_wq *wq);
void io_wq_put_and_exit(struct io_wq *wq);
int io_wq_max_workers(struct io_wq *wq, int *new_count);
bool io_wq_worker_stopped(void);
// Registers the CPU hot-plug state "io-wq/online" the pools join.
int io_wq_init(void);
void io_wq_put_hash(struct io_wq_hash *hash);
__END_DECLS
