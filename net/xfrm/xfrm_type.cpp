// Per-family state operations, the transform types modules register, the
// mode tables, the preparation of a state for use and the payload MTU a
// state leaves.
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/socket.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr unsigned int NPROTO_SLOTS = 45;

constinit struct xfrm_state_afinfo *afinfo_slots[NPROTO_SLOTS] = {};
constinit spinlock_t afinfo_lock = {};

constexpr struct xfrm_mode xfrm4_mode_map[XFRM_MODE_MAX] = {
	{XFRM_MODE_TRANSPORT, AF_INET, 0},
	{XFRM_MODE_TUNNEL, AF_INET, XFRM_MODE_FLAG_TUNNEL},
	{},
	{},
	{XFRM_MODE_BEET, AF_INET, XFRM_MODE_FLAG_TUNNEL},
};

constexpr struct xfrm_mode xfrm6_mode_map[XFRM_MODE_MAX] = {
	{XFRM_MODE_TRANSPORT, AF_INET6, 0},
	{XFRM_MODE_TUNNEL, AF_INET6, XFRM_MODE_FLAG_TUNNEL},
	{2, AF_INET6, 0},
	{},
	{XFRM_MODE_BEET, AF_INET6, XFRM_MODE_FLAG_TUNNEL},
};

// The slot of a family's entry that holds the type of proto, or null.
const struct xfrm_type **type_slot(struct xfrm_state_afinfo *afinfo, u8 proto)
{
	switch (proto) {
	case IPPROTO_ESP:
		return &afinfo->type_esp;
	case IPPROTO_AH:
		return &afinfo->type_ah;
	case IPPROTO_COMP:
		return &afinfo->type_comp;
	case IPPROTO_IPIP:
		return &afinfo->type_ipip;
	case IPPROTO_IPV6:
		return &afinfo->type_ipip6;
	case 43:
		return &afinfo->type_routing;
	case 60:
		return &afinfo->type_dstopts;
	default:
		return nullptr;
	}
}

// The type of (family, proto) with a module reference, asking for its
// module once when none is registered.
const struct xfrm_type *type_get(unsigned short family, u8 proto)
{
	bool modload_attempted = false;
	for (;;) {
		const struct xfrm_type *type = nullptr;
		rcu_read_lock();
		struct xfrm_state_afinfo *afinfo = xfrm_state_afinfo_get_rcu(family);
		if (!afinfo) {
			rcu_read_unlock();
			return nullptr;
		}
		const struct xfrm_type **slot = type_slot(afinfo, proto);
		if (slot)
			type = READ_ONCE(*slot);
		if (type && !try_module_get(type->owner))
			type = nullptr;
		rcu_read_unlock();
		if (type || modload_attempted)
			return type;
		request_module("xfrm-type-%d-%d", family, proto);
		modload_attempted = true;
	}
}

const struct xfrm_type_offload *type_offload_get(unsigned short family, u8 proto, bool try_load)
{
	for (;;) {
		const struct xfrm_type_offload *type = nullptr;
		rcu_read_lock();
		struct xfrm_state_afinfo *afinfo = xfrm_state_afinfo_get_rcu(family);
		if (!afinfo) {
			rcu_read_unlock();
			return nullptr;
		}
		if (proto == IPPROTO_ESP)
			type = READ_ONCE(afinfo->type_offload_esp);
		if (type && !try_module_get(type->owner))
			type = nullptr;
		rcu_read_unlock();
		if (type || !try_load)
			return type;
		request_module("xfrm-offload-%d-%d", family, proto);
		try_load = false;
	}
}

} // namespace

extern "C" int xfrm_state_register_afinfo(struct xfrm_state_afinfo *afinfo)
{
	if (WARN_ON(afinfo->family >= NPROTO_SLOTS))
		return -EAFNOSUPPORT;
	ovrin::spin_lock_bh_guard lock(afinfo_lock);
	if (afinfo_slots[afinfo->family])
		return -EEXIST;
	WRITE_ONCE(afinfo_slots[afinfo->family], afinfo);
	return 0;
}

extern "C" int xfrm_state_unregister_afinfo(struct xfrm_state_afinfo *afinfo)
{
	if (WARN_ON(afinfo->family >= NPROTO_SLOTS))
		return -EAFNOSUPPORT;
	{
		ovrin::spin_lock_bh_guard lock(afinfo_lock);
		struct xfrm_state_afinfo *cur = afinfo_slots[afinfo->family];
		if (!cur)
			return 0;
		if (cur != afinfo)
			return -EINVAL;
		WRITE_ONCE(afinfo_slots[afinfo->family], nullptr);
	}
	synchronize_rcu();
	return 0;
}

