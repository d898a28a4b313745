// Control groups of sockets: a socket holds a reference on the
// default-hierarchy cgroup of the task that made it (the root's when it
// is made in interrupt context), a clone takes one more on the same
// cgroup, and freeing the socket lets it go, so that a removed cgroup
// stays dying until its last socket is gone.
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/export.h>
#include <ovrin/preempt.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>

#include "cgroup-internal.h"

extern "C" void cgroup_sk_alloc(struct sock_cgroup_data *skcd)
{
	if (in_interrupt()) {
		cgroup_get(&cgrp_dfl_root.cgrp);
		skcd->cgroup = &cgrp_dfl_root.cgrp;
		return;
	}
	// The task's css_set holds its cgroup, so the reference is there to
	// take; the task's set is read again should it have moved meanwhile.
	rcu_read_lock();
	struct cgroup *cgrp;
	do
		cgrp = task_dfl_cgroup(current);
	while (unlikely(!css_tryget(&cgrp->self)));
	skcd->cgroup = cgrp;
	rcu_read_unlock();
}

extern "C" void cgroup_sk_clone(struct sock_cgroup_data *skcd)
{
	if (skcd->cgroup)
		cgroup_get(skcd->cgroup);
}

extern "C" void cgroup_sk_free(struct sock_cgroup_data *skcd)
{
	if (skcd->cgroup)
		cgroup_put(skcd->cgroup);
}

extern "C" struct cgroup *sock_cgroup_ptr(const struct sock_cgroup_data *skcd)
{
	return skcd->cgroup ? skcd->cgroup : &cgrp_dfl_root.cgrp;
}
EXPORT_SYMBOL_GPL(sock_cgroup_ptr);
