// Route records: the attributes and paths a route alias points at,
// shared between aliases through a global hash, built from a route
// request with every path checked (gateway reachable, device up, scope),
// released when the last alias goes and freed after a grace period.
// Also the route types' errors and scopes, and the matching a delete
// request needs.
#include "fib_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/vmalloc.h>
#include <uapi/ovrin/socket.h>

extern "C" {
constinit spinlock_t fib_info_lock = __SPIN_LOCK_UNLOCKED(fib_info_lock);
constinit struct hlist_head fib_info_devhash[256] = {};
constinit unsigned int fib_info_hash_size = 0;
constinit unsigned int fib_info_cnt = 0;
constinit struct hlist_head *fib_info_laddrhash = nullptr;

const struct fib_prop fib_props[RTN_MAX + 1] = {
	{0, RT_SCOPE_NOWHERE},		    // RTN_UNSPEC
	{0, RT_SCOPE_UNIVERSE},		    // RTN_UNICAST
	{0, RT_SCOPE_HOST},		    // RTN_LOCAL
	{0, RT_SCOPE_LINK},		    // RTN_BROADCAST
	{0, RT_SCOPE_LINK},		    // RTN_ANYCAST
	{0, RT_SCOPE_UNIVERSE},		    // RTN_MULTICAST
	{-EINVAL, RT_SCOPE_UNIVERSE},	    // RTN_BLACKHOLE
	{-EHOSTUNREACH, RT_SCOPE_UNIVERSE}, // RTN_UNREACHABLE
	{-EACCES, RT_SCOPE_UNIVERSE},	    // RTN_PROHIBIT
	{-EAGAIN, RT_SCOPE_UNIVERSE},	    // RTN_THROW
	{-EINVAL, RT_SCOPE_NOWHERE},	    // RTN_NAT
	{-EINVAL, RT_SCOPE_NOWHERE},	    // RTN_XRESOLVE
};
}

