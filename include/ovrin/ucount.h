// Counts of namespaces and notification objects per user and user
// namespace, each limited at every level of the namespace chain.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>

enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_FANOTIFY_GROUPS,
	UCOUNT_FANOTIFY_MARKS,
};
static_assert(UCOUNT_FANOTIFY_MARKS + 1 == UCOUNT_COUNTS);

// What one user holds in one namespace: found through a hash by the pair,
// alive while it has holders (count: the objects it counts and the
// namespaces made from it).
struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns;
	kuid_t uid;
	int count;
	atomic_t ucount[UCOUNT_COUNTS];
};

__BEGIN_DECLS
// Charges one object of type to uid in ns and in every namespace above it:
// the counts record with a holder taken, or null (nothing charged) when a
// level is at its limit, the holders are at their maximum or memory is
// short.
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
// Gives one object back at every level and drops the holder.
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
// Drops a holder; the last frees the record.
void put_ucounts(struct ucounts *ucounts);
// Gives a namespace its own copy of the limits table under /proc/sys/user
// (false when memory is short); the retirement removes it.
bool setup_userns_sysctls(struct user_namespace *ns);
void retire_userns_sysctls(struct user_namespace *ns);
__END_DECLS
