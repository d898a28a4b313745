// The io_uring trace events (system "io_uring"): instance creation,
// registration, file look-ups, hand-offs to workers, drains, links,
// waits, failed links, completions, submissions and readiness polls.
// There is no tracer yet: the events compile to nothing until tracing
// brings their probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

static __always_inline void trace_io_uring_create(int fd, void *ctx, u32 sq_entries, u32 cq_entries, u32 flags)
{
	(void)fd, (void)ctx, (void)sq_entries, (void)cq_entries, (void)flags;
}

static __always_inline void trace_io_uring_register(void *ctx, unsigned int opcode, unsigned int nr_files,
						    unsigned int nr_bufs, bool eventfd, long ret)
{
	(void)ctx, (void)opcode, (void)nr_files, (void)nr_bufs, (void)eventfd, (void)ret;
}

static __always_inline void trace_io_uring_file_get(void *ctx, int fd)
{
	(void)ctx, (void)fd;
}

static __always_inline void trace_io_uring_queue_async_work(void *ctx, int rw, void *req, void *work,
							    unsigned int flags)
{
	(void)ctx, (void)rw, (void)req, (void)work, (void)flags;
}

static __always_inline void trace_io_uring_defer(void *ctx, void *req, u64 user_data)
{
	(void)ctx, (void)req, (void)user_data;
}

static __always_inline void trace_io_uring_link(void *ctx, void *req, void *target_req)
{
	(void)ctx, (void)req, (void)target_req;
}

static __always_inline void trace_io_uring_cqring_wait(void *ctx, int min_events)
{
	(void)ctx, (void)min_events;
}

static __always_inline void trace_io_uring_fail_link(void *req, void *link)
{
	(void)req, (void)link;
}

static __always_inline void trace_io_uring_complete(void *ctx, u64 user_data, int res, unsigned int cflags)
{
	(void)ctx, (void)user_data, (void)res, (void)cflags;
}

static __always_inline void trace_io_uring_submit_sqe(void *ctx, void *req, u8 opcode, u64 user_data, u32 flags,
						      bool force_nonblock, bool sq_thread)
{
	(void)ctx, (void)req, (void)opcode, (void)user_data, (void)flags, (void)force_nonblock, (void)sq_thread;
}

static __always_inline void trace_io_uring_poll_arm(void *ctx, void *req, u8 opcode, u64 user_data, int mask,
						    int events)
{
	(void)ctx, (void)req, (void)opcode, (void)user_data, (void)mask, (void)events;
}

static __always_inline void trace_io_uring_task_add(void *ctx, u8 opcode, u64 user_data, int mask)
{
	(void)ctx, (void)opcode, (void)user_data, (void)mask;
}
