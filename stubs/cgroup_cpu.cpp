// Stand-in for the cpu and cpuacct controllers the scheduler charges until
// they are built: no group is charged, and the cpu controller of every css
// set is the root task group.
#include "../kernel/sched/sched.h"

#include <ovrin/cgroup.h>

extern "C" {
void cpuacct_charge(struct task_struct *, u64) {}
void cpuacct_account_field(struct task_struct *, int, u64) {}

struct task_group *css_set_task_group(struct css_set *)
{
	return &root_task_group;
}

// No cpu controller makes groups: none has a cgroup.
int task_group_cgroup_path(struct task_group *, char *, size_t)
{
	return 0;
}
}
