/* The route ioctls' record (SIOCADDRT, SIOCDELRT). */
#pragma once

#include "socket.h"
#include "types.h"

struct rtentry {
	unsigned long rt_pad1;
	struct sockaddr rt_dst;
	struct sockaddr rt_gateway;
	struct sockaddr rt_genmask;
	unsigned short rt_flags;
	short rt_pad2;
	unsigned long rt_pad3;
	void *rt_pad4;
	short rt_metric;
	char *rt_dev;
	unsigned long rt_mtu;
	unsigned long rt_window;
	unsigned short rt_irtt;
};

#define RTF_UP 0x0001
#define RTF_GATEWAY 0x0002
#define RTF_HOST 0x0004
#define RTF_REINSTATE 0x0008
#define RTF_DYNAMIC 0x0010
#define RTF_MODIFIED 0x0020
#define RTF_MTU 0x0040
#define RTF_MSS RTF_MTU
#define RTF_WINDOW 0x0080
#define RTF_IRTT 0x0100
#define RTF_REJECT 0x0200

#define SIOCADDRT 0x890B
#define SIOCDELRT 0x890C
#define SIOCRTMSG 0x890D

#if defined(__arm__)
__uapi_check(sizeof(struct rtentry) == 84, "rtentry");
__uapi_check(__uapi_offset(struct rtentry, rt_flags) == 52 && __uapi_offset(struct rtentry, rt_metric) == 64 &&
		     __uapi_offset(struct rtentry, rt_dev) == 68 && __uapi_offset(struct rtentry, rt_irtt) == 80,
	     "rtentry fields");
#endif
