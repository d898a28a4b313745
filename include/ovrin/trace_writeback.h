// The flusher's trace events ("writeback" system): a request queued, run,
// started, written and waited for; the pages a pass wrote; a background
// pass asked for; and an inode put back for a later pass.
#pragma once

#include <ovrin/tracepoint.h>

struct bdi_writeback;
struct inode;
struct wb_writeback_work;

DECLARE_TRACE_EVENT(writeback_queue, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DECLARE_TRACE_EVENT(writeback_exec, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DECLARE_TRACE_EVENT(writeback_start, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DECLARE_TRACE_EVENT(writeback_written, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DECLARE_TRACE_EVENT(writeback_wait, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DECLARE_TRACE_EVENT(writeback_pages_written, (long pages), (pages))
DECLARE_TRACE_EVENT(writeback_wake_background, (struct bdi_writeback * wb), (wb))
DECLARE_TRACE_EVENT(writeback_sb_inodes_requeue, (struct inode * inode), (inode))
