// IPv4 multicast forwarding: the tables (vifs and the cache of (source,
// group) entries), table choice through the multicast-routing rules,
// input, forwarding on vifs, the unresolved queue with its upcalls to the
// routing daemon and its expiry, and the multicast part of route
// messages.
#include "ipmr_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fib_rules.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/fib_rules.h>
#include <uapi/ovrin/igmp.h>
#include <uapi/ovrin/ip.h>
#include <uapi/ovrin/rtnetlink.h>

namespace ipmr {

constinit spinlock_t mrt_lock = {};
constinit spinlock_t mfc_unres_lock = {};
constinit struct kmem_cache *mrt_cachep = nullptr;

namespace {

int hash_cmp(struct rhashtable_compare_arg *arg, const void *ptr)
{
	const auto *cmparg = static_cast<const struct mfc_cache_cmp_arg *>(arg->key);
	const auto *c = static_cast<const struct mfc_cache *>(ptr);
	return cmparg->mfc_mcastgrp != c->mfc_mcastgrp || cmparg->mfc_origin != c->mfc_origin;
}

constexpr struct mfc_cache_cmp_arg cmparg_any = {};

} // namespace

const struct rhashtable_params rht_params = {
	.nelem_hint = 3,
	.key_len = sizeof(struct mfc_cache_cmp_arg),
	.key_offset = offsetof(struct mfc_cache, cmparg),
	.head_offset = offsetof(struct mfc_cache, _c.mnode),
	.max_size = 0,
	.min_size = 0,
	.automatic_shrinking = true,
	.hashfn = nullptr,
	.obj_hashfn = nullptr,
	.obj_cmpfn = hash_cmp,
};

namespace {

constexpr struct mr_table_ops table_ops = {&rht_params, &cmparg_any};

void table_set(struct mr_table *mrt, struct net *net)
{
	list_add_tail_rcu(&mrt->list, &net->ipv4.mr_tables);
}

// The multicast-routing rules: every rule matches, and "to table" picks
// the table of that id when it exists.
struct ipmr_result {
	struct mr_table *mrt;
};

int rule_action(struct fib_rule *rule, struct flowi *, int, struct fib_lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	default:
		return -EINVAL;
	}
	struct mr_table *mrt = get_table(rule->fr_net, rule->table);
	if (!mrt)
		return -EAGAIN;
	static_cast<struct ipmr_result *>(arg->result)->mrt = mrt;
	return 0;
}

int rule_match(struct fib_rule *, struct flowi *, int)
{
	return 1;
}

int rule_configure(struct fib_rule *, struct sk_buff *, struct fib_rule_hdr *, struct nlattr **,
		   struct netlink_ext_ack *)
{
	return 0;
}

int rule_compare(struct fib_rule *, struct fib_rule_hdr *, struct nlattr **)
{
	return 1;
}

int rule_fill(struct fib_rule *, struct sk_buff *, struct fib_rule_hdr *frh)
{
	frh->dst_len = 0;
	frh->src_len = 0;
	frh->tos = 0;
	return 0;
}

const struct fib_rules_ops rules_ops_template = {
	.family = RTNL_FAMILY_IPMR,
	.list = {},
	.rule_size = sizeof(struct fib_rule),
	.addr_size = sizeof(u32),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.fib_rules_seq = 0,
	.action = rule_action,
	.suppress = nullptr,
	.match = rule_match,
	.configure = rule_configure,
	.delete_rule = nullptr,
	.compare = rule_compare,
	.fill = rule_fill,
	.nlmsg_payload = nullptr,
	.flush_cache = nullptr,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = nullptr,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
};

} // namespace

