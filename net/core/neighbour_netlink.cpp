// Neighbour messages of routing netlink: RTM_NEWNEIGH adds or changes an
// entry (or a proxy entry) as the administrator, RTM_DELNEIGH fails and
// removes one, RTM_GETNEIGH answers one entry or dumps the tables; every
// change of an entry is told to the neighbour group, and so is a request
// for user space to resolve one.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/neighbour.h>

#include "neighbour_internal.h"

namespace {

// The address type of a proxy entry's answer (a plain unicast route).
constexpr u8 PROXY_ROUTE_TYPE = 1;

using ovrin::pol;
using ovrin::policy_table;

constexpr policy_table<NDA_MAX + 1> make_nda_policy()
{
	policy_table<NDA_MAX + 1> t = {};
	t.p[NDA_DST] = pol(NLA_BINARY, MAX_ADDR_LEN);
	t.p[NDA_LLADDR] = pol(NLA_BINARY, MAX_ADDR_LEN);
	t.p[NDA_CACHEINFO] = pol(NLA_BINARY, sizeof(struct nda_cacheinfo));
	t.p[NDA_PROBES] = pol(NLA_U32);
	t.p[NDA_VLAN] = pol(NLA_U16);
	t.p[NDA_PORT] = pol(NLA_U16);
	t.p[NDA_VNI] = pol(NLA_U32);
	t.p[NDA_IFINDEX] = pol(NLA_U32);
	t.p[NDA_MASTER] = pol(NLA_U32);
	t.p[NDA_LINK_NETNSID] = pol(NLA_S32);
	t.p[NDA_SRC_VNI] = pol(NLA_U32);
	t.p[NDA_PROTOCOL] = pol(NLA_U8);
	return t;
}

constexpr policy_table<NDA_MAX + 1> nda_policy_table = make_nda_policy();
constexpr const struct nla_policy *nda_policy = nda_policy_table.p;

size_t neigh_nlmsg_size()
{
	return NLMSG_ALIGN(sizeof(struct ndmsg)) + 2 * size_t(nla_total_size(MAX_ADDR_LEN)) +
	       size_t(nla_total_size(sizeof(struct nda_cacheinfo))) + size_t(nla_total_size(4)) +
	       size_t(nla_total_size(1));
}

u32 age(unsigned long now, unsigned long then)
{
	return u32(jiffies_to_clock_t(now - then));
}

int neigh_fill_info(struct sk_buff *skb, struct neighbour *n, u32 pid, u32 seq, int type, unsigned int flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ndmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ndm = static_cast<struct ndmsg *>(nlmsg_data(nlh));
	ndm->ndm_family = u8(n->tbl->family);
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = n->flags;
	ndm->ndm_type = n->type;
	ndm->ndm_ifindex = n->dev->ifindex;
	if (nla_put(skb, NDA_DST, int(n->tbl->key_len), n->primary_key))
		goto cancel;
	{
		struct nda_cacheinfo ci;
		unsigned char ha[MAX_ADDR_LEN];
		bool with_ha;
		{
			ovrin::spin_lock_irqsave_guard lock(n->lock);
			ndm->ndm_state = n->nud_state;
			with_ha = (n->nud_state & NUD_VALID) && n->dev->addr_len;
			if (with_ha)
				memcpy(ha, n->ha, n->dev->addr_len);
			unsigned long now = jiffies;
			ci.ndm_used = age(now, n->used);
			ci.ndm_confirmed = age(now, n->confirmed);
			ci.ndm_updated = age(now, n->updated);
			ci.ndm_refcnt = refcount_read(&n->refcnt) - 1;
		}
		if (with_ha && nla_put(skb, NDA_LLADDR, n->dev->addr_len, ha))
			goto cancel;
		if (nla_put_u32(skb, NDA_PROBES, u32(atomic_read(&n->probes))) ||
		    nla_put(skb, NDA_CACHEINFO, sizeof ci, &ci))
			goto cancel;
	}
	if (n->protocol && nla_put_u8(skb, NDA_PROTOCOL, n->protocol))
		goto cancel;
	nlmsg_end(skb, nlh);
	return 0;
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int pneigh_fill_info(struct sk_buff *skb, struct pneigh_entry *pn, struct neigh_table *tbl, u32 pid, u32 seq, int type,
		     unsigned int flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ndmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ndm = static_cast<struct ndmsg *>(nlmsg_data(nlh));
	*ndm = {};
	ndm->ndm_family = u8(tbl->family);
	ndm->ndm_flags = pn->flags | NTF_PROXY;
	ndm->ndm_type = PROXY_ROUTE_TYPE;
	ndm->ndm_ifindex = pn->dev ? pn->dev->ifindex : 0;
	ndm->ndm_state = NUD_NONE;
	if (nla_put(skb, NDA_DST, int(tbl->key_len), pn->key) ||
	    (pn->protocol && nla_put_u8(skb, NDA_PROTOCOL, pn->protocol))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

// What a request names: the table, the key, the device (null with index 0).
struct target {
	struct neigh_table *tbl;
	const void *key;
	struct net_device *dev;
	const struct ndmsg *ndm;
};

int find_target(struct net *net, const struct nlmsghdr *nlh, struct nlattr **tb, struct target *t,
		struct netlink_ext_ack *extack)
{
	t->ndm = static_cast<const struct ndmsg *>(nlmsg_data(nlh));
	if (!tb[NDA_DST]) {
		NL_SET_ERR_MSG(extack, "Network address not specified");
		return -EINVAL;
	}
	t->dev = nullptr;
	if (t->ndm->ndm_ifindex) {
		t->dev = __dev_get_by_index(net, t->ndm->ndm_ifindex);
		if (!t->dev) {
			NL_SET_ERR_MSG(extack, "Unknown device ifindex");
			return -ENODEV;
		}
		if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) < t->dev->addr_len) {
			NL_SET_ERR_MSG(extack, "Invalid link address");
			return -EINVAL;
		}
	}
	t->tbl = neigh_find_table(t->ndm->ndm_family);
	if (!t->tbl)
		return -EAFNOSUPPORT;
	if (nla_len(tb[NDA_DST]) < int(t->tbl->key_len)) {
		NL_SET_ERR_MSG(extack, "Invalid network address");
		return -EINVAL;
	}
	t->key = nla_data(tb[NDA_DST]);
	return 0;
}

int neigh_add(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NDA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, extack);
	if (err)
		return err;
	struct target t;
	err = find_target(net, nlh, tb, &t, extack);
	if (err)
		return err;
	if (t.ndm->ndm_state & ~0xffu) {
		NL_SET_ERR_MSG(extack, "Invalid neighbour state");
		return -EINVAL;
	}
	u8 protocol = tb[NDA_PROTOCOL] ? nla_get_u8(tb[NDA_PROTOCOL]) : 0;
	if (t.ndm->ndm_flags & NTF_PROXY) {
		struct pneigh_entry *pn = pneigh_lookup(t.tbl, net, t.key, t.dev, 1);
		if (!pn)
			return -ENOBUFS;
		pn->flags = t.ndm->ndm_flags & ~NTF_PROXY;
		if (protocol)
			pn->protocol = protocol;
		return 0;
	}
	if (!t.dev) {
		NL_SET_ERR_MSG(extack, "Device not specified");
		return -EINVAL;
	}
	u32 flags = NEIGH_UPDATE_F_ADMIN | NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER;
	struct neighbour *n = neigh_lookup(t.tbl, t.key, t.dev);
	bool created = false;
	if (!n) {
		if (!(nlh->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		n = __neigh_create(t.tbl, t.key, t.dev, true);
		if (IS_ERR(n))
			return int(PTR_ERR(n));
		created = true;
	} else {
		if (nlh->nlmsg_flags & NLM_F_EXCL) {
			neigh_release(n);
			return -EEXIST;
		}
		// Without replace an address already known stays.
		if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
			flags &= ~(NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER);
	}
	if (protocol)
		n->protocol = protocol;
	if (t.ndm->ndm_flags & NTF_USE) {
		neigh_event_send(n, nullptr);
		err = 0;
	} else {
		const u8 *lladdr = tb[NDA_LLADDR] ? static_cast<const u8 *>(nla_data(tb[NDA_LLADDR])) : nullptr;
		err = neigh_update(n, lladdr, u8(t.ndm->ndm_state), flags, NETLINK_CB(skb).portid);
	}
	// A refused request leaves no entry of its own behind.
	ovrin::spin_lock_irqsave_guard lock(t.tbl->lock);
	neigh_release(n);
	if (err && created)
		neigh_remove_one(n, t.tbl);
	return err;
}

int neigh_delete(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NDA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, extack);
	if (err)
		return err;
	struct target t;
	err = find_target(net, nlh, tb, &t, extack);
	if (err)
		return err;
	if (t.ndm->ndm_flags & NTF_PROXY)
		return pneigh_delete(t.tbl, net, t.key, t.dev);
	if (!t.dev) {
		NL_SET_ERR_MSG(extack, "Device not specified");
		return -EINVAL;
	}
	struct neighbour *n = neigh_lookup(t.tbl, t.key, t.dev);
	if (!n)
		return -ENOENT;
	err = neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN,
			   NETLINK_CB(skb).portid);
	neigh_notify(n, RTM_DELNEIGH, 0, NETLINK_CB(skb).portid);
	// Out of the table now unless someone still sends through it; then
	// it stays failed and the collector takes it later.
	ovrin::spin_lock_irqsave_guard lock(t.tbl->lock);
	neigh_release(n);
	neigh_remove_one(n, t.tbl);
	return err;
}

int neigh_get(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(in_skb->sk);
	struct nlattr *tb[NDA_MAX + 1];
	int err;
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct ndmsg)))) {
		NL_SET_ERR_MSG(extack, "Invalid header for neighbor get request");
		return -EINVAL;
	}
	auto *ndm = static_cast<const struct ndmsg *>(nlmsg_data(nlh));
	if (netlink_strict_get_check(in_skb)) {
		if (ndm->ndm_pad1 || ndm->ndm_pad2 || ndm->ndm_state || ndm->ndm_type) {
			NL_SET_ERR_MSG(extack, "Invalid values in header for neighbor get request");
			return -EINVAL;
		}
		if (ndm->ndm_flags & ~NTF_PROXY) {
			NL_SET_ERR_MSG(extack, "Invalid flags in header for neighbor get request");
			return -EINVAL;
		}
		err = __nlmsg_parse(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, NL_VALIDATE_STRICT, extack);
		if (err)
			return err;
		for (int i = 0; i <= NDA_MAX; i++) {
			if (tb[i] && i != NDA_DST) {
				NL_SET_ERR_MSG(extack, "Unsupported attribute in neighbor get request");
				return -EINVAL;
			}
		}
	} else {
		err = nlmsg_parse_deprecated(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, extack);
		if (err)
			return err;
	}
	struct target t;
	err = find_target(net, nlh, tb, &t, extack);
	if (err)
		return err;
	struct sk_buff *skb = nlmsg_new(unsigned(neigh_nlmsg_size()), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	u32 pid = NETLINK_CB(in_skb).portid;
	if (ndm->ndm_flags & NTF_PROXY) {
		struct pneigh_entry *pn = pneigh_lookup(t.tbl, net, t.key, t.dev, 0);
		if (!pn) {
			NL_SET_ERR_MSG(extack, "Proxy neighbour entry not found");
			err = -ENOENT;
		} else {
			err = pneigh_fill_info(skb, pn, t.tbl, pid, nlh->nlmsg_seq, RTM_NEWNEIGH, 0);
		}
	} else if (!t.dev) {
		NL_SET_ERR_MSG(extack, "No device specified");
		err = -EINVAL;
	} else {
		struct neighbour *n = neigh_lookup(t.tbl, t.key, t.dev);
		if (!n) {
			NL_SET_ERR_MSG(extack, "Neighbour entry not found");
			err = -ENOENT;
		} else {
			err = neigh_fill_info(skb, n, pid, nlh->nlmsg_seq, RTM_NEWNEIGH, 0);
			neigh_release(n);
		}
	}
	if (err) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, pid);
}

