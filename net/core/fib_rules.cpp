// Policy routing rules: the families' operations per namespace, the
// lookup in preference order with goto, no-op and suppression, default
// rules, the replay to FIB notifier listeners, and RTM_NEWRULE,
// RTM_DELRULE and RTM_GETRULE.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fib_rules.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

// Every namespace's families; rules change under the routing-netlink lock.
constinit LIST_HEAD(rules_ops_list);
DEFINE_SPINLOCK(rules_mod_lock);
constinit bool fib_rules_ready = false;

struct fib_rules_ops *lookup_rules_ops(struct net *net, int family)
{
	ovrin::spin_lock_guard lock(rules_mod_lock);
	struct fib_rules_ops *ops;
	list_for_each_entry(ops, &rules_ops_list, list) {
		if (ops->family == family && net_eq(ops->fro_net, net))
			return ops;
	}
	return nullptr;
}

bool uid_range_set(const struct fib_rule_uid_range *range)
{
	return range->start != 0 || range->end != ~0u;
}

bool port_range_set(const struct fib_rule_port_range *range)
{
	return range->start != 0 && range->end != 0;
}

int fib_rule_match(struct fib_rule *rule, struct fib_rules_ops *ops, struct flowi *fl, int flags)
{
	int ret = 0;
	if (rule->iifindex && rule->iifindex != fl->flowi_iif)
		goto out;
	if (rule->oifindex && rule->oifindex != fl->flowi_oif)
		goto out;
	if ((rule->mark ^ fl->flowi_mark) & rule->mark_mask)
		goto out;
	if (fl->flowi_uid < rule->uid_range.start || fl->flowi_uid > rule->uid_range.end)
		goto out;
	ret = ops->match ? ops->match(rule, fl, flags) : 1;
out:
	return (rule->flags & FIB_RULE_INVERT) ? !ret : ret;
}

u32 default_pref(struct fib_rules_ops *ops)
{
	// Just before the first rule that is not the first one.
	if (list_empty(&ops->rules_list))
		return 0;
	struct fib_rule *first = list_first_entry(&ops->rules_list, struct fib_rule, list);
	if (first->list.next == &ops->rules_list)
		return 0;
	struct fib_rule *second = list_entry(first->list.next, struct fib_rule, list);
	return second->pref > 0 ? second->pref - 1 : 0;
}

void notify_rule_change(int event, struct fib_rule *rule, struct fib_rules_ops *ops, struct nlmsghdr *nlh, u32 pid);

int call_rule_notifiers(struct net *net, enum fib_event_type event, struct fib_rule *rule, struct fib_rules_ops *ops,
			struct netlink_ext_ack *extack)
{
	struct fib_rule_notifier_info info = {};
	info.info.family = ops->family;
	info.info.extack = extack;
	info.rule = rule;
	ops->fib_rules_seq++;
	return call_fib_notifiers(net, event, &info.info);
}

// ---- Messages ----

using ovrin::pol;

constexpr struct nla_policy fra_policy_table[FRA_MAX + 1] = {
	pol(NLA_UNSPEC),
	pol(NLA_UNSPEC),	       // FRA_DST (the family's)
	pol(NLA_UNSPEC),	       // FRA_SRC (the family's)
	pol(NLA_STRING, IFNAMSIZ - 1), // FRA_IIFNAME
	pol(NLA_U32),		       // FRA_GOTO
	pol(NLA_UNSPEC),
	pol(NLA_U32), // FRA_PRIORITY
	pol(NLA_UNSPEC),
	pol(NLA_UNSPEC),
	pol(NLA_UNSPEC),
	pol(NLA_U32),		       // FRA_FWMARK
	pol(NLA_U32),		       // FRA_FLOW
	pol(NLA_U64),		       // FRA_TUN_ID
	pol(NLA_U32),		       // FRA_SUPPRESS_IFGROUP
	pol(NLA_U32),		       // FRA_SUPPRESS_PREFIXLEN
	pol(NLA_U32),		       // FRA_TABLE
	pol(NLA_U32),		       // FRA_FWMASK
	pol(NLA_STRING, IFNAMSIZ - 1), // FRA_OIFNAME
	pol(NLA_UNSPEC),
	pol(NLA_U8),					     // FRA_L3MDEV
	pol(NLA_BINARY, sizeof(struct fib_rule_uid_range)),  // FRA_UID_RANGE
	pol(NLA_U8),					     // FRA_PROTOCOL
	pol(NLA_U8),					     // FRA_IP_PROTO
	pol(NLA_BINARY, sizeof(struct fib_rule_port_range)), // FRA_SPORT_RANGE
	pol(NLA_BINARY, sizeof(struct fib_rule_port_range)), // FRA_DPORT_RANGE
};