int rules_init(struct net *net)
{
	INIT_LIST_HEAD(&net->ipv4.mr_tables);
	struct fib_rules_ops *ops = fib_rules_register(&rules_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	net->ipv4.mr_rules_ops = ops;
	int err = -ENOMEM;
	struct mr_table *mrt = new_table(net, RT_TABLE_DEFAULT_MR);
	if (IS_ERR(mrt)) {
		err = int(PTR_ERR(mrt));
		goto err_table;
	}
	err = fib_default_rule_add(ops, 0x7fff, RT_TABLE_DEFAULT_MR, 0);
	if (err)
		goto err_rule;
	return 0;
err_rule:
	rtnl_lock();
	list_del(&mrt->list);
	free_table(mrt);
	rtnl_unlock();
err_table:
	fib_rules_unregister(ops);
	net->ipv4.mr_rules_ops = nullptr;
	return err;
}

void rules_exit(struct net *net)
{
	rtnl_lock();
	struct mr_table *mrt, *next;
	list_for_each_entry_safe(mrt, next, &net->ipv4.mr_tables, list) {
		list_del(&mrt->list);
		free_table(mrt);
	}
	if (net->ipv4.mr_rules_ops)
		fib_rules_unregister(net->ipv4.mr_rules_ops);
	net->ipv4.mr_rules_ops = nullptr;
	rtnl_unlock();
}

struct mr_table *get_table(struct net *net, u32 id)
{
	struct mr_table *mrt;
	list_for_each_entry_rcu(mrt, &net->ipv4.mr_tables, list)
		if (mrt->id == id)
			return mrt;
	return nullptr;
}

struct mr_table *new_table(struct net *net, u32 id)
{
	// The register device's name, "pimreg" and the id, must fit.
	if (id != RT_TABLE_DEFAULT_MR && id >= 1000000000)
		return static_cast<struct mr_table *>(ERR_PTR(-EINVAL));
	struct mr_table *mrt = get_table(net, id);
	if (mrt)
		return mrt;
	return mr_table_alloc(net, id, &table_ops, expire_process, table_set);
}

int find_vif(const struct mr_table *mrt, const struct net_device *dev)
{
	for (int ct = mrt->maxvif - 1; ct >= 0; ct--)
		if (mrt->vif_table[ct].dev == dev)
			return ct;
	return -1;
}

struct mfc_cache *cache_alloc()
{
	auto *c = static_cast<struct mfc_cache *>(kmem_cache_zalloc(mrt_cachep, GFP_KERNEL));
	if (c) {
		c->_c.mfc_un.res.last_assert = jiffies - MFC_ASSERT_THRESH - 1;
		c->_c.mfc_un.res.minvif = MAXVIFS;
		refcount_set(&c->_c.mfc_un.res.refcount, 1);
	}
	return c;
}

namespace {

struct mfc_cache *cache_alloc_unres()
{
	auto *c = static_cast<struct mfc_cache *>(kmem_cache_zalloc(mrt_cachep, GFP_ATOMIC));
	if (c) {
		skb_queue_head_init(&c->_c.mfc_un.unres.unresolved);
		c->_c.mfc_un.unres.expires = jiffies + MFC_UNRES_LIFE;
	}
	return c;
}

void cache_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(mrt_cachep, container_of(head, struct mr_mfc, rcu));
}

} // namespace

void cache_free(struct mfc_cache *c)
{
	call_rcu(&c->_c.rcu, cache_free_rcu);
}

void cache_put(struct mfc_cache *c)
{
	if (refcount_dec_and_test(&c->_c.mfc_un.res.refcount))
		cache_free(c);
}

namespace {

// A parked route query becomes a netlink error with err.
void answer_error(struct net *net, struct sk_buff *skb, int err)
{
	auto *nlh = static_cast<struct nlmsghdr *>(skb_pull(skb, sizeof(struct iphdr)));
	nlh->nlmsg_type = NLMSG_ERROR;
	nlh->nlmsg_len = nlmsg_msg_size(sizeof(struct nlmsgerr));
	skb_trim(skb, nlh->nlmsg_len);
	auto *e = static_cast<struct nlmsgerr *>(nlmsg_data(nlh));
	e->error = err;
	memset(&e->msg, 0, sizeof e->msg);
	rtnl_unicast(skb, net, NETLINK_CB(skb).portid);
}

} // namespace

void destroy_unres(struct mr_table *mrt, struct mfc_cache *c)
{
	struct net *net = mrt->net;
	atomic_dec(&mrt->cache_resolve_queue_len);
	struct sk_buff *skb;
	while ((skb = skb_dequeue(&c->_c.mfc_un.unres.unresolved))) {
		if (ip_hdr(skb)->version == 0)
			answer_error(net, skb, -ETIMEDOUT);
		else
			kfree_skb(skb);
	}
	cache_free(c);
}

