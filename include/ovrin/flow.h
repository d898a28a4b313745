// Flow records: what a route lookup or a policy check is asked about, the
// part every family shares and each family's own.
#pragma once

#include <ovrin/types.h>

// The tunnel key a lookup may match on.
struct flowi_tunnel {
	__be64 tun_id;
};

struct flowi_common {
	int flowic_oif;
	int flowic_iif;
	int flowic_l3mdev;
	u32 flowic_mark;
	u8 flowic_tos;
	u8 flowic_scope;
	u8 flowic_proto;
	u8 flowic_flags;
	u32 flowic_secid;
	u32 flowic_uid;
	u32 flowic_multipath_hash;
	struct flowi_tunnel flowic_tun_key;
};

// flowic_flags: the source need not be local; the caller fixes the next hop.
#define FLOWF_ANY_SOURCE 0x01
#define FLOWF_KNOWN_NEXTHOP 0x02

// The transport part: ports, ICMP type and code, an IPsec SPI, a GRE key
// or a mobility header type, by protocol.
union flowi_uli {
	struct {
		__be16 dport;
		__be16 sport;
	} ports;
	struct {
		u8 type;
		u8 code;
	} icmpt;
	__be32 spi;
	__be32 gre_key;
	struct {
		u8 type;
	} mht;
};

struct flowi4 {
	struct flowi_common __fl_common;
	__be32 saddr;
	__be32 daddr;
	union flowi_uli uli;
};

#define flowi4_oif __fl_common.flowic_oif
#define flowi4_iif __fl_common.flowic_iif
#define flowi4_l3mdev __fl_common.flowic_l3mdev
#define flowi4_mark __fl_common.flowic_mark
#define flowi4_tos __fl_common.flowic_tos
#define flowi4_scope __fl_common.flowic_scope
#define flowi4_proto __fl_common.flowic_proto
#define flowi4_flags __fl_common.flowic_flags
#define flowi4_secid __fl_common.flowic_secid
#define flowi4_uid __fl_common.flowic_uid
#define flowi4_multipath_hash __fl_common.flowic_multipath_hash
#define flowi4_tun_key __fl_common.flowic_tun_key
#define fl4_sport uli.ports.sport
#define fl4_dport uli.ports.dport
#define fl4_icmp_type uli.icmpt.type
#define fl4_icmp_code uli.icmpt.code

struct flowi6 {
	struct flowi_common __fl_common;
	__be32 daddr[4];
	__be32 saddr[4];
	__be32 flowlabel;
	union flowi_uli uli;
};

struct flowi {
	union {
		struct flowi_common __fl_common;
		struct flowi4 ip4;
		struct flowi6 ip6;
	} u;
};

#define flowi_oif u.__fl_common.flowic_oif
#define flowi_iif u.__fl_common.flowic_iif
#define flowi_mark u.__fl_common.flowic_mark
#define flowi_tos u.__fl_common.flowic_tos
#define flowi_scope u.__fl_common.flowic_scope
#define flowi_proto u.__fl_common.flowic_proto
#define flowi_flags u.__fl_common.flowic_flags
#define flowi_secid u.__fl_common.flowic_secid
#define flowi_uid u.__fl_common.flowic_uid