// A rule from a request (not linked): 0 with *out, or the error.
int nl2rule(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack, struct fib_rules_ops *ops,
	    struct nlattr **tb, struct fib_rule **out)
{
	struct net *net = sock_net(skb->sk);
	auto *frh = static_cast<struct fib_rule_hdr *>(nlmsg_data(nlh));
	if (!tb[FRA_SRC] != !frh->src_len || !tb[FRA_DST] != !frh->dst_len ||
	    (tb[FRA_SRC] && nla_len(tb[FRA_SRC]) != ops->addr_size) ||
	    (tb[FRA_DST] && nla_len(tb[FRA_DST]) != ops->addr_size)) {
		NL_SET_ERR_MSG(extack, "Invalid address length");
		return -EINVAL;
	}
	auto *rule = static_cast<struct fib_rule *>(kzalloc(size_t(ops->rule_size), GFP_KERNEL));
	if (!rule)
		return -ENOMEM;
	refcount_set(&rule->refcnt, 1);
	rule->fr_net = net;
	rule->pref = tb[FRA_PRIORITY] ? nla_get_u32(tb[FRA_PRIORITY]) : default_pref(ops);
	rule->proto = tb[FRA_PROTOCOL] ? nla_get_u8(tb[FRA_PROTOCOL]) : 0;
	if (tb[FRA_IIFNAME]) {
		rule->iifindex = -1;
		nla_strlcpy(rule->iifname, tb[FRA_IIFNAME], IFNAMSIZ);
		struct net_device *dev = __dev_get_by_name(net, rule->iifname);
		if (dev)
			rule->iifindex = dev->ifindex;
	}
	if (tb[FRA_OIFNAME]) {
		rule->oifindex = -1;
		nla_strlcpy(rule->oifname, tb[FRA_OIFNAME], IFNAMSIZ);
		struct net_device *dev = __dev_get_by_name(net, rule->oifname);
		if (dev)
			rule->oifindex = dev->ifindex;
	}
	if (tb[FRA_FWMARK]) {
		rule->mark = nla_get_u32(tb[FRA_FWMARK]);
		if (rule->mark)
			rule->mark_mask = 0xFFFFFFFF;
	}
	if (tb[FRA_FWMASK])
		rule->mark_mask = nla_get_u32(tb[FRA_FWMASK]);
	rule->action = frh->action;
	rule->flags = frh->flags;
	rule->table = tb[FRA_TABLE] ? nla_get_u32(tb[FRA_TABLE]) : frh->table;
	rule->suppress_prefixlen = tb[FRA_SUPPRESS_PREFIXLEN] ? int(nla_get_u32(tb[FRA_SUPPRESS_PREFIXLEN])) : -1;
	rule->suppress_ifgroup = tb[FRA_SUPPRESS_IFGROUP] ? int(nla_get_u32(tb[FRA_SUPPRESS_IFGROUP])) : -1;
	rule->uid_range = {0, ~0u};
	if (tb[FRA_UID_RANGE]) {
		nla_memcpy(&rule->uid_range, tb[FRA_UID_RANGE], sizeof rule->uid_range);
		if (rule->uid_range.start > rule->uid_range.end) {
			NL_SET_ERR_MSG(extack, "Invalid uid range");
			goto errout;
		}
	}
	if (tb[FRA_IP_PROTO])
		rule->ip_proto = nla_get_u8(tb[FRA_IP_PROTO]);
	if (tb[FRA_SPORT_RANGE])
		nla_memcpy(&rule->sport_range, tb[FRA_SPORT_RANGE], sizeof rule->sport_range);
	if (tb[FRA_DPORT_RANGE])
		nla_memcpy(&rule->dport_range, tb[FRA_DPORT_RANGE], sizeof rule->dport_range);
	if (rule->action > FR_ACT_MAX || rule->action == FR_ACT_UNSPEC) {
		NL_SET_ERR_MSG(extack, "Invalid action");
		goto errout;
	}
	if (tb[FRA_GOTO]) {
		if (rule->action != FR_ACT_GOTO) {
			NL_SET_ERR_MSG(extack, "Unexpected goto");
			goto errout;
		}
		rule->target = nla_get_u32(tb[FRA_GOTO]);
		if (rule->target <= rule->pref) {
			NL_SET_ERR_MSG(extack,
				       "Backward goto not supported; goto target must be greater than rule priority");
			goto errout;
		}
	} else if (rule->action == FR_ACT_GOTO) {
		NL_SET_ERR_MSG(extack, "Missing goto target for action goto");
		goto errout;
	}
	*out = rule;
	return 0;
errout:
	kfree(rule);
	return -EINVAL;
}

