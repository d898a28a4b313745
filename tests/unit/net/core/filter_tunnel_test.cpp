// Tunnel metadata as programs read and set it, on fixture packets: the
// key of a received packet (none, the wrong family, the older sizes, a
// route's lightweight-tunnel state), the key and options a program
// attaches for transmit (flags, sizes, the option limits, metadata that
// is not this CPU's), the options read back, and the IPsec states of a
// packet's security path; and a classifier calling them through the
// verifier.
#include "ovtest.h"
#include "bpf_prog_fixture.h"

#include <ovrin/byteorder.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/filter.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/bpf_tunnel.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/lwtunnel.h>

namespace {

template <typename T>
u64 a(T *p)
{
	return u64(reinterpret_cast<unsigned long>(p));
}

constexpr u8 SRC6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

// A received packet's metadata: IPv4 from 10.0.0.9 or IPv6 from
// 2001:db8::9, id 0x2a, tos 3, ttl 64, label 0x12345 (IPv6), and
// optslen option bytes 0x11, 0x12, ... when given.
struct md_packet {
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	struct metadata_dst *md = nullptr;
	md_packet(bool v6, u8 optslen = 0)
	{
		md = metadata_dst_alloc(optslen, METADATA_IP_TUNNEL, GFP_KERNEL);
		struct ip_tunnel_info *info = &md->u.tun_info;
		info->key.tun_id = __builtin_bswap64(0x2a);
		info->key.tos = 3;
		info->key.ttl = 64;
		if (v6) {
			info->mode = IP_TUNNEL_INFO_IPV6;
			memcpy(info->key.u.ipv6.src, SRC6, 16);
			info->key.label = htonl(0x12345);
		} else {
			info->key.u.ipv4.src = htonl(0x0a000009);
		}
		if (optslen) {
			info->options_len = optslen;
			info->key.tun_flags = TUNNEL_GENEVE_OPT;
			u8 *o = static_cast<u8 *>(ip_tunnel_info_opts(info));
			for (u8 i = 0; i < optslen; i++)
				o[i] = u8(0x11 + i);
		}
		skb_dst_set(skb, &md->dst);
	}
	md_packet() {}
	~md_packet() { kfree_skb(skb); }
	md_packet(const md_packet &) = delete;
	md_packet &operator=(const md_packet &) = delete;
};

bool all(const void *p, u8 v, u32 n)
{
	for (u32 i = 0; i < n; i++)
		if (static_cast<const u8 *>(p)[i] != v)
			return false;
	return true;
}

// The helpers (numbers 21, 30) work once their metadata route exists.
bool ensure_md_dst()
{
	return bpf_get_skb_set_tunnel_proto(21) == &bpf_skb_set_tunnel_key_proto &&
	       bpf_get_skb_set_tunnel_proto(30) == &bpf_skb_set_tunnel_opt_proto &&
	       bpf_get_skb_set_tunnel_proto(20) == nullptr;
}

} // namespace

OVTEST(bpf_tunnel, get_key_by_family_size_and_flags)
{
	enum { NONE, V4, V6 };
	const struct {
		int md;
		u32 size;
		u64 flags;
		s64 ret;
	} cases[] = {
		{NONE, 28, 0, -EINVAL},
		{V4, 28, 0, 0},
		{V4, 28, BPF_F_TUNINFO_IPV6, -EPROTO},
		{V6, 28, 0, -EPROTO},
		{V6, 28, BPF_F_TUNINFO_IPV6, 0},
		{V4, 8, 0, 0},
		{V6, 8, BPF_F_TUNINFO_IPV6, -EINVAL},
		{V4, 22, 0, 0},
		{V6, 24, BPF_F_TUNINFO_IPV6, 0},
		{V4, 20, 0, -EINVAL},
		{V4, 28, 2, -EINVAL},
	};
	for (const auto &c : cases) {
		md_packet p(c.md == V6);
		if (c.md == NONE)
			skb_dst_drop(p.skb);
		alignas(8) u8 buf[32];
		memset(buf, 0xaa, sizeof buf);
		const s64 r = s64(bpf_skb_get_tunnel_key(a(p.skb), a(buf), c.size, c.flags, 0));
		EXPECT_EQ(r, c.ret);
		// Nothing is written past the size the program gave.
		EXPECT_TRUE(all(buf + c.size, 0xaa, sizeof buf - c.size));
		if (r) {
			EXPECT_TRUE(all(buf, 0, c.size));
			continue;
		}
		struct bpf_tunnel_key k;
		memset(&k, 0xaa, sizeof k);
		memcpy(&k, buf, c.size);
		EXPECT_EQ(k.tunnel_id, 0x2aU);
		if (c.md == V4) {
			EXPECT_EQ(k.remote_ipv4, 0x0a000009U);
			if (c.size > 8) {
				EXPECT_TRUE(all(&k.remote_ipv6[1], 0, 12));
				EXPECT_EQ(k.tunnel_tos, 3);
				EXPECT_EQ(k.tunnel_ttl, 64);
			}
		} else {
			EXPECT_EQ(memcmp(k.remote_ipv6, SRC6, 16), 0);
			EXPECT_EQ(k.tunnel_ext, 0);
			if (c.size == 28)
				EXPECT_EQ(k.tunnel_label, 0x12345U);
		}
	}
}

