/* Socket diagnostics' requests as a program sends them: the handlers
 * asked for by their aliases when missing, the refusal of requests that
 * are short, of unknown types, families and protocols, the checks every
 * filter passes before it runs (each jump and operand), the sockets a
 * filter selects, and the destruction of a socket, which only the
 * administrator of its namespace may ask for. */
#include "sock_diag_fixture.h"
#include <ovrin/sched.h>
#include <user/format.h>

static long done_count;

static void count(const struct nlmsghdr *h, void *arg)
{
	(void)arg;
	if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
		done_count++;
}

static long inet_request(long fd, unsigned short type, unsigned short flags, const struct inet_diag_req_v2 *r)
{
	struct diag_msg m;
	diag_start(&m, type, flags, r, sizeof *r);
	return diag_talk(fd, &m, count, 0);
}

/* Whether the test boots' modprobe was asked for the alias. */
static int logged(const char *alias)
{
	static char log[32768];
	char line[96];
	if (utest_read_file("/modprobe.log", log, sizeof log) <= 0)
		return 0;
	user_snprintf(line, sizeof line, "/sbin/modprobe -q -- %s |", alias);
	const __kernel_size_t n = strlen(line);
	for (const char *s = log; *s; s++)
		if (!strncmp(s, line, n))
			return 1;
	return 0;
}

/* Loaded from here on: every case after this one has the handlers. */
UTEST(missing_handlers_are_asked_for_by_their_aliases)
{
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	const struct unix_diag_req ureq = {.sdiag_family = AF_UNIX, .udiag_states = ALL_STATES};
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &ureq, sizeof ureq);
	long first = diag_talk(fd, &m, 0, 0);
	if (first == -ENOENT) {
		/* Nothing loaded yet: the test boots' modprobe records the
		 * aliases and loads nothing. */
		UT_EXPECT(logged("net-pf-16-proto-4-type-1"));
		struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, ALL_STATES, 0);
		UT_EXPECT_EQ(inet_request(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r), -ENOENT);
		UT_EXPECT(logged("net-pf-16-proto-4-type-2"));
		long ko = sys_openat(AT_FDCWD, "/lib/modules/inet_diag.ko", O_RDONLY, 0);
		UT_ASSERT(ko >= 0);
		UT_EXPECT_EQ(syscall3(__NR_finit_module, ko, (long)"", 0), 0);
		sys_close((int)ko);
		/* The family's handler is there, the protocol's not yet. */
		UT_EXPECT_EQ(inet_request(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r), -ENOENT);
		UT_EXPECT(logged("net-pf-16-proto-4-type-2-6"));
		/* A protocol the system lacks is not even asked for. */
		r.sdiag_protocol = 33;
		UT_EXPECT_EQ(inet_request(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r), -ENOENT);
		UT_EXPECT(!logged("net-pf-16-proto-4-type-2-33"));
	}
	UT_ASSERT(diag_modules_loaded());
	UT_EXPECT_EQ(diag_talk(fd, &m, 0, 0), 0);
	sys_close((int)fd);
}

