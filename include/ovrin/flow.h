// Flow records: what a route lookup or a policy check is asked about, the
// part every family shares and each family's own.
#pragma once

#include <ovrin/types.h>

struct flowi_common {
	int flowic_oif;
	int flowic_iif;
	u32 flowic_mark;
	u8 flowic_tos;
	u8 flowic_scope;
	u8 flowic_proto;
	u8 flowic_flags;
	u32 flowic_secid;
	u32 flowic_uid;
};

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
