// Packet data helpers of networking programs: copying bytes out of the
// packet a program runs on, from its start or relative to its link-layer
// or network header (and the same for reuseport selection programs on
// the packet of their context; a failed copy zeroes the whole
// destination); storing bytes into it, keeping its full checksum; and the
// checksum arithmetic programs do themselves (differences, updates of a
// full checksum, the verified level).
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

int load_bytes(const struct sk_buff *skb, u32 offset, void *to, u32 len)
{
	if (offset > 0x7fffffff)
		goto err_clear;
	{
		const void *ptr = skb_header_pointer(skb, int(offset), int(len), to);
		if (!ptr)
			goto err_clear;
		if (ptr != to)
			memcpy(to, ptr, len);
	}
	return 0;
err_clear:
	memset(to, 0, len);
	return -EFAULT;
}

int load_bytes_relative(const struct sk_buff *skb, u32 offset, void *to, u32 len, u32 start_header)
{
	const u8 *end = skb_tail_pointer(skb);
	const u8 *start;
	if (offset > 0xffff)
		goto err_clear;
	switch (start_header) {
	case BPF_HDR_START_MAC:
		if (!skb_mac_header_was_set(skb))
			goto err_clear;
		start = skb_mac_header(skb);
		break;
	case BPF_HDR_START_NET:
		start = skb_network_header(skb);
		break;
	default:
		goto err_clear;
	}
	if (start + offset + len > end)
		goto err_clear;
	memcpy(to, start + offset, len);
	return 0;
err_clear:
	memset(to, 0, len);
	return -EFAULT;
}

// A 16-bit Internet checksum changed incrementally for a field that went
// from `from` to `to` (32-bit sums of the field's bytes, or a difference).
__sum16 csum_with(__sum16 sum, __wsum drop, __wsum add)
{
	return csum_fold(csum_add(csum_add(~csum_unfold(sum), drop), add));
}

// The checksum field at offset, writable, or null.
__sum16 *csum_field(struct sk_buff *skb, u32 offset)
{
	if (offset > 0xffff || (offset & 1))
		return nullptr;
	int err = skb_ensure_writable(skb, int(offset + sizeof(__sum16)));
	bpf_compute_data_pointers(skb);
	if (err)
		return nullptr;
	return reinterpret_cast<__sum16 *>(skb->data + offset);
}

} // namespace