/* A request with its body cut at len bytes (-1: whole) and its answer. */
static const struct bad {
	const char *name;
	unsigned short type;
	unsigned short flags;
	unsigned char family;
	unsigned char proto;
	int len;
	long want;
} bads[] = {
	{"no room for the family", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, AF_INET, IPPROTO_TCP, 1, -EINVAL},
	{"a family past the last", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, 45, 0, -1, -EINVAL},
	{"a family far past the last", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, 200, 0, -1, -EINVAL},
	{"a family with no handler", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, AF_PACKET, 0, -1, -ENOENT},
	{"an inet request cut short", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, AF_INET, IPPROTO_TCP, 20, -EINVAL},
	{"a UNIX request cut short", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, AF_UNIX, 0, 20, -EINVAL},
	{"an inet protocol without a handler", SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, AF_INET, 132, -1, -ENOENT},
	{"no such message type", 22, NLM_F_DUMP, AF_INET, IPPROTO_TCP, -1, -EINVAL},
	{"the old request cut short", TCPDIAG_GETSOCK, NLM_F_DUMP, AF_INET, 0, 56, -EINVAL},
	{"the old request of DCCP", DCCPDIAG_GETSOCK, NLM_F_DUMP, AF_INET, 0, -1, -ENOENT},
	{"destroying a UNIX socket", SOCK_DESTROY, 0, AF_UNIX, 0, -1, -EOPNOTSUPP},
	{"destroying with a request cut short", SOCK_DESTROY, 0, AF_INET, IPPROTO_TCP, 40, -EINVAL},
	{"one socket that is not there", SOCK_DIAG_BY_FAMILY, 0, AF_INET, IPPROTO_TCP, -1, -ENOENT},
	{"one UNIX socket of inode 0", SOCK_DIAG_BY_FAMILY, 0, AF_UNIX, 0, -1, -EINVAL},
};

UTEST(bad_requests_are_refused_with_their_errors)
{
	UT_ASSERT(diag_modules_loaded());
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	for (unsigned int i = 0; i < sizeof bads / sizeof bads[0]; i++) {
		const struct bad *b = &bads[i];
		unsigned char body[64];
		memset(body, 0, sizeof body);
		unsigned int size = sizeof(struct inet_diag_req_v2);
		if (b->family == AF_UNIX) {
			struct unix_diag_req u = {.sdiag_family = AF_UNIX, .udiag_states = ALL_STATES};
			memcpy(body, &u, sizeof u);
			size = sizeof u;
		} else if (b->type == TCPDIAG_GETSOCK || b->type == DCCPDIAG_GETSOCK) {
			struct inet_diag_req old;
			memset(&old, 0, sizeof old);
			old.idiag_family = b->family;
			old.idiag_states = ALL_STATES;
			memcpy(body, &old, sizeof old);
			size = sizeof old;
		} else {
			struct inet_diag_req_v2 r = diag_inet_req(b->family, b->proto, ALL_STATES, 0);
			r.id.idiag_sport = 0x0100;
			memcpy(body, &r, sizeof r);
		}
		struct diag_msg m;
		diag_start(&m, b->type, b->flags, body, b->len < 0 ? size : (unsigned int)b->len);
		long got = diag_talk(fd, &m, 0, 0);
		if (got != b->want)
			utest_fail(__FILE__, __LINE__, b->name, "answered %ld, not %ld", got, b->want);
	}
	/* The protocol attribute names the handler: none for 262 here, and
	 * an attribute too short to hold it is refused. */
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, ALL_STATES, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	unsigned int proto = 262;
	diag_attr(&m, INET_DIAG_REQ_PROTOCOL, &proto, 4);
	UT_EXPECT_EQ(diag_talk(fd, &m, 0, 0), -ENOENT);
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	diag_attr(&m, INET_DIAG_REQ_PROTOCOL, &proto, 2);
	UT_EXPECT_EQ(diag_talk(fd, &m, 0, 0), -EINVAL);
	sys_close((int)fd);
}

/* Filter operations, written as words of code, yes and no. */
#define OP(code, yes, no) (unsigned int)((code) | (yes) << 8 | (no) << 16)
#define PORT(p) (unsigned int)((p) << 16)

