// io_uring's own records: the ring memory as the kernel sees it, the
// instance, requests and the per-task context, and the helpers the
// set-up, submission, completion and opcode files share.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/blkdev.h>
#include <ovrin/bvec.h>
#include <ovrin/hrtimer.h>
#include <ovrin/io_wq.h>
#include <ovrin/list.h>
#include <ovrin/llist.h>
#include <ovrin/mutex.h>
#include <ovrin/pagemap.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <ovrin/xarray.h>
#include <uapi/ovrin/io_uring.h>

struct cred;
struct eventfd_ctx;
struct filename;
struct mm_struct;
struct page;
struct task_struct;
struct user_struct;

static_assert(sizeof(struct io_uring_sqe) == 64, "SQE");
static_assert(offsetof(struct io_uring_sqe, user_data) == 32, "SQE user_data");
static_assert(offsetof(struct io_uring_sqe, buf_index) == 40, "SQE buf_index");
static_assert(offsetof(struct io_uring_sqe, personality) == 42, "SQE personality");
static_assert(offsetof(struct io_uring_sqe, splice_fd_in) == 44, "SQE splice_fd_in");
static_assert(sizeof(struct io_uring_cqe) == 16, "CQE");
static_assert(sizeof(struct io_uring_params) == 120, "params");
static_assert(offsetof(struct io_uring_params, sq_off) == 40, "params sq_off");
static_assert(offsetof(struct io_uring_params, cq_off) == 80, "params cq_off");
static_assert(sizeof(struct io_uring_getevents_arg) == 24, "getevents arg");
static_assert(sizeof(struct io_uring_probe) == 16, "probe");
static_assert(sizeof(struct io_uring_probe_op) == 8, "probe op");
static_assert(sizeof(struct io_uring_restriction) == 16, "restriction");
static_assert(sizeof(struct io_uring_rsrc_register) == 32, "rsrc register");
static_assert(sizeof(struct io_uring_rsrc_update2) == 32, "rsrc update2");
static_assert(offsetof(struct io_uring_rsrc_update2, nr) == 24, "rsrc update2 nr");

// The ring memory's header: both rings' head and tail words first, then
// what set-up writes once, then the counters and flags, then the CQEs.
struct io_uring_ring_words {
	u32 head;
	u32 tail;
};

struct io_rings {
	struct io_uring_ring_words sq, cq;
	u32 sq_ring_mask, cq_ring_mask;
	u32 sq_ring_entries, cq_ring_entries;
	u32 sq_dropped;
	u32 sq_flags;
	u32 cq_flags;
	u32 cq_overflow;
	struct io_uring_cqe cqes[];
};
static_assert(offsetof(struct io_rings, cq.tail) == IORING_RING_CQ_TAIL, "ring CQ tail");
static_assert(offsetof(struct io_rings, sq_dropped) == IORING_RING_SQ_DROPPED, "ring dropped");
static_assert(offsetof(struct io_rings, cq_overflow) == IORING_RING_CQ_OVERFLOW, "ring overflow");
static_assert(offsetof(struct io_rings, cqes) == IORING_RING_CQES, "ring CQEs");

constexpr u32 IO_RINGS_HEADER = IORING_RING_CQES;
constexpr u32 IO_SQE_FLAGS_VALID = 0x3f;
constexpr u32 IO_SETUP_FLAGS_VALID = 0x7f;
constexpr u32 IO_ENTER_FLAGS_VALID = 0xf;
constexpr u32 IO_FEATURES = 0x7ff;
constexpr unsigned int IO_COMPL_BATCH = 32;
constexpr unsigned int IO_REQ_ALLOC_BATCH = 8;

// Issue flags of the opcodes' issue operations.
enum io_uring_cmd_flags : unsigned int {
	IO_URING_F_NONBLOCK = 1,
	IO_URING_F_COMPLETE_DEFER = 2,
};

