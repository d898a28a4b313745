// Stand-in for the control groups of sockets until the cgroup core and
// the net_cls and netprio controllers land: every socket is made in the
// root cgroup (none to take or let go), with class id 0 and priority
// index 0.
#include <ovrin/cgroup.h>
#include <ovrin/sock.h>

extern "C" {

void cgroup_sk_alloc(struct sock_cgroup_data *skcd)
{
	skcd->cgroup = nullptr;
}

void cgroup_sk_clone(struct sock_cgroup_data *) {}

void cgroup_sk_free(struct sock_cgroup_data *) {}

void sock_update_classid(struct sock_cgroup_data *skcd)
{
	skcd->classid = 0;
}

u32 task_cls_classid(struct task_struct *)
{
	return 0;
}

void sock_update_netprioidx(struct sock_cgroup_data *skcd)
{
	skcd->prioidx = 0;
}

} // extern "C"
