// Flow offload: the vocabulary drivers see when packet processing is
// handed to hardware.  A flow rule is a match in the flow dissector's
// layout and a list of hardware actions; a block callback is how a driver
// attaches to a filter block; indirect providers are offered the blocks
// of devices that cannot offload themselves, including those bound
// before the provider came.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/list.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct net;
struct net_device;
struct netlink_ext_ack;
struct Qdisc;
struct ip_tunnel_info;

struct flow_match {
	struct flow_dissector *dissector;
	void *mask;
	void *key;
};

struct flow_dissector_key_ports_range {
	union {
		struct flow_dissector_key_ports tp;
		struct {
			struct flow_dissector_key_ports tp_min;
			struct flow_dissector_key_ports tp_max;
		};
	};
};

struct flow_dissector_key_meta {
	int ingress_ifindex;
	u16 ingress_iftype;
};

struct flow_dissector_key_enc_opts {
	u8 data[255];
	u8 len;
	__be16 dst_opt_type;
};

struct flow_dissector_key_ct {
	u16 ct_state;
	u16 ct_zone;
	u32 ct_mark;
	u32 ct_labels[4];
};

#define FLOW_MATCH_TYPE(name, type)      \
	struct flow_match_##name {       \
		struct type *key, *mask; \
	}
FLOW_MATCH_TYPE(meta, flow_dissector_key_meta);
FLOW_MATCH_TYPE(basic, flow_dissector_key_basic);
FLOW_MATCH_TYPE(control, flow_dissector_key_control);
FLOW_MATCH_TYPE(eth_addrs, flow_dissector_key_eth_addrs);
FLOW_MATCH_TYPE(vlan, flow_dissector_key_vlan);
FLOW_MATCH_TYPE(ipv4_addrs, flow_dissector_key_ipv4_addrs);
FLOW_MATCH_TYPE(ipv6_addrs, flow_dissector_key_ipv6_addrs);
FLOW_MATCH_TYPE(ip, flow_dissector_key_ip);
FLOW_MATCH_TYPE(ports, flow_dissector_key_ports);
FLOW_MATCH_TYPE(ports_range, flow_dissector_key_ports_range);
FLOW_MATCH_TYPE(icmp, flow_dissector_key_icmp);
FLOW_MATCH_TYPE(tcp, flow_dissector_key_tcp);
FLOW_MATCH_TYPE(mpls, flow_dissector_key_mpls);
FLOW_MATCH_TYPE(enc_keyid, flow_dissector_key_keyid);
FLOW_MATCH_TYPE(enc_opts, flow_dissector_key_enc_opts);
FLOW_MATCH_TYPE(ct, flow_dissector_key_ct);
#undef FLOW_MATCH_TYPE

enum flow_action_id {
	FLOW_ACTION_ACCEPT,
	FLOW_ACTION_DROP,
	FLOW_ACTION_TRAP,
	FLOW_ACTION_GOTO,
	FLOW_ACTION_REDIRECT,
	FLOW_ACTION_MIRRED,
	FLOW_ACTION_REDIRECT_INGRESS,
	FLOW_ACTION_MIRRED_INGRESS,
	FLOW_ACTION_VLAN_PUSH,
	FLOW_ACTION_VLAN_POP,
	FLOW_ACTION_VLAN_MANGLE,
	FLOW_ACTION_TUNNEL_ENCAP,
	FLOW_ACTION_TUNNEL_DECAP,
	FLOW_ACTION_MANGLE,
	FLOW_ACTION_ADD,
	FLOW_ACTION_CSUM,
	FLOW_ACTION_MARK,
	FLOW_ACTION_PTYPE,
	FLOW_ACTION_PRIORITY,
	FLOW_ACTION_WAKE,
	FLOW_ACTION_QUEUE,
	FLOW_ACTION_SAMPLE,
	FLOW_ACTION_POLICE,
	FLOW_ACTION_CT,
	FLOW_ACTION_CT_METADATA,
	FLOW_ACTION_MPLS_PUSH,
	FLOW_ACTION_MPLS_POP,
	FLOW_ACTION_MPLS_MANGLE,
	FLOW_ACTION_GATE,
	NUM_FLOW_ACTIONS,
};

enum flow_action_mangle_base {
	FLOW_ACT_MANGLE_UNSPEC,
	FLOW_ACT_MANGLE_HDR_TYPE_ETH,
	FLOW_ACT_MANGLE_HDR_TYPE_IP4,
	FLOW_ACT_MANGLE_HDR_TYPE_IP6,
	FLOW_ACT_MANGLE_HDR_TYPE_TCP,
	FLOW_ACT_MANGLE_HDR_TYPE_UDP,
};

