// The packet loads of networking programs at run time: the helpers that
// converted classic loads call (a byte, half-word or word at an offset
// from the packet, its network or its link-layer header, read from the
// linear data or copied from the fragments; the payload offset; netlink
// attribute searches), and the rewrite of extended programs' own packet
// loads into calls of them (bpf_gen_ld_abs).
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>

namespace {

// The packet offset a classic load names, from the packet data, or
// INT_MIN when it names no byte.
int convert_offset(const struct sk_buff *skb, int offset)
{
	if (offset >= 0)
		return offset;
	if (offset >= SKF_NET_OFF)
		return offset - SKF_NET_OFF + int(skb->network_header) - int(skb->data - skb->head);
	if (offset >= SKF_LL_OFF && skb_mac_header_was_set(skb))
		return offset - SKF_LL_OFF + int(skb->mac_header) - int(skb->data - skb->head);
	return S32_MIN;
}

template <unsigned int N>
u64 load_helper(const struct sk_buff *skb, const u8 *data, int headlen, int offset)
{
	offset = convert_offset(skb, offset);
	if (offset == S32_MIN)
		return u64(-EFAULT);
	u8 tmp[N];
	const u8 *p;
	if (headlen - offset >= int(N)) {
		p = data + offset;
	} else {
		if (skb_copy_bits(skb, offset, tmp, int(N)) < 0)
			return u64(-EFAULT);
		p = tmp;
	}
	u32 v = 0;
	for (unsigned int i = 0; i < N; i++)
		v = (v << 8) | p[i];
	return v;
}

template <unsigned int N>
u64 load_helper_no_cache(const struct sk_buff *skb, int offset)
{
	return load_helper<N>(skb, skb->data, int(skb->len - skb->data_len), offset);
}

const struct sk_buff *skb_arg(u64 r)
{
	return reinterpret_cast<const struct sk_buff *>(unsigned(r));
}

// The first checks of the attribute searches: a linear packet with room
// for a header at a.
bool nlattr_ok(const struct sk_buff *skb, u64 a)
{
	return !skb->data_len && skb->len >= sizeof(struct nlattr) && u32(a) <= skb->len - sizeof(struct nlattr);
}

} // namespace

extern "C" {

u64 bpf_skb_load_helper_8(u64 skb, u64 data, u64 headlen, u64 offset, u64)
{
	return load_helper<1>(skb_arg(skb), reinterpret_cast<const u8 *>(unsigned(data)), int(headlen), int(offset));
}

u64 bpf_skb_load_helper_16(u64 skb, u64 data, u64 headlen, u64 offset, u64)
{
	return load_helper<2>(skb_arg(skb), reinterpret_cast<const u8 *>(unsigned(data)), int(headlen), int(offset));
}

u64 bpf_skb_load_helper_32(u64 skb, u64 data, u64 headlen, u64 offset, u64)
{
	return load_helper<4>(skb_arg(skb), reinterpret_cast<const u8 *>(unsigned(data)), int(headlen), int(offset));
}

u64 bpf_skb_load_helper_8_no_cache(u64 skb, u64 offset, u64, u64, u64)
{
	return load_helper_no_cache<1>(skb_arg(skb), int(offset));
}

u64 bpf_skb_load_helper_16_no_cache(u64 skb, u64 offset, u64, u64, u64)
{
	return load_helper_no_cache<2>(skb_arg(skb), int(offset));
}

u64 bpf_skb_load_helper_32_no_cache(u64 skb, u64 offset, u64, u64, u64)
{
	return load_helper_no_cache<4>(skb_arg(skb), int(offset));
}

u64 bpf_skb_get_pay_offset(u64 skb, u64, u64, u64, u64)
{
	return skb_get_poff(skb_arg(skb));
}

u64 bpf_skb_get_nlattr(u64 ctx, u64 a, u64 x, u64, u64)
{
	const struct sk_buff *skb = skb_arg(ctx);
	if (!nlattr_ok(skb, a))
		return 0;
	const struct nlattr *nla =
		nla_find(reinterpret_cast<const struct nlattr *>(skb->data + u32(a)), int(skb->len - u32(a)), int(x));
	return nla ? u64(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
}

u64 bpf_skb_get_nlattr_nest(u64 ctx, u64 a, u64 x, u64, u64)
{
	const struct sk_buff *skb = skb_arg(ctx);
	if (!nlattr_ok(skb, a))
		return 0;
	auto *nest = reinterpret_cast<const struct nlattr *>(skb->data + u32(a));
	if (nest->nla_len > skb->len - u32(a))
		return 0;
	const struct nlattr *nla =
		nla_find(reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(nest) + NLA_HDRLEN),
			 int(nest->nla_len) - NLA_HDRLEN, int(x));
	return nla ? u64(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
}

int bpf_gen_ld_abs(const struct bpf_insn *orig, struct bpf_insn *insn_buf)
{
	bool indirect = BPF_MODE(orig->code) == BPF_IND;
	struct bpf_insn *insn = insn_buf;
	if (!indirect) {
		*insn++ = BPF_MOV64_IMM(BPF_REG_2, orig->imm);
	} else {
		*insn++ = BPF_MOV64_REG(BPF_REG_2, orig->src_reg);
		if (orig->imm)
			*insn++ = BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, orig->imm);
	}
	*insn++ = BPF_MOV64_REG(BPF_REG_1, BPF_REG_CTX);
	switch (BPF_SIZE(orig->code)) {
	case BPF_B:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_8_no_cache);
		break;
	case BPF_H:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_16_no_cache);
		break;
	case BPF_W:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_32_no_cache);
		break;
	}
	*insn++ = BPF_JMP_IMM(BPF_JSGE, BPF_REG_0, 0, 2);
	*insn++ = BPF_ALU32_REG(BPF_XOR, BPF_REG_0, BPF_REG_0);
	*insn++ = BPF_EXIT_INSN();
	return int(insn - insn_buf);
}

} // extern "C"
