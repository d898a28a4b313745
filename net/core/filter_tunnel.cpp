// Tunnel metadata for networking programs: reading the outer header and
// options a collect-metadata tunnel received a packet with, attaching
// new ones for its transmit (in this CPU's metadata route, which the
// program must hand to the tunnel device within the same run), and
// reading the IPsec states a received packet went through.
#include <ovrin/atomic.h>
#include <ovrin/bpf.h>
#include <ovrin/byteorder.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/bpf_tunnel.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/lwtunnel.h>
#include <asm/cmpxchg.h>

namespace {

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

// This CPU's metadata route for the set helpers, made on the first
// request for them and kept.
struct metadata_dst *md_dst;

constexpr u32 KEY_SIZE = sizeof(struct bpf_tunnel_key);
constexpr u32 TUN_FLAGS = BPF_F_TUNINFO_IPV6 | BPF_F_ZERO_CSUM_TX | BPF_F_DONT_FRAGMENT | BPF_F_SEQ_NUMBER;

// The sizes older programs pass: cut before the second word of the IPv6
// address (IPv4 only), before tunnel_ext, before tunnel_label.
bool old_key_size(u32 size)
{
	return size == 8 || size == 22 || size == 24;
}

int get_tunnel_key(const struct sk_buff *skb, struct bpf_tunnel_key *out, u32 size, u64 flags)
{
	const struct ip_tunnel_info *info = skb_tunnel_info(skb);
	if (!info || (flags & ~u64(BPF_F_TUNINFO_IPV6)))
		return -EINVAL;
	const bool v6 = info->mode & IP_TUNNEL_INFO_IPV6;
	if (v6 != bool(flags & BPF_F_TUNINFO_IPV6))
		return -EPROTO;
	if (size != KEY_SIZE && (!old_key_size(size) || (size == 8 && v6)))
		return -EINVAL;
	struct bpf_tunnel_key key = {};
	key.tunnel_id = u32(__builtin_bswap64(info->key.tun_id));
	key.tunnel_tos = info->key.tos;
	key.tunnel_ttl = info->key.ttl;
	if (v6) {
		memcpy(key.remote_ipv6, info->key.u.ipv6.src, sizeof key.remote_ipv6);
		key.tunnel_label = be32_to_cpu(info->key.label);
	} else {
		key.remote_ipv4 = be32_to_cpu(info->key.u.ipv4.src);
	}
	memcpy(out, &key, size);
	return 0;
}

int get_tunnel_opt(const struct sk_buff *skb, u8 *to, u32 size)
{
	struct ip_tunnel_info *info = skb_tunnel_info(skb);
	if (!info || !(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT))
		return -ENOENT;
	const u32 len = info->options_len;
	if (size < len)
		return -ENOMEM;
	memcpy(to, ip_tunnel_info_opts(info), len);
	memset(to + len, 0, size - len);
	return int(len);
}

int set_tunnel_key(struct sk_buff *skb, const struct bpf_tunnel_key *from, u32 size, u64 flags)
{
	struct metadata_dst *md = READ_ONCE(md_dst);
	struct bpf_tunnel_key key = {};
	if ((flags & ~u64(TUN_FLAGS)) || !md)
		return -EINVAL;
	if (size != KEY_SIZE) {
		if (!old_key_size(size))
			return -EINVAL;
		memcpy(&key, from, size);
		from = &key;
	}
	if ((!(flags & BPF_F_TUNINFO_IPV6) && from->tunnel_label) || from->tunnel_ext)
		return -EINVAL;
	skb_dst_drop(skb);
	dst_hold(&md->dst);
	skb_dst_set(skb, &md->dst);
	struct ip_tunnel_info *info = &md->u.tun_info;
	memset(info, 0, sizeof *info);
	info->mode = IP_TUNNEL_INFO_TX;
	__be16 tf = TUNNEL_KEY | TUNNEL_CSUM | TUNNEL_NOCACHE;
	if (flags & BPF_F_DONT_FRAGMENT)
		tf |= TUNNEL_DONT_FRAGMENT;
	if (flags & BPF_F_ZERO_CSUM_TX)
		tf &= ~TUNNEL_CSUM;
	if (flags & BPF_F_SEQ_NUMBER)
		tf |= TUNNEL_SEQ;
	info->key.tun_flags = tf;
	info->key.tun_id = __builtin_bswap64(u64(from->tunnel_id));
	info->key.tos = from->tunnel_tos;
	info->key.ttl = from->tunnel_ttl;
	if (flags & BPF_F_TUNINFO_IPV6) {
		info->mode |= IP_TUNNEL_INFO_IPV6;
		memcpy(info->key.u.ipv6.dst, from->remote_ipv6, sizeof info->key.u.ipv6.dst);
		info->key.label = cpu_to_be32(from->tunnel_label) & htonl(0x000fffff);
	} else {
		info->key.u.ipv4.dst = cpu_to_be32(from->remote_ipv4);
	}
	return 0;
}

int set_tunnel_opt(struct sk_buff *skb, const void *from, u32 size)
{
	struct metadata_dst *md = READ_ONCE(md_dst);
	struct ip_tunnel_info *info = skb_tunnel_info(skb);
	if (!md || info != &md->u.tun_info || (size & 3))
		return -EINVAL;
	if (size > IP_TUNNEL_OPTS_MAX)
		return -ENOMEM;
	info->options_len = u8(size);
	if (size) {
		memcpy(ip_tunnel_info_opts(info), from, size);
		info->key.tun_flags |= TUNNEL_OPTIONS_PRESENT;
	}
	return 0;
}

int get_xfrm_state(const struct sk_buff *skb, u32 index, struct bpf_xfrm_state *to, u32 size, u64 flags)
{
	const struct sec_path *sp = skb_sec_path(skb);
	if (!sp || flags || size != sizeof *to || index >= u32(sp->len))
		return -EINVAL;
	const struct xfrm_state *x = sp->xvec[index];
	memset(to, 0, sizeof *to);
	to->reqid = x->props.reqid;
	to->spi = u32(x->id.spi);
	to->family = x->props.family;
	memcpy(to->remote_ipv6, &x->props.saddr, x->props.family == AF_INET6 ? 16 : 4);
	return 0;
}

// A failed copy leaves the program's buffer zeroed.
u64 zeroed_on_error(int err, void *buf, u32 size)
{
	if (err < 0)
		memset(buf, 0, size);
	return u64(s64(err));
}

} // namespace