// Request flags: the SQE's six flag bits first, as they stand.
enum : u32 {
	REQ_F_FIXED_FILE = 1U << 0,
	REQ_F_IO_DRAIN = 1U << 1,
	REQ_F_LINK = 1U << 2,
	REQ_F_HARDLINK = 1U << 3,
	REQ_F_FORCE_ASYNC = 1U << 4,
	REQ_F_BUFFER_SELECT = 1U << 5,
	REQ_F_FAIL = 1U << 8,
	REQ_F_INFLIGHT = 1U << 9,
	REQ_F_CUR_POS = 1U << 10,
	REQ_F_NOWAIT = 1U << 11,
	REQ_F_LINK_TIMEOUT = 1U << 12,
	REQ_F_NEED_CLEANUP = 1U << 13,
	REQ_F_POLLED = 1U << 14,
	REQ_F_BUFFER_SELECTED = 1U << 15,
	REQ_F_COMPLETE_INLINE = 1U << 16,
	REQ_F_REISSUE = 1U << 17,
	REQ_F_CREDS = 1U << 18,
	REQ_F_REFCOUNT = 1U << 19,
	REQ_F_ARM_LTIMEOUT = 1U << 20,
	REQ_F_PARTIAL_IO = 1U << 21,
	REQ_F_NOWAIT_READ = 1U << 22,
	REQ_F_NOWAIT_WRITE = 1U << 23,
	REQ_F_ISREG = 1U << 24,
};

constexpr u32 IO_REQ_CLEAN_FLAGS =
	REQ_F_BUFFER_SELECTED | REQ_F_NEED_CLEANUP | REQ_F_POLLED | REQ_F_INFLIGHT | REQ_F_CREDS;

struct io_ring_ctx;
struct io_kiocb;

// Registered resources.  A table (files or buffers) with its tags; a
// node, current while requests take references on it, retired when a
// slot is replaced, its queued entries released once it drains.
struct io_mapped_ubuf {
	u64 ubuf;
	u64 ubuf_end;
	unsigned int nr_bvecs;
	unsigned long acct_pages;
	struct bio_vec bvec[];
};

struct io_rsrc_put {
	struct list_head list;
	u64 tag;
	void *rsrc;
};

struct io_rsrc_data {
	struct io_ring_ctx *ctx;
	u64 *tags;
	unsigned int nr;
	void (*do_put)(struct io_ring_ctx *ctx, struct io_rsrc_put *prsrc);
	atomic_t refs;
	struct completion done;
	bool quiesce;
};

struct io_rsrc_node {
	struct percpu_ref refs;
	struct list_head node;
	struct list_head rsrc_list;
	struct io_rsrc_data *rsrc_data;
	struct llist_node llist;
	bool done;
};

// A registered-file slot: the file with its non-blocking bits below.
constexpr unsigned long FFS_ASYNC_READ = 0x1;
constexpr unsigned long FFS_ASYNC_WRITE = 0x2;
constexpr unsigned long FFS_MASK = ~(FFS_ASYNC_READ | FFS_ASYNC_WRITE);

// What a restricted instance still allows, from its registration until
// the ring is enabled, and then for good.
struct io_restriction {
	unsigned long register_op[1];
	unsigned long sqe_op[2];
	u8 sqe_flags_allowed;
	u8 sqe_flags_required;
	bool registered;
};

// A request's task work: the function run in its task, and the link in
// the task's list (or in the instance's fallback list).
struct io_task_work {
	union {
		struct io_kiocb *next;
		struct llist_node fallback_node;
	};
	void (*func)(struct io_kiocb *req, bool *locked);
};

// addr and len: what is still to move; bytes_done: what earlier
// attempts of a read moved; wpq: the entry a buffered read queues on a
// page under read-in (kiocb.ki_waitq while IOCB_WAITQ is set), whose
// wake-up issues the read again.
struct io_rw {
	struct kiocb kiocb;
	u64 addr;
	u64 len;
	u32 bytes_done;
	struct wait_page_queue wpq;
};

struct io_completion {
	struct file *file;
	u32 cflags;
};

