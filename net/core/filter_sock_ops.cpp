// Helpers of socket-operations programs: the further TCP callbacks a
// program asks for, the headers of the SYN a connection began with, and
// the header options of a segment (searched, room reserved for them
// while TCP sizes the header, written in the write callback).
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/request_sock.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

constexpr u8 TCPOPT_EXP_2 = 253; // the other experimental kind (RFC 6994)
constexpr unsigned TCP_FIXED_HDR = 20;

struct bpf_sock_ops_kern *as_ctx(u64 r)
{
	return reinterpret_cast<struct bpf_sock_ops_kern *>(unsigned(r));
}

u64 err(int e)
{
	return u64(s64(e));
}

bool experimental(u8 kind)
{
	return kind == TCPOPT_EXP || kind == TCPOPT_EXP_2;
}

// Walks the options in [op, end) for kind (and, when magic_len is not 0,
// the magic right after kind and length).  The option found, or null
// with the error: -ENOMSG not there (*eol when an end-of-list option
// stopped the walk), -EFAULT a malformed option.
const u8 *search_opt(const u8 *op, const u8 *end, u8 kind, const u8 *magic, u32 magic_len, bool *eol, int *error)
{
	*error = -ENOMSG;
	while (op < end) {
		if (op[0] == TCPOPT_EOL) {
			*eol = true;
			return nullptr;
		}
		if (op[0] == TCPOPT_NOP) {
			op++;
			continue;
		}
		if (end - op < 2 || op[1] < 2 || end - op < op[1]) {
			*error = -EFAULT;
			return nullptr;
		}
		if (op[0] == kind) {
			if (!magic_len)
				return op;
			if (magic_len > u32(op[1] - 2))
				return nullptr;
			if (!memcmp(op + 2, magic, magic_len))
				return op;
		}
		op += op[1];
	}
	return nullptr;
}

// The options of the segment in hand: after its fixed header, up to what
// has been written or parsed so far.
const u8 *segment_opts(const struct bpf_sock_ops_kern *ctx, const u8 **end)
{
	const u8 *op = ctx->skb->data + TCP_FIXED_HDR;
	*end = static_cast<const u8 *>(ctx->skb_data_end);
	if (*end < op)
		*end = op;
	return op;
}

} // namespace

