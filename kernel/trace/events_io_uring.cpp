// The io_uring events: an instance made, a registration, a file looked up,
// a request handed to a worker, deferred by a drain, linked, failed with its
// chain, submitted, completed or armed for readiness, a readiness wake-up
// queued as task work, and a wait for completions.  "io_uring_poll_wake" and
// "io_uring_task_run" are defined for tools that expect them; nothing emits
// them.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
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

#define IO_URING_CREATE_FIELDS(F)                                                                       \
	F(field, "int", int, fd, fd)                                                                    \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "u32", u32, sq_entries, sq_entries)                                                    \
	F(field, "u32", u32, cq_entries, cq_entries)                                                    \
	F(field, "u32", u32, flags, flags)
TRACE_CLASS(io_uring_create, "io_uring", (int fd, void *ctx, u32 sq_entries, u32 cq_entries, u32 flags),
	    IO_URING_CREATE_FIELDS,
	    "ring %p, fd %d sq size %d, cq size %d, flags %d", REC->ctx, REC->fd, REC->sq_entries,
	    REC->cq_entries, REC->flags);
TRACE_EVENT_OF(io_uring_create, io_uring_create);

#define IO_URING_REGISTER_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "u32", u32, opcode, opcode)                                                            \
	F(field, "u32", u32, nr_files, nr_files)                                                        \
	F(field, "u32", u32, nr_bufs, nr_bufs)                                                          \
	F(field, "bool", bool, eventfd, eventfd)                                                        \
	F(field, "long", long, ret, ret)
TRACE_CLASS(io_uring_register, "io_uring",
	    (void *ctx, unsigned int opcode, unsigned int nr_files, unsigned int nr_bufs, bool eventfd, long ret),
	    IO_URING_REGISTER_FIELDS,
	    "ring %p, opcode %d, nr_user_files %d, nr_user_bufs %d, eventfd %d, ret %ld", REC->ctx, REC->opcode,
	    REC->nr_files, REC->nr_bufs, REC->eventfd, REC->ret);
TRACE_EVENT_OF(io_uring_register, io_uring_register);

#define IO_URING_FILE_GET_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "int", int, fd, fd)
TRACE_CLASS(io_uring_file_get, "io_uring", (void *ctx, int fd), IO_URING_FILE_GET_FIELDS,
	    "ring %p, fd %d", REC->ctx, REC->fd);
TRACE_EVENT_OF(io_uring_file_get, io_uring_file_get);

#define IO_URING_QUEUE_ASYNC_WORK_FIELDS(F)                                                             \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "int", int, rw, rw)                                                                    \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "void *", void *, work, work)                                                          \
	F(field, "u32", u32, flags, flags)
TRACE_CLASS(io_uring_queue_async_work, "io_uring",
	    (void *ctx, int rw, void *req, void *work, unsigned int flags),
	    IO_URING_QUEUE_ASYNC_WORK_FIELDS,
	    "ring %p, request %p, flags %d, %s queue, work %p", REC->ctx, REC->req, REC->flags,
	    REC->rw ? "hashed" : "normal", REC->work);
TRACE_EVENT_OF(io_uring_queue_async_work, io_uring_queue_async_work);

#define IO_URING_DEFER_FIELDS(F)                                                                        \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "u64", u64, data, user_data)
TRACE_CLASS(io_uring_defer, "io_uring", (void *ctx, void *req, u64 user_data), IO_URING_DEFER_FIELDS,
	    "ring %p, request %p user_data %llu", REC->ctx, REC->req, REC->data);
TRACE_EVENT_OF(io_uring_defer, io_uring_defer);

#define IO_URING_LINK_FIELDS(F)                                                                         \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "void *", void *, target_req, target_req)
TRACE_CLASS(io_uring_link, "io_uring", (void *ctx, void *req, void *target_req), IO_URING_LINK_FIELDS,
	    "ring %p, request %p linked after %p", REC->ctx, REC->req, REC->target_req);
TRACE_EVENT_OF(io_uring_link, io_uring_link);

#define IO_URING_CQRING_WAIT_FIELDS(F)                                                                  \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "int", int, min_events, min_events)
TRACE_CLASS(io_uring_cqring_wait, "io_uring", (void *ctx, int min_events), IO_URING_CQRING_WAIT_FIELDS,
	    "ring %p, min_events %d", REC->ctx, REC->min_events);
TRACE_EVENT_OF(io_uring_cqring_wait, io_uring_cqring_wait);

