// The control-group core: the default hierarchy, css sets shared by tasks
// of equal memberships, their links to cgroups, populated counting, task
// iteration and start-up.  Migration and the fork and exit hooks are in
// cgroup_migrate.cpp and cgroup_fork.cpp.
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

extern "C" {
DEFINE_MUTEX(cgroup_mutex);
DEFINE_SPINLOCK(css_set_lock);
DECLARE_RWSEM(cgroup_threadgroup_rwsem);
constinit struct cgroup_root cgrp_dfl_root = {};
constinit struct css_set init_css_set = {};
constinit int css_set_count = 1;
constinit bool cgrp_dfl_visible = false;

const char *const cgroup_subsys_name[CGROUP_SUBSYS_COUNT] = {
	"cpu", "cpuacct", "io", "devices", "freezer", "net_cls", "perf_event", "net_prio", "pids",
};
const char *const cgroup_subsys_legacy_name[CGROUP_SUBSYS_COUNT] = {
	"cpu", "cpuacct", "blkio", "devices", "freezer", "net_cls", "perf_event", "net_prio", "pids",
};
}

namespace {

constexpr unsigned int CSS_SET_HASH_BITS = 7;
constinit struct hlist_head css_set_table[1U << CSS_SET_HASH_BITS] = {};
constinit u64 css_serial_nr_next = 1;
// Controllers turned off by "cgroup_disable=".
constinit u16 cgroup_disabled_mask = 0;

unsigned int css_set_hash(struct cgroup_subsys_state *const *css)
{
	u32 key = 0;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		key += u32(reinterpret_cast<unsigned long>(css[i]));
	key = key ^ (key >> 16);
	return (key * 0x61C88647U) >> (32 - CSS_SET_HASH_BITS);
}

bool css_set_populated(struct css_set *cset)
{
	lock_held(&css_set_lock);
	return !list_empty(&cset->tasks) || !list_empty(&cset->mg_tasks);
}

void init_css_set_lists(struct css_set *cset)
{
	INIT_LIST_HEAD(&cset->tasks);
	INIT_LIST_HEAD(&cset->mg_tasks);
	INIT_LIST_HEAD(&cset->dying_tasks);
	INIT_LIST_HEAD(&cset->task_iters);
	INIT_LIST_HEAD(&cset->threaded_csets);
	INIT_LIST_HEAD(&cset->threaded_csets_node);
	INIT_HLIST_NODE(&cset->hlist);
	INIT_LIST_HEAD(&cset->cgrp_links);
	INIT_LIST_HEAD(&cset->mg_src_preload_node);
	INIT_LIST_HEAD(&cset->mg_dst_preload_node);
	INIT_LIST_HEAD(&cset->mg_node);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		INIT_LIST_HEAD(&cset->e_cset_node[i]);
}

void free_css_set_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct css_set, callback_head));
}

