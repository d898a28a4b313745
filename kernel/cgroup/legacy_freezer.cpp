// The legacy hierarchies' freezer controller: a cgroup's "freezer.state"
// asks the system task freezer to stop every task of the cgroup and its
// descendants (each parks in the refrigerator on its way through signal
// handling).  FROZEN is found out lazily, on a read: the cgroup is frozen
// once each of its tasks sits in the refrigerator (or is skipped by it)
// and each online child is frozen.
#include "cgroup-internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

enum freezer_state_flags : unsigned int {
	CGROUP_FREEZER_ONLINE = 1,
	CGROUP_FREEZING_SELF = 2,
	CGROUP_FREEZING_PARENT = 4,
	CGROUP_FROZEN = 8,
	CGROUP_FREEZING = CGROUP_FREEZING_SELF | CGROUP_FREEZING_PARENT,
};

struct freezer {
	struct cgroup_subsys_state css;
	unsigned int state;
};

constinit struct mutex freezer_mutex;
BSS_INIT_LIST_HEAD(freezer_mutex_waiters, &freezer_mutex.wait_list);

struct freezer *css_freezer(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct freezer, css) : nullptr;
}

struct freezer *task_freezer(struct task_struct *task)
{
	return css_freezer(task_css(task, freezer_cgrp_id));
}

struct freezer *parent_freezer(struct freezer *freezer)
{
	return css_freezer(css_parent(&freezer->css));
}

struct cgroup_subsys_state *freezer_css_alloc(struct cgroup_subsys_state *)
{
	auto *freezer = static_cast<struct freezer *>(kzalloc(sizeof(struct freezer), GFP_KERNEL));
	if (!freezer)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	return &freezer->css;
}

void freezer_css_free(struct cgroup_subsys_state *css)
{
	kfree(css_freezer(css));
}

// A new cgroup under a freezing parent freezes too, and is frozen at
// once: it has no task yet.
int freezer_css_online(struct cgroup_subsys_state *css)
{
	struct freezer *freezer = css_freezer(css);
	struct freezer *parent = parent_freezer(freezer);
	ovrin::mutex_guard guard(freezer_mutex);
	freezer->state |= CGROUP_FREEZER_ONLINE;
	if (parent && (parent->state & CGROUP_FREEZING)) {
		freezer->state |= CGROUP_FREEZING_PARENT | CGROUP_FROZEN;
		atomic_inc(&system_freezing_cnt);
	}
	return 0;
}

void freezer_css_offline(struct cgroup_subsys_state *css)
{
	struct freezer *freezer = css_freezer(css);
	ovrin::mutex_guard guard(freezer_mutex);
	if (freezer->state & CGROUP_FREEZING)
		atomic_dec(&system_freezing_cnt);
	freezer->state = 0;
}

void freeze_cgroup(struct freezer *freezer)
{
	struct css_task_iter it;
	css_task_iter_start(&freezer->css, 0, &it);
	while (struct task_struct *task = css_task_iter_next(&it))
		freeze_task(task);
	css_task_iter_end(&it);
}

void unfreeze_cgroup(struct freezer *freezer)
{
	struct css_task_iter it;
	css_task_iter_start(&freezer->css, 0, &it);
	while (struct task_struct *task = css_task_iter_next(&it))
		__thaw_task(task);
	css_task_iter_end(&it);
}

// A task moved in follows its new cgroup; a frozen cgroup that gains a
// task is freezing again (with its ancestors) until the next read.
void freezer_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *new_css;
	ovrin::mutex_guard guard(freezer_mutex);
	for (struct task_struct *task = cgroup_taskset_first(tset, &new_css); task;
	     task = cgroup_taskset_next(tset, &new_css)) {
		struct freezer *freezer = css_freezer(new_css);
		if (!(freezer->state & CGROUP_FREEZING)) {
			__thaw_task(task);
			continue;
		}
		freeze_task(task);
		for (; freezer && (freezer->state & CGROUP_FROZEN); freezer = parent_freezer(freezer))
			freezer->state &= ~CGROUP_FROZEN;
	}
}

void freezer_fork(struct task_struct *task)
{
	// The root never freezes; most forks stop here.
	rcu_read_lock();
	struct freezer *freezer = task_freezer(task);
	bool root = !css_parent(&freezer->css);
	rcu_read_unlock();
	if (root)
		return;
	ovrin::mutex_guard guard(freezer_mutex);
	rcu_read_lock();
	if (task_freezer(task)->state & CGROUP_FREEZING)
		freeze_task(task);
	rcu_read_unlock();
}

