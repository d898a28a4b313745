/* Routing messages: the metrics a route carries, by their attribute
 * numbers (a route's metric n sits in slot n - 1 of its metric array). */
#pragma once

#include "if_link.h"
#include "types.h"

enum {
	RTAX_UNSPEC,
	RTAX_LOCK,
	RTAX_MTU,
	RTAX_WINDOW,
	RTAX_RTT,
	RTAX_RTTVAR,
	RTAX_SSTHRESH,
	RTAX_CWND,
	RTAX_ADVMSS,
	RTAX_REORDERING,
	RTAX_HOPLIMIT,
	RTAX_INITCWND,
	RTAX_FEATURES,
	RTAX_RTO_MIN,
	RTAX_INITRWND,
	RTAX_QUICKACK,
	RTAX_CC_ALGO,
	RTAX_FASTOPEN_NO_COOKIE,
	__RTAX_MAX
};

#define RTAX_MAX (__RTAX_MAX - 1)

/* Routing-netlink message types: kind (type - 16) & 3 is new (0), del
 * (1), get (2) or set (3). */
enum {
	RTM_BASE = 16,
	RTM_NEWLINK = 16,
	RTM_DELLINK,
	RTM_GETLINK,
	RTM_SETLINK,
	RTM_NEWADDR = 20,
	RTM_DELADDR,
	RTM_GETADDR,
	RTM_NEWROUTE = 24,
	RTM_DELROUTE,
	RTM_GETROUTE,
	RTM_NEWNEIGH = 28,
	RTM_DELNEIGH,
	RTM_GETNEIGH,
	RTM_NEWRULE = 32,
	RTM_DELRULE,
	RTM_GETRULE,
	RTM_NEWQDISC = 36,
	RTM_DELQDISC,
	RTM_GETQDISC,
	RTM_NEWTCLASS = 40,
	RTM_DELTCLASS,
	RTM_GETTCLASS,
	RTM_NEWTFILTER = 44,
	RTM_DELTFILTER,
	RTM_GETTFILTER,
	RTM_NEWACTION = 48,
	RTM_DELACTION,
	RTM_GETACTION,
	RTM_NEWNEIGHTBL = 64,
	RTM_GETNEIGHTBL = 66,
	RTM_SETNEIGHTBL,
	RTM_GETDCB = 78,
	RTM_SETDCB,
	RTM_NEWNETCONF = 80,
	RTM_DELNETCONF,
	RTM_GETNETCONF = 82,
	RTM_NEWNSID = 88,
	RTM_DELNSID,
	RTM_GETNSID,
	RTM_NEWCACHEREPORT = 96,
	RTM_NEWCHAIN = 100,
	RTM_DELCHAIN,
	RTM_GETCHAIN,
	RTM_NEWNEXTHOP = 104,
	RTM_DELNEXTHOP,
	RTM_GETNEXTHOP,
	RTM_NEWLINKPROP = 108,
	RTM_DELLINKPROP,
	RTM_GETLINKPROP,
	__RTM_MAX = 112
};
#define RTM_MAX (((__RTM_MAX + 3) & ~3) - 1)
#define RTM_NR_MSGTYPES (RTM_MAX + 1 - RTM_BASE)

/* The routing attribute header (the same layout as nlattr). */
struct rtattr {
	unsigned short rta_len;
	unsigned short rta_type;
};
#define RTA_ALIGNTO 4U
#define RTA_ALIGN(len) (((len) + RTA_ALIGNTO - 1) & ~(RTA_ALIGNTO - 1))
#define RTA_LENGTH(len) (RTA_ALIGN(sizeof(struct rtattr)) + (len))
#define RTA_DATA(rta) ((void *)(((char *)(rta)) + RTA_LENGTH(0)))
#define RTA_PAYLOAD(rta) ((int)((rta)->rta_len) - RTA_LENGTH(0))
#define RTA_OK(rta, len) \
	((len) >= (int)sizeof(struct rtattr) && (rta)->rta_len >= sizeof(struct rtattr) && (rta)->rta_len <= (len))
#define RTA_NEXT(rta, attrlen) \
	((attrlen) -= RTA_ALIGN((rta)->rta_len), (struct rtattr *)(((char *)(rta)) + RTA_ALIGN((rta)->rta_len)))

