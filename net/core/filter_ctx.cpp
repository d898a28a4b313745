// Program contexts: which fields of the records networking programs are
// compiled against (__sk_buff, xdp_md, sk_reuseport_md, bpf_sk_lookup,
// bpf_sock, bpf_sock_ops, sk_msg_md) each program type may read or
// write, and what each allowed access becomes at load: loads and stores
// of the kernel object the context register really points at.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/netdevice.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

#define OFF(type, field) int(__builtin_offsetof(type, field))
#define END(type, field) (OFF(type, field) + int(sizeof(static_cast<type *>(nullptr)->field)))
#define SKB(field) short(__builtin_offsetof(struct sk_buff, field))
#define SK(field) short(__builtin_offsetof(struct sock, field))
#define MD(field) OFF(struct __sk_buff, field)

constexpr u8 size_code(unsigned n)
{
	return u8(n == 1 ? BPF_B : n == 2 ? BPF_H : n == 4 ? BPF_W : BPF_DW);
}
#define FIELD_SIZE(type, field) size_code(sizeof(static_cast<type *>(nullptr)->field))
#define FIELD_BYTES(type, field) u32(sizeof(static_cast<type *>(nullptr)->field))

// Loads and stores of a width known only at run time of the rewriter.
struct bpf_insn mem_insn(u8 cls, int size, u8 dst, u8 src, short off)
{
	struct bpf_insn insn = {};
	insn.code = u8(cls | size | BPF_MEM);
	insn.dst_reg = dst & 0xf;
	insn.src_reg = src & 0xf;
	insn.off = off;
	return insn;
}

struct bpf_insn ldx(int size, u8 dst, u8 src, short off)
{
	return mem_insn(BPF_LDX, size, dst, src, off);
}

struct bpf_insn stx(int size, u8 dst, u8 src, short off)
{
	return mem_insn(BPF_STX, size, dst, src, off);
}

// The word of sk_buff bit fields: pkt_type in bits 0-2 of its first
// byte, vlan_present in bit 0 of its third.
constexpr short FLAGS_OFF = SKB(__flags);
// Where the BPF area sits in the control block.
constexpr short CB_OFF = SKB(cb);
constexpr short QDISC_DATA_OFF = short(CB_OFF + OFF(struct qdisc_skb_cb, data));

static_assert(sizeof(struct bpf_skb_data_end) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));
static_assert(sizeof(struct qdisc_skb_cb) <= sizeof(static_cast<struct bpf_skb_data_end *>(nullptr)->qdisc_cb));

// A read of size bytes may take part of a field of size_default bytes.
bool narrow_access_ok(int size, int size_default)
{
	return size <= size_default && (size & (size - 1)) == 0;
}

bool in(int off, int start, int end)
{
	return off >= start && off < end;
}

// The 32-bit fields of __sk_buff that read a socket's addresses and
// ports, 88 to 139.
bool skb_sock_field(int off)
{
	return in(off, MD(family), END(struct __sk_buff, local_port));
}

// The ctx-pointer load of a field reached through the packet's socket.
struct bpf_insn *load_skb_sk(struct bpf_insn *insn, const struct bpf_insn *si)
{
	*insn++ = ldx(FIELD_SIZE(struct sk_buff, sk), si->dst_reg, si->src_reg, SKB(sk));
	return insn;
}

} // namespace

extern "C" {

void bpf_compute_data_pointers(struct sk_buff *skb)
{
	auto *cb = reinterpret_cast<struct bpf_skb_data_end *>(skb->cb);
	cb->data_meta = skb->data - skb_shinfo(skb)->meta_len;
	cb->data_end = skb->data + skb_headlen(skb);
}

// ---------------------------------------------------------------------
// __sk_buff

bool bpf_skb_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
			     struct bpf_insn_access_aux *info)
{
	const int size_default = 4;
	if (off < 0 || off >= int(sizeof(struct __sk_buff)))
		return false;
	if (off % size != 0)
		return false;
	if (in(off, MD(cb), END(struct __sk_buff, cb)))
		return off + size <= END(struct __sk_buff, cb);
	if (in(off, MD(remote_ip4), END(struct __sk_buff, local_ip6)) || off == MD(data) || off == MD(data_end) ||
	    off == MD(data_meta))
		return size == size_default;
	if (off == MD(tstamp))
		return size == 8;
	if (off == MD(sk)) {
		if (type == BPF_WRITE || size != 8)
			return false;
		info->reg_type = PTR_TO_SOCK_COMMON_OR_NULL;
		return true;
	}
	if (in(off, MD(flow_keys), END(struct __sk_buff, flow_keys)))
		return false;
	if (type == BPF_WRITE)
		return size == size_default;
	info->ctx_field_size = size_default;
	return narrow_access_ok(size, size_default);
}

