// Network devices, as far as packet buffers and routes use them: a
// device's name, index, MTU, flags and features, its namespace and its
// reference count; the device blackhole_netdev that dead routes move to;
// and the per-packet state of receive-offload merging.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/netdev_features.h>
#include <ovrin/types.h>

struct net;
struct sk_buff;

#define IFNAMSIZ 16

// Interface flags.
#define IFF_UP 0x1
#define IFF_LOOPBACK 0x8
#define IFF_RUNNING 0x40

// Hardware types.
#define ARPHRD_LOOPBACK 772

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	unsigned int mtu;
	unsigned int flags;
	unsigned short type;
	netdev_features_t features;
	// The largest packet, and the most segments, the device segments.
	unsigned int gso_max_size;
	u16 gso_max_segs;
	// The namespace the device lives in.
	struct net *nd_net;
	// Holders: every route and packet that names the device.
	atomic_t refcnt;
};

__BEGIN_DECLS
// Never registered; drops what it is given.  Routes whose device goes
// away point here.
extern struct net_device *blackhole_netdev;
// The namespace's device of that name or index, with a reference; null
// when there is none.
struct net_device *dev_get_by_name(struct net *net, const char *name);
struct net_device *dev_get_by_index(struct net *net, int ifindex);
__END_DECLS

static inline void dev_hold(struct net_device *dev)
{
	if (dev)
		atomic_inc(&dev->refcnt);
}

static inline void dev_put(struct net_device *dev)
{
	if (dev)
		atomic_dec(&dev->refcnt);
}

static inline struct net *dev_net(const struct net_device *dev)
{
	return dev->nd_net;
}

// The state of a received packet while receive offload merges it into a
// held one: kept in the packet's control block.
struct napi_gro_cb {
	// Bytes of headers before the payload.
	int data_offset;
	// Not to be merged (the caller decided).
	u16 flush;
	// Packets merged into a held one.
	u16 count;
	// Set on a packet merged into another.
	u8 same_flow : 1;
	// How the merged packet's memory goes: kept, freed whole, or freed
	// without its head, which the held packet took.
	u8 free : 2;
	// A held packet's last packet in its fragment list (itself when none).
	struct sk_buff *last;
};

#define NAPI_GRO_FREE 1
#define NAPI_GRO_FREE_STOLEN_HEAD 2

#define NAPI_GRO_CB(skb) (reinterpret_cast<struct napi_gro_cb *>((skb)->cb))
