// The io_uring events: an instance made, a registration, a file looked up,
// a request handed to a worker, deferred by a drain, linked, failed with its
// chain, submitted, completed or armed for readiness, a readiness wake-up
// queued as task work, and a wait for completions.  "io_uring_poll_wake" and
// "io_uring_task_run" are defined for tools that expect them; nothing emits
// them.
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_io_uring.h>

DEFINE_TRACEPOINT(io_uring_create);
DEFINE_TRACEPOINT_ITER(io_uring_create, (int fd, void *ctx, u32 sq_entries, u32 cq_entries, u32 flags),
		       (fd, ctx, sq_entries, cq_entries, flags))
DEFINE_TRACEPOINT(io_uring_register);
DEFINE_TRACEPOINT_ITER(io_uring_register,
		       (void *ctx, unsigned int opcode, unsigned int nr_files, unsigned int nr_bufs, bool eventfd,
		        long ret),
		       (ctx, opcode, nr_files, nr_bufs, eventfd, ret))
DEFINE_TRACEPOINT(io_uring_file_get);
DEFINE_TRACEPOINT_ITER(io_uring_file_get, (void *ctx, int fd), (ctx, fd))
DEFINE_TRACEPOINT(io_uring_queue_async_work);
DEFINE_TRACEPOINT_ITER(io_uring_queue_async_work, (void *ctx, int rw, void *req, void *work, unsigned int flags),
		       (ctx, rw, req, work, flags))
DEFINE_TRACEPOINT(io_uring_defer);
DEFINE_TRACEPOINT_ITER(io_uring_defer, (void *ctx, void *req, u64 user_data), (ctx, req, user_data))
DEFINE_TRACEPOINT(io_uring_link);
DEFINE_TRACEPOINT_ITER(io_uring_link, (void *ctx, void *req, void *target_req), (ctx, req, target_req))
DEFINE_TRACEPOINT(io_uring_cqring_wait);
DEFINE_TRACEPOINT_ITER(io_uring_cqring_wait, (void *ctx, int min_events), (ctx, min_events))
DEFINE_TRACEPOINT(io_uring_fail_link);
DEFINE_TRACEPOINT_ITER(io_uring_fail_link, (void *req, void *link), (req, link))
DEFINE_TRACEPOINT(io_uring_complete);
DEFINE_TRACEPOINT_ITER(io_uring_complete, (void *ctx, u64 user_data, int res, unsigned int cflags),
		       (ctx, user_data, res, cflags))
DEFINE_TRACEPOINT(io_uring_submit_sqe);
DEFINE_TRACEPOINT_ITER(io_uring_submit_sqe,
		       (void *ctx, void *req, u8 opcode, u64 user_data, u32 flags, bool force_nonblock, bool sq_thread),
		       (ctx, req, opcode, user_data, flags, force_nonblock, sq_thread))
DEFINE_TRACEPOINT(io_uring_poll_arm);
DEFINE_TRACEPOINT_ITER(io_uring_poll_arm, (void *ctx, void *req, u8 opcode, u64 user_data, int mask, int events),
		       (ctx, req, opcode, user_data, mask, events))
DEFINE_TRACEPOINT(io_uring_poll_wake);
DEFINE_TRACEPOINT_ITER(io_uring_poll_wake, (void *ctx, u8 opcode, u64 user_data, int mask),
		       (ctx, opcode, user_data, mask))
DEFINE_TRACEPOINT(io_uring_task_add);
DEFINE_TRACEPOINT_ITER(io_uring_task_add, (void *ctx, u8 opcode, u64 user_data, int mask),
		       (ctx, opcode, user_data, mask))
DEFINE_TRACEPOINT(io_uring_task_run);
DEFINE_TRACEPOINT_ITER(io_uring_task_run, (void *ctx, void *req, u8 opcode, u64 user_data),
		       (ctx, req, opcode, user_data))