extern "C" {

u64 bpf_skb_load_bytes(u64 skb, u64 offset, u64 to, u64 len, u64)
{
	return u64(s64(load_bytes(arg<const struct sk_buff>(skb), u32(offset), arg<void>(to), u32(len))));
}

u64 bpf_skb_load_bytes_relative(u64 skb, u64 offset, u64 to, u64 len, u64 start_header)
{
	return u64(s64(load_bytes_relative(arg<const struct sk_buff>(skb), u32(offset), arg<void>(to), u32(len),
					   u32(start_header))));
}

u64 sk_reuseport_load_bytes(u64 ctx, u64 offset, u64 to, u64 len, u64)
{
	const struct sk_buff *skb = arg<const struct sk_reuseport_kern>(ctx)->skb;
	return u64(s64(load_bytes(skb, u32(offset), arg<void>(to), u32(len))));
}

u64 sk_reuseport_load_bytes_relative(u64 ctx, u64 offset, u64 to, u64 len, u64 start_header)
{
	const struct sk_buff *skb = arg<const struct sk_reuseport_kern>(ctx)->skb;
	return u64(s64(load_bytes_relative(skb, u32(offset), arg<void>(to), u32(len), u32(start_header))));
}

u64 bpf_flow_dissector_load_bytes(u64 ctx, u64 offset, u64 to_arg, u64 len, u64)
{
	const struct sk_buff *skb = arg<const struct bpf_flow_dissector>(ctx)->skb;
	void *to = arg<void>(to_arg);
	if (u32(offset) > 0xffff || !skb) {
		memset(to, 0, u32(len));
		return u64(-EFAULT);
	}
	return u64(s64(load_bytes(skb, u32(offset), to, u32(len))));
}

u64 bpf_skb_store_bytes(u64 ctx, u64 offset_arg, u64 from_arg, u64 len_arg, u64 flags)
{
	auto *skb = arg<struct sk_buff>(ctx);
	u32 offset = u32(offset_arg), len = u32(len_arg);
	const void *from = arg<const void>(from_arg);
	if (flags & ~(BPF_F_RECOMPUTE_CSUM | BPF_F_INVALIDATE_HASH))
		return u64(-EINVAL);
	if (offset > 0x7fffffff)
		return u64(-EFAULT);
	int err = skb_ensure_writable(skb, int(offset + len));
	bpf_compute_data_pointers(skb);
	if (err)
		return u64(-EFAULT);
	u8 *ptr = skb->data + offset;
	// The old bytes' sum leaves the full checksum, the new one's enters
	// it, each rotated for an odd offset.
	if (flags & BPF_F_RECOMPUTE_CSUM) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->csum = csum_block_sub(skb->csum, csum_partial(ptr, int(len), 0), int(offset));
		else if (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) < 0)
			skb->ip_summed = CHECKSUM_NONE;
	}
	memcpy(ptr, from, len);
	if ((flags & BPF_F_RECOMPUTE_CSUM) && skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_block_add(skb->csum, csum_partial(ptr, int(len), 0), int(offset));
	if (flags & BPF_F_INVALIDATE_HASH) {
		skb->hash = 0;
		skb->sw_hash = 0;
		skb->l4_hash = 0;
	}
	return 0;
}

u64 bpf_l3_csum_replace(u64 ctx, u64 offset, u64 from, u64 to, u64 flags)
{
	auto *skb = arg<struct sk_buff>(ctx);
	if (flags & ~BPF_F_HDR_FIELD_MASK)
		return u64(-EINVAL);
	__sum16 *ptr = csum_field(skb, u32(offset));
	if (!ptr)
		return u64(-EFAULT);
	switch (flags & BPF_F_HDR_FIELD_MASK) {
	case 0:
		if (from)
			return u64(-EINVAL);
		*ptr = csum_with(*ptr, 0, __wsum(u32(to)));
		break;
	case 2: {
		u16 f = u16(from), t = u16(to);
		*ptr = csum_with(*ptr, __wsum(u16(~f)), __wsum(t));
		break;
	}
	case 4:
		*ptr = csum_with(*ptr, __wsum(~u32(from)), __wsum(u32(to)));
		break;
	default:
		return u64(-EINVAL);
	}
	return 0;
}

u64 bpf_l4_csum_replace(u64 ctx, u64 offset, u64 from, u64 to, u64 flags)
{
	auto *skb = arg<struct sk_buff>(ctx);
	bool is_pseudo = flags & BPF_F_PSEUDO_HDR;
	bool is_mmzero = flags & BPF_F_MARK_MANGLED_0;
	bool do_mforce = flags & BPF_F_MARK_ENFORCE;
	if (flags & ~(BPF_F_MARK_MANGLED_0 | BPF_F_MARK_ENFORCE | BPF_F_PSEUDO_HDR | BPF_F_HDR_FIELD_MASK))
		return u64(-EINVAL);
	__sum16 *ptr = csum_field(skb, u32(offset));
	if (!ptr)
		return u64(-EFAULT);
	if (is_mmzero && !do_mforce && !*ptr)
		return 0;
	switch (flags & BPF_F_HDR_FIELD_MASK) {
	case 0:
		if (from)
			return u64(-EINVAL);
		inet_proto_csum_replace_by_diff(ptr, skb, __wsum(u32(to)), is_pseudo);
		break;
	case 2:
		inet_proto_csum_replace4(ptr, skb, __be32(u32(u16(from))), __be32(u32(u16(to))), is_pseudo);
		break;
	case 4:
		inet_proto_csum_replace4(ptr, skb, __be32(u32(from)), __be32(u32(to)), is_pseudo);
		break;
	default:
		return u64(-EINVAL);
	}
	if (is_mmzero && !*ptr)
		*ptr = __sum16(0xffff);
	return 0;
}