// The linked rule that matches the request's (its fields set), or null.
struct fib_rule *rule_find(struct fib_rules_ops *ops, struct fib_rule_hdr *frh, struct nlattr **tb,
			   const struct fib_rule *rule, bool user_priority)
{
	struct fib_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (rule->action && r->action != rule->action)
			continue;
		if (rule->table && r->table != rule->table)
			continue;
		if (user_priority && r->pref != rule->pref)
			continue;
		if (rule->iifname[0] && memcmp(r->iifname, rule->iifname, IFNAMSIZ))
			continue;
		if (rule->oifname[0] && memcmp(r->oifname, rule->oifname, IFNAMSIZ))
			continue;
		if (rule->mark && r->mark != rule->mark)
			continue;
		if (rule->mark_mask && r->mark_mask != rule->mark_mask)
			continue;
		if (rule->target && r->target != rule->target)
			continue;
		if (rule->proto && r->proto != rule->proto)
			continue;
		if (uid_range_set(&rule->uid_range) &&
		    (r->uid_range.start != rule->uid_range.start || r->uid_range.end != rule->uid_range.end))
			continue;
		if (ops->compare && !ops->compare(r, frh, tb))
			continue;
		return r;
	}
	return nullptr;
}

int parse_request(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack,
		  struct fib_rules_ops **opsp, struct nlattr **tb)
{
	struct net *net = sock_net(skb->sk);
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct fib_rule_hdr)))) {
		NL_SET_ERR_MSG(extack, "Invalid msg length");
		return -EINVAL;
	}
	auto *frh = static_cast<struct fib_rule_hdr *>(nlmsg_data(nlh));
	struct fib_rules_ops *ops = lookup_rules_ops(net, frh->family);
	if (!ops) {
		NL_SET_ERR_MSG(extack, "Rule family not supported");
		return -EAFNOSUPPORT;
	}
	int err = nlmsg_parse_deprecated(nlh, sizeof(*frh), tb, FRA_MAX, ops->policy ? ops->policy : fra_policy_table,
					 extack);
	if (err) {
		NL_SET_ERR_MSG(extack, "Error parsing msg");
		return err;
	}
	*opsp = ops;
	return 0;
}

int fib_nl_newrule(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[FRA_MAX + 1];
	struct fib_rules_ops *ops;
	int err = parse_request(skb, nlh, extack, &ops, tb);
	if (err)
		return err;
	auto *frh = static_cast<struct fib_rule_hdr *>(nlmsg_data(nlh));
	struct fib_rule *rule;
	err = nl2rule(skb, nlh, extack, ops, tb, &rule);
	if (err)
		return err;
	if ((nlh->nlmsg_flags & NLM_F_EXCL) && rule_find(ops, frh, tb, rule, tb[FRA_PRIORITY] != nullptr)) {
		kfree(rule);
		return -EEXIST;
	}
	if (ops->configure) {
		err = ops->configure(rule, skb, frh, tb, extack);
		if (err < 0) {
			kfree(rule);
			return err;
		}
	}
	struct fib_rule *r, *last = nullptr;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->pref > rule->pref)
			break;
		last = r;
	}
	// A goto whose target is a later rule of that preference.
	if (rule->action == FR_ACT_GOTO) {
		list_for_each_entry(r, &ops->rules_list, list) {
			if (r->pref == rule->target) {
				rule->ctarget = r;
				break;
			}
		}
		ops->nr_goto_rules++;
		if (!rule->ctarget) {
			rule->flags |= FIB_RULE_UNRESOLVED;
			ops->unresolved_rules++;
		}
	}
	if (last)
		list_add(&rule->list, &last->list);
	else
		list_add(&rule->list, &ops->rules_list);
	// Gotos that waited for this preference find it.
	if (ops->unresolved_rules) {
		list_for_each_entry(r, &ops->rules_list, list) {
			if (r->action == FR_ACT_GOTO && r->target == rule->pref && !r->ctarget) {
				r->ctarget = rule;
				r->flags &= ~FIB_RULE_UNRESOLVED;
				ops->unresolved_rules--;
			}
		}
	}
	call_rule_notifiers(net, FIB_EVENT_RULE_ADD, rule, ops, extack);
	notify_rule_change(RTM_NEWRULE, rule, ops, nlh, NETLINK_CB(skb).portid);
	if (ops->flush_cache)
		ops->flush_cache(ops);
	return 0;
}

