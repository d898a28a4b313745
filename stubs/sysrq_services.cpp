// Stand-in for what SysRq's actions call in subsystems not built yet: the
// performance counters' dump.  Each call is counted and does nothing, as
// on a system with no counters.  Weak, so the real one replaces it
// without an edit.
#include <ovrin/fs.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>

#include "sysrq_services.h"

extern "C" {

constinit struct stub_sysrq_services_record stub_sysrq_services;

__weak void perf_event_print_debug(void)
{
	stub_sysrq_services.perf_dumps++;
}

} // extern "C"
