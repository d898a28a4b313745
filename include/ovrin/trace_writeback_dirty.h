// The page and device side of the writeback trace events ("writeback"
// system): a page dirtied and waited on, a page handed to a writepage
// call, the global dirty state and limits, the device's dirty rate limit
// and each throttling pause, a device registered, and the waits for
// congestion (times in microseconds).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct address_space;
struct backing_dev_info;
struct bdi_writeback;
struct page;
struct writeback_control;

DECLARE_TRACE_EVENT(writeback_dirty_page, (struct page * page, struct address_space *mapping), (page, mapping))
DECLARE_TRACE_EVENT(wait_on_page_writeback, (struct page * page, struct address_space *mapping), (page, mapping))
DECLARE_TRACE_EVENT(wbc_writepage, (struct writeback_control * wbc, struct backing_dev_info *bdi), (wbc, bdi))
DECLARE_TRACE_EVENT(global_dirty_state, (unsigned long background_thresh, unsigned long dirty_thresh),
		    (background_thresh, dirty_thresh))
DECLARE_TRACE_EVENT(bdi_dirty_ratelimit,
		    (struct bdi_writeback * wb, unsigned long dirty_rate, unsigned long task_ratelimit),
		    (wb, dirty_rate, task_ratelimit))
// Times in jiffies; start_time is when the throttled task began to wait.
DECLARE_TRACE_EVENT(balance_dirty_pages,
		    (struct bdi_writeback * wb, unsigned long thresh, unsigned long bg_thresh, unsigned long dirty,
		     unsigned long wb_thresh, unsigned long wb_dirty, unsigned long dirty_ratelimit,
		     unsigned long task_ratelimit, unsigned long dirtied, long period, long pause,
		     unsigned long start_time),
		    (wb, thresh, bg_thresh, dirty, wb_thresh, wb_dirty, dirty_ratelimit, task_ratelimit, dirtied, period,
		     pause, start_time))
DECLARE_TRACE_EVENT(writeback_bdi_register, (struct backing_dev_info * bdi), (bdi))
DECLARE_TRACE_EVENT(writeback_congestion_wait, (unsigned int usec_timeout, unsigned int usec_delayed),
		    (usec_timeout, usec_delayed))
DECLARE_TRACE_EVENT(writeback_wait_iff_congested, (unsigned int usec_timeout, unsigned int usec_delayed),
		    (usec_timeout, usec_delayed))
// clang-format on
