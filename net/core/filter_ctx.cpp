// Program contexts of packets: which fields of the records networking
// programs are compiled against (__sk_buff, xdp_md, sk_reuseport_md)
// each program type may read or write, and what each allowed access
// becomes at load: loads and stores of the kernel object the context
// register really points at (the socket contexts are in
// filter_sock_ctx.cpp).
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

#include "filter_ctx.h"

namespace {

using namespace bpf_ctx;

// The word of sk_buff bit fields: pkt_type in bits 0-2 of its first
// byte, vlan_present in bit 0 of its third.
constexpr short FLAGS_OFF = SKB(__flags);
constexpr short QDISC_DATA_OFF = short(CB_OFF + OFF(struct qdisc_skb_cb, data));

static_assert(sizeof(struct bpf_skb_data_end) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));
static_assert(sizeof(struct qdisc_skb_cb) <= sizeof(static_cast<struct bpf_skb_data_end *>(nullptr)->qdisc_cb));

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

// How each field of __sk_buff past the scratch area and the IPv6
// addresses becomes accesses of the kernel's records: one load or store
// of the kernel field as wide as it (plain), a load only (load), a load
// through the packet's socket (sock) or its shared info (shinfo), the
// bits of a byte (bits), or instructions of its own (special).
enum class skb_way : u8 { plain, load, sock, shinfo, bits, special };

struct skb_field {
	short md_off;
	skb_way way;
	// The access's width code, the kernel field's offset in its record,
	// the mask of a field of bits.
	u8 size;
	short kernel_off;
	u8 mask;
	// What the verifier is told the converted access reads (0: left
	// as the rewriter's caller set it).
	u8 bytes;
};

constexpr struct skb_field skb_fields[] = {
	{MD(len), skb_way::plain, FIELD_SIZE(struct sk_buff, len), SKB(len), 0, 4},
	{MD(protocol), skb_way::plain, BPF_H, SKB(protocol), 0, 2},
	{MD(vlan_proto), skb_way::plain, BPF_H, SKB(vlan_proto), 0, 2},
	{MD(priority), skb_way::plain, BPF_W, SKB(priority), 0, 4},
	{MD(ingress_ifindex), skb_way::plain, BPF_W, SKB(skb_iif), 0, 4},
	{MD(ifindex), skb_way::special, 0, 0, 0, 4},
	{MD(hash), skb_way::plain, BPF_W, SKB(hash), 0, 4},
	{MD(mark), skb_way::plain, BPF_W, SKB(mark), 0, 4},
	{MD(pkt_type), skb_way::bits, BPF_B, FLAGS_OFF, 7, 1},
	{MD(queue_mapping), skb_way::special, 0, 0, 0, 2},
	{MD(vlan_present), skb_way::bits, BPF_B, short(FLAGS_OFF + 2), 1, 1},
	{MD(vlan_tci), skb_way::plain, BPF_H, SKB(vlan_tci), 0, 2},
	{MD(tc_classid), skb_way::plain, BPF_H, short(CB_OFF + OFF(struct qdisc_skb_cb, tc_classid)), 0, 2},
	{MD(data), skb_way::load, FIELD_SIZE(struct sk_buff, data), SKB(data), 0, 0},
	{MD(data_meta), skb_way::load, BPF_W, short(CB_OFF + OFF(struct bpf_skb_data_end, data_meta)), 0, 0},
	{MD(data_end), skb_way::load, BPF_W, short(CB_OFF + OFF(struct bpf_skb_data_end, data_end)), 0, 0},
	{MD(tc_index), skb_way::plain, BPF_H, SKB(tc_index), 0, 2},
	{MD(napi_id), skb_way::special, 0, 0, 0, 4},
	{MD(family), skb_way::sock, BPF_H, SK(__sk_common.skc_family), 0, 2},
	{MD(remote_ip4), skb_way::sock, BPF_W, SK(__sk_common.skc_daddr), 0, 4},
	{MD(local_ip4), skb_way::sock, BPF_W, SK(__sk_common.skc_rcv_saddr), 0, 4},
	{MD(remote_port), skb_way::special, 0, 0, 0, 4},
	{MD(local_port), skb_way::sock, BPF_H, SK(__sk_common.skc_num), 0, 2},
	{MD(tstamp), skb_way::plain, BPF_DW, SKB(tstamp), 0, 8},
	{MD(gso_segs), skb_way::shinfo, BPF_H, short(OFF(struct skb_shared_info, gso_segs)), 0, 2},
	{MD(gso_size), skb_way::shinfo, BPF_H, short(OFF(struct skb_shared_info, gso_size)), 0, 2},
	{MD(wire_len), skb_way::plain, BPF_W, short(CB_OFF + OFF(struct qdisc_skb_cb, pkt_len)), 0, 4},
	{MD(sk), skb_way::load, FIELD_SIZE(struct sk_buff, sk), SKB(sk), 0, 0},
};

