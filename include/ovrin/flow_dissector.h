// The flow dissector: what a packet's headers say about its flow (link,
// network and transport protocols, addresses, ports, tags), written into
// the key records a dissector description names, and the flow hash
// built from them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct bpf_prog;
struct net;
struct sk_buff;

enum flow_dissector_key_id {
	FLOW_DISSECTOR_KEY_CONTROL = 0,
	FLOW_DISSECTOR_KEY_BASIC = 1,
	FLOW_DISSECTOR_KEY_IPV4_ADDRS = 2,
	FLOW_DISSECTOR_KEY_IPV6_ADDRS = 3,
	FLOW_DISSECTOR_KEY_PORTS = 4,
	FLOW_DISSECTOR_KEY_PORTS_RANGE = 5,
	FLOW_DISSECTOR_KEY_ICMP = 6,
	FLOW_DISSECTOR_KEY_ETH_ADDRS = 7,
	FLOW_DISSECTOR_KEY_TIPC = 8,
	FLOW_DISSECTOR_KEY_ARP = 9,
	FLOW_DISSECTOR_KEY_VLAN = 10,
	FLOW_DISSECTOR_KEY_FLOW_LABEL = 11,
	FLOW_DISSECTOR_KEY_GRE_KEYID = 12,
	FLOW_DISSECTOR_KEY_MPLS_ENTROPY = 13,
	FLOW_DISSECTOR_KEY_ENC_KEYID = 14,
	FLOW_DISSECTOR_KEY_ENC_IPV4_ADDRS = 15,
	FLOW_DISSECTOR_KEY_ENC_IPV6_ADDRS = 16,
	FLOW_DISSECTOR_KEY_ENC_CONTROL = 17,
	FLOW_DISSECTOR_KEY_ENC_PORTS = 18,
	FLOW_DISSECTOR_KEY_MPLS = 19,
	FLOW_DISSECTOR_KEY_TCP = 20,
	FLOW_DISSECTOR_KEY_IP = 21,
	FLOW_DISSECTOR_KEY_CVLAN = 22,
	FLOW_DISSECTOR_KEY_ENC_IP = 23,
	FLOW_DISSECTOR_KEY_ENC_OPTS = 24,
	FLOW_DISSECTOR_KEY_META = 25,
	FLOW_DISSECTOR_KEY_CT = 26,
	FLOW_DISSECTOR_KEY_MAX,
};

// What dissection may stop at.
#define FLOW_DISSECTOR_F_PARSE_1ST_FRAG 0x1
#define FLOW_DISSECTOR_F_STOP_AT_FLOW_LABEL 0x2
#define FLOW_DISSECTOR_F_STOP_AT_ENCAP 0x4
#define FLOW_DISSECTOR_F_STOP_BEFORE_ENCAP 0x8

// Control flags of the result.
#define FLOW_DIS_IS_FRAGMENT 0x1
#define FLOW_DIS_FIRST_FRAG 0x2
#define FLOW_DIS_ENCAPSULATION 0x4

struct flow_dissector_key_control {
	u16 thoff;
	u16 addr_type;
	u32 flags;
};

struct flow_dissector_key_basic {
	__be16 n_proto;
	u8 ip_proto;
	u8 padding;
};

struct flow_dissector_key_ipv4_addrs {
	__be32 src;
	__be32 dst;
};

struct flow_dissector_key_ipv6_addrs {
	u8 src[16];
	u8 dst[16];
};

struct flow_dissector_key_ports {
	union {
		__be32 ports;
		struct {
			__be16 src;
			__be16 dst;
		};
	};
};

struct flow_dissector_key_icmp {
	struct {
		u8 type;
		u8 code;
	};
	u16 id;
};

struct flow_dissector_key_eth_addrs {
	unsigned char dst[6];
	unsigned char src[6];
};

struct flow_dissector_key_vlan {
	union {
		struct {
			u16 vlan_id : 12, vlan_dei : 1, vlan_priority : 3;
		};
		__be16 vlan_tci;
	};
	__be16 vlan_tpid;
};

struct flow_dissector_key_tags {
	u32 flow_label;
};

struct flow_dissector_key_keyid {
	__be32 keyid;
};

struct flow_dissector_key_mpls {
	u32 mpls_ttl : 8, mpls_bos : 1, mpls_tc : 3, mpls_label : 20;
};

struct flow_dissector_key_tcp {
	__be16 flags;
};

struct flow_dissector_key_ip {
	u8 tos;
	u8 ttl;
};

// Which keys a dissection fills, and where each record lies in the
// caller's container.
struct flow_dissector {
	u32 used_keys;
	u16 offset[FLOW_DISSECTOR_KEY_MAX];
};

struct flow_dissector_key {
	enum flow_dissector_key_id key_id;
	size_t offset;
};

// The records the hash and most callers use, in one container; the hash
// covers everything from tags on.
struct flow_keys {
	struct flow_dissector_key_control control;
	struct flow_dissector_key_basic basic __aligned(4);
	struct flow_dissector_key_tags tags;
	struct flow_dissector_key_vlan vlan;
	struct flow_dissector_key_vlan cvlan;
	struct flow_dissector_key_keyid keyid;
	struct flow_dissector_key_ports ports;
	struct flow_dissector_key_icmp icmp;
	union {
		struct flow_dissector_key_ipv4_addrs v4addrs;
		struct flow_dissector_key_ipv6_addrs v6addrs;
	} addrs;
};

// The dissector context of a flow-dissector program.
struct bpf_flow_dissector {
	struct bpf_flow_keys *flow_keys;
	const struct sk_buff *skb;
	const void *data;
	const void *data_end;
};

__BEGIN_DECLS
extern struct flow_dissector flow_keys_dissector;
extern struct flow_dissector flow_keys_basic_dissector;

void skb_flow_dissector_init(struct flow_dissector *flow_dissector, const struct flow_dissector_key *key,
			     unsigned int key_count);
// Dissects the packet (or data of hlen bytes, protocol proto, network
// header at nhoff, when given) into the container: false when the
// headers are cut short or of an unknown protocol.
bool __skb_flow_dissect(const struct net *net, const struct sk_buff *skb, struct flow_dissector *flow_dissector,
			void *target_container, const void *data, __be16 proto, int nhoff, int hlen,
			unsigned int flags);
bool skb_flow_dissect_flow_keys(const struct sk_buff *skb, struct flow_keys *flow, unsigned int flags);
// The 32-bit hash of a flow's keys, the same both ways (never 0).
u32 flow_hash_from_keys(struct flow_keys *keys);
// Sets the packet's hash from its flow (an L4 hash when ports were found).
void __skb_get_hash(struct sk_buff *skb);
// The payload's offset after the transport header, 0 when unknown.
u32 skb_get_poff(const struct sk_buff *skb);
// Runs a flow-dissector program; true when it answered BPF_OK.
bool bpf_flow_dissect(struct bpf_prog *prog, struct bpf_flow_dissector *ctx, __be16 proto, int nhoff, int hlen,
		      unsigned int flags);
// Whether a flow-dissector program may be attached in net: -EEXIST when
// the initial namespace and another one would both have one.
int flow_dissector_bpf_prog_attach_check(struct net *net, struct bpf_prog *prog);
__END_DECLS

inline bool dissector_uses_key(const struct flow_dissector *flow_dissector, enum flow_dissector_key_id key_id)
{
	return flow_dissector->used_keys & (1u << key_id);
}

inline void *skb_flow_dissector_target(struct flow_dissector *flow_dissector, enum flow_dissector_key_id key_id,
				       void *target_container)
{
	return (char *)target_container + flow_dissector->offset[key_id];
}
