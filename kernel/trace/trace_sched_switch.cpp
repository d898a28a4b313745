// Feeds the saved command names and thread-group ids: while anyone asks
// for them, probes on the scheduler's switch (both tasks) and wake-ups
// (the waker) record them.
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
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

// The waker, not the woken task: the one now running.
void probe_sched_wakeup(void *, struct task_struct *)
{
	int flags = record_flags();
	if (flags)
		tracing_record_taskinfo(current, flags);
}

// The probes in the order they are attached; detached the other way.
struct record_probe {
	struct tracepoint *tp;
	void *probe;
	const char *failure;
};

const struct record_probe *record_probes()
{
	static const struct record_probe probes[] = {
		{&__tracepoint_sched_wakeup, reinterpret_cast<void *>(&probe_sched_wakeup),
		 "wakeup trace: Couldn't activate tracepoint probe to kernel_sched_wakeup\n"},
		{&__tracepoint_sched_wakeup_new, reinterpret_cast<void *>(&probe_sched_wakeup),
		 "wakeup trace: Couldn't activate tracepoint probe to kernel_sched_wakeup_new\n"},
		{&__tracepoint_sched_switch, reinterpret_cast<void *>(&probe_sched_switch),
		 "sched trace: Couldn't activate tracepoint probe to kernel_sched_switch\n"},
		{},
	};
	return probes;
}

void detach_from(int n)
{
	const struct record_probe *probes = record_probes();
	while (n-- > 0)
		tracepoint_probe_unregister(probes[n].tp, probes[n].probe, nullptr);
}

// All three or none: a failed attachment takes back those before it.
void attach_probes()
{
	const struct record_probe *probes = record_probes();
	for (int i = 0; probes[i].tp; i++) {
		if (tracepoint_probe_register(probes[i].tp, probes[i].probe, nullptr)) {
			pr_info("%s", probes[i].failure);
			detach_from(i);
			return;
		}
	}
}

void tracing_start_sched_switch(int ops)
{
	ovrin::mutex_guard lock(sched_register_mutex);
	bool sched_register = !sched_cmdline_ref && !sched_tgid_ref;
	if (ops == TRACE_RECORD_CMDLINE)
		sched_cmdline_ref++;
	else if (ops == TRACE_RECORD_TGID)
		sched_tgid_ref++;
	if (sched_register && (sched_cmdline_ref || sched_tgid_ref))
		attach_probes();
}

void tracing_stop_sched_switch(int ops)
{
	ovrin::mutex_guard lock(sched_register_mutex);
	if (ops == TRACE_RECORD_CMDLINE)
		sched_cmdline_ref--;
	else if (ops == TRACE_RECORD_TGID)
		sched_tgid_ref--;
	if (!sched_cmdline_ref && !sched_tgid_ref)
		detach_from(3);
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