namespace {

// io_uring_create
struct trace_event_raw_io_uring_create {
	struct trace_entry ent;
	int fd;
	void *ctx;
	u32 sq_entries;
	u32 cq_entries;
	u32 flags;
	char __data[];
};

void trace_event_raw_event_io_uring_create(void *data, int fd, void *ctx, u32 sq_entries, u32 cq_entries, u32 flags)
{
	using R = trace_event_raw_io_uring_create;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->fd = fd;
		e->ctx = ctx;
		e->sq_entries = sq_entries;
		e->cq_entries = cq_entries;
		e->flags = flags;
	});
}

enum print_line_t trace_raw_output_io_uring_create(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_create *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, fd %d sq size %d, cq size %d, flags %d\n",
				  f->ctx, f->fd, int(f->sq_entries), int(f->cq_entries), int(f->flags));
}

constexpr struct trace_event_fields trace_event_fields_io_uring_create[] = {
	TRACE_FIELD(trace_event_raw_io_uring_create, "int", fd),
	TRACE_FIELD(trace_event_raw_io_uring_create, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_create, "u32", sq_entries),
	TRACE_FIELD(trace_event_raw_io_uring_create, "u32", cq_entries),
	TRACE_FIELD(trace_event_raw_io_uring_create, "u32", flags),
	{},
};

constexpr char print_fmt_io_uring_create[] =
	"\"ring %p, fd %d sq size %d, cq size %d, flags %d\", "
	"REC->ctx, REC->fd, REC->sq_entries, REC->cq_entries, REC->flags";

// io_uring_register
struct trace_event_raw_io_uring_register {
	struct trace_entry ent;
	void *ctx;
	u32 opcode;
	u32 nr_files;
	u32 nr_bufs;
	bool eventfd;
	long ret;
	char __data[];
};

void trace_event_raw_event_io_uring_register(void *data, void *ctx, unsigned int opcode, unsigned int nr_files,
					     unsigned int nr_bufs, bool eventfd, long ret)
{
	using R = trace_event_raw_io_uring_register;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->opcode = opcode;
		e->nr_files = nr_files;
		e->nr_bufs = nr_bufs;
		e->eventfd = eventfd;
		e->ret = ret;
	});
}

enum print_line_t trace_raw_output_io_uring_register(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_register *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, opcode %d, nr_user_files %d, nr_user_bufs %d, eventfd %d, ret %ld\n",
				  f->ctx, int(f->opcode), int(f->nr_files), int(f->nr_bufs), int(f->eventfd), f->ret);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_register[] = {
	TRACE_FIELD(trace_event_raw_io_uring_register, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_register, "u32", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_register, "u32", nr_files),
	TRACE_FIELD(trace_event_raw_io_uring_register, "u32", nr_bufs),
	TRACE_FIELD(trace_event_raw_io_uring_register, "bool", eventfd),
	TRACE_FIELD(trace_event_raw_io_uring_register, "long", ret),
	{},
};

constexpr char print_fmt_io_uring_register[] =
	"\"ring %p, opcode %d, nr_user_files %d, nr_user_bufs %d, eventfd %d, ret %ld\", "
	"REC->ctx, REC->opcode, REC->nr_files, REC->nr_bufs, REC->eventfd, REC->ret";

// io_uring_file_get
struct trace_event_raw_io_uring_file_get {
	struct trace_entry ent;
	void *ctx;
	int fd;
	char __data[];
};

void trace_event_raw_event_io_uring_file_get(void *data, void *ctx, int fd)
{
	using R = trace_event_raw_io_uring_file_get;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->fd = fd;
	});
}

enum print_line_t trace_raw_output_io_uring_file_get(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_file_get *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, fd %d\n", f->ctx, f->fd);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_file_get[] = {
	TRACE_FIELD(trace_event_raw_io_uring_file_get, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_file_get, "int", fd),
	{},
};

constexpr char print_fmt_io_uring_file_get[] = "\"ring %p, fd %d\", REC->ctx, REC->fd";

// io_uring_queue_async_work
struct trace_event_raw_io_uring_queue_async_work {
	struct trace_entry ent;
	void *ctx;
	int rw;
	void *req;
	void *work;
	u32 flags;
	char __data[];
};