static const struct filter {
	const char *name;
	unsigned int words[12];
	unsigned int n;
	long want;
} filters[] = {
	{"a no-operation", {OP(INET_DIAG_BC_NOP, 4, 0)}, 1, 0},
	{"a port and its reject", {OP(INET_DIAG_BC_S_GE, 8, 12), PORT(1)}, 2, 0},
	{"a jump to the end", {OP(INET_DIAG_BC_JMP, 4, 8), OP(INET_DIAG_BC_NOP, 4, 0)}, 2, 0},
	{"an address of any family", {OP(INET_DIAG_BC_D_COND, 12, 16), 0, 0xffffffffu}, 3, 0},
	{"an IPv4 prefix", {OP(INET_DIAG_BC_S_COND, 16, 20), 2 | 8 << 8, 0xffffffffu, 0x7f}, 4, 0},
	{"a jump past the reject", {OP(INET_DIAG_BC_S_GE, 8, 16), PORT(1)}, 2, -EINVAL},
	{"a yes of 0", {OP(INET_DIAG_BC_NOP, 0, 0)}, 1, -EINVAL},
	{"a yes of a byte off", {OP(INET_DIAG_BC_AUTO, 5, 8), 0}, 2, -EINVAL},
	{"a no into an operation's operands",
	 {OP(INET_DIAG_BC_AUTO, 4, 8), OP(INET_DIAG_BC_S_GE, 8, 12), PORT(1)},
	 3,
	 -EINVAL},
	{"a yes inside its own operands", {OP(INET_DIAG_BC_S_LE, 4, 12), PORT(1)}, 2, -EINVAL},
	{"a no behind itself", {OP(INET_DIAG_BC_AUTO, 4, 0), OP(INET_DIAG_BC_NOP, 4, 0)}, 2, -EINVAL},
	{"a port without its operand", {OP(INET_DIAG_BC_D_LE, 4, 8)}, 1, -EINVAL},
	{"an address cut short", {OP(INET_DIAG_BC_S_COND, 16, 20), 2 | 8 << 8, 0xffffffffu}, 3, -EINVAL},
	{"a prefix longer than the address",
	 {OP(INET_DIAG_BC_S_COND, 16, 20), 2 | 33 << 8, 0xffffffffu, 0x7f},
	 4,
	 -EINVAL},
	{"an address of no family", {OP(INET_DIAG_BC_S_COND, 12, 16), 3, 0xffffffffu}, 3, -EINVAL},
	{"an unknown operation", {OP(14, 4, 8)}, 1, -EINVAL},
	{"a device cut short", {OP(INET_DIAG_BC_DEV_COND, 8, 12)}, 1, -EINVAL},
	{"no code at all", {0}, 0, -EINVAL},
};

static long run_filter(long fd, const unsigned int *words, unsigned int bytes)
{
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, ALL_STATES, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	diag_attr(&m, INET_DIAG_REQ_BYTECODE, words, bytes);
	done_count = 0;
	return diag_talk(fd, &m, count, 0);
}

static const unsigned int mark_filter[] = {OP(INET_DIAG_BC_MARK_COND, 12, 16), 0, 0};

static void mark_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = diag_socket();
	UT_EXPECT_EQ(run_filter(fd, mark_filter, sizeof mark_filter), -EPERM);
	sys_close((int)fd);
}

UTEST(filters_are_checked_before_they_run)
{
	UT_ASSERT(diag_modules_loaded());
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	for (unsigned int i = 0; i < sizeof filters / sizeof filters[0]; i++) {
		const struct filter *f = &filters[i];
		long got = run_filter(fd, f->words, 4 * f->n);
		if (got != f->want)
			utest_fail(__FILE__, __LINE__, f->name, "answered %ld, not %ld", got, f->want);
	}
	/* A filter two bytes short of its last word. */
	const unsigned int cut[] = {OP(INET_DIAG_BC_S_GE, 8, 12), PORT(1)};
	UT_EXPECT_EQ(run_filter(fd, cut, 6), -EINVAL);
	/* Marks are the administrator's. */
	UT_EXPECT_EQ(run_filter(fd, mark_filter, sizeof mark_filter), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, mark_refused, 0);
	sys_close((int)fd);
}

static unsigned short wanted_port;
static long ours, others;

static void count_port(const struct nlmsghdr *h, void *arg)
{
	(void)arg;
	const struct inet_diag_msg *r = NLMSG_DATA(h);
	if (r->id.idiag_sport == wanted_port || r->id.idiag_dport == wanted_port)
		ours++;
	else
		others++;
}