namespace {

constinit struct hlist_head *fib_info_hash = nullptr;

// The congestion-control ECN bit of RTAX_FEATURES, which is the kernel's.
constexpr u32 DST_FEATURE_ECN_CA = 1U << 31;

inline u32 hash32_8(u32 x)
{
	return (x * 0x61C88647U) >> 24;
}

unsigned int fib_info_hashfn_result(unsigned int val)
{
	unsigned int mask = fib_info_hash_size - 1;
	return (val ^ (val >> 7) ^ (val >> 12)) & mask;
}

unsigned int fib_info_hashfn_1(int nhs, u8 protocol, u8 scope, u32 prefsrc, u32 priority)
{
	return unsigned(nhs) ^ ((unsigned(protocol) << 8) | scope) ^ prefsrc ^ priority;
}

unsigned int fib_info_hashfn(const struct fib_info *fi)
{
	unsigned int val =
		fib_info_hashfn_1(fi->fib_nhs, fi->fib_protocol, fi->fib_scope, fi->fib_prefsrc, fi->fib_priority);
	if (fi->nh)
		val ^= hash32_8(nexthop_id(fi->nh));
	else
		for (int i = 0; i < fi->fib_nhs; i++)
			val ^= hash32_8(u32(fi->fib_nh[i].fib_nh_oif));
	return fib_info_hashfn_result(val);
}

unsigned int fib_laddr_hashfn(__be32 val)
{
	unsigned int mask = fib_info_hash_size - 1;
	return (val ^ (val >> 7) ^ (val >> 14)) & mask;
}

struct hlist_head *fib_info_hash_alloc(unsigned int bytes)
{
	if (bytes <= 4096)
		return static_cast<struct hlist_head *>(kzalloc(bytes, GFP_KERNEL));
	return static_cast<struct hlist_head *>(vzalloc(bytes));
}

void fib_info_hash_free(struct hlist_head *hash, unsigned int bytes)
{
	if (!hash)
		return;
	if (bytes <= 4096)
		kfree(hash);
	else
		vfree(hash);
}

void fib_info_hash_move(struct hlist_head *new_info_hash, struct hlist_head *new_laddrhash, unsigned int new_size,
			struct hlist_head *old_info_hash, struct hlist_head *old_laddrhash, unsigned int old_size)
{
	fib_info_lock_guard guard;
	fib_info_hash_size = new_size;
	for (unsigned int i = 0; i < old_size; i++) {
		struct hlist_node *n, *next;
		for (n = old_info_hash[i].first; n; n = next) {
			next = n->next;
			struct fib_info *fi = hlist_entry(n, struct fib_info, fib_hash);
			hlist_add_head(&fi->fib_hash, &new_info_hash[fib_info_hashfn(fi)]);
		}
		for (n = old_laddrhash[i].first; n; n = next) {
			next = n->next;
			struct fib_info *fi = hlist_entry(n, struct fib_info, fib_lhash);
			hlist_add_head(&fi->fib_lhash, &new_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
		}
	}
	fib_info_hash = new_info_hash;
	fib_info_laddrhash = new_laddrhash;
}

void fib_info_hash_free_old(struct hlist_head *old_info_hash, struct hlist_head *old_laddrhash, unsigned int old_size)
{
	fib_info_hash_free(old_info_hash, old_size * sizeof(struct hlist_head));
	fib_info_hash_free(old_laddrhash, old_size * sizeof(struct hlist_head));
}

void free_fib_info_rcu(struct rcu_head *head)
{
	struct fib_info *fi = container_of(head, struct fib_info, rcu);
	if (fi->nh)
		nexthop_put(fi->nh);
	else
		for (int i = 0; i < fi->fib_nhs; i++)
			fib_nh_release(fi->fib_net, &fi->fib_nh[i]);
	ip_fib_metrics_put(fi->fib_metrics);
	kfree(fi);
}

bool nh_comp(struct fib_info *fi, struct fib_info *ofi)
{
	if (fi->nh || ofi->nh)
		return fi->nh == ofi->nh;
	if (ofi->fib_nhs != fi->fib_nhs)
		return false;
	for (int i = 0; i < fi->fib_nhs; i++) {
		const struct fib_nh *nh = &fi->fib_nh[i], *onh = &ofi->fib_nh[i];
		if (nh->fib_nh_oif != onh->fib_nh_oif || nh->fib_nh_gw_family != onh->fib_nh_gw_family ||
		    nh->fib_nh_scope != onh->fib_nh_scope || nh->fib_nh_weight != onh->fib_nh_weight ||
		    nh->nh_tclassid != onh->nh_tclassid || lwtunnel_cmp_encap(nh->fib_nh_lws, onh->fib_nh_lws) ||
		    ((nh->fib_nh_flags ^ onh->fib_nh_flags) & ~RTNH_COMPARE_MASK))
			return false;
		if (nh->fib_nh_gw_family == AF_INET && nh->fib_nh_gw4 != onh->fib_nh_gw4)
			return false;
		if (nh->fib_nh_gw_family == AF_INET6 && memcmp(nh->fib_nh_gw6, onh->fib_nh_gw6, 16))
			return false;
	}
	return true;
}

struct fib_info *fib_find_info(struct fib_info *nfi)
{
	if (!fib_info_hash_size)
		return nullptr;
	struct fib_info *fi;
	hlist_for_each_entry(fi, &fib_info_hash[fib_info_hashfn(nfi)], fib_hash) {
		if (fi->fib_net != nfi->fib_net)
			continue;
		if (fi->fib_nhs != nfi->fib_nhs)
			continue;
		if (nfi->fib_protocol == fi->fib_protocol && nfi->fib_scope == fi->fib_scope &&
		    nfi->fib_prefsrc == fi->fib_prefsrc && nfi->fib_priority == fi->fib_priority &&
		    nfi->fib_type == fi->fib_type && nfi->fib_tb_id == fi->fib_tb_id &&
		    memcmp(nfi->fib_metrics, fi->fib_metrics, sizeof(u32) * RTAX_MAX) == 0 &&
		    !((nfi->fib_flags ^ fi->fib_flags) & ~RTNH_COMPARE_MASK) && nh_comp(fi, nfi))
			return fi;
	}
	return nullptr;
}

struct fib_info *fib_find_info_nh(struct net *net, const struct fib_config *cfg)
{
	if (!fib_info_hash_size)
		return nullptr;
	unsigned int hash = fib_info_hashfn_1(0, cfg->fc_protocol, cfg->fc_scope, cfg->fc_prefsrc, cfg->fc_priority);
	hash ^= hash32_8(cfg->fc_nh_id);
	hash = fib_info_hashfn_result(hash);
	struct fib_info *fi;
	hlist_for_each_entry(fi, &fib_info_hash[hash], fib_hash) {
		if (fi->fib_net == net && fi->nh && nexthop_id(fi->nh) == cfg->fc_nh_id &&
		    fi->fib_protocol == cfg->fc_protocol && fi->fib_scope == cfg->fc_scope &&
		    fi->fib_prefsrc == cfg->fc_prefsrc && fi->fib_priority == cfg->fc_priority &&
		    fi->fib_type == cfg->fc_type && fi->fib_tb_id == cfg->fc_table &&
		    !((cfg->fc_flags ^ fi->fib_flags) & ~RTNH_COMPARE_MASK))
			return fi;
	}
	return nullptr;
}

int fib_gw_from_attr(__be32 *gw, struct nlattr *nla, struct netlink_ext_ack *extack)
{
	if (nla_len(nla) < int(sizeof(*gw))) {
		NL_SET_ERR_MSG(extack, "Invalid IPv4 address in RTA_GATEWAY");
		return -EINVAL;
	}
	*gw = nla_get_u32(nla);
	return 0;
}

int fib_count_nexthops(struct rtnexthop *rtnh, int remaining, struct netlink_ext_ack *extack)
{
	int nhs = 0;
	while (rtnh_ok(rtnh, remaining)) {
		nhs++;
		rtnh = rtnh_next(rtnh, &remaining);
	}
	if (remaining > 0) {
		NL_SET_ERR_MSG(extack, "Invalid nexthop configuration - extra data after nexthops");
		nhs = 0;
	}
	return nhs;
}

// Fills an attribute table of one rtnexthop's attributes (the last of a
// type wins); RTA_MAX + 1 slots.
void rtnh_attrs_table(struct rtnexthop *rtnh, struct nlattr **tb)
{
	for (int i = 0; i <= RTA_MAX; i++)
		tb[i] = nullptr;
	struct nlattr *nla;
	int rem;
	nla_for_each_attr(nla, rtnh_attrs(rtnh), rtnh_attrlen(rtnh), rem) {
		int type = nla_type(nla);
		if (type > 0 && type <= RTA_MAX)
			tb[type] = nla;
	}
}

int fib_gw_from_via(struct fib_config *cfg, struct nlattr *nla, struct netlink_ext_ack *extack);

int fib_get_nhs(struct fib_info *fi, struct rtnexthop *rtnh, int remaining, struct fib_config *cfg,
		struct netlink_ext_ack *extack)
{
	struct net *net = fi->fib_net;
	struct fib_config fib_cfg;
	struct nlattr *tb[RTA_MAX + 1];
	int ret;