// Where a dump resumes: the table, the bucket and the place in it.
enum { DUMP_TABLE, DUMP_BUCKET, DUMP_INDEX };

struct dump_filter {
	int ifindex;
	int master;
};

int neigh_dump_table(struct neigh_table *tbl, struct sk_buff *skb, struct netlink_callback *cb,
		     const struct dump_filter &f)
{
	struct net *net = sock_net(skb->sk);
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	for (unsigned int h = unsigned(cb->args[DUMP_BUCKET]); h < NEIGH_HASH_BUCKETS; h++) {
		long idx = 0;
		for (struct neighbour *n = tbl->buckets[h]; n; n = n->next) {
			if (!net_eq(dev_net(n->dev), net))
				continue;
			// No device here has a master: a master filter leaves nothing.
			if ((f.ifindex && n->dev->ifindex != f.ifindex) || f.master)
				continue;
			if (idx++ < cb->args[DUMP_INDEX])
				continue;
			if (neigh_fill_info(skb, n, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, RTM_NEWNEIGH,
					    NLM_F_MULTI) < 0) {
				cb->args[DUMP_BUCKET] = long(h);
				cb->args[DUMP_INDEX] = idx - 1;
				return -EMSGSIZE;
			}
		}
		cb->args[DUMP_INDEX] = 0;
	}
	cb->args[DUMP_BUCKET] = NEIGH_HASH_BUCKETS;
	return 0;
}

