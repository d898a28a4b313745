// Controllers in the control-group core: which controllers a cgroup may
// offer its children and which it has (the masks), the csses that enabling
// creates and disabling kills, their ids and counted references, the
// change of a subtree's configuration as one step that is rolled back on
// failure, and the binding of controllers to hierarchies.
#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/lock_held.h>
#include <ovrin/printk.h>
#include <ovrin/radix-tree.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

extern "C" {
struct cgroup_subsys *const cgroup_subsys[CGROUP_SUBSYS_COUNT] = {
	&cpu_cgrp_subsys,	 &cpuacct_cgrp_subsys,	&io_cgrp_subsys,
	&devices_cgrp_subsys,	 &freezer_cgrp_subsys,	&net_cls_cgrp_subsys,
	&perf_event_cgrp_subsys, &net_prio_cgrp_subsys, &pids_cgrp_subsys,
};
constinit u16 cgrp_dfl_implicit_ss_mask = 0;
constinit u16 cgrp_dfl_inhibit_ss_mask = 0;
constinit u16 cgrp_dfl_threaded_ss_mask = 0;
constinit u16 have_fork_callback = 0;
constinit u16 have_exit_callback = 0;
constinit u16 have_release_callback = 0;
constinit u16 have_canfork_callback = 0;
// One item at a time: the stages of one css never overtake each other.
constinit struct workqueue_struct *cgroup_destroy_wq = nullptr;
}

namespace {

constinit DEFINE_SPINLOCK(cgroup_idr_lock);

int cgroup_idr_alloc(struct idr *idr, void *ptr, int start, int end)
{
	idr_preload(GFP_KERNEL);
	spin_lock_bh(&cgroup_idr_lock);
	int ret = idr_alloc(idr, ptr, start, end, GFP_NOWAIT);
	spin_unlock_bh(&cgroup_idr_lock);
	idr_preload_end();
	return ret;
}

void cgroup_idr_replace(struct idr *idr, void *ptr, int id)
{
	spin_lock_bh(&cgroup_idr_lock);
	idr_replace(idr, ptr, unsigned(id));
	spin_unlock_bh(&cgroup_idr_lock);
}

void cgroup_idr_remove(struct idr *idr, int id)
{
	spin_lock_bh(&cgroup_idr_lock);
	idr_remove(idr, unsigned(id));
	spin_unlock_bh(&cgroup_idr_lock);
}

struct cgroup_subsys_state *css_leftmost_descendant(struct cgroup_subsys_state *pos)
{
	struct cgroup_subsys_state *last;
	do {
		last = pos;
		pos = css_next_child(nullptr, pos);
	} while (pos);
	return last;
}

// The live cgroups of a subtree, its root included: a removed cgroup
// keeps its csses until they are released, but takes no new ones.
struct cgroup *live_pre(struct cgroup_subsys_state **pos, struct cgroup *cgrp)
{
	while ((*pos = css_next_descendant_pre(*pos, &cgrp->self)))
		if (!cgroup_is_dead((*pos)->cgroup))
			return (*pos)->cgroup;
	return nullptr;
}

struct cgroup *live_post(struct cgroup_subsys_state **pos, struct cgroup *cgrp)
{
	while ((*pos = css_next_descendant_post(*pos, &cgrp->self)))
		if (!cgroup_is_dead((*pos)->cgroup))
			return (*pos)->cgroup;
	return nullptr;
}

void init_and_link_css(struct cgroup_subsys_state *css, struct cgroup_subsys *ss, struct cgroup *cgrp)
{
	lock_held(&cgroup_mutex);
	cgroup_get(cgrp);
	memset(css, 0, sizeof(*css));
	css->cgroup = cgrp;
	css->ss = ss;
	css->id = -1;
	INIT_LIST_HEAD(&css->sibling);
	INIT_LIST_HEAD(&css->children);
	css->serial_nr = cgroup_next_serial_nr();
	atomic_set(&css->online_cnt, 0);
	if (cgroup_parent(cgrp)) {
		css->parent = cgroup_css(cgroup_parent(cgrp), ss);
		css_get(css->parent);
	}
	BUG_ON(cgroup_css(cgrp, ss));
}

int online_css(struct cgroup_subsys_state *css)
{
	lock_held(&cgroup_mutex);
	struct cgroup_subsys *ss = css->ss;
	int ret = ss->css_online ? ss->css_online(css) : 0;
	if (!ret) {
		css->flags |= CSS_ONLINE;
		WRITE_ONCE(css->cgroup->subsys[ss->id], css);
		atomic_inc(&css->online_cnt);
		if (css->parent)
			atomic_inc(&css->parent->online_cnt);
	}
	return ret;
}

void offline_css(struct cgroup_subsys_state *css)
{
	lock_held(&cgroup_mutex);
	struct cgroup_subsys *ss = css->ss;
	if (!(css->flags & CSS_ONLINE))
		return;
	if (ss->css_offline)
		ss->css_offline(css);
	css->flags &= ~CSS_ONLINE;
	WRITE_ONCE(css->cgroup->subsys[ss->id], nullptr);
	wake_up_all(&css->cgroup->offline_waitq);
}

void css_free_rwork_fn(struct work_struct *work)
{
	auto *css = container_of(to_rcu_work(work), struct cgroup_subsys_state, destroy_rwork);
	struct cgroup_subsys *ss = css->ss;
	struct cgroup *cgrp = css->cgroup;
	struct cgroup_subsys_state *parent = css->parent;
	int id = css->id;
	percpu_ref_exit(&css->refcnt);
	ss->css_free(css);
	if (id > 0)
		cgroup_idr_remove(&ss->css_idr, id);
	cgroup_put(cgrp);
	if (parent)
		css_put(parent);
}

void css_release_work_fn(struct work_struct *work)
{
	auto *css = container_of(work, struct cgroup_subsys_state, destroy_work);
	if (!css->ss) {
		cgroup_release_work(work);
		return;
	}
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		css->flags |= CSS_RELEASED;
		list_del_rcu(&css->sibling);
		cgroup_idr_replace(&css->ss->css_idr, nullptr, css->id);
		if (css->ss->css_released)
			css->ss->css_released(css);
	}
	INIT_RCU_WORK(&css->destroy_rwork, css_free_rwork_fn);
	queue_rcu_work(cgroup_destroy_wq, &css->destroy_rwork);
}

