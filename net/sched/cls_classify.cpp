// What happens to a packet at a filter list: the classification loop
// with its restart limit, qdisc events that run a shared block, and the
// action lists filter elements carry.
#include <ovrin/act_api.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/module.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/tc_act_records.h>
#include <uapi/ovrin/if_ether.h>

namespace {

// Restarts allowed in one classification; the next one drops.
constexpr int RECLASSIFY_LIMIT = 16;

// The packet path's warnings share one limit, set on first use (no
// initialised data).
constinit struct ratelimit_state tc_warn_state;

void qevent_head_change(struct tcf_proto *tp_head, void *priv)
{
	WRITE_ONCE(*static_cast<struct tcf_proto **>(priv), tp_head);
}

} // namespace

bool tcf_warn_ratelimit(void)
{
	if (!READ_ONCE(tc_warn_state.interval)) {
		tc_warn_state.burst = DEFAULT_RATELIMIT_BURST;
		WRITE_ONCE(tc_warn_state.interval, DEFAULT_RATELIMIT_INTERVAL);
	}
	return __ratelimit(&tc_warn_state);
}

int tcf_classify(struct sk_buff *skb, const struct tcf_proto *tp, struct tcf_result *res, bool compat_mode)
{
	const struct tcf_proto *orig_tp = tp;
	const struct tcf_proto *first_tp;
	int limit = 0;
	__be16 protocol = skb->vlan_present ? skb->vlan_proto : skb->protocol;
reclassify:
	for (; tp; tp = READ_ONCE(tp->next)) {
		if (tp->protocol != protocol && tp->protocol != htons(ETH_P_ALL))
			continue;
		int err = tp->classify(skb, tp, res);
		if (unlikely(err == TC_ACT_RESTART && !compat_mode)) {
			first_tp = orig_tp;
			goto reset;
		}
		if (unlikely(TC_ACT_EXT_CMP(err, TC_ACT_CHAIN))) {
			first_tp = res->goto_tp;
			goto reset;
		}
		if (err >= 0)
			return err;
	}
	return TC_ACT_NONE;
reset:
	if (unlikely(limit++ >= RECLASSIFY_LIMIT)) {
		if (tcf_warn_ratelimit())
			pr_notice("%u: reclassify loop, rule prio %u, protocol %02x\n", tp->chain->block->index,
				  tp->prio >> 16, unsigned(ntohs(tp->protocol)));
		return TC_ACT_DROP;
	}
	tp = first_tp;
	goto reclassify;
}
EXPORT_SYMBOL(tcf_classify);

int tcf_classify_ingress(struct sk_buff *skb, const struct tcf_block *, const struct tcf_proto *tp,
			 struct tcf_result *res, bool compat_mode)
{
	return tcf_classify(skb, tp, res, compat_mode);
}
EXPORT_SYMBOL(tcf_classify_ingress);

// ---------------------------------------------------------------------
// Qdisc events.

int tcf_qevent_init(struct tcf_qevent *qe, struct Qdisc *sch, enum flow_block_binder_type binder_type,
		    struct nlattr *block_index_attr, struct netlink_ext_ack *extack)
{
	if (!block_index_attr)
		return 0;
	u32 block_index = nla_get_u32(block_index_attr);
	if (!block_index) {
		NL_SET_ERR_MSG(extack, "Block number may not be zero");
		return -EINVAL;
	}
	qe->info.binder_type = binder_type;
	qe->info.chain_head_change = qevent_head_change;
	qe->info.chain_head_change_priv = &qe->filter_chain;
	qe->info.block_index = block_index;
	return tcf_block_get_ext(&qe->block, sch, &qe->info, extack);
}
EXPORT_SYMBOL(tcf_qevent_init);

void tcf_qevent_destroy(struct tcf_qevent *qe, struct Qdisc *sch)
{
	if (qe->info.block_index)
		tcf_block_put_ext(qe->block, sch, &qe->info);
}
EXPORT_SYMBOL(tcf_qevent_destroy);

int tcf_qevent_validate_change(struct tcf_qevent *qe, struct nlattr *block_index_attr, struct netlink_ext_ack *extack)
{
	if (!block_index_attr)
		return 0;
	u32 block_index = nla_get_u32(block_index_attr);
	if (!block_index) {
		NL_SET_ERR_MSG(extack, "Block number may not be zero");
		return -EINVAL;
	}
	if (block_index != qe->info.block_index) {
		NL_SET_ERR_MSG(extack, "Change of blocks is not supported");
		return -EINVAL;
	}
	return 0;
}
EXPORT_SYMBOL(tcf_qevent_validate_change);

struct sk_buff *tcf_qevent_handle(struct tcf_qevent *qe, struct Qdisc *sch, struct sk_buff *skb,
				  struct sk_buff **to_free, int *ret)
{
	if (!qe->info.block_index)
		return skb;
	struct tcf_result cl_res;
	switch (tcf_classify(skb, READ_ONCE(qe->filter_chain), &cl_res, false)) {
	case TC_ACT_DROP:
		qdisc_drop(skb, sch, to_free);
		*ret = __NET_XMIT_BYPASS;
		return nullptr;
	case TC_ACT_CONSUMED:
	case TC_ACT_HELD:
	case TC_ACT_TO_HOST:
		skb->next = *to_free;
		*to_free = skb;
		*ret = __NET_XMIT_STOLEN;
		return nullptr;
	case TC_ACT_REDIRECTED:
		skb_do_redirect(skb);
		*ret = __NET_XMIT_STOLEN;
		return nullptr;
	default:
		return skb;
	}
}
EXPORT_SYMBOL(tcf_qevent_handle);

