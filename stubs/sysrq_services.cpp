// Stand-in for what SysRq's actions call in subsystems not built yet: the
// real-time class's reset of its tasks and the performance counters' dump.
// Each call is counted; none does anything, as on a system with no
// real-time task and no counters.  All are weak, so each real one replaces them
// without an edit.
#include <ovrin/fs.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>

#include "sysrq_services.h"

extern "C" {

constinit struct stub_sysrq_services_record stub_sysrq_services;

__weak void normalize_rt_tasks(void)
{
	stub_sysrq_services.unrt++;
}

__weak void perf_event_print_debug(void)
{
	stub_sysrq_services.perf_dumps++;
}

} // extern "C"
