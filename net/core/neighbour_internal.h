// The neighbour engine's own calls between its files: the tables by
// index and family, the parameter sets' values, and the routing-netlink
// side's notifications and table messages.
#pragma once

#include <ovrin/neighbour.h>
#include <ovrin/netlink.h>

constexpr int NEIGH_NR_TABLES = 4;

// Walks a queue while taking packets off it.
#define neigh_queue_walk_safe(queue, skb, tmp)                                                       \
	for (skb = (queue)->next, tmp = skb->next; skb != reinterpret_cast<struct sk_buff *>(queue); \
	     skb = tmp, tmp = skb->next)

// The table registered at index (null when none).
struct neigh_table *neigh_table_at(int index);
// Tells the neighbour group of an entry (RTM_NEWNEIGH, RTM_DELNEIGH, or
// RTM_GETNEIGH asking user space to resolve it).
void neigh_notify(struct neighbour *n, int type, u32 flags, u32 pid);
// Unlinks the entry when nothing but the table holds it (the table's
// lock held); true when it went.
bool neigh_unlink_unused(struct neigh_table *tbl, struct neighbour **np);
// A value set on a parameter set (a settings file, a table message): kept
// as the set's own, or for the table's defaults, passed on to the
// namespace's sets without one (takes the table's lock).
void neigh_parms_set(struct neigh_parms *p, int var, int val);
// The table messages (neighbour_table.cpp): RTM_GETNEIGHTBL's dump and
// RTM_SETNEIGHTBL.
int neightbl_dump_info(struct sk_buff *skb, struct netlink_callback *cb);
int neightbl_set(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
// Proxy entries (neighbour_proxy.cpp): the device's ones unlinked, and the
// timer that answers the delayed requests.
void pneigh_ifdown(struct neigh_table *tbl, struct net_device *dev);
void neigh_proxy_process(struct timer_list *t);
