// IPv4 multicast routing: the tables a routing daemon drives (virtual
// interfaces and the forwarding cache of (source, group) entries), the
// forwarding engine input routing hands multicast packets to, and the
// daemon's socket options, ioctls and netlink side.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/list.h>
#include <ovrin/refcount.h>
#include <ovrin/rhashtable.h>
#include <ovrin/skbuff.h>
#include <ovrin/sockptr.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <uapi/ovrin/mroute.h>

struct flowi4;
struct net;
struct net_device;
struct netlink_callback;
struct rtmsg;
struct sock;

// The default table (and the only one /proc shows).
#define RT_TABLE_DEFAULT_MR 253
// Unresolved entries: packets kept each, and their life.
#define MFC_UNRES_QLEN 3
#define MFC_UNRES_LIFE (10 * HZ)
// Wrong-interface upcalls of one entry: at most one per this.
#define MFC_ASSERT_THRESH (3 * HZ)
// mfc_flags.
#define MFC_STATIC 1
#define MFC_OFFLOAD 2
// Unresolved, or "any" vif.
#define MFC_PARENT_ANY 0xffff

struct vif_device {
	struct net_device *dev;
	unsigned long bytes_in, bytes_out;
	unsigned long pkt_in, pkt_out;
	unsigned long rate_limit;
	unsigned char threshold;
	unsigned short flags;
	int link;
	// The device's switch parent id (length 0: none).
	struct {
		unsigned char id[32];
		unsigned char id_len;
	} dev_parent_id;
	__be32 local, remote;
};

struct mr_mfc {
	struct rhlist_head mnode;
	unsigned short mfc_parent;
	int mfc_flags;
	union {
		struct {
			unsigned long expires;
			struct sk_buff_head unresolved;
		} unres;
		struct {
			unsigned long last_assert;
			int minvif;
			int maxvif;
			unsigned long bytes;
			unsigned long pkt;
			unsigned long wrong_if;
			unsigned long lastuse;
			unsigned char ttls[MAXVIFS];
			refcount_t refcount;
		} res;
	} mfc_un;
	struct list_head list;
	struct rcu_head rcu;
	void (*free)(struct rcu_head *head);
};

struct mfc_cache_cmp_arg {
	__be32 mfc_mcastgrp;
	__be32 mfc_origin;
};

struct mfc_cache {
	struct mr_mfc _c;
	union {
		struct {
			__be32 mfc_mcastgrp;
			__be32 mfc_origin;
		};
		struct mfc_cache_cmp_arg cmparg;
	};
};

struct mr_table_ops {
	const struct rhashtable_params *rht_params;
	const void *cmparg_any;
};

struct mr_table {
	struct list_head list;
	struct net *net;
	struct mr_table_ops ops;
	u32 id;
	struct sock *mroute_sk;
	struct timer_list ipmr_expire_timer;
	struct list_head mfc_unres_queue;
	struct vif_device vif_table[MAXVIFS];
	struct rhltable mfc_hash;
	struct list_head mfc_cache_list;
	int maxvif;
	atomic_t cache_resolve_queue_len;
	bool mroute_do_assert;
	bool mroute_do_pim;
	bool mroute_do_wrvifwhole;
	int mroute_reg_vif_num;
};

// FIB notifier events of multicast routing.
struct vif_entry_notifier_info {
	struct fib_notifier_info info;
	struct net_device *dev;
	unsigned short vif_index;
	unsigned short vif_flags;
	u32 tb_id;
};

struct mfc_entry_notifier_info {
	struct fib_notifier_info info;
	struct mr_mfc *mfc;
	u32 tb_id;
};

__BEGIN_DECLS
int ip_mr_init(void);
int ip_mroute_setsockopt(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen);
int ip_mroute_getsockopt(struct sock *sk, int optname, user_ptr<char> optval, user_ptr<int> optlen);
// SIOCGETVIFCNT and SIOCGETSGCNT of the daemon's raw socket.
int ipmr_ioctl(struct sock *sk, int cmd, user_ptr<void> arg);
// Fills a route query's answer for the multicast route (saddr, daddr):
// positive when filled, 0 when the route is unresolved and the query was
// queued, negative on failure.
int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr, struct rtmsg *rtm, u32 portid);
// Input of a multicast packet input routing found forwardable.
int ip_mr_input(struct sk_buff *skb);
// PIM version 1 registers inside IGMP, and PIM (protocol 103).
int pim_rcv_v1(struct sk_buff *skb);
int pim_rcv(struct sk_buff *skb);

// The forwarding engine.
int ipmr_cache_report(const struct mr_table *mrt, struct sk_buff *pkt, int vifi, int assert);
int ipmr_cache_unresolved(struct mr_table *mrt, int vifi, struct sk_buff *skb, struct net_device *dev);
void ip_mr_forward(struct net *net, struct mr_table *mrt, struct net_device *dev, struct sk_buff *skb,
		   struct mfc_cache *c, int local);
struct mr_table *ipmr_rt_fib_lookup(struct net *net, struct sk_buff *skb);
int ipmr_fib_lookup(struct net *net, struct flowi4 *flp4, struct mr_table **mrt);

// Shared routines of the tables.
struct mr_table *mr_table_alloc(struct net *net, u32 id, const struct mr_table_ops *ops,
				void (*expire_func)(struct timer_list *t),
				void (*table_set)(struct mr_table *mrt, struct net *net));
void vif_device_init(struct vif_device *v, struct net_device *dev, unsigned long rate_limit, unsigned char threshold,
		     unsigned short flags, unsigned short get_iflink_mask);
void *mr_mfc_find_parent(struct mr_table *mrt, const void *hasharg, int parent);
void *mr_mfc_find_any_parent(struct mr_table *mrt, int vifi);
void *mr_mfc_find_any(struct mr_table *mrt, int vifi, const void *hasharg);
int mr_fill_mroute(struct mr_table *mrt, struct sk_buff *skb, struct mr_mfc *c, struct rtmsg *rtm);
__END_DECLS
