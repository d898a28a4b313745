// Stand-in for what the core option bits and the event record writers ask
// of tracing subsystems not built yet: command and thread-group recording
// of events, command-name recording and the print-format registry's
// switch.  Nothing is recorded; each call is noted in
// stub_trace_option_hooks.
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/slab.h>
#include <ovrin/trace.h>

#include "trace_option_hooks.h"

extern "C" {

constinit struct stub_trace_option_hooks stub_trace_option_hooks;
constinit int *tgid_map;
constinit int tgid_map_max;

void trace_event_enable_cmd_record(bool enable)
{
	stub_trace_option_hooks.cmd_record += enable ? 1 : -1;
}

void trace_event_enable_tgid_record(bool enable)
{
	stub_trace_option_hooks.tgid_record += enable ? 1 : -1;
}


int trace_alloc_tgid_map(void)
{
	if (tgid_map)
		return 0;
	if (stub_trace_option_hooks.fail_tgid_map) {
		stub_trace_option_hooks.fail_tgid_map = false;
		return -ENOMEM;
	}
	int *map = static_cast<int *>(kcalloc(size_t(pid_max) + 1, sizeof(int), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	tgid_map_max = pid_max;
	tgid_map = map;
	return 0;
}

}
