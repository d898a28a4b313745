// Socket contexts: which fields of bpf_sk_lookup, bpf_sock,
// bpf_tcp_sock, bpf_sock_ops and sk_msg_md programs may read or write,
// and the loads and stores of the kernel objects each access becomes.
#include <ovrin/bpf_verifier.h>
#include <ovrin/skmsg.h>
#include <ovrin/tcp.h>

#include "filter_ctx.h"

using namespace bpf_ctx;

extern "C" {

// ---------------------------------------------------------------------
// bpf_sk_lookup

bool sk_lookup_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
			       struct bpf_insn_access_aux *info)
{
	if (off < 0 || off >= int(sizeof(struct bpf_sk_lookup)) || off % size || type != BPF_READ)
		return false;
	if (in(off, 0, 8)) {
		info->reg_type = PTR_TO_SOCKET_OR_NULL;
		return size == 8;
	}
	info->ctx_field_size = 4;
	return narrow_access_ok(size, 4);
}

u32 sk_lookup_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				 struct bpf_prog *, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const u8 dst = si->dst_reg, src = si->src_reg;
	const int off = si->off;
	auto addr6 = [&](short ptr_off, int first) {
		// A word of the IPv6 address the lookup points at, 0 without one.
		*insn++ = ldx(BPF_W, dst, src, ptr_off);
		*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
		*insn++ = ldx(BPF_W, dst, dst, short(off - first));
		*target_size = 4;
	};
	if (in(off, OFF(struct bpf_sk_lookup, remote_ip6), END(struct bpf_sk_lookup, remote_ip6))) {
		addr6(short(OFF(struct bpf_sk_lookup_kern, v6.saddr)), OFF(struct bpf_sk_lookup, remote_ip6));
		return u32(insn - insn_buf);
	}
	if (in(off, OFF(struct bpf_sk_lookup, local_ip6), END(struct bpf_sk_lookup, local_ip6))) {
		addr6(short(OFF(struct bpf_sk_lookup_kern, v6.daddr)), OFF(struct bpf_sk_lookup, local_ip6));
		return u32(insn - insn_buf);
	}
	auto load = [&](short kern_off, u8 code, u32 bytes) {
		*insn++ = ldx(code, dst, src, kern_off);
		*target_size = bytes;
	};
	switch (off) {
	case OFF(struct bpf_sk_lookup, sk):
		load(short(OFF(struct bpf_sk_lookup_kern, selected_sk)), BPF_W, 4);
		break;
	case OFF(struct bpf_sk_lookup, family):
		load(short(OFF(struct bpf_sk_lookup_kern, family)), BPF_H, 2);
		break;
	case OFF(struct bpf_sk_lookup, protocol):
		load(short(OFF(struct bpf_sk_lookup_kern, protocol)), BPF_H, 2);
		break;
	case OFF(struct bpf_sk_lookup, remote_ip4):
		load(short(OFF(struct bpf_sk_lookup_kern, v4.saddr)), BPF_W, 4);
		break;
	case OFF(struct bpf_sk_lookup, local_ip4):
		load(short(OFF(struct bpf_sk_lookup_kern, v4.daddr)), BPF_W, 4);
		break;
	case OFF(struct bpf_sk_lookup, remote_port):
		load(short(OFF(struct bpf_sk_lookup_kern, sport)), BPF_H, 2);
		break;
	case OFF(struct bpf_sk_lookup, local_port):
		load(short(OFF(struct bpf_sk_lookup_kern, dport)), BPF_H, 2);
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

// ---------------------------------------------------------------------
// bpf_sock, through socket pointers

bool bpf_sock_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info)
{
	if (off < 0 || off >= int(sizeof(struct bpf_sock)) || off % size || type == BPF_WRITE)
		return false;
	// Narrow reads anywhere in the addresses.
	if (in(off, OFF(struct bpf_sock, src_ip4), END(struct bpf_sock, src_ip6)) ||
	    in(off, OFF(struct bpf_sock, dst_ip4), END(struct bpf_sock, dst_ip6))) {
		info->ctx_field_size = 4;
		return narrow_access_ok(size, 4);
	}
	// The port in network order: 1, 2 or 4 bytes at its start, its
	// second byte alone; the padding after it is not a field.
	if (in(off, OFF(struct bpf_sock, dst_port), OFF(struct bpf_sock, dst_ip4))) {
		if (off == OFF(struct bpf_sock, dst_port)) {
			info->ctx_field_size = size == 4 ? 4 : 2;
			return narrow_access_ok(size, 4);
		}
		if (off == OFF(struct bpf_sock, dst_port) + 1 && size == 1) {
			info->ctx_field_size = 2;
			return true;
		}
		return false;
	}
	switch (off) {
	case OFF(struct bpf_sock, family):
	case OFF(struct bpf_sock, type):
	case OFF(struct bpf_sock, protocol):
	case OFF(struct bpf_sock, src_port):
	case OFF(struct bpf_sock, state):
	case OFF(struct bpf_sock, rx_queue_mapping):
		info->ctx_field_size = 4;
		return narrow_access_ok(size, 4);
	default:
		return size == 4;
	}
}