	for (int i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		memset(&fib_cfg, 0, sizeof(fib_cfg));
		if (!rtnh_ok(rtnh, remaining)) {
			NL_SET_ERR_MSG(extack, "Invalid nexthop configuration - extra data after nexthop");
			return -EINVAL;
		}
		if (rtnh->rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) {
			NL_SET_ERR_MSG(extack, "Invalid flags for nexthop - can not contain DEAD or LINKDOWN");
			return -EINVAL;
		}
		fib_cfg.fc_flags = (cfg->fc_flags & ~0xFFU) | rtnh->rtnh_flags;
		fib_cfg.fc_oif = rtnh->rtnh_ifindex;
		rtnh_attrs_table(rtnh, tb);
		if (tb[RTA_GATEWAY] && tb[RTA_VIA]) {
			NL_SET_ERR_MSG(extack, "Nexthop configuration can not contain both GATEWAY and VIA");
			return -EINVAL;
		}
		if (tb[RTA_GATEWAY]) {
			ret = fib_gw_from_attr(&fib_cfg.fc_gw4, tb[RTA_GATEWAY], extack);
			if (ret)
				return ret;
			if (fib_cfg.fc_gw4)
				fib_cfg.fc_gw_family = AF_INET;
		} else if (tb[RTA_VIA]) {
			ret = fib_gw_from_via(&fib_cfg, tb[RTA_VIA], extack);
			if (ret)
				return ret;
		}
		if (tb[RTA_FLOW]) {
			if (nla_len(tb[RTA_FLOW]) < 4) {
				NL_SET_ERR_MSG(extack, "Invalid RTA_FLOW");
				return -EINVAL;
			}
			fib_cfg.fc_flow = nla_get_u32(tb[RTA_FLOW]);
		}
		fib_cfg.fc_encap = tb[RTA_ENCAP];
		if (tb[RTA_ENCAP_TYPE])
			fib_cfg.fc_encap_type = nla_get_u16(tb[RTA_ENCAP_TYPE]);
		ret = fib_nh_init(net, nh, &fib_cfg, rtnh->rtnh_hops + 1, extack);
		if (ret)
			return ret;
		rtnh = rtnh_next(rtnh, &remaining);
	}

