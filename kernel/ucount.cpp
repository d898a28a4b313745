// User counts: how many namespaces and notification objects of each kind
// a user made in a user namespace, checked against the limits of that
// namespace and of every one above it, so that a user cannot escape a
// limit by nesting namespaces.  Records are found through a hash by
// (namespace, uid); the lock keeps interrupts off, as records are released
// from any context.
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>

namespace {

constexpr unsigned int UCOUNTS_HASHTABLE_BITS = 10;

constinit struct hlist_head ucounts_hashtable[1U << UCOUNTS_HASHTABLE_BITS];
constinit DEFINE_SPINLOCK(ucounts_lock);

struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	u32 key = u32(reinterpret_cast<unsigned long>(ns) + uid.val);
	return &ucounts_hashtable[u32(key * 0x61C88647U) >> (32 - UCOUNTS_HASHTABLE_BITS)];
}

// With the lock held.
struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
{
	struct ucounts *ucounts;
	hlist_for_each_entry(ucounts, hashent, node)
		if (ucounts->ns == ns && uid_eq(ucounts->uid, uid))
			return ucounts;
	return nullptr;
}

// The record of (ns, uid), made if need be, with a holder taken.
struct ucounts *get_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *nw = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
	}
	if (!ucounts) {
		// The allocation may sleep; another task may add the pair meanwhile.
		nw = static_cast<struct ucounts *>(kzalloc(sizeof(struct ucounts), GFP_KERNEL));
		if (!nw)
			return nullptr;
		nw->ns = ns;
		nw->uid = uid;
	}
	struct ucounts *extra = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		if (nw) {
			ucounts = find_ucounts(ns, uid, hashent);
			if (ucounts) {
				extra = nw;
			} else {
				hlist_add_head(&nw->node, hashent);
				ucounts = nw;
			}
		}
		if (ucounts->count == INT_MAX)
			ucounts = nullptr;
		else
			ucounts->count++;
	}
	kfree(extra);
	return ucounts;
}

// One more object, unless that would pass max: the check and the
// increment are one step.
bool inc_ucount_below(atomic_t *v, int max)
{
	int c = atomic_read(v);
	do {
		if (c >= max)
			return false;
	} while (!atomic_try_cmpxchg(v, &c, c + 1));
	return true;
}

} // namespace

extern "C" {

void put_ucounts(struct ucounts *ucounts)
{
	bool last;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		last = --ucounts->count == 0;
		if (last)
			hlist_del_init(&ucounts->node);
	}
	if (last)
		kfree(ucounts);
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts = get_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	struct ucounts *iter;
	for (iter = ucounts; iter; iter = iter->ns->ucounts)
		if (!inc_ucount_below(&iter->ucount[type], READ_ONCE(iter->ns->ucount_max[type])))
			break;
	if (!iter)
		return ucounts;
	// A level refused: give back what the levels below it took.
	for (struct ucounts *undo = ucounts; undo != iter; undo = undo->ns->ucounts)
		atomic_dec(&undo->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		// A count never wraps below zero: that would be a counting bug.
		int dec = atomic_dec_if_positive(&iter->ucount[type]);
		WARN_ON_ONCE(dec < 0);
	}
	put_ucounts(ucounts);
}

} // extern "C"

namespace {

// A namespace's copy of the limits table, with the set it is registered
// in and the namespace it belongs to.
struct userns_sysctls {
	struct ctl_table_set set;
	struct user_namespace *ns;
	struct ctl_table table[UCOUNT_COUNTS + 1];
};

#define UCOUNT_ENTRY(name)                                                                                   \
	{                                                                                                    \
		.procname = name, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec_minmax, \
		.extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_INT_MAX                                              \
	}

constinit const struct ctl_table user_table[UCOUNT_COUNTS + 1] = {
	UCOUNT_ENTRY("max_user_namespaces"),
	UCOUNT_ENTRY("max_pid_namespaces"),
	UCOUNT_ENTRY("max_uts_namespaces"),
	UCOUNT_ENTRY("max_ipc_namespaces"),
	UCOUNT_ENTRY("max_net_namespaces"),
	UCOUNT_ENTRY("max_mnt_namespaces"),
	UCOUNT_ENTRY("max_cgroup_namespaces"),
	UCOUNT_ENTRY("max_time_namespaces"),
	UCOUNT_ENTRY("max_inotify_instances"),
	UCOUNT_ENTRY("max_inotify_watches"),
	UCOUNT_ENTRY("max_fanotify_groups"),
	UCOUNT_ENTRY("max_fanotify_marks"),
	{},
};

struct user_namespace *caller_user_ns()
{
	struct user_namespace *ns = current_cred()->user_ns;
	return ns ? ns : &init_user_ns;
}

struct ctl_table_set *set_lookup(struct ctl_table_root *)
{
	return caller_user_ns()->set;
}

int set_is_seen(struct ctl_table_set *set)
{
	return caller_user_ns()->set == set;
}

// Holders of CAP_SYS_RESOURCE in the namespace get the owner bits in
// every class; everyone else may read at most.
int set_permissions(struct ctl_table_header *head, struct ctl_table *table)
{
	struct user_namespace *user_ns = container_of(head->set, struct userns_sysctls, set)->ns;
	int mode;
	if (ns_capable(user_ns, CAP_SYS_RESOURCE))
		mode = (table->mode & S_IRWXU) >> 6;
	else
		mode = table->mode & S_IROTH;
	return (mode << 6) | (mode << 3) | mode;
}

constinit struct ctl_table_root set_root = {
	.lookup = set_lookup,
	.permissions = set_permissions,
};

} // namespace

extern "C" {

bool setup_userns_sysctls(struct user_namespace *ns)
{
	auto *s = static_cast<struct userns_sysctls *>(kzalloc(sizeof(struct userns_sysctls), GFP_KERNEL));
	if (!s)
		return false;
	setup_sysctl_set(&s->set, &set_root, set_is_seen);
	s->ns = ns;
	memcpy(s->table, user_table, sizeof(user_table));
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		s->table[i].data = &ns->ucount_max[i];
	ns->sysctls = __register_sysctl_table(&s->set, "user", s->table);
	if (!ns->sysctls) {
		retire_sysctl_set(&s->set);
		kfree(s);
		return false;
	}
	ns->set = &s->set;
	return true;
}

void retire_userns_sysctls(struct user_namespace *ns)
{
	if (!ns->set)
		return;
	auto *s = container_of(ns->set, struct userns_sysctls, set);
	unregister_sysctl_table(ns->sysctls);
	retire_sysctl_set(&s->set);
	ns->sysctls = nullptr;
	ns->set = nullptr;
	kfree(s);
}

} // extern "C"

namespace {

// The common tree's "user" directory, which the namespaces' own tables
// link into.
int __init user_namespace_sysctl_init()
{
	static struct ctl_table empty[1];
	BUG_ON(!register_sysctl("user", empty));
	BUG_ON(!setup_userns_sysctls(&init_user_ns));
	return 0;
}

} // namespace

subsys_initcall(user_namespace_sysctl_init);