// A socket that may be a request or time-wait socket has no type,
// protocol, mark or priority.
bool bpf_sock_common_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info)
{
	if (in(off, OFF(struct bpf_sock, type), END(struct bpf_sock, priority)))
		return false;
	return bpf_sock_is_valid_access(off, size, type, info);
}

u32 bpf_sock_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				struct bpf_prog *, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const u8 dst = si->dst_reg, src = si->src_reg;
	const int off = si->off;
	auto load = [&](short sk_off, u8 code, u32 bytes) {
		*insn++ = ldx(code, dst, src, sk_off);
		*target_size = bytes;
	};
	if (in(off, OFF(struct bpf_sock, src_ip6), END(struct bpf_sock, src_ip6)) ||
	    in(off, OFF(struct bpf_sock, dst_ip6), END(struct bpf_sock, dst_ip6))) {
		// No IPv6 addresses in this system's sockets.
		*insn++ = BPF_MOV32_IMM(dst, 0);
		*target_size = 4;
		return u32(insn - insn_buf);
	}
	switch (off) {
	case OFF(struct bpf_sock, bound_dev_if):
		load(SK(__sk_common.skc_bound_dev_if), BPF_W, 4);
		break;
	case OFF(struct bpf_sock, family):
		load(SK(__sk_common.skc_family), BPF_H, 2);
		break;
	case OFF(struct bpf_sock, type):
		load(SK(sk_type), BPF_H, 2);
		break;
	case OFF(struct bpf_sock, protocol):
		load(SK(sk_protocol), BPF_H, 2);
		break;
	case OFF(struct bpf_sock, mark):
		load(SK(sk_mark), BPF_W, 4);
		break;
	case OFF(struct bpf_sock, priority):
		load(SK(sk_priority), BPF_W, 4);
		break;
	case OFF(struct bpf_sock, src_ip4):
		load(SK(__sk_common.skc_rcv_saddr), BPF_W, 4);
		break;
	case OFF(struct bpf_sock, dst_ip4):
		load(SK(__sk_common.skc_daddr), BPF_W, 4);
		break;
	case OFF(struct bpf_sock, src_port):
		load(SK(__sk_common.skc_num), BPF_H, 2);
		break;
	case OFF(struct bpf_sock, dst_port):
		load(SK(__sk_common.skc_dport), BPF_H, 2);
		break;
	case OFF(struct bpf_sock, state):
		load(SK(__sk_common.skc_state), BPF_B, 1);
		break;
	case OFF(struct bpf_sock, rx_queue_mapping):
		// No receive queue is ever recorded.
		*insn++ = BPF_MOV32_IMM(dst, -1);
		*target_size = 4;
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

// ---------------------------------------------------------------------
// bpf_tcp_sock, through TCP-socket pointers

bool bpf_tcp_sock_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *)
{
	if (off < 0 || off >= int(sizeof(struct bpf_tcp_sock)) || off % size || type != BPF_READ)
		return false;
	if (off == OFF(struct bpf_tcp_sock, bytes_received) || off == OFF(struct bpf_tcp_sock, bytes_acked))
		return size == 8;
	return size == 4;
}

} // extern "C"

