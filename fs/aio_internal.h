// What asynchronous I/O's contexts and requests share: the ring's
// layout, a context, the request records of each kind, and the calls the
// request kinds (aio_submit.cpp) make on the context (aio.cpp).
#pragma once

#include <ovrin/aio.h>
#include <ovrin/completion.h>
#include <ovrin/fs.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/poll.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/aio_abi.h>

constexpr unsigned int AIO_RING_MAGIC = 0xa10a10a1;
constexpr unsigned int AIO_RING_COMPAT_FEATURES = 1;
constexpr unsigned int AIO_RING_INCOMPAT_FEATURES = 0;
constexpr unsigned int AIO_RING_PAGES = 8;
constexpr unsigned int AIO_EVENTS_PER_PAGE = PAGE_SIZE / sizeof(struct io_event);
constexpr unsigned int AIO_EVENTS_OFFSET = 1; // the header's slot

// The header at the start of the ring, 32 bytes.
struct aio_ring {
	unsigned int id;
	unsigned int nr;
	unsigned int head;
	unsigned int tail;
	unsigned int magic;
	unsigned int compat_features;
	unsigned int incompat_features;
	unsigned int header_length;
	struct io_event io_events[];
};
static_assert(sizeof(struct aio_ring) == 32, "ring header");

// Request flags a read or write carries beyond the file's own.
constexpr int IOCB_EVENTFD_BIT = 0x10000;
constexpr int IOCB_WRITE_BIT = 0x40000;
constexpr int IOCB_AIO_RW = 0x800000;
constexpr int RWF_SUPPORTED = RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_NOWAIT | RWF_APPEND;

struct ctx_rq_wait {
	struct completion comp;
	atomic_t count;
};

struct kioctx {
	// The table, each lookup and io_setup hold one; killed and drained,
	// it cancels what is outstanding.
	struct percpu_ref users;
	atomic_t dead;
	// One per outstanding request, plus the context's own.
	struct percpu_ref reqs;
	unsigned long user_id;
	unsigned int reqs_cached; // the one CPU's cache of slots
	unsigned int req_batch;
	unsigned int max_reqs;
	unsigned int nr_events;
	unsigned long mmap_base;
	unsigned long mmap_size;
	struct page **ring_pages;
	long nr_pages;
	struct rcu_work free_rwork;
	struct ctx_rq_wait *rq_wait;
	atomic_t reqs_available;
	spinlock_t ctx_lock;
	struct list_head active_reqs;
	struct mutex ring_lock;
	wait_queue_head_t wait;
	spinlock_t completion_lock;
	unsigned int tail;
	unsigned int completed_events;
	struct page *internal_pages[AIO_RING_PAGES];
	struct file *aio_ring_file;
	unsigned int id;
};

struct kioctx_table {
	struct callback_head rcu;
	unsigned int nr;
	struct kioctx *table[];
};

struct fsync_iocb {
	struct file *file;
	struct work_struct work;
	bool datasync;
	const struct cred *creds;
};

struct poll_iocb {
	struct file *file;
	struct wait_queue_head *head;
	__poll_t events;
	bool cancelled;
	bool work_scheduled;
	bool work_need_resched;
	struct wait_queue_entry wait;
	struct work_struct work;
};

struct aio_kiocb {
	union {
		struct file *ki_filp;
		struct kiocb rw;
		struct fsync_iocb fsync;
		struct poll_iocb poll;
	};
	struct kioctx *ki_ctx;
	int (*ki_cancel)(struct kiocb *iocb);
	struct io_event ki_res;
	struct list_head ki_list;
	refcount_t ki_refcnt;
	struct eventfd_ctx *ki_eventfd;
};

__BEGIN_DECLS
// aio.cpp: the slots, the requests' life and the submission.
void put_reqs_available(struct kioctx *ctx, unsigned int nr);
void iocb_destroy(struct aio_kiocb *iocb);
// Each request publishes exactly one event, when both the submitter's
// and the completion's references are gone.
void iocb_put(struct aio_kiocb *iocb);
struct aio_kiocb *aio_get_req(struct kioctx *ctx);
// aio_submit.cpp
int io_submit_one(struct kioctx *ctx, user_ptr<struct iocb> user_iocb);
__END_DECLS
