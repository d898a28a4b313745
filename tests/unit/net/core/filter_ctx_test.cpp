// Program contexts: each access is checked by the type's rules and, when
// allowed, rewritten and run on a real kernel object, as the verifier
// would do it (narrow reads rewritten as the whole field, the bytes then
// picked out), so every case says what a program's load really reads or
// what its store really changes.  Also the refusals, and the accesses a
// rule lets through that the rewriting has nothing for.
#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/netdevice.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

#define MD(field) int(__builtin_offsetof(struct __sk_buff, field))

constexpr u8 size_code(int size)
{
	return u8(size == 1 ? BPF_B : size == 2 ? BPF_H : size == 4 ? BPF_W : BPF_DW);
}

struct bpf_insn mem(u8 cls, int size, u8 dst, u8 src, int off)
{
	struct bpf_insn insn = {};
	insn.code = u8(cls | size_code(size) | BPF_MEM);
	insn.dst_reg = dst & 0xf;
	insn.src_reg = src & 0xf;
	insn.off = short(off);
	return insn;
}

constexpr u64 NOT_ALLOWED = 0xdead0001, NOTHING_EMITTED = 0xdead0002;

// One program type's view of a context, with a program of that type.
struct ctx_view {
	const struct bpf_verifier_ops *ops;
	u64 stack[8] = {};
	// Last: the program's instructions would follow it.
	struct bpf_prog prog = {};

	explicit ctx_view(const struct bpf_verifier_ops *o, enum bpf_attach_type attach = BPF_CGROUP_INET_INGRESS)
	    : ops(o)
	{
		prog.expected_attach_type = attach;
	}

	bool allows(int off, int size, enum bpf_access_type type)
	{
		struct bpf_insn_access_aux info = {};
		return ops->is_valid_access(off, size, type, &prog, &info);
	}

	// Rewrites insn (with the verifier's narrowing for a read), appends
	// an exit and runs it with R1 = ctx, R2 = value.
	u64 run(void *ctx, struct bpf_insn insn, enum bpf_access_type type, u64 value, int size)
	{
		struct bpf_insn_access_aux info = {};
		int off = insn.off;
		if (!ops->is_valid_access(off, size, type, &prog, &info))
			return NOT_ALLOWED;
		const int field = info.ctx_field_size;
		const bool narrower = type == BPF_READ && field && size < field;
		if (narrower) {
			insn.off = short(off & ~(field - 1));
			insn.code = u8(BPF_CLASS(insn.code) | size_code(field) | BPF_MEM);
		}
		struct bpf_insn code[24] = {};
		u32 target_size = 0;
		u32 cnt = ops->convert_ctx_access(type, &insn, code, &prog, &target_size);
		if (!cnt)
			return NOTHING_EMITTED;
		if (narrower && u32(size) < target_size) {
			int shift = (off & (field - 1)) * 8;
			if (shift)
				code[cnt++] = BPF_ALU64_IMM(BPF_RSH, BPF_REG_0, shift);
			code[cnt++] = BPF_ALU64_IMM(BPF_AND, BPF_REG_0, int((1u << (size * 8)) - 1));
		}
		code[cnt] = BPF_EXIT_INSN();
		u64 regs[MAX_BPF_EXT_REG] = {};
		regs[BPF_REG_1] = reinterpret_cast<unsigned long>(ctx);
		regs[BPF_REG_2] = value;
		regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
		return ___bpf_prog_run(regs, code);
	}

	u64 read(void *ctx, int off, int size)
	{
		return run(ctx, mem(BPF_LDX, size, BPF_REG_0, BPF_REG_1, off), BPF_READ, 0, size);
	}

	u64 write(void *ctx, int off, int size, u64 value)
	{
		return run(ctx, mem(BPF_STX, size, BPF_REG_1, BPF_REG_2, off), BPF_WRITE, value, size);
	}
};

