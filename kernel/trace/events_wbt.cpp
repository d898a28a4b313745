// The writeback-throttling events, each with the device's name: a window's
// read and write latency statistics, a latency over the target, a step of
// the queue depth up or down, and the window timer's verdict.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_wbt.h>

DEFINE_TRACEPOINT(wbt_stat);
DEFINE_TRACEPOINT_ITER(wbt_stat, (struct backing_dev_info * bdi, const struct blk_rq_stat *stat), (bdi, stat))
DEFINE_TRACEPOINT(wbt_lat);
DEFINE_TRACEPOINT_ITER(wbt_lat, (struct backing_dev_info * bdi, unsigned long lat), (bdi, lat))
DEFINE_TRACEPOINT(wbt_step);
DEFINE_TRACEPOINT_ITER(wbt_step,
		       (struct backing_dev_info * bdi, const char *msg, int step, unsigned long window,
			unsigned int bg, unsigned int normal, unsigned int max),
		       (bdi, msg, step, window, bg, normal, max))
DEFINE_TRACEPOINT(wbt_timer);
DEFINE_TRACEPOINT_ITER(wbt_timer, (struct backing_dev_info * bdi, unsigned int status, int step, unsigned int inflight),
		       (bdi, status, step, inflight))

#define WBT_STAT_FIELDS(F)                                                                              \
	F(chars, 32, name, bdi_dev_name(bdi))                                                            \
	F(field, "s64", s64, rmean, s64(stat[0].mean))                                                   \
	F(field, "u64", u64, rmin, stat[0].min)                                                          \
	F(field, "u64", u64, rmax, stat[0].max)                                                          \
	F(field, "s64", s64, rnr_samples, stat[0].nr_samples)                                            \
	F(field, "s64", s64, rtime, 0)                                                                   \
	F(field, "s64", s64, wmean, s64(stat[1].mean))                                                   \
	F(field, "u64", u64, wmin, stat[1].min)                                                          \
	F(field, "u64", u64, wmax, stat[1].max)                                                          \
	F(field, "s64", s64, wnr_samples, stat[1].nr_samples)                                            \
	F(field, "s64", s64, wtime, 0)
TRACE_CLASS(wbt_stat, "wbt", (struct backing_dev_info * bdi, const struct blk_rq_stat *stat), WBT_STAT_FIELDS,
	    "%s: rmean=%llu, rmin=%llu, rmax=%llu, rsamples=%llu, wmean=%llu, wmin=%llu, wmax=%llu, wsamples=%llu",
	    REC->name, REC->rmean, REC->rmin, REC->rmax, REC->rnr_samples, REC->wmean, REC->wmin, REC->wmax,
	    REC->wnr_samples);
TRACE_EVENT_OF(wbt_stat, wbt_stat);

// The latency is a word; the published format reads it as %llu.
#define WBT_LAT_FIELDS(F)                                                                               \
	F(chars, 32, name, bdi_dev_name(bdi))                                                            \
	F(field, "unsigned long", unsigned long, lat, u32(lat) / 1000)
TRACE_CLASS_RECORD(wbt_lat, WBT_LAT_FIELDS);

namespace {

enum print_line_t trace_raw_output_wbt_lat(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_wbt_lat *>(iter->ent);
	return trace_event_output(iter, event, "%s: latency %lluus\n", f->name, (unsigned long long)f->lat);
}

} // namespace

TRACE_CLASS_RENDERED(wbt_lat, "wbt", (struct backing_dev_info * bdi, unsigned long lat), WBT_LAT_FIELDS,
		     "\"%s: latency %lluus\", REC->name, REC->lat");
TRACE_EVENT_OF(wbt_lat, wbt_lat);

#define WBT_STEP_FIELDS(F)                                                                              \
	F(chars, 32, name, bdi_dev_name(bdi))                                                            \
	F(field, "const char *", const char *, msg, msg)                                                 \
	F(field, "int", int, step, step)                                                                 \
	F(field, "unsigned long", unsigned long, window, u32(window) / 1000)                             \
	F(field, "unsigned int", unsigned int, bg, bg)                                                   \
	F(field, "unsigned int", unsigned int, normal, normal)                                           \
	F(field, "unsigned int", unsigned int, max, max)
TRACE_CLASS(wbt_step, "wbt",
	    (struct backing_dev_info * bdi, const char *msg, int step, unsigned long window, unsigned int bg,
	     unsigned int normal, unsigned int max),
	    WBT_STEP_FIELDS, "%s: %s: step=%d, window=%luus, background=%u, normal=%u, max=%u", REC->name, REC->msg,
	    REC->step, REC->window, REC->bg, REC->normal, REC->max);
TRACE_EVENT_OF(wbt_step, wbt_step);

#define WBT_TIMER_FIELDS(F)                                                                             \
	F(chars, 32, name, bdi_dev_name(bdi))                                                            \
	F(field, "unsigned int", unsigned int, status, status)                                           \
	F(field, "int", int, step, step)                                                                 \
	F(field, "unsigned int", unsigned int, inflight, inflight)
TRACE_CLASS(wbt_timer, "wbt", (struct backing_dev_info * bdi, unsigned int status, int step, unsigned int inflight),
	    WBT_TIMER_FIELDS, "%s: status=%u, step=%d, inflight=%u", REC->name, REC->status, REC->step,
	    REC->inflight);
TRACE_EVENT_OF(wbt_timer, wbt_timer);
// clang-format on
