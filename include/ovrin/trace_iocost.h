// The io.cost trace events ("iocost" system): group activation, the three
// inuse changes (shortage, transfer, adjustment on issue), vrate decisions
// and debt forgiveness.  A group's events carry its cgroup path, written
// into one shared buffer under its lock, and only while the event listens
// (TRACE_IOCG_PATH).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/spinlock.h>
#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct ioc;
struct ioc_gq;
struct ioc_now;

#define TRACE_IOCG_PATH_LEN 1024

__BEGIN_DECLS
extern char trace_iocg_path[TRACE_IOCG_PATH_LEN];
extern spinlock_t trace_iocg_path_lock;
// Writes the group's cgroup path into trace_iocg_path (its lock held).
void trace_iocg_fill_path(const struct ioc_gq *iocg);
__END_DECLS

DECLARE_TRACE_EVENT(iocost_iocg_activate,
		    (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u64 last_period,
		     u64 cur_period, u64 vtime),
		    (iocg, path, now, last_period, cur_period, vtime))
#define IOCG_INUSE_PROTO                                                                                \
	(const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u32 old_inuse, u32 new_inuse, \
	 u64 old_hw_inuse, u64 new_hw_inuse)
#define IOCG_INUSE_ARGS (iocg, path, now, old_inuse, new_inuse, old_hw_inuse, new_hw_inuse)
DECLARE_TRACE_EVENT(iocost_inuse_shortage, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DECLARE_TRACE_EVENT(iocost_inuse_transfer, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DECLARE_TRACE_EVENT(iocost_inuse_adjust, IOCG_INUSE_PROTO, IOCG_INUSE_ARGS)
DECLARE_TRACE_EVENT(iocost_ioc_vrate_adj,
		    (const struct ioc *ioc, u64 new_vrate, const u32 *missed_ppm, u32 rq_wait_pct, int nr_lagging,
		     int nr_shortages),
		    (ioc, new_vrate, missed_ppm, rq_wait_pct, nr_lagging, nr_shortages))
DECLARE_TRACE_EVENT(iocost_iocg_forgive_debt,
		    (const struct ioc_gq *iocg, const char *path, const struct ioc_now *now, u32 usage_pct,
		     u64 old_debt, u64 new_debt, u64 old_delay, u64 new_delay),
		    (iocg, path, now, usage_pct, old_debt, new_debt, old_delay, new_delay))

// Emits iocost_<type>(iocg, path, ...) with the group's path, when the
// event listens.
#define TRACE_IOCG_PATH(type, iocg, ...)                                                                \
	do {                                                                                              \
		if (unlikely(trace_event_listened(iocost_##type))) {                                      \
			unsigned long trace_flags_;                                                       \
			spin_lock_irqsave(&trace_iocg_path_lock, trace_flags_);                           \
			trace_iocg_fill_path(iocg);                                                       \
			__traceiter_iocost_##type(iocg, trace_iocg_path, __VA_ARGS__);                    \
			spin_unlock_irqrestore(&trace_iocg_path_lock, trace_flags_);                      \
		}                                                                                         \
	} while (0)
// clang-format on