extern "C" struct xfrm_state_afinfo *xfrm_state_afinfo_get_rcu(unsigned int family)
{
	if (family >= NPROTO_SLOTS)
		return nullptr;
	return READ_ONCE(afinfo_slots[family]);
}

extern "C" struct xfrm_state_afinfo *xfrm_state_get_afinfo(unsigned int family)
{
	if (family >= NPROTO_SLOTS)
		return nullptr;
	rcu_read_lock();
	struct xfrm_state_afinfo *afinfo = READ_ONCE(afinfo_slots[family]);
	if (!afinfo)
		rcu_read_unlock();
	return afinfo;
}

extern "C" int xfrm_register_type(const struct xfrm_type *type, unsigned short family)
{
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	const struct xfrm_type **slot = type_slot(afinfo, type->proto);
	if (!slot) {
		WARN_ON(1);
		err = -EPROTONOSUPPORT;
	} else {
		WARN_ON(*slot);
		WRITE_ONCE(*slot, type);
	}
	rcu_read_unlock();
	return err;
}

extern "C" void xfrm_unregister_type(const struct xfrm_type *type, unsigned short family)
{
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return;
	const struct xfrm_type **slot = type_slot(afinfo, type->proto);
	if (WARN_ON(!slot)) {
		rcu_read_unlock();
		return;
	}
	WARN_ON(*slot != type);
	WRITE_ONCE(*slot, nullptr);
	rcu_read_unlock();
}

extern "C" int xfrm_register_type_offload(const struct xfrm_type_offload *type, unsigned short family)
{
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	if (type->proto == IPPROTO_ESP) {
		WRITE_ONCE(afinfo->type_offload_esp, type);
	} else {
		WARN_ON(1);
		err = -EPROTONOSUPPORT;
	}
	rcu_read_unlock();
	return err;
}

extern "C" void xfrm_unregister_type_offload(const struct xfrm_type_offload *type, unsigned short family)
{
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return;
	if (type->proto == IPPROTO_ESP)
		WRITE_ONCE(afinfo->type_offload_esp, nullptr);
	else
		WARN_ON(1);
	rcu_read_unlock();
}

extern "C" const struct xfrm_mode *xfrm_get_mode(unsigned int encap, int family)
{
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	const struct xfrm_mode *mode = nullptr;
	if (family == AF_INET)
		mode = &xfrm4_mode_map[encap];
	else if (family == AF_INET6)
		mode = &xfrm6_mode_map[encap];
	if (!mode || mode->family != family)
		return nullptr;
	return mode;
}

extern "C" int __xfrm_init_state(struct xfrm_state *x, bool init_replay, bool offload)
{
	unsigned short family = x->props.family;
	if (family == AF_INET && xs_net(x)->ipv4.sysctl_ip_no_pmtu_disc)
		x->props.flags |= XFRM_STATE_NOPMTUDISC;

	const struct xfrm_mode *inner;
	if (x->sel.family != AF_UNSPEC) {
		inner = xfrm_get_mode(x->props.mode, x->sel.family);
		if (!inner)
			return -EPROTONOSUPPORT;
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL) && family != x->sel.family)
			return -EPROTONOSUPPORT;
		x->inner_mode = *inner;
	} else {
		inner = xfrm_get_mode(x->props.mode, family);
		if (!inner)
			return -EPROTONOSUPPORT;
		x->inner_mode = *inner;
		int iafamily = family == AF_INET ? AF_INET6 : AF_INET;
		const struct xfrm_mode *iaf = xfrm_get_mode(x->props.mode, iafamily);
		if (iaf && (iaf->flags & XFRM_MODE_FLAG_TUNNEL))
			x->inner_mode_iaf = *iaf;
	}

	x->type = type_get(family, x->id.proto);
	if (!x->type)
		return -EPROTONOSUPPORT;
	x->type_offload = type_offload_get(family, x->id.proto, offload);

	int err = x->type->init_state(x);
	if (err)
		return err;
	const struct xfrm_mode *outer = xfrm_get_mode(x->props.mode, family);
	if (!outer)
		return -EPROTONOSUPPORT;
	x->outer_mode = *outer;
	if (init_replay) {
		err = xfrm_init_replay(x);
		if (err)
			return err;
	}
	return 0;
}

extern "C" int xfrm_init_state(struct xfrm_state *x)
{
	int err = __xfrm_init_state(x, true, false);
	if (!err)
		x->km.state = XFRM_STATE_VALID;
	return err;
}

// The ESP type's own rule (its AEAD's block and tag sizes) needs an AEAD
// interface this system does not have yet: every state leaves its header.
extern "C" u32 xfrm_state_mtu(struct xfrm_state *x, int mtu)
{
	return u32(mtu - x->props.header_len);
}
