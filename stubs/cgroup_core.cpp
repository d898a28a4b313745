// Stand-in for the control-group core as signals and exit use it: no
// thread-group change needs holding off, no group freezes, and a task
// that exits has no css set to leave; every task sits at the root of the
// one (default) hierarchy.
#include <ovrin/cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/seq_file.h>

extern "C" {
__weak void cgroup_threadgroup_change_begin(struct task_struct *) {}
__weak void cgroup_threadgroup_change_end(struct task_struct *) {}
__weak void cgroup_enter_frozen(void) {}
__weak void cgroup_leave_frozen(bool) {}
__weak bool cgroup_freezing(struct task_struct *) { return false; }
// No directory is a control group's.
__weak int cgroupstats_build(struct cgroupstats *, struct dentry *) { return -EINVAL; }
__weak void cgroup_exit(struct task_struct *) {}
__weak void css_get(struct cgroup_subsys_state *) {}
__weak void css_put(struct cgroup_subsys_state *) {}
__weak void cgroup_release(struct task_struct *) {}
__weak int proc_cgroup_show(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *)
{
	seq_puts(m, "0::/\n");
	return 0;
}
}
