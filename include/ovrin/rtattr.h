// The routing-netlink attribute header: a length (header included) and a
// type, then the payload, padded to four bytes.  Shared with user space.
#pragma once

#include <ovrin/types.h>

struct rtattr {
	unsigned short rta_len;
	unsigned short rta_type;
};
static_assert(sizeof(struct rtattr) == 4, "rtattr is 4 bytes");

#define RTA_ALIGNTO 4U
#define RTA_ALIGN(len) (((len) + RTA_ALIGNTO - 1) & ~(RTA_ALIGNTO - 1))
#define RTA_LENGTH(len) (RTA_ALIGN(sizeof(struct rtattr)) + (len))
#define RTA_DATA(rta) ((void *)(((char *)(rta)) + RTA_LENGTH(0)))
#define RTA_PAYLOAD(rta) ((int)((rta)->rta_len) - RTA_LENGTH(0))
