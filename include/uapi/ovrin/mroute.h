/* IPv4 multicast routing as a routing daemon drives it: the options of
 * its raw IGMP socket (level IPPROTO_IP), their records, the statistics
 * ioctls, the upcall message it reads, the PIM register header and the
 * attributes of the multicast-routing netlink family (128). */
#pragma once

#include "types.h"

#define MRT_BASE 200
#define MRT_INIT (MRT_BASE)	   /* int: become the daemon */
#define MRT_DONE (MRT_BASE + 1)	   /* stop being it */
#define MRT_ADD_VIF (MRT_BASE + 2) /* struct vifctl */
#define MRT_DEL_VIF (MRT_BASE + 3) /* struct vifctl */
#define MRT_ADD_MFC (MRT_BASE + 4) /* struct mfcctl */
#define MRT_DEL_MFC (MRT_BASE + 5) /* struct mfcctl */
#define MRT_VERSION (MRT_BASE + 6) /* read only: 0x0305 */
#define MRT_ASSERT (MRT_BASE + 7)  /* int */
#define MRT_PIM (MRT_BASE + 8)	   /* int (4: also whole wrong-vif packets) */
#define MRT_TABLE (MRT_BASE + 9)   /* __u32 table id */
#define MRT_ADD_MFC_PROXY (MRT_BASE + 10)
#define MRT_DEL_MFC_PROXY (MRT_BASE + 11)
#define MRT_FLUSH (MRT_BASE + 12) /* int: MRT_FLUSH_* */
#define MRT_MAX (MRT_BASE + 12)

#define MRT_FLUSH_MFC 1
#define MRT_FLUSH_MFC_STATIC 2
#define MRT_FLUSH_VIFS 4
#define MRT_FLUSH_VIFS_STATIC 8

#define SIOCGETVIFCNT 0x89E0 /* struct sioc_vif_req */
#define SIOCGETSGCNT 0x89E1  /* struct sioc_sg_req */

#define MAXVIFS 32
#define VIFF_TUNNEL 0x1
#define VIFF_SRCRT 0x2
#define VIFF_REGISTER 0x4
#define VIFF_USE_IFINDEX 0x8
#define VIFF_STATIC 0x8000

struct vifctl {
	__u16 vifc_vifi;
	__u8 vifc_flags;
	__u8 vifc_threshold;
	__u32 vifc_rate_limit;
	union {
		__u32 vifc_lcl_addr; /* network order */
		int vifc_lcl_ifindex;
	};
	__u32 vifc_rmt_addr;
};

struct mfcctl {
	__u32 mfcc_origin;
	__u32 mfcc_mcastgrp;
	__u16 mfcc_parent;
	__u8 mfcc_ttls[MAXVIFS];
	__u32 mfcc_pkt_cnt;
	__u32 mfcc_byte_cnt;
	__u32 mfcc_wrong_if;
	int mfcc_expire;
};

struct sioc_vif_req {
	__u16 vifi;
	unsigned long icount;
	unsigned long ocount;
	unsigned long ibytes;
	unsigned long obytes;
};

struct sioc_sg_req {
	__u32 src;
	__u32 grp;
	unsigned long pktcnt;
	unsigned long bytecnt;
	unsigned long wrong_if;
};

/* An upcall, read from the daemon's socket where an IP header would be. */
struct igmpmsg {
	__u32 unused1;
	__u32 unused2;
	__u8 im_msgtype;
	__u8 im_mbz;
	__u8 im_vif;
	__u8 im_vif_hi;
	__u32 im_src;
	__u32 im_dst;
};

#define IGMPMSG_NOCACHE 1
#define IGMPMSG_WRONGVIF 2
#define IGMPMSG_WHOLEPKT 3
#define IGMPMSG_WRVIFWHOLE 4

struct pimreghdr {
	__u8 type;
	__u8 reserved;
	__u16 csum;
	__u32 flags;
};
#define PIM_V1_VERSION 0x10000000 /* host order */
#define PIM_V1_REGISTER 1
#define PIM_VERSION 2
#define PIM_REGISTER 1
#define PIM_NULL_REGISTER 0x40000000 /* host order */

#define RTNL_FAMILY_IPMR 128

/* IFLA_AF_SPEC of an RTM_NEWLINK answer of family 128: one table. */
enum {
	IPMRA_TABLE_UNSPEC,
	IPMRA_TABLE_ID,
	IPMRA_TABLE_CACHE_RES_QUEUE_LEN,
	IPMRA_TABLE_MROUTE_REG_VIF_NUM,
	IPMRA_TABLE_MROUTE_DO_ASSERT,
	IPMRA_TABLE_MROUTE_DO_PIM,
	IPMRA_TABLE_VIFS,
	IPMRA_TABLE_MROUTE_DO_WRVIFWHOLE,
	__IPMRA_TABLE_MAX
};
enum { IPMRA_VIF_UNSPEC, IPMRA_VIF, __IPMRA_VIF_MAX };
enum {
	IPMRA_VIFA_UNSPEC,
	IPMRA_VIFA_IFINDEX,
	IPMRA_VIFA_VIF_ID,
	IPMRA_VIFA_FLAGS,
	IPMRA_VIFA_BYTES_IN,
	IPMRA_VIFA_BYTES_OUT,
	IPMRA_VIFA_PACKETS_IN,
	IPMRA_VIFA_PACKETS_OUT,
	IPMRA_VIFA_LOCAL_ADDR,
	IPMRA_VIFA_REMOTE_ADDR,
	IPMRA_VIFA_PAD,
	__IPMRA_VIFA_MAX
};
/* RTM_NEWCACHEREPORT: an upcall told to netlink listeners. */
enum {
	IPMRA_CREPORT_UNSPEC,
	IPMRA_CREPORT_MSGTYPE,
	IPMRA_CREPORT_VIF_ID,
	IPMRA_CREPORT_SRC_ADDR,
	IPMRA_CREPORT_DST_ADDR,
	IPMRA_CREPORT_PKT,
	IPMRA_CREPORT_TABLE,
	__IPMRA_CREPORT_MAX
};

__uapi_check(sizeof(struct vifctl) == 16 && sizeof(struct mfcctl) == 60 && sizeof(struct sioc_vif_req) == 20 &&
		     sizeof(struct sioc_sg_req) == 20 && sizeof(struct igmpmsg) == 20 && sizeof(struct pimreghdr) == 8,
	     "multicast routing records");
