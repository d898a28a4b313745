// IPv4 policy-routing rules: what an IPv4 rule matches (addresses, TOS,
// protocol, ports), its table action and result suppression, and the
// rule walk every lookup takes once a namespace has rules of its own.
// The three default rules (local, main, default) alone keep lookups on
// the direct path through the main and default tables.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/fib_rules.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>

namespace {

struct fib4_rule {
	struct fib_rule common;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	__be32 src;
	__be32 srcmask;
	__be32 dst;
	__be32 dstmask;
	u32 tclassid;
};

constexpr int LOOPBACK_IFINDEX = 1;
constexpr u8 IPTOS_TOS_MASK = 0x1E;

struct fib4_rule *to_rule4(struct fib_rule *rule)
{
	return reinterpret_cast<struct fib4_rule *>(rule);
}

bool port_range_set(const struct fib_rule_port_range *r)
{
	return r->start != 0 && r->end != 0;
}

bool port_in_range(const struct fib_rule_port_range *r, __be16 port)
{
	u16 p = ntohs(port);
	return p >= r->start && p <= r->end;
}

bool rule_requires_fldissect(const struct fib_rule *rule)
{
	return rule->iifindex != LOOPBACK_IFINDEX &&
	       (rule->ip_proto || port_range_set(&rule->sport_range) || port_range_set(&rule->dport_range));
}

int fib4_rule_action(struct fib_rule *rule, struct flowi *flp, int flags, struct fib_lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	case FR_ACT_BLACKHOLE:
	default:
		return -EINVAL;
	}
	u32 tb_id = rule->l3mdev ? arg->table : rule->table;
	struct fib_table *tbl = fib_get_table(rule->fr_net, tb_id);
	if (!tbl)
		return -EAGAIN;
	return fib_table_lookup(tbl, &flp->u.ip4, static_cast<struct fib_result *>(arg->result), arg->flags);
}

bool fib4_rule_suppress(struct fib_rule *rule, int flags, struct fib_lookup_arg *arg)
{
	auto *result = static_cast<struct fib_result *>(arg->result);
	struct net_device *dev = result->nhc ? result->nhc->nhc_dev : nullptr;
	if (result->prefixlen <= rule->suppress_prefixlen)
		goto suppress_route;
	if (rule->suppress_ifgroup != -1 && dev && dev->group == rule->suppress_ifgroup)
		goto suppress_route;
	return false;
suppress_route:
	if (!(arg->flags & FIB_LOOKUP_NOREF) && refcount_dec_and_test(&result->fi->fib_clntref))
		free_fib_info(result->fi);
	return true;
}

int fib4_rule_match(struct fib_rule *rule, struct flowi *fl, int flags)
{
	struct fib4_rule *r = to_rule4(rule);
	const struct flowi4 *fl4 = &fl->u.ip4;
	if (((fl4->saddr ^ r->src) & r->srcmask) || ((fl4->daddr ^ r->dst) & r->dstmask))
		return 0;
	if (r->tos && r->tos != fl4->flowi4_tos)
		return 0;
	if (rule->ip_proto && rule->ip_proto != fl4->flowi4_proto)
		return 0;
	if (port_range_set(&rule->sport_range) && !port_in_range(&rule->sport_range, fl4->fl4_sport))
		return 0;
	if (port_range_set(&rule->dport_range) && !port_in_range(&rule->dport_range, fl4->fl4_dport))
		return 0;
	return 1;
}

// The first table id that names no table yet, made: null when none can be.
struct fib_table *fib_empty_table(struct net *net)
{
	for (u32 id = 1; id != 0; id++) {
		if (!fib_get_table(net, id))
			return fib_new_table(net, id);
	}
	return nullptr;
}

int fib4_rule_configure(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh, struct nlattr **tb,
			struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct fib4_rule *rule4 = to_rule4(rule);
	if (frh->tos & ~IPTOS_TOS_MASK) {
		NL_SET_ERR_MSG(extack, "Invalid tos");
		return -EINVAL;
	}
	int err = fib_unmerge(net);
	if (err)
		return err;
	if (rule->table == RT_TABLE_UNSPEC && !rule->l3mdev && rule->action == FR_ACT_TO_TBL) {
		struct fib_table *table = fib_empty_table(net);
		if (!table)
			return -ENOBUFS;
		rule->table = table->tb_id;
	}
	if (frh->src_len)
		rule4->src = __be32(nla_get_u32(tb[FRA_SRC]));
	if (frh->dst_len)
		rule4->dst = __be32(nla_get_u32(tb[FRA_DST]));
	if (tb[FRA_FLOW]) {
		rule4->tclassid = nla_get_u32(tb[FRA_FLOW]);
		if (rule4->tclassid)
			atomic_inc(&net->ipv4.fib_num_tclassid_users);
	}
	if (rule_requires_fldissect(rule))
		net->ipv4.fib_rules_require_fldissect++;
	rule4->src_len = frh->src_len;
	rule4->srcmask = inet_make_mask(rule4->src_len);
	rule4->dst_len = frh->dst_len;
	rule4->dstmask = inet_make_mask(rule4->dst_len);
	rule4->tos = frh->tos;
	net->ipv4.fib_has_custom_rules = true;
	return 0;
}