	const struct fib_nh *first = &fi->fib_nh[0];
	if (cfg->fc_oif && first->fib_nh_oif != cfg->fc_oif) {
		NL_SET_ERR_MSG(extack, "Nexthop device index does not match RTA_OIF");
		return -EINVAL;
	}
	if (cfg->fc_gw_family) {
		if (cfg->fc_gw_family != first->fib_nh_gw_family ||
		    (cfg->fc_gw_family == AF_INET && first->fib_nh_gw4 != cfg->fc_gw4) ||
		    (cfg->fc_gw_family == AF_INET6 && memcmp(first->fib_nh_gw6, cfg->fc_gw6, 16))) {
			NL_SET_ERR_MSG(extack, "Nexthop gateway does not match RTA_GATEWAY or RTA_VIA");
			return -EINVAL;
		}
	}
	if (cfg->fc_flow && first->nh_tclassid != cfg->fc_flow) {
		NL_SET_ERR_MSG(extack, "Nexthop class id does not match RTA_FLOW");
		return -EINVAL;
	}
	return 0;
}

int fib_check_nh_v4_gw(struct net *net, struct fib_nh *nh, u32 table, u8 scope, struct netlink_ext_ack *extack)
{
	struct net_device *dev;
	struct fib_result res = {};
	int err = 0;

	if (nh->fib_nh_flags & RTNH_F_ONLINK) {
		if (scope >= RT_SCOPE_LINK) {
			NL_SET_ERR_MSG(extack, "Nexthop has invalid scope");
			return -EINVAL;
		}
		dev = __dev_get_by_index(net, nh->fib_nh_oif);
		if (!dev) {
			NL_SET_ERR_MSG(extack, "Nexthop device required for onlink");
			return -ENODEV;
		}
		if (!(dev->flags & IFF_UP)) {
			NL_SET_ERR_MSG(extack, "Nexthop device is not up");
			return -ENETDOWN;
		}
		if (inet_addr_type_dev_table(net, dev, nh->fib_nh_gw4) != RTN_UNICAST) {
			NL_SET_ERR_MSG(extack, "Nexthop has invalid gateway");
			return -EINVAL;
		}
		if (!netif_carrier_ok(dev))
			nh->fib_nh_flags |= RTNH_F_LINKDOWN;
		nh->fib_nh_dev = dev;
		dev_hold(dev);
		nh->fib_nh_scope = RT_SCOPE_LINK;
		return 0;
	}

	rcu_read_lock();
	{
		struct flowi4 fl4 = {};
		fl4.daddr = nh->fib_nh_gw4;
		fl4.flowi4_scope = u8(scope + 1 > RT_SCOPE_LINK ? scope + 1 : RT_SCOPE_LINK);
		fl4.flowi4_oif = nh->fib_nh_oif;
		fl4.flowi4_iif = 1;
		struct fib_table *tbl = nullptr;
		if (table && table != RT_TABLE_MAIN)
			tbl = fib_get_table(net, table);
		if (tbl)
			err = fib_table_lookup(tbl, &fl4, &res, FIB_LOOKUP_IGNORE_LINKSTATE | FIB_LOOKUP_NOREF);
		if (!tbl || err)
			err = fib_lookup(net, &fl4, &res, FIB_LOOKUP_IGNORE_LINKSTATE);
		if (err) {
			NL_SET_ERR_MSG(extack, "Nexthop has invalid gateway");
			goto out;
		}
	}
	err = -EINVAL;
	if (res.type != RTN_UNICAST && res.type != RTN_LOCAL) {
		NL_SET_ERR_MSG(extack, "Nexthop has invalid gateway");
		goto out;
	}
	nh->fib_nh_scope = res.scope;
	nh->fib_nh_oif = FIB_RES_OIF(res);
	nh->fib_nh_dev = dev = FIB_RES_DEV(res);
	if (!dev) {
		NL_SET_ERR_MSG(extack, "No egress device for nexthop gateway");
		goto out;
	}
	dev_hold(dev);
	if (!netif_carrier_ok(dev))
		nh->fib_nh_flags |= RTNH_F_LINKDOWN;
	err = (dev->flags & IFF_UP) ? 0 : -ENETDOWN;
out:
	rcu_read_unlock();
	return err;
}

int fib_check_nh_nongw(struct net *net, struct fib_nh *nh, struct netlink_ext_ack *extack)
{
	if (nh->fib_nh_flags & (RTNH_F_PERVASIVE | RTNH_F_ONLINK)) {
		NL_SET_ERR_MSG(extack, "Invalid flags for nexthop - PERVASIVE and ONLINK can not be set");
		return -EINVAL;
	}
	rcu_read_lock();
	struct in_device *in_dev = inetdev_by_index(net, nh->fib_nh_oif);
	int err = -ENODEV;
	if (!in_dev)
		goto out;
	err = -ENETDOWN;
	if (!(in_dev->dev->flags & IFF_UP)) {
		NL_SET_ERR_MSG(extack, "Device for nexthop is not up");
		goto out;
	}
	nh->fib_nh_dev = in_dev->dev;
	dev_hold(nh->fib_nh_dev);
	nh->fib_nh_scope = RT_SCOPE_LINK;
	if (!netif_carrier_ok(nh->fib_nh_dev))
		nh->fib_nh_flags |= RTNH_F_LINKDOWN;
	err = 0;
out:
	rcu_read_unlock();
	return err;
}

void fib_info_link(struct fib_info *fi)
{
	fib_info_lock_guard guard;
	fi->fib_treeref = 1;
	refcount_set(&fi->fib_clntref, 1);
	fib_info_cnt++;
	hlist_add_head(&fi->fib_hash, &fib_info_hash[fib_info_hashfn(fi)]);
	if (fi->fib_prefsrc)
		hlist_add_head(&fi->fib_lhash, &fib_info_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
	if (fi->nh) {
		list_add(&fi->nh_list, nexthop_fi_list(fi->nh));
		return;
	}
	for (int i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		if (!nh->fib_nh_dev)
			continue;
		hlist_add_head(&nh->nh_hash, fib_info_devhash_bucket(nh->fib_nh_dev));
	}
}

// Grows the two record hashes when they are as full as they are long.
void fib_info_hash_grow()
{
	if (fib_info_cnt < fib_info_hash_size)
		return;
	unsigned int new_size = fib_info_hash_size ? fib_info_hash_size * 2 : 16;
	unsigned int bytes = new_size * sizeof(struct hlist_head);
	struct hlist_head *new_info_hash = fib_info_hash_alloc(bytes);
	struct hlist_head *new_laddrhash = fib_info_hash_alloc(bytes);
	if (!new_info_hash || !new_laddrhash) {
		fib_info_hash_free(new_info_hash, bytes);
		fib_info_hash_free(new_laddrhash, bytes);
		return;
	}
	struct hlist_head *old_info_hash = fib_info_hash;
	struct hlist_head *old_laddrhash = fib_info_laddrhash;
	unsigned int old_size = fib_info_hash_size;
	fib_info_hash_move(new_info_hash, new_laddrhash, new_size, old_info_hash, old_laddrhash, old_size);
	fib_info_hash_free_old(old_info_hash, old_laddrhash, old_size);
}

} // namespace

extern "C" struct hlist_head *fib_info_devhash_bucket(const struct net_device *dev)
{
	return &fib_info_devhash[hash32_8(dev_net(dev)->hash_mix ^ u32(dev->ifindex))];
}

extern "C" int fib_info_num_path(const struct fib_info *fi)
{
	if (fi->nh)
		return nexthop_num_path(fi->nh);
	return fi->fib_nhs;
}

extern "C" struct fib_nh_common *fib_info_nhc(struct fib_info *fi, int nhsel)
{
	if (fi->nh)
		return nexthop_fib_nhc(fi->nh, nhsel);
	return &fi->fib_nh[nhsel].nh_common;
}

namespace {
int fib_gw_from_via(struct fib_config *cfg, struct nlattr *nla, struct netlink_ext_ack *extack)
{
	int alen = nla_len(nla) - 2;
	if (alen < 0) {
		NL_SET_ERR_MSG(extack, "Invalid attribute length for RTA_VIA");
		return -EINVAL;
	}
	const auto *via = static_cast<const struct rtvia *>(nla_data(nla));
	switch (via->rtvia_family) {
	case AF_INET:
		if (alen != 4) {
			NL_SET_ERR_MSG(extack, "Invalid IPv4 address in RTA_VIA");
			return -EINVAL;
		}
		cfg->fc_gw_family = AF_INET;
		memcpy(&cfg->fc_gw4, via->rtvia_addr, 4);
		return 0;
	case AF_INET6:
		if (alen != 16) {
			NL_SET_ERR_MSG(extack, "Invalid IPv6 address in RTA_VIA");
			return -EINVAL;
		}
		cfg->fc_gw_family = AF_INET6;
		memcpy(cfg->fc_gw6, via->rtvia_addr, 16);
		return 0;
	default:
		NL_SET_ERR_MSG(extack, "Unsupported address family in RTA_VIA");
		return -EINVAL;
	}
}
} // namespace

extern "C" int fib_gw_via_attr(struct fib_config *cfg, struct nlattr *nla, struct netlink_ext_ack *extack)
{
	return fib_gw_from_via(cfg, nla, extack);
}

extern "C" int fib_nh_common_init(struct net *net, struct fib_nh_common *nhc, struct nlattr *encap, u16 encap_type,
				  void *cfg, gfp_t gfp_flags, struct netlink_ext_ack *extack)
{
	nhc->nhc_pcpu_rth_output = alloc_percpu(struct rtable *);
	if (!nhc->nhc_pcpu_rth_output)
		return -ENOMEM;
	if (encap) {
		if (!encap_type) {
			NL_SET_ERR_MSG(extack, "LWT encap type not specified");
			free_percpu(nhc->nhc_pcpu_rth_output);
			nhc->nhc_pcpu_rth_output = nullptr;
			return -EINVAL;
		}
		struct lwtunnel_state *lwtstate;
		int err = lwtunnel_build_state(net, encap_type, encap, nhc->nhc_family, cfg, &lwtstate, extack);
		if (err) {
			free_percpu(nhc->nhc_pcpu_rth_output);
			nhc->nhc_pcpu_rth_output = nullptr;
			return err;
		}
		nhc->nhc_lwtstate = lwtstate_get(lwtstate);
	}
	return 0;
}

extern "C" void fib_nh_common_release(struct fib_nh_common *nhc)
{
	if (nhc->nhc_dev)
		dev_put(nhc->nhc_dev);
	lwtstate_put(nhc->nhc_lwtstate);
	if (nhc->nhc_pcpu_rth_output) {
		int cpu;
		for_each_possible_cpu(cpu) {
			struct rtable **slot = per_cpu_ptr(nhc->nhc_pcpu_rth_output, cpu);
			if (*slot) {
				dst_dev_put(&(*slot)->dst);
				dst_release_immediate(&(*slot)->dst);
				*slot = nullptr;
			}
		}
		free_percpu(nhc->nhc_pcpu_rth_output);
	}
	if (nhc->nhc_rth_input) {
		dst_dev_put(&nhc->nhc_rth_input->dst);
		dst_release_immediate(&nhc->nhc_rth_input->dst);
	}
	fnhe_free_nh_exceptions(nhc);
}

extern "C" int fib_nh_init(struct net *net, struct fib_nh *nh, struct fib_config *cfg, int nh_weight,
			   struct netlink_ext_ack *extack)
{
	nh->nh_common.nhc_family = AF_INET;
	int err = fib_nh_common_init(net, &nh->nh_common, cfg->fc_encap, cfg->fc_encap_type, cfg, GFP_KERNEL, extack);
	if (err)
		return err;
	nh->fib_nh_oif = cfg->fc_oif;
	nh->fib_nh_gw_family = cfg->fc_gw_family;
	if (cfg->fc_gw_family == AF_INET)
		nh->fib_nh_gw4 = cfg->fc_gw4;
	else if (cfg->fc_gw_family == AF_INET6)
		memcpy(nh->fib_nh_gw6, cfg->fc_gw6, 16);
	nh->fib_nh_flags = u8(cfg->fc_flags & 0xFF);
	nh->nh_tclassid = cfg->fc_flow;
	if (nh->nh_tclassid)
		atomic_inc(&net->ipv4.fib_num_tclassid_users);
	nh->fib_nh_weight = nh_weight;
	return 0;
}

extern "C" void fib_nh_release(struct net *net, struct fib_nh *fib_nh)
{
	if (fib_nh->nh_tclassid)
		atomic_dec(&net->ipv4.fib_num_tclassid_users);
	fib_nh_common_release(&fib_nh->nh_common);
}

extern "C" int fib_check_nh(struct net *net, struct fib_nh *nh, u32 table, u8 scope, struct netlink_ext_ack *extack)
{
	if (nh->fib_nh_gw_family == AF_INET)
		return fib_check_nh_v4_gw(net, nh, table, scope, extack);
	if (nh->fib_nh_gw_family == AF_INET6) {
		NL_SET_ERR_MSG(extack, "IPv6 support not enabled in kernel");
		return -EAFNOSUPPORT;
	}
	return fib_check_nh_nongw(net, nh, extack);
}

extern "C" void free_fib_info(struct fib_info *fi)
{
	if (!fi->fib_dead) {
		pr_warn("Freeing alive fib_info %p\n", fi);
		return;
	}
	call_rcu(&fi->rcu, free_fib_info_rcu);
}

extern "C" void fib_release_info(struct fib_info *fi)
{
	fib_info_lock_guard guard;
	if (fi && --fi->fib_treeref == 0) {
		hlist_del(&fi->fib_hash);
		fib_info_cnt--;
		if (fi->fib_prefsrc)
			hlist_del(&fi->fib_lhash);
		if (fi->nh) {
			list_del(&fi->nh_list);
		} else {
			for (int i = 0; i < fi->fib_nhs; i++)
				if (fi->fib_nh[i].fib_nh_dev)
					hlist_del(&fi->fib_nh[i].nh_hash);
		}
		fi->fib_dead = 1;
		if (refcount_dec_and_test(&fi->fib_clntref))
			free_fib_info(fi);
	}
}

namespace {
// A record that never got linked: dead at once, freed after a grace
// period.
void fib_info_discard(struct fib_info *fi)
{
	fi->fib_dead = 1;
	free_fib_info(fi);
}

bool fib_valid_prefsrc(struct fib_config *cfg, __be32 fib_prefsrc)
{
	struct net *net = cfg->fc_nlinfo.nl_net;
	if (cfg->fc_type != RTN_LOCAL || !cfg->fc_dst || fib_prefsrc != cfg->fc_dst) {
		u32 tb_id = cfg->fc_table;
		if (tb_id == RT_TABLE_LOCAL)
			tb_id = RT_TABLE_MAIN;
		unsigned int rc = inet_addr_type_table(net, fib_prefsrc, tb_id);
		if (rc != RTN_LOCAL && tb_id != RT_TABLE_LOCAL)
			rc = inet_addr_type_table(net, fib_prefsrc, RT_TABLE_LOCAL);
		if (rc != RTN_LOCAL)
			return false;
	}
	return true;
}
} // namespace

extern "C" struct fib_info *fib_create_info(struct fib_config *cfg, struct netlink_ext_ack *extack)
{
	int err;
	struct fib_info *fi = nullptr;
	struct nexthop *nh = nullptr;
	struct net *net = cfg->fc_nlinfo.nl_net;
	int nhs = 1;

	if (cfg->fc_type > RTN_MAX)
		goto err_inval;
	if (fib_props[cfg->fc_type].scope > cfg->fc_scope) {
		NL_SET_ERR_MSG(extack, "Invalid scope");
		goto err_inval;
	}
	if (cfg->fc_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) {
		NL_SET_ERR_MSG(extack, "Invalid rtm_flags - can not contain DEAD or LINKDOWN");
		goto err_inval;
	}

	if (cfg->fc_nh_id) {
		if (!cfg->fc_mx) {
			fi = fib_find_info_nh(net, cfg);
			if (fi) {
				fib_info_lock_guard guard;
				fi->fib_treeref++;
				return fi;
			}
		}
		nh = nexthop_find_by_id(net, cfg->fc_nh_id);
		if (!nh) {
			NL_SET_ERR_MSG(extack, "Nexthop id does not exist");
			goto err_inval;
		}
		nhs = 0;
	}

	if (cfg->fc_mp) {
		nhs = fib_count_nexthops(cfg->fc_mp, cfg->fc_mp_len, extack);
		if (nhs == 0)
			goto err_inval;
	}

	fib_info_hash_grow();
	err = -ENOBUFS;
	if (!fib_info_hash_size)
		goto failure;

	fi = static_cast<struct fib_info *>(kzalloc(sizeof(*fi) + nhs * sizeof(struct fib_nh), GFP_KERNEL));
	if (!fi)
		goto failure;
	fi->fib_metrics = ip_fib_metrics_init(net, cfg->fc_mx, cfg->fc_mx_len, extack);
	if (IS_ERR(fi->fib_metrics)) {
		err = int(PTR_ERR(fi->fib_metrics));
		kfree(fi);
		return static_cast<struct fib_info *>(ERR_PTR(err));
	}
	fi->fib_net = net;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_scope = cfg->fc_scope;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_type = cfg->fc_type;
	fi->fib_tb_id = cfg->fc_table;
	fi->fib_nhs = nhs;
	INIT_HLIST_NODE(&fi->fib_hash);
	INIT_HLIST_NODE(&fi->fib_lhash);
	INIT_LIST_HEAD(&fi->nh_list);

	if (nh) {
		if (!nexthop_get(nh)) {
			NL_SET_ERR_MSG(extack, "Nexthop has been deleted");
			err = -EINVAL;
			goto failure;
		}
		fi->nh = nh;
	} else {
		for (int i = 0; i < nhs; i++)
			fi->fib_nh[i].nh_parent = fi;
		if (cfg->fc_mp)
			err = fib_get_nhs(fi, cfg->fc_mp, cfg->fc_mp_len, cfg, extack);
		else
			err = fib_nh_init(net, fi->fib_nh, cfg, 1, extack);
		if (err != 0)
			goto failure;
	}

	if (fib_props[cfg->fc_type].error) {
		if (cfg->fc_gw_family || cfg->fc_oif || cfg->fc_mp) {
			NL_SET_ERR_MSG(extack,
				       "Gateway, device and multipath can not be specified for this route type");
			goto err_inval_fi;
		}
		goto link_it;
	}
	switch (cfg->fc_type) {
	case RTN_UNICAST:
	case RTN_LOCAL:
	case RTN_BROADCAST:
	case RTN_ANYCAST:
	case RTN_MULTICAST:
		break;
	default:
		NL_SET_ERR_MSG(extack, "Invalid route type");
		goto err_inval_fi;
	}

	if (cfg->fc_scope > RT_SCOPE_HOST) {
		NL_SET_ERR_MSG(extack, "Invalid scope");
		goto err_inval_fi;
	}

	if (fi->nh) {
		err = fib_check_nexthop(fi->nh, cfg->fc_scope, extack);
		if (err)
			goto failure;
	} else if (cfg->fc_scope == RT_SCOPE_HOST) {
		struct fib_nh *nh0 = fi->fib_nh;
		if (nhs != 1) {
			NL_SET_ERR_MSG(extack, "Route with host scope can not have multiple nexthops");
			goto err_inval_fi;
		}
		if (nh0->fib_nh_gw_family) {
			NL_SET_ERR_MSG(extack, "Route with host scope can not have a gateway");
			goto err_inval_fi;
		}
		nh0->fib_nh_scope = RT_SCOPE_NOWHERE;
		nh0->fib_nh_dev = dev_get_by_index(net, nh0->fib_nh_oif);
		err = -ENODEV;
		if (!nh0->fib_nh_dev)
			goto failure;
	} else {
		int linkdown = 0;
		for (int i = 0; i < nhs; i++) {
			err = fib_check_nh(net, &fi->fib_nh[i], cfg->fc_table, cfg->fc_scope, extack);
			if (err != 0)
				goto failure;
			if (fi->fib_nh[i].fib_nh_flags & RTNH_F_LINKDOWN)
				linkdown++;
		}
		if (linkdown == nhs)
			fi->fib_flags |= RTNH_F_LINKDOWN;
	}

	if (fi->fib_prefsrc && !fib_valid_prefsrc(cfg, fi->fib_prefsrc)) {
		NL_SET_ERR_MSG(extack, "Invalid prefsrc address");
		goto err_inval_fi;
	}

	if (!fi->nh) {
		for (int i = 0; i < nhs; i++) {
			struct fib_nh *nh0 = &fi->fib_nh[i];
			fib_info_update_nhc_saddr(net, &nh0->nh_common, fi->fib_scope);
			if (nh0->fib_nh_gw_family == AF_INET6)
				fi->fib_nh_is_v6 = true;
		}
		fib_rebalance(fi);
	}

link_it : {
	struct fib_info *ofi = fib_find_info(fi);
	if (ofi) {
		fib_info_discard(fi);
		fib_info_lock_guard guard;
		ofi->fib_treeref++;
		return ofi;
	}
}
	fib_info_link(fi);
	return fi;

err_inval_fi:
	err = -EINVAL;
failure:
	if (fi)
		fib_info_discard(fi);
	return static_cast<struct fib_info *>(ERR_PTR(err));
err_inval:
	return static_cast<struct fib_info *>(ERR_PTR(-EINVAL));
}

extern "C" int fib_nh_match(struct net *net, struct fib_config *cfg, struct fib_info *fi,
			    struct netlink_ext_ack *extack)
{
	if (cfg->fc_priority && cfg->fc_priority != fi->fib_priority)
		return 1;
	if (cfg->fc_nh_id) {
		if (fi->nh && cfg->fc_nh_id == nexthop_id(fi->nh))
			return 0;
		return 1;
	}
	if (fi->nh)
		return 1;