u64 addr(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// A linear packet with its headers set and every field a context reads
// holding a value of its own.
struct ctx_packet {
	struct sk_buff *skb;
	struct net_device *dev;
	struct sock *sk;

	ctx_packet()
	{
		skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 32);
		memset(skb_put(skb, 100), 0x5a, 100);
		skb_reset_mac_header(skb);
		skb_set_network_header(skb, 14);
		skb->pkt_type = PACKET_OTHERHOST;
		skb->mark = 0x11223344;
		skb->queue_mapping = 7;
		skb->protocol = __be16(0x0008);
		skb->vlan_present = 1;
		skb->vlan_tci = 0x0123;
		skb->vlan_proto = __be16(0x0081);
		skb->priority = 6;
		skb->skb_iif = 9;
		skb->tc_index = 0x4455;
		skb->hash = 0xcafef00d;
		skb->napi_id = 1;
		skb->tstamp = 0x0102030405060708ull;
		qdisc_skb_cb(skb)->pkt_len = 1514;
		qdisc_skb_cb(skb)->tc_classid = 0x10;
		skb_shinfo(skb)->gso_segs = 3;
		skb_shinfo(skb)->gso_size = 1448;
		skb_shinfo(skb)->meta_len = 4;
		bpf_compute_data_pointers(skb);
		dev = static_cast<struct net_device *>(kzalloc(sizeof *dev, GFP_KERNEL));
		dev->ifindex = 42;
		sk = static_cast<struct sock *>(kzalloc(sizeof *sk, GFP_KERNEL));
		sk->__sk_common.skc_family = 2;
		sk->__sk_common.skc_daddr = 0x0a000001;
		sk->__sk_common.skc_rcv_saddr = 0x0a000002;
		sk->__sk_common.skc_dport = __be16(0x5000);
		sk->__sk_common.skc_num = 8080;
		sk->__sk_common.skc_state = 1;
		sk->__sk_common.skc_bound_dev_if = 3;
		sk->sk_type = 2;
		sk->sk_protocol = 17;
		sk->sk_mark = 77;
		sk->sk_priority = 5;
		sk->sk_txhash = 0xabcd;
	}
	~ctx_packet()
	{
		skb->dev = nullptr;
		skb->sk = nullptr;
		kfree_skb(skb);
		kfree(dev);
		kfree(sk);
	}
	ctx_packet(const ctx_packet &) = delete;
};

} // namespace

OVTEST(bpf_ctx, sk_buff_reads)
{
	ctx_packet p;
	struct sk_buff *skb = p.skb;
	ctx_view filter(&sk_filter_verifier_ops), tc(&tc_cls_act_verifier_ops), stream(&sk_skb_verifier_ops);
	const struct {
		const char *what;
		ctx_view *view;
		int off, size;
		u64 expect;
	} cases[] = {
		{"len", &filter, MD(len), 4, 100},
		{"len, low byte", &filter, MD(len), 1, 100},
		{"len, second byte", &filter, MD(len) + 1, 1, 0},
		{"pkt_type", &filter, MD(pkt_type), 4, PACKET_OTHERHOST},
		{"mark", &filter, MD(mark), 4, 0x11223344},
		{"mark, upper half", &filter, MD(mark) + 2, 2, 0x1122},
		{"mark, third byte", &filter, MD(mark) + 2, 1, 0x22},
		{"queue_mapping", &filter, MD(queue_mapping), 4, 7},
		{"protocol as stored", &filter, MD(protocol), 4, 0x0008},
		{"vlan_present", &filter, MD(vlan_present), 4, 1},
		{"vlan_tci", &filter, MD(vlan_tci), 4, 0x0123},
		{"vlan_proto", &filter, MD(vlan_proto), 4, 0x0081},
		{"priority", &filter, MD(priority), 4, 6},
		{"ingress_ifindex", &filter, MD(ingress_ifindex), 4, 9},
		{"ifindex without a device", &filter, MD(ifindex), 4, 0},
		{"tc_index", &filter, MD(tc_index), 4, 0x4455},
		{"hash", &filter, MD(hash), 4, 0xcafef00d},
		{"napi_id 1 is none", &filter, MD(napi_id), 4, 0},
		{"gso_segs", &filter, MD(gso_segs), 4, 3},
		{"gso_size", &filter, MD(gso_size), 4, 1448},
		{"sk, none", &filter, MD(sk), 8, 0},
		{"tc_classid", &tc, MD(tc_classid), 4, 0x10},
		{"wire_len", &tc, MD(wire_len), 4, 1514},
		{"tstamp", &tc, MD(tstamp), 8, 0x0102030405060708ull},
		{"data", &tc, MD(data), 4, addr(skb->data)},
		{"data_end", &tc, MD(data_end), 4, addr(skb->data + 100)},
		{"data_meta", &tc, MD(data_meta), 4, addr(skb->data - 4)},
	};
	for (const auto &c : cases) {
		u64 got = c.view->read(skb, c.off, c.size);
		if (got != c.expect)
			ovtest_printf("  %s: %llx\n", c.what, got);
		EXPECT_EQ(got, c.expect);
	}

	// With a device, a NAPI id and a socket.
	skb->dev = p.dev;
	skb->napi_id = 300;
	skb->sk = p.sk;
	EXPECT_EQ(filter.read(skb, MD(ifindex), 4), 42u);
	EXPECT_EQ(tc.read(skb, MD(ifindex), 4), 42u);
	EXPECT_EQ(filter.read(skb, MD(napi_id), 4), 300u);
	EXPECT_EQ(filter.read(skb, MD(sk), 8), addr(p.sk));
	const struct {
		int off, size;
		u64 expect;
	} sock_cases[] = {
		{MD(family), 4, 2},	    {MD(remote_ip4), 4, 0x0a000001},  {MD(local_ip4), 4, 0x0a000002},
		{MD(remote_ip6) + 4, 4, 0}, {MD(remote_port), 4, 0x50000000}, {MD(local_port), 4, 8080},
		{MD(local_port), 2, 8080},
	};
	for (const auto &c : sock_cases)
		EXPECT_EQ(stream.read(skb, c.off, c.size), c.expect);
}

