// The filter of inet socket dumps (INET_DIAG_REQ_BYTECODE): the checks a
// filter passes before it runs, and its run over one socket.  The checks
// walk the chain of operations the "yes" offsets make from the start:
// every operation on it has its operands inside the code, every offset
// is a multiple of 4 that moves forward past the operation's operands,
// and every "no" offset lands on an operation of that chain, at the end
// (accept) or 4 bytes past it (reject); so the run, which only moves
// forward from operation to operation of that chain, reads nothing it
// was not checked for and ends.
#include <ovrin/bitops.h>
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/in6.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_diag.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <uapi/ovrin/socket.h>

namespace {

constexpr int OP = sizeof(struct inet_diag_bc_op);

// The marks of the longest code an attribute holds, a bit a word.
constexpr size_t CHAIN_BYTES = BITS_TO_LONGS((0xffff - NLA_HDRLEN) / OP + 1) * sizeof(unsigned long);

const struct inet_diag_bc_op *op_at(const u8 *bc)
{
	return reinterpret_cast<const struct inet_diag_bc_op *>(bc);
}

// Bytes of an address of a condition's family; -1: not a family.
int addr_bytes(u8 family)
{
	switch (family) {
	case AF_UNSPEC:
		return 0;
	case AF_INET:
		return 4;
	case AF_INET6:
		return 16;
	default:
		return -1;
	}
}

// The bytes an operation takes with its operands, or 0 when they do not
// fit the len bytes left or do not hold.
int op_size(const u8 *bc, int len, bool net_admin, int *err)
{
	switch (op_at(bc)->code) {
	case INET_DIAG_BC_NOP:
	case INET_DIAG_BC_JMP:
	case INET_DIAG_BC_AUTO:
		return OP;
	case INET_DIAG_BC_S_GE:
	case INET_DIAG_BC_S_LE:
	case INET_DIAG_BC_D_GE:
	case INET_DIAG_BC_D_LE:
	case INET_DIAG_BC_S_EQ:
	case INET_DIAG_BC_D_EQ:
		return len >= 2 * OP ? 2 * OP : 0;
	case INET_DIAG_BC_S_COND:
	case INET_DIAG_BC_D_COND: {
		if (len < OP + int(sizeof(struct inet_diag_hostcond)))
			return 0;
		const auto *cond = reinterpret_cast<const struct inet_diag_hostcond *>(bc + OP);
		const int bytes = addr_bytes(cond->family);
		const int size = OP + int(sizeof(struct inet_diag_hostcond)) + bytes;
		if (bytes < 0 || len < size || cond->prefix_len > bytes * 8)
			return 0;
		return size;
	}
	case INET_DIAG_BC_DEV_COND:
		return len >= OP + 4 ? OP + 4 : 0;
	case INET_DIAG_BC_MARK_COND:
		// Marks are the administrator's to see.
		if (!net_admin) {
			*err = -EPERM;
			return 0;
		}
		return len >= OP + int(sizeof(struct inet_diag_markcond)) ? OP + int(sizeof(struct inet_diag_markcond))
									  : 0;
	case INET_DIAG_BC_CGROUP_COND:
		return len >= OP + 8 ? OP + 8 : 0;
	default:
		return 0;
	}
}

// Marks, one bit a word, where the operations of the "yes" chain start:
// 0, or -EINVAL for a chain whose steps do not move forward by whole
// operations.  Each "no" is then checked against the marks at once,
// where a walk of the chain for each would take time that grows with the
// square of the code's length.
int mark_chain(const u8 *bc, int len, unsigned long *chain)
{
	int at = 0;
	while (at < len) {
		if (len - at < OP)
			return -EINVAL;
		const int yes = op_at(bc + at)->yes;
		if (yes < OP || (yes & 3))
			return -EINVAL;
		__set_bit(unsigned(at) / OP, chain);
		at += yes;
	}
	return 0;
}

// Whether the first bits of two addresses (network order) agree.
bool prefix_match(const __be32 *a, const __be32 *b, int bits)
{
	const int words = bits >> 5;
	for (int i = 0; i < words; i++)
		if (a[i] != b[i])
			return false;
	bits &= 31;
	if (!bits)
		return true;
	const __be32 mask = htonl(~0u << (32 - bits));
	return !((a[words] ^ b[words]) & mask);
}

bool host_match(const struct inet_diag_hostcond *cond, const struct inet_diag_entry *e, bool source)
{
	const int port = source ? e->sport : e->dport;
	if (cond->port != -1 && cond->port != port)
		return false;
	if (!cond->prefix_len)
		return true;
	const __be32 *addr = source ? e->saddr : e->daddr;
	if (cond->family == e->family)
		return prefix_match(addr, cond->addr, cond->prefix_len);
	// An IPv4 socket matches the IPv4-mapped IPv6 prefixes of its address.
	if (cond->family == AF_INET6 && e->family == AF_INET && cond->addr[0] == 0 && cond->addr[1] == 0 &&
	    cond->addr[2] == htonl(0xffff))
		return cond->prefix_len <= 96 || prefix_match(addr, &cond->addr[3], cond->prefix_len - 96);
	return false;
}

bool op_holds(const u8 *bc, const struct inet_diag_entry *e)
{
	const struct inet_diag_bc_op *op = op_at(bc);
	// The port operations' second record, which the checks saw there.
	auto port = [bc] { return unsigned(op_at(bc + OP)->no); };
	switch (op->code) {
	case INET_DIAG_BC_NOP:
		return true;
	case INET_DIAG_BC_JMP:
		return false;
	case INET_DIAG_BC_S_EQ:
		return e->sport == port();
	case INET_DIAG_BC_S_GE:
		return e->sport >= port();
	case INET_DIAG_BC_S_LE:
		return e->sport <= port();
	case INET_DIAG_BC_D_EQ:
		return e->dport == port();
	case INET_DIAG_BC_D_GE:
		return e->dport >= port();
	case INET_DIAG_BC_D_LE:
		return e->dport <= port();
	case INET_DIAG_BC_AUTO:
		return !(e->userlocks & SOCK_BINDPORT_LOCK);
	case INET_DIAG_BC_S_COND:
	case INET_DIAG_BC_D_COND:
		return host_match(reinterpret_cast<const struct inet_diag_hostcond *>(bc + OP), e,
				  op->code == INET_DIAG_BC_S_COND);
	case INET_DIAG_BC_DEV_COND: {
		u32 ifindex;
		memcpy(&ifindex, bc + OP, sizeof ifindex);
		return e->ifindex == ifindex;
	}
	case INET_DIAG_BC_MARK_COND: {
		struct inet_diag_markcond cond;
		memcpy(&cond, bc + OP, sizeof cond);
		return (e->mark & cond.mask) == cond.mark;
	}
	case INET_DIAG_BC_CGROUP_COND: {
		u64 id;
		memcpy(&id, bc + OP, sizeof id);
		return e->cgroup_id == id;
	}
	default:
		return false;
	}
}

} // namespace

