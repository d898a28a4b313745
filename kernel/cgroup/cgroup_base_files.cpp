// The cgroup core's own interface files: "cgroup.type", "cgroup.procs"
// and "cgroup.threads" (moving processes and threads), the controller
// masks, "cgroup.events", the hierarchy limits, "cgroup.stat",
// "cgroup.freeze", "cpu.stat" and the pressure files.

#include "cgroup_fs.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kthread.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/trace_cgroup.h>
#include <uapi/ovrin/taskstats.h>

namespace {

int cgroup_type_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	// A snapshot of the counters; the answer may change right after.
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (cgroup_is_threaded(cgrp))
		seq_puts(sf, "threaded\n");
	else if (!cgroup_is_valid_domain(cgrp))
		seq_puts(sf, "domain invalid\n");
	else if (cgroup_is_thread_root(cgrp))
		seq_puts(sf, "domain threaded\n");
	else
		seq_puts(sf, "domain\n");
	return 0;
}

// Makes an empty cgroup threaded: its domain becomes the parent's.
int cgroup_enable_threaded(struct cgroup *cgrp)
{
	lock_held(&cgroup_mutex);
	struct cgroup *parent = cgroup_parent(cgrp);
	struct cgroup *dom_cgrp = parent->dom_cgrp;
	if (cgroup_is_threaded(cgrp))
		return 0;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (cgroup_is_populated(cgrp) || (cgrp->subtree_control & ~cgrp_dfl_threaded_ss_mask))
			return -EOPNOTSUPP;
		if (!cgroup_is_valid_domain(dom_cgrp) || !cgroup_can_be_thread_root(dom_cgrp))
			return -EOPNOTSUPP;
	}
	// The subtree holds no task; its threaded descendants follow it into
	// the new domain, and its masks shrink to the threaded controllers.
	cgroup_save_control(cgrp);
	struct cgroup_subsys_state *d = nullptr;
	while ((d = css_next_descendant_pre(d, &cgrp->self))) {
		struct cgroup *dsct = d->cgroup;
		if (cgroup_is_dead(dsct))
			continue;
		if (dsct == cgrp || cgroup_is_threaded(dsct))
			dsct->dom_cgrp = dom_cgrp;
	}
	int ret = cgroup_apply_control(cgrp);
	if (!ret)
		parent->nr_threaded_children++;
	cgroup_finalize_control(cgrp, ret);
	return ret;
}

ssize_t cgroup_type_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	// Only one way: a threaded cgroup never turns back into a domain.
	if (strcmp(strim(buf), "threaded"))
		return -EINVAL;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, true);
	if (!cgrp)
		return -ENOENT;
	int ret = cgroup_enable_threaded(cgrp);
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

int cgroup_procs_show(struct seq_file *sf, void *v)
{
	seq_printf(sf, "%d\n", task_pid_vnr(static_cast<struct task_struct *>(v)));
	return 0;
}

void *cgroup_procs_next(struct seq_file *sf, void *, loff_t *pos)
{
	struct cgroup_file_ctx *ctx = of_ctx(seq_of(sf));
	if (pos)
		(*pos)++;
	return css_task_iter_next(&ctx->procs.iter);
}

void *__cgroup_procs_start(struct seq_file *sf, loff_t *pos, unsigned int iter_flags)
{
	struct kernfs_open_file *of = seq_of(sf);
	struct cgroup *cgrp = of_cgroup(of);
	struct cgroup_file_ctx *ctx = of_ctx(of);
	if (!ctx->procs.started) {
		if (WARN_ON_ONCE(*pos))
			return ERR_PTR(-EINVAL);
		css_task_iter_start(&cgrp->self, iter_flags, &ctx->procs.iter);
		ctx->procs.started = true;
	} else if (!*pos) {
		css_task_iter_end(&ctx->procs.iter);
		css_task_iter_start(&cgrp->self, iter_flags, &ctx->procs.iter);
	} else {
		return ctx->procs.iter.cur_task;
	}
	return cgroup_procs_next(sf, nullptr, nullptr);
}

void *cgroup_procs_start(struct seq_file *sf, loff_t *pos)
{
	if (cgroup_is_threaded(seq_cgroup(sf)))
		return ERR_PTR(-EOPNOTSUPP);
	return __cgroup_procs_start(sf, pos, CSS_ITER_PROCESSES | CSS_ITER_THREADED_SETS);
}

