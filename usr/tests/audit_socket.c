/* Audit's netlink socket under bad input: datagrams too short for a
 * header, headers whose length is short, past the datagram or beyond any
 * size, several messages in one datagram with the last one cut, every
 * kind of request with a body too short for it, the same sent by nobody,
 * many senders at once with pseudo-random datagrams, and senders that
 * close or exit before their replies go out.  After each, the socket
 * still answers a status request: nothing overran the datagram and the
 * control lock was let go. */
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define NETLINK_AUDIT 9

static long audit_socket(void)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_AUDIT);
	if (fd < 0)
		return fd;
	struct sockaddr_nl a;
	memset(&a, 0, sizeof a);
	a.nl_family = AF_NETLINK;
	long r = sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	if (r < 0) {
		sys_close((int)fd);
		return r;
	}
	return fd;
}

static long send_raw(int fd, const void *buf, unsigned long len)
{
	struct sockaddr_nl to;
	memset(&to, 0, sizeof to);
	to.nl_family = AF_NETLINK;
	return sys_sendto(fd, buf, len, 0, (struct sockaddr *)&to, sizeof to);
}

static void pause_ms(long ms)
{
	struct __kernel_timespec ts = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

static union {
	struct nlmsghdr h;
	char buf[16384];
} reply;

/* Reads what has come until the socket stays quiet for some 50 ms: the
 * number of messages of the type (any with 0), or -errno.  Answers that
 * did not fit the receive queue were dropped (-ENOBUFS once). */
static long drain(int fd, int type)
{
	long seen = 0;
	for (int quiet = 0; quiet < 10;) {
		long n = sys_recvfrom(fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0);
		if (n == -EAGAIN) {
			quiet++;
			pause_ms(5);
			continue;
		}
		if (n == -ENOBUFS)
			continue;
		if (n < 0)
			return n;
		quiet = 0;
		seen += !type || reply.h.nlmsg_type == type;
	}
	return seen;
}

/* The status, asked for on a socket of its own: the answer's length, or
 * -errno when it never came. */
static long status_answered(void)
{
	long fd = audit_socket();
	if (fd < 0)
		return fd;
	struct nlmsghdr h;
	memset(&h, 0, sizeof h);
	h.nlmsg_len = sizeof h;
	h.nlmsg_type = AUDIT_REQ_GET_STATUS;
	h.nlmsg_flags = NLM_F_REQUEST;
	h.nlmsg_seq = 77;
	long r = send_raw((int)fd, &h, sizeof h);
	for (int tries = 0; r >= 0 && tries < 400; tries++) {
		r = sys_recvfrom((int)fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0);
		if (r == -EAGAIN) {
			pause_ms(5);
			r = 0;
			continue;
		}
		if (r > 0 && reply.h.nlmsg_type == AUDIT_REQ_GET_STATUS && reply.h.nlmsg_seq == 77) {
			r = (long)(reply.h.nlmsg_len - NLMSG_HDRLEN);
			break;
		}
		r = r < 0 ? r : -EAGAIN;
	}
	sys_close((int)fd);
	return r;
}

static union {
	struct nlmsghdr h;
	char buf[65536];
} dgram;

/* A datagram of one header saying len (and of size bytes), body zero. */
static unsigned long one_header(unsigned int len, unsigned short type, unsigned long size)
{
	memset(dgram.buf, 0, size < 64 ? 64 : size);
	dgram.h.nlmsg_len = len;
	dgram.h.nlmsg_type = type;
	dgram.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	dgram.h.nlmsg_seq = 1;
	return size;
}

static const struct {
	const char *what;
	unsigned int len;
	unsigned long size;
} bad_headers[] = {
	{"no header at all", 0, 0},
	{"half a header", 16, 8},
	{"a length of 0", 0, 16},
	{"a length below the header", 15, 64},
	{"a length one past the datagram", 65, 64},
	{"a length far past the datagram", 4096, 64},
	{"a length of 2^31", 0x80000000u, 64},
	{"a length of 2^31 + the header", 0x80000010u, 64},
	{"a length whose alignment wraps", 0xfffffffdu, 64},
	{"a length of 2^32 - 16", 0xfffffff0u, 64},
	{"the largest length", 0xffffffffu, 64},
	{"a length one short of the datagram", 63, 64},
	{"a large datagram that says so", 60000, 60000},
};

/* Every request type, a user message, an old one and unknown ones. */
static const unsigned short some_types[] = {
	AUDIT_REQ_GET_STATUS,
	AUDIT_REQ_SET_STATUS,
	AUDIT_REQ_OLD_LIST,
	AUDIT_REQ_OLD_ADD,
	AUDIT_REQ_OLD_DEL,
	AUDIT_FIRST_USER_MSG,
	AUDIT_REQ_SIGNAL_INFO,
	AUDIT_REQ_ADD_RULE,
	AUDIT_REQ_DEL_RULE,
	AUDIT_REQ_LIST_RULES,
	AUDIT_REQ_TRIM,
	AUDIT_REQ_MAKE_EQUIV,
	AUDIT_REQ_TTY_GET,
	AUDIT_REQ_TTY_SET,
	AUDIT_REQ_SET_FEATURE,
	AUDIT_REQ_GET_FEATURE,
	1006,
	999,
	2000,
	0,
};

static void send_bad_headers(int fd)
{
	for (unsigned int i = 0; i < sizeof bad_headers / sizeof bad_headers[0]; i++)
		for (unsigned int t = 0; t < sizeof some_types / sizeof some_types[0]; t++) {
			/* SET_STATUS with a zero body changes nothing. */
			unsigned long n = one_header(bad_headers[i].len, some_types[t], bad_headers[i].size);
			long r = send_raw(fd, dgram.buf, n);
			if (r != (long)n)
				utest_fail(__FILE__, __LINE__, bad_headers[i].what, "sent %ld of %lu", r, n);
		}
}

UTEST(headers_of_every_bad_length_leave_the_socket_answering)
{
	long fd = audit_socket();
	UT_ASSERT(fd >= 0);
	send_bad_headers((int)fd);
	UT_EXPECT(drain((int)fd, 0) >= 0);
	UT_EXPECT_EQ(status_answered(), (long)sizeof(struct audit_status));
	sys_close((int)fd);
}

/* Bodies shorter than their request's record, each alone and then all in
 * one datagram whose last message is cut short: every one is answered
 * with its error, none is read past its end. */
UTEST(short_bodies_are_refused_and_a_cut_message_ends_the_datagram)
{
	long fd = audit_socket();
	UT_ASSERT(fd >= 0);
	/* (A user message's shortness counts only while auditing is on.) */
	static const struct {
		unsigned short type;
		unsigned int body;
		long want;
	} rows[] = {
		{AUDIT_REQ_SET_FEATURE, 12, -EINVAL}, {AUDIT_REQ_ADD_RULE, 100, -EINVAL},
		{AUDIT_REQ_DEL_RULE, 1039, -EINVAL},  {AUDIT_REQ_MAKE_EQUIV, 7, -EINVAL},
		{AUDIT_REQ_OLD_LIST, 0, -EOPNOTSUPP}, {1006, 4, -EINVAL},
	};
	unsigned int off = 0;
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		unsigned long n = one_header(NLMSG_HDRLEN + rows[i].body, rows[i].type, NLMSG_HDRLEN + rows[i].body);
		dgram.h.nlmsg_seq = 100 + i;
		UT_ASSERT(send_raw((int)fd, dgram.buf, NLMSG_ALIGN(n)) == (long)NLMSG_ALIGN(n));
		long got = -EAGAIN;
		for (int tries = 0; tries < 400; tries++) {
			long r = sys_recvfrom((int)fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0);
			if (r == -EAGAIN) {
				pause_ms(5);
				continue;
			}
			if (r > 0 && reply.h.nlmsg_type == NLMSG_ERROR) {
				struct nlmsgerr *e = (struct nlmsgerr *)(reply.buf + NLMSG_HDRLEN);
				got = e->error;
				/* The request comes back whole, and no more. */
				UT_EXPECT_EQ(reply.h.nlmsg_len,
					     NLMSG_ALIGN(NLMSG_HDRLEN + sizeof e->error + NLMSG_HDRLEN + rows[i].body));
				break;
			}
		}
		if (got != rows[i].want)
			utest_fail(__FILE__, __LINE__, "the answer", "type %u: %ld != %ld", rows[i].type, got,
				   rows[i].want);
	}
	/* All of them in one datagram, then a header claiming more than is
	 * left: each whole one answered, the cut one ignored. */
	static char many[8192];
	memset(many, 0, sizeof many);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		struct nlmsghdr *h = (struct nlmsghdr *)(many + off);
		h->nlmsg_len = NLMSG_HDRLEN + rows[i].body;
		h->nlmsg_type = rows[i].type;
		h->nlmsg_flags = NLM_F_REQUEST;
		h->nlmsg_seq = 200 + i;
		off += NLMSG_ALIGN(h->nlmsg_len);
	}
	struct nlmsghdr *cut = (struct nlmsghdr *)(many + off);
	cut->nlmsg_len = 0x80000000u;
	cut->nlmsg_type = AUDIT_FIRST_USER_MSG;
	cut->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	off += 64;
	UT_ASSERT(send_raw((int)fd, many, off) == (long)off);
	UT_EXPECT_EQ(drain((int)fd, NLMSG_ERROR), (long)(sizeof rows / sizeof rows[0]));
	UT_EXPECT_EQ(status_answered(), (long)sizeof(struct audit_status));
	sys_close((int)fd);
}