// TIMEOUT: a completion count (0: a pure timer) and its place in the
// instance's timeout_list.
struct io_timeout {
	struct file *file;
	u32 off;
	u32 target_seq;
	struct list_head list;
	// LINK_TIMEOUT: the request it guards, and the one its timer took.
	struct io_kiocb *head;
	struct io_kiocb *prev;
};

struct io_timeout_rem {
	struct file *file;
	u64 addr;
	struct timespec64 ts;
	u32 flags;
};

struct io_cancel {
	struct file *file;
	u64 addr;
};

// A poll entry on one of a file's wait queues (POLL_ADD's own, or the
// readiness poll of a request that would block).
struct io_poll_iocb {
	struct file *file;
	struct wait_queue_head *head;
	u32 events;
	int retries;
	struct wait_queue_entry wait;
};

struct async_poll {
	struct io_poll_iocb poll;
	struct io_poll_iocb *double_poll;
};

struct io_poll_update {
	struct file *file;
	u64 old_user_data;
	u64 new_user_data;
	u32 events;
	bool update_events;
	bool update_user_data;
};

// The other opcodes' arguments, read at preparation.
struct io_sync {
	struct file *file;
	s64 len;
	s64 off;
	int flags;
	int mode;
};

struct io_close {
	struct file *file;
	int fd;
	u32 file_slot;
};

struct io_rsrc_update {
	struct file *file;
	u64 arg;
	u32 nr_args;
	u32 offset;
};

struct io_fadvise {
	struct file *file;
	u64 offset;
	u32 len;
	u32 advice;
};

struct io_epoll {
	struct file *file;
	int epfd;
	int op;
	int fd;
	u32 events;
	u64 data;
};

struct io_splice {
	struct file *file_out;
	s64 off_out;
	s64 off_in;
	u64 len;
	int splice_fd_in;
	u32 flags;
};

struct io_statx {
	struct file *file;
	int dfd;
	u32 mask;
	u32 flags;
	u64 filename;
	u64 buffer;
};

struct io_shutdown {
	struct file *file;
	int how;
};

struct io_open {
	struct file *file;
	int dfd;
	u32 file_slot;
	struct filename *filename;
	u64 flags;
	u64 mode;
	u64 resolve;
};

// SEND and RECV: buf is the data; SENDMSG and RECVMSG: the user's
// message header, whose control pointer a send keeps in msg_control so
// that a retry starts from it again.  A receive with buffer select takes
// a buffer of group bgid, at most len bytes of it (RECVMSG: the length
// of the header's one vector).
struct io_sr_msg {
	struct file *file;
	u64 buf;
	int msg_flags;
	u16 bgid;
	size_t len;
	size_t done_io;
	unsigned long msg_control;
};

struct io_accept {
	struct file *file;
	u64 addr;
	u64 addr_len;
	int flags;
	u32 file_slot;
	unsigned long nofile;
};

struct io_connect {
	struct file *file;
	u64 addr;
	int addr_len;
};

struct io_rename {
	struct file *file;
	int old_dfd;
	int new_dfd;
	struct filename *oldpath;
	struct filename *newpath;
	int flags;
};

struct io_unlink {
	struct file *file;
	int dfd;
	int flags;
	struct filename *filename;
};

// A provided buffer; a group is its first buffer, the others on its list.
struct io_buffer {
	struct list_head list;
	u64 addr;
	u32 len;
	u16 bid;
};

struct io_provide_buf {
	struct file *file;
	u64 addr;
	u32 len;
	u32 bgid;
	u16 nbufs;
	u16 bid;
};

