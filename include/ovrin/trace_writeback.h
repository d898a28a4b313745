// The flusher's trace events.  There is no tracer yet: the events compile
// to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

struct bdi_writeback;
struct inode;
struct wb_writeback_work;

static __always_inline void trace_writeback_queue(struct bdi_writeback *, struct wb_writeback_work *) {}
static __always_inline void trace_writeback_exec(struct bdi_writeback *, struct wb_writeback_work *) {}
static __always_inline void trace_writeback_start(struct bdi_writeback *, struct wb_writeback_work *) {}
static __always_inline void trace_writeback_written(struct bdi_writeback *, struct wb_writeback_work *) {}
static __always_inline void trace_writeback_wait(struct bdi_writeback *, struct wb_writeback_work *) {}
static __always_inline void trace_writeback_pages_written(long) {}
static __always_inline void trace_writeback_wake_background(struct bdi_writeback *) {}
static __always_inline void trace_writeback_sb_inodes_requeue(struct inode *) {}