// Whether cset is the set a task of old_cset gets by moving to cgrp.
bool compare_css_sets(struct css_set *cset, struct css_set *old_cset, struct cgroup *new_cgrp,
		      struct cgroup_subsys_state *const *tmpl)
{
	if (memcmp(tmpl, cset->subsys, sizeof cset->subsys))
		return false;
	struct cgroup *new_dfl_cgrp = cgroup_on_dfl(new_cgrp) ? new_cgrp : old_cset->dfl_cgrp;
	if (new_dfl_cgrp->dom_cgrp != cset->dom_cset->dfl_cgrp)
		return false;
	struct list_head *l1 = &cset->cgrp_links, *l2 = &old_cset->cgrp_links;
	while (true) {
		l1 = l1->next;
		l2 = l2->next;
		if (l1 == &cset->cgrp_links) {
			BUG_ON(l2 != &old_cset->cgrp_links);
			break;
		}
		BUG_ON(l2 == &old_cset->cgrp_links);
		auto *link1 = list_entry(l1, struct cgrp_cset_link, cgrp_link);
		auto *link2 = list_entry(l2, struct cgrp_cset_link, cgrp_link);
		BUG_ON(link1->cgrp->root != link2->cgrp->root);
		if (link1->cgrp->root == new_cgrp->root) {
			if (link1->cgrp != new_cgrp)
				return false;
		} else if (link1->cgrp != link2->cgrp) {
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" bool cgroup_on_dfl(const struct cgroup *cgrp)
{
	return cgrp->root == &cgrp_dfl_root;
}

extern "C" struct cgroup *cgroup_parent(struct cgroup *cgrp)
{
	struct cgroup_subsys_state *parent = cgrp->self.parent;
	return parent ? container_of(parent, struct cgroup, self) : nullptr;
}

extern "C" bool cgroup_is_threaded(struct cgroup *cgrp)
{
	return cgrp->dom_cgrp != cgrp;
}

extern "C" bool cgroup_is_dead(const struct cgroup *cgrp)
{
	return !(cgrp->self.flags & CSS_ONLINE);
}

extern "C" bool cgroup_is_populated(struct cgroup *cgrp)
{
	return cgrp->nr_populated_csets + cgrp->nr_populated_domain_children + cgrp->nr_populated_threaded_children;
}

extern "C" bool cgroup_is_descendant(struct cgroup *cgrp, struct cgroup *ancestor)
{
	if (cgrp->root != ancestor->root || cgrp->level < ancestor->level)
		return false;
	return cgrp->ancestor_ids[ancestor->level] == ancestor->ancestor_ids[ancestor->level];
}

extern "C" int cgroup_task_count(struct cgroup *cgrp)
{
	int count = 0;
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	struct cgrp_cset_link *link;
	list_for_each_entry(link, &cgrp->cset_links, cset_link)
		count += link->cset->nr_tasks;
	return count;
}

extern "C" void cgroup_get(struct cgroup *cgrp)
{
	css_get(&cgrp->self);
}

extern "C" void cgroup_put(struct cgroup *cgrp)
{
	css_put(&cgrp->self);
}

extern "C" struct cgroup *task_dfl_cgroup(struct task_struct *task)
{
	return task->cgroups->dfl_cgrp;
}

extern "C" struct cgroup *cset_cgroup_from_root(struct css_set *cset, struct cgroup_root *root)
{
	if (root == &cgrp_dfl_root)
		return cset->dfl_cgrp;
	struct cgrp_cset_link *link;
	list_for_each_entry(link, &cset->cgrp_links, cgrp_link)
		if (link->cgrp->root == root)
			return link->cgrp;
	return &root->cgrp;
}

extern "C" void get_css_set(struct css_set *cset)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	cset->refcount++;
}

extern "C" void put_css_set_locked(struct css_set *cset)
{
	lock_held(&css_set_lock);
	if (--cset->refcount)
		return;
	WARN_ON_ONCE(!list_empty(&cset->threaded_csets));
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		list_del(&cset->e_cset_node[i]);
		if (cset->subsys[i])
			css_put(cset->subsys[i]);
	}
	hlist_del_init(&cset->hlist);
	css_set_count--;
	struct cgrp_cset_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &cset->cgrp_links, cgrp_link) {
		list_del(&link->cset_link);
		list_del(&link->cgrp_link);
		if (cgroup_parent(link->cgrp))
			cgroup_put(link->cgrp);
		kfree(link);
	}
	if (cset->dom_cset != cset) {
		list_del(&cset->threaded_csets_node);
		put_css_set_locked(cset->dom_cset);
	}
	call_rcu(&cset->callback_head, free_css_set_rcu);
}

extern "C" void put_css_set(struct css_set *cset)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	put_css_set_locked(cset);
}

extern "C" int allocate_cgrp_cset_links(int count, struct list_head *tmp_links)
{
	INIT_LIST_HEAD(tmp_links);
	for (int i = 0; i < count; i++) {
		auto *link = static_cast<struct cgrp_cset_link *>(kzalloc(sizeof(struct cgrp_cset_link), GFP_KERNEL));
		if (!link) {
			free_cgrp_cset_links(tmp_links);
			return -ENOMEM;
		}
		list_add(&link->cset_link, tmp_links);
	}
	return 0;
}

