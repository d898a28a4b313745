// The io_uring trace events ("io_uring" system): instance creation,
// registration, file look-ups, hand-offs to workers, drains, links,
// waits, failed links, completions, submissions and readiness polls.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

DECLARE_TRACE_EVENT(io_uring_create, (int fd, void *ctx, u32 sq_entries, u32 cq_entries, u32 flags),
		    (fd, ctx, sq_entries, cq_entries, flags))
DECLARE_TRACE_EVENT(io_uring_register,
		    (void *ctx, unsigned int opcode, unsigned int nr_files, unsigned int nr_bufs, bool eventfd,
		     long ret),
		    (ctx, opcode, nr_files, nr_bufs, eventfd, ret))
DECLARE_TRACE_EVENT(io_uring_file_get, (void *ctx, int fd), (ctx, fd))
DECLARE_TRACE_EVENT(io_uring_queue_async_work, (void *ctx, int rw, void *req, void *work, unsigned int flags),
		    (ctx, rw, req, work, flags))
DECLARE_TRACE_EVENT(io_uring_defer, (void *ctx, void *req, u64 user_data), (ctx, req, user_data))
DECLARE_TRACE_EVENT(io_uring_link, (void *ctx, void *req, void *target_req), (ctx, req, target_req))
DECLARE_TRACE_EVENT(io_uring_cqring_wait, (void *ctx, int min_events), (ctx, min_events))
DECLARE_TRACE_EVENT(io_uring_fail_link, (void *req, void *link), (req, link))
DECLARE_TRACE_EVENT(io_uring_complete, (void *ctx, u64 user_data, int res, unsigned int cflags),
		    (ctx, user_data, res, cflags))
DECLARE_TRACE_EVENT(io_uring_submit_sqe,
		    (void *ctx, void *req, u8 opcode, u64 user_data, u32 flags, bool force_nonblock, bool sq_thread),
		    (ctx, req, opcode, user_data, flags, force_nonblock, sq_thread))
DECLARE_TRACE_EVENT(io_uring_poll_arm, (void *ctx, void *req, u8 opcode, u64 user_data, int mask, int events),
		    (ctx, req, opcode, user_data, mask, events))
DECLARE_TRACE_EVENT(io_uring_poll_wake, (void *ctx, u8 opcode, u64 user_data, int mask), (ctx, opcode, user_data, mask))
DECLARE_TRACE_EVENT(io_uring_task_add, (void *ctx, u8 opcode, u64 user_data, int mask), (ctx, opcode, user_data, mask))
DECLARE_TRACE_EVENT(io_uring_task_run, (void *ctx, void *req, u8 opcode, u64 user_data), (ctx, req, opcode, user_data))