/* Nobody may speak audit, but its datagrams are still read. */
static void bad_headers_unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = audit_socket();
	UT_ASSERT(fd >= 0);
	send_bad_headers((int)fd);
	UT_EXPECT(drain((int)fd, 0) >= 0);
	sys_close((int)fd);
}

UTEST(bad_headers_from_callers_without_the_right)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, bad_headers_unprivileged, 0);
	UT_EXPECT_EQ(status_answered(), (long)sizeof(struct audit_status));
}

/* Requests that change nothing, for the random senders: the replies of
 * status, rules, features, the terminal and the signaller are sent by
 * threads of their own, which wait for the lock. */
static const unsigned short quiet_types[] = {
	AUDIT_REQ_GET_STATUS,
	AUDIT_REQ_LIST_RULES,
	AUDIT_REQ_GET_FEATURE,
	AUDIT_REQ_TTY_GET,
	AUDIT_REQ_SIGNAL_INFO,
	AUDIT_REQ_OLD_ADD,
	AUDIT_REQ_ADD_RULE,
	AUDIT_REQ_DEL_RULE,
	1006,
	999,
};

static unsigned int next_random(unsigned int *seed)
{
	*seed = *seed * 1103515245u + 12345u;
	return *seed >> 8;
}

/* One pseudo-random datagram of messages: lengths short, right, past the
 * end or huge; rule bodies too short to be rules. */
