// The neighbour engine's own calls between its files: the tables by
// index and family, and the routing-netlink side's notifications.
#pragma once

#include <ovrin/neighbour.h>

constexpr int NEIGH_NR_TABLES = 4;

// The table registered at index (null when none).
struct neigh_table *neigh_table_at(int index);
// Tells the neighbour group of an entry (RTM_NEWNEIGH, RTM_DELNEIGH, or
// RTM_GETNEIGH asking user space to resolve it).
void neigh_notify(struct neighbour *n, int type, u32 flags, u32 pid);
// Unlinks the entry when nothing but the table holds it (the table's
// lock held); true when it went.
bool neigh_unlink_unused(struct neigh_table *tbl, struct neighbour **np);