void expire_process(struct timer_list *t)
{
	struct mr_table *mrt = from_timer(mrt, t, ipmr_expire_timer);
	if (!spin_trylock(&mfc_unres_lock)) {
		mod_timer(&mrt->ipmr_expire_timer, jiffies + HZ / 10);
		return;
	}
	if (!list_empty(&mrt->mfc_unres_queue)) {
		const unsigned long now = jiffies;
		unsigned long expires = MFC_UNRES_LIFE;
		struct mr_mfc *c, *next;
		list_for_each_entry_safe(c, next, &mrt->mfc_unres_queue, list) {
			if (time_after(c->mfc_un.unres.expires, now)) {
				const unsigned long interval = c->mfc_un.unres.expires - now;
				if (interval < expires)
					expires = interval;
				continue;
			}
			list_del(&c->list);
			netlink_event(mrt, mfc_of(c), RTM_DELROUTE);
			destroy_unres(mrt, mfc_of(c));
		}
		if (!list_empty(&mrt->mfc_unres_queue))
			mod_timer(&mrt->ipmr_expire_timer, jiffies + expires);
	}
	spin_unlock(&mfc_unres_lock);
}

void update_thresholds(struct mr_table *mrt, struct mr_mfc *cache, const unsigned char *ttls)
{
	cache->mfc_un.res.minvif = MAXVIFS;
	cache->mfc_un.res.maxvif = 0;
	memset(cache->mfc_un.res.ttls, 255, MAXVIFS);
	for (int vifi = 0; vifi < mrt->maxvif; vifi++) {
		if (vif_exists(mrt, vifi) && ttls[vifi] && ttls[vifi] < 255) {
			cache->mfc_un.res.ttls[vifi] = ttls[vifi];
			if (cache->mfc_un.res.minvif > vifi)
				cache->mfc_un.res.minvif = vifi;
			if (cache->mfc_un.res.maxvif <= vifi)
				cache->mfc_un.res.maxvif = vifi + 1;
		}
	}
	cache->mfc_un.res.lastuse = jiffies;
}

void cache_resolve(struct net *net, struct mr_table *mrt, struct mfc_cache *uc, struct mfc_cache *c)
{
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(&uc->_c.mfc_un.unres.unresolved))) {
		if (ip_hdr(skb)->version == 0) {
			auto *nlh = static_cast<struct nlmsghdr *>(skb_pull(skb, sizeof(struct iphdr)));
			if (mr_fill_mroute(mrt, skb, &c->_c, static_cast<struct rtmsg *>(nlmsg_data(nlh))) > 0) {
				nlh->nlmsg_len = u32(skb_tail_pointer(skb) - reinterpret_cast<u8 *>(nlh));
				rtnl_unicast(skb, net, NETLINK_CB(skb).portid);
			} else {
				skb_push(skb, sizeof(struct iphdr));
				answer_error(net, skb, -EMSGSIZE);
			}
		} else {
			rcu_read_lock();
			ip_mr_forward(net, mrt, skb->dev, skb, c, 0);
			rcu_read_unlock();
		}
	}
}

} // namespace ipmr

using namespace ipmr;

extern "C" struct mr_table *mr_table_alloc(struct net *net, u32 id, const struct mr_table_ops *ops,
					   void (*expire_func)(struct timer_list *t),
					   void (*set)(struct mr_table *mrt, struct net *net))
{
	auto *mrt = static_cast<struct mr_table *>(kzalloc(sizeof(struct mr_table), GFP_KERNEL));
	if (!mrt)
		return static_cast<struct mr_table *>(ERR_PTR(-ENOMEM));
	mrt->id = id;
	mrt->net = net;
	mrt->ops = *ops;
	const int err = rhltable_init(&mrt->mfc_hash, mrt->ops.rht_params);
	if (err) {
		kfree(mrt);
		return static_cast<struct mr_table *>(ERR_PTR(err));
	}
	INIT_LIST_HEAD(&mrt->mfc_cache_list);
	INIT_LIST_HEAD(&mrt->mfc_unres_queue);
	timer_setup(&mrt->ipmr_expire_timer, expire_func, 0);
	mrt->mroute_reg_vif_num = -1;
	set(mrt, net);
	return mrt;
}

extern "C" void vif_device_init(struct vif_device *v, struct net_device *dev, unsigned long rate_limit,
				unsigned char threshold, unsigned short flags, unsigned short get_iflink_mask)
{
	v->dev = nullptr;
	v->bytes_in = v->bytes_out = v->pkt_in = v->pkt_out = 0;
	v->rate_limit = rate_limit;
	v->flags = flags;
	v->threshold = threshold;
	v->link = (v->flags & get_iflink_mask) ? dev_get_iflink(dev) : dev->ifindex;
}

