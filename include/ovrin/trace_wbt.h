// The writeback-throttling trace events ("wbt" system): the latency
// statistics of a window, a latency over the target, a change of the
// scaling step, and each run of the window timer.
#pragma once

#include <ovrin/tracepoint.h>

struct backing_dev_info;
struct blk_rq_stat;

DECLARE_TRACE_EVENT(wbt_stat, (struct backing_dev_info * bdi, const struct blk_rq_stat *stat), (bdi, stat))
DECLARE_TRACE_EVENT(wbt_lat, (struct backing_dev_info * bdi, unsigned long lat), (bdi, lat))
DECLARE_TRACE_EVENT(wbt_step,
		    (struct backing_dev_info * bdi, const char *msg, int step, unsigned long window, unsigned int bg,
		     unsigned int normal, unsigned int max),
		    (bdi, msg, step, window, bg, normal, max))
DECLARE_TRACE_EVENT(wbt_timer, (struct backing_dev_info * bdi, unsigned int status, int step, unsigned int inflight),
		    (bdi, status, step, inflight))