int pneigh_dump_table(struct neigh_table *tbl, struct sk_buff *skb, struct netlink_callback *cb,
		      const struct dump_filter &f)
{
	struct net *net = sock_net(skb->sk);
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	for (unsigned int h = unsigned(cb->args[DUMP_BUCKET]); h <= PNEIGH_HASHMASK; h++) {
		long idx = 0;
		for (struct pneigh_entry *pn = tbl->phash_buckets[h]; pn; pn = pn->next) {
			if (!net_eq(pn->net, net))
				continue;
			if ((f.ifindex && (!pn->dev || pn->dev->ifindex != f.ifindex)) || f.master)
				continue;
			if (idx++ < cb->args[DUMP_INDEX])
				continue;
			if (pneigh_fill_info(skb, pn, tbl, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, RTM_NEWNEIGH,
					     NLM_F_MULTI) < 0) {
				cb->args[DUMP_BUCKET] = long(h);
				cb->args[DUMP_INDEX] = idx - 1;
				return -EMSGSIZE;
			}
		}
		cb->args[DUMP_INDEX] = 0;
	}
	cb->args[DUMP_BUCKET] = PNEIGH_HASHMASK + 1;
	return 0;
}

int neigh_dump_filter(const struct nlmsghdr *nlh, bool strict, struct dump_filter *f, struct netlink_ext_ack *extack)
{
	*f = {};
	struct nlattr *tb[NDA_MAX + 1];
	if (strict) {
		if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct ndmsg)))) {
			NL_SET_ERR_MSG(extack, "Invalid header for neighbor dump request");
			return -EINVAL;
		}
		auto *ndm = static_cast<const struct ndmsg *>(nlmsg_data(nlh));
		if (ndm->ndm_pad1 || ndm->ndm_pad2 || ndm->ndm_state || ndm->ndm_type) {
			NL_SET_ERR_MSG(extack, "Invalid values in header for neighbor dump request");
			return -EINVAL;
		}
		if (ndm->ndm_flags & ~NTF_PROXY) {
			NL_SET_ERR_MSG(extack, "Invalid flags in header for neighbor dump request");
			return -EINVAL;
		}
		int err = __nlmsg_parse(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, NL_VALIDATE_STRICT, extack);
		if (err < 0)
			return err;
		for (int i = 0; i <= NDA_MAX; i++) {
			if (tb[i] && i != NDA_IFINDEX && i != NDA_MASTER) {
				NL_SET_ERR_MSG(extack, "Unsupported attribute in neighbor dump request");
				return -EINVAL;
			}
		}
	} else {
		// Old programs send a bare family byte: no filter then.
		if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct ndmsg))) ||
		    nlmsg_parse_deprecated(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nda_policy, nullptr) < 0)
			return 0;
	}
	// The device: by attribute, else by the header's index.
	f->ifindex = static_cast<const struct ndmsg *>(nlmsg_data(nlh))->ndm_ifindex;
	if (tb[NDA_IFINDEX])
		f->ifindex = int(nla_get_u32(tb[NDA_IFINDEX]));
	if (tb[NDA_MASTER])
		f->master = int(nla_get_u32(tb[NDA_MASTER]));
	return 0;
}