namespace {

// Where each field of bpf_tcp_sock lives in the TCP socket, and its
// width; the same names in bpf_sock_ops read the same fields.
struct tcp_field {
	u8 ctx_index; // field offset / 4 in bpf_tcp_sock
	u8 size;      // BPF_B, BPF_W or BPF_DW
	short off;    // in struct tcp_sock
};

#define TF(name, member)                                                                     \
	{                                                                                    \
		u8(OFF(struct bpf_tcp_sock, name) / 4), FIELD_SIZE(struct tcp_sock, member), \
			short(OFF(struct tcp_sock, member))                                  \
	}
constexpr tcp_field tcp_fields[] = {
	TF(snd_cwnd, snd_cwnd),
	TF(srtt_us, srtt_us),
	{u8(OFF(struct bpf_tcp_sock, rtt_min) / 4), BPF_W, short(OFF(struct tcp_sock, rtt_min) + 4)}, // s[0].v
	TF(snd_ssthresh, snd_ssthresh),
	TF(rcv_nxt, rcv_nxt),
	TF(snd_nxt, snd_nxt),
	TF(snd_una, snd_una),
	TF(mss_cache, mss_cache),
	TF(ecn_flags, ecn_flags),
	TF(rate_delivered, rate_delivered),
	TF(rate_interval_us, rate_interval_us),
	TF(packets_out, packets_out),
	TF(retrans_out, retrans_out),
	TF(total_retrans, total_retrans),
	TF(segs_in, segs_in),
	TF(data_segs_in, data_segs_in),
	TF(segs_out, segs_out),
	TF(data_segs_out, data_segs_out),
	TF(lost_out, lost_out),
	TF(sacked_out, sacked_out),
	TF(bytes_received, bytes_received),
	TF(bytes_acked, bytes_acked),
	TF(dsack_dups, dsack_dups),
	TF(delivered, delivered),
	TF(delivered_ce, delivered_ce),
	TF(icsk_retransmits, inet_conn.icsk_retransmits),
};
#undef TF

const tcp_field *tcp_field_at(int tcp_sock_off)
{
	for (const auto &f : tcp_fields)
		if (f.ctx_index * 4 == tcp_sock_off)
			return &f;
	return nullptr;
}

} // namespace

extern "C" {

// A read of a TCP socket the program holds: one load of the socket's
// field (its width told to the verifier for narrowing).
u32 bpf_tcp_sock_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				    struct bpf_prog *, u32 *target_size)
{
	const tcp_field *f = tcp_field_at(si->off);
	if (!f)
		return 0;
	insn_buf[0] = ldx(f->size, si->dst_reg, si->src_reg, f->off);
	*target_size = u32(bpf_size_to_bytes(f->size));
	return 1;
}

// ---------------------------------------------------------------------
// bpf_sock_ops

bool sock_ops_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
			      struct bpf_insn_access_aux *info)
{
	const int size_default = 4;
	if (off < 0 || off >= int(sizeof(struct bpf_sock_ops)) || off % size)
		return false;
	if (type == BPF_WRITE) {
		return (in(off, OFF(struct bpf_sock_ops, reply), END(struct bpf_sock_ops, replylong)) ||
			off == OFF(struct bpf_sock_ops, sk_txhash)) &&
		       size == size_default;
	}
	switch (off) {
	case OFF(struct bpf_sock_ops, bytes_received):
	case OFF(struct bpf_sock_ops, bytes_acked):
		return size == 8;
	case OFF(struct bpf_sock_ops, sk):
		info->reg_type = PTR_TO_SOCKET_OR_NULL;
		return size == 8;
	case OFF(struct bpf_sock_ops, skb_data):
		info->reg_type = PTR_TO_PACKET;
		return size == 8;
	case OFF(struct bpf_sock_ops, skb_data_end):
		info->reg_type = PTR_TO_PACKET_END;
		return size == 8;
	default:
		break;
	}
	if (in(off, OFF(struct bpf_sock_ops, skb_tcp_flags), END(struct bpf_sock_ops, skb_tcp_flags))) {
		info->ctx_field_size = size_default;
		return narrow_access_ok(size, size_default);
	}
	return size == size_default;
}