int fib_nl_delrule(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[FRA_MAX + 1];
	struct fib_rules_ops *ops;
	int err = parse_request(skb, nlh, extack, &ops, tb);
	if (err)
		return err;
	auto *frh = static_cast<struct fib_rule_hdr *>(nlmsg_data(nlh));
	struct fib_rule *nlrule;
	// A goto's target need not be given to delete it.
	if (frh->action == FR_ACT_GOTO && !tb[FRA_GOTO]) {
		NL_SET_ERR_MSG(extack, "Missing goto target for action goto");
		return -EINVAL;
	}
	if (!frh->action)
		frh->action = FR_ACT_TO_TBL;
	err = nl2rule(skb, nlh, extack, ops, tb, &nlrule);
	if (err)
		return err;
	struct fib_rule *rule = rule_find(ops, frh, tb, nlrule, tb[FRA_PRIORITY] != nullptr);
	kfree(nlrule);
	if (!rule)
		return -ENOENT;
	if (rule->flags & FIB_RULE_PERMANENT)
		return -EPERM;
	if (ops->delete_rule) {
		err = ops->delete_rule(rule);
		if (err)
			return err;
	}
	list_del(&rule->list);
	if (rule->action == FR_ACT_GOTO) {
		ops->nr_goto_rules--;
		if (!rule->ctarget)
			ops->unresolved_rules--;
	}
	// Gotos to it look for another rule of its preference, else wait.
	struct fib_rule *r;
	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->ctarget != rule)
			continue;
		r->ctarget = nullptr;
		struct fib_rule *n;
		list_for_each_entry(n, &ops->rules_list, list) {
			if (n->pref == r->target) {
				r->ctarget = n;
				break;
			}
		}
		if (!r->ctarget) {
			r->flags |= FIB_RULE_UNRESOLVED;
			ops->unresolved_rules++;
		}
	}
	call_rule_notifiers(net, FIB_EVENT_RULE_DEL, rule, ops, nullptr);
	notify_rule_change(RTM_DELRULE, rule, ops, nlh, NETLINK_CB(skb).portid);
	fib_rule_put(rule);
	if (ops->flush_cache)
		ops->flush_cache(ops);
	return 0;
}

size_t rule_nlmsg_size(struct fib_rules_ops *ops, struct fib_rule *rule)
{
	size_t payload = NLMSG_ALIGN(sizeof(struct fib_rule_hdr)) + 2 * size_t(nla_total_size(IFNAMSIZ)) +
			 8 * size_t(nla_total_size(4)) + 3 * size_t(nla_total_size(1)) +
			 size_t(nla_total_size(sizeof(struct fib_rule_uid_range))) +
			 2 * size_t(nla_total_size(sizeof(struct fib_rule_port_range)));
	if (ops->nlmsg_payload)
		payload += ops->nlmsg_payload(rule);
	return payload;
}