extern "C" {

int inet_diag_bc_audit(const struct nlattr *attr, const struct sk_buff *skb)
{
	const bool net_admin = netlink_net_capable(skb, CAP_NET_ADMIN);
	const auto *start = static_cast<const u8 *>(nla_data(attr));
	const int total = nla_len(attr);
	if (total <= 0)
		return -EINVAL;
	auto *chain = static_cast<unsigned long *>(kzalloc(CHAIN_BYTES, GFP_KERNEL));
	if (!chain)
		return -ENOMEM;
	int err = mark_chain(start, total, chain);
	const u8 *bc = start;
	int len = total;
	while (!err && len > 0) {
		if (len < OP) {
			err = -EINVAL;
			break;
		}
		err = -EINVAL;
		const int size = op_size(bc, len, net_admin, &err);
		if (!size)
			break;
		err = -EINVAL;
		const struct inet_diag_bc_op *op = op_at(bc);
		// A no-operation always goes on by yes.
		if (op->code != INET_DIAG_BC_NOP) {
			const int no = op->no;
			if (no < size || no > len + 4 || (no & 3))
				break;
			if (no < len && !test_bit(unsigned(total - len + no) / OP, chain))
				break;
		}
		const int yes = op->yes;
		if (yes < size || yes > len + 4 || (yes & 3))
			break;
		bc += yes;
		len -= yes;
		err = 0;
	}
	kfree(chain);
	return err;
}
EXPORT_SYMBOL_GPL(inet_diag_bc_audit);

bool inet_diag_bc_run(const struct nlattr *bc_attr, const struct inet_diag_entry *entry)
{
	const auto *bc = static_cast<const u8 *>(nla_data(bc_attr));
	int len = nla_len(bc_attr);
	while (len > 0) {
		const struct inet_diag_bc_op *op = op_at(bc);
		const int step = op_holds(bc, entry) ? op->yes : op->no;
		bc += step;
		len -= step;
	}
	return len == 0;
}
EXPORT_SYMBOL_GPL(inet_diag_bc_run);

bool inet_diag_bc_sk(const struct nlattr *bc, struct sock *sk)
{
	if (!bc)
		return true;
	struct inet_diag_entry entry = {
		.saddr = &sk->sk_rcv_saddr,
		.daddr = &sk->sk_daddr,
		.sport = ntohs(inet_diag_sport(sk)),
		.dport = ntohs(sk->sk_dport),
		.family = sk->sk_family,
		.ifindex = u32(sk->sk_bound_dev_if),
	};
	if (sk->sk_family == AF_INET6) {
		entry.saddr = sk->__sk_common.skc_v6_rcv_saddr.s6_addr32;
		entry.daddr = sk->__sk_common.skc_v6_daddr.s6_addr32;
	}
	if (sk_fullsock(sk)) {
		entry.userlocks = sk->sk_userlocks;
		entry.mark = sk->sk_mark;
		const struct cgroup *cgrp = sock_cgroup_ptr(&sk->sk_cgrp_data);
		entry.cgroup_id = cgrp ? cgrp->ancestor_ids[cgrp->level] : 0;
	} else if (sk->sk_state == TCP_NEW_SYN_RECV) {
		entry.mark = inet_rsk(reinterpret_cast<struct request_sock *>(sk))->ir_mark;
	} else {
		entry.mark = inet_twsk(sk)->tw_mark;
	}
	return inet_diag_bc_run(bc, &entry);
}
EXPORT_SYMBOL_GPL(inet_diag_bc_sk);

} // extern "C"
