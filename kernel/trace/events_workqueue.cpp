// The workqueue events: an item queued (with the workqueue, the CPU asked
// for and the pool's CPU, -1 for an unbound pool), activated, and run.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "../workqueue_internal.h"

#include <ovrin/trace_event_define.h>
#include <ovrin/trace_workqueue.h>

DEFINE_TRACEPOINT(workqueue_queue_work);
DEFINE_TRACEPOINT_ITER(workqueue_queue_work,
		       (unsigned int req_cpu, struct pool_workqueue *pwq, struct work_struct *work),
		       (req_cpu, pwq, work))
DEFINE_TRACEPOINT(workqueue_activate_work);
DEFINE_TRACEPOINT_ITER(workqueue_activate_work, (struct work_struct * work), (work))
DEFINE_TRACEPOINT(workqueue_execute_start);
DEFINE_TRACEPOINT_ITER(workqueue_execute_start, (struct work_struct * work), (work))
DEFINE_TRACEPOINT(workqueue_execute_end);
DEFINE_TRACEPOINT_ITER(workqueue_execute_end, (struct work_struct * work, work_func_t function), (work, function))

#define WORKQUEUE_QUEUE_WORK_FIELDS(F)                                                                  \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(work->func))                       \
	F(field, "void *", void *, workqueue, pwq->wq)                                                   \
	F(field, "unsigned int", unsigned int, req_cpu, req_cpu)                                         \
	F(field, "unsigned int", unsigned int, cpu, static_cast<unsigned int>(pwq->pool->cpu))
TRACE_CLASS(workqueue_queue_work, "workqueue",
	    (unsigned int req_cpu, struct pool_workqueue *pwq, struct work_struct *work),
	    WORKQUEUE_QUEUE_WORK_FIELDS, "work struct=%p function=%ps workqueue=%p req_cpu=%u cpu=%u", REC->work,
	    REC->function, REC->workqueue, REC->req_cpu, REC->cpu);
TRACE_EVENT_OF(workqueue_queue_work, workqueue_queue_work);

#define WORKQUEUE_ACTIVATE_WORK_FIELDS(F) F(field, "void *", void *, work, work)
TRACE_CLASS(workqueue_activate_work, "workqueue", (struct work_struct * work), WORKQUEUE_ACTIVATE_WORK_FIELDS,
	    "work struct %p", REC->work);
TRACE_EVENT_OF(workqueue_activate_work, workqueue_activate_work);

#define WORKQUEUE_EXECUTE_START_FIELDS(F)                                                               \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(work->func))
TRACE_CLASS(workqueue_execute_start, "workqueue", (struct work_struct * work), WORKQUEUE_EXECUTE_START_FIELDS,
	    "work struct %p: function %ps", REC->work, REC->function);
TRACE_EVENT_OF(workqueue_execute_start, workqueue_execute_start);

// The function is passed in: the item may be freed by the time it returns.
#define WORKQUEUE_EXECUTE_END_FIELDS(F)                                                                 \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(function))
TRACE_CLASS(workqueue_execute_end, "workqueue", (struct work_struct * work, work_func_t function),
	    WORKQUEUE_EXECUTE_END_FIELDS, "work struct %p: function %ps", REC->work, REC->function);
TRACE_EVENT_OF(workqueue_execute_end, workqueue_execute_end);
// clang-format on