int fill_rule(struct sk_buff *skb, struct fib_rule *rule, u32 pid, u32 seq, int type, int flags,
	      struct fib_rules_ops *ops)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct fib_rule_hdr), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *frh = static_cast<struct fib_rule_hdr *>(nlmsg_data(nlh));
	frh->family = u8(ops->family);
	frh->table = u8(rule->table < 256 ? rule->table : 252);
	frh->res1 = 0;
	frh->res2 = 0;
	frh->action = rule->action;
	frh->flags = rule->flags;
	if (nla_put_u32(skb, FRA_TABLE, rule->table) ||
	    nla_put_u32(skb, FRA_SUPPRESS_PREFIXLEN, u32(rule->suppress_prefixlen)) ||
	    nla_put_u8(skb, FRA_PROTOCOL, rule->proto))
		goto cancel;
	if (rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref))
		goto cancel;
	if (rule->iifname[0] && nla_put_string(skb, FRA_IIFNAME, rule->iifname))
		goto cancel;
	if (rule->oifname[0] && nla_put_string(skb, FRA_OIFNAME, rule->oifname))
		goto cancel;
	if (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark))
		goto cancel;
	if ((rule->mark_mask || rule->mark) && nla_put_u32(skb, FRA_FWMASK, rule->mark_mask))
		goto cancel;
	if (rule->target && nla_put_u32(skb, FRA_GOTO, rule->target))
		goto cancel;
	if (rule->suppress_ifgroup != -1 && nla_put_u32(skb, FRA_SUPPRESS_IFGROUP, u32(rule->suppress_ifgroup)))
		goto cancel;
	if (uid_range_set(&rule->uid_range) && nla_put(skb, FRA_UID_RANGE, sizeof rule->uid_range, &rule->uid_range))
		goto cancel;
	if (rule->ip_proto && nla_put_u8(skb, FRA_IP_PROTO, rule->ip_proto))
		goto cancel;
	if (port_range_set(&rule->sport_range) &&
	    nla_put(skb, FRA_SPORT_RANGE, sizeof rule->sport_range, &rule->sport_range))
		goto cancel;
	if (port_range_set(&rule->dport_range) &&
	    nla_put(skb, FRA_DPORT_RANGE, sizeof rule->dport_range, &rule->dport_range))
		goto cancel;
	if (ops->fill && ops->fill(rule, skb, frh) < 0)
		goto cancel;
	nlmsg_end(skb, nlh);
	return 0;
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void notify_rule_change(int event, struct fib_rule *rule, struct fib_rules_ops *ops, struct nlmsghdr *nlh, u32 pid)
{
	struct net *net = ops->fro_net;
	if (!net->rtnl)
		return;
	struct sk_buff *skb = nlmsg_new(unsigned(rule_nlmsg_size(ops, rule)), GFP_KERNEL);
	if (!skb) {
		rtnl_set_sk_err(net, u32(ops->nlgroup), ENOBUFS);
		return;
	}
	if (fill_rule(skb, rule, pid, nlh->nlmsg_seq, event, 0, ops) < 0) {
		kfree_skb(skb);
		rtnl_set_sk_err(net, u32(ops->nlgroup), EMSGSIZE);
		return;
	}
	rtnl_notify(skb, net, pid, u32(ops->nlgroup), nlh, GFP_KERNEL);
}

int dump_family(struct sk_buff *skb, struct netlink_callback *cb, struct fib_rules_ops *ops)
{
	int idx = 0;
	struct fib_rule *rule;
	list_for_each_entry(rule, &ops->rules_list, list) {
		if (idx++ < cb->args[1])
			continue;
		if (fill_rule(skb, rule, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, RTM_NEWRULE, NLM_F_MULTI,
			      ops) < 0) {
			cb->args[1] = idx - 1;
			return -1;
		}
	}
	cb->args[1] = idx;
	return 0;
}

int fib_nl_dumprule(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *nlh = cb->nlh;
	int family = static_cast<struct rtgenmsg *>(nlmsg_data(nlh))->rtgen_family;
	if (family != AF_UNSPEC) {
		struct fib_rules_ops *ops = lookup_rules_ops(net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		dump_family(skb, cb, ops);
		return int(skb->len);
	}
	int idx = 0;
	struct fib_rules_ops *ops;
	list_for_each_entry(ops, &rules_ops_list, list) {
		if (!net_eq(ops->fro_net, net))
			continue;
		if (idx < cb->args[0])
			goto skip;
		if (dump_family(skb, cb, ops) < 0)
			break;
		cb->args[1] = 0;
skip:
		idx++;
	}
	cb->args[0] = idx;
	return int(skb->len);
}

} // namespace

