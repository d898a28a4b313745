// The sorted pid lists of the legacy "tasks" and "cgroup.procs" files.
// One list per (cgroup, file, pid namespace) is shared by every reader;
// each open file builds it afresh at its first read, later reads of the
// same file find it again, and a list nobody read for a second is freed.
// A read's position is the pid it stopped at, so a reader resumes after
// the last pid it saw even when that one is gone.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/workqueue.h>

#include "cgroup_fs.h"

// One shared list: its key, the pids in ascending order, the cgroup it
// belongs to (the cgroup waits for its lists before it is freed).
struct cgroup_pidlist {
	struct {
		enum cgroup_filetype type;
		struct pid_namespace *ns; // referenced
	} key;
	pid_t *list;
	int length;
	struct list_head links; // in the owner's pidlists
	struct cgroup *owner;
	struct delayed_work destroy_dwork;
};

namespace {

// A list unused for this long is freed (one second).
constexpr unsigned long CGROUP_PIDLIST_DESTROY_DELAY = HZ;

int cmppid(const void *a, const void *b)
{
	pid_t x = *static_cast<const pid_t *>(a), y = *static_cast<const pid_t *>(b);
	return x < y ? -1 : x > y;
}

struct cgroup_pidlist *cgroup_pidlist_find(struct cgroup *cgrp, enum cgroup_filetype type)
{
	lock_held(&cgrp->pidlist_mutex);
	struct pid_namespace *ns = task_active_pid_ns(current);
	struct cgroup_pidlist *l;
	list_for_each_entry(l, &cgrp->pidlists, links)
		if (l->key.type == type && l->key.ns == ns)
			return l;
	return nullptr;
}

struct cgroup_pidlist *cgroup_pidlist_find_create(struct cgroup *cgrp, enum cgroup_filetype type)
{
	if (struct cgroup_pidlist *l = cgroup_pidlist_find(cgrp, type))
		return l;
	auto *l = static_cast<struct cgroup_pidlist *>(kzalloc(sizeof(struct cgroup_pidlist), GFP_KERNEL));
	if (!l)
		return nullptr;
	INIT_DELAYED_WORK(&l->destroy_dwork, cgroup_pidlist_destroy_work_fn);
	l->key.type = type;
	l->key.ns = get_pid_ns(task_active_pid_ns(current));
	l->owner = cgrp;
	list_add(&l->links, &cgrp->pidlists);
	return l;
}

// The cgroup's tasks as the reader's namespace numbers them (those it
// cannot see left out), sorted, each pid once.
int pidlist_array_load(struct cgroup *cgrp, enum cgroup_filetype type, struct cgroup_pidlist **lp)
{
	lock_held(&cgrp->pidlist_mutex);
	int n = cgroup_task_count(cgrp);
	auto *array = static_cast<pid_t *>(kvmalloc(sizeof(pid_t) * size_t(n ? n : 1), GFP_KERNEL));
	if (!array)
		return -ENOMEM;
	int len = 0;
	struct css_task_iter it;
	css_task_iter_start(&cgrp->self, 0, &it);
	while (struct task_struct *tsk = css_task_iter_next(&it)) {
		if (len == n)
			break;
		pid_t pid = type == CGROUP_FILE_PROCS ? task_tgid_vnr(tsk) : task_pid_vnr(tsk);
		if (pid > 0)
			array[len++] = pid;
	}
	css_task_iter_end(&it);
	sort(array, size_t(len), sizeof(pid_t), cmppid, nullptr);
	int out = 0;
	for (int i = 0; i < len; i++)
		if (!out || array[out - 1] != array[i])
			array[out++] = array[i];
	struct cgroup_pidlist *l = cgroup_pidlist_find_create(cgrp, type);
	if (!l) {
		kvfree(array);
		return -ENOMEM;
	}
	kvfree(l->list);
	l->list = array;
	l->length = out;
	*lp = l;
	return 0;
}

} // namespace