OVTEST(bpf_ctx, sk_buff_writes)
{
	ctx_packet p;
	struct sk_buff *skb = p.skb;
	ctx_view filter(&sk_filter_verifier_ops), tc(&tc_cls_act_verifier_ops), stream(&sk_skb_verifier_ops);

	// The scratch area: a 4-byte write read back a byte at a time, and
	// the program marked as using it.
	EXPECT_FALSE(filter.prog.cb_access);
	EXPECT_EQ(filter.write(skb, MD(cb[2]), 4, 0xa1b2c3d4), 0u);
	EXPECT_TRUE(filter.prog.cb_access);
	EXPECT_EQ(filter.read(skb, 57, 1), 0xc3u);
	EXPECT_EQ(filter.read(skb, MD(cb[2]), 4), 0xa1b2c3d4u);
	u32 word;
	memcpy(&word, qdisc_skb_cb(skb)->data + 8, 4);
	EXPECT_EQ(word, 0xa1b2c3d4u);
	EXPECT_EQ(filter.write(skb, MD(cb[4]), 8, 1), NOT_ALLOWED);
	EXPECT_EQ(filter.write(skb, MD(cb[3]), 8, 1), NOT_ALLOWED);
	EXPECT_EQ(filter.write(skb, MD(cb[2]), 8, 0x0102030405060708ull), 0u);
	EXPECT_EQ(filter.read(skb, MD(cb[2]), 8), 0x0102030405060708ull);

	// A stream program's scratch area is its own record's.
	memcpy(SK_SKB_CB(skb)->data + 4, "\x01\x02\x03\x04", 4);
	EXPECT_EQ(stream.read(skb, MD(cb[1]), 4), 0x04030201u);
	EXPECT_EQ(stream.read(skb, MD(cb[1]) + 3, 1), 0x04u);

	// Socket filters may not write the mark; classifiers store it.
	EXPECT_EQ(filter.write(skb, MD(mark), 4, 5), NOT_ALLOWED);
	EXPECT_EQ(tc.write(skb, MD(mark), 4, 5), 0u);
	EXPECT_EQ(skb->mark, 5u);

	// queue_mapping: 0xffff and above store nothing.
	EXPECT_EQ(tc.write(skb, MD(queue_mapping), 4, 0xffff), 0u);
	EXPECT_EQ(skb->queue_mapping, 7);
	EXPECT_EQ(tc.write(skb, MD(queue_mapping), 4, 3), 0u);
	EXPECT_EQ(skb->queue_mapping, 3);

	// 16-bit fields keep the low half of what is written.
	EXPECT_EQ(tc.write(skb, MD(tc_index), 4, 0x12345678), 0u);
	EXPECT_EQ(skb->tc_index, 0x5678);
	EXPECT_EQ(tc.write(skb, MD(tc_classid), 4, 0x9abcdef0), 0u);
	EXPECT_EQ(qdisc_skb_cb(skb)->tc_classid, 0xdef0);
	EXPECT_EQ(tc.write(skb, MD(tstamp), 8, 0x1122334455667788ull), 0u);
	EXPECT_EQ(u64(skb->tstamp), 0x1122334455667788ull);
	EXPECT_EQ(stream.write(skb, MD(priority), 4, 9), 0u);
	EXPECT_EQ(skb->priority, 9u);
}

