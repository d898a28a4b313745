// Net events: changes of neighbours, routes and settings that drivers
// offloading forwarding listen for.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/notifier.h>

enum netevent_notif_type {
	NETEVENT_NEIGH_UPDATE = 1,
	NETEVENT_REDIRECT,
	NETEVENT_DELAY_PROBE_TIME_UPDATE,
	NETEVENT_IPV4_MPATH_HASH_UPDATE,
	NETEVENT_IPV6_MPATH_HASH_UPDATE,
	NETEVENT_IPV4_FWD_UPDATE_PRIORITY_UPDATE,
};

__BEGIN_DECLS
int register_netevent_notifier(struct notifier_block *nb);
int unregister_netevent_notifier(struct notifier_block *nb);
int call_netevent_notifiers(unsigned long val, void *v);
__END_DECLS