extern "C" void free_cgrp_cset_links(struct list_head *links_to_free)
{
	struct cgrp_cset_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, links_to_free, cset_link) {
		list_del(&link->cset_link);
		kfree(link);
	}
}

extern "C" void link_css_set(struct list_head *tmp_links, struct css_set *cset, struct cgroup *cgrp)
{
	BUG_ON(list_empty(tmp_links));
	if (cgroup_on_dfl(cgrp))
		cset->dfl_cgrp = cgrp;
	auto *link = list_first_entry(tmp_links, struct cgrp_cset_link, cset_link);
	link->cset = cset;
	link->cgrp = cgrp;
	list_move_tail(&link->cset_link, &cgrp->cset_links);
	list_add_tail(&link->cgrp_link, &cset->cgrp_links);
	if (cgroup_parent(cgrp))
		cgroup_get_live(cgrp);
}

// Every move finds a set through this: one walk up the cgroup's
// ancestors serves all its hierarchy's controllers at once (each takes the
// css of the nearest cgroup that has one, the root's at the latest).
extern "C" void css_fill_template(struct cgroup_subsys_state **tmpl, struct css_set *old_cset, struct cgroup *cgrp)
{
	unsigned int todo = cgrp->root->subsys_mask;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (!(todo & (1U << i)))
			tmpl[i] = old_cset->subsys[i];
	for (struct cgroup *c = cgrp; todo;) {
		struct cgroup *parent = cgroup_parent(c);
		unsigned int here = parent ? todo & cgroup_ss_mask(c) : todo;
		for (unsigned int m = here; m; m &= m - 1) {
			int i = __builtin_ctz(m);
			tmpl[i] = READ_ONCE(c->subsys[i]);
		}
		todo &= ~here;
		c = parent;
	}
}

extern "C" struct css_set *find_css_set(struct css_set *old_cset, struct cgroup *cgrp)
{
	struct cgroup_subsys_state *tmpl[CGROUP_SUBSYS_COUNT];
	css_fill_template(tmpl, old_cset, cgrp);
	unsigned int key = css_set_hash(tmpl);
	// One link per hierarchy the old set is in; hierarchies come and go
	// under cgroup_mutex, which every caller holds.
	int nr_links = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct css_set *cset;
		hlist_for_each_entry(cset, &css_set_table[key], hlist) {
			if (compare_css_sets(cset, old_cset, cgrp, tmpl)) {
				cset->refcount++;
				return cset;
			}
		}
		struct cgrp_cset_link *link;
		list_for_each_entry(link, &old_cset->cgrp_links, cgrp_link)
			nr_links++;
	}

	auto *cset = static_cast<struct css_set *>(kzalloc(sizeof(struct css_set), GFP_KERNEL));
	if (!cset)
		return nullptr;
	struct list_head tmp_links;
	if (allocate_cgrp_cset_links(nr_links, &tmp_links) < 0) {
		kfree(cset);
		return nullptr;
	}
	cset->refcount = 1;
	init_css_set_lists(cset);
	cset->dom_cset = cset;
	memcpy(cset->subsys, tmpl, sizeof cset->subsys);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgrp_cset_link *link;
		list_for_each_entry(link, &old_cset->cgrp_links, cgrp_link) {
			struct cgroup *c = link->cgrp;
			if (c->root == cgrp->root)
				c = cgrp;
			link_css_set(&tmp_links, cset, c);
		}
		BUG_ON(!list_empty(&tmp_links));
		css_set_count++;
		hlist_add_head(&cset->hlist, &css_set_table[key]);
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			struct cgroup_subsys_state *css = cset->subsys[i];
			if (!css)
				continue;
			list_add_tail(&cset->e_cset_node[i], &css->cgroup->e_csets[i]);
			css_get(css);
		}
	}

	if (cgroup_is_threaded(cset->dfl_cgrp)) {
		struct css_set *dcset = find_css_set(cset, cset->dfl_cgrp->dom_cgrp);
		if (!dcset) {
			put_css_set(cset);
			return nullptr;
		}
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cset->dom_cset = dcset;
		list_add_tail(&cset->threaded_csets_node, &dcset->threaded_csets);
	}
	return cset;
}