void trace_event_raw_event_io_uring_queue_async_work(void *data, void *ctx, int rw, void *req, void *work,
						     unsigned int flags)
{
	using R = trace_event_raw_io_uring_queue_async_work;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->rw = rw;
		e->req = req;
		e->work = work;
		e->flags = flags;
	});
}

enum print_line_t trace_raw_output_io_uring_queue_async_work(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_queue_async_work *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, request %p, flags %d, %s queue, work %p\n",
				  f->ctx, f->req, int(f->flags), f->rw ? "hashed" : "normal", f->work);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_queue_async_work[] = {
	TRACE_FIELD(trace_event_raw_io_uring_queue_async_work, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_queue_async_work, "int", rw),
	TRACE_FIELD(trace_event_raw_io_uring_queue_async_work, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_queue_async_work, "void *", work),
	TRACE_FIELD(trace_event_raw_io_uring_queue_async_work, "u32", flags),
	{},
};

constexpr char print_fmt_io_uring_queue_async_work[] =
	"\"ring %p, request %p, flags %d, %s queue, work %p\", "
	"REC->ctx, REC->req, REC->flags, REC->rw ? \"hashed\" : \"normal\", REC->work";

// io_uring_defer
struct trace_event_raw_io_uring_defer {
	struct trace_entry ent;
	void *ctx;
	void *req;
	u64 data;
	char __data[];
};

void trace_event_raw_event_io_uring_defer(void *data, void *ctx, void *req, u64 user_data)
{
	using R = trace_event_raw_io_uring_defer;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->req = req;
		e->data = user_data;
	});
}

enum print_line_t trace_raw_output_io_uring_defer(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_defer *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, request %p user_data %llu\n",
				  f->ctx, f->req, (unsigned long long)f->data);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_defer[] = {
	TRACE_FIELD(trace_event_raw_io_uring_defer, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_defer, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_defer, "u64", data),
	{},
};

constexpr char print_fmt_io_uring_defer[] = "\"ring %p, request %p user_data %llu\", REC->ctx, REC->req, REC->data";

// io_uring_link
struct trace_event_raw_io_uring_link {
	struct trace_entry ent;
	void *ctx;
	void *req;
	void *target_req;
	char __data[];
};

void trace_event_raw_event_io_uring_link(void *data, void *ctx, void *req, void *target_req)
{
	using R = trace_event_raw_io_uring_link;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->req = req;
		e->target_req = target_req;
	});
}

enum print_line_t trace_raw_output_io_uring_link(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_link *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, request %p linked after %p\n", f->ctx, f->req, f->target_req);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_link[] = {
	TRACE_FIELD(trace_event_raw_io_uring_link, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_link, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_link, "void *", target_req),
	{},
};

constexpr char print_fmt_io_uring_link[] =
	"\"ring %p, request %p linked after %p\", "
	"REC->ctx, REC->req, REC->target_req";

// io_uring_cqring_wait
struct trace_event_raw_io_uring_cqring_wait {
	struct trace_entry ent;
	void *ctx;
	int min_events;
	char __data[];
};

void trace_event_raw_event_io_uring_cqring_wait(void *data, void *ctx, int min_events)
{
	using R = trace_event_raw_io_uring_cqring_wait;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->min_events = min_events;
	});
}

enum print_line_t trace_raw_output_io_uring_cqring_wait(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_cqring_wait *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, min_events %d\n", f->ctx, f->min_events);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_cqring_wait[] = {
	TRACE_FIELD(trace_event_raw_io_uring_cqring_wait, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_cqring_wait, "int", min_events),
	{},
};

constexpr char print_fmt_io_uring_cqring_wait[] = "\"ring %p, min_events %d\", REC->ctx, REC->min_events";

// io_uring_fail_link
struct trace_event_raw_io_uring_fail_link {
	struct trace_entry ent;
	void *req;
	void *link;
	char __data[];
};

