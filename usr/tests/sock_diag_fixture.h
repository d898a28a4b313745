/* What the socket diagnostics test programs share: a request written and
 * sent to the kernel over NETLINK_SOCK_DIAG with its answer read (each
 * record handed to a callback), the records' attributes, the handler
 * modules loaded from /lib/modules as the test boots' modprobe does not,
 * and a TCP listener with a connection accepted from it on 127.0.0.1. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/inet_diag.h>
#include <ovrin/netlink.h>
#include <ovrin/sock_diag.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/unix_diag.h>
#include "loopback_fixture.h"
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* The connection states, as the records and the state masks number them. */
enum {
	ST_ESTABLISHED = 1,
	ST_SYN_SENT,
	ST_SYN_RECV,
	ST_FIN_WAIT1,
	ST_FIN_WAIT2,
	ST_TIME_WAIT,
	ST_CLOSE,
	ST_CLOSE_WAIT,
	ST_LAST_ACK,
	ST_LISTEN,
	ST_CLOSING,
};
#define ALL_STATES 0xfffu

/* A request being written. */
struct diag_msg {
	unsigned char b[1024] __attribute__((aligned(4)));
	unsigned int len;
};

static inline void diag_start(struct diag_msg *m, unsigned short type, unsigned short flags, const void *body,
			      unsigned int n)
{
	memset(m, 0, sizeof *m);
	struct nlmsghdr *h = (struct nlmsghdr *)m->b;
	h->nlmsg_type = type;
	h->nlmsg_flags = (unsigned short)(NLM_F_REQUEST | flags);
	h->nlmsg_seq = 7;
	memcpy(m->b + NLMSG_HDRLEN, body, n);
	m->len = NLMSG_HDRLEN + NLMSG_ALIGN(n);
	h->nlmsg_len = NLMSG_HDRLEN + n;
}

static inline void diag_attr(struct diag_msg *m, unsigned short type, const void *p, unsigned int n)
{
	struct nlattr *a = (struct nlattr *)(m->b + m->len);
	a->nla_len = (unsigned short)(4 + n);
	a->nla_type = type;
	memcpy(a + 1, p, n);
	m->len += NLMSG_ALIGN(4 + n);
	((struct nlmsghdr *)m->b)->nlmsg_len = m->len;
}

typedef void (*diag_each)(const struct nlmsghdr *h, void *arg);

/* Sends the request and reads the answer: a dump to its end, else its
 * one message, each record to each.  0; the error the kernel answered
 * or a dump ended with; -EPROTO for an answer no request gets. */
static inline long diag_talk(long fd, const struct diag_msg *m, diag_each each, void *arg)
{
	static char buf[32768] __attribute__((aligned(4)));
	struct sockaddr_nl k;
	memset(&k, 0, sizeof k);
	k.nl_family = AF_NETLINK;
	long r = sys_sendto((int)fd, m->b, m->len, 0, (struct sockaddr *)&k, sizeof k);
	if (r < 0)
		return r;
	const int dump = (((const struct nlmsghdr *)m->b)->nlmsg_flags & NLM_F_DUMP) != 0;
	for (;;) {
		long got = sys_recvfrom((int)fd, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got < 0)
			return got;
		unsigned int n = (unsigned int)got;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((const struct nlmsgerr *)NLMSG_DATA(h))->error;
			if (h->nlmsg_type == NLMSG_DONE)
				return dump ? *(const int *)NLMSG_DATA(h) : -EPROTO;
			if (each)
				each(h, arg);
			if (!dump)
				return 0;
		}
	}
}

static inline long diag_socket(void)
{
	return sys_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

/* The attribute of a type after a record of hdr bytes, or null. */
static inline const struct nlattr *diag_find(const struct nlmsghdr *h, unsigned int hdr, unsigned short type)
{
	const unsigned char *p = (const unsigned char *)h + NLMSG_HDRLEN + NLMSG_ALIGN(hdr);
	const unsigned char *end = (const unsigned char *)h + h->nlmsg_len;
	while (p + 4 <= end) {
		const struct nlattr *a = (const struct nlattr *)p;
		if (a->nla_len < 4 || p + a->nla_len > end)
			return 0;
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		p += NLMSG_ALIGN(a->nla_len);
	}
	return 0;
}

static inline const void *diag_data(const struct nlattr *a)
{
	return a + 1;
}

/* An inet request of the protocol for the states, no socket named. */
static inline struct inet_diag_req_v2 diag_inet_req(unsigned char family, unsigned char proto, unsigned int states,
						    unsigned char ext)
{
	struct inet_diag_req_v2 r;
	memset(&r, 0, sizeof r);
	r.sdiag_family = family;
	r.sdiag_protocol = proto;
	r.idiag_ext = ext;
	r.idiag_states = states;
	r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	return r;
}

/* The delivered handler modules, loaded (or loaded already). */
static inline int diag_modules_loaded(void)
{
	static const char *const files[] = {"/lib/modules/inet_diag.ko", "/lib/modules/tcp_diag.ko",
					    "/lib/modules/udp_diag.ko", "/lib/modules/raw_diag.ko",
					    "/lib/modules/unix_diag.ko"};
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		long fd = sys_openat(AT_FDCWD, files[i], O_RDONLY, 0);
		if (fd < 0)
			return 0;
		long r = syscall3(__NR_finit_module, fd, (long)"", 0);
		sys_close((int)fd);
		if (r && r != -EEXIST)
			return 0;
	}
	return 1;
}

static inline unsigned long diag_inode(long fd)
{
	struct stat64 st;
	return sys_fstat64((int)fd, &st) ? 0 : (unsigned long)st.st_ino;
}

/* A listener on 127.0.0.1 (its port in network order), a connection to
 * it and the connection's accepted end. */
struct diag_tcp {
	long l, c, a;
	unsigned short port;
};

static inline int diag_tcp_open(struct diag_tcp *t)
{
	struct sockaddr_in at;
	memset(&at, 0, sizeof at);
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = 0x0100007f;
	int len = sizeof at;
	t->l = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (t->l < 0 || sys_bind((int)t->l, (struct sockaddr *)&at, sizeof at) || sys_listen((int)t->l, 8) ||
	    sys_getsockname((int)t->l, (struct sockaddr *)&at, &len))
		return 0;
	t->port = at.sin_port;
	t->c = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (t->c < 0 || sys_connect((int)t->c, (struct sockaddr *)&at, sizeof at))
		return 0;
	t->a = syscall4(__NR_accept4, t->l, 0, 0, 0);
	return t->a >= 0;
}

static inline void diag_tcp_close(struct diag_tcp *t)
{
	sys_close((int)t->a);
	sys_close((int)t->c);
	sys_close((int)t->l);
}
