/* Address messages (RTM_NEWADDR, RTM_DELADDR, RTM_GETADDR): the header
 * naming family, prefix length, flags, scope and device, the attributes,
 * the address flags and the lifetimes of IFA_CACHEINFO. */
#pragma once

#include "types.h"

struct ifaddrmsg {
	__u8 ifa_family;
	__u8 ifa_prefixlen;
	__u8 ifa_flags;
	__u8 ifa_scope;
	__u32 ifa_index;
};
__uapi_check(sizeof(struct ifaddrmsg) == 8, "the address header is 8 bytes");

enum {
	IFA_UNSPEC,
	IFA_ADDRESS,
	IFA_LOCAL,
	IFA_LABEL,
	IFA_BROADCAST,
	IFA_ANYCAST,
	IFA_CACHEINFO,
	IFA_MULTICAST,
	IFA_FLAGS,
	IFA_RT_PRIORITY,
	IFA_TARGET_NETNSID,
	__IFA_MAX
};
#define IFA_MAX (__IFA_MAX - 1)

/* Address flags (the low 8 in ifa_flags, all of them in IFA_FLAGS). */
#define IFA_F_SECONDARY 0x01
#define IFA_F_TEMPORARY IFA_F_SECONDARY
#define IFA_F_NODAD 0x02
#define IFA_F_OPTIMISTIC 0x04
#define IFA_F_DADFAILED 0x08
#define IFA_F_HOMEADDRESS 0x10
#define IFA_F_DEPRECATED 0x20
#define IFA_F_TENTATIVE 0x40
#define IFA_F_PERMANENT 0x80
#define IFA_F_MANAGETEMPADDR 0x100
#define IFA_F_NOPREFIXROUTE 0x200
#define IFA_F_MCAUTOJOIN 0x400
#define IFA_F_STABLE_PRIVACY 0x800

/* Lifetimes left in seconds (0xFFFFFFFF: for ever); the stamps in
 * hundredths of a second since start-up. */
struct ifa_cacheinfo {
	__u32 ifa_prefered;
	__u32 ifa_valid;
	__u32 cstamp;
	__u32 tstamp;
};
__uapi_check(sizeof(struct ifa_cacheinfo) == 16, "ifa_cacheinfo");
