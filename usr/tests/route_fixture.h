/* Routes and addresses for the network test programs, made as "ip route"
 * and "ifconfig" make them: an IPv4 route request with an optional
 * gateway and a BPF encapsulation ("encap bpf xmit ... headroom ..."),
 * and a device's address, mask and up flag through the interface
 * ioctls. */
#pragma once

#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <user/string.h>
#include <user/syscall.h>

/* An IPv4 address in network order (the boards are little-endian). */
#define IP4(a, b, c, d) ((__u32)(a) | (__u32)(b) << 8 | (__u32)(c) << 16 | (__u32)(d) << 24)

struct route_msg {
	struct nlmsghdr h;
	struct rtmsg rt;
	char attrs[512];
};

static inline struct nlattr *route_attr(struct route_msg *m, __u16 type, const void *data, int len)
{
	struct nlattr *a = (struct nlattr *)((char *)m + NLMSG_ALIGN(m->h.nlmsg_len));
	a->nla_type = type;
	a->nla_len = (__u16)(NLA_HDRLEN + len);
	if (len)
		memcpy((char *)a + NLA_HDRLEN, data, (unsigned long)len);
	m->h.nlmsg_len = NLMSG_ALIGN(m->h.nlmsg_len) + NLA_ALIGN(a->nla_len);
	return a;
}

static inline void route_nest_end(struct route_msg *m, struct nlattr *a)
{
	a->nla_len = (__u16)((char *)m + m->h.nlmsg_len - (char *)a);
}

/* The kernel's answer to a request: 0 or -errno. */
static inline long route_request(void *msg, __u32 len)
{
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (nl < 0)
		return nl;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	long r = sys_sendto((int)nl, msg, len, 0, (struct sockaddr *)&kernel, sizeof kernel);
	if (r >= 0) {
		char ack[1024];
		r = sys_recvfrom((int)nl, ack, sizeof ack, 0, 0, 0);
		const struct nlmsghdr *h = (const struct nlmsghdr *)ack;
		if (r >= (long)sizeof(*h) && h->nlmsg_type == NLMSG_ERROR)
			r = ((const struct nlmsgerr *)NLMSG_DATA(h))->error;
		else if (r >= 0)
			r = -EPROTO;
	}
	sys_close((int)nl);
	return r;
}

/* Adds (RTM_NEWROUTE) or deletes (RTM_DELROUTE) dst/24 on device oif,
 * through gw when not 0 (addresses in network order); with a transmit
 * program prog_fd >= 0 named name, and headroom when not negative. */
static inline long bpf_route(int cmd, __u32 dst, __u32 gw, int oif, long prog_fd, const char *name, long headroom)
{
	struct route_msg m;
	memset(&m, 0, sizeof m);
	m.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
	m.h.nlmsg_type = (__u16)cmd;
	m.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (cmd == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0);
	m.rt.rtm_family = AF_INET;
	m.rt.rtm_dst_len = 24;
	m.rt.rtm_table = RT_TABLE_MAIN;
	m.rt.rtm_protocol = RTPROT_BOOT;
	m.rt.rtm_scope = gw ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
	m.rt.rtm_type = RTN_UNICAST;
	route_attr(&m, RTA_DST, &dst, 4);
	__u32 o = (__u32)oif;
	route_attr(&m, RTA_OIF, &o, 4);
	if (gw)
		route_attr(&m, RTA_GATEWAY, &gw, 4);
	if (prog_fd >= 0) {
		__u16 type = LWTUNNEL_ENCAP_BPF;
		route_attr(&m, RTA_ENCAP_TYPE, &type, 2);
		struct nlattr *encap = route_attr(&m, RTA_ENCAP | NLA_F_NESTED, 0, 0);
		struct nlattr *xmit = route_attr(&m, LWT_BPF_XMIT | NLA_F_NESTED, 0, 0);
		__u32 fd = (__u32)prog_fd;
		route_attr(&m, LWT_BPF_PROG_FD, &fd, 4);
		route_attr(&m, LWT_BPF_PROG_NAME, name, (int)strlen(name) + 1);
		route_nest_end(&m, xmit);
		if (headroom >= 0) {
			__u32 h = (__u32)headroom;
			route_attr(&m, LWT_BPF_XMIT_HEADROOM, &h, 4);
		}
		route_nest_end(&m, encap);
	}
	return route_request(&m, m.h.nlmsg_len);
}

/* Device name's index, after giving it addr/24 (network order) and
 * setting it up; -errno when any step fails. */
static inline long dev_address(const char *name, __u32 addr)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, name);
	struct sockaddr_in *sin = (struct sockaddr_in *)&ifr.ifr_addr;
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	long r = sys_ioctl((int)fd, SIOCSIFADDR, (unsigned long)&ifr);
	if (!r) {
		sin->sin_addr.s_addr = IP4(255, 255, 255, 0);
		r = sys_ioctl((int)fd, SIOCSIFNETMASK, (unsigned long)&ifr);
	}
	if (!r)
		r = sys_ioctl((int)fd, SIOCGIFFLAGS, (unsigned long)&ifr);
	if (!r) {
		ifr.ifr_flags |= IFF_UP;
		r = sys_ioctl((int)fd, SIOCSIFFLAGS, (unsigned long)&ifr);
	}
	if (!r)
		r = sys_ioctl((int)fd, SIOCGIFINDEX, (unsigned long)&ifr);
	sys_close((int)fd);
	return r ? r : ifr.ifr_ifindex;
}