/* Route attributes the core fills. */
enum rtattr_type_t {
	RTA_UNSPEC,
	RTA_DST,
	RTA_SRC,
	RTA_IIF,
	RTA_OIF,
	RTA_GATEWAY,
	RTA_PRIORITY,
	RTA_PREFSRC,
	RTA_METRICS,
	RTA_MULTIPATH,
	RTA_PROTOINFO,
	RTA_FLOW,
	RTA_CACHEINFO,
	RTA_SESSION,
	RTA_MP_ALGO,
	RTA_TABLE,
	RTA_MARK,
	RTA_MFC_STATS,
	RTA_VIA,
	RTA_NEWDST,
	RTA_PREF,
	RTA_ENCAP_TYPE,
	RTA_ENCAP,
	RTA_EXPIRES,
	RTA_PAD,
	RTA_UID,
	RTA_TTL_PROPAGATE,
	RTA_IP_PROTO,
	RTA_SPORT,
	RTA_DPORT,
	RTA_NH_ID,
	__RTA_MAX
};
#define RTA_MAX (__RTA_MAX - 1)

/* A next hop of RTA_MULTIPATH: its length (attributes included), flags,
 * weight less one and device; its attributes follow. */
struct rtnexthop {
	unsigned short rtnh_len;
	unsigned char rtnh_flags;
	unsigned char rtnh_hops;
	int rtnh_ifindex;
};
#define RTNH_ALIGNTO 4
#define RTNH_ALIGN(len) (((len) + RTNH_ALIGNTO - 1) & ~(RTNH_ALIGNTO - 1))
#define RTNH_OK(rtnh, len) ((rtnh)->rtnh_len >= sizeof(struct rtnexthop) && ((int)(rtnh)->rtnh_len) <= (len))
#define RTNH_LENGTH(len) (RTNH_ALIGN(sizeof(struct rtnexthop)) + (len))
#define RTNH_DATA(rtnh) ((struct rtattr *)(((char *)(rtnh)) + RTNH_LENGTH(0)))

/* RTA_MFC_STATS: a multicast route's counters. */
struct rta_mfc_stats {
	__u64 mfcs_packets;
	__u64 mfcs_bytes;
	__u64 mfcs_wrong_if;
};

struct rta_cacheinfo {
	__u32 rta_clntref;
	__u32 rta_lastuse;
	__s32 rta_expires;
	__u32 rta_error;
	__u32 rta_used;
	__u32 rta_id;
	__u32 rta_ts;
	__u32 rta_tsage;
};

/* The family header of requests that carry nothing else. */
struct rtgenmsg {
	unsigned char rtgen_family;
};

/* The header of link messages. */
struct ifinfomsg {
	unsigned char ifi_family;
	unsigned char __ifi_pad;
	unsigned short ifi_type;
	int ifi_index;
	unsigned int ifi_flags;
	unsigned int ifi_change;
};

/* IFLA_EXT_MASK of a link get or dump: what the answer leaves out or
 * adds. */
#define RTEXT_FILTER_VF (1 << 0)
#define RTEXT_FILTER_SKIP_STATS (1 << 3)

/* The header of traffic-control messages (qdiscs, classes, filters). */
struct tcmsg {
	unsigned char tcm_family;
	unsigned char tcm__pad1;
	unsigned short tcm__pad2;
	int tcm_ifindex;
	__u32 tcm_handle;
	__u32 tcm_parent;
	__u32 tcm_info;
};
/* A shared filter block is named by its number in tcm_parent, with this
   interface index. */
#define TCM_IFINDEX_MAGIC_BLOCK (0xFFFFFFFFU)
#define tcm_block_index tcm_parent

/* Traffic-control attributes. */
enum {
	TCA_UNSPEC,
	TCA_KIND,
	TCA_OPTIONS,
	TCA_STATS,
	TCA_XSTATS,
	TCA_RATE,
	TCA_FCNT,
	TCA_STATS2,
	TCA_STAB,
	TCA_PAD,
	TCA_DUMP_INVISIBLE,
	TCA_CHAIN,
	TCA_HW_OFFLOAD,
	TCA_INGRESS_BLOCK,
	TCA_EGRESS_BLOCK,
	TCA_DUMP_FLAGS,
	__TCA_MAX
};
#define TCA_MAX (__TCA_MAX - 1)

/* Action requests: their family header, then a list of actions. */
struct tcamsg {
	unsigned char tca_family;
	unsigned char tca__pad1;
	unsigned short tca__pad2;
};

enum {
	TCA_ROOT_UNSPEC,
	TCA_ROOT_TAB,
	TCA_ROOT_FLAGS,
	TCA_ROOT_COUNT,
	TCA_ROOT_TIME_DELTA, /* milliseconds */
	__TCA_ROOT_MAX
};
#define TCA_ROOT_MAX (__TCA_ROOT_MAX - 1)
#define TCA_ACT_TAB TCA_ROOT_TAB
/* A dump of more than 32 actions per message. */
#define TCA_FLAG_LARGE_DUMP_ON (1 << 0)