// A new hierarchy's root holds every task: each set gets a link to it.
extern "C" void cgroup_link_all_csets(struct list_head *tmp_links, struct cgroup *root_cgrp)
{
	lock_held(&css_set_lock);
	for (unsigned int b = 0; b < ARRAY_SIZE(css_set_table); b++) {
		struct css_set *cset;
		hlist_for_each_entry(cset, &css_set_table[b], hlist) {
			link_css_set(tmp_links, cset, root_cgrp);
			if (css_set_populated(cset))
				cgroup_update_populated(root_cgrp, true);
		}
	}
}

// The hierarchy is going: its root is dropped from every set.
extern "C" void cgroup_unlink_all_csets(struct cgroup *root_cgrp)
{
	lock_held(&css_set_lock);
	struct cgrp_cset_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &root_cgrp->cset_links, cset_link) {
		list_del(&link->cset_link);
		list_del(&link->cgrp_link);
		kfree(link);
	}
}

// Populated state.

extern "C" void cgroup_update_populated(struct cgroup *cgrp, bool populated)
{
	lock_held(&css_set_lock);
	struct cgroup *child = nullptr;
	int adj = populated ? 1 : -1;
	do {
		bool was_populated = cgroup_is_populated(cgrp);
		if (!child)
			cgrp->nr_populated_csets += adj;
		else if (cgroup_is_threaded(child))
			cgrp->nr_populated_threaded_children += adj;
		else
			cgrp->nr_populated_domain_children += adj;
		if (was_populated == cgroup_is_populated(cgrp))
			break;
		if (!populated && !cgroup_on_dfl(cgrp))
			cgroup1_check_for_release(cgrp);
		TRACE_CGROUP_PATH(notify_populated, cgrp, cgroup_is_populated(cgrp));
		cgroup_file_notify(&cgrp->events_file);
		child = cgrp;
		cgrp = cgroup_parent(cgrp);
	} while (cgrp);
}

namespace {

void css_set_update_populated(struct css_set *cset, bool populated)
{
	lock_held(&css_set_lock);
	struct cgrp_cset_link *link;
	list_for_each_entry(link, &cset->cgrp_links, cgrp_link)
		cgroup_update_populated(link->cgrp, populated);
}

void css_task_iter_advance(struct css_task_iter *it);

} // namespace

// A task leaves its list: iterators on it step past it first.
extern "C" void css_set_skip_task_iters(struct css_set *cset, struct task_struct *task)
{
	struct css_task_iter *it, *pos;
	list_for_each_entry_safe(it, pos, &cset->task_iters, iters_node) {
		if (it->task_pos == &task->cg_list) {
			css_task_iter_advance(it);
			it->flags |= CSS_ITER_SKIPPED;
		}
	}
}

extern "C" void css_set_move_task(struct task_struct *task, struct css_set *from_cset, struct css_set *to_cset,
				  bool use_mg_tasks)
{
	lock_held(&css_set_lock);
	if (to_cset && !css_set_populated(to_cset))
		css_set_update_populated(to_cset, true);
	if (from_cset) {
		WARN_ON_ONCE(list_empty(&task->cg_list));
		css_set_skip_task_iters(from_cset, task);
		list_del_init(&task->cg_list);
		if (!css_set_populated(from_cset))
			css_set_update_populated(from_cset, false);
	} else {
		WARN_ON_ONCE(!list_empty(&task->cg_list));
	}
	if (to_cset) {
		WARN_ON_ONCE(task->flags & PF_EXITING);
		cgroup_move_task(task, to_cset);
		list_add_tail(&task->cg_list, use_mg_tasks ? &to_cset->mg_tasks : &to_cset->tasks);
	}
}