/* The sockets of the pair a filter (and state mask) takes: how many. */
static long selected(long fd, const struct diag_tcp *t, unsigned int states, const unsigned int *words,
		     unsigned int bytes)
{
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, states, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	if (words)
		diag_attr(&m, INET_DIAG_REQ_BYTECODE, words, bytes);
	wanted_port = t->port;
	ours = others = 0;
	long err = diag_talk(fd, &m, count_port, 0);
	return err ? err : ours;
}

UTEST(filters_and_states_select_the_sockets)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	const unsigned int port = (unsigned int)(t.port >> 8 | (t.port & 0xff) << 8);
	/* dport = :P (what ss compiles), sport = :P, and sport >= P. */
	const unsigned int dport[] = {OP(INET_DIAG_BC_D_COND, 12, 16), 0, port};
	const unsigned int sport[] = {OP(INET_DIAG_BC_S_COND, 12, 16), 0, port};
	const unsigned int from[] = {OP(INET_DIAG_BC_S_GE, 8, 12), PORT(port)};
	/* sport >= P and sport <= P: the first's reject past both. */
	const unsigned int exactly[] = {OP(INET_DIAG_BC_S_GE, 8, 20), PORT(port), OP(INET_DIAG_BC_S_LE, 8, 12),
					PORT(port)};
	UT_EXPECT_EQ(selected(fd, &t, ALL_STATES, 0, 0), 3);
	UT_EXPECT_EQ(selected(fd, &t, 1u << ST_LISTEN, 0, 0), 1);
	UT_EXPECT_EQ(selected(fd, &t, 1u << ST_ESTABLISHED, 0, 0), 2);
	UT_EXPECT_EQ(selected(fd, &t, 1u << ST_ESTABLISHED, dport, sizeof dport), 1);
	UT_EXPECT_EQ(selected(fd, &t, ALL_STATES, sport, sizeof sport), 2);
	UT_EXPECT_EQ(selected(fd, &t, 1u << ST_ESTABLISHED, sport, sizeof sport), 1);
	UT_EXPECT_EQ(selected(fd, &t, ALL_STATES, exactly, sizeof exactly), 2);
	UT_EXPECT_EQ(selected(fd, &t, 1u << ST_LISTEN, from, sizeof from), 1);
	sys_close((int)fd);
	diag_tcp_close(&t);
}

/* The identity of root's connection, with its cookie, from a dump. */
static struct inet_diag_req_v2 victim;

static void keep_client(const struct nlmsghdr *h, void *arg)
{
	const struct inet_diag_msg *r = NLMSG_DATA(h);
	if (r->id.idiag_dport == *(const unsigned short *)arg) {
		victim.id = r->id;
		victim.sdiag_family = AF_INET;
		victim.sdiag_protocol = IPPROTO_TCP;
	}
}

static void destroy_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = diag_socket();
	UT_EXPECT(fd >= 0);
	UT_EXPECT_EQ(inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &victim), -EPERM);
	sys_close((int)fd);
}

/* The root of a user namespace destroys in a network namespace it made. */
static void destroy_own(int who, void *arg)
{
	(void)arg;
	if (who != UTEST_USERNS_ROOT || sys_unshare(CLONE_NEWNET) || !loopback_up())
		return;
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	long fd = diag_socket();
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, 1u << ST_ESTABLISHED, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	memset(&victim, 0, sizeof victim);
	UT_EXPECT_EQ(diag_talk(fd, &m, keep_client, &t.port), 0);
	UT_EXPECT_EQ(inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &victim), 0);
	char c;
	UT_EXPECT_EQ(sys_recvfrom((int)t.c, &c, 1, MSG_DONTWAIT, 0, 0), -ECONNABORTED);
	sys_close((int)fd);
	diag_tcp_close(&t);
}