void *cgroup_threads_start(struct seq_file *sf, loff_t *pos)
{
	return __cgroup_procs_start(sf, pos, 0);
}

void cgroup_procs_release(struct kernfs_open_file *of)
{
	struct cgroup_file_ctx *ctx = of_ctx(of);
	if (ctx->procs.started)
		css_task_iter_end(&ctx->procs.iter);
}

} // namespace

extern "C" struct task_struct *cgroup_procs_write_start(char *buf, bool threadgroup)
{
	int pid;
	if (kstrtoint(strim(buf), 0, &pid) || pid < 0)
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	struct task_struct *tsk;
	rcu_read_lock();
	if (pid) {
		tsk = find_task_by_vpid(pid);
		if (!tsk) {
			rcu_read_unlock();
			return static_cast<struct task_struct *>(ERR_PTR(-ESRCH));
		}
	} else {
		tsk = current;
	}
	if (threadgroup)
		tsk = tsk->group_leader;
	// Kernel threads that must stay put, and the one every kernel thread
	// is born of: moved, it would bear them all under a group's limits.
	if (tsk == kthreadd_task || (tsk->flags & PF_NO_SETAFFINITY)) {
		rcu_read_unlock();
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	}
	get_task_struct(tsk);
	rcu_read_unlock();
	return tsk;
}

namespace {

ssize_t __cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, bool threadgroup)
{
	struct cgroup *dst_cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!dst_cgrp)
		return -ENODEV;
	down_write(&cgroup_threadgroup_rwsem);
	struct task_struct *task = cgroup_procs_write_start(buf, threadgroup);
	ssize_t ret = IS_ERR(task) ? PTR_ERR(task) : 0;
	if (!ret) {
		struct cgroup *src_cgrp;
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			src_cgrp = task_dfl_cgroup(task);
		}
		// With the opener's rights: a descriptor handed to a more
		// privileged writer gains nothing.
		const struct cred *saved = override_creds(of->file->f_cred);
		ret = cgroup_attach_permissions(src_cgrp, dst_cgrp, of->file->f_path.dentry->d_sb, threadgroup,
						of_ctx(of)->ns);
		revert_creds(saved);
		if (!ret)
			ret = cgroup_attach_task(dst_cgrp, task, threadgroup);
		put_task_struct(task);
	}
	up_write(&cgroup_threadgroup_rwsem);
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

ssize_t cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup_procs_write(of, buf, nbytes, true);
}

ssize_t cgroup_threads_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup_procs_write(of, buf, nbytes, false);
}

void cgroup_print_ss_mask(struct seq_file *sf, u16 mask)
{
	bool first = true;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		if (!(mask & (1U << i)))
			continue;
		if (!first)
			seq_putc(sf, ' ');
		seq_puts(sf, cgroup_subsys[i]->name);
		first = false;
	}
	if (!first)
		seq_putc(sf, '\n');
}

int cgroup_controllers_show(struct seq_file *sf, void *)
{
	cgroup_print_ss_mask(sf, cgroup_control(seq_cgroup(sf)));
	return 0;
}

int cgroup_subtree_control_show(struct seq_file *sf, void *)
{
	cgroup_print_ss_mask(sf, seq_cgroup(sf)->subtree_control);
	return 0;
}

// Whether the cgroup may give its children what it is asked to enable.
int cgroup_vet_subtree_control_enable(struct cgroup *cgrp, u16 enable)
{
	u16 domain_enable = enable & u16(~cgrp_dfl_threaded_ss_mask);
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (!cgroup_is_valid_domain(cgrp->dom_cgrp))
		return -EOPNOTSUPP;
	if (cgroup_is_mixable(cgrp))
		return 0;
	if (domain_enable) {
		if (cgroup_is_thread_root(cgrp) || cgroup_is_threaded(cgrp))
			return -EOPNOTSUPP;
	} else {
		if (cgroup_can_be_thread_root(cgrp) || cgroup_is_threaded(cgrp))
			return 0;
	}
	// No tasks where domain resources are handed down.
	if (cgrp->nr_populated_csets)
		return -EBUSY;
	return 0;
}

