// The io.cost events: each names the device (or "<unknown>" before its
// queue is registered) and, for a group, the group's cgroup path.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/blkdev.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/kobject.h>
#include <ovrin/lock_held.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_iocost.h>
#include <ovrin/uio.h>

char trace_iocg_path[TRACE_IOCG_PATH_LEN];
DEFINE_SPINLOCK(trace_iocg_path_lock);

void trace_iocg_fill_path(const struct ioc_gq *iocg)
{
	lock_held(&trace_iocg_path_lock);
	cgroup_path(iocg->pd.blkg->blkcg->css.cgroup, trace_iocg_path, TRACE_IOCG_PATH_LEN);
}

DEFINE_TRACEPOINT(iocost_iocg_activate);
DEFINE_TRACEPOINT_ITER(iocost_iocg_activate,
		       (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u64 last_period,
			u64 cur_period, u64 vtime),
		       (iocg, path, now, last_period, cur_period, vtime))
DEFINE_TRACEPOINT(iocost_inuse_shortage);
DEFINE_TRACEPOINT_ITER(iocost_inuse_shortage, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DEFINE_TRACEPOINT(iocost_inuse_transfer);
DEFINE_TRACEPOINT_ITER(iocost_inuse_transfer, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DEFINE_TRACEPOINT(iocost_inuse_adjust);
DEFINE_TRACEPOINT_ITER(iocost_inuse_adjust, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DEFINE_TRACEPOINT(iocost_ioc_vrate_adj);
DEFINE_TRACEPOINT_ITER(iocost_ioc_vrate_adj,
		       (const struct ioc *ioc, u64 new_vrate, const u32 *missed_ppm, u32 rq_wait_pct, int nr_lagging,
			int nr_shortages),
		       (ioc, new_vrate, missed_ppm, rq_wait_pct, nr_lagging, nr_shortages))
DEFINE_TRACEPOINT(iocost_iocg_forgive_debt);
DEFINE_TRACEPOINT_ITER(iocost_iocg_forgive_debt,
		       (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u32 usage_pct,
			u64 old_debt, u64 new_debt, u64 old_delay, u64 new_delay),
		       (iocg, path, now, usage_pct, old_debt, new_debt, old_delay, new_delay))

namespace {
// The name of the disk whose queue this is, once the queue is registered.
const char *ioc_name(const struct ioc *ioc)
{
	const struct request_queue *q = ioc->rqos.q;
	if (!q || !(q->queue_flags & (1ul << QUEUE_FLAG_REGISTERED)) || !q->kobj.parent)
		return "<unknown>";
	return kobject_name(q->kobj.parent);
}
} // namespace

#define IOCG_ACTIVATE_FIELDS(F)                                                                         \
	F(string, devname, ioc_name(iocg->ioc))                                                          \
	F(string, cgroup, path)                                                                          \
	F(field, "u64", u64, now, now->now)                                                              \
	F(field, "u64", u64, vnow, now->vnow)                                                            \
	F(field, "u64", u64, vrate, now->vrate)                                                          \
	F(field, "u64", u64, last_period, last_period)                                                   \
	F(field, "u64", u64, cur_period, cur_period)                                                     \
	F(field, "u64", u64, vtime, vtime)                                                               \
	F(field, "u32", u32, weight, iocg->weight)                                                       \
	F(field, "u32", u32, inuse, iocg->inuse)                                                         \
	F(field, "u64", u64, hweight_active, iocg->hweight_active)                                       \
	F(field, "u64", u64, hweight_inuse, iocg->hweight_inuse)
TRACE_CLASS(iocost_iocg_activate,
	    "iocost",
	    (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u64 last_period, u64 cur_period,
	     u64 vtime),
	    IOCG_ACTIVATE_FIELDS,
	    "[%s:%s] now=%llu:%llu vrate=%llu period=%llu->%llu vtime=%llu weight=%u/%u hweight=%llu/%llu",
	    __get_str(devname), __get_str(cgroup), REC->now, REC->vnow, REC->vrate, REC->last_period, REC->cur_period,
	    REC->vtime, REC->inuse, REC->weight, REC->hweight_inuse, REC->hweight_active);
TRACE_EVENT_OF(iocost_iocg_activate, iocost_iocg_activate);

#define IOCG_INUSE_FIELDS(F)                                                                            \
	F(string, devname, ioc_name(iocg->ioc))                                                          \
	F(string, cgroup, path)                                                                          \
	F(field, "u64", u64, now, now->now)                                                              \
	F(field, "u32", u32, old_inuse, old_inuse)                                                       \
	F(field, "u32", u32, new_inuse, new_inuse)                                                       \
	F(field, "u64", u64, old_hweight_inuse, old_hw_inuse)                                            \
	F(field, "u64", u64, new_hweight_inuse, new_hw_inuse)
TRACE_CLASS(iocg_inuse_update, "iocost", IOCG_INUSE_PROTO, IOCG_INUSE_FIELDS,
	    "[%s:%s] now=%llu inuse=%u->%u hw_inuse=%llu->%llu", __get_str(devname), __get_str(cgroup), REC->now,
	    REC->old_inuse, REC->new_inuse, REC->old_hweight_inuse, REC->new_hweight_inuse);
TRACE_EVENT_OF(iocg_inuse_update, iocost_inuse_shortage);
TRACE_EVENT_OF(iocg_inuse_update, iocost_inuse_transfer);
TRACE_EVENT_OF(iocg_inuse_update, iocost_inuse_adjust);

#define IOC_VRATE_ADJ_FIELDS(F)                                                                         \
	F(string, devname, ioc_name(ioc))                                                                \
	F(field, "u64", u64, old_vrate, u64(atomic64_read(&ioc->vtime_rate)))                            \
	F(field, "u64", u64, new_vrate, new_vrate)                                                       \
	F(field, "int", int, busy_level, ioc->busy_level)                                                \
	F(field, "u32", u32, read_missed_ppm, missed_ppm[READ])                                          \
	F(field, "u32", u32, write_missed_ppm, missed_ppm[WRITE])                                        \
	F(field, "u32", u32, rq_wait_pct, rq_wait_pct)                                                   \
	F(field, "int", int, nr_lagging, nr_lagging)                                                     \
	F(field, "int", int, nr_shortages, nr_shortages)
TRACE_CLASS(iocost_ioc_vrate_adj,
	    "iocost",
	    (const struct ioc *ioc, u64 new_vrate, const u32 *missed_ppm, u32 rq_wait_pct, int nr_lagging,
	     int nr_shortages),
	    IOC_VRATE_ADJ_FIELDS,
	    "[%s] vrate=%llu->%llu busy=%d missed_ppm=%u:%u rq_wait_pct=%u lagging=%d shortages=%d",
	    __get_str(devname), REC->old_vrate, REC->new_vrate, REC->busy_level, REC->read_missed_ppm,
	    REC->write_missed_ppm, REC->rq_wait_pct, REC->nr_lagging, REC->nr_shortages);
TRACE_EVENT_OF(iocost_ioc_vrate_adj, iocost_ioc_vrate_adj);

#define IOCG_FORGIVE_DEBT_FIELDS(F)                                                                     \
	F(string, devname, ioc_name(iocg->ioc))                                                          \
	F(string, cgroup, path)                                                                          \
	F(field, "u64", u64, now, now->now)                                                              \
	F(field, "u64", u64, vnow, now->vnow)                                                            \
	F(field, "u32", u32, usage_pct, usage_pct)                                                       \
	F(field, "u64", u64, old_debt, old_debt)                                                         \
	F(field, "u64", u64, new_debt, new_debt)                                                         \
	F(field, "u64", u64, old_delay, old_delay)                                                       \
	F(field, "u64", u64, new_delay, new_delay)
TRACE_CLASS(iocost_iocg_forgive_debt,
	    "iocost",
	    (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u32 usage_pct, u64 old_debt,
	     u64 new_debt, u64 old_delay, u64 new_delay),
	    IOCG_FORGIVE_DEBT_FIELDS, "[%s:%s] now=%llu:%llu usage=%u debt=%llu->%llu delay=%llu->%llu",
	    __get_str(devname), __get_str(cgroup), REC->now, REC->vnow, REC->usage_pct, REC->old_debt, REC->new_debt,
	    REC->old_delay, REC->new_delay);
TRACE_EVENT_OF(iocost_iocg_forgive_debt, iocost_iocg_forgive_debt);
// clang-format on
