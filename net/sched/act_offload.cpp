// A filter's actions as the entries of a flow rule that a hardware
// driver reads (see tc_setup_flow_action in <ovrin/pkt_cls.h>), and
// letting go of what the entries hold: cookie copies, device references,
// tunnel copies, sample groups and gate schedules.
#include <ovrin/pkt_cls.h>

#include <ovrin/bug.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/math64.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tc_act_records.h>
#include <ovrin/time64.h>

namespace {

// Whether the warning for an unknown statistics type was given (zero
// data, not a once-section flag).
constinit bool hw_stats_warned;

template <class T>
const T *record(const struct tc_action *act)
{
	return container_of(act, const T, common);
}

// One entry per key, from the current one on; j ends past the last.
int setup_pedit(struct flow_action *flow_action, unsigned int *j, const struct tc_action *act,
		enum flow_action_hw_stats hw_stats)
{
	const auto *p = record<struct tcf_pedit>(act);
	if (!p->tcfp_keys_ex)
		return -EOPNOTSUPP;
	for (unsigned int k = 0; k < p->tcfp_nkeys; k++) {
		struct flow_action_entry *entry = &flow_action->entries[*j];
		switch (p->tcfp_keys_ex[k].cmd) {
		case TCA_PEDIT_KEY_EX_CMD_SET:
			entry->id = FLOW_ACTION_MANGLE;
			break;
		case TCA_PEDIT_KEY_EX_CMD_ADD:
			entry->id = FLOW_ACTION_ADD;
			break;
		default:
			return -EOPNOTSUPP;
		}
		entry->hw_stats = hw_stats;
		entry->mangle.htype = static_cast<enum flow_action_mangle_base>(p->tcfp_keys_ex[k].htype);
		entry->mangle.mask = p->tcfp_keys[k].mask;
		entry->mangle.val = p->tcfp_keys[k].val;
		entry->mangle.offset = p->tcfp_keys[k].off;
		(*j)++;
	}
	return 0;
}

int setup_gate(struct flow_action_entry *entry, const struct tc_action *act)
{
	const struct tcf_gate_params &p = record<struct tcf_gate>(act)->param;
	entry->id = FLOW_ACTION_GATE;
	entry->gate.index = act->tcfa_index;
	entry->gate.prio = p.tcfg_priority;
	entry->gate.basetime = p.tcfg_basetime;
	entry->gate.cycletime = p.tcfg_cycletime;
	entry->gate.cycletimeext = p.tcfg_cycletime_ext;
	entry->gate.num_entries = p.num_entries;
	auto *arr = static_cast<struct action_gate_entry *>(
		kcalloc(p.num_entries, sizeof(struct action_gate_entry), GFP_ATOMIC));
	if (!arr)
		return -EINVAL;
	entry->gate.entries = arr;
	entry->destructor = tcf_gate_entry_destructor;
	entry->destructor_priv = arr;
	u32 n = 0;
	const struct tcfg_gate_entry *e;
	list_for_each_entry(e, &p.entries, list) {
		if (n == p.num_entries)
			return -EINVAL;
		arr[n].gate_state = e->gate_state;
		arr[n].interval = e->interval;
		arr[n].ipv = e->ipv;
		arr[n].maxoctets = e->maxoctets;
		n++;
	}
	return n == p.num_entries ? 0 : -EINVAL;
}

int setup_tunnel_encap(struct flow_action_entry *entry, const struct tc_action *act)
{
	const struct metadata_dst *md = record<struct tcf_tunnel_key>(act)->params->tcft_enc_metadata;
	if (!md)
		return -ENOMEM;
	// The options follow the tunnel's record; the copy keeps them so.
	const struct ip_tunnel_info *info = &md->u.tun_info;
	void *copy = kmemdup(info, sizeof *info + info->options_len, GFP_ATOMIC);
	if (!copy)
		return -ENOMEM;
	entry->id = FLOW_ACTION_TUNNEL_ENCAP;
	entry->tunnel = static_cast<const struct ip_tunnel_info *>(copy);
	entry->destructor = tcf_tunnel_encap_put_tunnel;
	entry->destructor_priv = copy;
	return 0;
}

// The current entry (or, for a header edit, the entries) for act, under
// its lock.  j moves past what was filled.
int setup_one(struct flow_action *flow_action, unsigned int *j, struct tc_action *act)
{
	// A header edit without keys has no entry in the rule's count: it
	// must not take one (for its cookie) that is not there.
	if (act->ops->id == TCA_ID_PEDIT && !record<struct tcf_pedit>(act)->tcfp_nkeys)
		return 0;
	struct flow_action_entry *entry = &flow_action->entries[*j];
	if (act->act_cookie) {
		entry->cookie = flow_action_cookie_create(act->act_cookie->data, act->act_cookie->len, GFP_ATOMIC);
		if (!entry->cookie)
			return -ENOMEM;
	}
	entry->hw_stats = tc_act_hw_stats(act->hw_stats);
	const int verdict = act->tcfa_action;
	int err = 0;
	switch (act->ops->id) {
	case TCA_ID_GACT:
		if (verdict == TC_ACT_ACCEPT)
			entry->id = FLOW_ACTION_ACCEPT;
		else if (verdict == TC_ACT_DROP)
			entry->id = FLOW_ACTION_DROP;
		else if (verdict == TC_ACT_TO_HOST)
			entry->id = FLOW_ACTION_TRAP;
		else if (TC_ACT_EXT_CMP(verdict, TC_ACT_CHAIN)) {
			entry->id = FLOW_ACTION_GOTO;
			entry->chain_index = u32(verdict) & TC_ACT_EXT_VAL_MASK;
		} else
			return -EOPNOTSUPP;
		break;
	case TCA_ID_MIRRED: {
		static constexpr enum flow_action_id ids[] = {FLOW_ACTION_REDIRECT, FLOW_ACTION_MIRRED,
							      FLOW_ACTION_REDIRECT_INGRESS, FLOW_ACTION_MIRRED_INGRESS};
		const int eaction = record<struct tcf_mirred>(act)->tcfm_eaction;
		if (eaction < TCA_EGRESS_REDIR || eaction > TCA_INGRESS_MIRROR)
			return -EOPNOTSUPP;
		entry->id = ids[eaction - TCA_EGRESS_REDIR];
		// A device that went is an entry without one.
		entry->dev = act->ops->get_dev ? act->ops->get_dev(act, &entry->destructor) : nullptr;
		if (entry->dev)
			entry->destructor_priv = entry->dev;
		break;
	}
	case TCA_ID_VLAN: {
		const struct tcf_vlan_params *p = record<struct tcf_vlan>(act)->vlan_p;
		if (p->tcfv_action == TCA_VLAN_ACT_POP) {
			entry->id = FLOW_ACTION_VLAN_POP;
			break;
		}
		if (p->tcfv_action == TCA_VLAN_ACT_PUSH)
			entry->id = FLOW_ACTION_VLAN_PUSH;
		else if (p->tcfv_action == TCA_VLAN_ACT_MODIFY)
			entry->id = FLOW_ACTION_VLAN_MANGLE;
		else
			return -EOPNOTSUPP;
		entry->vlan.vid = p->tcfv_push_vid;
		entry->vlan.proto = p->tcfv_push_proto;
		entry->vlan.prio = p->tcfv_push_prio;
		break;
	}
	case TCA_ID_TUNNEL_KEY: {
		const int action = record<struct tcf_tunnel_key>(act)->params->tcft_action;
		if (action == TCA_TUNNEL_KEY_ACT_SET)
			err = setup_tunnel_encap(entry, act);
		else if (action == TCA_TUNNEL_KEY_ACT_RELEASE)
			entry->id = FLOW_ACTION_TUNNEL_DECAP;
		else
			err = -EOPNOTSUPP;
		break;
	}
	case TCA_ID_PEDIT:
		// Advances j itself, once per key.
		return setup_pedit(flow_action, j, act, entry->hw_stats);
	case TCA_ID_CSUM:
		entry->id = FLOW_ACTION_CSUM;
		entry->csum_flags = record<struct tcf_csum>(act)->params->update_flags;
		break;
	case TCA_ID_SKBEDIT: {
		// One field only: hardware sets no combination.
		const struct tcf_skbedit_params *p = record<struct tcf_skbedit>(act)->params;
		if (p->flags == SKBEDIT_F_MARK) {
			entry->id = FLOW_ACTION_MARK;
			entry->mark = p->mark;
		} else if (p->flags == SKBEDIT_F_PTYPE) {
			entry->id = FLOW_ACTION_PTYPE;
			entry->ptype = p->ptype;
		} else if (p->flags == SKBEDIT_F_PRIORITY) {
			entry->id = FLOW_ACTION_PRIORITY;
			entry->priority = p->priority;
		} else
			return -EOPNOTSUPP;
		break;
	}
	case TCA_ID_SAMPLE: {
		const auto *s = record<struct tcf_sample>(act);
		entry->id = FLOW_ACTION_SAMPLE;
		entry->sample.trunc_size = s->trunc_size;
		entry->sample.truncate = s->truncate;
		entry->sample.rate = s->rate;
		entry->sample.psample_group =
			act->ops->get_psample_group ? act->ops->get_psample_group(act, &entry->destructor) : nullptr;
		entry->destructor_priv = entry->sample.psample_group;
		break;
	}
	case TCA_ID_POLICE: {
		const struct tcf_police_params *p = record<struct tcf_police>(act)->params;
		entry->id = FLOW_ACTION_POLICE;
		// Nanoseconds at the rate, as bytes.
		entry->police.burst = u32(div64_u64(u64(p->tcfp_burst) * p->rate.rate_bytes_ps, NSEC_PER_SEC));
		entry->police.rate_bytes_ps = p->rate.rate_bytes_ps;
		entry->police.mtu = p->tcfp_mtu;
		entry->police.index = act->tcfa_index;
		break;
	}
	case TCA_ID_CT: {
		const struct tcf_ct_params *p = record<struct tcf_ct>(act)->params;
		entry->id = FLOW_ACTION_CT;
		entry->ct.action = p->ct_action;
		entry->ct.zone = p->zone;
		entry->ct.flow_table = p->nf_ft;
		break;
	}
	case TCA_ID_MPLS: {
		const struct tcf_mpls_params *p = record<struct tcf_mpls>(act)->mpls_p;
		switch (p->tcfm_action) {
		case TCA_MPLS_ACT_PUSH:
			entry->id = FLOW_ACTION_MPLS_PUSH;
			entry->mpls_push.proto = p->tcfm_proto;
			entry->mpls_push.label = p->tcfm_label;
			entry->mpls_push.tc = p->tcfm_tc;
			entry->mpls_push.bos = p->tcfm_bos;
			entry->mpls_push.ttl = p->tcfm_ttl;
			break;
		case TCA_MPLS_ACT_POP:
			entry->id = FLOW_ACTION_MPLS_POP;
			entry->mpls_pop.proto = p->tcfm_proto;
			break;
		case TCA_MPLS_ACT_MODIFY:
			entry->id = FLOW_ACTION_MPLS_MANGLE;
			entry->mpls_mangle.label = p->tcfm_label;
			entry->mpls_mangle.tc = p->tcfm_tc;
			entry->mpls_mangle.bos = p->tcfm_bos;
			entry->mpls_mangle.ttl = p->tcfm_ttl;
			break;
		default:
			return -EOPNOTSUPP;
		}
		break;
	}
	case TCA_ID_GATE:
		err = setup_gate(entry, act);
		break;
	default:
		return -EOPNOTSUPP;
	}
	if (!err)
		(*j)++;
	return err;
}

} // namespace

