// Tracing: the writeback-throttling events ("wbt" system), until trace
// events are built.
#pragma once

#include <ovrin/types.h>

struct backing_dev_info;
struct blk_rq_stat;

static inline void trace_wbt_stat(struct backing_dev_info *, const struct blk_rq_stat *) {}
static inline void trace_wbt_lat(struct backing_dev_info *, unsigned long) {}
static inline void trace_wbt_step(struct backing_dev_info *, const char *, int, unsigned long, unsigned int,
				  unsigned int, unsigned int)
{
}
static inline void trace_wbt_timer(struct backing_dev_info *, unsigned int, int, unsigned int) {}
