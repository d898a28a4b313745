// Stand-in for the control-group core as signals and exit use it: no
// thread-group change needs holding off, and no group freezes.
#include <ovrin/cgroup.h>

extern "C" {
__weak void cgroup_threadgroup_change_begin(struct task_struct *) {}
__weak void cgroup_threadgroup_change_end(struct task_struct *) {}
__weak void cgroup_enter_frozen(void) {}
__weak void cgroup_leave_frozen(bool) {}
}