// The fields that need a full socket read 0 (and stores are skipped) for
// a request or time-wait socket: is_fullsock is tested first.  A program
// whose context and destination register are one borrows a scratch
// register, kept in the context's temp slot, to hold the flag.
u32 sock_ops_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				struct bpf_prog *, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const int off = si->off;
	const u8 dst = si->dst_reg, src = si->src_reg;
	const short temp = short(OFF(struct bpf_sock_ops_kern, temp));
	const short fullsock = short(OFF(struct bpf_sock_ops_kern, is_fullsock));
	const short sk = short(OFF(struct bpf_sock_ops_kern, sk));
	auto load = [&](short kern_off, u8 code, u32 bytes) {
		*insn++ = ldx(code, dst, src, kern_off);
		*target_size = bytes;
	};
	auto through_sk = [&](short sk_off, u8 code, u32 bytes) {
		*insn++ = ldx(BPF_W, dst, src, sk);
		*insn++ = ldx(code, dst, dst, sk_off);
		*target_size = bytes;
	};
	// A full-socket field: read (sk_off with code) or, for a store, the
	// socket field written from src.
	auto full_sock = [&](short sk_off, u8 code, bool pointer_only) {
		if (type == BPF_WRITE) {
			u8 reg = BPF_REG_9;
			while (reg == dst || reg == src)
				reg--;
			*insn++ = stx(BPF_DW, dst, reg, temp);
			*insn++ = ldx(BPF_B, reg, dst, fullsock);
			*insn++ = BPF_JMP_IMM(BPF_JEQ, reg, 0, 2);
			*insn++ = ldx(BPF_W, reg, dst, sk);
			*insn++ = stx(code, reg, src, sk_off);
			*insn++ = ldx(BPF_DW, reg, dst, temp);
			return;
		}
		if (dst != src) {
			*insn++ = ldx(BPF_B, dst, src, fullsock);
			*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, short(pointer_only ? 1 : 2));
			*insn++ = ldx(BPF_W, dst, src, sk);
			if (!pointer_only)
				*insn++ = ldx(code, dst, dst, sk_off);
			return;
		}
		// dst == src: the context pointer must survive the test.
		u8 reg = BPF_REG_9;
		while (reg == dst)
			reg--;
		*insn++ = stx(BPF_DW, src, reg, temp);
		*insn++ = ldx(BPF_B, reg, src, fullsock);
		*insn++ = BPF_JMP_IMM(BPF_JEQ, reg, 0, short(pointer_only ? 3 : 4));
		*insn++ = BPF_MOV64_REG(reg, src);
		*insn++ = ldx(BPF_W, dst, src, sk);
		if (!pointer_only)
			*insn++ = ldx(code, dst, dst, sk_off);
		*insn++ = BPF_JMP_A(2);
		// Not a full socket: 0, with the context back in src first.
		*insn++ = BPF_MOV64_REG(reg, src);
		*insn++ = BPF_MOV64_IMM(dst, 0);
		*insn++ = ldx(BPF_DW, reg, reg, temp);
	};
	if (in(off, OFF(struct bpf_sock_ops, args), END(struct bpf_sock_ops, args))) {
		short kern_off = short(OFF(struct bpf_sock_ops_kern, args) + off - OFF(struct bpf_sock_ops, args));
		if (type == BPF_WRITE)
			*insn++ = stx(BPF_W, dst, src, kern_off);
		else
			*insn++ = ldx(BPF_W, dst, src, kern_off);
		return u32(insn - insn_buf);
	}
	if (in(off, OFF(struct bpf_sock_ops, remote_ip6), END(struct bpf_sock_ops, local_ip6))) {
		*insn++ = BPF_MOV32_IMM(dst, 0);
		return u32(insn - insn_buf);
	}
	switch (off) {
	case OFF(struct bpf_sock_ops, op):
		load(short(OFF(struct bpf_sock_ops_kern, op)), BPF_B, 1);
		break;
	case OFF(struct bpf_sock_ops, is_fullsock):
		load(fullsock, BPF_B, 1);
		break;
	case OFF(struct bpf_sock_ops, family):
		through_sk(SK(__sk_common.skc_family), BPF_H, 2);
		break;
	case OFF(struct bpf_sock_ops, remote_ip4):
		through_sk(SK(__sk_common.skc_daddr), BPF_W, 4);
		break;
	case OFF(struct bpf_sock_ops, local_ip4):
		through_sk(SK(__sk_common.skc_rcv_saddr), BPF_W, 4);
		break;
	case OFF(struct bpf_sock_ops, remote_port):
		through_sk(SK(__sk_common.skc_dport), BPF_H, 4);
		*insn++ = BPF_ALU32_IMM(BPF_LSH, dst, 16);
		break;
	case OFF(struct bpf_sock_ops, local_port):
		through_sk(SK(__sk_common.skc_num), BPF_H, 2);
		break;
	case OFF(struct bpf_sock_ops, state):
		through_sk(SK(__sk_common.skc_state), BPF_B, 1);
		break;
	case OFF(struct bpf_sock_ops, sk_txhash):
		full_sock(SK(sk_txhash), BPF_W, false);
		*target_size = 4;
		break;
	case OFF(struct bpf_sock_ops, sk):
		full_sock(0, BPF_W, true);
		break;
	case OFF(struct bpf_sock_ops, skb_data):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct bpf_sock_ops_kern, skb)));
		*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
		*insn++ = ldx(BPF_W, dst, dst, SKB(data));
		break;
	case OFF(struct bpf_sock_ops, skb_data_end):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct bpf_sock_ops_kern, skb_data_end)));
		break;
	case OFF(struct bpf_sock_ops, skb_len):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct bpf_sock_ops_kern, skb)));
		*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
		*insn++ = ldx(BPF_W, dst, dst, SKB(len));
		*target_size = 4;
		break;
	case OFF(struct bpf_sock_ops, skb_tcp_flags):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct bpf_sock_ops_kern, skb)));
		*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
		*insn++ = ldx(BPF_B, dst, dst, short(CB_OFF + OFF(struct tcp_skb_cb, tcp_flags)));
		*target_size = 1;
		break;
	case OFF(struct bpf_sock_ops, bpf_sock_ops_cb_flags):
		full_sock(short(OFF(struct tcp_sock, bpf_sock_ops_cb_flags)), BPF_B, false);
		*target_size = 1;
		break;
	default:
		// The TCP fields, at the same names as in bpf_tcp_sock: read
		// from the full socket, 0 for others.
		if (in(off, OFF(struct bpf_sock_ops, snd_cwnd), END(struct bpf_sock_ops, bytes_acked))) {
			int tcp_off =
				off < OFF(struct bpf_sock_ops, bpf_sock_ops_cb_flags)
					? off - OFF(struct bpf_sock_ops, snd_cwnd)
				: off < OFF(struct bpf_sock_ops, rtt_min)
					? -1
					: off - OFF(struct bpf_sock_ops, rtt_min) + OFF(struct bpf_tcp_sock, rtt_min);
			if (off >= OFF(struct bpf_sock_ops, sk_txhash))
				tcp_off = off == OFF(struct bpf_sock_ops, bytes_received)
						  ? OFF(struct bpf_tcp_sock, bytes_received)
					  : off == OFF(struct bpf_sock_ops, bytes_acked)
						  ? OFF(struct bpf_tcp_sock, bytes_acked)
						  : -1;
			const tcp_field *f = tcp_off < 0 ? nullptr : tcp_field_at(tcp_off);
			if (f && type == BPF_READ) {
				full_sock(f->off, f->size, false);
				*target_size = u32(bpf_size_to_bytes(f->size));
			}
		}
		break;
	}
	return u32(insn - insn_buf);
}

