/* Audit's netlink protocol as the test programs speak it: the socket,
 * requests and their acknowledgements, the status, the daemon's
 * registration, records looked for by type and text, the rules listed,
 * and a rule of one field test and a key. */
#pragma once

#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>

#define NETLINK_AUDIT 9

/* Whether want occurs in text. */
static inline const char *find_text(const char *text, const char *want)
{
	unsigned long n = strlen(want);
	for (; *text; text++)
		if (!memcmp(text, want, n))
			return text;
	return 0;
}

static inline long audit_socket(unsigned int groups)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_AUDIT);
	if (fd < 0)
		return fd;
	struct sockaddr_nl a;
	memset(&a, 0, sizeof a);
	a.nl_family = AF_NETLINK;
	a.nl_groups = groups;
	long r = sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	if (r < 0) {
		sys_close((int)fd);
		return r;
	}
	return fd;
}

static unsigned int seq_next = 1;

/* Sends one request of len body bytes (the header's length given when
 * total is non-zero). */
static inline long send_req(int fd, int type, int flags, const void *body, unsigned int len, unsigned int total)
{
	static union {
		struct nlmsghdr h;
		char buf[8192];
	} m;
	memset(&m.h, 0, sizeof m.h);
	m.h.nlmsg_len = total ? total : NLMSG_HDRLEN + len;
	m.h.nlmsg_type = (unsigned short)type;
	m.h.nlmsg_flags = (unsigned short)(NLM_F_REQUEST | flags);
	m.h.nlmsg_seq = seq_next++;
	if (len)
		memcpy(m.buf + NLMSG_HDRLEN, body, len);
	struct sockaddr_nl to;
	memset(&to, 0, sizeof to);
	to.nl_family = AF_NETLINK;
	return sys_sendto(fd, m.buf, NLMSG_ALIGN(NLMSG_HDRLEN + len), 0, (struct sockaddr *)&to, sizeof to);
}

static union {
	struct nlmsghdr h;
	char buf[16384];
} reply;

/* Messages passed over while waiting for another type (a record that the
 * daemon thread sent before a request's acknowledgement came), kept for
 * the next read that asks for their type. */
static struct {
	long len;
	char buf[1024];
} held[8];

static inline long take_held(int type)
{
	for (unsigned i = 0; i < sizeof held / sizeof held[0]; i++) {
		const struct nlmsghdr *h = (const struct nlmsghdr *)held[i].buf;
		if (held[i].len && h->nlmsg_type == type) {
			long n = held[i].len;
			memcpy(reply.buf, held[i].buf, (unsigned long)n);
			held[i].len = 0;
			return n;
		}
	}
	return 0;
}

static inline void hold(long n)
{
	for (unsigned i = 0; i < sizeof held / sizeof held[0]; i++)
		if (!held[i].len && n <= (long)sizeof held[i].buf) {
			memcpy(held[i].buf, reply.buf, (unsigned long)n);
			held[i].len = n;
			return;
		}
}

/* The next message of a type (any with 0), or -EAGAIN after a while. */
static inline long recv_type(int fd, int type)
{
	long n = take_held(type);
	if (n)
		return n;
	for (int tries = 0; tries < 400; tries++) {
		n = sys_recvfrom(fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0);
		if (n == -EAGAIN) {
			struct __kernel_timespec ts = {0, 5000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
			continue;
		}
		if (n < 0)
			return n;
		if (!type || reply.h.nlmsg_type == type)
			return n;
		if (type == NLMSG_ERROR)
			hold(n);
	}
	return -EAGAIN;
}

/* The acknowledgement's error of a request. */
static inline long request(int fd, int type, const void *body, unsigned int len)
{
	long r = send_req(fd, type, NLM_F_ACK, body, len, 0);
	if (r < 0)
		return r;
	r = recv_type(fd, NLMSG_ERROR);
	if (r < 0)
		return r;
	return ((struct nlmsgerr *)(reply.buf + NLMSG_HDRLEN))->error;
}

static inline long set_status(int fd, unsigned int mask, struct audit_status *s)
{
	s->mask = mask;
	return request(fd, AUDIT_REQ_SET_STATUS, s, sizeof *s);
}

static inline int get_status(int fd, struct audit_status *s)
{
	if (request(fd, AUDIT_REQ_GET_STATUS, 0, 0) != 0)
		return 0;
	if (recv_type(fd, AUDIT_REQ_GET_STATUS) < 0)
		return 0;
	memcpy(s, reply.buf + NLMSG_HDRLEN, sizeof *s);
	return reply.h.nlmsg_len == NLMSG_HDRLEN + sizeof *s;
}

static inline long register_daemon(int fd, unsigned int pid)
{
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.pid = pid;
	return set_status(fd, AUDIT_STATUS_PID, &s);
}

/* Reads records until one of the type whose text holds want. */
static inline int find_record(int fd, int type, const char *want)
{
	for (int i = 0; i < 2000; i++) {
		long n = recv_type(fd, type);
		if (n < 0)
			return 0;
		reply.buf[n < (long)sizeof reply.buf ? n : (long)sizeof reply.buf - 1] = 0;
		if (find_text(reply.buf + NLMSG_HDRLEN, want))
			return 1;
	}
	return 0;
}

/* How many rules the listing holds, or -1. */
static inline int count_rules(int fd)
{
	if (request(fd, AUDIT_REQ_LIST_RULES, 0, 0) != 0)
		return -1;
	int n = 0;
	while (recv_type(fd, 0) > 0 && reply.h.nlmsg_type == AUDIT_REQ_LIST_RULES)
		n++;
	return n;
}

/* A rule of one field test and a key (key may be null). */
static inline unsigned int make_rule(struct audit_rule_data *r, unsigned int list, unsigned int nr, const char *key)
{
	memset(r, 0, sizeof *r);
	r->flags = list;
	r->action = AUDIT_ALWAYS;
	if (nr != ~0u)
		r->mask[nr / 32] |= 1u << (nr % 32);
	r->field_count = 1;
	r->fields[0] = 11; /* the architecture */
	r->values[0] = 0x40000028;
	r->fieldflags[0] = AUDIT_EQUAL;
	unsigned int len = sizeof *r;
	if (key) {
		r->field_count = 2;
		r->fields[1] = 210;
		r->values[1] = strlen(key);
		r->fieldflags[1] = AUDIT_EQUAL;
		memcpy(r->buf, key, strlen(key));
		len += strlen(key);
	}
	return len;
}

static union {
	struct audit_rule_data r;
	char buf[2048];
} rule;