// Task iteration.

namespace {

// The next set to walk: the sets linked to the cgroup, each followed by
// its threaded sets when those are wanted (the processes of a threaded
// subtree belong to its thread root).
struct css_set *css_task_iter_next_set(struct css_task_iter *it)
{
	if (it->tcset_pos) {
		it->tcset_pos = it->tcset_pos->next;
		if (it->tcset_pos != it->tcset_head)
			return list_entry(it->tcset_pos, struct css_set, threaded_csets_node);
		it->tcset_pos = nullptr;
	}
	it->cset_pos = it->cset_pos->next;
	if (it->cset_pos == it->cset_head)
		return nullptr;
	struct css_set *cset = list_entry(it->cset_pos, struct cgrp_cset_link, cset_link)->cset;
	if (it->flags & CSS_ITER_THREADED_SETS) {
		if (it->cur_dcset)
			put_css_set_locked(it->cur_dcset);
		it->cur_dcset = cset;
		cset->refcount++;
		it->tcset_head = &cset->threaded_csets;
		it->tcset_pos = &cset->threaded_csets;
	}
	return cset;
}

void css_task_iter_next_css_set(struct css_task_iter *it)
{
	lock_held(&css_set_lock);
	struct css_set *cset;
	do {
		cset = css_task_iter_next_set(it);
		if (!cset) {
			it->task_pos = nullptr;
			break;
		}
	} while (list_empty(&cset->tasks) && list_empty(&cset->mg_tasks) && list_empty(&cset->dying_tasks));

	if (it->cur_cset) {
		list_del(&it->iters_node);
		put_css_set_locked(it->cur_cset);
		it->cur_cset = nullptr;
	}
	if (!cset)
		return;
	if (!list_empty(&cset->tasks)) {
		it->task_pos = cset->tasks.next;
		it->cur_tasks_head = &cset->tasks;
	} else if (!list_empty(&cset->mg_tasks)) {
		it->task_pos = cset->mg_tasks.next;
		it->cur_tasks_head = &cset->mg_tasks;
	} else {
		it->task_pos = cset->dying_tasks.next;
		it->cur_tasks_head = &cset->dying_tasks;
	}
	cset->refcount++;
	it->cur_cset = cset;
	list_add(&it->iters_node, &cset->task_iters);
}

void css_task_iter_advance(struct css_task_iter *it)
{
	lock_held(&css_set_lock);
	while (true) {
		if (it->task_pos) {
			if (it->flags & CSS_ITER_SKIPPED)
				it->flags &= ~CSS_ITER_SKIPPED;
			else
				it->task_pos = it->task_pos->next;
			struct css_set *cset = it->cur_cset;
			if (it->task_pos == &cset->tasks) {
				it->cur_tasks_head = &cset->mg_tasks;
				it->task_pos = cset->mg_tasks.next;
			}
			if (it->task_pos == &cset->mg_tasks) {
				it->cur_tasks_head = &cset->dying_tasks;
				it->task_pos = cset->dying_tasks.next;
			}
			if (it->task_pos == &cset->dying_tasks)
				css_task_iter_next_css_set(it);
		} else {
			css_task_iter_next_css_set(it);
		}
		if (!it->task_pos)
			return;
		struct task_struct *task = list_entry(it->task_pos, struct task_struct, cg_list);
		bool dying = it->cur_tasks_head == &it->cur_cset->dying_tasks;
		if (it->flags & CSS_ITER_PROCESSES) {
			if (!thread_group_leader(task))
				continue;
			if (dying && !atomic_read(&task->signal->live))
				continue;
		} else if (dying) {
			continue;
		}
		return;
	}
}

} // namespace

extern "C" void css_task_iter_start(struct cgroup_subsys_state *css, unsigned int flags, struct css_task_iter *it)
{
	*it = {};
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	it->flags = flags;
	it->cset_pos = &css->cgroup->cset_links;
	it->cset_head = it->cset_pos;
	css_task_iter_advance(it);
}