// A route's IP encapsulation carries metadata too; another route's state
// does not.
OVTEST(bpf_tunnel, key_of_a_routes_tunnel_state)
{
	const u16 types[] = {LWTUNNEL_ENCAP_IP, LWTUNNEL_ENCAP_MPLS};
	for (u16 type : types) {
		struct lwtunnel_state *lws = lwtunnel_state_alloc(int(sizeof(struct ip_tunnel_info)));
		ASSERT_TRUE(lws != nullptr);
		lws->type = type;
		auto *info = reinterpret_cast<struct ip_tunnel_info *>(lws->data);
		info->key.tun_id = __builtin_bswap64(7);
		info->key.u.ipv4.src = htonl(0x0a000102);
		struct dst_entry dst = {};
		dst.lwtstate = lws;
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		skb_dst_set_noref(skb, &dst);
		struct bpf_tunnel_key k;
		const s64 r = s64(bpf_skb_get_tunnel_key(a(skb), a(&k), sizeof k, 0, 0));
		if (type == LWTUNNEL_ENCAP_IP) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(k.tunnel_id, 7U);
			EXPECT_EQ(k.remote_ipv4, 0x0a000102U);
		} else {
			EXPECT_EQ(r, -EINVAL);
		}
		skb_dst_drop(skb);
		kfree_skb(skb);
		kfree(lws);
	}
}

OVTEST(bpf_tunnel, set_key_flags_sizes_and_what_it_attaches)
{
	ASSERT_TRUE(ensure_md_dst());
	const struct {
		u32 size;
		u64 flags;
		u32 label;
		u16 ext;
		s64 ret;
		__be16 tun_flags;
	} cases[] = {
		{28, 16, 0, 0, -EINVAL, 0},
		{20, 0, 0, 0, -EINVAL, 0},
		{28, 0, 1, 0, -EINVAL, 0},
		{28, 0, 0, 1, -EINVAL, 0},
		{28, 0, 0, 0, 0, TUNNEL_KEY | TUNNEL_CSUM | TUNNEL_NOCACHE},
		{8, BPF_F_DONT_FRAGMENT | BPF_F_SEQ_NUMBER, 0, 0, 0,
		 TUNNEL_KEY | TUNNEL_CSUM | TUNNEL_NOCACHE | TUNNEL_DONT_FRAGMENT | TUNNEL_SEQ},
		{24, BPF_F_ZERO_CSUM_TX, 0, 0, 0, TUNNEL_KEY | TUNNEL_NOCACHE},
		{28, BPF_F_TUNINFO_IPV6, 0xfff12345, 0, 0, TUNNEL_KEY | TUNNEL_CSUM | TUNNEL_NOCACHE},
	};
	for (const auto &c : cases) {
		// The packet arrives with a received key, which a set replaces.
		md_packet p(false);
		dst_hold(&p.md->dst);
		struct bpf_tunnel_key k = {};
		k.tunnel_id = 0x01020304;
		k.tunnel_tos = 5;
		k.tunnel_ttl = 6;
		k.tunnel_ext = c.ext;
		k.tunnel_label = c.label;
		if (c.flags & BPF_F_TUNINFO_IPV6)
			memcpy(k.remote_ipv6, SRC6, 16);
		else
			k.remote_ipv4 = 0x0a000001;
		EXPECT_EQ(s64(bpf_skb_set_tunnel_key(a(p.skb), a(&k), c.size, c.flags, 0)), c.ret);
		struct ip_tunnel_info *info = skb_tunnel_info(p.skb);
		ASSERT_TRUE(info != nullptr);
		if (c.ret) {
			// Refused: the packet keeps its own route.
			EXPECT_TRUE(skb_dst(p.skb) == &p.md->dst);
			EXPECT_EQ(atomic_read(&p.md->dst.__refcnt), 2);
		} else {
			EXPECT_TRUE(skb_dst(p.skb) != &p.md->dst);
			EXPECT_EQ(atomic_read(&p.md->dst.__refcnt), 1);
			EXPECT_EQ(info->key.tun_flags, c.tun_flags);
			EXPECT_EQ(info->key.tun_id, __builtin_bswap64(0x01020304));
			// The older sizes stop before the tos and ttl (8) or keep them.
			EXPECT_EQ(info->key.tos, c.size > 8 ? 5 : 0);
			EXPECT_EQ(info->key.ttl, c.size > 8 ? 6 : 0);
			EXPECT_EQ(info->options_len, 0);
			if (c.flags & BPF_F_TUNINFO_IPV6) {
				EXPECT_EQ(info->mode, IP_TUNNEL_INFO_TX | IP_TUNNEL_INFO_IPV6);
				EXPECT_EQ(memcmp(info->key.u.ipv6.dst, SRC6, 16), 0);
				EXPECT_EQ(info->key.label, htonl(0x12345));
			} else {
				EXPECT_EQ(info->mode, IP_TUNNEL_INFO_TX);
				EXPECT_EQ(info->key.u.ipv4.dst, htonl(0x0a000001));
				EXPECT_EQ(info->key.u.ipv4.src, 0U);
			}
		}
		dst_release(&p.md->dst);
	}
}

