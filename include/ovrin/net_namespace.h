// Network namespaces as the rest of the kernel meets them: a namespace's
// usage count, its owner, its /proc/net tree, and the per-namespace hooks
// that every network subsystem registers to set itself up in each
// namespace and tear itself down again.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/refcount.h>

struct proc_dir_entry;
struct user_namespace;

struct net {
	// Users of the namespace; a namespace at 0 is dying and cannot be
	// taken again.
	refcount_t count;
	struct user_namespace *user_ns;
	// Its "net" directory (reached through /proc/N/net) and "net/stat".
	struct proc_dir_entry *proc_net;
	struct proc_dir_entry *proc_net_stat;
};

// A subsystem's hooks, run for every namespace there is and every one made
// later.
struct pernet_operations {
	struct list_head list;
	int (*init)(struct net *net);
	void (*exit)(struct net *net);
};

__BEGIN_DECLS
extern struct net init_net;
// Runs ops->init for every namespace (its result returned on failure, with
// nothing left registered) and keeps the hooks for those to come.
int register_pernet_subsys(struct pernet_operations *ops);
// Runs ops->exit for every namespace and forgets the hooks.
void unregister_pernet_subsys(struct pernet_operations *ops);
__END_DECLS

static inline struct net *get_net(struct net *net)
{
	refcount_inc(&net->count);
	return net;
}

// A reference unless the namespace is already dying (null then).
static inline struct net *maybe_get_net(struct net *net)
{
	return refcount_inc_not_zero(&net->count) ? net : nullptr;
}
