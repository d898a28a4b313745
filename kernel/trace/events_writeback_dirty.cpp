// The writeback events of pages and devices: a page dirtied or waited on
// (its file and index), a writeback control handed to writepage, the
// global dirty counts against the limits, a device's dirty rate limit and
// each throttling pause (times in milliseconds), a device registered, and
// the congestion waits.  Names are the device's, cut to 31 characters; the
// cgroup's inode number is always 1.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

DEFINE_TRACEPOINT(writeback_dirty_page);
DEFINE_TRACEPOINT_ITER(writeback_dirty_page, (struct page * page, struct address_space *mapping), (page, mapping))
DEFINE_TRACEPOINT(wait_on_page_writeback);
DEFINE_TRACEPOINT_ITER(wait_on_page_writeback, (struct page * page, struct address_space *mapping), (page, mapping))
DEFINE_TRACEPOINT(wbc_writepage);
DEFINE_TRACEPOINT_ITER(wbc_writepage, (struct writeback_control * wbc, struct backing_dev_info *bdi), (wbc, bdi))
DEFINE_TRACEPOINT(global_dirty_state);
DEFINE_TRACEPOINT_ITER(global_dirty_state, (unsigned long background_thresh, unsigned long dirty_thresh),
		       (background_thresh, dirty_thresh))
DEFINE_TRACEPOINT(bdi_dirty_ratelimit);
DEFINE_TRACEPOINT_ITER(bdi_dirty_ratelimit,
		       (struct bdi_writeback * wb, unsigned long dirty_rate, unsigned long task_ratelimit),
		       (wb, dirty_rate, task_ratelimit))
DEFINE_TRACEPOINT(balance_dirty_pages);
DEFINE_TRACEPOINT_ITER(balance_dirty_pages,
		       (struct bdi_writeback * wb, unsigned long thresh, unsigned long bg_thresh, unsigned long dirty,
			unsigned long wb_thresh, unsigned long wb_dirty, unsigned long dirty_ratelimit,
			unsigned long task_ratelimit, unsigned long dirtied, long period, long pause,
			unsigned long start_time),
		       (wb, thresh, bg_thresh, dirty, wb_thresh, wb_dirty, dirty_ratelimit, task_ratelimit, dirtied,
			period, pause, start_time))
DEFINE_TRACEPOINT(writeback_bdi_register);
DEFINE_TRACEPOINT_ITER(writeback_bdi_register, (struct backing_dev_info * bdi), (bdi))
DEFINE_TRACEPOINT(writeback_congestion_wait);
DEFINE_TRACEPOINT_ITER(writeback_congestion_wait, (unsigned int usec_timeout, unsigned int usec_delayed),
		       (usec_timeout, usec_delayed))
DEFINE_TRACEPOINT(writeback_wait_iff_congested);
DEFINE_TRACEPOINT_ITER(writeback_wait_iff_congested, (unsigned int usec_timeout, unsigned int usec_delayed),
		       (usec_timeout, usec_delayed))

namespace {

constexpr unsigned long root_cgroup_ino = 1;

// The device a page's file writes to, or none for a page without one.
const char *mapping_bdi_name(struct address_space *mapping)
{
	return mapping && mapping->host ? bdi_dev_name(inode_to_bdi(mapping->host)) : "(unknown)";
}

unsigned long mapping_ino(struct address_space *mapping)
{
	return mapping && mapping->host ? mapping->host->i_ino : 0;
}

// A throttling pause's set points, as the position ratio computes them.
unsigned long dirty_setpoint(unsigned long thresh, unsigned long bg_thresh)
{
	unsigned long freerun = (thresh + bg_thresh) / 2;
	unsigned long limit = global_wb_domain.dirty_limit;
	return (limit + freerun) / 2;
}

long ms_of(long ticks)
{
	return ticks < 0 ? -long(jiffies_to_msecs((unsigned long)-ticks)) : long(jiffies_to_msecs((unsigned long)ticks));
}

} // namespace

#define WRITEBACK_PAGE_FIELDS(F)                                                                        \
	F(chars, 32, name, mapping_bdi_name(mapping))                                                    \
	F(field, "ino_t", unsigned long, ino, mapping_ino(mapping))                                      \
	F(field, "unsigned long", unsigned long, index, page->index)