OVTEST(bpf_ctx, sk_buff_refusals)
{
	ctx_view filter(&sk_filter_verifier_ops), tc(&tc_cls_act_verifier_ops), lwt(&lwt_xmit_verifier_ops),
		stream(&sk_skb_verifier_ops), dissector(&flow_dissector_verifier_ops);
	const struct {
		const char *what;
		ctx_view *view;
		int off, size;
		enum bpf_access_type type;
		bool allowed;
	} cases[] = {
		{"filter: data", &filter, MD(data), 4, BPF_READ, false},
		{"filter: tc_classid", &filter, MD(tc_classid), 4, BPF_READ, false},
		{"filter: socket family", &filter, MD(family), 4, BPF_READ, false},
		{"filter: tstamp", &filter, MD(tstamp), 8, BPF_READ, false},
		{"filter: wire_len", &filter, MD(wire_len), 4, BPF_READ, false},
		{"filter: priority write", &filter, MD(priority), 4, BPF_WRITE, false},
		{"filter: misaligned", &filter, MD(len) + 1, 2, BPF_READ, false},
		{"filter: 8 bytes of len", &filter, MD(len), 8, BPF_READ, false},
		{"filter: past the end", &filter, 184, 4, BPF_READ, false},
		{"filter: sk with 4 bytes at its start", &filter, MD(sk), 4, BPF_READ, false},
		{"filter: sk, its upper half", &filter, MD(sk) + 4, 4, BPF_READ, true},
		{"filter: flow_keys", &filter, MD(flow_keys), 8, BPF_READ, false},
		{"tc: narrow write", &tc, MD(mark), 2, BPF_WRITE, false},
		{"tc: len write", &tc, MD(len), 4, BPF_WRITE, false},
		{"tc: data, 2 bytes", &tc, MD(data), 2, BPF_READ, false},
		{"tc: remote_ip4", &tc, MD(remote_ip4), 4, BPF_READ, false},
		{"tc: tstamp, 4 bytes", &tc, MD(tstamp), 4, BPF_READ, false},
		{"tc: sk write", &tc, MD(sk), 8, BPF_WRITE, false},
		{"tunnel: data_meta", &lwt, MD(data_meta), 4, BPF_READ, false},
		{"tunnel: tc_index write", &lwt, MD(tc_index), 4, BPF_WRITE, false},
		{"tunnel: mark write", &lwt, MD(mark), 4, BPF_WRITE, true},
		{"stream: mark read", &stream, MD(mark), 4, BPF_READ, false},
		{"stream: cb write", &stream, MD(cb[0]), 4, BPF_WRITE, false},
		{"stream: remote_ip6, 2 bytes", &stream, MD(remote_ip6), 2, BPF_READ, false},
		{"stream: remote_port, 2 bytes", &stream, MD(remote_port) + 2, 2, BPF_READ, true},
		{"dissector: len", &dissector, MD(len), 4, BPF_READ, false},
		{"dissector: inside data", &dissector, MD(data) + 2, 4, BPF_READ, true},
		{"dissector: flow_keys, 4 bytes", &dissector, MD(flow_keys), 4, BPF_READ, false},
		{"dissector: data write", &dissector, MD(data), 4, BPF_WRITE, false},
	};
	for (const auto &c : cases) {
		if (c.view->allows(c.off, c.size, c.type) != c.allowed)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(c.view->allows(c.off, c.size, c.type), c.allowed);
	}

	// Accesses the rules let through but the rewriting has nothing for:
	// the load then fails as misconfigured.
	ctx_packet p;
	EXPECT_EQ(filter.read(p.skb, MD(sk) + 4, 4), NOTHING_EMITTED);
	EXPECT_EQ(filter.read(p.skb, 180, 4), NOTHING_EMITTED);
	EXPECT_EQ(dissector.read(p.skb, MD(data) + 2, 4), NOTHING_EMITTED);

	// The reported value kinds.
	struct bpf_insn_access_aux info = {};
	EXPECT_TRUE(tc_cls_act_is_valid_access(MD(data_end), 4, BPF_READ, &tc.prog, &info));
	EXPECT_EQ(info.reg_type, PTR_TO_PACKET_END);
	EXPECT_TRUE(sk_filter_is_valid_access(MD(sk), 8, BPF_READ, &filter.prog, &info));
	EXPECT_EQ(info.reg_type, PTR_TO_SOCK_COMMON_OR_NULL);
	EXPECT_TRUE(flow_dissector_is_valid_access(MD(flow_keys), 8, BPF_READ, &dissector.prog, &info));
	EXPECT_EQ(info.reg_type, PTR_TO_FLOW_KEYS);
}