int tcf_qevent_dump(struct sk_buff *skb, int attr_name, struct tcf_qevent *qe)
{
	if (!qe->info.block_index)
		return 0;
	return nla_put_u32(skb, attr_name, qe->info.block_index);
}
EXPORT_SYMBOL(tcf_qevent_dump);

// ---------------------------------------------------------------------
// Filter extensions.

int tcf_exts_init(struct tcf_exts *exts, struct net *net, int action, int police)
{
	exts->type = 0;
	exts->nr_actions = 0;
	exts->net = net;
	exts->action = action;
	exts->police = police;
	exts->actions =
		static_cast<struct tc_action **>(kcalloc(TC_ACTIONS_MAX, sizeof(struct tc_action *), GFP_KERNEL));
	return exts->actions ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(tcf_exts_init);

int tcf_exts_validate(struct net *net, struct tcf_proto *tp, struct nlattr **tb, struct nlattr *rate_tlv,
		      struct tcf_exts *exts, bool ovr, bool rtnl_held, struct netlink_ext_ack *extack)
{
	int init_res[TCA_ACT_MAX_PRIO] = {};
	if (exts->police && tb[exts->police]) {
		static char police[] = "police";
		const struct tc_action_ops *a_o = tc_action_load_ops(police, tb[exts->police], rtnl_held, extack);
		if (IS_ERR(a_o))
			return int(PTR_ERR(a_o));
		struct tc_action *act = tcf_action_init_1(net, tp, tb[exts->police], rate_tlv, police, ovr, 1, a_o,
							  init_res, rtnl_held, extack);
		module_put(a_o->owner);
		if (IS_ERR(act))
			return int(PTR_ERR(act));
		act->type = exts->type = TC_EXTS_OLD_COMPAT;
		exts->actions[0] = act;
		exts->nr_actions = 1;
		tcf_idr_insert_many(exts->actions);
	} else if (exts->action && tb[exts->action]) {
		size_t attr_size = 0;
		int err = tcf_action_init(net, tp, tb[exts->action], rate_tlv, nullptr, ovr, 1, exts->actions, init_res,
					  &attr_size, rtnl_held, extack);
		if (err < 0)
			return err;
		exts->nr_actions = err;
	}
	return 0;
}
EXPORT_SYMBOL(tcf_exts_validate);

void tcf_exts_destroy(struct tcf_exts *exts)
{
	if (exts->actions) {
		tcf_action_destroy(exts->actions, 1);
		kfree(exts->actions);
		exts->actions = nullptr;
	}
	exts->nr_actions = 0;
}
EXPORT_SYMBOL(tcf_exts_destroy);

void tcf_exts_change(struct tcf_exts *dst, struct tcf_exts *src)
{
	struct tcf_exts old = *dst;
	*dst = *src;
	tcf_exts_destroy(&old);
}
EXPORT_SYMBOL(tcf_exts_change);

namespace {

int exts_dump(struct sk_buff *skb, struct tcf_exts *exts, bool terse)
{
	if (!exts->action || !exts->nr_actions)
		return 0;
	struct nlattr *nest = nullptr;
	if (exts->type != TC_EXTS_OLD_COMPAT) {
		nest = nla_nest_start_noflag(skb, exts->action);
		if (!nest || tcf_action_dump(skb, exts->actions, 0, 0, terse) < 0)
			goto fail;
		nla_nest_end(skb, nest);
	} else if (exts->police && !terse) {
		nest = nla_nest_start_noflag(skb, exts->police);
		if (!nest || !exts->actions[0] || tcf_action_dump_old(skb, exts->actions[0], 0, 0) < 0)
			goto fail;
		nla_nest_end(skb, nest);
	}
	return 0;
fail:
	if (nest)
		nla_nest_cancel(skb, nest);
	return -1;
}

} // namespace

int tcf_exts_dump(struct sk_buff *skb, struct tcf_exts *exts)
{
	return exts_dump(skb, exts, false);
}
EXPORT_SYMBOL(tcf_exts_dump);

int tcf_exts_terse_dump(struct sk_buff *skb, struct tcf_exts *exts)
{
	return exts_dump(skb, exts, true);
}
EXPORT_SYMBOL(tcf_exts_terse_dump);

int tcf_exts_dump_stats(struct sk_buff *skb, struct tcf_exts *exts)
{
	struct tc_action *a = exts->actions ? exts->actions[0] : nullptr;
	if (a && tcf_action_copy_stats(skb, a, 1) < 0)
		return -1;
	return 0;
}
EXPORT_SYMBOL(tcf_exts_dump_stats);

int tcf_exts_num_actions(struct tcf_exts *exts)
{
	int n = 0;
	for (int i = 0; i < exts->nr_actions; i++) {
		const struct tc_action *a = exts->actions[i];
		// A header-editing action stands for one hardware action per key.
		n += a->ops->id == TCA_ID_PEDIT ? container_of(a, const struct tcf_pedit, common)->tcfp_nkeys : 1;
	}
	return n;
}
EXPORT_SYMBOL(tcf_exts_num_actions);

int tcf_exts_exec(struct sk_buff *skb, struct tcf_exts *exts, struct tcf_result *res)
{
	if (exts->nr_actions)
		return tcf_action_exec(skb, exts->actions, exts->nr_actions, res);
	return TC_ACT_ACCEPT;
}
EXPORT_SYMBOL(tcf_exts_exec);