OVTEST(bpf_tunnel, options_set_and_read_back)
{
	ASSERT_TRUE(ensure_md_dst());
	u8 opts[256];
	for (unsigned i = 0; i < sizeof opts; i++)
		opts[i] = u8(i);
	const struct {
		u32 size;
		s64 ret;
	} sets[] = {{6, -EINVAL}, {256, -ENOMEM}, {252, 0}, {8, 0}};
	for (const auto &c : sets) {
		md_packet p(false);
		struct bpf_tunnel_key k = {};
		ASSERT_EQ(s64(bpf_skb_set_tunnel_key(a(p.skb), a(&k), sizeof k, 0, 0)), 0);
		EXPECT_EQ(s64(bpf_skb_set_tunnel_opt(a(p.skb), a(opts), c.size, 0, 0)), c.ret);
		struct ip_tunnel_info *info = skb_tunnel_info(p.skb);
		if (c.ret) {
			EXPECT_EQ(info->options_len, 0);
			EXPECT_EQ(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT, 0);
			continue;
		}
		EXPECT_EQ(info->options_len, c.size);
		EXPECT_EQ(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT, TUNNEL_OPTIONS_PRESENT);
		// Read back into a larger buffer: the length, the tail zeroed.
		u8 back[256];
		memset(back, 0xaa, sizeof back);
		EXPECT_EQ(s64(bpf_skb_get_tunnel_opt(a(p.skb), a(back), sizeof back, 0, 0)), s64(c.size));
		EXPECT_EQ(memcmp(back, opts, c.size), 0);
		EXPECT_TRUE(all(back + c.size, 0, sizeof back - c.size));
	}
	// Metadata a device gave the packet is not the program's to extend.
	md_packet rx(false, 4);
	EXPECT_EQ(s64(bpf_skb_set_tunnel_opt(a(rx.skb), a(opts), 4, 0, 0)), -EINVAL);
	EXPECT_EQ(rx.md->u.tun_info.options_len, 4);
}

OVTEST(bpf_tunnel, get_options_errors_zero_the_buffer)
{
	md_packet with(false, 8), without(false);
	skb_dst_drop(without.skb);
	md_packet no_opts(true);
	const struct {
		struct sk_buff *skb;
		u32 size;
		s64 ret;
	} cases[] = {
		{without.skb, 16, -ENOENT},
		{no_opts.skb, 16, -ENOENT},
		{with.skb, 4, -ENOMEM},
		{with.skb, 8, 8},
	};
	for (const auto &c : cases) {
		u8 buf[16];
		memset(buf, 0xaa, sizeof buf);
		EXPECT_EQ(s64(bpf_skb_get_tunnel_opt(a(c.skb), a(buf), c.size, 0, 0)), c.ret);
		if (c.ret < 0)
			EXPECT_TRUE(all(buf, 0, c.size));
		else
			EXPECT_EQ(buf[7], 0x18);
	}
}