// Bit sets over immediate (0), delayed (1) and disabled (2).
enum flow_action_hw_stats {
	FLOW_ACTION_HW_STATS_IMMEDIATE = 1,
	FLOW_ACTION_HW_STATS_DELAYED = 2,
	FLOW_ACTION_HW_STATS_ANY = 3,
	FLOW_ACTION_HW_STATS_DISABLED = 4,
	FLOW_ACTION_HW_STATS_DONT_CARE = 7,
};

typedef void (*action_destr)(void *priv);

struct flow_action_cookie {
	u32 cookie_len;
	u8 cookie[];
};

struct action_gate_entry {
	u8 gate_state;
	u32 interval;
	s32 ipv;
	s32 maxoctets;
};

struct flow_action_entry {
	enum flow_action_id id;
	enum flow_action_hw_stats hw_stats;
	action_destr destructor;
	void *destructor_priv;
	union {
		u32 chain_index;
		struct net_device *dev;
		struct {
			u16 vid;
			__be16 proto;
			u8 prio;
		} vlan;
		const struct ip_tunnel_info *tunnel;
		struct {
			enum flow_action_mangle_base htype;
			u32 offset;
			u32 mask;
			u32 val;
		} mangle;
		u32 csum_flags;
		u32 mark;
		u16 ptype;
		u32 priority;
		struct {
			u32 ctx;
			u32 index;
			u8 vf;
		} queue;
		struct {
			void *psample_group;
			u32 rate;
			u32 trunc_size;
			bool truncate;
		} sample;
		struct {
			u32 index;
			u32 burst;
			u64 rate_bytes_ps;
			u32 mtu;
		} police;
		struct {
			int action;
			u16 zone;
			void *flow_table;
		} ct;
		struct {
			unsigned long cookie;
			u32 mark;
			u32 labels[4];
		} ct_metadata;
		struct {
			u32 label;
			__be16 proto;
			u8 tc;
			u8 bos;
			u8 ttl;
		} mpls_push;
		struct {
			__be16 proto;
		} mpls_pop;
		struct {
			u32 label;
			u8 tc;
			u8 bos;
			u8 ttl;
		} mpls_mangle;
		struct {
			u32 index;
			s32 prio;
			u64 basetime;
			u64 cycletime;
			u64 cycletimeext;
			u32 num_entries;
			struct action_gate_entry *entries;
		} gate;
	};
	struct flow_action_cookie *cookie;
};

struct flow_action {
	unsigned int num_entries;
	struct flow_action_entry entries[];
};

struct flow_rule {
	struct flow_match match;
	struct flow_action action;
};

inline bool flow_rule_match_key(const struct flow_rule *rule, enum flow_dissector_key_id key)
{
	return rule->match.dissector->used_keys & (1U << key);
}

enum flow_block_command {
	FLOW_BLOCK_BIND,
	FLOW_BLOCK_UNBIND,
};

enum flow_block_binder_type {
	FLOW_BLOCK_BINDER_TYPE_UNSPEC,
	FLOW_BLOCK_BINDER_TYPE_CLSACT_INGRESS,
	FLOW_BLOCK_BINDER_TYPE_CLSACT_EGRESS,
	FLOW_BLOCK_BINDER_TYPE_RED_EARLY_DROP,
	FLOW_BLOCK_BINDER_TYPE_RED_MARK,
};

struct flow_block {
	struct list_head cb_list;
};

struct flow_block_offload {
	enum flow_block_command command;
	enum flow_block_binder_type binder_type;
	bool block_shared;
	bool unlocked_driver_cb;
	struct net *net;
	struct flow_block *block;
	struct list_head cb_list;
	struct list_head *driver_block_list;
	struct netlink_ext_ack *extack;
	struct Qdisc *sch;
	struct list_head *cb_list_head;
};

typedef int flow_setup_cb_t(int type, void *type_data, void *cb_priv);

struct flow_block_cb;

struct flow_block_indr {
	struct list_head list;
	struct net_device *dev;
	struct Qdisc *sch;
	enum flow_block_binder_type binder_type;
	void *data;
	void *cb_priv;
	void (*cleanup)(struct flow_block_cb *block_cb);
};

struct flow_block_cb {
	struct list_head driver_list;
	struct list_head list;
	flow_setup_cb_t *cb;
	void *cb_ident;
	void *cb_priv;
	void (*release)(void *cb_priv);
	struct flow_block_indr indr;
	unsigned int refcnt;
};

typedef int flow_indr_block_bind_cb_t(struct net_device *dev, struct Qdisc *sch, void *cb_priv, int type,
				      void *type_data, void *data, void (*cleanup)(struct flow_block_cb *block_cb));