// Socket filters: no packet pointers, socket fields or time stamps; they
// write only the scratch area.
bool sk_filter_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
			       struct bpf_insn_access_aux *info)
{
	if (in(off, MD(tc_classid), END(struct __sk_buff, tc_classid)) || off == MD(data) || off == MD(data_end) ||
	    off == MD(data_meta) || skb_sock_field(off) || in(off, MD(tstamp), END(struct __sk_buff, tstamp)) ||
	    in(off, MD(wire_len), END(struct __sk_buff, wire_len)))
		return false;
	if (type == BPF_WRITE && !in(off, MD(cb), END(struct __sk_buff, cb)))
		return false;
	return bpf_skb_is_valid_access(off, size, type, prog, info);
}

bool tc_cls_act_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
				struct bpf_insn_access_aux *info)
{
	if (type == BPF_WRITE) {
		if (!(off == MD(mark) || off == MD(tc_index) || off == MD(priority) ||
		      in(off, MD(cb), END(struct __sk_buff, cb)) || off == MD(tc_classid) || off == MD(queue_mapping) ||
		      off == MD(tstamp)))
			return false;
	}
	if (off == MD(data))
		info->reg_type = PTR_TO_PACKET;
	else if (off == MD(data_meta))
		info->reg_type = PTR_TO_PACKET_META;
	else if (off == MD(data_end))
		info->reg_type = PTR_TO_PACKET_END;
	else if (skb_sock_field(off))
		return false;
	return bpf_skb_is_valid_access(off, size, type, prog, info);
}

// The tunnel types (in, out, xmit, seg6local).
bool lwt_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
			 struct bpf_insn_access_aux *info)
{
	if (in(off, MD(tc_classid), END(struct __sk_buff, tc_classid)) || skb_sock_field(off) ||
	    off == MD(data_meta) || in(off, MD(tstamp), END(struct __sk_buff, tstamp)) ||
	    in(off, MD(wire_len), END(struct __sk_buff, wire_len)))
		return false;
	if (type == BPF_WRITE &&
	    !(off == MD(mark) || off == MD(priority) || in(off, MD(cb), END(struct __sk_buff, cb))))
		return false;
	if (off == MD(data))
		info->reg_type = PTR_TO_PACKET;
	else if (off == MD(data_end))
		info->reg_type = PTR_TO_PACKET_END;
	return bpf_skb_is_valid_access(off, size, type, prog, info);
}

// Stream programs: their packets always belong to a socket, so they may
// read its fields; they write only the priority and tc_index.
bool sk_skb_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
			    struct bpf_insn_access_aux *info)
{
	if (in(off, MD(tc_classid), END(struct __sk_buff, tc_classid)) || off == MD(data_meta) ||
	    in(off, MD(tstamp), END(struct __sk_buff, tstamp)) || in(off, MD(wire_len), END(struct __sk_buff, wire_len)))
		return false;
	if (type == BPF_WRITE && !(off == MD(tc_index) || off == MD(priority)))
		return false;
	if (in(off, MD(mark), END(struct __sk_buff, mark)))
		return false;
	if (off == MD(data))
		info->reg_type = PTR_TO_PACKET;
	else if (off == MD(data_end))
		info->reg_type = PTR_TO_PACKET_END;
	return bpf_skb_is_valid_access(off, size, type, prog, info);
}

// Flow dissectors read their own view: data, data_end, flow_keys.
bool flow_dissector_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
				    struct bpf_insn_access_aux *info)
{
	if (off < 0 || off >= int(sizeof(struct __sk_buff)) || type == BPF_WRITE)
		return false;
	if (in(off, MD(data), END(struct __sk_buff, data))) {
		info->reg_type = PTR_TO_PACKET;
		return size == 4;
	}
	if (in(off, MD(data_end), END(struct __sk_buff, data_end))) {
		info->reg_type = PTR_TO_PACKET_END;
		return size == 4;
	}
	if (in(off, MD(flow_keys), END(struct __sk_buff, flow_keys))) {
		info->reg_type = PTR_TO_FLOW_KEYS;
		return size == 8;
	}
	return false;
}