int neigh_dump_info(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct nlmsghdr *nlh = cb->nlh;
	int family = static_cast<const struct rtgenmsg *>(nlmsg_data(nlh))->rtgen_family;
	struct dump_filter f;
	int err = neigh_dump_filter(nlh, cb->strict_check, &f, cb->extack);
	if (err < 0)
		return err;
	bool proxy = nlh->nlmsg_len >= unsigned(nlmsg_msg_size(sizeof(struct ndmsg))) &&
		     static_cast<const struct ndmsg *>(nlmsg_data(nlh))->ndm_flags == NTF_PROXY;
	int t;
	for (t = int(cb->args[DUMP_TABLE]); t < NEIGH_NR_TABLES; t++) {
		struct neigh_table *tbl = neigh_table_at(t);
		if (!tbl || (family && tbl->family != family))
			continue;
		if (t > cb->args[DUMP_TABLE]) {
			cb->args[DUMP_BUCKET] = 0;
			cb->args[DUMP_INDEX] = 0;
		}
		cb->args[DUMP_TABLE] = t;
		err = proxy ? pneigh_dump_table(tbl, skb, cb, f) : neigh_dump_table(tbl, skb, cb, f);
		if (err < 0)
			break;
	}
	cb->args[DUMP_TABLE] = t;
	return int(skb->len);
}