struct io_kiocb {
	union {
		struct file *file;
		struct io_rw rw;
		struct io_completion compl_;
		struct io_timeout timeout;
		struct io_timeout_rem timeout_rem;
		struct io_cancel cancel;
		struct io_provide_buf pbuf;
		struct io_poll_iocb poll;
		struct io_poll_update poll_update;
		struct io_sync sync;
		struct io_close close;
		struct io_rsrc_update rsrc_update;
		struct io_fadvise fadvise;
		struct io_epoll epoll;
		struct io_splice splice;
		struct io_statx statx;
		struct io_shutdown shutdown;
		struct io_sr_msg sr_msg;
		struct io_accept accept;
		struct io_connect connect;
		struct io_open open;
		struct io_rename rename;
		struct io_unlink unlink;
	};
	void *async_data;
	u8 opcode;
	u8 iopoll_completed;
	u16 buf_index;
	u32 result;
	struct io_ring_ctx *ctx;
	u32 flags;
	atomic_t refs;
	struct task_struct *task;
	u64 user_data;
	struct io_kiocb *link;
	struct percpu_ref *fixed_rsrc_refs;
	struct list_head inflight_entry;
	struct io_task_work io_task_work;
	struct io_wq_work work;
	const struct cred *creds;
	struct io_mapped_ubuf *imu;
	struct io_buffer *kbuf;
	struct hlist_node hash_node;
	struct async_poll *apoll;
	atomic_t poll_refs;
};

// A drained request waiting for the completions before it.
struct io_defer_entry {
	struct list_head list;
	struct io_kiocb *req;
	u32 seq;
};

struct io_overflow_cqe {
	struct io_uring_cqe cqe;
	struct list_head list;
};

struct io_submit_link {
	struct io_kiocb *head;
	struct io_kiocb *last;
};

// What one submission call batches; touched only under uring_lock.
struct io_submit_state {
	// The block I/O of a call's pluggable requests, batched.
	struct blk_plug plug;
	bool plug_started;
	struct io_submit_link link;
	struct io_kiocb *reqs[IO_COMPL_BATCH];
	unsigned int free_reqs;
	struct io_kiocb *compl_reqs[IO_COMPL_BATCH];
	unsigned int compl_nr;
	struct list_head free_list;
	unsigned int ios_left;
};

// One instance.  uring_lock guards submission, the request caches and
// the defer list; completion_lock guards the CQ side (CQE slots, the
// overflow list, locked_free_list) and is never taken in interrupts.
struct io_ring_ctx {
	struct percpu_ref refs;
	struct io_rings *rings;
	u32 flags;
	bool compat : 1;
	bool drain_next : 1;
	bool eventfd_async : 1;
	bool restricted : 1;
	bool off_timeout_used : 1;
	bool drain_active : 1;

	struct mutex uring_lock;
	u32 *sq_array;
	struct io_uring_sqe *sq_sqes;
	u32 cached_sq_head;
	u32 sq_entries;
	struct list_head defer_list;
	struct io_submit_state submit_state;
	struct list_head timeout_list;
	// Polled transfers issued and not yet reaped (uring_lock).
	struct list_head iopoll_list;
	struct list_head ltimeout_list;
	struct list_head cq_overflow_list;
	struct xarray personalities;
	u32 pers_next;
	struct xarray io_buffers;

	struct list_head locked_free_list;
	unsigned int locked_free_nr;
	const struct cred *sq_creds;
	struct io_sq_data *sq_data;
	struct wait_queue_head sqo_sq_wait;
	struct list_head sqd_list;
	unsigned int sq_thread_idle;
	unsigned long check_cq_overflow;

	u32 cached_cq_tail;
	u32 cq_entries;
	struct eventfd_ctx *cq_ev_fd;
	struct wait_queue_head poll_wait;
	struct wait_queue_head cq_wait;
	u32 cq_extra;
	atomic_t cq_timeouts;
	u32 cq_last_tm_flush;

	spinlock_t completion_lock;
	spinlock_t timeout_lock;
	struct hlist_head *cancel_hash;
	u32 cancel_hash_bits;

	struct io_restriction restrictions;
	// Registered files and buffers (under uring_lock); retired nodes
	// and the release list under rsrc_ref_lock.
	unsigned long *file_table;
	unsigned int nr_user_files;
	struct io_mapped_ubuf **user_bufs;
	unsigned int nr_user_bufs;
	struct io_rsrc_data *file_data;
	struct io_rsrc_data *buf_data;
	struct io_rsrc_node *rsrc_node;
	struct io_rsrc_node *rsrc_backup_node;
	struct list_head rsrc_ref_list;
	struct llist_head rsrc_put_llist;
	struct delayed_work rsrc_put_work;
	spinlock_t rsrc_ref_lock;
	struct io_mapped_ubuf *dummy_ubuf;
	struct io_wq_hash *hash_map;
	struct user_struct *user;
	struct mm_struct *mm_account;
	struct llist_head fallback_llist;
	struct delayed_work fallback_work;
	struct work_struct exit_work;
	struct list_head tctx_list;
	struct completion ref_comp;
	u32 iowq_limits[2];
	bool iowq_limits_set;