ssize_t cgroup_subtree_control_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	u16 enable = 0, disable = 0;
	char *tok;
	buf = strim(buf);
	while ((tok = strsep(&buf, " ")) != nullptr) {
		if (!*tok)
			continue;
		int ssid;
		for (ssid = 0; ssid < CGROUP_SUBSYS_COUNT; ssid++) {
			if ((cgrp_dfl_inhibit_ss_mask & (1U << ssid)) || !cgroup_ssid_enabled(ssid))
				continue;
			if (!strcmp(tok + 1, cgroup_subsys[ssid]->name))
				break;
		}
		if (ssid == CGROUP_SUBSYS_COUNT)
			return -EINVAL;
		u16 bit = u16(1U << ssid);
		if (*tok == '+') {
			enable |= bit;
			disable &= u16(~bit);
		} else if (*tok == '-') {
			disable |= bit;
			enable &= u16(~bit);
		} else {
			return -EINVAL;
		}
	}
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, true);
	if (!cgrp)
		return -ENODEV;
	int ret = 0;
	for (int ssid = 0; ssid < CGROUP_SUBSYS_COUNT && !ret; ssid++) {
		u16 bit = u16(1U << ssid);
		if (enable & bit) {
			if (cgrp->subtree_control & bit)
				enable &= u16(~bit);
			else if (!(cgroup_control(cgrp) & bit))
				ret = -ENOENT;
		} else if (disable & bit) {
			if (!(cgrp->subtree_control & bit)) {
				disable &= u16(~bit);
				continue;
			}
			// A child still handing it down keeps it here.
			struct cgroup_subsys_state *pos = nullptr;
			while ((pos = css_next_child(pos, &cgrp->self)))
				if (!cgroup_is_dead(pos->cgroup) && (pos->cgroup->subtree_control & bit))
					ret = -EBUSY;
		}
	}
	if (!ret && enable)
		ret = cgroup_vet_subtree_control_enable(cgrp, enable);
	if (!ret && (enable || disable)) {
		cgroup_save_control(cgrp);
		cgrp->subtree_control = u16((cgrp->subtree_control | enable) & ~disable);
		ret = cgroup_apply_control(cgrp);
		cgroup_finalize_control(cgrp, ret);
		if (!ret)
			kernfs_activate(cgrp->kn);
	}
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

int cgroup_events_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	bool populated;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		populated = cgroup_is_populated(cgrp);
	}
	seq_printf(sf, "populated %d\n", populated);
	seq_printf(sf, "frozen %d\n", int((cgrp->flags >> CGRP_FROZEN) & 1));
	return 0;
}

void show_limit(struct seq_file *sf, int v)
{
	if (v == INT_MAX)
		seq_puts(sf, "max\n");
	else
		seq_printf(sf, "%d\n", v);
}

ssize_t write_limit(struct kernfs_open_file *of, char *buf, size_t nbytes, int cgroup::*field)
{
	int v;
	buf = strim(buf);
	if (!strcmp(buf, "max")) {
		v = INT_MAX;
	} else {
		int ret = kstrtoint(buf, 0, &v);
		if (ret)
			return ret;
	}
	if (v < 0)
		return -ERANGE;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENOENT;
	cgrp->*field = v;
	cgroup_kn_unlock(of->kn);
	return ssize_t(nbytes);
}

int cgroup_max_descendants_show(struct seq_file *sf, void *)
{
	show_limit(sf, READ_ONCE(seq_cgroup(sf)->max_descendants));
	return 0;
}

ssize_t cgroup_max_descendants_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return write_limit(of, buf, nbytes, &cgroup::max_descendants);
}

int cgroup_max_depth_show(struct seq_file *sf, void *)
{
	show_limit(sf, READ_ONCE(seq_cgroup(sf)->max_depth));
	return 0;
}

ssize_t cgroup_max_depth_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return write_limit(of, buf, nbytes, &cgroup::max_depth);
}

int cgroup_stat_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	seq_printf(sf, "nr_descendants %d\n", cgrp->nr_descendants);
	seq_printf(sf, "nr_dying_descendants %d\n", cgrp->nr_dying_descendants);
	return 0;
}

int cgroup_freeze_show(struct seq_file *sf, void *)
{
	// The group's own request: an ancestor's is read from the ancestor,
	// and the effect from "cgroup.events".
	seq_printf(sf, "%d\n", int(READ_ONCE(seq_cgroup(sf)->freezer.freeze)));
	return 0;
}

