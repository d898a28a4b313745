// User namespaces: the record, its creation inside the creator's
// namespace, entering one with setns, and the translation of ids through
// the namespace's maps.  A map is written once; a reader takes no lock, as
// the count of ranges is published only after the ranges themselves.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs_struct.h>
#include <ovrin/init.h>
#include <ovrin/key.h>
#include <ovrin/mutex.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <ovrin/workqueue.h>

#include "user_namespace_internal.h"

namespace {

struct user_namespace *to_user_ns(struct ns_common *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

constinit struct kmem_cache *user_ns_cachep;

// Namespaces whose last reference went, freed by one work item (a put may
// come from an RCU callback, where freeing is not allowed to sleep).
constinit DEFINE_SPINLOCK(dead_lock);
constinit struct user_namespace *dead_list;

void free_user_ns(struct work_struct *);
constinit DECLARE_WORK(free_user_ns_work, free_user_ns);

void free_map(struct uid_gid_map *map)
{
	if (map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
	}
}

void free_user_ns(struct work_struct *)
{
	for (;;) {
		struct user_namespace *ns;
		{
			ovrin::spin_lock_irqsave_guard lock(dead_lock);
			ns = dead_list;
			if (!ns)
				return;
			dead_list = ns->free_next;
		}
		// Freeing a namespace drops its reference on the parent,
		// which may be the last.
		while (ns) {
			struct user_namespace *parent = ns->parent;
			struct ucounts *ucounts = ns->ucounts;
			retire_userns_sysctls(ns);
			key_free_user_ns(ns);
			free_map(&ns->uid_map);
			free_map(&ns->gid_map);
			free_map(&ns->projid_map);
			ns_free_inum(ns->ns.inum);
			kfree(ns);
			dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
			bool last = parent && atomic_dec_and_test(&parent->count);
			ns = last && parent != &init_user_ns ? parent : nullptr;
		}
	}
}

// Takes prepared credentials into ns with every capability there and
// nothing inherited.
void set_cred_user_ns(struct cred *cred, struct user_namespace *ns)
{
	cred->securebits = 0;
	cred->cap_inheritable = kernel_cap_t{0};
	cred->cap_ambient = kernel_cap_t{0};
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_bset = CAP_FULL_SET;
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = ns;
}

struct ns_common *userns_get(struct task_struct *task)
{
	ovrin::spin_lock_guard lock(task->alloc_lock);
	const struct cred *cred = task->real_cred ? task->real_cred : &init_cred;
	return &get_user_ns(cred->user_ns)->ns;
}

void userns_put(struct ns_common *ns)
{
	put_user_ns(to_user_ns(ns));
}

int userns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct user_namespace *user_ns = to_user_ns(ns);
	if (user_ns == current_cred()->user_ns)
		return -EINVAL;
	// Threads share credentials, and a shared fs would carry the new
	// namespace's rights to tasks that never entered it.
	if (!thread_group_empty(current) || current_fs()->users != 1)
		return -EINVAL;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!nsset->cred)
		return -EINVAL;
	put_user_ns(nsset->cred->user_ns);
	set_cred_user_ns(nsset->cred, get_user_ns(user_ns));
	return 0;
}

struct user_namespace *userns_owner(struct ns_common *ns)
{
	return to_user_ns(ns)->parent;
}

// The owner of ns, when the caller may see it: its own namespace or one
// above it.
struct ns_common *ns_get_owner(struct ns_common *ns)
{
	struct user_namespace *owner = ns->ops->owner(ns);
	struct user_namespace *my_ns = current_cred()->user_ns;
	struct user_namespace *p = owner;
	for (;;) {
		if (!p)
			return static_cast<struct ns_common *>(ERR_PTR(-EPERM));
		if (p == my_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}

// An id without a mapping shows as the overflow id.
u32 munged(u32 id, u32 overflow)
{
	return id == u32(-1) ? overflow : id;
}

int __init user_namespaces_init()
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 4, SLAB_PANIC, nullptr);
	return 0;
}
subsys_initcall(user_namespaces_init);

} // namespace