	// The two blocks: their first pages (each a compound run of
	// 1 << order pages) and the kernel's uncached views of them.
	struct page *ring_page;
	struct page *sqes_page;
	unsigned int ring_order;
	unsigned int sqes_order;
};

// An SQ polling thread and the instances it serves.  lock is held by
// the thread while it works and by whoever parks it.
struct io_sq_data {
	atomic_t refs;
	atomic_t park_pending;
	struct mutex lock;
	struct list_head ctx_list;
	struct task_struct *thread;
	struct wait_queue_head wait;
	unsigned int sq_thread_idle;
	int sq_cpu;
	pid_t task_pid;
	pid_t task_tgid;
	unsigned long state;
	struct completion exited;
};

constexpr int IO_SQ_THREAD_SHOULD_STOP = 0;
constexpr int IO_SQ_THREAD_SHOULD_PARK = 1;

// A task's registration with one instance.
struct io_tctx_node {
	struct list_head ctx_node;  // in the instance's tctx_list
	struct list_head task_node; // in the task context's list
	struct task_struct *task;
	struct io_ring_ctx *ctx;
};

// One per task that used io_uring.  task_lock (interrupts off) guards
// the task-work list and task_running; io_tctx_lock the node lists.
struct io_uring_task {
	// References on the task kept for its next requests (touched only
	// by the task itself).
	int cached_refs;
	struct list_head nodes;
	struct wait_queue_head wait;
	struct io_ring_ctx *last;
	struct io_wq *io_wq;
	// Requests in flight: taken by the task as it submits, given back
	// by whoever frees a request (a worker, an interrupt), so atomic;
	// a word is enough (each request in flight holds memory) and is
	// changed inline, where a double word costs a call on this core.
	atomic_long_t inflight;
	atomic_t inflight_tracked;
	atomic_t in_idle;
	spinlock_t task_lock;
	struct io_kiocb *task_list_first;
	struct io_kiocb *task_list_last;
	struct callback_head task_work;
	bool task_running;
};

// An opcode's row: what submission checks and how it prepares and
// issues a request.
struct io_op_def {
	bool needs_file : 1;
	bool unbound_nonreg_file : 1;
	bool pollin : 1;
	bool pollout : 1;
	bool buffer_select : 1;
	bool needs_async_setup : 1;
	bool plug : 1;
	bool hash_reg_file : 1;
	u16 async_size;
	int (*prep)(struct io_kiocb *req, const struct io_uring_sqe *sqe);
	int (*issue)(struct io_kiocb *req, unsigned int issue_flags);
};

__BEGIN_DECLS
extern const struct io_op_def io_op_defs[IORING_OP_LAST];
extern const struct file_operations io_uring_fops;
extern struct kmem_cache *req_cachep;

// Requests, links and task work.
void tctx_task_work(struct callback_head *cb);
int io_uring_add_task_node(struct task_struct *task, struct io_ring_ctx *ctx);
void io_uring_ctx_unlink_tasks(struct io_ring_ctx *ctx);
void io_put_task(struct task_struct *task, int nr);
int io_uring_add_tctx_node(struct io_ring_ctx *ctx);
void io_uring_cancel_generic(bool cancel_all, struct io_sq_data *sqd);
void io_req_task_work_add(struct io_kiocb *req);
void io_req_task_submit(struct io_kiocb *req, bool *locked);
void io_req_task_cancel(struct io_kiocb *req, bool *locked);
bool io_run_task_work(void);
void io_dismantle_req(struct io_kiocb *req);
void io_clean_op(struct io_kiocb *req);
void io_free_req(struct io_kiocb *req);
void io_free_batch_list(struct io_ring_ctx *ctx, struct io_kiocb **reqs, unsigned int nr);
struct io_kiocb *io_req_find_next(struct io_kiocb *req);
bool io_disarm_next(struct io_kiocb *req);
void io_queue_next_locked(struct io_kiocb *req);
void io_fallback_req_func(struct work_struct *work);
bool req_ref_put_and_test(struct io_kiocb *req);