extern "C" void *mr_mfc_find_parent(struct mr_table *mrt, const void *hasharg, int parent)
{
	for (struct rhlist_head *tmp = rhltable_lookup(&mrt->mfc_hash, hasharg, *mrt->ops.rht_params); tmp;
	     tmp = READ_ONCE(tmp->next)) {
		struct mr_mfc *c = container_of(tmp, struct mr_mfc, mnode);
		if (parent == -1 || parent == c->mfc_parent)
			return c;
	}
	return nullptr;
}

extern "C" void *mr_mfc_find_any_parent(struct mr_table *mrt, int vifi)
{
	for (struct rhlist_head *tmp = rhltable_lookup(&mrt->mfc_hash, mrt->ops.cmparg_any, *mrt->ops.rht_params); tmp;
	     tmp = READ_ONCE(tmp->next)) {
		struct mr_mfc *c = container_of(tmp, struct mr_mfc, mnode);
		if (c->mfc_un.res.ttls[vifi] < 255)
			return c;
	}
	return nullptr;
}

extern "C" void *mr_mfc_find_any(struct mr_table *mrt, int vifi, const void *hasharg)
{
	const auto *key = static_cast<const struct mfc_cache_cmp_arg *>(hasharg);
	if (key->mfc_mcastgrp) {
		for (struct rhlist_head *tmp = rhltable_lookup(&mrt->mfc_hash, hasharg, *mrt->ops.rht_params); tmp;
		     tmp = READ_ONCE(tmp->next)) {
			struct mr_mfc *c = container_of(tmp, struct mr_mfc, mnode);
			if (c->mfc_un.res.ttls[vifi] < 255)
				return c;
			// The entry's arrival vif is served by a (*,*) entry
			// that forwards to vifi.
			struct mr_mfc *proxy = static_cast<struct mr_mfc *>(mr_mfc_find_any_parent(mrt, c->mfc_parent));
			if (proxy && proxy->mfc_un.res.ttls[vifi] < 255)
				return c;
		}
	}
	return mr_mfc_find_any_parent(mrt, vifi);
}

namespace {

struct mfc_cache *cache_find_any(struct mr_table *mrt, __be32 mcastgrp, int vifi)
{
	const struct mfc_cache_cmp_arg arg = {mcastgrp, htonl(INADDR_ANY)};
	return static_cast<struct mfc_cache *>(mr_mfc_find_any(mrt, vifi, &arg));
}

} // namespace

extern "C" int ipmr_fib_lookup(struct net *net, struct flowi4 *flp4, struct mr_table **mrt)
{
	struct ipmr_result res = {};
	struct fib_lookup_arg arg = {};
	arg.result = &res;
	arg.flags = FIB_LOOKUP_NOREF;
	const int err = fib_rules_lookup(net->ipv4.mr_rules_ops, reinterpret_cast<struct flowi *>(flp4), 0, &arg);
	if (err < 0)
		return err;
	*mrt = res.mrt;
	return 0;
}

extern "C" struct mr_table *ipmr_rt_fib_lookup(struct net *net, struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	const struct iphdr *iph = ip_hdr(skb);
	struct flowi4 fl4 = {};
	fl4.daddr = iph->daddr;
	fl4.saddr = iph->saddr;
	fl4.flowi4_tos = u8(iph->tos & IPTOS_RT_MASK);
	fl4.flowi4_oif = rt_is_output_route(rt) ? skb->dev->ifindex : 0;
	fl4.flowi4_iif = rt_is_output_route(rt) ? 1 : skb->dev->ifindex;
	fl4.flowi4_mark = skb->mark;
	struct mr_table *mrt;
	const int err = ipmr_fib_lookup(net, &fl4, &mrt);
	return err ? static_cast<struct mr_table *>(ERR_PTR(err)) : mrt;
}