ssize_t cgroup_freeze_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	int freeze;
	int ret = kstrtoint(strim(buf), 0, &freeze);
	if (ret)
		return ret;
	if (freeze < 0 || freeze > 1)
		return -ERANGE;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENOENT;
	cgroup_freeze(cgrp, freeze);
	cgroup_kn_unlock(of->kn);
	return ssize_t(nbytes);
}

int cpu_stat_show(struct seq_file *sf, void *)
{
	cgroup_base_stat_cputime_show(sf, seq_cgroup(sf));
	return 0;
}

// Pressure files: the root shows the system's stalls; a trigger per open
// file, gone when the file closes.
struct psi_group *cgroup_psi(struct cgroup *cgrp)
{
	return cgroup_parent(cgrp) ? cgrp->psi : &psi_system;
}

template <enum psi_res res>
int cgroup_pressure_show(struct seq_file *sf, void *)
{
	struct psi_group *psi = cgroup_psi(seq_cgroup(sf));
	return psi ? psi_show(sf, psi, res) : -EOPNOTSUPP;
}

template <enum psi_res res>
ssize_t cgroup_pressure_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct cgroup_file_ctx *ctx = of_ctx(of);
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	cgroup_get(cgrp);
	cgroup_kn_unlock(of->kn);
	struct psi_trigger *t;
	if (ctx->psi.trigger)
		t = static_cast<struct psi_trigger *>(ERR_PTR(-EBUSY));
	else if (struct psi_group *psi = cgroup_psi(cgrp))
		t = psi_trigger_create(psi, buf, nbytes, res);
	else
		t = static_cast<struct psi_trigger *>(ERR_PTR(-EOPNOTSUPP));
	cgroup_put(cgrp);
	if (IS_ERR(t))
		return PTR_ERR(t);
	WRITE_ONCE(ctx->psi.trigger, t);
	return ssize_t(nbytes);
}

__poll_t cgroup_pressure_poll(struct kernfs_open_file *of, struct poll_table_struct *pt)
{
	return psi_trigger_poll(&of_ctx(of)->psi.trigger, of->file, pt);
}

void cgroup_pressure_release(struct kernfs_open_file *of)
{
	psi_trigger_destroy(of_ctx(of)->psi.trigger);
}

} // namespace

extern "C" {
constinit const struct cftype cgroup_base_files[] = {
	{.name = "cgroup.type", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = cgroup_type_show, .write = cgroup_type_write},
	{.name = "cgroup.procs",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .file_offset = offsetof(struct cgroup, procs_file),
	 .release = cgroup_procs_release,
	 .seq_show = cgroup_procs_show,
	 .seq_start = cgroup_procs_start,
	 .seq_next = cgroup_procs_next,
	 .write = cgroup_procs_write},
	{.name = "cgroup.threads",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .release = cgroup_procs_release,
	 .seq_show = cgroup_procs_show,
	 .seq_start = cgroup_threads_start,
	 .seq_next = cgroup_procs_next,
	 .write = cgroup_threads_write},
	{.name = "cgroup.controllers", .seq_show = cgroup_controllers_show},
	{.name = "cgroup.subtree_control",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .seq_show = cgroup_subtree_control_show,
	 .write = cgroup_subtree_control_write},
	{.name = "cgroup.events",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .file_offset = offsetof(struct cgroup, events_file),
	 .seq_show = cgroup_events_show},
	{.name = "cgroup.max.descendants",
	 .seq_show = cgroup_max_descendants_show,
	 .write = cgroup_max_descendants_write},
	{.name = "cgroup.max.depth", .seq_show = cgroup_max_depth_show, .write = cgroup_max_depth_write},
	{.name = "cgroup.stat", .seq_show = cgroup_stat_show},
	{.name = "cgroup.freeze",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .seq_show = cgroup_freeze_show,
	 .write = cgroup_freeze_write},
	{.name = "cpu.stat", .seq_show = cpu_stat_show},
	{.name = "io.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_IO>,
	 .write = cgroup_pressure_write<PSI_IO>,
	 .poll = cgroup_pressure_poll},
	{.name = "memory.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_MEM>,
	 .write = cgroup_pressure_write<PSI_MEM>,
	 .poll = cgroup_pressure_poll},
	{.name = "cpu.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_CPU>,
	 .write = cgroup_pressure_write<PSI_CPU>,
	 .poll = cgroup_pressure_poll},
	{},
};
}
