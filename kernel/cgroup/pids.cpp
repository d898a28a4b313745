// The process-number controller: every task is counted in its cgroup and
// each ancestor below the root, and a fork that would take any of them
// over its limit is refused.  Migration is never refused: a group may
// hold more than its limit that way, and only its next forks fail.
#include <ovrin/cgroup_subsys.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// One more than the largest pid: no limit.
constexpr s64 PIDS_MAX = 32768 + 1;

struct pids_cgroup {
	struct cgroup_subsys_state css;
	atomic64_t counter;
	atomic64_t limit;
	struct cgroup_file events_file;
	// Forks refused here because of this group's or an ancestor's limit.
	atomic64_t events_limit;
};

struct pids_cgroup *css_pids(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct pids_cgroup, css) : nullptr;
}

struct pids_cgroup *parent_pids(struct pids_cgroup *pids)
{
	return css_pids(css_parent(&pids->css));
}

struct cgroup_subsys_state *pids_css_alloc(struct cgroup_subsys_state *)
{
	auto *pids = static_cast<struct pids_cgroup *>(kzalloc(sizeof(struct pids_cgroup), GFP_KERNEL));
	if (!pids)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	atomic64_set(&pids->limit, PIDS_MAX);
	return &pids->css;
}

void pids_css_free(struct cgroup_subsys_state *css)
{
	kfree(css_pids(css));
}

void pids_cancel(struct pids_cgroup *pids, int num)
{
	WARN_ON_ONCE(atomic64_add_return(-num, &pids->counter) < 0);
}

// The root is never counted.
void pids_uncharge(struct pids_cgroup *pids, int num)
{
	for (struct pids_cgroup *p = pids; parent_pids(p); p = parent_pids(p))
		pids_cancel(p, num);
}

void pids_charge(struct pids_cgroup *pids, int num)
{
	for (struct pids_cgroup *p = pids; parent_pids(p); p = parent_pids(p))
		atomic64_add(num, &p->counter);
}

// Each level is checked as it is charged, so two forks racing for the
// last place cannot both pass.
int pids_try_charge(struct pids_cgroup *pids, int num)
{
	struct pids_cgroup *p, *q;
	for (p = pids; parent_pids(p); p = parent_pids(p)) {
		s64 n = atomic64_add_return(num, &p->counter);
		if (n > atomic64_read(&p->limit))
			goto revert;
	}
	return 0;
revert:
	for (q = pids; q != p; q = parent_pids(q))
		pids_cancel(q, num);
	pids_cancel(p, num);
	return -EAGAIN;
}

int pids_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *dst_css;
	struct task_struct *task;
	for (task = cgroup_taskset_first(tset, &dst_css); task; task = cgroup_taskset_next(tset, &dst_css)) {
		pids_charge(css_pids(dst_css), 1);
		pids_uncharge(css_pids(task_css(task, pids_cgrp_id)), 1);
	}
	return 0;
}

void pids_cancel_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *dst_css;
	struct task_struct *task;
	for (task = cgroup_taskset_first(tset, &dst_css); task; task = cgroup_taskset_next(tset, &dst_css)) {
		pids_charge(css_pids(task_css(task, pids_cgrp_id)), 1);
		pids_uncharge(css_pids(dst_css), 1);
	}
}

struct pids_cgroup *pids_of_fork(struct css_set *cset)
{
	return css_pids(cset ? cset->subsys[pids_cgrp_id] : task_css(current, pids_cgrp_id));
}

int pids_can_fork(struct task_struct *, struct css_set *cset)
{
	struct pids_cgroup *pids = pids_of_fork(cset);
	int err = pids_try_charge(pids, 1);
	if (err) {
		// Only the first refusal in a group is logged; "events" counts
		// them all.
		if (atomic64_inc_return(&pids->events_limit) == 1) {
			pr_info("cgroup: fork rejected by pids controller in ");
			pr_cont_kernfs_path(pids->css.cgroup->kn);
			pr_cont("\n");
		}
		cgroup_file_notify(&pids->events_file);
	}
	return err;
}

void pids_cancel_fork(struct task_struct *, struct css_set *cset)
{
	pids_uncharge(pids_of_fork(cset), 1);
}

void pids_release(struct task_struct *task)
{
	pids_uncharge(css_pids(task_css(task, pids_cgrp_id)), 1);
}

ssize_t pids_max_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct pids_cgroup *pids = css_pids(of_css(of));
	if (!pids)
		return -ENODEV;
	buf = strim(buf);
	s64 limit;
	if (!strcmp(buf, "max")) {
		limit = PIDS_MAX;
	} else {
		int err = kstrtoll(buf, 0, &limit);
		if (err)
			return err;
		if (u64(limit) >= u64(PIDS_MAX))
			return -EINVAL;
	}
	// No lock: a fork racing with the change sees either limit.
	atomic64_set(&pids->limit, limit);
	return ssize_t(nbytes);
}

int pids_max_show(struct seq_file *sf, void *)
{
	struct pids_cgroup *pids = css_pids(seq_css(sf));
	s64 limit = atomic64_read(&pids->limit);
	if (limit >= PIDS_MAX)
		seq_puts(sf, "max\n");
	else
		seq_printf(sf, "%lld\n", limit);
	return 0;
}

s64 pids_current_read(struct cgroup_subsys_state *css, const struct cftype *)
{
	return atomic64_read(&css_pids(css)->counter);
}

int pids_events_show(struct seq_file *sf, void *)
{
	seq_printf(sf, "max %lld\n", atomic64_read(&css_pids(seq_css(sf))->events_limit));
	return 0;
}

constinit const struct cftype pids_files[] = {
	{.name = "max",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &pids_cgrp_subsys,
	 .seq_show = pids_max_show,
	 .write = pids_max_write},
	{.name = "current", .flags = CFTYPE_NOT_ON_ROOT, .ss = &pids_cgrp_subsys, .read_s64 = pids_current_read},
	{.name = "events",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .file_offset = offsetof(struct pids_cgroup, events_file),
	 .ss = &pids_cgrp_subsys,
	 .seq_show = pids_events_show},
	{},
};

} // namespace

extern "C" {
constinit struct cgroup_subsys pids_cgrp_subsys = {
	.css_alloc = pids_css_alloc,
	.css_free = pids_css_free,
	.can_attach = pids_can_attach,
	.cancel_attach = pids_cancel_attach,
	.can_fork = pids_can_fork,
	.cancel_fork = pids_cancel_fork,
	.release = pids_release,
	.threaded = true,
	.dfl_cftypes = pids_files,
	.legacy_cftypes = pids_files,
};
}