u32 bpf_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
			   struct bpf_prog *prog, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const int off = si->off;
	const u8 dst = si->dst_reg, src = si->src_reg;
	// Plain fields: one load or store of the kernel field, as wide as it.
	auto plain = [&](short kernel_off, u8 size_code_, u32 bytes) {
		if (type == BPF_WRITE)
			*insn++ = stx(size_code_, dst, src, kernel_off);
		else
			*insn++ = ldx(size_code_, dst, src, kernel_off);
		*target_size = bytes;
	};
	if (in(off, MD(cb), END(struct __sk_buff, cb))) {
		// The scratch area: the access as it is, at its place in the
		// scheduler's record.
		prog->cb_access = 1;
		short kernel_off = short(QDISC_DATA_OFF + off - MD(cb));
		if (type == BPF_WRITE)
			*insn++ = stx(u8(BPF_SIZE(si->code)), dst, src, kernel_off);
		else
			*insn++ = ldx(u8(BPF_SIZE(si->code)), dst, src, kernel_off);
		return u32(insn - insn_buf);
	}
	if (in(off, MD(remote_ip6), END(struct __sk_buff, local_ip6))) {
		// This system's sockets have no IPv6 addresses.
		*insn++ = BPF_MOV32_IMM(dst, 0);
		*target_size = 4;
		return u32(insn - insn_buf);
	}
	switch (off) {
	case MD(len):
		plain(SKB(len), FIELD_SIZE(struct sk_buff, len), 4);
		break;
	case MD(protocol):
		plain(SKB(protocol), BPF_H, 2);
		break;
	case MD(vlan_proto):
		plain(SKB(vlan_proto), BPF_H, 2);
		break;
	case MD(priority):
		plain(SKB(priority), BPF_W, 4);
		break;
	case MD(ingress_ifindex):
		plain(SKB(skb_iif), BPF_W, 4);
		break;
	case MD(ifindex):
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, dev), dst, src, SKB(dev));
		*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct net_device, ifindex)));
		*target_size = 4;
		break;
	case MD(hash):
		plain(SKB(hash), BPF_W, 4);
		break;
	case MD(mark):
		plain(SKB(mark), BPF_W, 4);
		break;
	case MD(pkt_type):
		*insn++ = ldx(BPF_B, dst, src, FLAGS_OFF);
		*insn++ = BPF_ALU32_IMM(BPF_AND, dst, 7);
		*target_size = 1;
		break;
	case MD(queue_mapping):
		if (type == BPF_WRITE) {
			// 0xffff and above mean "none": such a write is dropped.
			*insn++ = BPF_JMP_IMM(BPF_JGE, src, 0xffff, 1);
			*insn++ = stx(BPF_H, dst, src, SKB(queue_mapping));
		} else {
			*insn++ = ldx(BPF_H, dst, src, SKB(queue_mapping));
		}
		*target_size = 2;
		break;
	case MD(vlan_present):
		*insn++ = ldx(BPF_B, dst, src, short(FLAGS_OFF + 2));
		*insn++ = BPF_ALU32_IMM(BPF_AND, dst, 1);
		*target_size = 1;
		break;
	case MD(vlan_tci):
		plain(SKB(vlan_tci), BPF_H, 2);
		break;
	case MD(tc_classid):
		plain(short(CB_OFF + OFF(struct qdisc_skb_cb, tc_classid)), BPF_H, 2);
		break;
	case MD(data):
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, data), dst, src, SKB(data));
		break;
	case MD(data_meta):
		*insn++ = ldx(BPF_W, dst, src, short(CB_OFF + OFF(struct bpf_skb_data_end, data_meta)));
		break;
	case MD(data_end):
		*insn++ = ldx(BPF_W, dst, src, short(CB_OFF + OFF(struct bpf_skb_data_end, data_end)));
		break;
	case MD(tc_index):
		plain(SKB(tc_index), BPF_H, 2);
		break;
	case MD(napi_id):
		*insn++ = ldx(BPF_W, dst, src, SKB(napi_id));
		*insn++ = BPF_JMP_IMM(BPF_JGE, dst, 2, 1);
		*insn++ = BPF_MOV64_IMM(dst, 0);
		*target_size = 4;
		break;
	case MD(family):
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(BPF_H, dst, dst, SK(__sk_common.skc_family));
		*target_size = 2;
		break;
	case MD(remote_ip4):
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(BPF_W, dst, dst, SK(__sk_common.skc_daddr));
		*target_size = 4;
		break;
	case MD(local_ip4):
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(BPF_W, dst, dst, SK(__sk_common.skc_rcv_saddr));
		*target_size = 4;
		break;
	case MD(remote_port):
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(BPF_H, dst, dst, SK(__sk_common.skc_dport));
		*insn++ = BPF_ALU32_IMM(BPF_LSH, dst, 16);
		*target_size = 4;
		break;
	case MD(local_port):
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(BPF_H, dst, dst, SK(__sk_common.skc_num));
		*target_size = 2;
		break;
	case MD(tstamp):
		plain(SKB(tstamp), BPF_DW, 8);
		break;
	case MD(gso_segs):
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, end), dst, src, SKB(end));
		*insn++ = ldx(BPF_H, dst, dst, short(OFF(struct skb_shared_info, gso_segs)));
		*target_size = 2;
		break;
	case MD(gso_size):
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, end), dst, src, SKB(end));
		*insn++ = ldx(BPF_H, dst, dst, short(OFF(struct skb_shared_info, gso_size)));
		*target_size = 2;
		break;
	case MD(wire_len):
		plain(short(CB_OFF + OFF(struct qdisc_skb_cb, pkt_len)), BPF_W, 4);
		break;
	case MD(sk):
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, sk), dst, src, SKB(sk));
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