void trace_event_raw_event_io_uring_fail_link(void *data, void *req, void *link)
{
	using R = trace_event_raw_io_uring_fail_link;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->req = req;
		e->link = link;
	});
}

enum print_line_t trace_raw_output_io_uring_fail_link(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_fail_link *>(iter->ent);
	return trace_event_output(iter, event, "request %p, link %p\n", f->req, f->link);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_fail_link[] = {
	TRACE_FIELD(trace_event_raw_io_uring_fail_link, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_fail_link, "void *", link),
	{},
};

constexpr char print_fmt_io_uring_fail_link[] = "\"request %p, link %p\", REC->req, REC->link";

// io_uring_complete
struct trace_event_raw_io_uring_complete {
	struct trace_entry ent;
	void *ctx;
	u64 user_data;
	int res;
	u32 cflags;
	char __data[];
};

void trace_event_raw_event_io_uring_complete(void *data, void *ctx, u64 user_data, int res, unsigned int cflags)
{
	using R = trace_event_raw_io_uring_complete;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->user_data = user_data;
		e->res = res;
		e->cflags = cflags;
	});
}

enum print_line_t trace_raw_output_io_uring_complete(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_complete *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, user_data 0x%llx, result %d, cflags %x\n",
				  f->ctx, (unsigned long long)f->user_data, f->res, f->cflags);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_complete[] = {
	TRACE_FIELD(trace_event_raw_io_uring_complete, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_complete, "u64", user_data),
	TRACE_FIELD(trace_event_raw_io_uring_complete, "int", res),
	TRACE_FIELD(trace_event_raw_io_uring_complete, "u32", cflags),
	{},
};

constexpr char print_fmt_io_uring_complete[] =
	"\"ring %p, user_data 0x%llx, result %d, cflags %x\", "
	"REC->ctx, REC->user_data, REC->res, REC->cflags";

// io_uring_submit_sqe
struct trace_event_raw_io_uring_submit_sqe {
	struct trace_entry ent;
	void *ctx;
	void *req;
	u8 opcode;
	u64 user_data;
	u32 flags;
	bool force_nonblock;
	bool sq_thread;
	char __data[];
};

void trace_event_raw_event_io_uring_submit_sqe(void *data, void *ctx, void *req, u8 opcode, u64 user_data, u32 flags,
					       bool force_nonblock, bool sq_thread)
{
	using R = trace_event_raw_io_uring_submit_sqe;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->req = req;
		e->opcode = opcode;
		e->user_data = user_data;
		e->flags = flags;
		e->force_nonblock = force_nonblock;
		e->sq_thread = sq_thread;
	});
}

enum print_line_t trace_raw_output_io_uring_submit_sqe(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_submit_sqe *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, req %p, op %d, data 0x%llx, flags %u, non block %d, sq_thread %d\n",
				  f->ctx, f->req, int(f->opcode), (unsigned long long)f->user_data, f->flags,
				  int(f->force_nonblock), int(f->sq_thread));
}

constexpr struct trace_event_fields trace_event_fields_io_uring_submit_sqe[] = {
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "u8", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "u64", user_data),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "u32", flags),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "bool", force_nonblock),
	TRACE_FIELD(trace_event_raw_io_uring_submit_sqe, "bool", sq_thread),
	{},
};

constexpr char print_fmt_io_uring_submit_sqe[] =
	"\"ring %p, req %p, op %d, data 0x%llx, flags %u, non block %d, sq_thread %d\", "
	"REC->ctx, REC->req, REC->opcode, REC->user_data, REC->flags, REC->force_nonblock, REC->sq_thread";

// io_uring_poll_arm
struct trace_event_raw_io_uring_poll_arm {
	struct trace_entry ent;
	void *ctx;
	void *req;
	u8 opcode;
	u64 user_data;
	int mask;
	int events;
	char __data[];
};

void trace_event_raw_event_io_uring_poll_arm(void *data, void *ctx, void *req, u8 opcode, u64 user_data, int mask,
					     int events)
{
	using R = trace_event_raw_io_uring_poll_arm;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->req = req;
		e->opcode = opcode;
		e->user_data = user_data;
		e->mask = mask;
		e->events = events;
	});
}