TRACE_CLASS(writeback_page_template, "writeback", (struct page * page, struct address_space *mapping),
	    WRITEBACK_PAGE_FIELDS, "bdi %s: ino=%lu index=%lu", REC->name, (unsigned long)REC->ino, REC->index);
TRACE_EVENT_OF(writeback_page_template, writeback_dirty_page);
TRACE_EVENT_OF(writeback_page_template, wait_on_page_writeback);

#define WBC_FIELDS(F)                                                                                   \
	F(chars, 32, name, bdi_dev_name(bdi))                                                            \
	F(field, "long", long, nr_to_write, wbc->nr_to_write)                                            \
	F(field, "long", long, pages_skipped, wbc->pages_skipped)                                        \
	F(field, "int", int, sync_mode, int(wbc->sync_mode))                                             \
	F(field, "int", int, for_kupdate, wbc->for_kupdate)                                              \
	F(field, "int", int, for_background, wbc->for_background)                                        \
	F(field, "int", int, for_reclaim, wbc->for_reclaim)                                              \
	F(field, "int", int, range_cyclic, wbc->range_cyclic)                                            \
	F(field, "long", long, range_start, long(wbc->range_start))                                      \
	F(field, "long", long, range_end, long(wbc->range_end))                                          \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(wbc_class, "writeback", (struct writeback_control * wbc, struct backing_dev_info *bdi), WBC_FIELDS,
	    "bdi %s: towrt=%ld skip=%ld mode=%d kupd=%d bgrd=%d reclm=%d cyclic=%d start=0x%lx end=0x%lx cgroup_ino=%lu",
	    REC->name, REC->nr_to_write, REC->pages_skipped, REC->sync_mode, REC->for_kupdate, REC->for_background,
	    REC->for_reclaim, REC->range_cyclic, REC->range_start, REC->range_end, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(wbc_class, wbc_writepage);

#define GLOBAL_DIRTY_STATE_FIELDS(F)                                                                    \
	F(field, "unsigned long", unsigned long, nr_dirty, global_node_page_state(NR_FILE_DIRTY))        \
	F(field, "unsigned long", unsigned long, nr_writeback, global_node_page_state(NR_WRITEBACK))     \
	F(field, "unsigned long", unsigned long, background_thresh, background_thresh)                   \
	F(field, "unsigned long", unsigned long, dirty_thresh, dirty_thresh)                             \
	F(field, "unsigned long", unsigned long, dirty_limit, global_wb_domain.dirty_limit)              \
	F(field, "unsigned long", unsigned long, nr_dirtied, global_node_page_state(NR_DIRTIED))         \
	F(field, "unsigned long", unsigned long, nr_written, global_node_page_state(NR_WRITTEN))
TRACE_CLASS(global_dirty_state, "writeback", (unsigned long background_thresh, unsigned long dirty_thresh),
	    GLOBAL_DIRTY_STATE_FIELDS,
	    "dirty=%lu writeback=%lu bg_thresh=%lu thresh=%lu limit=%lu dirtied=%lu written=%lu", REC->nr_dirty,
	    REC->nr_writeback, REC->background_thresh, REC->dirty_thresh, REC->dirty_limit, REC->nr_dirtied,
	    REC->nr_written);
TRACE_EVENT_OF(global_dirty_state, global_dirty_state);

#define BDI_DIRTY_RATELIMIT_FIELDS(F)                                                                   \
	F(chars, 32, bdi, bdi_dev_name(wb->bdi))                                                         \
	F(field, "unsigned long", unsigned long, write_bw, wb->write_bandwidth)                          \
	F(field, "unsigned long", unsigned long, avg_write_bw, wb->avg_write_bandwidth)                  \
	F(field, "unsigned long", unsigned long, dirty_rate, dirty_rate)                                 \
	F(field, "unsigned long", unsigned long, dirty_ratelimit, wb->dirty_ratelimit)                   \
	F(field, "unsigned long", unsigned long, task_ratelimit, task_ratelimit)                         \
	F(field, "unsigned long", unsigned long, balanced_dirty_ratelimit, wb->balanced_dirty_ratelimit) \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(bdi_dirty_ratelimit, "writeback",
	    (struct bdi_writeback * wb, unsigned long dirty_rate, unsigned long task_ratelimit),
	    BDI_DIRTY_RATELIMIT_FIELDS,
	    "bdi %s: write_bw=%lu awrite_bw=%lu dirty_rate=%lu dirty_ratelimit=%lu task_ratelimit=%lu balanced_dirty_ratelimit=%lu cgroup_ino=%lu",
	    REC->bdi, REC->write_bw, REC->avg_write_bw, REC->dirty_rate, REC->dirty_ratelimit, REC->task_ratelimit,
	    REC->balanced_dirty_ratelimit, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(bdi_dirty_ratelimit, bdi_dirty_ratelimit);

#define BALANCE_DIRTY_PAGES_FIELDS(F)                                                                   \
	F(chars, 32, bdi, bdi_dev_name(wb->bdi))                                                         \
	F(field, "unsigned long", unsigned long, limit, global_wb_domain.dirty_limit)                    \
	F(field, "unsigned long", unsigned long, setpoint, dirty_setpoint(thresh, bg_thresh))            \
	F(field, "unsigned long", unsigned long, dirty, dirty)                                           \
	F(field, "unsigned long", unsigned long, bdi_setpoint,                                           \
	  (unsigned long)(u64(dirty_setpoint(thresh, bg_thresh)) * wb_thresh / (thresh + 1)))            \
	F(field, "unsigned long", unsigned long, bdi_dirty, wb_dirty)                                    \
	F(field, "unsigned long", unsigned long, dirty_ratelimit, dirty_ratelimit)                       \
	F(field, "unsigned long", unsigned long, task_ratelimit, task_ratelimit)                         \
	F(field, "unsigned int", unsigned int, dirtied, unsigned(dirtied))                               \
	F(field, "unsigned int", unsigned int, dirtied_pause, unsigned(current->nr_dirtied_pause))       \
	F(field, "unsigned long", unsigned long, paused, jiffies_to_msecs(jiffies - start_time))         \
	F(field, "long", long, pause, ms_of(pause))                                                      \
	F(field, "unsigned long", unsigned long, period, (unsigned long)ms_of(period))                   \
	F(field, "long", long, think,                                                                    \
	  current->dirty_paused_when ? ms_of(long(jiffies - current->dirty_paused_when)) : 0)            \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(balance_dirty_pages, "writeback",
	    (struct bdi_writeback * wb, unsigned long thresh, unsigned long bg_thresh, unsigned long dirty,
	     unsigned long wb_thresh, unsigned long wb_dirty, unsigned long dirty_ratelimit,
	     unsigned long task_ratelimit, unsigned long dirtied, long period, long pause, unsigned long start_time),
	    BALANCE_DIRTY_PAGES_FIELDS,
	    "bdi %s: limit=%lu setpoint=%lu dirty=%lu bdi_setpoint=%lu bdi_dirty=%lu dirty_ratelimit=%lu task_ratelimit=%lu dirtied=%u dirtied_pause=%u paused=%lu pause=%ld period=%lu think=%ld cgroup_ino=%lu",
	    REC->bdi, REC->limit, REC->setpoint, REC->dirty, REC->bdi_setpoint, REC->bdi_dirty, REC->dirty_ratelimit,
	    REC->task_ratelimit, REC->dirtied, REC->dirtied_pause, REC->paused, REC->pause, REC->period, REC->think,
	    (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(balance_dirty_pages, balance_dirty_pages);

#define WRITEBACK_BDI_REGISTER_FIELDS(F) F(chars, 32, name, bdi_dev_name(bdi))
TRACE_CLASS(writeback_bdi_register, "writeback", (struct backing_dev_info * bdi), WRITEBACK_BDI_REGISTER_FIELDS,
	    "bdi %s", REC->name);
TRACE_EVENT_OF(writeback_bdi_register, writeback_bdi_register);

#define WRITEBACK_CONGEST_WAITED_FIELDS(F)                                                              \
	F(field, "unsigned int", unsigned int, usec_timeout, usec_timeout)                               \
	F(field, "unsigned int", unsigned int, usec_delayed, usec_delayed)
TRACE_CLASS(writeback_congest_waited_template, "writeback", (unsigned int usec_timeout, unsigned int usec_delayed),
	    WRITEBACK_CONGEST_WAITED_FIELDS, "usec_timeout=%u usec_delayed=%u", REC->usec_timeout,
	    REC->usec_delayed);
TRACE_EVENT_OF(writeback_congest_waited_template, writeback_congestion_wait);
TRACE_EVENT_OF(writeback_congest_waited_template, writeback_wait_iff_congested);
// clang-format on