OVTEST(bpf_ctx, flow_dissector_view)
{
	struct bpf_flow_keys keys = {};
	u8 data[16];
	struct bpf_flow_dissector d = {&keys, nullptr, data, data + 16};
	ctx_view dissector(&flow_dissector_verifier_ops);
	EXPECT_EQ(dissector.read(&d, MD(data), 4), addr(data));
	EXPECT_EQ(dissector.read(&d, MD(data_end), 4), addr(data + 16));
	EXPECT_EQ(dissector.read(&d, MD(flow_keys), 8), addr(&keys));
}

OVTEST(bpf_ctx, xdp_md)
{
	struct net_device *in = static_cast<struct net_device *>(kzalloc(sizeof *in, GFP_KERNEL));
	struct net_device *out = static_cast<struct net_device *>(kzalloc(sizeof *out, GFP_KERNEL));
	in->ifindex = 4;
	out->ifindex = 5;
	u8 frame[64];
	struct xdp_rxq_info rxq = {in, 2};
	struct xdp_txq_info txq = {out};
	struct xdp_buff xdp = {frame + 8, frame + 60, frame + 4, frame, &rxq, &txq, 64};
	ctx_view plain(&xdp_verifier_ops), devmap(&xdp_verifier_ops, BPF_XDP_DEVMAP);
	EXPECT_EQ(plain.read(&xdp, 0, 4), addr(frame + 8));
	EXPECT_EQ(plain.read(&xdp, 4, 4), addr(frame + 60));
	EXPECT_EQ(plain.read(&xdp, 8, 4), addr(frame + 4));
	EXPECT_EQ(plain.read(&xdp, 12, 4), 4u);
	EXPECT_EQ(plain.read(&xdp, 16, 4), 2u);
	EXPECT_EQ(plain.read(&xdp, 20, 4), NOT_ALLOWED);
	EXPECT_EQ(devmap.read(&xdp, 20, 4), 5u);
	EXPECT_FALSE(plain.allows(12, 2, BPF_READ));
	EXPECT_FALSE(plain.allows(0, 4, BPF_WRITE));
	EXPECT_FALSE(plain.allows(24, 4, BPF_READ));
	kfree(in);
	kfree(out);
}

OVTEST(bpf_ctx, sk_reuseport_md)
{
	ctx_packet p;
	struct sk_reuseport_kern kern = {p.skb, p.sk, nullptr, p.skb->data + 60, 0x77, 3, true};
	ctx_view view(&sk_reuseport_verifier_ops);
	EXPECT_EQ(view.read(&kern, 0, 8), addr(p.skb->data));
	EXPECT_EQ(view.read(&kern, 8, 8), addr(p.skb->data + 60));
	EXPECT_EQ(view.read(&kern, 16, 4), 100u);
	EXPECT_EQ(view.read(&kern, 20, 4), 0x0008u);
	EXPECT_EQ(view.read(&kern, 20, 2), 0x0008u);
	EXPECT_TRUE(view.allows(22, 2, BPF_READ));
	EXPECT_EQ(view.read(&kern, 21, 1), NOT_ALLOWED);
	EXPECT_EQ(view.read(&kern, 24, 4), 17u);
	EXPECT_EQ(view.read(&kern, 28, 1), 1u);
	EXPECT_EQ(view.read(&kern, 32, 4), 0x77u);
	EXPECT_EQ(view.read(&kern, 32, 2), NOT_ALLOWED);
	EXPECT_EQ(view.read(&kern, 0, 4), NOT_ALLOWED);
	EXPECT_EQ(view.write(&kern, 16, 4, 1), NOT_ALLOWED);
}