extern "C" {

constinit const struct proc_ns_operations userns_operations = {
	.name = "user",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_USER_NS),
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = ns_get_owner,
};

// Every id maps to itself; setgroups is allowed.
constinit struct user_namespace init_user_ns = {
	.level = 0,
	.parent = nullptr,
	.owner = GLOBAL_ROOT_UID,
	.ucount_max = {},
	.uid_map = {.nr_extents = 1, .extent = {{0, 0, 0xffffffffU}}},
	.gid_map = {.nr_extents = 1, .extent = {{0, 0, 0xffffffffU}}},
	.projid_map = {.nr_extents = 1, .extent = {{0, 0, 0xffffffffU}}},
	.count = ATOMIC_INIT(3),
	.group = GLOBAL_ROOT_GID,
	.ns = {nullptr, &userns_operations, PROC_USER_INIT_INO},
	.flags = USERNS_SETGROUPS_ALLOWED,
	.parent_could_setfcap = false,
	.free_next = nullptr,
};
EXPORT_SYMBOL(init_user_ns);

// kernel.unprivileged_userns_clone: off, only CAP_SYS_ADMIN makes user
// namespaces.
int unprivileged_userns_clone;
// kernel.overflowuid and kernel.overflowgid.
int overflowuid = 65534;
int overflowgid = 65534;

} // extern "C"

extern "C" {
constinit DEFINE_MUTEX(userns_state_mutex);
}

extern "C" void __put_user_ns(struct user_namespace *ns)
{
	// The initial namespace is static.
	if (ns == &init_user_ns)
		return;
	{
		ovrin::spin_lock_irqsave_guard lock(dead_lock);
		ns->free_next = dead_list;
		dead_list = ns;
	}
	schedule_work(&free_user_ns_work);
}

extern "C" u32 map_id_range_down(const struct uid_gid_map *map, u32 id, u32 count)
{
	u32 extents = READ_ONCE(map->nr_extents);
	barrier();
	u32 last = id + count - 1;
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		for (u32 i = 0; i < extents; i++) {
			const struct uid_gid_extent &e = map->extent[i];
			if (id >= e.first && id <= e.first + e.count - 1 && last >= e.first &&
			    last <= e.first + e.count - 1)
				return id - e.first + e.lower_first;
		}
		return u32(-1);
	}
	const struct uid_gid_extent *e = map_find(map->forward, extents, id, count, false);
	return e ? id - e->first + e->lower_first : u32(-1);
}

extern "C" u32 map_id_up(const struct uid_gid_map *map, u32 id)
{
	u32 extents = READ_ONCE(map->nr_extents);
	barrier();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		for (u32 i = 0; i < extents; i++) {
			const struct uid_gid_extent &e = map->extent[i];
			if (id >= e.lower_first && id <= e.lower_first + e.count - 1)
				return id - e.lower_first + e.first;
		}
		return u32(-1);
	}
	const struct uid_gid_extent *e = map_find(map->reverse, extents, id, 1, true);
	return e ? id - e->lower_first + e->first : u32(-1);
}