extern "C" {

struct ip_tunnel_info *skb_tunnel_info(const struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	if (!dst)
		return nullptr;
	if (dst->flags & DSTFLAG_METADATA) {
		auto *md = reinterpret_cast<struct metadata_dst *>(dst);
		return md->type == METADATA_IP_TUNNEL ? &md->u.tun_info : nullptr;
	}
	struct lwtunnel_state *lws = dst->lwtstate;
	if (lws && (lws->type == LWTUNNEL_ENCAP_IP || lws->type == LWTUNNEL_ENCAP_IP6))
		return reinterpret_cast<struct ip_tunnel_info *>(lws->data);
	return nullptr;
}

u64 bpf_skb_get_tunnel_key(u64 skb, u64 to, u64 size, u64 flags, u64)
{
	auto *key = arg<struct bpf_tunnel_key>(to);
	return zeroed_on_error(get_tunnel_key(arg<const struct sk_buff>(skb), key, u32(size), flags), key, u32(size));
}

u64 bpf_skb_get_tunnel_opt(u64 skb, u64 to, u64 size, u64, u64)
{
	u8 *buf = arg<u8>(to);
	return zeroed_on_error(get_tunnel_opt(arg<const struct sk_buff>(skb), buf, u32(size)), buf, u32(size));
}

u64 bpf_skb_set_tunnel_key(u64 skb, u64 from, u64 size, u64 flags, u64)
{
	return u64(s64(
		set_tunnel_key(arg<struct sk_buff>(skb), arg<const struct bpf_tunnel_key>(from), u32(size), flags)));
}

u64 bpf_skb_set_tunnel_opt(u64 skb, u64 from, u64 size, u64, u64)
{
	return u64(s64(set_tunnel_opt(arg<struct sk_buff>(skb), arg<const void>(from), u32(size))));
}

u64 bpf_skb_get_xfrm_state(u64 skb, u64 index, u64 to, u64 size, u64 flags)
{
	auto *st = arg<struct bpf_xfrm_state>(to);
	return zeroed_on_error(get_xfrm_state(arg<const struct sk_buff>(skb), u32(index), st, u32(size), flags), st,
			       u32(size));
}

const struct bpf_func_proto *bpf_get_skb_set_tunnel_proto(int func_id)
{
	if (!READ_ONCE(md_dst)) {
		struct metadata_dst *md = metadata_dst_alloc(IP_TUNNEL_OPTS_MAX, METADATA_IP_TUNNEL, GFP_KERNEL);
		if (!md)
			return nullptr;
		if (cmpxchg(&md_dst, static_cast<struct metadata_dst *>(nullptr), md))
			metadata_dst_free(md);
	}
	switch (func_id) {
	case 21:
		return &bpf_skb_set_tunnel_key_proto;
	case 30:
		return &bpf_skb_set_tunnel_opt_proto;
	default:
		return nullptr;
	}
}

constinit const struct bpf_func_proto bpf_skb_get_tunnel_key_proto = {
	.func = bpf_skb_get_tunnel_key,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_skb_get_tunnel_opt_proto = {
	.func = bpf_skb_get_tunnel_opt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_skb_set_tunnel_key_proto = {
	.func = bpf_skb_set_tunnel_key,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_skb_set_tunnel_opt_proto = {
	.func = bpf_skb_set_tunnel_opt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_skb_get_xfrm_state_proto = {
	.func = bpf_skb_get_xfrm_state,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE, ARG_ANYTHING},
};

} // extern "C"
