// Lightweight tunnels: the table of encapsulation operations by type, and
// the states built, compared, put into messages and run through them.
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/kmod.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/module.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

// Under ops_lock for changes; read as single words.
constinit const struct lwtunnel_encap_ops *encap_ops[LWTUNNEL_ENCAP_MAX + 1] = {};
DEFINE_SPINLOCK(ops_lock);

const char *encap_name(unsigned int type)
{
	switch (type) {
	case LWTUNNEL_ENCAP_MPLS:
		return "MPLS";
	case LWTUNNEL_ENCAP_ILA:
		return "ILA";
	case LWTUNNEL_ENCAP_SEG6:
		return "SEG6";
	case LWTUNNEL_ENCAP_BPF:
		return "BPF";
	case LWTUNNEL_ENCAP_SEG6_LOCAL:
		return "SEG6LOCAL";
	case LWTUNNEL_ENCAP_RPL:
		return "RPL";
	default:
		// The IP ones are built in, never a module.
		return nullptr;
	}
}

bool known(unsigned int type)
{
	return type != LWTUNNEL_ENCAP_NONE && type <= LWTUNNEL_ENCAP_MAX;
}

} // namespace

extern "C" {

int lwtunnel_encap_add_ops(const struct lwtunnel_encap_ops *ops, unsigned int num)
{
	if (num > LWTUNNEL_ENCAP_MAX)
		return -ERANGE;
	ovrin::spin_lock_irqsave_guard lock(ops_lock);
	if (encap_ops[num])
		return -EEXIST;
	encap_ops[num] = ops;
	return 0;
}

int lwtunnel_encap_del_ops(const struct lwtunnel_encap_ops *ops, unsigned int num)
{
	if (num > LWTUNNEL_ENCAP_MAX)
		return -ERANGE;
	ovrin::spin_lock_irqsave_guard lock(ops_lock);
	if (encap_ops[num] != ops)
		return -ENOENT;
	encap_ops[num] = nullptr;
	return 0;
}

struct lwtunnel_state *lwtunnel_state_alloc(int hdrlen)
{
	return static_cast<struct lwtunnel_state *>(
		kzalloc(sizeof(struct lwtunnel_state) + size_t(hdrlen), GFP_ATOMIC));
}

void lwtstate_free(struct lwtunnel_state *lws)
{
	const struct lwtunnel_encap_ops *ops = lws->type <= LWTUNNEL_ENCAP_MAX ? encap_ops[lws->type] : nullptr;
	if (ops && ops->destroy_state)
		ops->destroy_state(lws);
	kfree(lws);
}

int lwtunnel_build_state(struct net *net, u16 encap_type, struct nlattr *encap, unsigned int family, const void *cfg,
			 struct lwtunnel_state **lws, struct netlink_ext_ack *extack)
{
	if (!known(encap_type)) {
		NL_SET_ERR_MSG_ATTR(extack, encap, "Unknown lwt encapsulation type");
		return -EINVAL;
	}
	const struct lwtunnel_encap_ops *ops = encap_ops[encap_type];
	if (!ops || !ops->build_state || !try_module_get(ops->owner)) {
		NL_SET_ERR_MSG_ATTR(extack, encap, "lwt encapsulation type not supported");
		return -EOPNOTSUPP;
	}
	int ret = ops->build_state(net, encap, family, cfg, lws, extack);
	if (ret)
		module_put(ops->owner);
	return ret;
}

int lwtunnel_valid_encap_type(u16 encap_type, struct netlink_ext_ack *extack)
{
	if (!known(encap_type)) {
		NL_SET_ERR_MSG(extack, "Unknown lwt encapsulation type");
		return -EINVAL;
	}
	if (!encap_ops[encap_type] && encap_name(encap_type)) {
		// The type may be a module's: ask for it without the lock.
		bool locked = rtnl_is_locked() && lockdep_rtnl_is_held();
		if (locked)
			rtnl_unlock();
		request_module("rtnl-lwt-%s", encap_name(encap_type));
		if (locked)
			rtnl_lock();
	}
	if (!encap_ops[encap_type]) {
		NL_SET_ERR_MSG(extack, "lwt encapsulation type not supported");
		return -EOPNOTSUPP;
	}
	return 0;
}

int lwtunnel_valid_encap_type_attr(struct nlattr *attr, int remaining, struct netlink_ext_ack *extack)
{
	auto *rtnh = static_cast<struct rtnexthop *>(nla_data(attr));
	while (rtnh_ok(rtnh, remaining)) {
		int attrlen = rtnh_attrlen(rtnh);
		if (attrlen > 0) {
			struct nlattr *attrs = rtnh_attrs(rtnh);
			struct nlattr *nla_entype = nla_find(attrs, attrlen, RTA_ENCAP_TYPE);
			if (nla_entype) {
				if (nla_len(nla_entype) < int(sizeof(u16))) {
					NL_SET_ERR_MSG(extack, "Invalid RTA_ENCAP_TYPE");
					return -EINVAL;
				}
				if (lwtunnel_valid_encap_type(nla_get_u16(nla_entype), extack))
					return -EOPNOTSUPP;
			}
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

int lwtunnel_fill_encap(struct sk_buff *skb, struct lwtunnel_state *lwtstate, int encap_attr, int encap_type_attr)
{
	if (!lwtstate || !known(lwtstate->type))
		return 0;
	const struct lwtunnel_encap_ops *ops = encap_ops[lwtstate->type];
	struct nlattr *nest = nla_nest_start_noflag(skb, encap_attr);
	if (!nest)
		return -EMSGSIZE;
	int ret = -EOPNOTSUPP;
	if (ops && ops->fill_encap)
		ret = ops->fill_encap(skb, lwtstate);
	if (ret)
		goto cancel;
	nla_nest_end(skb, nest);
	ret = nla_put_u16(skb, encap_type_attr, lwtstate->type);
	if (ret)
		goto cancel;
	return 0;
cancel:
	nla_nest_cancel(skb, nest);
	// A type nobody can describe is left out.
	return ret == -EOPNOTSUPP ? 0 : -EMSGSIZE;
}

int lwtunnel_get_encap_size(struct lwtunnel_state *lwtstate)
{
	if (!lwtstate || !known(lwtstate->type))
		return 0;
	const struct lwtunnel_encap_ops *ops = encap_ops[lwtstate->type];
	if (!ops || !ops->get_encap_size)
		return 0;
	return nla_total_size(ops->get_encap_size(lwtstate)) + nla_total_size(sizeof(u16));
}

int lwtunnel_cmp_encap(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	if (!a && !b)
		return 0;
	if (!a || !b || a->type != b->type)
		return 1;
	if (!known(a->type))
		return 0;
	const struct lwtunnel_encap_ops *ops = encap_ops[a->type];
	return ops && ops->cmp_encap ? ops->cmp_encap(a, b) : 0;
}

int lwtunnel_xmit(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct lwtunnel_state *lws = dst ? dst->lwtstate : nullptr;
	const struct lwtunnel_encap_ops *ops = lws && known(lws->type) ? encap_ops[lws->type] : nullptr;
	if (!ops || !ops->xmit) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return ops->xmit(skb);
}

int lwtunnel_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct lwtunnel_state *lws = dst ? dst->lwtstate : nullptr;
	const struct lwtunnel_encap_ops *ops = lws && known(lws->type) ? encap_ops[lws->type] : nullptr;
	if (!ops || !ops->output) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return ops->output(net, sk, skb);
}

int lwtunnel_input(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct lwtunnel_state *lws = dst ? dst->lwtstate : nullptr;
	const struct lwtunnel_encap_ops *ops = lws && known(lws->type) ? encap_ops[lws->type] : nullptr;
	if (!ops || !ops->input) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return ops->input(skb);
}

} // extern "C"