/* Multicast groups (numbered from 1). */
enum rtnetlink_groups {
	RTNLGRP_NONE,
	RTNLGRP_LINK,
	RTNLGRP_NOTIFY,
	RTNLGRP_NEIGH,
	RTNLGRP_TC,
	RTNLGRP_IPV4_IFADDR,
	RTNLGRP_IPV4_MROUTE,
	RTNLGRP_IPV4_ROUTE,
	RTNLGRP_IPV4_RULE,
	RTNLGRP_DCB = 23,
	RTNLGRP_IPV4_NETCONF = 24,
	RTNLGRP_NSID = 28,
	RTNLGRP_IPV4_MROUTE_R = 30,
	RTNLGRP_NEXTHOP = 32,
	__RTNLGRP_MAX = 36
};
#define RTNLGRP_MAX (__RTNLGRP_MAX - 1)

/* The old group masks (bind's nl_groups). */
#define RTMGRP_LINK 1
#define RTMGRP_NOTIFY 2
#define RTMGRP_NEIGH 4
#define RTMGRP_IPV4_IFADDR 0x10

/* Route types (rtm_type). */
enum {
	RTN_UNSPEC,
	RTN_UNICAST,	 /* a gateway or direct route */
	RTN_LOCAL,	 /* accept locally */
	RTN_BROADCAST,	 /* accept locally as broadcast, send as broadcast */
	RTN_ANYCAST,	 /* accept locally as broadcast, send as unicast */
	RTN_MULTICAST,	 /* a multicast route */
	RTN_BLACKHOLE,	 /* drop */
	RTN_UNREACHABLE, /* destination is unreachable */
	RTN_PROHIBIT,	 /* administratively prohibited */
	RTN_THROW,	 /* not in this table */
	RTN_NAT,	 /* translate this address */
	RTN_XRESOLVE,	 /* use an external resolver */
	__RTN_MAX
};
#define RTN_MAX (__RTN_MAX - 1)

/* Route scopes (rtm_scope): how far the destination is. */
enum rt_scope_t {
	RT_SCOPE_UNIVERSE = 0,
	RT_SCOPE_SITE = 200,
	RT_SCOPE_LINK = 253,
	RT_SCOPE_HOST = 254,
	RT_SCOPE_NOWHERE = 255
};

/* Routing table ids. */
enum rt_class_t {
	RT_TABLE_UNSPEC = 0,
	RT_TABLE_COMPAT = 252,
	RT_TABLE_DEFAULT = 253,
	RT_TABLE_MAIN = 254,
	RT_TABLE_LOCAL = 255
};
#define RT_TABLE_MAX 0xFFFFFFFFU

/* Who made a route (rtm_protocol). */
#define RTPROT_UNSPEC 0
#define RTPROT_REDIRECT 1
#define RTPROT_BOOT 3
#define RTPROT_STATIC 4

/* The header of route messages. */
struct rtmsg {
	unsigned char rtm_family;
	unsigned char rtm_dst_len;
	unsigned char rtm_src_len;
	unsigned char rtm_tos;
	unsigned char rtm_table;
	unsigned char rtm_protocol;
	unsigned char rtm_scope;
	unsigned char rtm_type;
	unsigned int rtm_flags;
};

/* rtm_flags of requests and answers. */
#define RTM_F_NOTIFY 0x100
#define RTM_F_CLONED 0x200
#define RTM_F_EQUALIZE 0x400
#define RTM_F_PREFIX 0x800
#define RTM_F_LOOKUP_TABLE 0x1000
#define RTM_F_FIB_MATCH 0x2000
#define RTM_F_OFFLOAD 0x4000
#define RTM_F_TRAP 0x8000

/* Next-hop flags (rtnh_flags, and the low byte of rtm_flags). */
#define RTNH_F_DEAD 0x01
#define RTNH_F_PERVASIVE 0x02
#define RTNH_F_ONLINK 0x04
#define RTNH_F_OFFLOAD 0x08
#define RTNH_F_LINKDOWN 0x10
#define RTNH_F_UNRESOLVED 0x20
#define RTNH_COMPARE_MASK (RTNH_F_DEAD | RTNH_F_LINKDOWN | RTNH_F_OFFLOAD)

/* RTA_VIA: a gateway of any family. */
struct rtvia {
	unsigned short rtvia_family;
	unsigned char rtvia_addr[];
};
__uapi_check(sizeof(struct rtmsg) == 12, "rtmsg");
