/* Socket diagnostics' requests (netlink protocol 4): dumps and one-socket
 * requests of the inet and UNIX families, the old inet requests, socket
 * destruction, and requests of families and protocols that have no
 * handler; the inet dumps with a filter, most of whose jumps land where
 * the checks want them and some of which do not, with a socket-storage
 * map asked for, or with the protocol attribute. */
#include <ovrin/in.h>
#include <ovrin/inet_diag.h>
#include <ovrin/netlink.h>
#include <ovrin/sock_diag.h>
#include <ovrin/socket.h>
#include <ovrin/unix_diag.h>

#include "calls.h"
#include "calls_netlink.h"

/* Operand bytes after each operation's own four. */
static __u32 operands(__u8 code, __u8 family)
{
	switch (code) {
	case INET_DIAG_BC_S_GE:
	case INET_DIAG_BC_S_LE:
	case INET_DIAG_BC_D_GE:
	case INET_DIAG_BC_D_LE:
	case INET_DIAG_BC_S_EQ:
	case INET_DIAG_BC_D_EQ:
	case INET_DIAG_BC_DEV_COND:
		return 4;
	case INET_DIAG_BC_S_COND:
	case INET_DIAG_BC_D_COND:
		return 8 + (family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0);
	case INET_DIAG_BC_MARK_COND:
	case INET_DIAG_BC_CGROUP_COND:
		return 8;
	default:
		return 0;
	}
}

/* A filter: up to 6 operations, their jumps to a later operation, the
 * end, 4 past it, or anywhere. */
static void bytecode(struct fz_gen *g, struct nl *n)
{
	unsigned int count = 1 + fz_below(g, 6);
	__u8 code[6], family[6];
	__u32 at[7];
	at[0] = 0;
	for (unsigned int i = 0; i < count; i++) {
		code[i] = (__u8)(fz_chance(g, 95) ? fz_below(g, 14) : fz_rand(g));
		family[i] = (__u8)(fz_chance(g, 80) ? AF_INET : fz_chance(g, 50) ? AF_INET6 : fz_below(g, 12));
		at[i + 1] = at[i] + 4 + operands(code[i], family[i]);
	}
	const __u32 total = at[count];
	__u32 a = nl_attr_begin(n, INET_DIAG_REQ_BYTECODE);
	for (unsigned int i = 0; i < count; i++) {
		__u32 target = at[i + 1 + fz_below(g, count - i)];
		__u32 yes = at[i + 1] - at[i];
		__u32 no = fz_chance(g, 30) ? total + 4 - at[i] : target - at[i];
		if (fz_chance(g, 10))
			yes = fz_rand(g);
		if (fz_chance(g, 10))
			no = fz_word(g) & 0xffff;
		fz_buf_put8(&n->b, code[i]);
		fz_buf_put8(&n->b, (__u8)yes);
		fz_buf_put16(&n->b, no);
		switch (operands(code[i], family[i])) {
		case 0:
			break;
		case 4:
			/* A port (the second record's no) or a device. */
			fz_buf_put16(&n->b, 0);
			fz_buf_put16(&n->b, fz_chance(g, 50) ? 22 : fz_rand(g) & 0xffff);
			break;
		default: {
			__u32 bytes = operands(code[i], family[i]) - 8;
			if (code[i] == INET_DIAG_BC_S_COND || code[i] == INET_DIAG_BC_D_COND) {
				fz_buf_put8(&n->b, family[i]);
				fz_buf_put8(&n->b, (__u8)(fz_chance(g, 80) ? fz_below(g, 8 * bytes + 1) : fz_rand(g)));
				fz_buf_put16(&n->b, 0);
				fz_buf_put32(&n->b, fz_chance(g, 50) ? 0xffffffff : fz_below(g, 65536));
				for (__u32 k = 0; k < bytes; k += 4)
					fz_buf_put32(&n->b, fz_chance(g, 50) ? 0x0100007f : fz_word(g));
			} else {
				fz_buf_put32(&n->b, fz_word(g));
				fz_buf_put32(&n->b, fz_word(g));
			}
			break;
		}
		}
	}
	/* Now and then a few bytes too many or too few. */
	if (fz_chance(g, 5))
		fz_buf_put16(&n->b, fz_rand(g));
	else if (fz_chance(g, 5) && n->b.len > a + 6)
		n->b.len -= 2;
	nl_attr_end(g, n, a);
}

