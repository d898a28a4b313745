// Device maps' internals shared by the map and its transmit path.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>

struct bpf_dtab;

struct bpf_dtab_netdev {
	struct net_device *dev; // first: a redirect's target names the device
	struct hlist_node index_hlist;
	struct bpf_dtab *dtab;
	struct bpf_prog *xdp_prog;
	struct rcu_head rcu;
	u32 idx;
	struct bpf_devmap_val val;
};

struct bpf_dtab {
	struct bpf_map map;
	struct bpf_dtab_netdev **netdev_map;
	struct list_head list;
	struct hlist_head *dev_index_head;
	spinlock_t index_lock;
	u32 items;
	u32 n_buckets;
};

// Frames a device's queue holds before it sends them.
#define DEV_MAP_BULK_SIZE 16

// One device's frames on one CPU, sent as one batch: listed on the CPU's
// flush list (flush_node.prev null while not), sent with the receiving
// device of the first.
struct xdp_dev_bulk_queue {
	struct xdp_frame *q[DEV_MAP_BULK_SIZE];
	struct list_head flush_node;
	struct net_device *dev;
	struct net_device *dev_rx;
	unsigned int count;
};

__BEGIN_DECLS
// The bulk queues of a device that has an XDP transmit operation and none
// yet; -ENOMEM.
int dev_map_bulkq_alloc(struct net_device *dev);
__END_DECLS
