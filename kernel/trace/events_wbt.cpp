// The writeback-throttling events, each with the device's name: a window's
// read and write latency statistics, a latency over the target, a step of
// the queue depth up or down, and the window timer's verdict.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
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

namespace {

void copy_name(char (&dst)[32], struct backing_dev_info *bdi)
{
	strscpy(dst, bdi_dev_name(bdi), sizeof dst);
}

// wbt_stat
struct trace_event_raw_wbt_stat {
	struct trace_entry ent;
	char name[32];
	s64 rmean;
	u64 rmin;
	u64 rmax;
	s64 rnr_samples;
	s64 rtime;
	s64 wmean;
	u64 wmin;
	u64 wmax;
	s64 wnr_samples;
	s64 wtime;
	char __data[];
};

void trace_event_raw_event_wbt_stat(void *data, struct backing_dev_info *bdi, const struct blk_rq_stat *stat)
{
	using R = trace_event_raw_wbt_stat;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, bdi);
		e->rmean = s64(stat[0].mean);
		e->rmin = stat[0].min;
		e->rmax = stat[0].max;
		e->rnr_samples = stat[0].nr_samples;
		e->rtime = 0;
		e->wmean = s64(stat[1].mean);
		e->wmin = stat[1].min;
		e->wmax = stat[1].max;
		e->wnr_samples = stat[1].nr_samples;
		e->wtime = 0;
	});
}

enum print_line_t trace_raw_output_wbt_stat(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_wbt_stat *>(iter->ent);
	return trace_event_output(iter, event,
				  "%s: rmean=%llu, rmin=%llu, rmax=%llu, rsamples=%llu, wmean=%llu, wmin=%llu, "
				  "wmax=%llu, wsamples=%llu\n",
				  f->name, (unsigned long long)f->rmean, f->rmin, f->rmax,
				  (unsigned long long)f->rnr_samples, (unsigned long long)f->wmean, f->wmin, f->wmax,
				  (unsigned long long)f->wnr_samples);
}

constexpr struct trace_event_fields trace_event_fields_wbt_stat[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_wbt_stat, "char[32]", name),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", rmean),
	TRACE_FIELD(trace_event_raw_wbt_stat, "u64", rmin),
	TRACE_FIELD(trace_event_raw_wbt_stat, "u64", rmax),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", rnr_samples),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", rtime),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", wmean),
	TRACE_FIELD(trace_event_raw_wbt_stat, "u64", wmin),
	TRACE_FIELD(trace_event_raw_wbt_stat, "u64", wmax),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", wnr_samples),
	TRACE_FIELD(trace_event_raw_wbt_stat, "s64", wtime),
	{},
};

constexpr char print_fmt_wbt_stat[] =
	"\"%s: rmean=%llu, rmin=%llu, rmax=%llu, rsamples=%llu, wmean=%llu, wmin=%llu, wmax=%llu, wsamples=%llu\", "
	"REC->name, REC->rmean, REC->rmin, REC->rmax, REC->rnr_samples, REC->wmean, REC->wmin, REC->wmax, "
	"REC->wnr_samples";

// wbt_lat
struct trace_event_raw_wbt_lat {
	struct trace_entry ent;
	char name[32];
	unsigned long lat;
	char __data[];
};

void trace_event_raw_event_wbt_lat(void *data, struct backing_dev_info *bdi, unsigned long lat)
{
	using R = trace_event_raw_wbt_lat;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, bdi);
		e->lat = u32(lat) / 1000;
	});
}

enum print_line_t trace_raw_output_wbt_lat(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_wbt_lat *>(iter->ent);
	return trace_event_output(iter, event, "%s: latency %lluus\n", f->name, (unsigned long long)f->lat);
}

constexpr struct trace_event_fields trace_event_fields_wbt_lat[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_wbt_lat, "char[32]", name),
	TRACE_FIELD(trace_event_raw_wbt_lat, "unsigned long", lat),
	{},
};

constexpr char print_fmt_wbt_lat[] = "\"%s: latency %lluus\", REC->name, REC->lat";