extern "C" {

int bpf_sock_ops_get_syn(struct bpf_sock_ops_kern *ctx, int optname, const u8 **res_start)
{
	const struct sk_buff *syn = ctx->syn_skb;
	if (syn) {
		const u8 *th = syn->data;
		unsigned tcp_len = reinterpret_cast<const struct tcphdr *>(th)->doff * 4u;
		if (optname == TCP_BPF_SYN) {
			*res_start = th;
			return int(tcp_len);
		}
		if (optname == TCP_BPF_SYN_IP) {
			*res_start = skb_network_header(syn);
		} else {
			if (!skb_mac_header_was_set(syn))
				return -ENOENT;
			*res_start = skb_mac_header(syn);
		}
		return int(th - *res_start) + int(tcp_len);
	}
	struct sock *sk = ctx->sk;
	if (!sk)
		return -ENOENT;
	const struct saved_syn *saved = sk->sk_state == TCP_NEW_SYN_RECV
						? reinterpret_cast<const struct request_sock *>(sk)->saved_syn
						: tcp_sk(sk)->saved_syn;
	if (!saved)
		return -ENOENT;
	u32 skip = 0;
	if (optname == TCP_BPF_SYN)
		skip = saved->mac_hdrlen + saved->network_hdrlen;
	else if (optname == TCP_BPF_SYN_IP)
		skip = saved->mac_hdrlen;
	else if (!saved->mac_hdrlen)
		return -ENOENT;
	*res_start = saved->data + skip;
	return int(saved->mac_hdrlen + saved->network_hdrlen + saved->tcp_hdrlen - skip);
}

u64 bpf_sock_ops_cb_flags_set(u64 ctx_arg, u64 flags_arg, u64, u64, u64)
{
	struct sock *sk = as_ctx(ctx_arg)->sk;
	int flags = int(flags_arg);
	if (!sk || !sk_fullsock(sk))
		return err(-EINVAL);
	tcp_sk(sk)->bpf_sock_ops_cb_flags = u8(flags & BPF_SOCK_OPS_ALL_CB_FLAGS);
	return err(flags & ~BPF_SOCK_OPS_ALL_CB_FLAGS);
}

u64 bpf_sock_ops_load_hdr_opt(u64 ctx_arg, u64 buf_arg, u64 len_arg, u64 flags, u64)
{
	auto *ctx = as_ctx(ctx_arg);
	u8 *buf = reinterpret_cast<u8 *>(unsigned(buf_arg));
	u32 len = u32(len_arg);
	if (len < 2 || (flags & ~u64(BPF_LOAD_HDR_OPT_TCP_SYN)))
		return err(-EINVAL);
	u8 kind = buf[0], klen = buf[1];
	if (klen > len || kind == TCPOPT_EOL || kind == TCPOPT_NOP)
		return err(-EINVAL);
	if (experimental(kind) ? klen != 4 && klen != 6 : klen != 0)
		return err(-EINVAL);
	u32 magic_len = klen ? klen - 2u : 0;
	const u8 *op, *end;
	if (flags & BPF_LOAD_HDR_OPT_TCP_SYN) {
		int n = bpf_sock_ops_get_syn(ctx, TCP_BPF_SYN, &op);
		if (n < 0)
			return err(n);
		end = op + n;
		op += n > int(TCP_FIXED_HDR) ? TCP_FIXED_HDR : unsigned(n);
	} else {
		if (!ctx->skb || ctx->op == BPF_SOCK_OPS_HDR_OPT_LEN_CB)
			return err(-EPERM);
		op = segment_opts(ctx, &end);
	}
	bool eol = false;
	int e;
	const u8 *found = search_opt(op, end, kind, buf + 2, magic_len, &eol, &e);
	if (!found)
		return err(e);
	u32 found_len = found[1];
	memcpy(buf, found, found_len < len ? found_len : len);
	return found_len > len ? err(-ENOSPC) : found_len;
}

u64 bpf_sock_ops_store_hdr_opt(u64 ctx_arg, u64 from_arg, u64 len_arg, u64 flags, u64)
{
	auto *ctx = as_ctx(ctx_arg);
	const u8 *from = reinterpret_cast<const u8 *>(unsigned(from_arg));
	u32 len = u32(len_arg);
	if (ctx->op != BPF_SOCK_OPS_WRITE_HDR_OPT_CB)
		return err(-EPERM);
	if (len < 2 || flags)
		return err(-EINVAL);
	u8 kind = from[0], klen = from[1];
	// A length below 2 would leave a header the receiver cannot walk.
	if (klen > len || klen < 2 || kind == TCPOPT_EOL || kind == TCPOPT_NOP)
		return err(-EINVAL);
	if (klen > ctx->remaining_opt_len)
		return err(-ENOSPC);
	u32 magic_len = 0;
	if (experimental(kind)) {
		if (klen < 4)
			return err(-EINVAL);
		magic_len = 2;
	}
	const u8 *end;
	const u8 *op = segment_opts(ctx, &end);
	bool eol = false;
	int e;
	if (search_opt(op, end, kind, from + 2, magic_len, &eol, &e))
		return err(-EEXIST);
	if (e != -ENOMSG)
		return err(e);
	if (eol)
		return err(-ENOSPC);
	memcpy(ctx->skb_data_end, from, klen);
	ctx->remaining_opt_len = u8(ctx->remaining_opt_len - klen);
	ctx->skb_data_end = static_cast<u8 *>(ctx->skb_data_end) + klen;
	return 0;
}

u64 bpf_sock_ops_reserve_hdr_opt(u64 ctx_arg, u64 len_arg, u64 flags, u64, u64)
{
	auto *ctx = as_ctx(ctx_arg);
	u32 len = u32(len_arg);
	if (ctx->op != BPF_SOCK_OPS_HDR_OPT_LEN_CB)
		return err(-EPERM);
	if (flags || len < 2)
		return err(-EINVAL);
	if (len > ctx->remaining_opt_len)
		return err(-ENOSPC);
	ctx->remaining_opt_len = u8(ctx->remaining_opt_len - len);
	return 0;
}

constinit const struct bpf_func_proto bpf_sock_ops_cb_flags_set_proto = {
	.func = bpf_sock_ops_cb_flags_set,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_sock_ops_load_hdr_opt_proto = {
	.func = bpf_sock_ops_load_hdr_opt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_sock_ops_store_hdr_opt_proto = {
	.func = bpf_sock_ops_store_hdr_opt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_sock_ops_reserve_hdr_opt_proto = {
	.func = bpf_sock_ops_reserve_hdr_opt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING},
};

} // extern "C"
