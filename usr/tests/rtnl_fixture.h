/* Routing-netlink requests for the link test programs, built as iproute2
 * builds them: a header, a family header, attributes (nested where they
 * nest); the answer read back with the error, the extended-ack text and
 * every message it carried.  And the link kinds the programs make devices
 * of, loaded from the image's modules. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/if_link.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>

struct rtnl_req {
	union {
		struct nlmsghdr h;
		char buf[2048];
	};
	unsigned int nest[4];
	int depth;
};

struct rtnl_ans {
	/* 0 or -errno from the error reply; 1 when a dump ended. */
	long err;
	char text[160];
	long len;
	int n;
	char buf[16384];
};

static inline void req_init(struct rtnl_req *r, __u16 type, __u16 flags, const void *hdr, unsigned int hdrlen)
{
	memset(r, 0, sizeof *r);
	r->h.nlmsg_type = type;
	r->h.nlmsg_flags = (__u16)(NLM_F_REQUEST | NLM_F_ACK | flags);
	r->h.nlmsg_seq = 1;
	memcpy(r->buf + NLMSG_HDRLEN, hdr, hdrlen);
	r->h.nlmsg_len = NLMSG_HDRLEN + hdrlen;
}

static inline void req_attr(struct rtnl_req *r, __u16 type, const void *data, unsigned int len)
{
	unsigned int at = NLMSG_ALIGN(r->h.nlmsg_len);
	struct nlattr *a = (struct nlattr *)(r->buf + at);
	a->nla_type = type;
	a->nla_len = (__u16)(NLA_HDRLEN + len);
	if (len)
		memcpy(r->buf + at + NLA_HDRLEN, data, len);
	r->h.nlmsg_len = at + NLA_HDRLEN + len;
}

static inline void req_u32(struct rtnl_req *r, __u16 type, __u32 v)
{
	req_attr(r, type, &v, 4);
}

static inline void req_u8(struct rtnl_req *r, __u16 type, __u8 v)
{
	req_attr(r, type, &v, 1);
}

static inline void req_str(struct rtnl_req *r, __u16 type, const char *s)
{
	req_attr(r, type, s, (unsigned int)strlen(s) + 1);
}

/* A nest: begun, its attributes added, ended. */
static inline void req_begin(struct rtnl_req *r, __u16 type)
{
	r->nest[r->depth++] = NLMSG_ALIGN(r->h.nlmsg_len);
	req_attr(r, type, 0, 0);
}

static inline void req_end(struct rtnl_req *r)
{
	unsigned int at = r->nest[--r->depth];
	((struct nlattr *)(r->buf + at))->nla_len = (__u16)(r->h.nlmsg_len - at);
}

/* A routing socket of the caller's namespace, with extended acks. */
static inline long rtnl_socket(void)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	int on = 1;
	if (fd >= 0)
		sys_setsockopt((int)fd, SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
	return fd;
}

/* Sends the request and reads its answer: a->err, and the messages
 * before the error reply or the end of a dump. */
static inline long rtnl_talk(int fd, struct rtnl_req *r, struct rtnl_ans *a)
{
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	a->err = -EPROTO;
	a->text[0] = 0;
	a->len = 0;
	a->n = 0;
	long sent = sys_sendto(fd, r->buf, NLMSG_ALIGN(r->h.nlmsg_len), 0, (struct sockaddr *)&kernel, sizeof kernel);
	if (sent < 0)
		return a->err = sent;
	static char chunk[16384];
	for (;;) {
		long n = sys_recvfrom(fd, chunk, sizeof chunk, 0, 0, 0);
		if (n <= 0)
			return a->err = n ? n : -EPROTO;
		unsigned int got = (unsigned int)n;
		for (struct nlmsghdr *h = (struct nlmsghdr *)chunk; NLMSG_OK(h, got); h = NLMSG_NEXT(h, got)) {
			if (h->nlmsg_type == NLMSG_DONE)
				return a->err = 1;
			if (h->nlmsg_type == NLMSG_ERROR) {
				const struct nlmsgerr *e = (const struct nlmsgerr *)NLMSG_DATA(h);
				a->err = e->error;
				/* The request comes back whole with an error, only
				 * its header with an acknowledgement (NLM_F_CAPPED). */
				unsigned int back = (h->nlmsg_flags & NLM_F_CAPPED) ? NLMSG_HDRLEN : e->msg.nlmsg_len;
				unsigned int off = NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(int) + back);
				for (unsigned int p = off; p + NLA_HDRLEN <= h->nlmsg_len;) {
					const struct nlattr *t = (const struct nlattr *)((const char *)h + p);
					if (t->nla_len < NLA_HDRLEN)
						break;
					if (t->nla_type == NLMSGERR_ATTR_MSG) {
						unsigned int l = t->nla_len - NLA_HDRLEN;
						if (l >= sizeof a->text)
							l = sizeof a->text - 1;
						memcpy(a->text, (const char *)t + NLA_HDRLEN, l);
						a->text[l] = 0;
					}
					p += NLA_ALIGN(t->nla_len);
				}
				return a->err;
			}
			if (a->len + (long)h->nlmsg_len <= (long)sizeof a->buf) {
				memcpy(a->buf + a->len, h, h->nlmsg_len);
				a->len += NLMSG_ALIGN(h->nlmsg_len);
				a->n++;
			}
		}
	}
}

