// Stand-in for the control-group freezer as signal delivery uses it: no
// group freezes, so a task never enters or leaves a frozen sleep of one.
#include <ovrin/cgroup.h>

extern "C" {
__weak void cgroup_enter_frozen(void) {}
__weak void cgroup_leave_frozen(bool) {}
}
