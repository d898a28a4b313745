// What the multicast forwarding engine (ipmr.cpp), its control side
// (ipmr_ctl.cpp), its netlink family (ipmr_netlink.cpp), PIM register
// input (ipmr_pim.cpp) and its /proc views (ipmr_proc.cpp) share.
#pragma once

#include <ovrin/mroute.h>
#include <ovrin/spinlock.h>

struct nlmsghdr;
struct seq_file;

namespace ipmr {

// The protocol of the daemon's routes, and the room of one route message.
constexpr u8 RTPROT_MROUTED = 17;
constexpr int MROUTE_MSG_SIZE = 512;

// Vif slots change under this with bottom halves off; forwarding reads
// them under it too.  Unresolved queues have a lock of their own.
extern spinlock_t mrt_lock;
extern spinlock_t mfc_unres_lock;
extern struct kmem_cache *mrt_cachep;
extern const struct rhashtable_params rht_params;

inline bool vif_exists(const struct mr_table *mrt, int idx)
{
	return mrt->vif_table[idx].dev != nullptr;
}

inline struct mfc_cache *mfc_of(struct mr_mfc *c)
{
	return reinterpret_cast<struct mfc_cache *>(c);
}

struct mr_table *get_table(struct net *net, u32 id);
struct mr_table *new_table(struct net *net, u32 id);
void free_table(struct mr_table *mrt);
int find_vif(const struct mr_table *mrt, const struct net_device *dev);
// The entry with the key and parent (any when -1), under RCU.
struct mfc_cache *cache_find_parent(struct mr_table *mrt, __be32 origin, __be32 mcastgrp, int parent);
struct mfc_cache *cache_alloc();
void cache_free(struct mfc_cache *c);
void cache_put(struct mfc_cache *c);
void update_thresholds(struct mr_table *mrt, struct mr_mfc *cache, const unsigned char *ttls);
// Unlinks nothing: frees an unresolved entry and answers its parked
// route queries (-ETIMEDOUT).
void destroy_unres(struct mr_table *mrt, struct mfc_cache *c);
// Sends uc's packets through the now resolved c, then frees uc.
void cache_resolve(struct net *net, struct mr_table *mrt, struct mfc_cache *uc, struct mfc_cache *c);
void expire_process(struct timer_list *t);
int fill_mroute(struct mr_table *mrt, struct sk_buff *skb, u32 portid, u32 seq, struct mfc_cache *c, int cmd,
		int flags);
void netlink_event(struct mr_table *mrt, struct mfc_cache *mfc, int cmd);
void notify_vif(struct net *net, enum fib_event_type type, struct vif_device *vif, int vif_index, u32 tb_id);
void notify_mfc(struct net *net, enum fib_event_type type, struct mfc_cache *mfc, u32 tb_id);
int rules_init(struct net *net);
void rules_exit(struct net *net);
// Cache entries as the daemon's socket and netlink change them
// (ipmr_ctl.cpp).
int mfc_add(struct net *net, struct mr_table *mrt, const struct mfcctl *mfc, bool mrtsock, int parent);
int mfc_delete(struct mr_table *mrt, const struct mfcctl *mfc, int parent);
// The multicast-routing netlink family's handlers (ipmr_netlink.cpp).
int rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtm_route(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtm_dumproute(struct sk_buff *skb, struct netlink_callback *cb);
int rtm_dumplink(struct sk_buff *skb, struct netlink_callback *cb);
// The device of the table's register vif (none: null), read under
// mrt_lock; PIM register input (ipmr_pim.cpp) receives on it.
struct net_device *reg_vif_dev(struct mr_table *mrt);
// /proc/net/ip_mr_vif and ip_mr_cache (ipmr_proc.cpp).
int vif_show(struct seq_file *seq, void *);
int cache_show(struct seq_file *seq, void *);

} // namespace ipmr