	if (cfg->fc_oif || cfg->fc_gw_family) {
		struct fib_nh *nh = &fi->fib_nh[0];
		if (cfg->fc_encap) {
			struct lwtunnel_state *lws = nullptr;
			if (!lwtunnel_build_state(net, cfg->fc_encap_type, cfg->fc_encap, AF_INET, cfg, &lws, extack)) {
				int r = lwtunnel_cmp_encap(lws, nh->fib_nh_lws);
				lwtstate_put(lwtstate_get(lws));
				if (r)
					return 1;
			}
		}
		if (cfg->fc_flow && cfg->fc_flow != nh->nh_tclassid)
			return 1;
		if ((cfg->fc_oif && cfg->fc_oif != nh->fib_nh_oif) ||
		    (cfg->fc_gw_family && cfg->fc_gw_family != nh->fib_nh_gw_family))
			return 1;
		if (cfg->fc_gw_family == AF_INET && cfg->fc_gw4 != nh->fib_nh_gw4)
			return 1;
		if (cfg->fc_gw_family == AF_INET6 && memcmp(cfg->fc_gw6, nh->fib_nh_gw6, 16))
			return 1;
		return 0;
	}

	if (!cfg->fc_mp)
		return 0;
	struct rtnexthop *rtnh = cfg->fc_mp;
	int remaining = cfg->fc_mp_len;
	struct nlattr *tb[RTA_MAX + 1];
	for (int i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		if (!rtnh_ok(rtnh, remaining))
			return -EINVAL;
		if (rtnh->rtnh_ifindex && rtnh->rtnh_ifindex != nh->fib_nh_oif)
			return 1;
		rtnh_attrs_table(rtnh, tb);
		if (tb[RTA_GATEWAY] && tb[RTA_VIA]) {
			NL_SET_ERR_MSG(extack, "Nexthop configuration can not contain both GATEWAY and VIA");
			return -EINVAL;
		}
		if (tb[RTA_GATEWAY]) {
			__be32 gw;
			if (fib_gw_from_attr(&gw, tb[RTA_GATEWAY], extack))
				return -EINVAL;
			if (nh->fib_nh_gw_family != AF_INET || gw != nh->fib_nh_gw4)
				return 1;
		} else if (tb[RTA_VIA]) {
			struct fib_config cfg2 = {};
			int err = fib_gw_from_via(&cfg2, tb[RTA_VIA], extack);
			if (err)
				return err;
			if (cfg2.fc_gw_family != nh->fib_nh_gw_family)
				return 1;
			if (cfg2.fc_gw_family == AF_INET ? cfg2.fc_gw4 != nh->fib_nh_gw4
							 : memcmp(cfg2.fc_gw6, nh->fib_nh_gw6, 16) != 0)
				return 1;
		}
		if (tb[RTA_FLOW]) {
			if (nla_len(tb[RTA_FLOW]) < 4) {
				NL_SET_ERR_MSG(extack, "Invalid RTA_FLOW");
				return -EINVAL;
			}
			if (nla_get_u32(tb[RTA_FLOW]) != nh->nh_tclassid)
				return 1;
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

extern "C" bool fib_metrics_match(struct fib_config *cfg, struct fib_info *fi)
{
	if (!cfg->fc_mx)
		return true;
	struct nlattr *nla;
	int remaining;
	nla_for_each_attr(nla, cfg->fc_mx, cfg->fc_mx_len, remaining) {
		int type = nla_type(nla);
		if (!type)
			continue;
		if (type > RTAX_MAX)
			return false;
		u32 val;
		if (type == RTAX_CC_ALGO) {
			char name[TCP_CA_NAME_MAX];
			bool ecn_ca = false;
			nla_strlcpy(name, nla, sizeof name);
			val = tcp_ca_get_key_by_name(fi->fib_net, name, &ecn_ca);
		} else if (nla_len(nla) != 4) {
			return false;
		} else {
			val = nla_get_u32(nla);
		}
		u32 fi_val = fi->fib_metrics->metrics[type - 1];
		if (type == RTAX_FEATURES)
			fi_val &= ~DST_FEATURE_ECN_CA;
		if (fi_val != val)
			return false;
	}
	return true;
}