// Classifiers and actions run where a packet always has a device.
u32 tc_cls_act_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				  struct bpf_prog *prog, u32 *target_size)
{
	if (si->off != MD(ifindex))
		return bpf_convert_ctx_access(type, si, insn_buf, prog, target_size);
	struct bpf_insn *insn = insn_buf;
	*insn++ = ldx(FIELD_SIZE(struct sk_buff, dev), si->dst_reg, si->src_reg, SKB(dev));
	*insn++ = ldx(BPF_W, si->dst_reg, si->dst_reg, short(OFF(struct net_device, ifindex)));
	*target_size = 4;
	return u32(insn - insn_buf);
}

// Stream programs keep their scratch area and data end in TCP's
// control block.
u32 sk_skb_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
			      struct bpf_prog *prog, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	if (si->off == MD(data_end)) {
		*insn++ = ldx(BPF_W, si->dst_reg, si->src_reg,
				      short(CB_OFF + OFF(struct tcp_skb_cb, bpf.data_end)));
		return u32(insn - insn_buf);
	}
	if (in(si->off, MD(cb), END(struct __sk_buff, cb))) {
		prog->cb_access = 1;
		short kernel_off = short(CB_OFF + OFF(struct sk_skb_cb, data) + si->off - MD(cb));
		if (type == BPF_WRITE)
			*insn++ = stx(u8(BPF_SIZE(si->code)), si->dst_reg, si->src_reg, kernel_off);
		else
			*insn++ = ldx(u8(BPF_SIZE(si->code)), si->dst_reg, si->src_reg, kernel_off);
		return u32(insn - insn_buf);
	}
	return bpf_convert_ctx_access(type, si, insn_buf, prog, target_size);
}

u32 flow_dissector_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				      struct bpf_prog *, u32 *)
{
	struct bpf_insn *insn = insn_buf;
	short field;
	switch (si->off) {
	case MD(data):
		field = short(OFF(struct bpf_flow_dissector, data));
		break;
	case MD(data_end):
		field = short(OFF(struct bpf_flow_dissector, data_end));
		break;
	case MD(flow_keys):
		field = short(OFF(struct bpf_flow_dissector, flow_keys));
		break;
	default:
		return 0;
	}
	*insn++ = ldx(BPF_W, si->dst_reg, si->src_reg, field);
	return u32(insn - insn_buf);
}

// ---------------------------------------------------------------------
// xdp_md

bool xdp_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
			 struct bpf_insn_access_aux *info)
{
	if (off == OFF(struct xdp_md, egress_ifindex) && prog->expected_attach_type != BPF_XDP_DEVMAP)
		return false;
	if (type == BPF_WRITE)
		return false;
	if (off == OFF(struct xdp_md, data))
		info->reg_type = PTR_TO_PACKET;
	else if (off == OFF(struct xdp_md, data_meta))
		info->reg_type = PTR_TO_PACKET_META;
	else if (off == OFF(struct xdp_md, data_end))
		info->reg_type = PTR_TO_PACKET_END;
	if (off < 0 || off >= int(sizeof(struct xdp_md)) || off % size)
		return false;
	return size == 4;
}

u32 xdp_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
			   struct bpf_prog *, u32 *)
{
	struct bpf_insn *insn = insn_buf;
	const u8 dst = si->dst_reg, src = si->src_reg;
	switch (si->off) {
	case OFF(struct xdp_md, data):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, data)));
		break;
	case OFF(struct xdp_md, data_meta):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, data_meta)));
		break;
	case OFF(struct xdp_md, data_end):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, data_end)));
		break;
	case OFF(struct xdp_md, ingress_ifindex):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, rxq)));
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct xdp_rxq_info, dev)));
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct net_device, ifindex)));
		break;
	case OFF(struct xdp_md, rx_queue_index):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, rxq)));
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct xdp_rxq_info, queue_index)));
		break;
	case OFF(struct xdp_md, egress_ifindex):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct xdp_buff, txq)));
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct xdp_txq_info, dev)));
		*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct net_device, ifindex)));
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