OVTEST(bpf_ctx, sk_lookup)
{
	ctx_packet p;
	u32 saddr6[4] = {1, 2, 3, 4};
	struct bpf_sk_lookup_kern kern = {};
	kern.family = 2;
	kern.protocol = 6;
	kern.sport = __be16(0x3412);
	kern.dport = 80;
	kern.v4.saddr = 0xc0a80001;
	kern.v4.daddr = 0xc0a80002;
	kern.v6.saddr = saddr6;
	kern.selected_sk = p.sk;
	ctx_view view(&sk_lookup_verifier_ops);
	EXPECT_EQ(view.read(&kern, 0, 8), addr(p.sk));
	EXPECT_EQ(view.read(&kern, 0, 4), NOT_ALLOWED);
	EXPECT_EQ(view.read(&kern, 8, 4), 2u);
	EXPECT_EQ(view.read(&kern, 12, 1), 6u);
	EXPECT_EQ(view.read(&kern, 16, 4), 0xc0a80001u);
	EXPECT_EQ(view.read(&kern, 28, 4), 3u);
	EXPECT_EQ(view.read(&kern, 48, 4), 0u);
	EXPECT_EQ(view.read(&kern, 36, 4), 0x3412u);
	EXPECT_EQ(view.read(&kern, 40, 4), 0xc0a80002u);
	EXPECT_EQ(view.read(&kern, 60, 4), 80u);
	EXPECT_EQ(view.write(&kern, 8, 4, 1), NOT_ALLOWED);
}