// Sorted arrays are searched by halves: a range inside an extent matches,
// one starting (or ending) before it lies before it, else after it.
extern "C" const struct uid_gid_extent *map_find(const struct uid_gid_extent *sorted, u32 n, u32 id, u32 count,
						 bool by_lower)
{
	u32 id2 = id + count - 1;
	u32 lo = 0, hi = n;
	while (lo < hi) {
		u32 mid = lo + (hi - lo) / 2;
		const struct uid_gid_extent &e = sorted[mid];
		u32 first = by_lower ? e.lower_first : e.first;
		u32 last = first + e.count - 1;
		if (id >= first && id <= last && id2 >= first && id2 <= last)
			return &e;
		if (id < first || id2 < first)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

extern "C" kuid_t make_kuid(struct user_namespace *ns, u32 uid)
{
	return kuid_t{map_id_range_down(&ns->uid_map, uid, 1)};
}

extern "C" u32 from_kuid(struct user_namespace *ns, kuid_t kuid)
{
	return map_id_up(&ns->uid_map, kuid.val);
}

extern "C" u32 from_kuid_munged(struct user_namespace *ns, kuid_t kuid)
{
	return munged(from_kuid(ns, kuid), u32(overflowuid));
}
EXPORT_SYMBOL(from_kuid_munged);

extern "C" kgid_t make_kgid(struct user_namespace *ns, u32 gid)
{
	return kgid_t{map_id_range_down(&ns->gid_map, gid, 1)};
}

extern "C" u32 from_kgid(struct user_namespace *ns, kgid_t kgid)
{
	return map_id_up(&ns->gid_map, kgid.val);
}

extern "C" u32 from_kgid_munged(struct user_namespace *ns, kgid_t kgid)
{
	return munged(from_kgid(ns, kgid), u32(overflowgid));
}

extern "C" kprojid_t make_kprojid(struct user_namespace *ns, u32 projid)
{
	return kprojid_t{map_id_range_down(&ns->projid_map, projid, 1)};
}

extern "C" u32 from_kprojid(struct user_namespace *ns, kprojid_t kprojid)
{
	return map_id_up(&ns->projid_map, kprojid.val);
}

extern "C" u32 from_kprojid_munged(struct user_namespace *ns, kprojid_t kprojid)
{
	return munged(from_kprojid(ns, kprojid), OVERFLOW_PROJID);
}

extern "C" bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != u32(-1);
}

extern "C" bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != u32(-1);
}

extern "C" bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns = child;
	while (ns && ns->level > ancestor->level)
		ns = ns->parent;
	return ns == ancestor;
}

extern "C" bool current_in_userns(const struct user_namespace *target)
{
	return in_userns(target, current_cred()->user_ns);
}

extern "C" bool userns_may_setgroups(const struct user_namespace *ns)
{
	ovrin::mutex_guard lock(userns_state_mutex);
	// Until the gid map is written no group can be named, and a
	// namespace that said "deny" never sets groups again.
	return ns->gid_map.nr_extents && (ns->flags & USERNS_SETGROUPS_ALLOWED);
}

extern "C" int create_user_ns(struct cred *nw)
{
	struct user_namespace *parent = nw->user_ns;
	kuid_t owner = nw->euid;
	kgid_t group = nw->egid;
	if (parent->level >= USERNS_MAX_LEVEL)
		return -ENOSPC;
	// The owner's count of namespaces in the parent, given back by the
	// free or by a failure below.
	struct ucounts *ucounts = inc_ucount(parent, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;
	int err = -EPERM;
	struct user_namespace *ns = nullptr;
	if (current_chrooted())
		goto fail;
	if (!kuid_has_mapping(parent, owner) || !kgid_has_mapping(parent, group))
		goto fail;
	err = -ENOMEM;
	ns = static_cast<struct user_namespace *>(user_ns_cachep ? kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL)
								 : kzalloc(sizeof(struct user_namespace), GFP_KERNEL));
	if (!ns)
		goto fail;
	ns->parent_could_setfcap = cap_raised(nw->cap_effective, CAP_SETFCAP);
	err = ns_alloc_inum(&ns->ns.inum);
	if (err) {
		kfree(ns);
		goto fail;
	}
	ns->ucounts = ucounts;
	ns->ns.ops = &userns_operations;
	atomic_set(&ns->count, 1);
	// The credentials' reference on the parent becomes the child's.
	ns->parent = parent;
	ns->level = parent->level + 1;
	ns->owner = owner;
	ns->group = group;
	for (int &limit : ns->ucount_max)
		limit = 0x7fffffff;
	{
		ovrin::mutex_guard lock(userns_state_mutex);
		ns->flags = parent->flags;
	}
	if (!setup_userns_sysctls(ns)) {
		err = -ENOMEM;
		ns_free_inum(ns->ns.inum);
		kfree(ns);
		goto fail;
	}
	set_cred_user_ns(nw, ns);
	return 0;
fail:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return err;
}

extern "C" int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	if (!(unshare_flags & CF_NEW_USER_NS))
		return 0;
	struct cred *cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	int err = create_user_ns(cred);
	if (err) {
		put_cred(cred);
		return err;
	}
	*new_cred = cred;
	return 0;
}
