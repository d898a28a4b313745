/* Device configuration messages (RTM_NEWNETCONF, RTM_DELNETCONF,
 * RTM_GETNETCONF): a family byte, then signed 32-bit attributes. */
#pragma once

#include "types.h"

struct netconfmsg {
	__u8 ncm_family;
};

enum {
	NETCONFA_UNSPEC,
	NETCONFA_IFINDEX,
	NETCONFA_FORWARDING,
	NETCONFA_RP_FILTER,
	NETCONFA_MC_FORWARDING,
	NETCONFA_PROXY_NEIGH,
	NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN,
	NETCONFA_INPUT,
	NETCONFA_BC_FORWARDING,
	__NETCONFA_MAX
};
#define NETCONFA_MAX (__NETCONFA_MAX - 1)
#define NETCONFA_ALL -1

/* NETCONFA_IFINDEX of the namespace-wide records. */
#define NETCONFA_IFINDEX_ALL -1
#define NETCONFA_IFINDEX_DEFAULT -2