OVTEST(bpf_ctx, bpf_sock)
{
	ctx_packet p;
	struct sock *sk = p.sk;
	struct {
		const struct bpf_verifier_ops ops;
	} full = {{.is_valid_access =
			   [](int off, int size, enum bpf_access_type t, const struct bpf_prog *,
			      struct bpf_insn_access_aux *i) { return bpf_sock_is_valid_access(off, size, t, i); },
		   .convert_ctx_access = bpf_sock_convert_ctx_access}};
	ctx_view view(&full.ops);
	const struct {
		int off, size;
		u64 expect;
	} cases[] = {
		{0, 4, 3},	     {4, 4, 2},	      {4, 1, 2},	   {8, 4, 2},		{12, 2, 17},
		{16, 4, 77},	     {20, 4, 5},      {24, 4, 0x0a000002}, {24, 1, 0x02},	{32, 4, 0},
		{44, 4, 8080},	     {48, 4, 0x5000}, {48, 2, 0x5000},	   {49, 1, 0x50},	{50, 2, NOT_ALLOWED},
		{52, 4, 0x0a000001}, {72, 4, 1},      {76, 4, 0xffffffff}, {5, 1, NOT_ALLOWED}, {0, 2, NOT_ALLOWED},
	};
	for (const auto &c : cases) {
		u64 got = view.read(sk, c.off, c.size);
		if (got != c.expect)
			ovtest_printf("  bpf_sock %d/%d: %llx\n", c.off, c.size, got);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(view.write(sk, 16, 4, 1), NOT_ALLOWED);
	struct bpf_insn_access_aux info = {};
	EXPECT_FALSE(bpf_sock_common_is_valid_access(8, 4, BPF_READ, &info));
	EXPECT_FALSE(bpf_sock_common_is_valid_access(20, 4, BPF_READ, &info));
	EXPECT_TRUE(bpf_sock_common_is_valid_access(4, 4, BPF_READ, &info));
}

OVTEST(bpf_ctx, tcp_sock_sizes)
{
	struct bpf_insn_access_aux info = {};
	const struct {
		int off, size;
		bool allowed;
	} cases[] = {
		{0, 4, true},  {0, 2, false},  {76, 4, true},  {80, 8, true},	{80, 4, false}, {84, 4, true},
		{88, 8, true}, {96, 8, false}, {108, 4, true}, {112, 4, false}, {-4, 4, false}, {6, 4, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(bpf_tcp_sock_is_valid_access(c.off, c.size, BPF_READ, &info), c.allowed);
	EXPECT_FALSE(bpf_tcp_sock_is_valid_access(0, 4, BPF_WRITE, &info));
}

OVTEST(bpf_ctx, sock_ops_full_socket_fields)
{
	ctx_packet p;
	struct bpf_sock_ops_kern kern = {};
	kern.sk = p.sk;
	kern.op = 4;
	kern.args[1] = 99;
	ctx_view view(&sock_ops_verifier_ops);
	const int txhash = int(__builtin_offsetof(struct bpf_sock_ops, sk_txhash));
	const int sk_slot = int(__builtin_offsetof(struct bpf_sock_ops, sk));
	EXPECT_EQ(view.read(&kern, 0, 4), 4u);
	EXPECT_EQ(view.read(&kern, 8, 4), 99u);
	EXPECT_EQ(view.read(&kern, 20, 4), 2u);
	EXPECT_EQ(view.read(&kern, 64, 4), 0x50000000u);

	// Registers: a different destination, and the context's own one,
	// whose borrowed scratch register must come back unchanged.
	auto run = [&](u8 dst, u8 src, int off, enum bpf_access_type type, u64 value, u64 *scratch) {
		struct bpf_insn insn = mem(type == BPF_READ ? BPF_LDX : BPF_STX, 4, dst, src, off);
		struct bpf_insn code[24] = {};
		u32 target = 0;
		u32 cnt = view.ops->convert_ctx_access(type, &insn, code, &view.prog, &target);
		const u8 out = type == BPF_READ ? dst : u8(BPF_REG_9);
		code[cnt++] = BPF_MOV64_REG(BPF_REG_0, out);
		code[cnt] = BPF_EXIT_INSN();
		u64 regs[MAX_BPF_EXT_REG] = {};
		regs[BPF_REG_9] = 0x99;
		regs[type == BPF_READ ? src : dst] = addr(&kern);
		if (type == BPF_WRITE)
			regs[src] = value;
		regs[BPF_REG_FP] = addr(&view.stack[8]);
		u64 r = ___bpf_prog_run(regs, code);
		*scratch = regs[BPF_REG_9];
		return r;
	};
	u64 scratch;
	const u8 fullsock_cases[] = {1, 0};
	for (u8 is_full : fullsock_cases) {
		kern.is_fullsock = is_full;
		const u64 want = is_full ? 0xabcd : 0;
		EXPECT_EQ(run(BPF_REG_3, BPF_REG_1, txhash, BPF_READ, 0, &scratch), want);
		EXPECT_EQ(run(BPF_REG_1, BPF_REG_1, txhash, BPF_READ, 0, &scratch), want);
		EXPECT_EQ(scratch, 0x99u);
		EXPECT_EQ(run(BPF_REG_9, BPF_REG_9, txhash, BPF_READ, 0, &scratch), want);
		EXPECT_EQ(run(BPF_REG_1, BPF_REG_1, sk_slot, BPF_READ, 0, &scratch), is_full ? addr(p.sk) : 0);
		// A store reaches only a full socket, and leaves the scratch alone.
		EXPECT_EQ(run(BPF_REG_1, BPF_REG_2, txhash, BPF_WRITE, 0x1234, &scratch), 0x99u);
		EXPECT_EQ(p.sk->sk_txhash, is_full ? 0x1234u : 0xabcdu);
		p.sk->sk_txhash = 0xabcd;
	}
	EXPECT_FALSE(view.allows(0, 4, BPF_WRITE));
	EXPECT_TRUE(view.allows(4, 4, BPF_WRITE));
	// The upper half of a pointer slot passes the check but has no field.
	EXPECT_EQ(view.read(&kern, sk_slot + 4, 4), NOTHING_EMITTED);
}