extern "C" int ipmr_cache_report(const struct mr_table *mrt, struct sk_buff *pkt, int vifi, int assert)
{
	const int ihl = ip_hdrlen(pkt);
	struct sk_buff *skb;
	if (assert == IGMPMSG_WHOLEPKT || assert == IGMPMSG_WRVIFWHOLE)
		skb = skb_realloc_headroom(pkt, sizeof(struct iphdr));
	else
		skb = alloc_skb(128, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	struct igmpmsg *msg;
	if (assert == IGMPMSG_WHOLEPKT || assert == IGMPMSG_WRVIFWHOLE) {
		// The whole packet after a copy of its header turned message.
		skb_push(skb, sizeof(struct iphdr));
		skb_reset_transport_header(skb);
		skb_reset_network_header(skb);
		msg = reinterpret_cast<struct igmpmsg *>(skb_network_header(skb));
		memcpy(msg, skb_network_header(pkt), sizeof(struct iphdr));
		msg->im_msgtype = u8(assert);
		msg->im_mbz = 0;
		const int vif = assert == IGMPMSG_WRVIFWHOLE ? vifi : mrt->mroute_reg_vif_num;
		msg->im_vif = u8(vif);
		msg->im_vif_hi = u8(vif >> 8);
		ip_hdr(skb)->ihl = sizeof(struct iphdr) >> 2;
		ip_hdr(skb)->tot_len = htons(ntohs(ip_hdr(pkt)->tot_len) + sizeof(struct iphdr));
	} else {
		// The header (with options), then an IGMP-style header.
		skb_set_network_header(skb, int(skb->len));
		skb_put(skb, unsigned(ihl));
		memcpy(skb_network_header(skb), pkt->data, unsigned(ihl));
		ip_hdr(skb)->protocol = 0;
		msg = reinterpret_cast<struct igmpmsg *>(skb_network_header(skb));
		msg->im_vif = u8(vifi);
		msg->im_vif_hi = u8(vifi >> 8);
		skb_dst_set(skb, dst_clone(skb_dst(pkt)));
		auto *igmp = static_cast<struct igmphdr *>(skb_put(skb, sizeof(struct igmphdr)));
		igmp->type = u8(assert);
		msg->im_msgtype = u8(assert);
		igmp->code = 0;
		ip_hdr(skb)->tot_len = htons(u16(skb->len));
		skb->transport_header = skb->network_header;
	}
	rcu_read_lock();
	struct sock *mroute_sk = READ_ONCE(mrt->mroute_sk);
	if (!mroute_sk) {
		rcu_read_unlock();
		kfree_skb(skb);
		return -EINVAL;
	}
	// Netlink listeners hear of it too.
	const size_t payload = skb->len - sizeof(struct igmpmsg);
	struct sk_buff *report = nlmsg_new(NLMSG_ALIGN(sizeof(struct rtgenmsg)) + nla_total_size(1) +
						   3 * nla_total_size(4) + nla_total_size(4) + nla_total_size(payload),
					   GFP_ATOMIC);
	struct net *net = mrt->net;
	if (report) {
		struct nlmsghdr *nlh = nlmsg_put(report, 0, 0, RTM_NEWCACHEREPORT, sizeof(struct rtgenmsg), 0);
		struct nlattr *nla;
		if (nlh) {
			static_cast<struct rtgenmsg *>(nlmsg_data(nlh))->rtgen_family = RTNL_FAMILY_IPMR;
			const auto *m = reinterpret_cast<const struct igmpmsg *>(skb_network_header(skb));
			if (nla_put_u8(report, IPMRA_CREPORT_MSGTYPE, m->im_msgtype) ||
			    nla_put_u32(report, IPMRA_CREPORT_VIF_ID, m->im_vif | (m->im_vif_hi << 8)) ||
			    nla_put_be32(report, IPMRA_CREPORT_SRC_ADDR, m->im_src) ||
			    nla_put_be32(report, IPMRA_CREPORT_DST_ADDR, m->im_dst) ||
			    nla_put_u32(report, IPMRA_CREPORT_TABLE, mrt->id) ||
			    !(nla = nla_reserve(report, IPMRA_CREPORT_PKT, int(payload))) ||
			    skb_copy_bits(skb, sizeof(struct igmpmsg), nla_data(nla), int(payload))) {
				nlmsg_cancel(report, nlh);
				nlh = nullptr;
			} else {
				nlmsg_end(report, nlh);
			}
		}
		if (nlh)
			rtnl_notify(report, net, 0, RTNLGRP_IPV4_MROUTE_R, nullptr, GFP_ATOMIC);
		else
			kfree_skb(report);
	}
	if (!report)
		rtnl_set_sk_err(net, RTNLGRP_IPV4_MROUTE_R, -ENOBUFS);
	const int ret = sock_queue_rcv_skb(mroute_sk, skb);
	rcu_read_unlock();
	if (ret < 0) {
		if (net_ratelimit())
			pr_warn("mroute: pending queue full, dropping entries\n");
		kfree_skb(skb);
	}
	return ret;
}

extern "C" int ipmr_cache_unresolved(struct mr_table *mrt, int vifi, struct sk_buff *skb, struct net_device *dev)
{
	const struct iphdr *iph = ip_hdr(skb);
	spin_lock_bh(&mfc_unres_lock);
	struct mfc_cache *c = nullptr;
	struct mr_mfc *it;
	list_for_each_entry(it, &mrt->mfc_unres_queue, list) {
		if (mfc_of(it)->mfc_mcastgrp == iph->daddr && mfc_of(it)->mfc_origin == iph->saddr) {
			c = mfc_of(it);
			break;
		}
	}
	if (!c) {
		c = cache_alloc_unres();
		if (!c) {
			spin_unlock_bh(&mfc_unres_lock);
			kfree_skb(skb);
			return -ENOBUFS;
		}
		c->_c.mfc_parent = MFC_PARENT_ANY;
		c->mfc_origin = iph->saddr;
		c->mfc_mcastgrp = iph->daddr;
		const int err = ipmr_cache_report(mrt, skb, vifi, IGMPMSG_NOCACHE);
		if (err < 0) {
			spin_unlock_bh(&mfc_unres_lock);
			kmem_cache_free(mrt_cachep, c);
			kfree_skb(skb);
			return err;
		}
		atomic_inc(&mrt->cache_resolve_queue_len);
		list_add(&c->_c.list, &mrt->mfc_unres_queue);
		netlink_event(mrt, c, RTM_NEWROUTE);
		if (atomic_read(&mrt->cache_resolve_queue_len) == 1)
			mod_timer(&mrt->ipmr_expire_timer, c->_c.mfc_un.unres.expires);
	}
	int err = 0;
	if (c->_c.mfc_un.unres.unresolved.qlen > MFC_UNRES_QLEN) {
		kfree_skb(skb);
		err = -ENOBUFS;
	} else {
		if (dev) {
			skb->dev = dev;
			skb->skb_iif = dev->ifindex;
		}
		skb_queue_tail(&c->_c.mfc_un.unres.unresolved, skb);
	}
	spin_unlock_bh(&mfc_unres_lock);
	return err;
}

namespace {

void ipmr_queue_xmit(struct net *net, struct mr_table *mrt, int in_vifi, struct sk_buff *skb, int vifi)
{
	struct vif_device *vif = &mrt->vif_table[vifi];
	struct net_device *dev = vif->dev;
	if (!dev)
		goto out_free;
	if (vif->flags & VIFF_REGISTER) {
		spin_lock(&mrt_lock);
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		dev->stats.tx_bytes += skb->len;
		dev->stats.tx_packets++;
		spin_unlock(&mrt_lock);
		ipmr_cache_report(mrt, skb, vifi, IGMPMSG_WHOLEPKT);
		goto out_free;
	}
	{
		const struct iphdr *iph = ip_hdr(skb);
		struct flowi4 fl4 = {};
		fl4.daddr = iph->daddr;
		fl4.flowi4_tos = u8(iph->tos & IPTOS_RT_MASK);
		fl4.flowi4_oif = vif->link;
		fl4.flowi4_proto = IPPROTO_IPIP;
		struct rtable *rt = ip_route_output_key(net, &fl4);
		if (IS_ERR(rt))
			goto out_free;
		if (skb->len > dst_mtu(&rt->dst) && (ntohs(iph->frag_off) & IP_DF)) {
			// Too big for the vif and may not be split: dropped
			// without a word to the sender.
			IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
			ip_rt_put(rt);
			goto out_free;
		}
		const unsigned int encap = (rt->dst.dev->hard_header_len & ~15U) + 16 + rt->dst.header_len;
		if (skb_cow(skb, encap)) {
			ip_rt_put(rt);
			goto out_free;
		}
		spin_lock(&mrt_lock);
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		spin_unlock(&mrt_lock);
		skb_dst_drop(skb);
		skb_dst_set(skb, &rt->dst);
		ip_decrease_ttl(ip_hdr(skb));
		IPCB(skb)->flags |= IPCB_FORWARDED;
		NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, net, nullptr, skb, skb->dev, dev, ip_forward_finish);
		return;
	}
out_free:
	kfree_skb(skb);
}

} // namespace

