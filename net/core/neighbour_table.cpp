// Neighbour-table messages ("ip ntable"): RTM_GETNEIGHTBL dumps each
// table (its thresholds, collection interval, make-up and default
// parameter set) and the parameter sets of the sender's namespace's
// devices; RTM_SETNEIGHTBL changes one set's values as its settings files
// would, and the table's own thresholds from the initial namespace only
// (the tables serve every namespace).  The engine keeps no counters, so
// no message carries NDTA_STATS.
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/neighbour.h>

#include "neighbour_internal.h"

namespace {

using ovrin::pol;
using ovrin::policy_table;

// How a set's value travels: a count, bytes, packets of the unresolved
// queue's unit, or milliseconds.
enum class unit : u8 { count, packets, ms };

struct parm_attr {
	u8 attr;
	u8 var;
	unit how;
};

constexpr parm_attr parm_attrs[] = {
	{NDTPA_QUEUE_LENBYTES, NEIGH_VAR_QUEUE_LEN_BYTES, unit::count},
	{NDTPA_QUEUE_LEN, NEIGH_VAR_QUEUE_LEN_BYTES, unit::packets},
	{NDTPA_PROXY_QLEN, NEIGH_VAR_PROXY_QLEN, unit::count},
	{NDTPA_APP_PROBES, NEIGH_VAR_APP_PROBES, unit::count},
	{NDTPA_UCAST_PROBES, NEIGH_VAR_UCAST_PROBES, unit::count},
	{NDTPA_MCAST_PROBES, NEIGH_VAR_MCAST_PROBES, unit::count},
	{NDTPA_MCAST_REPROBES, NEIGH_VAR_MCAST_REPROBES, unit::count},
	{NDTPA_BASE_REACHABLE_TIME, NEIGH_VAR_BASE_REACHABLE_TIME, unit::ms},
	{NDTPA_GC_STALETIME, NEIGH_VAR_GC_STALETIME, unit::ms},
	{NDTPA_DELAY_PROBE_TIME, NEIGH_VAR_DELAY_PROBE_TIME, unit::ms},
	{NDTPA_RETRANS_TIME, NEIGH_VAR_RETRANS_TIME, unit::ms},
	{NDTPA_ANYCAST_DELAY, NEIGH_VAR_ANYCAST_DELAY, unit::ms},
	{NDTPA_PROXY_DELAY, NEIGH_VAR_PROXY_DELAY, unit::ms},
	{NDTPA_LOCKTIME, NEIGH_VAR_LOCKTIME, unit::ms},
};

constexpr policy_table<NDTA_MAX + 1> make_ndta_policy()
{
	policy_table<NDTA_MAX + 1> t = {};
	t.p[NDTA_NAME] = pol(NLA_STRING);
	t.p[NDTA_THRESH1] = pol(NLA_U32);
	t.p[NDTA_THRESH2] = pol(NLA_U32);
	t.p[NDTA_THRESH3] = pol(NLA_U32);
	t.p[NDTA_GC_INTERVAL] = pol(NLA_U64);
	t.p[NDTA_PARMS] = pol(NLA_NESTED);
	return t;
}

constexpr policy_table<NDTPA_MAX + 1> make_ndtpa_policy()
{
	policy_table<NDTPA_MAX + 1> t = {};
	t.p[NDTPA_IFINDEX] = pol(NLA_U32);
	for (const parm_attr &a : parm_attrs)
		t.p[a.attr] = pol(a.how == unit::ms ? NLA_U64 : NLA_U32);
	return t;
}

constexpr policy_table<NDTA_MAX + 1> ndta_policy = make_ndta_policy();
constexpr policy_table<NDTPA_MAX + 1> ndtpa_policy = make_ndtpa_policy();

// Milliseconds of an attribute as jiffies (past what a word holds: the
// most it holds).
u64 ms_attr(const struct nlattr *a)
{
	u64 ms = nla_get_u64(a);
	return msecs_to_jiffies(ms > UINT_MAX ? UINT_MAX : unsigned(ms));
}

int int_attr(const struct nlattr *a)
{
	u32 v = nla_get_u32(a);
	return v > u32(INT_MAX) ? INT_MAX : int(v);
}

u32 msecs_ago(unsigned long then)
{
	return jiffies_to_msecs(jiffies - then);
}

// A set's values (its device's index first, when it has one), under the
// table's lock.
int fill_parms(struct sk_buff *skb, const struct neigh_parms *p)
{
	struct nlattr *nest = nla_nest_start_noflag(skb, NDTA_PARMS);
	if (!nest)
		return -ENOBUFS;
	if ((p->dev && nla_put_u32(skb, NDTPA_IFINDEX, u32(p->dev->ifindex))) ||
	    nla_put_u32(skb, NDTPA_REFCNT, refcount_read(&p->refcnt)) ||
	    nla_put_msecs(skb, NDTPA_REACHABLE_TIME, unsigned(p->reachable_time), NDTPA_PAD))
		goto cancel;
	for (const parm_attr &a : parm_attrs) {
		int v = p->data[a.var];
		int err = a.how == unit::ms
				  ? nla_put_msecs(skb, a.attr, unsigned(v), NDTPA_PAD)
				  : nla_put_u32(skb, a.attr,
						u32(a.how == unit::packets ? v / int(NEIGH_UNRES_QLEN_UNIT) : v));
		if (err)
			goto cancel;
	}
	return nla_nest_end(skb, nest);
cancel:
	nla_nest_cancel(skb, nest);
	return -EMSGSIZE;
}

// One message: the table's own part with its default set, or (p not the
// default) a device's set.
int fill_table(struct sk_buff *skb, struct neigh_table *tbl, const struct neigh_parms *p, u32 pid, u32 seq)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, RTM_NEWNEIGHTBL, sizeof(struct ndtmsg), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	auto *ndtm = static_cast<struct ndtmsg *>(nlmsg_data(nlh));
	*ndtm = {};
	ndtm->ndtm_family = u8(tbl->family);
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	if (nla_put_string(skb, NDTA_NAME, tbl->id))
		goto cancel;
	if (p == &tbl->parms) {
		struct ndt_config c = {};
		c.ndtc_key_len = u16(tbl->key_len);
		c.ndtc_entry_size = u16(tbl->entry_size);
		c.ndtc_entries = u32(atomic_read(&tbl->entries));
		c.ndtc_last_flush = msecs_ago(tbl->last_flush);
		c.ndtc_last_rand = msecs_ago(tbl->last_rand);
		c.ndtc_hash_rnd = tbl->hash_rnd;
		c.ndtc_hash_mask = NEIGH_HASH_BUCKETS - 1;
		c.ndtc_proxy_qlen = tbl->proxy_queue.qlen;
		if (nla_put_msecs(skb, NDTA_GC_INTERVAL, unsigned(tbl->gc_interval), NDTA_PAD) ||
		    nla_put_u32(skb, NDTA_THRESH1, u32(tbl->gc_thresh1)) ||
		    nla_put_u32(skb, NDTA_THRESH2, u32(tbl->gc_thresh2)) ||
		    nla_put_u32(skb, NDTA_THRESH3, u32(tbl->gc_thresh3)) || nla_put(skb, NDTA_CONFIG, sizeof c, &c))
			goto cancel;
	}
	if (fill_parms(skb, p) < 0)
		goto cancel;
	nlmsg_end(skb, nlh);
	return 0;
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// The set of the namespace's device with that index (0: the table's own,
// which only the initial namespace has); null if none.
struct neigh_parms *find_parms(struct neigh_table *tbl, struct net *net, int ifindex)
{
	struct neigh_parms *p;
	list_for_each_entry(p, &tbl->parms_list, list) {
		if (net_eq(p->net, net) && (p->dev ? p->dev->ifindex : 0) == ifindex && !p->dead)
			return p;
	}
	return nullptr;
}

// The values of NDTA_PARMS into vals (INT_MIN: not given), all checked.
int parse_parms(const struct nlattr *nest, int &ifindex, int (&vals)[NEIGH_VAR_DATA_MAX],
		struct netlink_ext_ack *extack)
{
	struct nlattr *tb[NDTPA_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, NDTPA_MAX, nest, ndtpa_policy.p, extack);
	if (err < 0)
		return err;
	ifindex = tb[NDTPA_IFINDEX] ? int(nla_get_u32(tb[NDTPA_IFINDEX])) : 0;
	for (int &v : vals)
		v = INT_MIN;
	for (const parm_attr &a : parm_attrs) {
		if (!tb[a.attr])
			continue;
		u64 v = a.how == unit::ms ? ms_attr(tb[a.attr]) : nla_get_u32(tb[a.attr]);
		if (a.how == unit::packets)
			v *= NEIGH_UNRES_QLEN_UNIT;
		if (v > INT_MAX) {
			NL_SET_ERR_MSG_ATTR(extack, tb[a.attr], "Value out of range");
			return -EINVAL;
		}
		vals[a.var] = int(v);
	}
	return 0;
}

} // namespace

