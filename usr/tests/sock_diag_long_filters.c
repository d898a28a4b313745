/* Socket-dump filters as long as their attribute may be, sent by nobody:
 * each checked and run over a TCP listener with the verdict its jumps
 * give, and the check done in one pass over the code, so that a full
 * attribute of jumps costs the kernel no more than a short one does. */
#include <user/test.h>

#include "sock_diag_fixture.h"

/* Operations of a full attribute: an even number, so that jumps of two
 * operations from the first land on the end. */
#define OPS (((65535 - NLA_HDRLEN) / 4) & ~1u)

static unsigned char req[NLMSG_HDRLEN + sizeof(struct inet_diag_req_v2) + NLA_HDRLEN + 4 * OPS]
	__attribute__((aligned(4)));

enum shape {
	/* Jumps two operations on, the last onto the end: accept. */
	JUMPS_TO_END,
	/* The same, the last jump past the end: reject. */
	JUMPS_PAST_END,
	/* Every jump onto the last operation, which jumps onto the end. */
	JUMPS_TO_LAST,
};

static unsigned int op(unsigned int code, unsigned int yes, unsigned int no)
{
	return code | yes << 8 | no << 16;
}

/* The records of the listener on port (network order) a dump through a
 * filter of the shape finds; -errno for an error. */
static long dump_through(long fd, enum shape shape, unsigned short port)
{
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, 1u << ST_LISTEN, 0);
	memset(req, 0, sizeof req);
	struct nlmsghdr *h = (struct nlmsghdr *)req;
	h->nlmsg_type = SOCK_DIAG_BY_FAMILY;
	h->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	h->nlmsg_len = sizeof req;
	memcpy(req + NLMSG_HDRLEN, &r, sizeof r);
	struct nlattr *a = (struct nlattr *)(req + NLMSG_HDRLEN + sizeof r);
	a->nla_type = INET_DIAG_REQ_BYTECODE;
	a->nla_len = (unsigned short)(NLA_HDRLEN + 4 * OPS);
	unsigned int *w = (unsigned int *)(a + 1);
	for (unsigned int i = 0; i < OPS; i++) {
		unsigned int left = 4 * (OPS - i);
		unsigned int no = shape == JUMPS_TO_LAST && i < OPS - 1 ? left - 4 : i == OPS - 1 ? 4 : 8;
		if (shape == JUMPS_PAST_END && i == OPS - 2)
			no = 12;
		w[i] = op(INET_DIAG_BC_JMP, 4, no);
	}
	struct sockaddr_nl k;
	memset(&k, 0, sizeof k);
	k.nl_family = AF_NETLINK;
	long sent = sys_sendto((int)fd, req, sizeof req, 0, (struct sockaddr *)&k, sizeof k);
	if (sent < 0)
		return sent;
	static char buf[16384] __attribute__((aligned(4)));
	long found = 0;
	for (;;) {
		long got = sys_recvfrom((int)fd, buf, sizeof buf, 0, 0, 0);
		if (got < 0)
			return got;
		unsigned int n = (unsigned int)got;
		for (struct nlmsghdr *m = (struct nlmsghdr *)buf; NLMSG_OK(m, n); m = NLMSG_NEXT(m, n)) {
			if (m->nlmsg_type == NLMSG_ERROR)
				return ((const struct nlmsgerr *)NLMSG_DATA(m))->error;
			if (m->nlmsg_type == NLMSG_DONE)
				return *(const int *)NLMSG_DATA(m) ? *(const int *)NLMSG_DATA(m) : found;
			if (((const struct inet_diag_msg *)NLMSG_DATA(m))->id.idiag_sport == port)
				found++;
		}
	}
}

static void long_filters(int who, void *arg)
{
	(void)who;
	const struct diag_tcp *t = arg;
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	int size = 1 << 20;
	sys_setsockopt((int)fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
	const struct {
		const char *what;
		enum shape shape;
		long want;
	} cases[] = {
		{"jumps onto the end", JUMPS_TO_END, 1},
		{"jumps past the end", JUMPS_PAST_END, 0},
		{"jumps onto the last operation", JUMPS_TO_LAST, 1},
	};
	/* Each more than once: a check that walked the code for each jump
	 * took over a second of the kernel's time a request. */
	for (int round = 0; round < 2; round++)
		for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
			long got = dump_through(fd, cases[i].shape, t->port);
			if (got != cases[i].want)
				utest_fail(__FILE__, __LINE__, cases[i].what, "found %ld, want %ld", got,
					   cases[i].want);
		}
	sys_close((int)fd);
}

UTEST(filters_of_a_full_attribute_are_checked_in_one_pass)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	utest_unprivileged(UTEST_NOBODY, long_filters, &t);
	diag_tcp_close(&t);
}
