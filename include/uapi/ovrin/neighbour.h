/* Neighbour messages (RTM_NEWNEIGH, RTM_DELNEIGH, RTM_GETNEIGH): the
 * header naming the family, device, state and flags of an entry, its
 * attributes and the ages its cache information reports. */
#pragma once

#include "types.h"

struct ndmsg {
	__u8 ndm_family;
	__u8 ndm_pad1;
	__u16 ndm_pad2;
	__s32 ndm_ifindex;
	__u16 ndm_state;
	__u8 ndm_flags;
	__u8 ndm_type;
};
__uapi_check(sizeof(struct ndmsg) == 12, "the neighbour header is 12 bytes");

enum {
	NDA_UNSPEC,
	NDA_DST,
	NDA_LLADDR,
	NDA_CACHEINFO,
	NDA_PROBES,
	NDA_VLAN,
	NDA_PORT,
	NDA_VNI,
	NDA_IFINDEX,
	NDA_MASTER,
	NDA_LINK_NETNSID,
	NDA_SRC_VNI,
	NDA_PROTOCOL,
	__NDA_MAX
};
#define NDA_MAX (__NDA_MAX - 1)

/* ndm_flags. */
#define NTF_USE 0x01
#define NTF_SELF 0x02
#define NTF_MASTER 0x04
#define NTF_PROXY 0x08
#define NTF_EXT_LEARNED 0x10
#define NTF_OFFLOADED 0x20
#define NTF_STICKY 0x40
#define NTF_ROUTER 0x80

/* Ages in clock ticks (100 a second); refcnt: users other than the table. */
struct nda_cacheinfo {
	__u32 ndm_confirmed;
	__u32 ndm_used;
	__u32 ndm_updated;
	__u32 ndm_refcnt;
};
__uapi_check(sizeof(struct nda_cacheinfo) == 16, "the cache information is 16 bytes");