// ---------------------------------------------------------------------
// sk_msg_md

bool sk_msg_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
			    struct bpf_insn_access_aux *info)
{
	if (type == BPF_WRITE || off < 0 || off >= int(sizeof(struct sk_msg_md)) || off % size)
		return false;
	switch (off) {
	case OFF(struct sk_msg_md, data):
		info->reg_type = PTR_TO_PACKET;
		return size == 8;
	case OFF(struct sk_msg_md, data_end):
		info->reg_type = PTR_TO_PACKET_END;
		return size == 8;
	case OFF(struct sk_msg_md, sk):
		info->reg_type = PTR_TO_SOCKET;
		return size == 8;
	default:
		return off >= OFF(struct sk_msg_md, family) && off < OFF(struct sk_msg_md, sk) && size == 4;
	}
}

// The context is the message: its window and size directly, the socket
// fields through its socket (always set), IPv6 addresses 0.
u32 sk_msg_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
			      struct bpf_prog *, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const int off = si->off;
	const u8 dst = si->dst_reg, src = si->src_reg;
	auto through_sk = [&](short sk_off, u8 code, u32 bytes) {
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_msg, sk)));
		*insn++ = ldx(code, dst, dst, sk_off);
		*target_size = bytes;
	};
	if (in(off, OFF(struct sk_msg_md, remote_ip6), END(struct sk_msg_md, local_ip6))) {
		*insn++ = BPF_MOV32_IMM(dst, 0);
		return u32(insn - insn_buf);
	}
	switch (off) {
	case OFF(struct sk_msg_md, data):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_msg, data)));
		break;
	case OFF(struct sk_msg_md, data_end):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_msg, data_end)));
		break;
	case OFF(struct sk_msg_md, sk):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_msg, sk)));
		break;
	case OFF(struct sk_msg_md, size):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_msg, sg.size)));
		*target_size = 4;
		break;
	case OFF(struct sk_msg_md, family):
		through_sk(SK(__sk_common.skc_family), BPF_H, 2);
		break;
	case OFF(struct sk_msg_md, remote_ip4):
		through_sk(SK(__sk_common.skc_daddr), BPF_W, 4);
		break;
	case OFF(struct sk_msg_md, local_ip4):
		through_sk(SK(__sk_common.skc_rcv_saddr), BPF_W, 4);
		break;
	case OFF(struct sk_msg_md, remote_port):
		through_sk(SK(__sk_common.skc_dport), BPF_H, 4);
		*insn++ = BPF_ALU32_IMM(BPF_LSH, dst, 16);
		break;
	case OFF(struct sk_msg_md, local_port):
		through_sk(SK(__sk_common.skc_num), BPF_H, 2);
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

} // extern "C"
