// The policy operations of each address family, and the interface
// callback of a virtual IPsec interface module.
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/xfrm.h>

namespace {

constexpr int NPROTO_FAMILIES = 11;

constinit const struct xfrm_policy_afinfo *policy_afinfo[NPROTO_FAMILIES] = {};
constinit spinlock_t policy_afinfo_lock = {};
constinit const struct xfrm_if_cb *if_cb = nullptr;

} // namespace

extern "C" int xfrm_policy_register_afinfo(const struct xfrm_policy_afinfo *afinfo, int family)
{
	if (WARN_ON(family < 0 || family >= NPROTO_FAMILIES))
		return -EAFNOSUPPORT;
	ovrin::spin_lock_bh_guard lock(policy_afinfo_lock);
	if (policy_afinfo[family])
		return -EEXIST;
	// Empty route operation slots get the generic bundle ones.
	struct dst_ops *ops = afinfo->dst_ops;
	if (!ops->kmem_cachep)
		ops->kmem_cachep = xfrm_dst_cache;
	if (!ops->check)
		ops->check = xfrm_dst_check;
	if (!ops->default_advmss)
		ops->default_advmss = xfrm_default_advmss;
	if (!ops->mtu)
		ops->mtu = xfrm_mtu;
	if (!ops->negative_advice)
		ops->negative_advice = xfrm_negative_advice;
	if (!ops->link_failure)
		ops->link_failure = xfrm_link_failure;
	if (!ops->neigh_lookup)
		ops->neigh_lookup = xfrm_neigh_lookup;
	if (!ops->confirm_neigh)
		ops->confirm_neigh = xfrm_confirm_neigh;
	WRITE_ONCE(policy_afinfo[family], afinfo);
	return 0;
}

extern "C" void xfrm_policy_unregister_afinfo(const struct xfrm_policy_afinfo *afinfo)
{
	for (auto &slot : policy_afinfo) {
		if (slot == afinfo) {
			ovrin::spin_lock_bh_guard lock(policy_afinfo_lock);
			WRITE_ONCE(slot, nullptr);
		}
	}
	synchronize_rcu();
	struct dst_ops *ops = afinfo->dst_ops;
	ops->kmem_cachep = nullptr;
	ops->check = nullptr;
	ops->negative_advice = nullptr;
	ops->link_failure = nullptr;
}

extern "C" const struct xfrm_policy_afinfo *xfrm_policy_get_afinfo(unsigned short family)
{
	if (family >= NPROTO_FAMILIES)
		return nullptr;
	return READ_ONCE(policy_afinfo[family]);
}

extern "C" struct dst_entry *__xfrm_dst_lookup(int family, const struct xfrm_dst_lookup_params *params)
{
	rcu_read_lock();
	const struct xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(u16(family));
	struct dst_entry *dst =
		afinfo ? afinfo->dst_lookup(params) : static_cast<struct dst_entry *>(ERR_PTR(-EAFNOSUPPORT));
	rcu_read_unlock();
	return dst;
}

extern "C" int xfrm_fill_dst(struct xfrm_dst *xdst, struct net_device *dev, const struct flowi *fl)
{
	rcu_read_lock();
	const struct xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(xdst->u.dst.ops->family);
	int err = afinfo ? afinfo->fill_dst(xdst, dev, fl) : -EINVAL;
	rcu_read_unlock();
	return err;
}

extern "C" void xfrm_if_register_cb(const struct xfrm_if_cb *ifcb)
{
	ovrin::spin_lock_bh_guard lock(policy_afinfo_lock);
	WRITE_ONCE(if_cb, ifcb);
}

extern "C" void xfrm_if_unregister_cb(void)
{
	WRITE_ONCE(if_cb, nullptr);
	synchronize_rcu();
}

extern "C" const struct xfrm_if_cb *xfrm_if_get_cb(void)
{
	return READ_ONCE(if_cb);
}