extern "C" {

struct workqueue_struct *cgroup_pidlist_destroy_wq;

void cgroup_pidlist_destroy_work_fn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	auto *l = container_of(dwork, struct cgroup_pidlist, destroy_dwork);
	{
		ovrin::mutex_guard lock(l->owner->pidlist_mutex);
		// A read that started meanwhile armed it again: the list lives on.
		if (delayed_work_pending(dwork))
			return;
		list_del(&l->links);
	}
	kvfree(l->list);
	put_pid_ns(l->key.ns);
	kfree(l);
}

void cgroup1_pidlist_destroy_all(struct cgroup *cgrp)
{
	// No list was ever read here (a default-hierarchy cgroup has none).
	if (list_empty(&cgrp->pidlists))
		return;
	{
		ovrin::mutex_guard lock(cgrp->pidlist_mutex);
		struct cgroup_pidlist *l, *tmp;
		list_for_each_entry_safe(l, tmp, &cgrp->pidlists, links)
			mod_delayed_work(cgroup_pidlist_destroy_wq, &l->destroy_dwork, 0);
	}
	flush_workqueue(cgroup_pidlist_destroy_wq);
	BUG_ON(!list_empty(&cgrp->pidlists));
}

// The lock is held from here to cgroup_pidlist_stop, which kernfs calls
// after every start, a failed one too.
void *cgroup_pidlist_start(struct seq_file *s, loff_t *pos)
{
	struct kernfs_open_file *of = seq_of(s);
	struct cgroup_file_ctx *ctx = of_ctx(of);
	struct cgroup *cgrp = of_cgroup(of);
	auto type = static_cast<enum cgroup_filetype>(of_cft(of)->private_);
	mutex_lock(&cgrp->pidlist_mutex);
	// The list this file read before may have been freed since.
	if (ctx->pidlist)
		ctx->pidlist = cgroup_pidlist_find(cgrp, type);
	if (!ctx->pidlist) {
		if (int ret = pidlist_array_load(cgrp, type, &ctx->pidlist))
			return ERR_PTR(ret);
	}
	struct cgroup_pidlist *l = ctx->pidlist;
	int index = 0;
	if (*pos) {
		// The first pid not below the one the last read stopped at.
		int end = l->length;
		while (index < end) {
			int mid = (index + end) / 2;
			if (l->list[mid] < *pos)
				index = mid + 1;
			else
				end = mid;
		}
	}
	if (index >= l->length)
		return nullptr;
	*pos = l->list[index];
	return &l->list[index];
}

void *cgroup_pidlist_next(struct seq_file *s, void *v, loff_t *pos)
{
	struct cgroup_pidlist *l = of_ctx(seq_of(s))->pidlist;
	auto *p = static_cast<pid_t *>(v) + 1;
	if (p >= l->list + l->length) {
		(*pos)++;
		return nullptr;
	}
	*pos = *p;
	return p;
}

void cgroup_pidlist_stop(struct seq_file *s, void *)
{
	struct kernfs_open_file *of = seq_of(s);
	struct cgroup_file_ctx *ctx = of_ctx(of);
	if (ctx->pidlist)
		mod_delayed_work(cgroup_pidlist_destroy_wq, &ctx->pidlist->destroy_dwork, CGROUP_PIDLIST_DESTROY_DELAY);
	mutex_unlock(&of_cgroup(of)->pidlist_mutex);
}

int cgroup_pidlist_show(struct seq_file *s, void *v)
{
	seq_printf(s, "%d\n", *static_cast<pid_t *>(v));
	return 0;
}

int __init cgroup1_wq_init(void)
{
	// One at a time: a list's destruction never races another's.
	cgroup_pidlist_destroy_wq = alloc_workqueue("cgroup_pidlist_destroy", 0, 1);
	BUG_ON(!cgroup_pidlist_destroy_wq);
	return 0;
}

} // extern "C"

core_initcall(cgroup1_wq_init);