// Submission.
int io_submit_sqes(struct io_ring_ctx *ctx, unsigned int nr);
void io_queue_sqe(struct io_kiocb *req);
void io_start_req(struct io_kiocb *req);
int io_req_prep_async(struct io_kiocb *req);
int io_rw_prep_async(struct io_kiocb *req);
int io_msg_prep_async(struct io_kiocb *req);
int io_connect_prep_async(struct io_kiocb *req);
void io_queue_async_work(struct io_kiocb *req, bool *locked);
struct file *io_file_get(struct io_ring_ctx *ctx, struct io_kiocb *req, int fd, bool fixed);
// The same for a file a request looks up as it is issued (a splice's
// input): a registered one from a worker under the instance's lock.
struct file *io_file_get_issue(struct io_kiocb *req, int fd, bool fixed, unsigned int issue_flags);

// Completions.
bool __io_fill_cqe(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags);
bool io_fill_cqe_aux(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags);
bool io_fill_cqe_aux_in_ring(struct io_ring_ctx *ctx, u64 user_data, s32 res, u32 cflags);
void io_req_complete_post(struct io_kiocb *req, s32 res, u32 cflags);
void __io_req_complete(struct io_kiocb *req, unsigned int issue_flags, s32 res, u32 cflags);
void io_req_complete(struct io_kiocb *req, s32 res);
void io_req_complete_failed(struct io_kiocb *req, s32 res);
void io_submit_flush_completions(struct io_ring_ctx *ctx);
void io_commit_cqring(struct io_ring_ctx *ctx);
void io_cqring_ev_posted(struct io_ring_ctx *ctx);
bool __io_cqring_overflow_flush(struct io_ring_ctx *ctx, bool force);
bool io_cqring_overflow_flush(struct io_ring_ctx *ctx);
int io_cqring_wait(struct io_ring_ctx *ctx, int min_events, user_ptr<const void> sig, size_t sigsz,
		   user_ptr<const struct __kernel_timespec> uts);
__poll_t io_uring_poll(struct file *file, struct poll_table_struct *wait);

// Asynchronous execution.
void io_wq_submit_work(struct io_wq_work *work);
struct io_wq_work *io_wq_free_work(struct io_wq_work *work);
void io_prep_async_link(struct io_kiocb *req);

// Readiness polling.
enum io_apoll_result { IO_APOLL_OK, IO_APOLL_ABORTED, IO_APOLL_READY };
int io_arm_poll_handler(struct io_kiocb *req);
int io_poll_add_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_poll_add(struct io_kiocb *req, unsigned int issue_flags);
int io_poll_remove_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_poll_remove(struct io_kiocb *req, unsigned int issue_flags);
int io_poll_cancel(struct io_ring_ctx *ctx, u64 user_data);
bool io_poll_remove_all(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all);
bool io_poll_get_ownership(struct io_kiocb *req);
void io_poll_list_fdinfo(struct io_ring_ctx *ctx, struct seq_file *m);

// The SQ polling thread.
int io_sq_offload_create(struct io_ring_ctx *ctx, struct io_uring_params *p);
void io_sq_thread_finish(struct io_ring_ctx *ctx);
void io_sq_thread_park(struct io_sq_data *sqd);
void io_sq_thread_unpark(struct io_sq_data *sqd);
int io_sqpoll_wait_sq(struct io_ring_ctx *ctx);

