// The workqueue trace events ("workqueue" system): an item queued on a pool
// workqueue, made active on its pool's work list, and run by a worker
// (its function at the start, the function that ran at the end).
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/workqueue.h>

struct pool_workqueue;

DECLARE_TRACE_EVENT(workqueue_queue_work, (unsigned int req_cpu, struct pool_workqueue *pwq, struct work_struct *work),
		    (req_cpu, pwq, work))
DECLARE_TRACE_EVENT(workqueue_activate_work, (struct work_struct * work), (work))
DECLARE_TRACE_EVENT(workqueue_execute_start, (struct work_struct * work), (work))
DECLARE_TRACE_EVENT(workqueue_execute_end, (struct work_struct * work, work_func_t function), (work, function))
