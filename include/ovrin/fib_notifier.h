// The FIB notifier: listeners of a namespace's forwarding tables (route,
// rule, next-hop and multicast events of every family that registered
// its operations).  A listener registering is told of what is already
// there through each family's dump, repeated while the families'
// sequence counters show a change under it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/types.h>

struct module;
struct net;
struct netlink_ext_ack;

enum fib_event_type {
	FIB_EVENT_ENTRY_REPLACE,
	FIB_EVENT_ENTRY_APPEND,
	FIB_EVENT_ENTRY_ADD,
	FIB_EVENT_ENTRY_DEL,
	FIB_EVENT_RULE_ADD,
	FIB_EVENT_RULE_DEL,
	FIB_EVENT_NH_ADD,
	FIB_EVENT_NH_DEL,
	FIB_EVENT_VIF_ADD,
	FIB_EVENT_VIF_DEL,
};

// What every event carries first.
struct fib_notifier_info {
	int family;
	struct netlink_ext_ack *extack;
};

// A family's part: its change counter and its replay to one listener.
struct fib_notifier_ops {
	int family;
	struct list_head list;
	unsigned int (*fib_seq_read)(struct net *net);
	int (*fib_dump)(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack);
	struct module *owner;
};

// Replays tried before a registration gives up (-EBUSY).
#define FIB_DUMP_MAX_RETRIES 5

__BEGIN_DECLS
// A copy of the template for net: the copy, or an error pointer (-EEXIST
// for a family already there, -ENOMEM).
struct fib_notifier_ops *fib_notifier_ops_register(const struct fib_notifier_ops *tmpl, struct net *net);
void fib_notifier_ops_unregister(struct fib_notifier_ops *ops);
// One listener, or the namespace's chain: the answer as an errno.
int call_fib_notifier(struct notifier_block *nb, enum fib_event_type event_type, struct fib_notifier_info *info);
int call_fib_notifiers(struct net *net, enum fib_event_type event_type, struct fib_notifier_info *info);
// Replays the families to nb, then adds it to the chain: 0, a dump's
// error, or -EBUSY when the tables kept changing; cb runs after each
// replay that had to be thrown away.
int register_fib_notifier(struct net *net, struct notifier_block *nb, void (*cb)(struct notifier_block *nb),
			  struct netlink_ext_ack *extack);
int unregister_fib_notifier(struct net *net, struct notifier_block *nb);
// Sets the per-namespace lists up (start-up; again: nothing).
int fib_notifier_init(void);
__END_DECLS