#define IO_URING_FAIL_LINK_FIELDS(F)                                                                    \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "void *", void *, link, link)
TRACE_CLASS(io_uring_fail_link, "io_uring", (void *req, void *link), IO_URING_FAIL_LINK_FIELDS,
	    "request %p, link %p", REC->req, REC->link);
TRACE_EVENT_OF(io_uring_fail_link, io_uring_fail_link);

#define IO_URING_COMPLETE_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "u64", u64, user_data, user_data)                                                      \
	F(field, "int", int, res, res)                                                                  \
	F(field, "u32", u32, cflags, cflags)
TRACE_CLASS(io_uring_complete, "io_uring", (void *ctx, u64 user_data, int res, unsigned int cflags),
	    IO_URING_COMPLETE_FIELDS,
	    "ring %p, user_data 0x%llx, result %d, cflags %x", REC->ctx, REC->user_data, REC->res, REC->cflags);
TRACE_EVENT_OF(io_uring_complete, io_uring_complete);

#define IO_URING_SUBMIT_SQE_FIELDS(F)                                                                   \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "u8", u8, opcode, opcode)                                                              \
	F(field, "u64", u64, user_data, user_data)                                                      \
	F(field, "u32", u32, flags, flags)                                                              \
	F(field, "bool", bool, force_nonblock, force_nonblock)                                          \
	F(field, "bool", bool, sq_thread, sq_thread)
TRACE_CLASS(io_uring_submit_sqe, "io_uring",
	    (void *ctx, void *req, u8 opcode, u64 user_data, u32 flags, bool force_nonblock, bool sq_thread),
	    IO_URING_SUBMIT_SQE_FIELDS,
	    "ring %p, req %p, op %d, data 0x%llx, flags %u, non block %d, sq_thread %d", REC->ctx, REC->req,
	    REC->opcode, REC->user_data, REC->flags, REC->force_nonblock, REC->sq_thread);
TRACE_EVENT_OF(io_uring_submit_sqe, io_uring_submit_sqe);

#define IO_URING_POLL_ARM_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "u8", u8, opcode, opcode)                                                              \
	F(field, "u64", u64, user_data, user_data)                                                      \
	F(field, "int", int, mask, mask)                                                                \
	F(field, "int", int, events, events)
TRACE_CLASS(io_uring_poll_arm, "io_uring",
	    (void *ctx, void *req, u8 opcode, u64 user_data, int mask, int events),
	    IO_URING_POLL_ARM_FIELDS,
	    "ring %p, req %p, op %d, data 0x%llx, mask 0x%x, events 0x%x", REC->ctx, REC->req, REC->opcode,
	    REC->user_data, REC->mask, REC->events);
TRACE_EVENT_OF(io_uring_poll_arm, io_uring_poll_arm);

#define IO_URING_POLL_WAKE_FIELDS(F)                                                                    \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "u8", u8, opcode, opcode)                                                              \
	F(field, "u64", u64, user_data, user_data)                                                      \
	F(field, "int", int, mask, mask)
TRACE_CLASS(io_uring_poll_wake, "io_uring", (void *ctx, u8 opcode, u64 user_data, int mask),
	    IO_URING_POLL_WAKE_FIELDS,
	    "ring %p, op %d, data 0x%llx, mask 0x%x", REC->ctx, REC->opcode, REC->user_data, REC->mask);
TRACE_EVENT_OF(io_uring_poll_wake, io_uring_poll_wake);

#define IO_URING_TASK_ADD_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "u8", u8, opcode, opcode)                                                              \
	F(field, "u64", u64, user_data, user_data)                                                      \
	F(field, "int", int, mask, mask)
TRACE_CLASS(io_uring_task_add, "io_uring", (void *ctx, u8 opcode, u64 user_data, int mask),
	    IO_URING_TASK_ADD_FIELDS,
	    "ring %p, op %d, data 0x%llx, mask %x", REC->ctx, REC->opcode, REC->user_data, REC->mask);
TRACE_EVENT_OF(io_uring_task_add, io_uring_task_add);

#define IO_URING_TASK_RUN_FIELDS(F)                                                                     \
	F(field, "void *", void *, ctx, ctx)                                                            \
	F(field, "void *", void *, req, req)                                                            \
	F(field, "u8", u8, opcode, opcode)                                                              \
	F(field, "u64", u64, user_data, user_data)
TRACE_CLASS(io_uring_task_run, "io_uring", (void *ctx, void *req, u8 opcode, u64 user_data),
	    IO_URING_TASK_RUN_FIELDS,
	    "ring %p, req %p, op %d, data 0x%llx", REC->ctx, REC->req, REC->opcode, REC->user_data);
TRACE_EVENT_OF(io_uring_task_run, io_uring_task_run);
// clang-format on
