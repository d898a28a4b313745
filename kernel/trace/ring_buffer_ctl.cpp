// The trace ring buffer's recording switches: the counted disables of the
// whole buffer and of one CPU, the on/off bit, the clock, and whether
// events carry absolute time stamps.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/oom.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_clock.h>
#include <ovrin/trace_seq.h>

#include "ring_buffer_internal.h"

using namespace ovrin;

extern "C" {

void ring_buffer_record_disable(struct trace_buffer *buffer)
{
	atomic_inc(&buffer->record_disabled);
}

void ring_buffer_record_enable(struct trace_buffer *buffer)
{
	atomic_dec(&buffer->record_disabled);
}

void ring_buffer_record_disable_cpu(struct trace_buffer *buffer, int cpu)
{
	if (rb_cpu_in_mask(buffer, cpu))
		atomic_inc(&buffer->buffers[cpu]->record_disabled);
}

void ring_buffer_record_enable_cpu(struct trace_buffer *buffer, int cpu)
{
	if (rb_cpu_in_mask(buffer, cpu))
		atomic_dec(&buffer->buffers[cpu]->record_disabled);
}

void ring_buffer_record_off(struct trace_buffer *buffer)
{
	int rd, new_rd;
	do {
		rd = atomic_read(&buffer->record_disabled);
		new_rd = rd | RB_BUFFER_OFF;
	} while (atomic_cmpxchg(&buffer->record_disabled, rd, new_rd) != rd);
}

void ring_buffer_record_on(struct trace_buffer *buffer)
{
	int rd, new_rd;
	do {
		rd = atomic_read(&buffer->record_disabled);
		new_rd = rd & ~RB_BUFFER_OFF;
	} while (atomic_cmpxchg(&buffer->record_disabled, rd, new_rd) != rd);
}

bool ring_buffer_record_is_on(struct trace_buffer *buffer)
{
	return !atomic_read(&buffer->record_disabled);
}

bool ring_buffer_record_is_set_on(struct trace_buffer *buffer)
{
	return !(atomic_read(&buffer->record_disabled) & RB_BUFFER_OFF);
}

void ring_buffer_set_clock(struct trace_buffer *buffer, u64 (*clock)(void))
{
	buffer->clock = clock;
}

u64 ring_buffer_time_stamp(struct trace_buffer *buffer, int)
{
	return buffer->clock();
}

void ring_buffer_normalize_time_stamp(struct trace_buffer *, int, u64 *)
{
}

void ring_buffer_set_time_stamp_abs(struct trace_buffer *buffer, bool abs)
{
	buffer->time_stamp_abs = abs;
}

bool ring_buffer_time_stamp_abs(struct trace_buffer *buffer)
{
	return buffer->time_stamp_abs;
}

} // extern "C"