// A css goes offline only after its children have: each one that goes
// offline gives up its parent's count.
void css_killed_work_fn(struct work_struct *work)
{
	auto *css = container_of(work, struct cgroup_subsys_state, destroy_work);
	ovrin::mutex_guard guard(cgroup_mutex);
	do {
		struct cgroup_subsys_state *parent = css->parent;
		offline_css(css);
		// The reference kill_css took.
		css_put(css);
		css = parent;
	} while (css && atomic_dec_and_test(&css->online_cnt));
}

void css_killed_ref_fn(struct percpu_ref *ref)
{
	auto *css = container_of(ref, struct cgroup_subsys_state, refcnt);
	if (atomic_dec_and_test(&css->online_cnt)) {
		INIT_WORK(&css->destroy_work, css_killed_work_fn);
		queue_work(cgroup_destroy_wq, &css->destroy_work);
	}
}

void css_clear_dir(struct cgroup_subsys_state *css)
{
	if (!(css->flags & CSS_VISIBLE))
		return;
	css->flags &= ~CSS_VISIBLE;
	struct cgroup_cftype_set *set;
	list_for_each_entry(set, &css->ss->cfts, node)
		cgroup_addrm_files(css->cgroup, set->cfts, set->flags, false);
}

int css_populate_dir(struct cgroup_subsys_state *css)
{
	if (css->flags & CSS_VISIBLE)
		return 0;
	struct cgroup_cftype_set *set;
	list_for_each_entry(set, &css->ss->cfts, node) {
		int ret = cgroup_addrm_files(css->cgroup, set->cfts, set->flags, true);
		if (ret) {
			// The arrays added before this one go again.
			struct cgroup_cftype_set *it;
			list_for_each_entry(it, &css->ss->cfts, node) {
				if (it == set)
					break;
				cgroup_addrm_files(css->cgroup, it->cfts, it->flags, false);
			}
			return ret;
		}
	}
	css->flags |= CSS_VISIBLE;
	return 0;
}

