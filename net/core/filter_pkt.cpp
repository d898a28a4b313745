// Packet data helpers of networking programs: copying bytes out of the
// packet a program runs on, from its start or relative to its link-layer
// or network header; and the same for reuseport selection programs on
// the packet of their context.  A failed copy zeroes the whole
// destination.
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

template <typename T> T *arg(u64 r)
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

} // extern "C"