void update_if_frozen(struct cgroup_subsys_state *css)
{
	struct freezer *freezer = css_freezer(css);
	if (!(freezer->state & CGROUP_FREEZING) || (freezer->state & CGROUP_FROZEN))
		return;
	struct cgroup_subsys_state *pos = nullptr;
	while ((pos = css_next_child(pos, css))) {
		struct freezer *child = css_freezer(pos);
		if ((child->state & CGROUP_FREEZER_ONLINE) && !(child->state & CGROUP_FROZEN))
			return;
	}
	struct css_task_iter it;
	css_task_iter_start(css, 0, &it);
	bool all = true;
	while (struct task_struct *task = css_task_iter_next(&it)) {
		if (freezing(task) && !(task->flags & (PF_FROZEN | PF_FREEZER_SKIP))) {
			all = false;
			break;
		}
	}
	css_task_iter_end(&it);
	if (all)
		freezer->state |= CGROUP_FROZEN;
}

int freezer_read(struct seq_file *m, void *)
{
	struct cgroup_subsys_state *css = seq_css(m);
	unsigned int state;
	{
		ovrin::mutex_guard guard(freezer_mutex);
		// Children first: a parent is frozen only once they are.
		for (struct cgroup_subsys_state *pos = css_next_descendant_post(nullptr, css); pos;
		     pos = css_next_descendant_post(pos, css))
			if (css_freezer(pos)->state & CGROUP_FREEZER_ONLINE)
				update_if_frozen(pos);
		state = css_freezer(css)->state;
	}
	if (state & CGROUP_FROZEN)
		seq_puts(m, "FROZEN\n");
	else if (state & CGROUP_FREEZING)
		seq_puts(m, "FREEZING\n");
	else
		seq_puts(m, "THAWED\n");
	return 0;
}

void freezer_apply_state(struct freezer *freezer, bool freeze, unsigned int state)
{
	if (!(freezer->state & CGROUP_FREEZER_ONLINE))
		return;
	if (freeze) {
		if (!(freezer->state & CGROUP_FREEZING))
			atomic_inc(&system_freezing_cnt);
		freezer->state |= state;
		freeze_cgroup(freezer);
		return;
	}
	unsigned int old = freezer->state;
	freezer->state &= ~state;
	if (freezer->state & CGROUP_FREEZING)
		return;
	if (old & CGROUP_FREEZING)
		atomic_dec(&system_freezing_cnt);
	freezer->state &= ~CGROUP_FROZEN;
	unfreeze_cgroup(freezer);
}

ssize_t freezer_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	buf = strim(buf);
	bool freeze;
	if (!strcmp(buf, "THAWED"))
		freeze = false;
	else if (!strcmp(buf, "FROZEN"))
		freeze = true;
	else
		return -EINVAL;
	struct cgroup_subsys_state *css = of_css(of);
	ovrin::mutex_guard guard(freezer_mutex);
	freezer_apply_state(css_freezer(css), freeze, CGROUP_FREEZING_SELF);
	rcu_read_lock();
	for (struct cgroup_subsys_state *pos = css_next_descendant_pre(css, css); pos;
	     pos = css_next_descendant_pre(pos, css)) {
		if (!(pos->flags & CSS_ONLINE) || !css_tryget_online(pos))
			continue;
		rcu_read_unlock();
		struct freezer *parent = parent_freezer(css_freezer(pos));
		freezer_apply_state(css_freezer(pos), parent->state & CGROUP_FREEZING, CGROUP_FREEZING_PARENT);
		rcu_read_lock();
		css_put(pos);
	}
	rcu_read_unlock();
	return ssize_t(nbytes);
}

u64 freezer_self_freezing_read(struct cgroup_subsys_state *css, const struct cftype *)
{
	return bool(css_freezer(css)->state & CGROUP_FREEZING_SELF);
}

u64 freezer_parent_freezing_read(struct cgroup_subsys_state *css, const struct cftype *)
{
	return bool(css_freezer(css)->state & CGROUP_FREEZING_PARENT);
}

constinit const struct cftype files[] = {
	{.name = "state",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &freezer_cgrp_subsys,
	 .seq_show = freezer_read,
	 .write = freezer_write},
	{.name = "self_freezing",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &freezer_cgrp_subsys,
	 .read_u64 = freezer_self_freezing_read},
	{.name = "parent_freezing",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &freezer_cgrp_subsys,
	 .read_u64 = freezer_parent_freezing_read},
	{},
};

} // namespace

extern "C" {

bool cgroup_freezing(struct task_struct *task)
{
	rcu_read_lock();
	bool ret = task_freezer(task)->state & CGROUP_FREEZING;
	rcu_read_unlock();
	return ret;
}

constinit struct cgroup_subsys freezer_cgrp_subsys = {
	.css_alloc = freezer_css_alloc,
	.css_online = freezer_css_online,
	.css_offline = freezer_css_offline,
	.css_free = freezer_css_free,
	.attach = freezer_attach,
	.fork = freezer_fork,
	.legacy_cftypes = files,
};
}