extern "C" void ip_mr_forward(struct net *net, struct mr_table *mrt, struct net_device *dev, struct sk_buff *skb,
			      struct mfc_cache *c, int local)
{
	const int true_vifi = find_vif(mrt, dev);
	const int vif = c->_c.mfc_parent;
	int psend = -1;
	c->_c.mfc_un.res.pkt++;
	c->_c.mfc_un.res.bytes += skb->len;
	c->_c.mfc_un.res.lastuse = jiffies;
	const bool wildcard = c->mfc_origin == htonl(INADDR_ANY);
	if (wildcard && true_vifi >= 0) {
		// Part of the static tree when the (*,*) entry of the
		// parent forwards to the arrival vif.
		auto *any = static_cast<struct mfc_cache *>(mr_mfc_find_any_parent(mrt, vif));
		if (any && any->_c.mfc_un.res.ttls[true_vifi] < 255)
			goto forward;
	}
	if (vif >= MAXVIFS || mrt->vif_table[vif].dev != dev) {
		// A packet this host sent, looped back: not ours to judge.
		if (rt_is_output_route(skb_rtable(skb)))
			goto dont_forward;
		c->_c.mfc_un.res.wrong_if++;
		if (true_vifi >= 0 && mrt->mroute_do_assert &&
		    (mrt->mroute_do_pim || c->_c.mfc_un.res.ttls[true_vifi] < 255) &&
		    time_after(jiffies, c->_c.mfc_un.res.last_assert + MFC_ASSERT_THRESH)) {
			c->_c.mfc_un.res.last_assert = jiffies;
			ipmr_cache_report(mrt, skb, true_vifi, IGMPMSG_WRONGVIF);
			if (mrt->mroute_do_wrvifwhole)
				ipmr_cache_report(mrt, skb, true_vifi, IGMPMSG_WRVIFWHOLE);
		}
		goto dont_forward;
	}
forward:
	if (vif < MAXVIFS) {
		mrt->vif_table[vif].pkt_in++;
		mrt->vif_table[vif].bytes_in += skb->len;
	}
	if (wildcard && c->mfc_mcastgrp == htonl(INADDR_ANY)) {
		// (*,*): only towards the parent.
		if (true_vifi >= 0 && true_vifi != vif && vif < MAXVIFS &&
		    ip_hdr(skb)->ttl > c->_c.mfc_un.res.ttls[vif])
			psend = vif;
		goto last_forward;
	}
	for (int ct = c->_c.mfc_un.res.maxvif - 1; ct >= c->_c.mfc_un.res.minvif; ct--) {
		if ((!wildcard || ct != true_vifi) && ip_hdr(skb)->ttl > c->_c.mfc_un.res.ttls[ct]) {
			if (psend != -1) {
				struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
				if (skb2)
					ipmr_queue_xmit(net, mrt, true_vifi, skb2, psend);
			}
			psend = ct;
		}
	}
last_forward:
	if (psend != -1) {
		if (local) {
			struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				ipmr_queue_xmit(net, mrt, true_vifi, skb2, psend);
		} else {
			ipmr_queue_xmit(net, mrt, true_vifi, skb, psend);
			return;
		}
	}
dont_forward:
	if (!local)
		kfree_skb(skb);
}