struct cgroup_subsys_state *css_create(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	lock_held(&cgroup_mutex);
	struct cgroup_subsys_state *parent_css = cgroup_css(cgroup_parent(cgrp), ss);
	struct cgroup_subsys_state *css = ss->css_alloc(parent_css);
	if (!css)
		css = static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	if (IS_ERR(css))
		return css;
	init_and_link_css(css, ss, cgrp);
	int err = percpu_ref_init(&css->refcnt, css_release, 0, GFP_KERNEL);
	if (err)
		goto err_free;
	err = cgroup_idr_alloc(&ss->css_idr, nullptr, 2, 0);
	if (err < 0)
		goto err_free;
	css->id = err;
	list_add_tail_rcu(&css->sibling, &parent_css->children);
	// Found by id only once it is linked.
	cgroup_idr_replace(&ss->css_idr, css, css->id);
	err = online_css(css);
	if (err)
		goto err_unlink;
	return css;

err_unlink:
	cgroup_idr_replace(&ss->css_idr, nullptr, css->id);
	list_del_rcu(&css->sibling);
err_free:
	INIT_RCU_WORK(&css->destroy_rwork, css_free_rwork_fn);
	queue_rcu_work(cgroup_destroy_wq, &css->destroy_rwork);
	return static_cast<struct cgroup_subsys_state *>(ERR_PTR(err));
}

bool css_is_dying(struct cgroup_subsys_state *css)
{
	return !(css->flags & CSS_NO_REF) && percpu_ref_is_dying(&css->refcnt);
}

} // namespace

extern "C" {

bool cgroup_subsys_on_dfl(const struct cgroup_subsys *ss)
{
	return ss->root == &cgrp_dfl_root;
}

u16 cgroup_control(struct cgroup *cgrp)
{
	struct cgroup *parent = cgroup_parent(cgrp);
	if (parent) {
		u16 mask = parent->subtree_control;
		return cgroup_is_threaded(cgrp) ? mask & cgrp_dfl_threaded_ss_mask : mask;
	}
	u16 mask = u16(cgrp->root->subsys_mask);
	if (cgroup_on_dfl(cgrp))
		mask &= u16(~(cgrp_dfl_inhibit_ss_mask | cgrp_dfl_implicit_ss_mask));
	return mask;
}

u16 cgroup_ss_mask(struct cgroup *cgrp)
{
	struct cgroup *parent = cgroup_parent(cgrp);
	if (!parent)
		return u16(cgrp->root->subsys_mask);
	u16 mask = parent->subtree_ss_mask;
	return cgroup_is_threaded(cgrp) ? mask & cgrp_dfl_threaded_ss_mask : mask;
}

bool css_visible(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys *ss = css->ss;
	struct cgroup *cgrp = css->cgroup;
	if (cgroup_control(cgrp) & (1U << ss->id))
		return true;
	if (!(cgroup_ss_mask(cgrp) & (1U << ss->id)))
		return false;
	return cgroup_on_dfl(cgrp) && ss->implicit_on_dfl;
}

struct cgroup_subsys_state *cgroup_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	if (!ss)
		return &cgrp->self;
	return READ_ONCE(cgrp->subsys[ss->id]);
}

struct cgroup_subsys_state *cgroup_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss)
{
	for (; cgrp; cgrp = cgroup_parent(cgrp)) {
		struct cgroup_subsys_state *css = cgroup_css(cgrp, ss);
		if (css)
			return css;
	}
	return init_css_set.subsys[ss->id];
}

struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id)
{
	return READ_ONCE(task->cgroups)->subsys[subsys_id];
}

struct cgroup_subsys_state *css_from_id(int id, struct cgroup_subsys *ss)
{
	return static_cast<struct cgroup_subsys_state *>(idr_find(&ss->css_idr, unsigned(id)));
}

struct cgroup_subsys_state *css_next_descendant_post(struct cgroup_subsys_state *pos, struct cgroup_subsys_state *root)
{
	if (!pos)
		return css_leftmost_descendant(root);
	if (pos == root)
		return nullptr;
	struct cgroup_subsys_state *next = css_next_child(pos, pos->parent);
	if (next)
		return css_leftmost_descendant(next);
	return pos->parent;
}

bool css_has_online_children(struct cgroup_subsys_state *css)
{
	struct cgroup_subsys_state *child = nullptr;
	while ((child = css_next_child(child, css)))
		if (child->flags & CSS_ONLINE)
			return true;
	return false;
}

void css_release(struct percpu_ref *ref)
{
	struct cgroup_subsys_state *css = container_of(ref, struct cgroup_subsys_state, refcnt);
	INIT_WORK(&css->destroy_work, css_release_work_fn);
	queue_work(cgroup_destroy_wq, &css->destroy_work);
}