extern "C" {

struct fib_rules_ops *fib_rules_register(const struct fib_rules_ops *tmpl, struct net *net)
{
	auto *ops = static_cast<struct fib_rules_ops *>(kmemdup(tmpl, sizeof *tmpl, GFP_KERNEL));
	if (!ops)
		return static_cast<struct fib_rules_ops *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;
	if (!ops->rule_size)
		ops->rule_size = sizeof(struct fib_rule);
	ovrin::spin_lock_guard lock(rules_mod_lock);
	struct fib_rules_ops *o;
	list_for_each_entry(o, &rules_ops_list, list) {
		if (o->family == ops->family && net_eq(o->fro_net, net)) {
			kfree(ops);
			return static_cast<struct fib_rules_ops *>(ERR_PTR(-EEXIST));
		}
	}
	list_add_tail(&ops->list, &rules_ops_list);
	return ops;
}

void fib_rules_unregister(struct fib_rules_ops *ops)
{
	{
		ovrin::spin_lock_guard lock(rules_mod_lock);
		list_del(&ops->list);
	}
	struct fib_rule *rule, *tmp;
	list_for_each_entry_safe(rule, tmp, &ops->rules_list, list) {
		list_del(&rule->list);
		if (ops->delete_rule)
			ops->delete_rule(rule);
		fib_rule_put(rule);
	}
	kfree(ops);
}

int fib_rules_lookup(struct fib_rules_ops *ops, struct flowi *fl, int flags, struct fib_lookup_arg *arg)
{
	struct fib_rule *rule;
	int err;
	// A goto moves the walk itself: it goes on after the target.
	list_for_each_entry(rule, &ops->rules_list, list) {
jumped:
		if (!fib_rule_match(rule, ops, fl, flags))
			continue;
		if (rule->action == FR_ACT_GOTO) {
			struct fib_rule *target = rule->ctarget;
			if (!target)
				continue;
			rule = target;
			goto jumped;
		}
		if (rule->action == FR_ACT_NOP)
			continue;
		err = ops->action(rule, fl, flags, arg);
		if (!err && ops->suppress && ops->suppress(rule, flags, arg))
			continue;
		if (err != -EAGAIN) {
			if ((arg->flags & FIB_LOOKUP_NOREF) || refcount_inc_not_zero(&rule->refcnt)) {
				arg->rule = rule;
				return err;
			}
			break;
		}
	}
	return -ESRCH;
}

int fib_default_rule_add(struct fib_rules_ops *ops, u32 pref, u32 table, u32 flags)
{
	auto *r = static_cast<struct fib_rule *>(kzalloc(size_t(ops->rule_size), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	refcount_set(&r->refcnt, 1);
	r->action = FR_ACT_TO_TBL;
	r->pref = pref;
	r->table = table;
	r->flags = flags;
	r->proto = RTPROT_KERNEL;
	r->fr_net = ops->fro_net;
	r->uid_range = {0, ~0u};
	r->suppress_prefixlen = -1;
	r->suppress_ifgroup = -1;
	// The last rule of its preference, kept in order.
	struct fib_rule *pos, *last = nullptr;
	list_for_each_entry(pos, &ops->rules_list, list) {
		if (pos->pref > pref)
			break;
		last = pos;
	}
	if (last)
		list_add(&r->list, &last->list);
	else
		list_add(&r->list, &ops->rules_list);
	return 0;
}

bool fib_rule_matchall(const struct fib_rule *rule)
{
	if (rule->iifindex || rule->oifindex || rule->mark || rule->flags || rule->suppress_ifgroup != -1 ||
	    rule->suppress_prefixlen != -1 || rule->l3mdev || rule->ip_proto)
		return false;
	if (uid_range_set(&rule->uid_range))
		return false;
	if (port_range_set(&rule->sport_range) || port_range_set(&rule->dport_range))
		return false;
	return true;
}

int fib_rules_dump(struct net *net, struct notifier_block *nb, int family, struct netlink_ext_ack *extack)
{
	struct fib_rules_ops *ops = lookup_rules_ops(net, family);
	if (!ops)
		return -EAFNOSUPPORT;
	struct fib_rule *rule;
	list_for_each_entry(rule, &ops->rules_list, list) {
		struct fib_rule_notifier_info info = {};
		info.info.family = family;
		info.info.extack = extack;
		info.rule = rule;
		int err = call_fib_notifier(nb, FIB_EVENT_RULE_ADD, &info.info);
		if (err)
			return err;
	}
	return 0;
}

unsigned int fib_rules_seq_read(struct net *net, int family)
{
	ASSERT_RTNL();
	struct fib_rules_ops *ops = lookup_rules_ops(net, family);
	return ops ? ops->fib_rules_seq : 0;
}

int fib_rules_init(void)
{
	if (fib_rules_ready)
		return 0;
	int err = rtnetlink_init();
	if (err)
		return err;
	rtnl_register(PF_UNSPEC, RTM_NEWRULE, fib_nl_newrule, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELRULE, fib_nl_delrule, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETRULE, nullptr, fib_nl_dumprule, 0);
	fib_rules_ready = true;
	return 0;
}

} // extern "C"

namespace {

int __init fib_rules_initcall(void)
{
	return fib_rules_init();
}
subsys_initcall(fib_rules_initcall);

} // namespace