UTEST(only_the_namespaces_administrator_destroys)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, 1u << ST_ESTABLISHED, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	memset(&victim, 0, sizeof victim);
	UT_ASSERT(diag_talk(fd, &m, keep_client, &t.port) == 0);
	UT_ASSERT(victim.id.idiag_dport == t.port);
	utest_unprivileged(UTEST_UNPRIVILEGED, destroy_refused, 0);
	char c;
	UT_EXPECT_EQ(sys_recvfrom((int)t.c, &c, 1, MSG_DONTWAIT, 0, 0), -EAGAIN);
	/* Another socket's cookie names nothing. */
	struct inet_diag_req_v2 stale = victim;
	stale.id.idiag_cookie[0] ^= 1;
	UT_EXPECT_EQ(inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &stale), -ESTALE);
	UT_EXPECT_EQ(inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &victim), 0);
	UT_EXPECT_EQ(sys_recvfrom((int)t.c, &c, 1, MSG_DONTWAIT, 0, 0), -ECONNABORTED);
	/* Gone: nothing to destroy twice. */
	UT_EXPECT_EQ(inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &victim), -ENOENT);
	utest_unprivileged(UTEST_USERNS_ROOT, destroy_own, 0);
	sys_close((int)fd);
	diag_tcp_close(&t);
}

/* The identity of the socket of an inode from a dump of its protocol. */
static unsigned long wanted_inode;

static void keep_inode(const struct nlmsghdr *h, void *arg)
{
	const struct inet_diag_msg *r = NLMSG_DATA(h);
	if (r->idiag_inode == wanted_inode)
		((struct inet_diag_req_v2 *)arg)->id = r->id;
}

/* Datagram and raw sockets are destroyed as connections are: by their
 * identity, their reader told ECONNABORTED; UDP-Lite's have no way to
 * be, and stay as they were. */
UTEST(datagram_and_raw_sockets_are_destroyed_by_identity)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	static const struct {
		const char *name;
		int type, proto;
		unsigned char diag_proto, pad;
		long destroyed, read;
	} kinds[] = {
		{"a UDP socket", SOCK_DGRAM, 0, IPPROTO_UDP, 0, 0, -ECONNABORTED},
		{"a UDP-Lite socket", SOCK_DGRAM, IPPROTO_UDPLITE, IPPROTO_UDPLITE, 0, -EOPNOTSUPP, -EAGAIN},
		{"a raw ICMP socket", SOCK_RAW, IPPROTO_ICMP, IPPROTO_RAW, IPPROTO_ICMP, 0, -ECONNABORTED},
	};
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	for (unsigned int i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
		long s = sys_socket(AF_INET, kinds[i].type, kinds[i].proto);
		UT_ASSERT(s >= 0);
		struct sockaddr_in at;
		memset(&at, 0, sizeof at);
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = 0x0100007f;
		UT_ASSERT(sys_bind((int)s, (struct sockaddr *)&at, sizeof at) == 0);
		struct inet_diag_req_v2 r = diag_inet_req(AF_INET, kinds[i].diag_proto, ALL_STATES, 0);
		r.pad = kinds[i].pad;
		struct diag_msg m;
		diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
		struct inet_diag_req_v2 one = r;
		wanted_inode = diag_inode(s);
		memset(&one.id, 0, sizeof one.id);
		UT_EXPECT_EQ(diag_talk(fd, &m, keep_inode, &one), 0);
		if (!one.id.idiag_cookie[0] && !one.id.idiag_cookie[1]) {
			utest_fail(__FILE__, __LINE__, kinds[i].name, "not in the dump");
			sys_close((int)s);
			continue;
		}
		long got = inet_request(fd, SOCK_DESTROY, NLM_F_ACK, &one);
		if (got != kinds[i].destroyed)
			utest_fail(__FILE__, __LINE__, kinds[i].name, "destroyed with %ld", got);
		char c;
		got = sys_recvfrom((int)s, &c, 1, MSG_DONTWAIT, 0, 0);
		if (got != kinds[i].read)
			utest_fail(__FILE__, __LINE__, kinds[i].name, "read %ld after its destruction", got);
		sys_close((int)s);
	}
	sys_close((int)fd);
}