void kill_css(struct cgroup_subsys_state *css)
{
	lock_held(&cgroup_mutex);
	if (css->flags & CSS_DYING)
		return;
	css->flags |= CSS_DYING;
	// Its files go while it is still its cgroup's.
	css_clear_dir(css);
	// Kept until it is offline.
	css_get(css);
	percpu_ref_kill_and_confirm(&css->refcnt, css_killed_ref_fn);
}

// Masks.

void cgroup_propagate_control(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_pre(&pos, cgrp))) {
		dsct->subtree_control &= cgroup_control(dsct);
		u16 limit = cgroup_ss_mask(dsct);
		u16 cur = dsct->subtree_control | cgrp_dfl_implicit_ss_mask;
		while (true) {
			u16 next = cur;
			for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
				if (cur & (1U << i))
					next |= u16(cgroup_subsys[i]->depends_on);
			next &= limit;
			if (next == cur)
				break;
			cur = next;
		}
		dsct->subtree_ss_mask = cur & limit;
	}
}

void cgroup_save_control(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_pre(&pos, cgrp))) {
		dsct->old_subtree_control = dsct->subtree_control;
		dsct->old_subtree_ss_mask = dsct->subtree_ss_mask;
		dsct->old_dom_cgrp = dsct->dom_cgrp;
	}
}

void cgroup_restore_control(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_post(&pos, cgrp))) {
		dsct->subtree_control = dsct->old_subtree_control;
		dsct->subtree_ss_mask = dsct->old_subtree_ss_mask;
		dsct->dom_cgrp = dsct->old_dom_cgrp;
	}
}

int cgroup_apply_control_enable(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_pre(&pos, cgrp))) {
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			struct cgroup_subsys *ss = cgroup_subsys[i];
			if (!(cgroup_ss_mask(dsct) & (1U << i)))
				continue;
			struct cgroup_subsys_state *css = cgroup_css(dsct, ss);
			if (!css) {
				css = css_create(dsct, ss);
				if (IS_ERR(css))
					return int(PTR_ERR(css));
			}
			WARN_ON_ONCE(css_is_dying(css));
			if (css_visible(css)) {
				int ret = css_populate_dir(css);
				if (ret)
					return ret;
			}
		}
	}
	return 0;
}

void cgroup_apply_control_disable(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_post(&pos, cgrp))) {
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			struct cgroup_subsys *ss = cgroup_subsys[i];
			struct cgroup_subsys_state *css = cgroup_css(dsct, ss);
			if (!css)
				continue;
			WARN_ON_ONCE(css_is_dying(css));
			if (css->parent && !(cgroup_ss_mask(dsct) & (1U << i))) {
				kill_css(css);
			} else if (!css_visible(css)) {
				css_clear_dir(css);
				if (ss->css_reset)
					ss->css_reset(css);
			}
		}
	}
}

} // extern "C"

namespace {

// Every task of the subtree to the set with its cgroup's current csses.
int cgroup_update_dfl_csses(struct cgroup *cgrp)
{
	lock_held(&cgroup_mutex);
	struct cgroup_mgctx mgctx = CGROUP_MGCTX_INIT(mgctx);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgroup_subsys_state *pos = nullptr;
		struct cgroup *dsct;
		while ((dsct = live_pre(&pos, cgrp))) {
			struct cgrp_cset_link *link;
			list_for_each_entry(link, &dsct->cset_links, cset_link)
				cgroup_migrate_add_src(link->cset, dsct, &mgctx);
		}
	}
	// An empty subtree is reconfigured without holding up every fork.
	bool has_tasks = !list_empty(&mgctx.preloaded_src_csets);
	if (has_tasks)
		down_write(&cgroup_threadgroup_rwsem);
	int ret = cgroup_migrate_prepare_dst(&mgctx);
	if (!ret) {
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			struct css_set *src_cset;
			list_for_each_entry(src_cset, &mgctx.preloaded_src_csets, mg_src_preload_node) {
				struct task_struct *task, *ntask;
				list_for_each_entry_safe(task, ntask, &src_cset->tasks, cg_list)
					cgroup_migrate_add_task(task, &mgctx);
			}
		}
		ret = cgroup_migrate_execute(&mgctx);
	}
	cgroup_migrate_finish(&mgctx);
	if (has_tasks)
		up_write(&cgroup_threadgroup_rwsem);
	return ret;
}

} // namespace

