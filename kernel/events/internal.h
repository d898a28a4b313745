// What the performance-event core's files share: the source registry and
// the context locking behind the open call.
#pragma once

#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>

__BEGIN_DECLS
// Registered sources and the type numbers they answer to, both under
// pmus_lock (held too while a source looks at a new event: an event's
// set-up may sleep, and a source never goes while one is offered).
extern struct list_head pmus;
extern struct mutex pmus_lock;
extern struct idr pmu_idr;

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
__END_DECLS