enum print_line_t trace_raw_output_io_uring_poll_arm(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_poll_arm *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, req %p, op %d, data 0x%llx, mask 0x%x, events 0x%x\n",
				  f->ctx, f->req, int(f->opcode), (unsigned long long)f->user_data, unsigned(f->mask),
				  unsigned(f->events));
}

constexpr struct trace_event_fields trace_event_fields_io_uring_poll_arm[] = {
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "u8", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "u64", user_data),
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "int", mask),
	TRACE_FIELD(trace_event_raw_io_uring_poll_arm, "int", events),
	{},
};

constexpr char print_fmt_io_uring_poll_arm[] =
	"\"ring %p, req %p, op %d, data 0x%llx, mask 0x%x, events 0x%x\", "
	"REC->ctx, REC->req, REC->opcode, REC->user_data, REC->mask, REC->events";

// io_uring_poll_wake
struct trace_event_raw_io_uring_poll_wake {
	struct trace_entry ent;
	void *ctx;
	u8 opcode;
	u64 user_data;
	int mask;
	char __data[];
};

void trace_event_raw_event_io_uring_poll_wake(void *data, void *ctx, u8 opcode, u64 user_data, int mask)
{
	using R = trace_event_raw_io_uring_poll_wake;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->opcode = opcode;
		e->user_data = user_data;
		e->mask = mask;
	});
}

enum print_line_t trace_raw_output_io_uring_poll_wake(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_poll_wake *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, op %d, data 0x%llx, mask 0x%x\n",
				  f->ctx, int(f->opcode), (unsigned long long)f->user_data, unsigned(f->mask));
}

constexpr struct trace_event_fields trace_event_fields_io_uring_poll_wake[] = {
	TRACE_FIELD(trace_event_raw_io_uring_poll_wake, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_poll_wake, "u8", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_poll_wake, "u64", user_data),
	TRACE_FIELD(trace_event_raw_io_uring_poll_wake, "int", mask),
	{},
};

constexpr char print_fmt_io_uring_poll_wake[] =
	"\"ring %p, op %d, data 0x%llx, mask 0x%x\", "
	"REC->ctx, REC->opcode, REC->user_data, REC->mask";

// io_uring_task_add
struct trace_event_raw_io_uring_task_add {
	struct trace_entry ent;
	void *ctx;
	u8 opcode;
	u64 user_data;
	int mask;
	char __data[];
};

void trace_event_raw_event_io_uring_task_add(void *data, void *ctx, u8 opcode, u64 user_data, int mask)
{
	using R = trace_event_raw_io_uring_task_add;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->opcode = opcode;
		e->user_data = user_data;
		e->mask = mask;
	});
}

enum print_line_t trace_raw_output_io_uring_task_add(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_task_add *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, op %d, data 0x%llx, mask %x\n",
				  f->ctx, int(f->opcode), (unsigned long long)f->user_data, unsigned(f->mask));
}

constexpr struct trace_event_fields trace_event_fields_io_uring_task_add[] = {
	TRACE_FIELD(trace_event_raw_io_uring_task_add, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_task_add, "u8", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_task_add, "u64", user_data),
	TRACE_FIELD(trace_event_raw_io_uring_task_add, "int", mask),
	{},
};

constexpr char print_fmt_io_uring_task_add[] =
	"\"ring %p, op %d, data 0x%llx, mask %x\", "
	"REC->ctx, REC->opcode, REC->user_data, REC->mask";

// io_uring_task_run
struct trace_event_raw_io_uring_task_run {
	struct trace_entry ent;
	void *ctx;
	void *req;
	u8 opcode;
	u64 user_data;
	char __data[];
};

void trace_event_raw_event_io_uring_task_run(void *data, void *ctx, void *req, u8 opcode, u64 user_data)
{
	using R = trace_event_raw_io_uring_task_run;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ctx = ctx;
		e->req = req;
		e->opcode = opcode;
		e->user_data = user_data;
	});
}

