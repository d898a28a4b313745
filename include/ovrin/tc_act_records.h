// The records of the action kinds whose configuration the translation
// of a filter's actions for hardware reads directly.  The kinds are
// modules; each record starts with the common action head, and what
// follows it here is the contract between them and the translation.
#pragma once

#include <ovrin/act_api.h>
#include <ovrin/list.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/types.h>
#include <uapi/ovrin/pkt_cls.h>

struct metadata_dst;
struct nf_flowtable;

// Redirection and mirroring: tcfm_eaction is a TCA_EGRESS_* or
// TCA_INGRESS_* value; the device comes from the kind's get_dev.
struct tcf_mirred {
	struct tc_action common;
	int tcfm_eaction;
};

struct tcf_vlan_params {
	int tcfv_action; // TCA_VLAN_ACT_*
	u16 tcfv_push_vid;
	__be16 tcfv_push_proto;
	u8 tcfv_push_prio;
};

struct tcf_vlan {
	struct tc_action common;
	struct tcf_vlan_params *vlan_p;
};

// tcft_enc_metadata carries the tunnel to encapsulate in, its options
// following it.
struct tcf_tunnel_key_params {
	int tcft_action; // TCA_TUNNEL_KEY_ACT_*
	struct metadata_dst *tcft_enc_metadata;
};

struct tcf_tunnel_key {
	struct tc_action common;
	struct tcf_tunnel_key_params *params;
};

struct tcf_pedit_key_ex {
	enum pedit_header_type htype;
	enum pedit_cmd cmd;
};

// tcfp_nkeys comes first after the head: the filter code counts
// hardware entries by it (one per key).  tcfp_keys_ex may be null.
struct tcf_pedit {
	struct tc_action common;
	u8 tcfp_nkeys;
	struct tc_pedit_key *tcfp_keys;
	struct tcf_pedit_key_ex *tcfp_keys_ex;
};

struct tcf_csum_params {
	u32 update_flags;
};

struct tcf_csum {
	struct tc_action common;
	struct tcf_csum_params *params;
};

// flags: one SKBEDIT_F_* value, or more than one.
struct tcf_skbedit_params {
	u32 flags;
	u32 priority;
	u32 mark;
	u16 ptype;
};

struct tcf_skbedit {
	struct tc_action common;
	struct tcf_skbedit_params *params;
};

// The sample group comes from the kind's get_psample_group.
struct tcf_sample {
	struct tc_action common;
	u32 rate;
	bool truncate;
	u32 trunc_size;
};

// tcfp_burst: nanoseconds of burst at the rate.
struct tcf_police_params {
	s64 tcfp_burst;
	struct psched_ratecfg rate;
	u32 tcfp_mtu;
};

struct tcf_police {
	struct tc_action common;
	struct tcf_police_params *params;
};

struct tcf_ct_params {
	u16 ct_action;
	u16 zone;
	struct nf_flowtable *nf_ft;
};

struct tcf_ct {
	struct tc_action common;
	struct tcf_ct_params *params;
};

struct tcf_mpls_params {
	int tcfm_action; // TCA_MPLS_ACT_*
	u32 tcfm_label;
	u8 tcfm_tc;
	u8 tcfm_ttl;
	u8 tcfm_bos;
	__be16 tcfm_proto;
};

struct tcf_mpls {
	struct tc_action common;
	struct tcf_mpls_params *mpls_p;
};

struct tcfg_gate_entry {
	struct list_head list;
	u8 gate_state;
	u32 interval;
	s32 ipv;
	s32 maxoctets;
};

// entries: num_entries tcfg_gate_entry records in schedule order.
struct tcf_gate_params {
	s32 tcfg_priority;
	u64 tcfg_basetime;
	u64 tcfg_cycletime;
	u64 tcfg_cycletime_ext;
	u32 num_entries;
	struct list_head entries;
};

struct tcf_gate {
	struct tc_action common;
	struct tcf_gate_params param;
};

__BEGIN_DECLS
// Free what the translation copied for a tunnel encapsulation and a
// gate schedule (an entry's destructors).
void tcf_tunnel_encap_put_tunnel(void *priv);
void tcf_gate_entry_destructor(void *priv);
__END_DECLS
