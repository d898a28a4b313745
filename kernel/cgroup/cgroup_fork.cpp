// The control-group hooks of fork and exit: a child's set (clone into a
// cgroup checked), the controllers asked and told, and a task's set
// released when it exits and is freed.

#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/nsproxy.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/trace_cgroup.h>

extern "C" void cgroup_fork(struct task_struct *child)
{
	WRITE_ONCE(child->cgroups, &init_css_set);
	INIT_LIST_HEAD(&child->cg_list);
}

namespace {

void cgroup_css_set_put_fork(struct kernel_clone_args *kargs)
{
	up_read(&cgroup_threadgroup_rwsem);
	if (kargs->cset) {
		put_css_set(kargs->cset);
		kargs->cset = nullptr;
	}
	if (kargs->flags & CF_INTO_CGROUP) {
		mutex_unlock(&cgroup_mutex);
		if (kargs->cgrp) {
			cgroup_put(kargs->cgrp);
			kargs->cgrp = nullptr;
		}
	}
}

// The target of clone-into-cgroup: checked and its set found.
int cgroup_css_set_fork(struct kernel_clone_args *kargs, struct css_set *cset)
{
	struct file *f = fget(unsigned(kargs->cgroup));
	if (!f)
		return -EBADF;
	struct cgroup *dst_cgrp = cgroup_get_from_file(f);
	int ret = 0;
	if (IS_ERR(dst_cgrp)) {
		ret = int(PTR_ERR(dst_cgrp));
		dst_cgrp = nullptr;
	} else if (cgroup_is_dead(dst_cgrp)) {
		ret = -ENODEV;
	}
	if (!ret)
		ret = cgroup_may_write(dst_cgrp, f->f_path.dentry->d_sb);
	if (!ret)
		ret = cgroup_attach_permissions(cset->dfl_cgrp, dst_cgrp, f->f_path.dentry->d_sb,
						!(kargs->flags & CF_SAME_GROUP), current_cgroup_ns());
	if (!ret) {
		kargs->cset = find_css_set(cset, dst_cgrp);
		if (!kargs->cset)
			ret = -ENOMEM;
	}
	fput(f);
	if (ret) {
		if (dst_cgrp)
			cgroup_put(dst_cgrp);
		return ret;
	}
	kargs->cgrp = dst_cgrp;
	return 0;
}

} // namespace

extern "C" int cgroup_can_fork(struct task_struct *child, struct kernel_clone_args *kargs)
{
	if (kargs->flags & CF_INTO_CGROUP)
		mutex_lock(&cgroup_mutex);
	down_read(&cgroup_threadgroup_rwsem);
	struct css_set *cset;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cset = current->cgroups;
		cset->refcount++;
	}
	kargs->cgrp = nullptr;
	int ret = 0;
	if (!(kargs->flags & CF_INTO_CGROUP)) {
		kargs->cset = cset;
	} else {
		kargs->cset = nullptr;
		ret = cgroup_css_set_fork(kargs, cset);
		put_css_set(cset);
	}
	if (ret) {
		cgroup_css_set_put_fork(kargs);
		return ret;
	}
	// Any controller may refuse the child; the ones that agreed before
	// give back what they took.
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		if (!(have_canfork_callback & (1U << i)))
			continue;
		ret = cgroup_subsys[i]->can_fork(child, kargs->cset);
		if (ret) {
			while (i--) {
				struct cgroup_subsys *ss = cgroup_subsys[i];
				if ((have_canfork_callback & (1U << i)) && ss->cancel_fork)
					ss->cancel_fork(child, kargs->cset);
			}
			cgroup_css_set_put_fork(kargs);
			return ret;
		}
	}
	return 0;
}

extern "C" void cgroup_cancel_fork(struct task_struct *child, struct kernel_clone_args *kargs)
{
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		struct cgroup_subsys *ss = cgroup_subsys[i];
		if ((have_canfork_callback & (1U << i)) && ss->cancel_fork)
			ss->cancel_fork(child, kargs->cset);
	}
	cgroup_css_set_put_fork(kargs);
}

extern "C" void cgroup_post_fork(struct task_struct *child, struct kernel_clone_args *kargs)
{
	struct css_set *cset = kargs->cset;
	kargs->cset = nullptr;
	struct css_set *old_ns_root = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (child->pid) {
			WARN_ON_ONCE(!list_empty(&child->cg_list));
			cset->nr_tasks++;
			css_set_move_task(child, nullptr, cset, false);
			// A namespace made by this clone was rooted at the
			// parent's set; the child may have been cloned into
			// another cgroup, and its namespace starts there.
			struct cgroup_namespace *ns = child->nsproxy ? child->nsproxy->cgroup_ns : nullptr;
			if ((kargs->flags & CF_NEW_CGROUP_NS) && ns && ns->root_cset != cset) {
				old_ns_root = ns->root_cset;
				cset->refcount++;
				ns->root_cset = cset;
			}
		} else {
			put_css_set_locked(cset);
		}
		// Born into a freezing cgroup: it parks on its way to user space.
		if (!(child->flags & PF_KTHREAD) && (cset->dfl_cgrp->flags & (1UL << CGRP_FREEZE))) {
			spin_lock(&child->sighand->siglock);
			WARN_ON_ONCE(child->frozen);
			child->jobctl |= JC_TRAP_FREEZE;
			task_thread_info(child)->flags |= _TIF_SIGPENDING;
			spin_unlock(&child->sighand->siglock);
		}
	}
	if (old_ns_root)
		put_css_set(old_ns_root);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (have_fork_callback & (1U << i))
			cgroup_subsys[i]->fork(child);
	cgroup_css_set_put_fork(kargs);
}

extern "C" void cgroup_exit(struct task_struct *tsk)
{
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (list_empty(&tsk->cg_list))
			return;
		struct css_set *cset = tsk->cgroups;
		css_set_move_task(tsk, cset, nullptr, false);
		list_add_tail(&tsk->cg_list, &cset->dying_tasks);
		cset->nr_tasks--;
		WARN_ON_ONCE(tsk->frozen);
		// One task fewer to wait for.
		if (!(tsk->flags & PF_KTHREAD) && (cset->dfl_cgrp->flags & (1UL << CGRP_FREEZE)))
			cgroup_update_frozen(cset->dfl_cgrp);
	}
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (have_exit_callback & (1U << i))
			cgroup_subsys[i]->exit(tsk);
}

extern "C" void cgroup_release(struct task_struct *task)
{
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (have_release_callback & (1U << i))
			cgroup_subsys[i]->release(task);
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (list_empty(&task->cg_list))
		return;
	css_set_skip_task_iters(task->cgroups, task);
	list_del_init(&task->cg_list);
}

extern "C" void cgroup_free(struct task_struct *task)
{
	struct css_set *cset = task->cgroups;
	// A task whose fork failed never took a reference.
	if (cset && cset != &init_css_set)
		put_css_set(cset);
}

extern "C" void cgroup_threadgroup_change_begin(struct task_struct *)
{
	down_read(&cgroup_threadgroup_rwsem);
}

extern "C" void cgroup_threadgroup_change_end(struct task_struct *)
{
	up_read(&cgroup_threadgroup_rwsem);
}