enum print_line_t trace_raw_output_io_uring_task_run(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_io_uring_task_run *>(iter->ent);
	return trace_event_output(iter, event, "ring %p, req %p, op %d, data 0x%llx\n",
				  f->ctx, f->req, int(f->opcode), (unsigned long long)f->user_data);
}

constexpr struct trace_event_fields trace_event_fields_io_uring_task_run[] = {
	TRACE_FIELD(trace_event_raw_io_uring_task_run, "void *", ctx),
	TRACE_FIELD(trace_event_raw_io_uring_task_run, "void *", req),
	TRACE_FIELD(trace_event_raw_io_uring_task_run, "u8", opcode),
	TRACE_FIELD(trace_event_raw_io_uring_task_run, "u64", user_data),
	{},
};

constexpr char print_fmt_io_uring_task_run[] =
	"\"ring %p, req %p, op %d, data 0x%llx\", "
	"REC->ctx, REC->req, REC->opcode, REC->user_data";

} // namespace

DEFINE_EVENT_CLASS_DESC(io_uring_create, "io_uring", (int, void *, u32, u32, u32));
DEFINE_EVENT_CALL(io_uring_create, io_uring_create);
DEFINE_EVENT_CLASS_DESC(io_uring_register, "io_uring", (void *, unsigned int, unsigned int, unsigned int, bool, long));
DEFINE_EVENT_CALL(io_uring_register, io_uring_register);
DEFINE_EVENT_CLASS_DESC(io_uring_file_get, "io_uring", (void *, int));
DEFINE_EVENT_CALL(io_uring_file_get, io_uring_file_get);
DEFINE_EVENT_CLASS_DESC(io_uring_queue_async_work, "io_uring", (void *, int, void *, void *, unsigned int));
DEFINE_EVENT_CALL(io_uring_queue_async_work, io_uring_queue_async_work);
DEFINE_EVENT_CLASS_DESC(io_uring_defer, "io_uring", (void *, void *, u64));
DEFINE_EVENT_CALL(io_uring_defer, io_uring_defer);
DEFINE_EVENT_CLASS_DESC(io_uring_link, "io_uring", (void *, void *, void *));
DEFINE_EVENT_CALL(io_uring_link, io_uring_link);
DEFINE_EVENT_CLASS_DESC(io_uring_cqring_wait, "io_uring", (void *, int));
DEFINE_EVENT_CALL(io_uring_cqring_wait, io_uring_cqring_wait);
DEFINE_EVENT_CLASS_DESC(io_uring_fail_link, "io_uring", (void *, void *));
DEFINE_EVENT_CALL(io_uring_fail_link, io_uring_fail_link);
DEFINE_EVENT_CLASS_DESC(io_uring_complete, "io_uring", (void *, u64, int, unsigned int));
DEFINE_EVENT_CALL(io_uring_complete, io_uring_complete);
DEFINE_EVENT_CLASS_DESC(io_uring_submit_sqe, "io_uring", (void *, void *, u8, u64, u32, bool, bool));
DEFINE_EVENT_CALL(io_uring_submit_sqe, io_uring_submit_sqe);
DEFINE_EVENT_CLASS_DESC(io_uring_poll_arm, "io_uring", (void *, void *, u8, u64, int, int));
DEFINE_EVENT_CALL(io_uring_poll_arm, io_uring_poll_arm);
DEFINE_EVENT_CLASS_DESC(io_uring_poll_wake, "io_uring", (void *, u8, u64, int));
DEFINE_EVENT_CALL(io_uring_poll_wake, io_uring_poll_wake);
DEFINE_EVENT_CLASS_DESC(io_uring_task_add, "io_uring", (void *, u8, u64, int));
DEFINE_EVENT_CALL(io_uring_task_add, io_uring_task_add);
DEFINE_EVENT_CLASS_DESC(io_uring_task_run, "io_uring", (void *, void *, u8, u64));
DEFINE_EVENT_CALL(io_uring_task_run, io_uring_task_run);
