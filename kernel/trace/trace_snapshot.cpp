// The snapshot of a trace array: a spare buffer of the main one's size,
// swapped with it whole or for one CPU when a snapshot is taken or a
// latency tracer records a new maximum, with the task that made it and,
// for a conditional snapshot, the test that must pass first.  The arrays
// themselves are trace.cpp's.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/mutex.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/ftrace.h>
#include <ovrin/percpu.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sprintf.h>
#include <ovrin/stacktrace.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_clock.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

#include "ftrace_internal.h"
#include "trace_internal.h"

namespace {

// Serialises swaps of a trace array's buffers.
constinit DEFINE_SPINLOCK(max_lock);

} // namespace

extern "C" {

int tracing_alloc_snapshot_instance(struct trace_array *tr)
{
	if (tr->allocated_snapshot)
		return 0;
	int ret = resize_buffer_duplicate_size(&tr->max_buffer, &tr->array_buffer, -1);
	if (ret < 0)
		return ret;
	tr->allocated_snapshot = true;
	return 0;
}

void free_snapshot(struct trace_array *tr)
{
	// The minimum size keeps the buffer and its clock for the next use.
	ring_buffer_resize(tr->max_buffer.buffer, 1, -1);
	set_buffer_entries(&tr->max_buffer, 1);
	tracing_reset_online_cpus(&tr->max_buffer);
	tr->allocated_snapshot = false;
}

int tracing_alloc_snapshot(void)
{
	int ret = tracing_alloc_snapshot_instance(&global_trace);
	WARN_ON(ret < 0);
	return ret;
}

void tracing_snapshot_instance_cond(struct trace_array *tr, void *cond_data)
{
	if (in_nmi()) {
		__trace_puts(_THIS_IP_, "*** SNAPSHOT CALLED FROM NMI CONTEXT ***\n", 41);
		__trace_puts(_THIS_IP_, "*** snapshot is being ignored        ***\n", 41);
		return;
	}
	if (!tr->allocated_snapshot) {
		__trace_puts(_THIS_IP_, "*** SNAPSHOT NOT ALLOCATED ***\n", 31);
		__trace_puts(_THIS_IP_, "*** stopping trace here!   ***\n", 31);
		tracer_tracing_off(&global_trace);
		return;
	}
	if (tr->current_trace->use_max_tr) {
		__trace_puts(_THIS_IP_, "*** LATENCY TRACER ACTIVE ***\n", 30);
		__trace_puts(_THIS_IP_, "*** Can not use snapshot (sorry) ***\n", 37);
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	update_max_tr(tr, current, smp_processor_id(), cond_data);
	local_irq_restore(flags);
}

void tracing_snapshot_instance(struct trace_array *tr)
{
	tracing_snapshot_instance_cond(tr, nullptr);
}

void tracing_snapshot(void)
{
	tracing_snapshot_instance(&global_trace);
}

void tracing_snapshot_cond(struct trace_array *tr, void *cond_data)
{
	tracing_snapshot_instance_cond(tr, cond_data);
}

void tracing_snapshot_alloc(void)
{
	if (tracing_alloc_snapshot() < 0)
		return;
	tracing_snapshot();
}

namespace {

constinit bool max_tr_irqs_warned, max_tr_unallocated_warned, max_tr_single_warned;

bool max_tr_checks(struct trace_array *tr)
{
	if (tr->stop_count)
		return false;
	if (!irqs_disabled() && !max_tr_irqs_warned) {
		max_tr_irqs_warned = true;
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
	}
	if (!tr->allocated_snapshot) {
		if (tr->current_trace != &nop_trace && !max_tr_unallocated_warned) {
			max_tr_unallocated_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return false;
	}
	return true;
}

// What the capture saw: its CPU, start, latency and the task.
void __update_max_tr(struct trace_array *tr, struct task_struct *tsk, int cpu)
{
	struct array_buffer *max_buf = &tr->max_buffer;
	struct trace_array_cpu *data = &tr->array_buffer.data[cpu];
	struct trace_array_cpu *max_data = &max_buf->data[cpu];
	max_buf->cpu = cpu;
	max_buf->time_start = data->preempt_timestamp;
	max_data->saved_latency = tr->max_latency;
	max_data->critical_start = data->critical_start;
	max_data->critical_end = data->critical_end;
	strscpy(max_data->comm, tsk->comm, sizeof(max_data->comm));
	max_data->pid = tsk->pid;
	max_data->uid = tsk == current ? current_uid().val : task_uid(tsk).val;
	max_data->nice = tsk->static_prio - 20 - 100;
	max_data->policy = tsk->policy;
	max_data->rt_priority = tsk->rt_priority;
	tracing_record_cmdline(tsk);
	latency_fsnotify(tr);
}

} // namespace

void update_max_tr(struct trace_array *tr, struct task_struct *tsk, int cpu, void *cond_data)
{
	if (!max_tr_checks(tr))
		return;
	// The swap runs traced code (the task's name copied, the readers
	// told): a probe there that takes a snapshot would come back here.
	ftrace_dispatch_blocked blocked;
	spin_lock(&max_lock);
	// The frozen records keep the main buffer's recording switch.
	if (ring_buffer_record_is_set_on(tr->array_buffer.buffer))
		ring_buffer_record_on(tr->max_buffer.buffer);
	else
		ring_buffer_record_off(tr->max_buffer.buffer);
	if (tr->cond_snapshot && !tr->cond_snapshot->update(tr, cond_data)) {
		spin_unlock(&max_lock);
		return;
	}
	struct trace_buffer *buf = tr->array_buffer.buffer;
	tr->array_buffer.buffer = tr->max_buffer.buffer;
	tr->max_buffer.buffer = buf;
	__update_max_tr(tr, tsk, cpu);
	spin_unlock(&max_lock);
}

void update_max_tr_single(struct trace_array *tr, struct task_struct *tsk, int cpu)
{
	if (!max_tr_checks(tr))
		return;
	ftrace_dispatch_blocked blocked;
	spin_lock(&max_lock);
	// The ring buffer swaps whole buffers only.
	if (!max_tr_single_warned) {
		max_tr_single_warned = true;
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
	}
	__update_max_tr(tr, tsk, cpu);
	spin_unlock(&max_lock);
	ring_buffer_wake_waiters(tr->array_buffer.buffer, cpu);
}

int tracing_snapshot_cond_enable(struct trace_array *tr, void *cond_data, cond_update_fn_t update)
{
	auto *cond = static_cast<struct cond_snapshot *>(kzalloc(sizeof(struct cond_snapshot), GFP_KERNEL));
	if (!cond)
		return -ENOMEM;
	cond->cond_data = cond_data;
	cond->update = update;
	mutex_lock(&trace_types_lock);
	int ret = tracing_alloc_snapshot_instance(tr);
	if (!ret && (tr->current_trace->use_max_tr || tr->cond_snapshot))
		ret = -EBUSY;
	if (!ret) {
		unsigned long flags;
		local_irq_save(flags);
		tr->cond_snapshot = cond;
		local_irq_restore(flags);
	}
	mutex_unlock(&trace_types_lock);
	if (ret)
		kfree(cond);
	return ret;
}

int tracing_snapshot_cond_disable(struct trace_array *tr)
{
	unsigned long flags;
	local_irq_save(flags);
	struct cond_snapshot *cond = tr->cond_snapshot;
	tr->cond_snapshot = nullptr;
	local_irq_restore(flags);
	if (!cond)
		return -EINVAL;
	kfree(cond);
	return 0;
}

void *tracing_cond_snapshot_data(struct trace_array *tr)
{
	unsigned long flags;
	local_irq_save(flags);
	void *data = tr->cond_snapshot ? tr->cond_snapshot->cond_data : nullptr;
	local_irq_restore(flags);
	return data;
}
} // extern "C"