constinit bool neigh_netlink_ready = false;

} // namespace

extern "C" int neigh_netlink_init(void)
{
	if (neigh_netlink_ready)
		return 0;
	int err = rtnetlink_init();
	if (err)
		return err;
	rtnl_register(PF_UNSPEC, RTM_NEWNEIGH, neigh_add, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELNEIGH, neigh_delete, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNEIGH, neigh_get, neigh_dump_info, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNEIGHTBL, nullptr, neightbl_dump_info, 0);
	rtnl_register(PF_UNSPEC, RTM_SETNEIGHTBL, neightbl_set, nullptr, 0);
	neigh_netlink_ready = true;
	return 0;
}

namespace {

int __init neigh_netlink_initcall(void)
{
	return neigh_netlink_init();
}
subsys_initcall(neigh_netlink_initcall);

} // namespace

void neigh_notify(struct neighbour *n, int type, u32 flags, u32 pid)
{
	struct net *net = dev_net(n->dev);
	if (!net->rtnl || !netlink_has_listeners(net->rtnl, RTNLGRP_NEIGH))
		return;
	struct sk_buff *skb = nlmsg_new(unsigned(neigh_nlmsg_size()), GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_NEIGH, ENOBUFS);
		return;
	}
	if (neigh_fill_info(skb, n, pid, 0, type, flags) < 0) {
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_NEIGH, EMSGSIZE);
		return;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
}