extern "C" int ip_mr_input(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);
	const int local = skb_rtable(skb)->rt_flags & RTFLAG_LOCAL;
	struct net_device *dev = skb->dev;
	if (netif_is_l3_master(dev)) {
		dev = dev_get_by_index_rcu(net, IPCB(skb)->iif);
		if (!dev) {
			kfree_skb(skb);
			return -ENODEV;
		}
	}
	// Forwarded by this host already: never again.
	if (IPCB(skb)->flags & IPCB_FORWARDED)
		goto dont_forward;
	{
		struct mr_table *mrt = ipmr_rt_fib_lookup(net, skb);
		if (IS_ERR(mrt)) {
			kfree_skb(skb);
			return int(PTR_ERR(mrt));
		}
		if (!local) {
			if (IPCB(skb)->opt.router_alert) {
				if (ip_call_ra_chain(skb))
					return 0;
			} else if (ip_hdr(skb)->protocol == IPPROTO_IGMP) {
				// IGMP is the daemon's business.
				struct sock *mroute_sk = READ_ONCE(mrt->mroute_sk);
				if (mroute_sk) {
					raw_rcv(mroute_sk, skb);
					return 0;
				}
			}
		}
		struct mfc_cache *cache = cache_find_parent(mrt, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, -1);
		int vif = -1;
		if (!cache) {
			vif = find_vif(mrt, dev);
			if (vif >= 0)
				cache = cache_find_any(mrt, ip_hdr(skb)->daddr, vif);
		}
		if (!cache) {
			if (local) {
				struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
				ip_local_deliver(skb);
				if (!skb2)
					return -ENOBUFS;
				skb = skb2;
			}
			if (vif >= 0)
				return ipmr_cache_unresolved(mrt, vif, skb, dev);
			kfree_skb(skb);
			return -ENODEV;
		}
		ip_mr_forward(net, mrt, dev, skb, cache, local);
		if (local)
			return ip_local_deliver(skb);
		return 0;
	}