int neightbl_dump_info(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *req = cb->nlh;
	int family = req->nlmsg_len >= unsigned(nlmsg_msg_size(sizeof(struct ndtmsg)))
			     ? static_cast<const struct ndtmsg *>(nlmsg_data(req))->ndtm_family
			     : AF_UNSPEC;
	// args[0]: the table to go on with; args[1]: its messages sent.
	for (int t = int(cb->args[0]); t < NEIGH_NR_TABLES; t++, cb->args[1] = 0) {
		struct neigh_table *tbl = neigh_table_at(t);
		if (!tbl || (family && tbl->family != family)) {
			cb->args[0] = t + 1;
			continue;
		}
		long idx = 0;
		struct neigh_parms *p;
		list_for_each_entry(p, &tbl->parms_list, list) {
			// The table's own part, then the sets of this namespace's
			// listed devices.
			if (p != &tbl->parms &&
			    (!net_eq(p->net, net) || p->dead || !p->dev || p->dev->reg_state != NETREG_REGISTERED))
				continue;
			if (idx++ < cb->args[1])
				continue;
			if (fill_table(skb, tbl, p, NETLINK_CB(cb->skb).portid, req->nlmsg_seq) < 0)
				return int(skb->len);
			cb->args[1] = idx;
		}
		cb->args[0] = t + 1;
	}
	return int(skb->len);
}