extern "C" struct task_struct *css_task_iter_next(struct css_task_iter *it)
{
	if (it->cur_task) {
		put_task_struct(it->cur_task);
		it->cur_task = nullptr;
	}
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (it->flags & CSS_ITER_SKIPPED) {
		// The task at the position left: what follows is new.
		it->flags &= ~CSS_ITER_SKIPPED;
		if (it->task_pos) {
			struct task_struct *task = list_entry(it->task_pos, struct task_struct, cg_list);
			bool dying = it->cur_tasks_head == &it->cur_cset->dying_tasks;
			bool skip = (it->flags & CSS_ITER_PROCESSES) ? (!thread_group_leader(task) ||
									(dying && !atomic_read(&task->signal->live)))
								     : dying;
			if (skip)
				css_task_iter_advance(it);
		}
	}
	if (!it->task_pos)
		return nullptr;
	it->cur_task = list_entry(it->task_pos, struct task_struct, cg_list);
	get_task_struct(it->cur_task);
	css_task_iter_advance(it);
	return it->cur_task;
}

extern "C" void css_task_iter_end(struct css_task_iter *it)
{
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (it->cur_cset) {
			list_del(&it->iters_node);
			put_css_set_locked(it->cur_cset);
			it->cur_cset = nullptr;
		}
		if (it->cur_dcset) {
			put_css_set_locked(it->cur_dcset);
			it->cur_dcset = nullptr;
		}
	}
	if (it->cur_task) {
		put_task_struct(it->cur_task);
		it->cur_task = nullptr;
	}
}

// Children walks.

extern "C" struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos,
						      struct cgroup_subsys_state *parent)
{
	struct cgroup_subsys_state *next;
	if (!pos) {
		next = list_entry(READ_ONCE(parent->children.next), struct cgroup_subsys_state, sibling);
	} else if (!(pos->flags & CSS_RELEASED)) {
		next = list_entry(READ_ONCE(pos->sibling.next), struct cgroup_subsys_state, sibling);
	} else {
		list_for_each_entry_rcu(next, &parent->children, sibling)
			if (next->serial_nr > pos->serial_nr)
				break;
	}
	if (&next->sibling != &parent->children)
		return next;
	return nullptr;
}

extern "C" struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos,
							       struct cgroup_subsys_state *root)
{
	if (!pos)
		return root;
	struct cgroup_subsys_state *next = css_next_child(nullptr, pos);
	if (next)
		return next;
	while (pos != root) {
		next = css_next_child(pos, pos->parent);
		if (next)
			return next;
		pos = pos->parent;
	}
	return nullptr;
}

// Numbers.

extern "C" int cgroup_parse_float(const char *input, unsigned int dec_shift, s64 *v)
{
	// "%lld.%n%lld%n": an integer part, then optionally "." and a
	// fraction.
	const char *p = input;
	bool neg = false;
	p = skip_spaces(p);
	if (*p == '-' || *p == '+')
		neg = *p++ == '-';
	if (*p < '0' || *p > '9')
		return -EINVAL;
	s64 whole = 0;
	while (*p >= '0' && *p <= '9')
		whole = whole * 10 + (*p++ - '0');
	if (neg)
		whole = -whole;
	s64 frac = 0;
	int flen = 0;
	if (*p == '.') {
		p++;
		const char *f = skip_spaces(p);
		bool fneg = false;
		if (*f == '-' || *f == '+')
			fneg = *f++ == '-';
		const char *start = f;
		while (*f >= '0' && *f <= '9')
			frac = frac * 10 + (*f++ - '0');
		if (f != start) {
			if (fneg)
				return -EINVAL;
			flen = int(f - start);
		}
	}
	auto pow10 = [](unsigned int n) {
		s64 r = 1;
		while (n--)
			r *= 10;
		return r;
	};
	if (unsigned(flen) < dec_shift) {
		frac *= pow10(dec_shift - unsigned(flen));
	} else {
		s64 d = pow10(unsigned(flen) - dec_shift);
		frac = (frac + d / 2) / d;
	}
	*v = whole * pow10(dec_shift) + frac;
	return 0;
}