// The row of a field by its offset; none for an offset no row names
// (such an access converts to nothing).
const struct skb_field *skb_field_at(int off)
{
	for (const struct skb_field &f : skb_fields)
		if (f.md_off == off)
			return &f;
	return nullptr;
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
	if (in(off, MD(tc_classid), END(struct __sk_buff, tc_classid)) || skb_sock_field(off) || off == MD(data_meta) ||
	    in(off, MD(tstamp), END(struct __sk_buff, tstamp)) ||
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
	    in(off, MD(tstamp), END(struct __sk_buff, tstamp)) ||
	    in(off, MD(wire_len), END(struct __sk_buff, wire_len)))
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
	const struct skb_field *f = skb_field_at(off);
	if (!f)
		return u32(insn - insn_buf);
	switch (f->way) {
	case skb_way::plain:
		if (type == BPF_WRITE)
			*insn++ = stx(f->size, dst, src, f->kernel_off);
		else
			*insn++ = ldx(f->size, dst, src, f->kernel_off);
		break;
	case skb_way::load:
		*insn++ = ldx(f->size, dst, src, f->kernel_off);
		break;
	case skb_way::sock:
		insn = load_skb_sk(insn, si);
		*insn++ = ldx(f->size, dst, dst, f->kernel_off);
		break;
	case skb_way::shinfo:
		*insn++ = ldx(FIELD_SIZE(struct sk_buff, end), dst, src, SKB(end));
		*insn++ = ldx(f->size, dst, dst, f->kernel_off);
		break;
	case skb_way::bits:
		*insn++ = ldx(f->size, dst, src, f->kernel_off);
		*insn++ = BPF_ALU32_IMM(BPF_AND, dst, f->mask);
		break;
	case skb_way::special:
		switch (off) {
		case MD(ifindex):
			*insn++ = ldx(FIELD_SIZE(struct sk_buff, dev), dst, src, SKB(dev));
			*insn++ = BPF_JMP_IMM(BPF_JEQ, dst, 0, 1);
			*insn++ = ldx(BPF_W, dst, dst, short(OFF(struct net_device, ifindex)));
			break;
		case MD(queue_mapping):
			if (type == BPF_WRITE) {
				// 0xffff and above mean "none": such a write is dropped.
				*insn++ = BPF_JMP_IMM(BPF_JGE, src, 0xffff, 1);
				*insn++ = stx(BPF_H, dst, src, SKB(queue_mapping));
			} else {
				*insn++ = ldx(BPF_H, dst, src, SKB(queue_mapping));
			}
			break;
		case MD(napi_id):
			*insn++ = ldx(BPF_W, dst, src, SKB(napi_id));
			*insn++ = BPF_JMP_IMM(BPF_JGE, dst, 2, 1);
			*insn++ = BPF_MOV64_IMM(dst, 0);
			break;
		case MD(remote_port):
			insn = load_skb_sk(insn, si);
			*insn++ = ldx(BPF_H, dst, dst, SK(__sk_common.skc_dport));
			*insn++ = BPF_ALU32_IMM(BPF_LSH, dst, 16);
			break;
		}
		break;
	}
	if (f->bytes)
		*target_size = f->bytes;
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
		*insn++ = ldx(BPF_W, si->dst_reg, si->src_reg, short(CB_OFF + OFF(struct tcp_skb_cb, bpf.data_end)));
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

u32 bpf_xdp_sock_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *, struct bpf_insn *, struct bpf_prog *,
				    u32 *)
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

} // extern "C"
