// Stand-in for the performance-event control-group controller: no task
// is in a perf control group of its own, so a switch between two tasks
// never changes the group and there is nothing to switch.
#include <ovrin/perf_event.h>

extern "C" {

struct perf_cgroup *perf_cgroup_from_task(struct task_struct *)
{
	return nullptr;
}

void perf_cgroup_switch(struct task_struct *, int) {}

} // extern "C"