// Start-up.

extern "C" void cgroup_init_early(void)
{
	struct cgroup *cgrp = &cgrp_dfl_root.cgrp;
	cgrp->self.cgroup = cgrp;
	cgrp->self.flags = CSS_NO_REF | CSS_ONLINE;
	INIT_LIST_HEAD(&cgrp->self.sibling);
	INIT_LIST_HEAD(&cgrp->self.children);
	INIT_LIST_HEAD(&cgrp->cset_links);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		INIT_LIST_HEAD(&cgrp->e_csets[i]);
	init_waitqueue_head(&cgrp->offline_waitq);
	cgrp->dom_cgrp = cgrp;
	cgrp->max_depth = INT_MAX;
	cgrp->max_descendants = INT_MAX;
	cgrp->root = &cgrp_dfl_root;
	cgrp->ancestor_ids = &cgrp_dfl_root.cgrp_ancestor_id_storage;
	cgrp->prev_cputime.lock = __SPIN_LOCK_UNLOCKED(lock);
	cgroup_rstat_init(cgrp);
	atomic_set(&cgrp_dfl_root.nr_cgrps, 1);

	init_css_set.refcount = 1;
	init_css_set_lists(&init_css_set);
	init_css_set.dom_cset = &init_css_set;
	init_css_set.dfl_cgrp = cgrp;
	WRITE_ONCE(init_task.cgroups, &init_css_set);
	INIT_LIST_HEAD(&init_task.cg_list);
}

extern "C" void cgroup_init(void)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	hlist_add_head(&init_css_set.hlist, &css_set_table[css_set_hash(init_css_set.subsys)]);
	BUG_ON(cgroup_setup_root(&cgrp_dfl_root, 0));
	cgroup_init_controllers();
	// Its controller slots are filled now.
	hlist_del(&init_css_set.hlist);
	hlist_add_head(&init_css_set.hlist, &css_set_table[css_set_hash(init_css_set.subsys)]);
}

extern "C" bool cgroup_ssid_enabled(int ssid)
{
	return !(cgroup_disabled_mask & (1U << ssid));
}

namespace {

int __init cgroup_disable(char *str)
{
	char *token;
	while ((token = strsep(&str, ",")) != nullptr) {
		if (!*token)
			continue;
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			if (strcmp(token, cgroup_subsys_name[i]) && strcmp(token, cgroup_subsys_legacy_name[i]))
				continue;
			cgroup_disabled_mask |= u16(1U << i);
			pr_info("Disabling %s control group subsystem\n", cgroup_subsys_name[i]);
		}
	}
	return 1;
}

} // namespace

__setup("cgroup_disable=", cgroup_disable);

// "cgroup_debug": the interface files meant for debugging are made too.
extern "C" {
constinit bool cgroup_debug = false;
}

namespace {

int __init enable_cgroup_debug(char *)
{
	cgroup_debug = true;
	return 1;
}

} // namespace

__setup("cgroup_debug", enable_cgroup_debug);

extern "C" u64 cgroup_next_serial_nr(void)
{
	return css_serial_nr_next++;
}

extern "C" void css_get(struct cgroup_subsys_state *css)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_get(&css->refcnt);
}

extern "C" void css_put(struct cgroup_subsys_state *css)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_put(&css->refcnt);
}

extern "C" bool css_tryget(struct cgroup_subsys_state *css)
{
	return (css->flags & CSS_NO_REF) || percpu_ref_tryget(&css->refcnt);
}

extern "C" bool css_tryget_online(struct cgroup_subsys_state *css)
{
	return (css->flags & CSS_NO_REF) || percpu_ref_tryget_live(&css->refcnt);
}