u64 bpf_csum_diff(u64 from_arg, u64 from_size_arg, u64 to_arg, u64 to_size_arg, u64 seed)
{
	u32 from_size = u32(from_size_arg), to_size = u32(to_size_arg);
	if ((from_size | to_size) & 3 || from_size + to_size > 512 || from_size > 512)
		return u64(-EINVAL);
	// The complements of the old words, then the new ones, summed from
	// the seed: the same sum as laying them out one after another.
	const u8 *from = arg<const u8>(from_arg), *to = arg<const u8>(to_arg);
	__wsum sum = __wsum(u32(seed));
	for (u32 i = 0; i < from_size; i += 4) {
		u32 w;
		memcpy(&w, from + i, 4);
		sum = csum_add(sum, __wsum(~w));
	}
	for (u32 i = 0; i < to_size; i += 4) {
		u32 w;
		memcpy(&w, to + i, 4);
		sum = csum_add(sum, __wsum(w));
	}
	return u32(sum);
}

u64 bpf_csum_update(u64 ctx, u64 csum, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	if (skb->ip_summed != CHECKSUM_COMPLETE)
		return u64(-ENOTSUPP);
	skb->csum = csum_add(skb->csum, __wsum(u32(csum)));
	return u32(skb->csum);
}

u64 bpf_csum_level(u64 ctx, u64 level, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	switch (level) {
	case BPF_CSUM_LEVEL_QUERY:
		return skb->ip_summed == CHECKSUM_UNNECESSARY ? skb->csum_level : u64(-EACCES);
	case BPF_CSUM_LEVEL_INC:
		if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
			if (skb->csum_level < 3)
				skb->csum_level++;
		} else if (skb->ip_summed == CHECKSUM_NONE) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			skb->csum_level = 0;
		}
		return 0;
	case BPF_CSUM_LEVEL_DEC:
		if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
			if (skb->csum_level)
				skb->csum_level--;
			else
				skb->ip_summed = CHECKSUM_NONE;
		}
		return 0;
	case BPF_CSUM_LEVEL_RESET:
		if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum_level = 0;
		}
		return 0;
	default:
		return u64(-EINVAL);
	}
}

// The loads take uninitialised memory (they fill or zero all of it);
// csum_diff may read packet data directly.
#define LOAD_PROTO(name, ...)                                                                                   \
	constinit const struct bpf_func_proto name##_proto = {                                                  \
		.func = name,                                                                                   \
		.ret_type = RET_INTEGER,                                                                        \
		.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE, __VA_ARGS__}, \
	};
LOAD_PROTO(bpf_skb_load_bytes)
LOAD_PROTO(bpf_skb_load_bytes_relative, ARG_ANYTHING)
LOAD_PROTO(bpf_flow_dissector_load_bytes)
LOAD_PROTO(sk_reuseport_load_bytes)
LOAD_PROTO(sk_reuseport_load_bytes_relative, ARG_ANYTHING)
#undef LOAD_PROTO

constinit const struct bpf_func_proto bpf_skb_store_bytes_proto = {
	.func = bpf_skb_store_bytes,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_l3_csum_replace_proto = {
	.func = bpf_l3_csum_replace,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_l4_csum_replace_proto = {
	.func = bpf_l4_csum_replace,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_csum_diff_proto = {
	.func = bpf_csum_diff,
	.pkt_access = true,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_MEM_OR_NULL, ARG_CONST_SIZE_OR_ZERO, ARG_PTR_TO_MEM_OR_NULL, ARG_CONST_SIZE_OR_ZERO,
		     ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_csum_update_proto = {
	.func = bpf_csum_update,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_csum_level_proto = {
	.func = bpf_csum_level,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING},
};

} // extern "C"