extern "C" {

int cgroup_apply_control(struct cgroup *cgrp)
{
	cgroup_propagate_control(cgrp);
	int ret = cgroup_apply_control_enable(cgrp);
	if (ret)
		return ret;
	return cgroup_update_dfl_csses(cgrp);
}

void cgroup_finalize_control(struct cgroup *cgrp, int ret)
{
	if (ret) {
		cgroup_restore_control(cgrp);
		cgroup_propagate_control(cgrp);
	}
	cgroup_apply_control_disable(cgrp);
}

// Waits until no css of the subtree is on its way offline, then returns
// with cgroup_mutex held: a controller cannot be enabled again where its
// last css is still going.
void cgroup_lock_and_drain_offline(struct cgroup *cgrp)
{
restart:
	mutex_lock(&cgroup_mutex);
	struct cgroup_subsys_state *pos = nullptr;
	struct cgroup *dsct;
	while ((dsct = live_pre(&pos, cgrp))) {
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			struct cgroup_subsys_state *css = cgroup_css(dsct, cgroup_subsys[i]);
			if (!css || !css_is_dying(css))
				continue;
			DEFINE_WAIT(wait);
			cgroup_get(dsct);
			prepare_to_wait(&dsct->offline_waitq, &wait, TASK_UNINTERRUPTIBLE);
			mutex_unlock(&cgroup_mutex);
			schedule();
			finish_wait(&dsct->offline_waitq, &wait);
			cgroup_put(dsct);
			goto restart;
		}
	}
}

int rebind_subsystems(struct cgroup_root *dst_root, u16 ss_mask)
{
	lock_held(&cgroup_mutex);
	struct cgroup *dcgrp = &dst_root->cgrp;
	u16 dfl_disable_ss_mask = 0;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		if (!(ss_mask & (1U << i)))
			continue;
		struct cgroup_subsys *ss = cgroup_subsys[i];
		// A controller in use below its root stays where it is, and
		// moves only to or from the default hierarchy.
		if (css_next_child(nullptr, cgroup_css(&ss->root->cgrp, ss)) && !ss->implicit_on_dfl)
			return -EBUSY;
		if (ss->root != &cgrp_dfl_root && dst_root != &cgrp_dfl_root)
			return -EBUSY;
		if (ss->root == &cgrp_dfl_root)
			dfl_disable_ss_mask |= u16(1U << i);
	}
	if (dfl_disable_ss_mask) {
		struct cgroup *scgrp = &cgrp_dfl_root.cgrp;
		cgrp_dfl_root.subsys_mask &= ~unsigned(dfl_disable_ss_mask);
		WARN_ON(cgroup_apply_control(scgrp));
		cgroup_finalize_control(scgrp, 0);
	}
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		if (!(ss_mask & (1U << i)))
			continue;
		struct cgroup_subsys *ss = cgroup_subsys[i];
		struct cgroup_root *src_root = ss->root;
		struct cgroup *scgrp = &src_root->cgrp;
		struct cgroup_subsys_state *css = cgroup_css(scgrp, ss);
		WARN_ON(!css || cgroup_css(dcgrp, ss));
		if (src_root != &cgrp_dfl_root) {
			src_root->subsys_mask &= ~(1U << i);
			WARN_ON(cgroup_apply_control(scgrp));
			cgroup_finalize_control(scgrp, 0);
		}
		WRITE_ONCE(scgrp->subsys[i], nullptr);
		WRITE_ONCE(dcgrp->subsys[i], css);
		ss->root = dst_root;
		css->cgroup = dcgrp;
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			WARN_ON(!list_empty(&dcgrp->e_csets[i]));
			list_splice_tail_init(&scgrp->e_csets[i], &dcgrp->e_csets[i]);
			// A walk in progress goes on along the moved list.
			for (struct list_head *l = dcgrp->e_csets[i].next; l != &dcgrp->e_csets[i]; l = l->next) {
				auto *cset = reinterpret_cast<struct css_set *>(reinterpret_cast<char *>(l - i) -
										offsetof(struct css_set, e_cset_node));
				struct css_task_iter *it, *pos_it;
				list_for_each_entry_safe(it, pos_it, &cset->task_iters, iters_node)
					if (it->cset_head == &scgrp->e_csets[i])
						it->cset_head = &dcgrp->e_csets[i];
			}
		}
		dst_root->subsys_mask |= 1U << i;
		if (dst_root != &cgrp_dfl_root)
			dcgrp->subtree_control |= u16(1U << i);
		int ret = cgroup_apply_control(dcgrp);
		if (ret)
			pr_warn("cgroup: partial failure to rebind %s controller (err=%d)\n", ss->name, ret);
		if (ss->bind)
			ss->bind(css);
	}
	kernfs_activate(dcgrp->kn);
	return 0;
}

} // extern "C"

