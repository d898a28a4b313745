// What the performance-event core's files share: the source registry and
// the context locking behind the open call.
#pragma once

#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>
#include <ovrin/srcu.h>
#include <ovrin/cgroup_subsys.h>

// A perf control group's time on the processor: the nanoseconds its
// tasks ran here, the clock at the last update and their difference for
// lock-free readers, used while active is set.
struct perf_cgroup_info {
	u64 time;
	u64 timestamp;
	u64 timeoffset;
	int active;
};

// The "perf_event" controller's state in one control group (one
// processor: one time record).
struct perf_cgroup {
	struct cgroup_subsys_state css;
	struct perf_cgroup_info *info;
};

// An event of its own (not inherited) that samples call chains keeps the
// buffers they are built in.
static inline bool takes_callchain_buffers(const struct perf_event *event)
{
	return !event->parent && (event->attr.sample_type & PERF_SAMPLE_CALLCHAIN);
}

// Events the switch hooks must see: task events and switch records.
static inline bool needs_sched_hooks(const struct perf_event *event)
{
	return !event->parent && ((event->attach_state & PERF_ATTACH_TASK) || event->attr.context_switch ||
				  (event->attr.sample_type & PERF_SAMPLE_BRANCH_STACK) || event->cgrp);
}

__BEGIN_DECLS
// Registered sources and the type numbers they answer to, changed under
// pmus_lock.  Readers that may sleep (a source looking at a new event)
// hold pmus_srcu: a source leaving waits for them before it goes.
extern struct list_head pmus;
extern struct mutex pmus_lock;
extern struct idr pmu_idr;
extern struct srcu_struct pmus_srcu;

// Binds the event to the source its parent or its type names (or the
// first that takes it); the source or an error pointer.
struct pmu *perf_init_event(struct perf_event *event);
// The event's context with its mutex held and a reference taken, however
// the event moves meanwhile; the unlock undoes both.
struct perf_event_context *perf_event_ctx_lock(struct perf_event *event);
void perf_event_ctx_unlock(struct perf_event *event, struct perf_event_context *ctx);
// Two contexts' mutexes, the lower address first; one that is both is
// taken once.
void mutex_lock_double(struct mutex *a, struct mutex *b);
void mutex_unlock_double(struct mutex *a, struct mutex *b);
// A leader into its class's groups, last in order, and out again.
void perf_event_groups_insert(struct perf_event_context *ctx, struct perf_event *leader);
void perf_event_groups_delete(struct perf_event_context *ctx, struct perf_event *leader);
// Runs func on the event's context where it is live (here: with
// interrupts off, the context's lock on this one CPU).
void event_function_call(struct perf_event *event,
			 void (*func)(struct perf_event *, struct perf_cpu_context *, struct perf_event_context *,
				      void *),
			 void *data);
// Contexts with an event on a source (the tick walks them), the tick's
// sequence and the events throttled since the last.
extern struct list_head perf_active_ctx_list;
extern u64 perf_throttled_seq;
extern int perf_throttled_count;
// Drops a reference to the event; the last frees it.
void put_event(struct perf_event *event);
// Counts an event's side-band interests (delta 1 or -1) and keeps a
// CPU-wide one on the side-band list.
void perf_event_sb_account(struct perf_event *event, int delta);
// A context switch record (its out or in half) for the events that ask,
// from the switch hooks while any does.
extern atomic_t nr_switch_events;
void perf_event_switch(struct task_struct *task, struct task_struct *next_prev, bool sched_in);
// Users of the switch hooks (the key goes on with the first).
void perf_sched_account(struct perf_event *event, int delta);
// CPU contexts with enabled control-group events.
extern struct list_head cgrp_cpuctx_list;
// Mappings: the pages a new one charges, split between the user's locked
// pages (*user_extra, cut to the limit) and the mm's pinned pages (*extra),
// 0 or -EPERM; an AUX area's mapping (page offset above 0) and the
// release of its last one (aux_mutex held, released).
int perf_mmap_charge(struct vm_area_struct *vma, unsigned long *user_extra, unsigned long *extra);
int perf_mmap_aux(struct perf_event *event, struct vm_area_struct *vma);
void perf_mmap_close_aux(struct perf_buffer *rb, struct vm_area_struct *vma);
// Sets the buffer's poll state and queues the event's wake-up.
void perf_output_wakeup(struct perf_output_handle *handle);
__END_DECLS