enum flow_action_hw_stats tc_act_hw_stats(u8 hw_stats)
{
	if (hw_stats > TCA_ACT_HW_STATS_ANY) {
		if (!hw_stats_warned) {
			hw_stats_warned = true;
			WARN(true, "tc: unknown hardware statistics type %u\n", hw_stats);
		}
		return FLOW_ACTION_HW_STATS_DONT_CARE;
	}
	if (!hw_stats)
		return FLOW_ACTION_HW_STATS_DISABLED;
	return static_cast<enum flow_action_hw_stats>(hw_stats);
}
EXPORT_SYMBOL(tc_act_hw_stats);

int tc_setup_flow_action(struct flow_action *flow_action, const struct tcf_exts *exts)
{
	if (!exts || !exts->actions)
		return 0;
	unsigned int j = 0;
	for (int i = 0; i < TC_ACTIONS_MAX && exts->actions[i]; i++) {
		struct tc_action *act = exts->actions[i];
		int err;
		{
			ovrin::spin_lock_bh_guard lock(act->tcfa_lock);
			err = setup_one(flow_action, &j, act);
		}
		if (err) {
			tc_cleanup_flow_action(flow_action);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(tc_setup_flow_action);

void tc_cleanup_flow_action(struct flow_action *flow_action)
{
	for (unsigned int i = 0; i < flow_action->num_entries; i++) {
		struct flow_action_entry *entry = &flow_action->entries[i];
		if (entry->cookie)
			flow_action_cookie_destroy(entry->cookie);
		if (entry->destructor)
			entry->destructor(entry->destructor_priv);
	}
}
EXPORT_SYMBOL(tc_cleanup_flow_action);

void tcf_tunnel_encap_put_tunnel(void *priv)
{
	kfree(priv);
}
EXPORT_SYMBOL(tcf_tunnel_encap_put_tunnel);

void tcf_gate_entry_destructor(void *priv)
{
	kfree(priv);
}
EXPORT_SYMBOL(tcf_gate_entry_destructor);
