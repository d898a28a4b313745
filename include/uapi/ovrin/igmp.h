/* IGMP wire formats (versions 1 to 3): the 8-byte header, the version 3
 * query and report with its group records, and the message and record
 * types (multi-byte fields in network order). */
#pragma once

#include "types.h"

struct igmphdr {
	__u8 type;
	__u8 code;
	__u16 csum;
	__u32 group;
};

struct igmpv3_grec {
	__u8 grec_type;
	__u8 grec_auxwords;
	__u16 grec_nsrcs;
	__u32 grec_mca;
	__u32 grec_src[];
};

struct igmpv3_report {
	__u8 type;
	__u8 resv1;
	__u16 csum;
	__u16 resv2;
	__u16 ngrec; /* group records follow */
};

struct igmpv3_query {
	__u8 type;
	__u8 code;
	__u16 csum;
	__u32 group;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	__u8 resv : 4, suppress : 1, qrv : 3;
#else
	__u8 qrv : 3, suppress : 1, resv : 4;
#endif
	__u8 qqic;
	__u16 nsrcs;
	__u32 srcs[];
};

#define IGMP_HOST_MEMBERSHIP_QUERY 0x11
#define IGMP_HOST_MEMBERSHIP_REPORT 0x12
#define IGMP_DVMRP 0x13
#define IGMP_PIM 0x14
#define IGMP_TRACE 0x15
#define IGMPV2_HOST_MEMBERSHIP_REPORT 0x16
#define IGMP_HOST_LEAVE_MESSAGE 0x17
#define IGMPV3_HOST_MEMBERSHIP_REPORT 0x22

#define IGMPV3_MODE_IS_INCLUDE 1
#define IGMPV3_MODE_IS_EXCLUDE 2
#define IGMPV3_CHANGE_TO_INCLUDE 3
#define IGMPV3_CHANGE_TO_EXCLUDE 4
#define IGMPV3_ALLOW_NEW_SOURCES 5
#define IGMPV3_BLOCK_OLD_SOURCES 6

#define IGMP_ALL_HOSTS 0xE0000001U
#define IGMP_ALL_ROUTER 0xE0000002U
#define IGMPV3_ALL_MCR 0xE0000016U
#define IGMP_LOCAL_GROUP 0xE0000000U
#define IGMP_LOCAL_GROUP_MASK 0xFFFFFF00U

__uapi_check(sizeof(struct igmphdr) == 8 && sizeof(struct igmpv3_query) == 12 && sizeof(struct igmpv3_report) == 8 &&
		     sizeof(struct igmpv3_grec) == 8,
	     "IGMP records");