dont_forward:
	if (local)
		return ip_local_deliver(skb);
	kfree_skb(skb);
	return 0;
}

extern "C" int mr_fill_mroute(struct mr_table *mrt, struct sk_buff *skb, struct mr_mfc *c, struct rtmsg *rtm)
{
	if (c->mfc_parent >= MAXVIFS) {
		rtm->rtm_flags |= RTNH_F_UNRESOLVED;
		return -ENOENT;
	}
	if (vif_exists(mrt, c->mfc_parent) &&
	    nla_put_u32(skb, RTA_IIF, u32(mrt->vif_table[c->mfc_parent].dev->ifindex)) < 0)
		return -EMSGSIZE;
	if (c->mfc_flags & MFC_OFFLOAD)
		rtm->rtm_flags |= RTNH_F_OFFLOAD;
	struct nlattr *mp_attr = nla_nest_start_noflag(skb, RTA_MULTIPATH);
	if (!mp_attr)
		return -EMSGSIZE;
	for (int ct = c->mfc_un.res.minvif; ct < c->mfc_un.res.maxvif; ct++) {
		if (vif_exists(mrt, ct) && c->mfc_un.res.ttls[ct] < 255) {
			auto *nhp = static_cast<struct rtnexthop *>(nla_reserve_nohdr(skb, sizeof(struct rtnexthop)));
			if (!nhp) {
				nla_nest_cancel(skb, mp_attr);
				return -EMSGSIZE;
			}
			nhp->rtnh_flags = 0;
			nhp->rtnh_hops = c->mfc_un.res.ttls[ct];
			nhp->rtnh_ifindex = mrt->vif_table[ct].dev->ifindex;
			nhp->rtnh_len = sizeof(*nhp);
		}
	}
	nla_nest_end(skb, mp_attr);
	const unsigned long lastuse = READ_ONCE(c->mfc_un.res.lastuse);
	const unsigned long since = time_after(jiffies, lastuse) ? jiffies - lastuse : 0;
	struct rta_mfc_stats mfcs = {c->mfc_un.res.pkt, c->mfc_un.res.bytes, c->mfc_un.res.wrong_if};
	if (nla_put_64bit(skb, RTA_MFC_STATS, sizeof(mfcs), &mfcs, RTA_PAD) ||
	    nla_put_u64_64bit(skb, RTA_EXPIRES, u64(jiffies_to_clock_t(since)), RTA_PAD))
		return -EMSGSIZE;
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
}

extern "C" int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr, struct rtmsg *rtm,
			      u32 portid)
{
	struct mr_table *mrt = get_table(net, RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	rcu_read_lock();
	struct net_device *dev = skb->dev;
	struct mfc_cache *cache = cache_find_parent(mrt, saddr, daddr, -1);
	int vif = -1;
	if (!cache && dev) {
		vif = find_vif(mrt, dev);
		if (vif >= 0)
			cache = cache_find_any(mrt, daddr, vif);
	}
	if (!cache) {
		if (vif < 0) {
			rcu_read_unlock();
			return -ENODEV;
		}
		// The unfinished answer waits, behind a header of version 0
		// that names the route, until the route resolves or expires.
		struct sk_buff *skb2 = skb_realloc_headroom(skb, sizeof(struct iphdr));
		if (!skb2) {
			rcu_read_unlock();
			return -ENOMEM;
		}
		NETLINK_CB(skb2).portid = portid;
		skb_push(skb2, sizeof(struct iphdr));
		skb_reset_network_header(skb2);
		struct iphdr *iph = ip_hdr(skb2);
		memset(iph, 0, sizeof *iph);
		iph->ihl = sizeof(struct iphdr) >> 2;
		iph->saddr = saddr;
		iph->daddr = daddr;
		iph->version = 0;
		const int err = ipmr_cache_unresolved(mrt, vif, skb2, dev);
		rcu_read_unlock();
		return err;
	}
	const int err = mr_fill_mroute(mrt, skb, &cache->_c, rtm);
	rcu_read_unlock();
	return err;
}
