/* "lo" for the network test programs: brought up with a link request, as
 * "ip link set lo up" does, when it is not up already. */
#pragma once

#include <ovrin/if.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <user/string.h>
#include <user/syscall.h>

/* Sets the device up with a link request. */
static inline void link_up(int ifindex)
{
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (nl < 0)
		return;
	struct {
		struct nlmsghdr h;
		struct ifinfomsg ifi;
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_NEWLINK;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	req.ifi.ifi_family = AF_UNSPEC;
	req.ifi.ifi_index = ifindex;
	req.ifi.ifi_flags = IFF_UP;
	req.ifi.ifi_change = IFF_UP;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	sys_sendto((int)nl, &req, sizeof req, 0, (struct sockaddr *)&kernel, sizeof kernel);
	char ack[256];
	sys_recvfrom((int)nl, ack, sizeof ack, MSG_DONTWAIT, 0, 0);
	sys_close((int)nl);
}

/* "lo" up (bringing it up if it is not): whether it is. */
static inline int loopback_up(void)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return 0;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "lo");
	int up = 0;
	if (sys_ioctl((int)fd, SIOCGIFFLAGS, (unsigned long)&ifr) == 0) {
		if (!(ifr.ifr_flags & IFF_UP)) {
			struct ifreq idx;
			memset(&idx, 0, sizeof idx);
			strcpy(idx.ifr_name, "lo");
			if (sys_ioctl((int)fd, SIOCGIFINDEX, (unsigned long)&idx) == 0)
				link_up(idx.ifr_ifindex);
			sys_ioctl((int)fd, SIOCGIFFLAGS, (unsigned long)&ifr);
		}
		up = (ifr.ifr_flags & IFF_UP) != 0;
	}
	sys_close((int)fd);
	return up;
}