OVTEST(bpf_tunnel, xfrm_states_of_the_security_path)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	struct bpf_xfrm_state st;
	memset(&st, 0xaa, sizeof st);
	EXPECT_EQ(s64(bpf_skb_get_xfrm_state(a(skb), 0, a(&st), sizeof st, 0)), -EINVAL);
	EXPECT_TRUE(all(&st, 0, sizeof st));

	auto *sp = static_cast<struct sec_path *>(skb_ext_add(skb, SKB_EXT_SEC_PATH));
	ASSERT_TRUE(sp != nullptr);
	for (int i = 0; i < 2; i++) {
		struct xfrm_state *x = xfrm_state_alloc(&init_net);
		ASSERT_TRUE(x != nullptr);
		x->km.state = XFRM_STATE_DEAD;
		x->props.reqid = 100 + u32(i);
		x->id.spi = htonl(0x1000 + u32(i));
		if (i == 0) {
			x->props.family = AF_INET;
			x->props.saddr.a4 = htonl(0x0a000009);
			x->props.saddr.a6[1] = 0xdeadbeef; // not part of an IPv4 address
		} else {
			x->props.family = AF_INET6;
			memcpy(x->props.saddr.a6, SRC6, 16);
		}
		sp->xvec[i] = x;
		sp->len = i + 1;
	}
	const struct {
		u32 index, size;
		u64 flags;
		s64 ret;
	} cases[] = {
		{0, 28, 0, 0}, {1, 28, 0, 0}, {2, 28, 0, -EINVAL}, {0, 28, 1, -EINVAL}, {0, 24, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		memset(&st, 0xaa, sizeof st);
		EXPECT_EQ(s64(bpf_skb_get_xfrm_state(a(skb), c.index, a(&st), c.size, c.flags)), c.ret);
		if (c.ret) {
			EXPECT_TRUE(all(&st, 0, c.size));
			continue;
		}
		EXPECT_EQ(st.reqid, 100 + c.index);
		EXPECT_EQ(st.spi, htonl(0x1000 + c.index));
		EXPECT_EQ(st.ext, 0);
		if (c.index == 0) {
			EXPECT_EQ(st.family, AF_INET);
			EXPECT_EQ(st.remote_ipv4, htonl(0x0a000009));
			EXPECT_TRUE(all(&st.remote_ipv6[1], 0, 12));
		} else {
			EXPECT_EQ(st.family, AF_INET6);
			EXPECT_EQ(memcmp(st.remote_ipv6, SRC6, 16), 0);
		}
	}
	kfree_skb(skb);
}

// Through the verifier: a classifier reads the key into its stack, and a
// transmit program on a route sets one.
OVTEST(bpf_tunnel, programs_call_the_helpers)
{
	const struct bpf_insn get[] = {
		BPF_MOV64_REG(BPF_REG_2, BPF_REG_10),
		BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -28),
		BPF_MOV64_IMM(BPF_REG_3, 28),
		BPF_MOV64_IMM(BPF_REG_4, 0),
		BPF_CALL_HELPER(20),
		BPF_JMP_IMM(BPF_JNE, BPF_REG_0, 0, 1),
		BPF_LDX_MEM(BPF_W, BPF_REG_0, BPF_REG_10, -24), // remote_ipv4
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded cls(BPF_PROG_TYPE_SCHED_CLS, get);
	ASSERT_TRUE(cls.prog != nullptr);
	md_packet v4(false), v6(true);
	EXPECT_EQ(cls.run(v4.skb), 0x0a000009U);
	EXPECT_EQ(s32(cls.run(v6.skb)), -EPROTO);

	const struct bpf_insn set[] = {
		BPF_ST_MEM(BPF_DW, BPF_REG_10, -32, 0),
		BPF_ST_MEM(BPF_DW, BPF_REG_10, -24, 0),
		BPF_ST_MEM(BPF_DW, BPF_REG_10, -16, 0),
		BPF_ST_MEM(BPF_DW, BPF_REG_10, -8, 0),
		BPF_ST_MEM(BPF_W, BPF_REG_10, -32, 77),
		BPF_ST_MEM(BPF_W, BPF_REG_10, -28, 0x0a000005),
		BPF_MOV64_REG(BPF_REG_2, BPF_REG_10),
		BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -32),
		BPF_MOV64_IMM(BPF_REG_3, 28),
		BPF_MOV64_IMM(BPF_REG_4, 0),
		BPF_CALL_HELPER(21),
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded xmit(BPF_PROG_TYPE_LWT_XMIT, set);
	ASSERT_TRUE(xmit.prog != nullptr);
	md_packet p;
	EXPECT_EQ(xmit.run(p.skb), 0U);
	struct ip_tunnel_info *info = skb_tunnel_info(p.skb);
	ASSERT_TRUE(info != nullptr);
	EXPECT_EQ(info->key.tun_id, __builtin_bswap64(77));
	EXPECT_EQ(info->key.u.ipv4.dst, htonl(0x0a000005));
}