int neightbl_set(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NDTA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ndtmsg), tb, NDTA_MAX, ndta_policy.p, extack);
	if (err < 0)
		return err;
	if (!tb[NDTA_NAME]) {
		NL_SET_ERR_MSG(extack, "No table named");
		return -EINVAL;
	}
	int family = static_cast<const struct ndtmsg *>(nlmsg_data(nlh))->ndtm_family;
	struct neigh_table *tbl = nullptr;
	for (int t = 0; t < NEIGH_NR_TABLES && !tbl; t++) {
		struct neigh_table *cand = neigh_table_at(t);
		if (cand && (!family || cand->family == family) && !nla_strcmp(tb[NDTA_NAME], cand->id))
			tbl = cand;
	}
	if (!tbl) {
		NL_SET_ERR_MSG_ATTR(extack, tb[NDTA_NAME], "No such table");
		return -ENOENT;
	}
	bool table_wide = tb[NDTA_THRESH1] || tb[NDTA_THRESH2] || tb[NDTA_THRESH3] || tb[NDTA_GC_INTERVAL];
	if (table_wide && !net_eq(net, &init_net)) {
		NL_SET_ERR_MSG(extack, "A table's thresholds are the initial namespace's to set");
		return -EPERM;
	}
	int ifindex = 0;
	int vals[NEIGH_VAR_DATA_MAX];
	if (tb[NDTA_PARMS]) {
		err = parse_parms(tb[NDTA_PARMS], ifindex, vals, extack);
		if (err < 0)
			return err;
	}
	u64 gc = tb[NDTA_GC_INTERVAL] ? ms_attr(tb[NDTA_GC_INTERVAL]) : 0;
	if (gc > INT_MAX) {
		NL_SET_ERR_MSG(extack, "Collection interval out of range");
		return -EINVAL;
	}
	// The set is looked up, then changed, under the routing-netlink lock:
	// its device cannot go meanwhile.
	struct neigh_parms *p = nullptr;
	if (tb[NDTA_PARMS]) {
		{
			ovrin::spin_lock_irqsave_guard lock(tbl->lock);
			p = find_parms(tbl, net, ifindex);
		}
		if (!p) {
			NL_SET_ERR_MSG(extack, "No such parameter set");
			return -ENOENT;
		}
	}
	// Checked: nothing below fails.
	if (p) {
		for (int var = 0; var < NEIGH_VAR_DATA_MAX; var++) {
			if (vals[var] != INT_MIN)
				neigh_parms_set(p, var, vals[var]);
		}
	}
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	if (tb[NDTA_THRESH1])
		tbl->gc_thresh1 = int_attr(tb[NDTA_THRESH1]);
	if (tb[NDTA_THRESH2])
		tbl->gc_thresh2 = int_attr(tb[NDTA_THRESH2]);
	if (tb[NDTA_THRESH3])
		tbl->gc_thresh3 = int_attr(tb[NDTA_THRESH3]);
	if (tb[NDTA_GC_INTERVAL])
		tbl->gc_interval = int(gc);
	return 0;
}