namespace {

// Start-up: every controller gets its root css in the default hierarchy,
// and the ones left enabled are offered there.
void cgroup_init_subsys(struct cgroup_subsys *ss)
{
	pr_debug("cgroup: Initializing cgroup subsys %s\n", ss->name);
	lock_held(&cgroup_mutex);
	idr_init(&ss->css_idr);
	INIT_LIST_HEAD(&ss->cfts);
	ss->root = &cgrp_dfl_root;
	struct cgroup_subsys_state *css = ss->css_alloc(nullptr);
	BUG_ON(IS_ERR_OR_NULL(css));
	init_and_link_css(css, ss, &cgrp_dfl_root.cgrp);
	css->flags |= CSS_NO_REF;
	css->id = cgroup_idr_alloc(&ss->css_idr, css, 1, 2);
	BUG_ON(css->id < 0);
	init_css_set.subsys[ss->id] = css;
	have_fork_callback |= u16(bool(ss->fork) << ss->id);
	have_exit_callback |= u16(bool(ss->exit) << ss->id);
	have_release_callback |= u16(bool(ss->release) << ss->id);
	have_canfork_callback |= u16(bool(ss->can_fork) << ss->id);
	BUG_ON(online_css(css));
}

} // namespace

extern "C" void cgroup_init_controllers(void)
{
	lock_held(&cgroup_mutex);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		struct cgroup_subsys *ss = cgroup_subsys[i];
		if (!ss->css_alloc || !ss->css_free || ss->name || ss->id)
			pr_warn("invalid cgroup_subsys %d:%s css_alloc=%p css_free=%p id:name=%d:%s\n", i,
				cgroup_subsys_name[i], reinterpret_cast<void *>(ss->css_alloc),
				reinterpret_cast<void *>(ss->css_free), ss->id, ss->name);
		ss->id = i;
		ss->name = cgroup_subsys_name[i];
		if (!ss->legacy_name)
			ss->legacy_name = cgroup_subsys_legacy_name[i];
		cgroup_init_subsys(ss);
		list_add_tail(&init_css_set.e_cset_node[i], &cgrp_dfl_root.cgrp.e_csets[i]);
		if (!cgroup_ssid_enabled(i))
			continue;
		cgrp_dfl_root.subsys_mask |= 1U << i;
		WARN_ON(ss->implicit_on_dfl && !ss->threaded);
		if (ss->implicit_on_dfl)
			cgrp_dfl_implicit_ss_mask |= u16(1U << i);
		else if (!ss->dfl_cftypes)
			cgrp_dfl_inhibit_ss_mask |= u16(1U << i);
		if (ss->threaded)
			cgrp_dfl_threaded_ss_mask |= u16(1U << i);
		if (ss->dfl_cftypes == ss->legacy_cftypes) {
			WARN_ON(__cgroup_add_cftypes(ss, ss->dfl_cftypes, 0));
		} else {
			WARN_ON(__cgroup_add_cftypes(ss, ss->dfl_cftypes, __CFTYPE_ONLY_ON_DFL));
			WARN_ON(__cgroup_add_cftypes(ss, ss->legacy_cftypes, __CFTYPE_NOT_ON_DFL));
		}
		struct cgroup_subsys_state *css = init_css_set.subsys[i];
		if (ss->bind)
			ss->bind(css);
		WARN_ON(css_populate_dir(css));
	}
	// The implicit controllers reach the root's children.
	cgroup_propagate_control(&cgrp_dfl_root.cgrp);
}

// Nothing is killed before the first processes run, so the workqueue
// comes with the core initcalls, once workqueues can be made.
extern "C" int __init cgroup_wq_init(void)
{
	cgroup_destroy_wq = alloc_ordered_workqueue("cgroup_destroy", 0);
	BUG_ON(!cgroup_destroy_wq);
	return 0;
}
core_initcall(cgroup_wq_init);
