/* Nexthop object messages: the family header and the group entries. */
#pragma once

#include "types.h"

struct nhmsg {
	unsigned char nh_family;
	unsigned char nh_scope;
	unsigned char nh_protocol;
	unsigned char resvd;
	unsigned int nh_flags;
};

/* One member of a group: its weight is one less than the weight used. */
struct nexthop_grp {
	__u32 id;
	__u8 weight;
	__u8 resvd1;
	__u16 resvd2;
};

enum {
	NEXTHOP_GRP_TYPE_MPATH,
	__NEXTHOP_GRP_TYPE_MAX,
};
#define NEXTHOP_GRP_TYPE_MAX (__NEXTHOP_GRP_TYPE_MAX - 1)

enum {
	NHA_UNSPEC,
	NHA_ID,
	NHA_GROUP,
	NHA_GROUP_TYPE,
	NHA_BLACKHOLE,
	NHA_OIF,
	NHA_GATEWAY,
	NHA_ENCAP_TYPE,
	NHA_ENCAP,
	NHA_GROUPS,
	NHA_MASTER,
	NHA_FDB,
	__NHA_MAX,
};
#define NHA_MAX (__NHA_MAX - 1)
