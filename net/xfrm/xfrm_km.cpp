// Key managers: their registry, the events they are told of and the
// questions they are asked, and the socket policy option they compile.
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sockptr.h>
#include <ovrin/xfrm.h>

namespace {

constinit struct list_head xfrm_km_list = {};
constinit spinlock_t xfrm_km_lock = {};

struct list_head *km_list()
{
	// Made on first use: an empty list head points to itself, which no
	// constant initialiser can give outside initialised data.
	if (!xfrm_km_list.next)
		INIT_LIST_HEAD(&xfrm_km_list);
	return &xfrm_km_list;
}

} // namespace

extern "C" int xfrm_register_km(struct xfrm_mgr *km)
{
	ovrin::spin_lock_bh_guard lock(xfrm_km_lock);
	list_add_tail_rcu(&km->list, km_list());
	return 0;
}

extern "C" int xfrm_unregister_km(struct xfrm_mgr *km)
{
	{
		ovrin::spin_lock_bh_guard lock(xfrm_km_lock);
		list_del_rcu(&km->list);
	}
	synchronize_rcu();
	return 0;
}

extern "C" void km_state_notify(struct xfrm_state *x, const struct km_event *c)
{
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list)
		if (km->notify)
			km->notify(x, c);
	rcu_read_unlock();
}

extern "C" void km_policy_notify(struct xfrm_policy *xp, int dir, const struct km_event *c)
{
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list)
		if (km->notify_policy)
			km->notify_policy(xp, dir, c);
	rcu_read_unlock();
}

extern "C" void km_state_expired(struct xfrm_state *x, int hard, u32 portid)
{
	struct km_event c = {};
	c.data.hard = u32(hard);
	c.portid = portid;
	c.event = XFRM_MSG_EXPIRE;
	km_state_notify(x, &c);
}

extern "C" void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 portid)
{
	struct km_event c = {};
	c.data.hard = u32(hard);
	c.portid = portid;
	c.event = XFRM_MSG_POLEXPIRE;
	km_policy_notify(pol, dir, &c);
}

extern "C" int km_query(struct xfrm_state *x, struct xfrm_tmpl *t, struct xfrm_policy *pol)
{
	int err = -EINVAL;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list)
		if (!km->acquire(x, t, pol))
			err = 0;
	rcu_read_unlock();
	return err;
}

extern "C" bool km_is_alive(const struct km_event *c)
{
	bool alive = false;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list) {
		if (km->is_alive && km->is_alive(c)) {
			alive = true;
			break;
		}
	}
	rcu_read_unlock();
	return alive;
}

extern "C" int km_new_mapping(struct xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport)
{
	if (x->mapping_maxage) {
		u32 now = u32(jiffies / HZ);
		if (now - x->new_mapping <= x->mapping_maxage && x->new_mapping_sport == sport)
			return 0;
		x->new_mapping_sport = sport;
		x->new_mapping = now;
	}
	int ret = -EINVAL;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list) {
		if (km->new_mapping)
			ret = km->new_mapping(x, ipaddr, sport);
		if (!ret)
			break;
	}
	rcu_read_unlock();
	return ret;
}

extern "C" int km_migrate(const struct xfrm_selector *sel, u8 dir, u8 type, const struct xfrm_migrate *m,
			  int num_migrate, const struct xfrm_kmaddress *k, const struct xfrm_encap_tmpl *encap)
{
	int err = -EINVAL;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list)
		if (km->migrate && !km->migrate(sel, dir, type, m, num_migrate, k, encap))
			err = 0;
	rcu_read_unlock();
	return err;
}

extern "C" int km_report(struct net *net, u8 proto, struct xfrm_selector *sel, xfrm_address_t *addr)
{
	int err = -EINVAL;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list)
		if (km->report && !km->report(net, proto, sel, addr))
			err = 0;
	rcu_read_unlock();
	return err;
}

// Reached only by callers that checked the network-administration right.
extern "C" int xfrm_user_policy(struct sock *sk, int optname, sockptr_t optval, int optlen)
{
	if (sockptr_is_null(optval) && !optlen) {
		xfrm_sk_policy_insert(sk, XFRM_POLICY_IN, nullptr);
		xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, nullptr);
		__sk_dst_reset(sk);
		return 0;
	}
	if (optlen <= 0 || optlen > int(PAGE_SIZE))
		return -EMSGSIZE;
	auto *data = static_cast<u8 *>(kmalloc(size_t(optlen), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	if (copy_from_sockptr(data, optval, size_t(optlen))) {
		kfree(data);
		return -EFAULT;
	}
	int err = -EINVAL;
	struct xfrm_policy *pol = nullptr;
	rcu_read_lock();
	struct xfrm_mgr *km;
	list_for_each_entry_rcu(km, km_list(), list) {
		pol = km->compile_policy(sk, optname, data, optlen, &err);
		if (err >= 0)
			break;
	}
	rcu_read_unlock();
	if (err >= 0) {
		xfrm_sk_policy_insert(sk, err, pol);
		xfrm_pol_put(pol);
		__sk_dst_reset(sk);
		err = 0;
	}
	kfree(data);
	return err;
}