static unsigned long random_datagram(unsigned int *seed)
{
	unsigned long size = 16 + next_random(seed) % 512;
	memset(dgram.buf, 0, size + 64);
	unsigned long off = 0;
	while (off + NLMSG_HDRLEN <= size) {
		struct nlmsghdr *h = (struct nlmsghdr *)(dgram.buf + off);
		unsigned int r = next_random(seed);
		unsigned int left = (unsigned int)(size - off);
		switch (r % 5) {
		case 0:
			h->nlmsg_len = r % 16;
			break;
		case 1:
			h->nlmsg_len = left + 1 + r % 64;
			break;
		case 2:
			h->nlmsg_len = 0x80000000u | r;
			break;
		default:
			h->nlmsg_len = NLMSG_HDRLEN + (r >> 4) % (left - NLMSG_HDRLEN + 1);
			break;
		}
		h->nlmsg_type = quiet_types[(r >> 12) % (sizeof quiet_types / sizeof quiet_types[0])];
		h->nlmsg_flags = (unsigned short)(NLM_F_REQUEST | ((r >> 20) & 1 ? NLM_F_ACK : 0));
		h->nlmsg_seq = r;
		if (h->nlmsg_len < NLMSG_HDRLEN || h->nlmsg_len > left)
			break;
		for (unsigned int i = NLMSG_HDRLEN; i < h->nlmsg_len; i++)
			dgram.buf[off + i] = (char)next_random(seed);
		off += NLMSG_ALIGN(h->nlmsg_len);
	}
	return size;
}

UTEST(concurrent_senders_of_random_datagrams)
{
	enum { SENDERS = 4, DATAGRAMS = 60 };
	long pids[SENDERS];
	for (int s = 0; s < SENDERS; s++) {
		pids[s] = sys_fork();
		if (pids[s] == 0) {
			unsigned int seed = 0x9e3779b9u * (unsigned int)(s + 1);
			long fd = audit_socket();
			if (fd < 0)
				sys_exit_group(2);
			for (int d = 0; d < DATAGRAMS; d++) {
				unsigned long n = random_datagram(&seed);
				if (send_raw((int)fd, dgram.buf, n) != (long)n)
					sys_exit_group(3);
				/* Every other sender lets its replies pile up. */
				if (s & 1)
					while (sys_recvfrom((int)fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0) >
					       0)
						;
			}
			/* The odd ones leave before their replies are read. */
			if (!(s & 1))
				drain((int)fd, 0);
			sys_exit_group(0);
		}
		UT_ASSERT(pids[s] > 0);
	}
	for (int s = 0; s < SENDERS; s++) {
		int status = -1;
		UT_EXPECT_EQ(sys_wait4((int)pids[s], &status, 0, 0), pids[s]);
		UT_EXPECT_EQ(status, 0);
	}
	UT_EXPECT_EQ(status_answered(), (long)sizeof(struct audit_status));
}

/* Replies go to a port that is gone by then: the socket closed at once,
 * or its process ended. */
UTEST(senders_that_leave_before_their_replies)
{
	static const unsigned short asks[] = {AUDIT_REQ_GET_STATUS, AUDIT_REQ_LIST_RULES, AUDIT_REQ_GET_FEATURE,
					      AUDIT_REQ_SIGNAL_INFO, AUDIT_REQ_TTY_GET};
	for (int round = 0; round < 20; round++) {
		long fd = audit_socket();
		UT_ASSERT(fd >= 0);
		for (unsigned int i = 0; i < sizeof asks / sizeof asks[0]; i++) {
			unsigned long n = one_header(NLMSG_HDRLEN, asks[i], NLMSG_HDRLEN);
			UT_EXPECT_EQ(send_raw((int)fd, dgram.buf, n), (long)n);
		}
		sys_close((int)fd);
	}
	long pid = sys_fork();
	if (pid == 0) {
		long fd = audit_socket();
		for (int i = 0; i < 20 && fd >= 0; i++) {
			unsigned long n = one_header(NLMSG_HDRLEN, AUDIT_REQ_LIST_RULES, NLMSG_HDRLEN);
			send_raw((int)fd, dgram.buf, n);
		}
		sys_exit_group(fd < 0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	pause_ms(50);
	UT_EXPECT_EQ(status_answered(), (long)sizeof(struct audit_status));
}