// XDP sockets are not part of this system: no program can hold one.
bool bpf_xdp_sock_is_valid_access(int off, int size, enum bpf_access_type, struct bpf_insn_access_aux *)
{
	return off == OFF(struct bpf_xdp_sock, queue_id) && size == 4;
}

u32 bpf_xdp_sock_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *, struct bpf_insn *,
				    struct bpf_prog *, u32 *)
{
	return 0;
}

// ---------------------------------------------------------------------
// sk_reuseport_md

bool sk_reuseport_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
				  struct bpf_insn_access_aux *info)
{
	const int size_default = 4;
	if (off < 0 || off >= int(sizeof(struct sk_reuseport_md)) || off % size || type != BPF_READ)
		return false;
	if (in(off, OFF(struct sk_reuseport_md, data), END(struct sk_reuseport_md, data))) {
		info->reg_type = PTR_TO_PACKET;
		return size == 8;
	}
	if (in(off, OFF(struct sk_reuseport_md, data_end), END(struct sk_reuseport_md, data_end))) {
		info->reg_type = PTR_TO_PACKET_END;
		return size == 8;
	}
	if (off == OFF(struct sk_reuseport_md, hash))
		return size == size_default;
	if (in(off, OFF(struct sk_reuseport_md, eth_protocol), END(struct sk_reuseport_md, eth_protocol)) &&
	    size < int(sizeof(__be16)))
		return false;
	if (in(off, OFF(struct sk_reuseport_md, len), OFF(struct sk_reuseport_md, hash))) {
		info->ctx_field_size = size_default;
		return narrow_access_ok(size, size_default);
	}
	return false;
}

u32 sk_reuseport_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				    struct bpf_prog *, u32 *target_size)
{
	struct bpf_insn *insn = insn_buf;
	const u8 dst = si->dst_reg, src = si->src_reg;
	auto through = [&](short kern_off, short field_off, u8 code, u32 bytes) {
		*insn++ = ldx(BPF_W, dst, src, kern_off);
		*insn++ = ldx(code, dst, dst, field_off);
		*target_size = bytes;
	};
	const short skb = short(OFF(struct sk_reuseport_kern, skb));
	switch (si->off) {
	case OFF(struct sk_reuseport_md, data):
		through(skb, SKB(data), BPF_W, 4);
		break;
	case OFF(struct sk_reuseport_md, len):
		through(skb, SKB(len), BPF_W, 4);
		break;
	case OFF(struct sk_reuseport_md, eth_protocol):
		through(skb, SKB(protocol), BPF_H, 2);
		break;
	case OFF(struct sk_reuseport_md, ip_protocol):
		through(short(OFF(struct sk_reuseport_kern, sk)), SK(sk_protocol), BPF_H, 2);
		break;
	case OFF(struct sk_reuseport_md, data_end):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_reuseport_kern, data_end)));
		break;
	case OFF(struct sk_reuseport_md, hash):
		*insn++ = ldx(BPF_W, dst, src, short(OFF(struct sk_reuseport_kern, hash)));
		*target_size = 4;
		break;
	case OFF(struct sk_reuseport_md, bind_inany):
		*insn++ = ldx(BPF_B, dst, src, short(OFF(struct sk_reuseport_kern, bind_inany)));
		*target_size = 1;
		break;
	default:
		break;
	}
	return u32(insn - insn_buf);
}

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
bool bpf_sock_common_is_valid_access(int off, int size, enum bpf_access_type type,
				     struct bpf_insn_access_aux *info)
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

// This system has no TCP sockets, so no program can hold one and there
// is no field to read: nothing is emitted.
u32 bpf_tcp_sock_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *, struct bpf_insn *,
				    struct bpf_prog *, u32 *)
{
	return 0;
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
	default:
		// The TCP fields: this system has no TCP sockets to read them
		// from, so nothing is emitted and such a program cannot load.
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

// Socket messages (socket maps) are not part of this system: there is no
// message object to rewrite accesses to, so none is emitted.
u32 sk_msg_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *, struct bpf_insn *, struct bpf_prog *,
			      u32 *)
{
	return 0;
}

} // extern "C"