inline void flow_block_init(struct flow_block *flow_block)
{
	INIT_LIST_HEAD(&flow_block->cb_list);
}

__BEGIN_DECLS

// Rules: num_actions entries, each don't-care for statistics (null when
// the size overflows or memory is short); cookies copied from data.
struct flow_rule *flow_rule_alloc(unsigned int num_actions);
struct flow_action_cookie *flow_action_cookie_create(void *data, unsigned int len, gfp_t gfp);
void flow_action_cookie_destroy(struct flow_action_cookie *cookie);

// The match of one key, as records into the rule's key and mask.
void flow_rule_match_meta(const struct flow_rule *rule, struct flow_match_meta *out);
void flow_rule_match_basic(const struct flow_rule *rule, struct flow_match_basic *out);
void flow_rule_match_control(const struct flow_rule *rule, struct flow_match_control *out);
void flow_rule_match_eth_addrs(const struct flow_rule *rule, struct flow_match_eth_addrs *out);
void flow_rule_match_vlan(const struct flow_rule *rule, struct flow_match_vlan *out);
void flow_rule_match_cvlan(const struct flow_rule *rule, struct flow_match_vlan *out);
void flow_rule_match_ipv4_addrs(const struct flow_rule *rule, struct flow_match_ipv4_addrs *out);
void flow_rule_match_ipv6_addrs(const struct flow_rule *rule, struct flow_match_ipv6_addrs *out);
void flow_rule_match_ip(const struct flow_rule *rule, struct flow_match_ip *out);
void flow_rule_match_ports(const struct flow_rule *rule, struct flow_match_ports *out);
void flow_rule_match_ports_range(const struct flow_rule *rule, struct flow_match_ports_range *out);
void flow_rule_match_tcp(const struct flow_rule *rule, struct flow_match_tcp *out);
void flow_rule_match_icmp(const struct flow_rule *rule, struct flow_match_icmp *out);
void flow_rule_match_mpls(const struct flow_rule *rule, struct flow_match_mpls *out);
void flow_rule_match_enc_control(const struct flow_rule *rule, struct flow_match_control *out);
void flow_rule_match_enc_ipv4_addrs(const struct flow_rule *rule, struct flow_match_ipv4_addrs *out);
void flow_rule_match_enc_ipv6_addrs(const struct flow_rule *rule, struct flow_match_ipv6_addrs *out);
void flow_rule_match_enc_ip(const struct flow_rule *rule, struct flow_match_ip *out);
void flow_rule_match_enc_ports(const struct flow_rule *rule, struct flow_match_ports *out);
void flow_rule_match_enc_keyid(const struct flow_rule *rule, struct flow_match_enc_keyid *out);
void flow_rule_match_enc_opts(const struct flow_rule *rule, struct flow_match_enc_opts *out);
void flow_rule_match_ct(const struct flow_rule *rule, struct flow_match_ct *out);

// Block callback records.
struct flow_block_cb *flow_block_cb_alloc(flow_setup_cb_t *cb, void *cb_ident, void *cb_priv,
					  void (*release)(void *cb_priv));
void flow_block_cb_free(struct flow_block_cb *block_cb);
struct flow_block_cb *flow_block_cb_lookup(struct flow_block *block, flow_setup_cb_t *cb, void *cb_ident);
void *flow_block_cb_priv(struct flow_block_cb *block_cb);
void flow_block_cb_incref(struct flow_block_cb *block_cb);
unsigned int flow_block_cb_decref(struct flow_block_cb *block_cb);
bool flow_block_cb_is_busy(flow_setup_cb_t *cb, void *cb_ident, struct list_head *driver_block_list);
int flow_block_cb_setup_simple(struct flow_block_offload *f, struct list_head *driver_list, flow_setup_cb_t *cb,
			       void *cb_ident, void *cb_priv, bool ingress_only);

// Indirect providers.
int flow_indr_dev_register(flow_indr_block_bind_cb_t *cb, void *cb_priv);
void flow_indr_dev_unregister(flow_indr_block_bind_cb_t *cb, void *cb_priv, void (*release)(void *cb_priv));
struct flow_block_cb *flow_indr_block_cb_alloc(flow_setup_cb_t *cb, void *cb_ident, void *cb_priv,
					       void (*release)(void *cb_priv), struct flow_block_offload *bo,
					       struct net_device *dev, struct Qdisc *sch, void *data,
					       void *indr_cb_priv, void (*cleanup)(struct flow_block_cb *block_cb));
int flow_indr_dev_setup_offload(struct net_device *dev, struct Qdisc *sch, int type, void *data,
				struct flow_block_offload *bo, void (*cleanup)(struct flow_block_cb *block_cb));
bool flow_indr_dev_exists(void);

__END_DECLS