// wbt_step
struct trace_event_raw_wbt_step {
	struct trace_entry ent;
	char name[32];
	const char *msg;
	int step;
	unsigned long window;
	unsigned int bg;
	unsigned int normal;
	unsigned int max;
	char __data[];
};

void trace_event_raw_event_wbt_step(void *data, struct backing_dev_info *bdi, const char *msg, int step,
				    unsigned long window, unsigned int bg, unsigned int normal, unsigned int max)
{
	using R = trace_event_raw_wbt_step;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, bdi);
		e->msg = msg;
		e->step = step;
		e->window = u32(window) / 1000;
		e->bg = bg;
		e->normal = normal;
		e->max = max;
	});
}

enum print_line_t trace_raw_output_wbt_step(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_wbt_step *>(iter->ent);
	return trace_event_output(iter, event, "%s: %s: step=%d, window=%luus, background=%u, normal=%u, max=%u\n",
				  f->name, f->msg, f->step, f->window, f->bg, f->normal, f->max);
}

constexpr struct trace_event_fields trace_event_fields_wbt_step[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_wbt_step, "char[32]", name),
	TRACE_FIELD(trace_event_raw_wbt_step, "const char *", msg),
	TRACE_FIELD(trace_event_raw_wbt_step, "int", step),
	TRACE_FIELD(trace_event_raw_wbt_step, "unsigned long", window),
	TRACE_FIELD(trace_event_raw_wbt_step, "unsigned int", bg),
	TRACE_FIELD(trace_event_raw_wbt_step, "unsigned int", normal),
	TRACE_FIELD(trace_event_raw_wbt_step, "unsigned int", max),
	{},
};

constexpr char print_fmt_wbt_step[] =
	"\"%s: %s: step=%d, window=%luus, background=%u, normal=%u, max=%u\", REC->name, REC->msg, REC->step, "
	"REC->window, REC->bg, REC->normal, REC->max";

// wbt_timer
struct trace_event_raw_wbt_timer {
	struct trace_entry ent;
	char name[32];
	unsigned int status;
	int step;
	unsigned int inflight;
	char __data[];
};

void trace_event_raw_event_wbt_timer(void *data, struct backing_dev_info *bdi, unsigned int status, int step,
				     unsigned int inflight)
{
	using R = trace_event_raw_wbt_timer;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, bdi);
		e->status = status;
		e->step = step;
		e->inflight = inflight;
	});
}

enum print_line_t trace_raw_output_wbt_timer(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_wbt_timer *>(iter->ent);
	return trace_event_output(iter, event, "%s: status=%u, step=%d, inflight=%u\n", f->name, f->status, f->step,
				  f->inflight);
}

constexpr struct trace_event_fields trace_event_fields_wbt_timer[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_wbt_timer, "char[32]", name),
	TRACE_FIELD(trace_event_raw_wbt_timer, "unsigned int", status),
	TRACE_FIELD(trace_event_raw_wbt_timer, "int", step),
	TRACE_FIELD(trace_event_raw_wbt_timer, "unsigned int", inflight),
	{},
};

constexpr char print_fmt_wbt_timer[] =
	"\"%s: status=%u, step=%d, inflight=%u\", REC->name, REC->status, REC->step, REC->inflight";

} // namespace

DEFINE_EVENT_CLASS_DESC(wbt_stat, "wbt", (struct backing_dev_info *, const struct blk_rq_stat *));
DEFINE_EVENT_CALL(wbt_stat, wbt_stat);
DEFINE_EVENT_CLASS_DESC(wbt_lat, "wbt", (struct backing_dev_info *, unsigned long));
DEFINE_EVENT_CALL(wbt_lat, wbt_lat);
DEFINE_EVENT_CLASS_DESC(wbt_step, "wbt",
			(struct backing_dev_info *, const char *, int, unsigned long, unsigned int, unsigned int,
			 unsigned int));
DEFINE_EVENT_CALL(wbt_step, wbt_step);
DEFINE_EVENT_CLASS_DESC(wbt_timer, "wbt", (struct backing_dev_info *, unsigned int, int, unsigned int));
DEFINE_EVENT_CALL(wbt_timer, wbt_timer);