// Timeouts and cancellation.
int io_timeout_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_timeout(struct io_kiocb *req, unsigned int issue_flags);
int io_timeout_remove_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_timeout_remove(struct io_kiocb *req, unsigned int issue_flags);
int io_async_cancel_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_async_cancel(struct io_kiocb *req, unsigned int issue_flags);
void io_flush_timeouts(struct io_ring_ctx *ctx);
bool io_kill_timeouts(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all);
// Whether a cancellation for task (any with null) takes the request's
// chain: every request with cancel_all, else only chains holding an
// io_uring file.  The _safe form holds the timeout lock for the walk.
bool io_match_task(struct io_kiocb *head, struct task_struct *task, bool cancel_all);
bool io_match_task_safe(struct io_kiocb *head, struct task_struct *task, bool cancel_all);
void io_uring_try_cancel_requests(struct io_ring_ctx *ctx, struct task_struct *task, bool cancel_all);

// Polled I/O.
int io_do_iopoll(struct io_ring_ctx *ctx, bool force_nonspin);
int io_iopoll_check(struct io_ring_ctx *ctx, unsigned int min);
void io_iopoll_try_reap_events(struct io_ring_ctx *ctx);
void io_iopoll_req_issued(struct io_kiocb *req, unsigned int issue_flags);
void io_complete_rw_iopoll(struct kiocb *kiocb, long res, long res2);
// Whether a transfer that ended with -EAGAIN (or -EOPNOTSUPP) where it
// should not have is issued again instead of completing.
bool io_rw_should_reissue(struct io_kiocb *req);
// A transfer the device ended inline with -EAGAIN (REQ_F_REISSUE) in an
// attempt that may block: handed to a worker through task work.
void io_rw_reissue(struct io_kiocb *req);
// Buffered reads that would wait for a page: whether the file lets the
// read queue on the page instead, and the arming of that entry.
bool io_rw_page_wait_possible(struct io_kiocb *req);
void io_rw_arm_page_wait(struct io_kiocb *req);
void io_rw_disarm_page_wait(struct io_kiocb *req);
int io_async_buf_func(struct wait_queue_entry *wait, unsigned mode, int sync, void *arg);
void io_put_req_deferred(struct io_kiocb *req);
struct io_kiocb *io_prep_linked_timeout(struct io_kiocb *req);
void io_queue_linked_timeout(struct io_kiocb *req);
bool io_disarm_linked_timeout(struct io_kiocb *req);

// The other opcodes (their rows in io_op_defs).
int io_nop_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_fsync_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_fsync(struct io_kiocb *req, unsigned int issue_flags);
int io_sfr_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_sync_file_range(struct io_kiocb *req, unsigned int issue_flags);
int io_fallocate_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_fallocate(struct io_kiocb *req, unsigned int issue_flags);
int io_close_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_close(struct io_kiocb *req, unsigned int issue_flags);
int io_files_update_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_files_update(struct io_kiocb *req, unsigned int issue_flags);
int io_statx_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_statx(struct io_kiocb *req, unsigned int issue_flags);
int io_fadvise_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_fadvise(struct io_kiocb *req, unsigned int issue_flags);
int io_madvise_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_madvise(struct io_kiocb *req, unsigned int issue_flags);
int io_epoll_ctl_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_epoll_ctl(struct io_kiocb *req, unsigned int issue_flags);
int io_splice_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_splice(struct io_kiocb *req, unsigned int issue_flags);
int io_openat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_openat2_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_openat(struct io_kiocb *req, unsigned int issue_flags);
int io_install_fixed_file(struct io_kiocb *req, struct file *file, unsigned int issue_flags, u32 slot);
int io_sendrecv_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_send(struct io_kiocb *req, unsigned int issue_flags);
int io_recv(struct io_kiocb *req, unsigned int issue_flags);
int io_sendmsg(struct io_kiocb *req, unsigned int issue_flags);
int io_recvmsg(struct io_kiocb *req, unsigned int issue_flags);
void io_msg_cleanup(struct io_kiocb *req);
int io_accept_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_accept(struct io_kiocb *req, unsigned int issue_flags);
int io_connect_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_connect(struct io_kiocb *req, unsigned int issue_flags);
int io_tee_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_tee(struct io_kiocb *req, unsigned int issue_flags);
int io_shutdown_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_shutdown(struct io_kiocb *req, unsigned int issue_flags);
int io_renameat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_renameat(struct io_kiocb *req, unsigned int issue_flags);
int io_unlinkat_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_unlinkat(struct io_kiocb *req, unsigned int issue_flags);
int io_close_fixed(struct io_kiocb *req, unsigned int issue_flags);
int io_register_files_update(struct io_ring_ctx *ctx, u32 offset, user_ptr<const s32> fds, u32 nr);