int fib4_rule_delete(struct fib_rule *rule)
{
	struct net *net = rule->fr_net;
	int err = fib_unmerge(net);
	if (err)
		return err;
	if (to_rule4(rule)->tclassid)
		atomic_dec(&net->ipv4.fib_num_tclassid_users);
	net->ipv4.fib_has_custom_rules = true;
	if (net->ipv4.fib_rules_require_fldissect && rule_requires_fldissect(rule))
		net->ipv4.fib_rules_require_fldissect--;
	return 0;
}

int fib4_rule_compare(struct fib_rule *rule, struct fib_rule_hdr *frh, struct nlattr **tb)
{
	struct fib4_rule *rule4 = to_rule4(rule);
	if (frh->src_len && rule4->src_len != frh->src_len)
		return 0;
	if (frh->dst_len && rule4->dst_len != frh->dst_len)
		return 0;
	if (frh->tos && rule4->tos != frh->tos)
		return 0;
	if (tb[FRA_FLOW] && rule4->tclassid != nla_get_u32(tb[FRA_FLOW]))
		return 0;
	if (frh->src_len && rule4->src != __be32(nla_get_u32(tb[FRA_SRC])))
		return 0;
	if (frh->dst_len && rule4->dst != __be32(nla_get_u32(tb[FRA_DST])))
		return 0;
	return 1;
}

int fib4_rule_fill(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh)
{
	struct fib4_rule *rule4 = to_rule4(rule);
	frh->dst_len = rule4->dst_len;
	frh->src_len = rule4->src_len;
	frh->tos = rule4->tos;
	if ((rule4->dst_len && nla_put_be32(skb, FRA_DST, rule4->dst)) ||
	    (rule4->src_len && nla_put_be32(skb, FRA_SRC, rule4->src)) ||
	    (rule4->tclassid && nla_put_u32(skb, FRA_FLOW, rule4->tclassid)))
		return -ENOBUFS;
	return 0;
}

size_t fib4_rule_nlmsg_payload(struct fib_rule *rule)
{
	return size_t(nla_total_size(4)) * 3;
}

void fib4_rule_flush_cache(struct fib_rules_ops *ops)
{
	rt_cache_flush(ops->fro_net);
}

const struct fib_rules_ops fib4_rules_ops_template = {
	.family = AF_INET,
	.list = {},
	.rule_size = sizeof(struct fib4_rule),
	.addr_size = sizeof(u32),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.fib_rules_seq = 0,
	.action = fib4_rule_action,
	.suppress = fib4_rule_suppress,
	.match = fib4_rule_match,
	.configure = fib4_rule_configure,
	.delete_rule = fib4_rule_delete,
	.compare = fib4_rule_compare,
	.fill = fib4_rule_fill,
	.nlmsg_payload = fib4_rule_nlmsg_payload,
	.flush_cache = fib4_rule_flush_cache,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = nullptr,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
};

} // namespace

extern "C" int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags)
{
	struct fib_lookup_arg arg = {};
	arg.result = res;
	arg.flags = int(flags);
	int err = fib_rules_lookup(net->ipv4.rules_ops, reinterpret_cast<struct flowi *>(flp), 0, &arg);
	if (arg.rule)
		res->tclassid = to_rule4(arg.rule)->tclassid;
	else
		res->tclassid = 0;
	if (err == -ESRCH)
		err = -ENETUNREACH;
	return err;
}

extern "C" bool fib4_rule_default(const struct fib_rule *rule)
{
	const struct fib4_rule *r = reinterpret_cast<const struct fib4_rule *>(rule);
	if (!fib_rule_matchall(rule) || rule->action != FR_ACT_TO_TBL || rule->l3mdev)
		return false;
	if (r->dst_len || r->src_len || r->tos)
		return false;
	return rule->table == RT_TABLE_LOCAL || rule->table == RT_TABLE_MAIN || rule->table == RT_TABLE_DEFAULT;
}

extern "C" bool fib4_rules_early_flow_dissect(struct net *net, struct sk_buff *skb, struct flowi4 *fl4)
{
	if (!READ_ONCE(net->ipv4.fib_rules_require_fldissect))
		return false;
	struct flow_keys keys;
	skb_flow_dissect_flow_keys(skb, &keys, FLOW_DISSECTOR_F_STOP_AT_ENCAP);
	fl4->flowi4_proto = keys.basic.ip_proto;
	fl4->fl4_sport = keys.ports.src;
	fl4->fl4_dport = keys.ports.dst;
	return true;
}

extern "C" int fib4_rules_init(struct net *net)
{
	struct fib_rules_ops *ops = fib_rules_register(&fib4_rules_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	int err = fib_default_rule_add(ops, 0, RT_TABLE_LOCAL, 0);
	if (!err)
		err = fib_default_rule_add(ops, 0x7FFE, RT_TABLE_MAIN, 0);
	if (!err)
		err = fib_default_rule_add(ops, 0x7FFF, RT_TABLE_DEFAULT, 0);
	if (err) {
		fib_rules_unregister(ops);
		return err;
	}
	net->ipv4.rules_ops = ops;
	net->ipv4.fib_has_custom_rules = false;
	net->ipv4.fib_rules_require_fldissect = 0;
	return 0;
}

extern "C" void fib4_rules_exit(struct net *net)
{
	if (net->ipv4.rules_ops)
		fib_rules_unregister(net->ipv4.rules_ops);
	net->ipv4.rules_ops = nullptr;
}

extern "C" int fib4_rules_dump(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack)
{
	return fib_rules_dump(net, nb, AF_INET, extack);
}

extern "C" unsigned int fib4_rules_seq_read(struct net *net)
{
	return fib_rules_seq_read(net, AF_INET);
}
