// Finding cgroups and csses from outside the core: by a path of the
// default hierarchy, by a descriptor of a cgroup directory, from a task in
// a given hierarchy; the effective css of a controller with an online
// reference, a live reference on a cgroup, and the last css of a subtree
// in pre-order.
#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kernfs.h>
#include <ovrin/rcupdate.h>

extern "C" struct cgroup *cgroup_get_from_path(const char *path)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	struct kernfs_node *kn = kernfs_walk_and_get(cgrp_dfl_root.cgrp.kn, path);
	if (!kn)
		return static_cast<struct cgroup *>(ERR_PTR(-ENOENT));
	struct cgroup *cgrp;
	if (kernfs_type(kn) == KERNFS_DIR) {
		cgrp = static_cast<struct cgroup *>(kn->priv);
		cgroup_get_live(cgrp);
	} else {
		cgrp = static_cast<struct cgroup *>(ERR_PTR(-ENOTDIR));
	}
	kernfs_put(kn);
	return cgrp;
}

extern "C" struct cgroup *cgroup_get_from_fd(int fd)
{
	struct file *f = fget_raw(unsigned(fd));
	if (!f)
		return static_cast<struct cgroup *>(ERR_PTR(-EBADF));
	struct cgroup *cgrp = cgroup_get_from_file(f);
	fput(f);
	return cgrp;
}

extern "C" struct cgroup *task_cgroup_from_root(struct task_struct *task, struct cgroup_root *root)
{
	return cset_cgroup_from_root(task->cgroups, root);
}

extern "C" void cgroup_get_live(struct cgroup *cgrp)
{
	// A removed cgroup may still be held, but nothing may start to
	// depend on it anew.
	WARN_ON_ONCE(cgroup_is_dead(cgrp));
	css_get(&cgrp->self);
}

extern "C" struct cgroup_subsys_state *css_rightmost_descendant(struct cgroup_subsys_state *pos)
{
	struct cgroup_subsys_state *last;
	do {
		last = pos;
		pos = nullptr;
		for (struct cgroup_subsys_state *child = nullptr; (child = css_next_child(child, last));)
			pos = child;
	} while (pos);
	return last;
}

extern "C" struct cgroup_subsys_state *cgroup_get_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	struct cgroup_subsys_state *css = nullptr;
	rcu_read_lock();
	for (; cgrp && !css; cgrp = cgroup_parent(cgrp)) {
		css = cgroup_css(cgrp, ss);
		if (css && !css_tryget_online(css))
			css = nullptr;
	}
	rcu_read_unlock();
	if (css)
		return css;
	// The root's css of the controller, which is never killed.
	css = init_css_set.subsys[ss->id];
	css_get(css);
	return css;
}
