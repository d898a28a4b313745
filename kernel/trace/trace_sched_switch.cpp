// Feeds the saved command names and thread-group ids: while anyone asks
// for them, a probe on the scheduler's switch records both tasks.
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/trace.h>
#include <ovrin/trace_sched.h>
#include <ovrin/tracepoint.h>

extern "C" {
constinit int sched_cmdline_ref;
constinit int sched_tgid_ref;
}

namespace {

constinit struct mutex sched_register_mutex;
BSS_INIT_LIST_HEAD(sched_register_mutex, &sched_register_mutex.wait_list);

int record_flags()
{
	int flags = 0;
	if (READ_ONCE(sched_tgid_ref))
		flags |= TRACE_RECORD_TGID;
	if (READ_ONCE(sched_cmdline_ref))
		flags |= TRACE_RECORD_CMDLINE;
	return flags;
}

void probe_sched_switch(void *, bool, struct task_struct *prev, struct task_struct *next)
{
	int flags = record_flags();
	if (flags)
		tracing_record_taskinfo_sched_switch(prev, next, flags);
}

void *switch_probe()
{
	return reinterpret_cast<void *>(&probe_sched_switch);
}

void tracing_start_sched_switch(int ops)
{
	ovrin::mutex_guard lock(sched_register_mutex);
	bool sched_register = !sched_cmdline_ref && !sched_tgid_ref;
	if (ops == TRACE_RECORD_CMDLINE)
		sched_cmdline_ref++;
	else if (ops == TRACE_RECORD_TGID)
		sched_tgid_ref++;
	if (sched_register && (sched_cmdline_ref || sched_tgid_ref) &&
	    tracepoint_probe_register(&__tracepoint_sched_switch, switch_probe(), nullptr))
		pr_info("sched trace: Couldn't activate tracepoint probe to kernel_sched_switch\n");
}

void tracing_stop_sched_switch(int ops)
{
	ovrin::mutex_guard lock(sched_register_mutex);
	if (ops == TRACE_RECORD_CMDLINE)
		sched_cmdline_ref--;
	else if (ops == TRACE_RECORD_TGID)
		sched_tgid_ref--;
	if (!sched_cmdline_ref && !sched_tgid_ref)
		tracepoint_probe_unregister(&__tracepoint_sched_switch, switch_probe(), nullptr);
}

} // namespace

extern "C" {

void tracing_start_cmdline_record(void)
{
	tracing_start_sched_switch(TRACE_RECORD_CMDLINE);
}

void tracing_stop_cmdline_record(void)
{
	tracing_stop_sched_switch(TRACE_RECORD_CMDLINE);
}

void tracing_start_tgid_record(void)
{
	tracing_start_sched_switch(TRACE_RECORD_TGID);
}

void tracing_stop_tgid_record(void)
{
	tracing_stop_sched_switch(TRACE_RECORD_TGID);
}

} // extern "C"