static void inet_request(struct fz_gen *g, struct fz_call *m, struct nl *n, __u8 family, __u16 type)
{
	static const __u8 protos[] = {IPPROTO_TCP, IPPROTO_UDP, IPPROTO_UDPLITE, IPPROTO_RAW, IPPROTO_ICMP, 0, 33, 132};
	if (type == TCPDIAG_GETSOCK || type == DCCPDIAG_GETSOCK) {
		/* The old request: family, two lengths, extensions, identity,
		 * states, a word not read. */
		fz_buf_put8(&n->b, family);
		fz_buf_put8(&n->b, fz_rand(g));
		fz_buf_put8(&n->b, fz_rand(g));
		fz_buf_put8(&n->b, fz_rand(g));
	} else {
		fz_buf_put8(&n->b, family);
		fz_buf_put8(&n->b, fz_chance(g, 90) ? protos[fz_below(g, sizeof protos)] : fz_rand(g));
		fz_buf_put8(&n->b, fz_rand(g));
		fz_buf_put8(&n->b, fz_chance(g, 80) ? 0 : fz_rand(g));
		fz_buf_put32(&n->b, fz_chance(g, 60) ? 0xfff : fz_word(g));
	}
	/* The identity: ports, addresses, device and cookie. */
	fz_buf_put16(&n->b, fz_chance(g, 60) ? 0 : fz_rand(g) & 0xffff);
	fz_buf_put16(&n->b, fz_chance(g, 60) ? 0 : fz_rand(g) & 0xffff);
	for (int i = 0; i < 8; i++)
		fz_buf_put32(&n->b, i == 0 || i == 4 ? (fz_chance(g, 50) ? 0x0100007f : 0) : 0);
	fz_buf_put32(&n->b, fz_chance(g, 80) ? 0 : fz_below(g, 4));
	__u32 cookie = fz_chance(g, 70) ? 0xffffffff : fz_below(g, 64);
	fz_buf_put32(&n->b, cookie);
	fz_buf_put32(&n->b, cookie == 0xffffffff ? cookie : 0);
	if (type == TCPDIAG_GETSOCK || type == DCCPDIAG_GETSOCK) {
		fz_buf_put32(&n->b, fz_chance(g, 60) ? 0xfff : fz_word(g));
		fz_buf_put32(&n->b, 0);
	}
	if (fz_chance(g, 50))
		bytecode(g, n);
	if (fz_chance(g, 15))
		nl_u32(g, n, INET_DIAG_REQ_PROTOCOL, fz_chance(g, 50) ? 262 : fz_below(g, 300));
	if (fz_chance(g, 10)) {
		__u32 nest = nl_attr_begin(n, INET_DIAG_REQ_SK_BPF_STORAGES | NLA_F_NESTED);
		__u32 at = nl_attr_begin(n, SK_DIAG_BPF_STORAGE_REQ_MAP_FD);
		__u32 where = n->b.len;
		fz_buf_put32(&n->b, (__u32)fz_below(g, 64));
		nl_attr_end(g, n, at);
		nl_attr_end(g, n, nest);
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
		if (s >= 0)
			fz_fix_in(m, 0x80000000u | where, (unsigned int)s, FZ_FIX_IN);
	}
}

static void unix_request(struct fz_gen *g, struct nl *n)
{
	fz_buf_put8(&n->b, AF_UNIX);
	fz_buf_put8(&n->b, fz_chance(g, 90) ? 0 : fz_rand(g));
	fz_buf_put16(&n->b, 0);
	fz_buf_put32(&n->b, fz_chance(g, 60) ? 0xffffffff : fz_word(g));
	fz_buf_put32(&n->b, fz_chance(g, 50) ? 0 : fz_below(g, 2048));
	fz_buf_put32(&n->b, fz_chance(g, 80) ? fz_below(g, 128) : fz_word(g));
	fz_buf_put32(&n->b, fz_chance(g, 70) ? 0xffffffff : fz_below(g, 64));
	fz_buf_put32(&n->b, fz_chance(g, 70) ? 0xffffffff : 0);
}

void fz_b_sockdiag(struct fz_gen *g, struct fz_call *c)
{
	static const __u16 types[] = {SOCK_DIAG_BY_FAMILY,
				      SOCK_DIAG_BY_FAMILY,
				      SOCK_DIAG_BY_FAMILY,
				      SOCK_DESTROY,
				      TCPDIAG_GETSOCK,
				      DCCPDIAG_GETSOCK,
				      22,
				      17};
	static const __u8 families[] = {AF_INET, AF_INET, AF_UNIX, AF_INET6, AF_NETLINK, AF_PACKET, 0, 44, 45, 200};
	int slot;
	struct fz_call *m = nl_socket(g, c, NETLINK_SOCK_DIAG, &slot);
	if (!m)
		return;
	struct nl *n = (struct nl *)g->scratch;
	n->b.len = 0;
	__u16 type = types[fz_below(g, sizeof types / sizeof types[0])];
	__u32 at = nl_msg_begin(g, n, type, 0);
	__u8 family = families[fz_below(g, sizeof families)];
	if (fz_chance(g, 5)) {
		/* Only the first bytes of a request. */
		fz_buf_put8(&n->b, family);
	} else if (family == AF_UNIX && type != TCPDIAG_GETSOCK && type != DCCPDIAG_GETSOCK) {
		unix_request(g, n);
	} else {
		inet_request(g, m, n, family, type);
	}
	nl_msg_end(g, n, at);
	nl_send(g, m, slot, n);
}
