// The cgroup2 file system's shared parts: how an interface file's open
// record leads to its cgroup, description and context, and the domain
// rules of threaded subtrees that mkdir, migration and "cgroup.type" and
// "cgroup.subtree_control" all check.
#pragma once

#include "cgroup-internal.h"

#include <ovrin/kernfs.h>
#include <ovrin/seq_file.h>

static inline struct cgroup *of_cgroup(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup *>(of->kn->parent->priv);
}

static inline const struct cftype *of_cft(struct kernfs_open_file *of)
{
	return static_cast<const struct cftype *>(of->kn->priv);
}

static inline struct cgroup_file_ctx *of_ctx(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup_file_ctx *>(of->priv);
}

static inline struct kernfs_open_file *seq_of(struct seq_file *sf)
{
	return static_cast<struct kernfs_open_file *>(sf->private_);
}

static inline struct cgroup *seq_cgroup(struct seq_file *sf)
{
	return of_cgroup(seq_of(sf));
}

// A hierarchy root may hold tasks and give controllers to its children.
static inline bool cgroup_is_mixable(struct cgroup *cgrp)
{
	return !cgroup_parent(cgrp);
}

// A domain that a threaded subtree hangs from.
static inline bool cgroup_is_thread_root(struct cgroup *cgrp)
{
	if (cgroup_is_threaded(cgrp))
		return false;
	if (cgrp->nr_threaded_children)
		return true;
	return cgrp->nr_populated_csets && (cgrp->subtree_control & cgrp_dfl_threaded_ss_mask);
}

// A domain that can hold resources: none of its ancestors is threaded or
// a thread root (the hierarchy root excepted).
static inline bool cgroup_is_valid_domain(struct cgroup *cgrp)
{
	if (cgroup_is_threaded(cgrp))
		return false;
	while ((cgrp = cgroup_parent(cgrp))) {
		if (!cgroup_is_mixable(cgrp) && cgroup_is_thread_root(cgrp))
			return false;
		if (cgroup_is_threaded(cgrp))
			return false;
	}
	return true;
}

static inline bool cgroup_can_be_thread_root(struct cgroup *cgrp)
{
	if (cgroup_is_mixable(cgrp))
		return true;
	if (cgroup_is_threaded(cgrp))
		return false;
	if (cgrp->nr_populated_domain_children)
		return false;
	return !(cgrp->subtree_control & ~cgrp_dfl_threaded_ss_mask);
}
