// The net_cls class id and net_prio priority index a socket takes from
// the task that makes or receives it.  The two controllers bind bare
// states here, with no class id and no priority map to hand out, so a
// task's class id is 0 and sockets keep class id 0 and index 0, as they
// do on a system without those controllers.
#include <ovrin/cgroup.h>
#include <ovrin/preempt.h>
#include <ovrin/sock.h>

extern "C" {

u32 task_cls_classid(struct task_struct *)
{
	return 0;
}

void sock_update_classid(struct sock_cgroup_data *skcd)
{
	u32 classid = task_cls_classid(current);
	if (classid != skcd->classid)
		skcd->classid = classid;
}

void sock_update_netprioidx(struct sock_cgroup_data *skcd)
{
	if (in_interrupt())
		return;
	skcd->prioidx = 0;
}

} // extern "C"