/* Message i of the answer. */
static inline const struct nlmsghdr *ans_msg(const struct rtnl_ans *a, int i)
{
	const struct nlmsghdr *h = (const struct nlmsghdr *)a->buf;
	unsigned int left = (unsigned int)a->len;
	for (; i > 0 && NLMSG_OK(h, left); i--)
		h = NLMSG_NEXT(h, left);
	return NLMSG_OK(h, left) ? h : 0;
}

/* The attribute of type in a message after a family header of hdrlen
 * bytes (or in a nest when h is null and nest is given). */
static inline const struct nlattr *nest_attr(const struct nlattr *nest, int type)
{
	if (!nest)
		return 0;
	int left = nest->nla_len - NLA_HDRLEN;
	const struct nlattr *a = (const struct nlattr *)((const char *)nest + NLA_HDRLEN);
	while (left >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= left) {
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		left -= NLA_ALIGN(a->nla_len);
		a = (const struct nlattr *)((const char *)a + NLA_ALIGN(a->nla_len));
	}
	return 0;
}

static inline const struct nlattr *msg_attr(const struct nlmsghdr *h, unsigned int hdrlen, int type)
{
	if (!h)
		return 0;
	int left = (int)h->nlmsg_len - (int)NLMSG_ALIGN(NLMSG_HDRLEN + hdrlen);
	const struct nlattr *a = (const struct nlattr *)((const char *)h + NLMSG_ALIGN(NLMSG_HDRLEN + hdrlen));
	while (left >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= left) {
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		left -= NLA_ALIGN(a->nla_len);
		a = (const struct nlattr *)((const char *)a + NLA_ALIGN(a->nla_len));
	}
	return 0;
}

/* An absent attribute (a null one) reads as bytes no check expects
 * (0xfe each, a string of them), so that a case goes on to report the
 * rest of what it checks. */
static inline const void *attr_data(const struct nlattr *a)
{
	static const char absent[16] = "\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xfe";
	return a ? (const char *)a + NLA_HDRLEN : absent;
}

static inline __u32 attr_u32(const struct nlattr *a)
{
	__u32 v;
	memcpy(&v, attr_data(a), 4);
	return v;
}

/* A link request: the header with an index (0: by name) and flags. */
static inline void link_req(struct rtnl_req *r, __u16 type, __u16 flags, int index)
{
	struct ifinfomsg ifm;
	memset(&ifm, 0, sizeof ifm);
	ifm.ifi_index = index;
	req_init(r, type, flags, &ifm, sizeof ifm);
}

/* The kind nest of a new device (its data nest left open when open). */
static inline void req_kind(struct rtnl_req *r, const char *kind, int open)
{
	req_begin(r, IFLA_LINKINFO);
	req_attr(r, IFLA_INFO_KIND, kind, (unsigned int)strlen(kind));
	if (open) {
		req_begin(r, IFLA_INFO_DATA);
		return;
	}
	req_end(r);
}

/* Makes a device of the kind named name: 0 or -errno. */
static inline long link_add(int fd, const char *name, const char *kind)
{
	static struct rtnl_req r;
	static struct rtnl_ans a;
	link_req(&r, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0);
	req_str(&r, IFLA_IFNAME, name);
	req_kind(&r, kind, 0);
	return rtnl_talk(fd, &r, &a);
}

/* The link message of the device (by name, in the namespace the sender
 * knows by nsid when nsid >= 0) into a: its index, or -errno. */
static inline long link_get(int fd, const char *name, int nsid, struct rtnl_ans *a)
{
	static struct rtnl_req r;
	link_req(&r, RTM_GETLINK, 0, 0);
	req_str(&r, IFLA_IFNAME, name);
	if (nsid >= 0)
		req_u32(&r, IFLA_TARGET_NETNSID, (__u32)nsid);
	long err = rtnl_talk(fd, &r, a);
	if (err)
		return err;
	const struct nlmsghdr *h = ans_msg(a, 0);
	return h ? ((const struct ifinfomsg *)NLMSG_DATA(h))->ifi_index : -EPROTO;
}

static inline long link_del(int fd, const char *name)
{
	static struct rtnl_req r;
	static struct rtnl_ans a;
	link_req(&r, RTM_DELLINK, 0, 0);
	req_str(&r, IFLA_IFNAME, name);
	return rtnl_talk(fd, &r, &a);
}

/* The delivered module of a link kind loaded (already there is fine). */
static inline int kind_loaded(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long r = syscall3(__NR_finit_module, fd, (long)"", 0);
	sys_close((int)fd);
	return r == 0 || r == -EEXIST;
}