// Provided buffers.
int io_provide_buffers_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_provide_buffers(struct io_kiocb *req, unsigned int issue_flags);
int io_remove_buffers_prep(struct io_kiocb *req, const struct io_uring_sqe *sqe);
int io_remove_buffers(struct io_kiocb *req, unsigned int issue_flags);
struct io_buffer *io_buffer_select(struct io_kiocb *req, size_t *len, int bgid, bool needs_lock);
unsigned int io_put_kbuf(struct io_kiocb *req);
void io_destroy_buffers(struct io_ring_ctx *ctx);

// Registered files and buffers.
int io_rsrc_ctx_init(struct io_ring_ctx *ctx);
int io_rsrc_init(struct io_ring_ctx *ctx);
void io_rsrc_wait_data(struct io_ring_ctx *ctx, struct io_rsrc_data *data);
void io_rsrc_unregister_all(struct io_ring_ctx *ctx);
void io_rsrc_exit(struct io_ring_ctx *ctx);
int io_register_rsrc_op(struct io_ring_ctx *ctx, unsigned int opcode, user_ptr<void> arg, unsigned int nr_args);
struct file *io_fixed_file_get(struct io_ring_ctx *ctx, struct io_kiocb *req, int fd);
int io_import_fixed(struct io_kiocb *req, int rw, struct iov_iter *iter);

// Set-up and teardown.
int io_uring_init(void);
void io_mem_free(void *area, struct page *page, unsigned int order);
void io_ring_ctx_init_exit(struct io_ring_ctx *ctx);
void io_uring_ctx_get_tasks(struct io_ring_ctx *ctx, struct task_struct **tasks, unsigned int max, unsigned int *n);
// The instance's stored worker limits, to the pool of every task
// registered with it but except's.
void io_uring_ctx_apply_iowq_limits(struct io_ring_ctx *ctx, struct io_uring_task *except);
void io_uring_show_fdinfo(struct seq_file *m, struct file *f);
int io_uring_mmap(struct file *file, struct vm_area_struct *vma);
int io_uring_release(struct inode *inode, struct file *file);
void io_ring_ctx_wait_and_kill(struct io_ring_ctx *ctx);
void io_ring_ctx_ref_free(struct percpu_ref *ref);
__END_DECLS

inline bool io_req_needs_clean(const struct io_kiocb *req)
{
	return req->flags & IO_REQ_CLEAN_FLAGS;
}

inline void req_set_fail(struct io_kiocb *req)
{
	req->flags |= REQ_F_FAIL;
}

// A request of an instance that polls for its I/O completions.
inline bool io_polled(const struct io_kiocb *req)
{
	return req->ctx->flags & IORING_SETUP_POLLED_IO;
}

// Ends an issued request with `ret` (a failure breaks its chain); the
// issue itself succeeded.
inline int io_done(struct io_kiocb *req, unsigned int issue_flags, int ret)
{
	if (ret < 0)
		req_set_fail(req);
	__io_req_complete(req, issue_flags, ret, 0);
	return 0;
}

inline u32 io_cqring_pending(const struct io_ring_ctx *ctx)
{
	return ctx->cached_cq_tail - READ_ONCE(ctx->rings->cq.head);
}

// One processor: ordering the program's view of the ring words against
// the CQEs and SQEs only needs the compiler kept from moving accesses.
inline void io_store_release(u32 *p, u32 v)
{
	barrier();
	WRITE_ONCE(*p, v);
}

inline u32 io_load_acquire(const u32 *p)
{
	u32 v = READ_ONCE(*p);
	barrier();
	return v;
}
