// Route lookups for programs on a small router (netsim 10.0.0.1/24 in,
// a second device 10.0.1.1/24 out, forwarding on the way in): the
// forwarding answer with both MAC addresses and the gateway, every
// reason not to forward (route types, local, forwarding off, no
// neighbour yet, too long for the egress), the argument checks, the
// direct table, IPv6 without IPv6 proper, and a program's call through
// the verifier.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "../ipv4/arp_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

using namespace ipv4test;
using arptest::second_device;

namespace {

constexpr __be32 TARGET = addr(10, 0, 1, 2), UNRESOLVED = addr(10, 0, 1, 3), FAR = addr(10, 9, 0, 1);

struct router {
	net_fixture f;
	second_device out{f.net(), addr(10, 0, 1, 1), 24};
	router()
	{
		IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = 1;
		resolve_peer(out.dev, TARGET);
		add_route(f.net(), addr(10, 9, 0, 0), 16, RTN_UNICAST, out.dev, TARGET);
		add_route(f.net(), addr(10, 5, 0, 0), 16, RTN_BLACKHOLE, nullptr);
		add_route(f.net(), addr(10, 6, 0, 0), 16, RTN_UNREACHABLE, nullptr);
		add_route(f.net(), addr(10, 7, 0, 0), 16, RTN_PROHIBIT, nullptr);
	}
};

struct bpf_fib_lookup query(__be32 dst, int ifindex, u8 family = AF_INET)
{
	struct bpf_fib_lookup p = {};
	p.family = family;
	p.l4_protocol = 17;
	p.ifindex = u32(ifindex);
	p.ipv4_src = addr(10, 0, 0, 2);
	p.ipv4_dst = dst;
	return p;
}

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

s32 skb_lookup(struct sk_buff *skb, struct bpf_fib_lookup *p, int plen = 64, u32 flags = 0)
{
	rcu_read_lock();
	s32 r = s32(bpf_skb_fib_lookup(u(skb), u(p), u64(plen), flags, 0));
	rcu_read_unlock();
	return r;
}

} // namespace

OVTEST(bpf_fib, forwarding_answers)
{
	router r;
	struct sk_buff *skb = packet(r.f.sim, addr(10, 0, 0, 2), TARGET);
	const int in = r.f.sim->ifindex;
	const struct {
		const char *what;
		__be32 dst;
		int ifindex;
		int plen;
		u32 flags;
		u8 family;
		s32 result;
	} cases[] = {
		{"blackhole", addr(10, 5, 1, 1), in, 64, 0, AF_INET, BPF_FIB_LKUP_RET_BLACKHOLE},
		{"unreachable", addr(10, 6, 1, 1), in, 64, 0, AF_INET, BPF_FIB_LKUP_RET_UNREACHABLE},
		{"prohibited", addr(10, 7, 1, 1), in, 64, 0, AF_INET, BPF_FIB_LKUP_RET_PROHIBIT},
		{"local", addr(10, 0, 0, 1), in, 64, 0, AF_INET, BPF_FIB_LKUP_RET_NOT_FWDED},
		{"no route", addr(192, 168, 1, 1), in, 64, 0, AF_INET, BPF_FIB_LKUP_RET_NOT_FWDED},
		{"forwarding off on the way in", TARGET, r.out.dev->ifindex, 64, 0, AF_INET,
		 BPF_FIB_LKUP_RET_FWD_DISABLED},
		{"block too short", TARGET, in, 63, 0, AF_INET, -EINVAL},
		{"unknown flag", TARGET, in, 64, 4, AF_INET, -EINVAL},
		{"unknown family", TARGET, in, 64, 0, 0, -EAFNOSUPPORT},
		{"unknown interface", TARGET, 0x7fff, 64, 0, AF_INET, -ENODEV},
		{"IPv6: nothing forwards it", TARGET, in, 64, 0, AF_INET6, BPF_FIB_LKUP_RET_FWD_DISABLED},
		{"IPv6: unknown interface", TARGET, 0x7fff, 64, 0, AF_INET6, -ENODEV},
	};
	for (const auto &c : cases) {
		struct bpf_fib_lookup p = query(c.dst, c.ifindex, c.family);
		if (c.family == AF_INET6) {
			p.ipv6_src[0] = p.ipv6_dst[0] = htonl(0x20010db8);
			p.ipv6_dst[3] = 1;
		}
		s32 res = skb_lookup(skb, &p, c.plen, c.flags);
		if (res != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(res, c.result);
	}
	// An IPv6 link-local destination is never forwarded.
	struct bpf_fib_lookup ll = query(0, in, AF_INET6);
	ll.ipv6_dst[0] = htonl(0xfe800000);
	EXPECT_EQ(skb_lookup(skb, &ll), BPF_FIB_LKUP_RET_NOT_FWDED);

	// Forwarded: the egress, both MAC addresses, nothing of a VLAN.
	struct bpf_fib_lookup p = query(TARGET, in);
	p.h_vlan_TCI = 7;
	EXPECT_EQ(skb_lookup(skb, &p), BPF_FIB_LKUP_RET_SUCCESS);
	EXPECT_EQ(p.ifindex, u32(r.out.dev->ifindex));
	EXPECT_EQ(p.ipv4_dst, TARGET);
	EXPECT_EQ(memcmp(p.dmac, PEER_HW, ETH_ALEN), 0);
	EXPECT_EQ(memcmp(p.smac, r.out.dev->dev_addr, ETH_ALEN), 0);
	EXPECT_EQ(p.h_vlan_TCI, 0);

	// Through a gateway: the gateway becomes the next hop; the direct
	// lookup (main table) answers the same.
	const u32 lookups[] = {0u, BPF_FIB_LOOKUP_DIRECT};
	for (u32 flags : lookups) {
		p = query(FAR, in);
		EXPECT_EQ(skb_lookup(skb, &p, 64, flags), BPF_FIB_LKUP_RET_SUCCESS);
		EXPECT_EQ(p.ipv4_dst, TARGET);
		EXPECT_EQ(p.ifindex, u32(r.out.dev->ifindex));
	}

	// No neighbour entry yet: 7, with the egress already filled in.
	p = query(UNRESOLVED, in);
	EXPECT_EQ(skb_lookup(skb, &p), BPF_FIB_LKUP_RET_NO_NEIGH);
	EXPECT_EQ(p.ifindex, u32(r.out.dev->ifindex));
	EXPECT_EQ(p.ipv4_dst, UNRESOLVED);

	// As output interface (no forwarding needed on the way in).
	p = query(TARGET, r.out.dev->ifindex);
	EXPECT_EQ(skb_lookup(skb, &p, 64, BPF_FIB_LOOKUP_OUTPUT), BPF_FIB_LKUP_RET_FWD_DISABLED);
	IPV4_DEVCONF(r.f.conf(r.out.dev), FORWARDING) = 1;
	EXPECT_EQ(skb_lookup(skb, &p, 64, BPF_FIB_LOOKUP_OUTPUT), BPF_FIB_LKUP_RET_SUCCESS);
	kfree_skb(skb);
}

OVTEST(bpf_fib, packets_too_long_for_the_egress)
{
	router r;
	const int in = r.f.sim->ifindex;
	// tc without a length to check: the packet itself must fit.
	struct sk_buff *big = packet(r.f.sim, addr(10, 0, 0, 2), TARGET, 1600);
	struct bpf_fib_lookup p = query(TARGET, in);
	EXPECT_EQ(skb_lookup(big, &p), BPF_FIB_LKUP_RET_FRAG_NEEDED);
	kfree_skb(big);
	struct sk_buff *skb = packet(r.f.sim, addr(10, 0, 0, 2), TARGET);
	p = query(TARGET, in);
	p.tot_len = 1501;
	EXPECT_EQ(skb_lookup(skb, &p), BPF_FIB_LKUP_RET_FRAG_NEEDED);
	p.tot_len = 1500;
	EXPECT_EQ(skb_lookup(skb, &p), BPF_FIB_LKUP_RET_SUCCESS);
	kfree_skb(skb);

	// XDP always checks the given length.
	struct xdp_rxq_info rxq = {r.f.sim, 0};
	struct xdp_buff xdp = {};
	xdp.rxq = &rxq;
	p = query(TARGET, in);
	p.tot_len = 1501;
	rcu_read_lock();
	EXPECT_EQ(s32(bpf_xdp_fib_lookup(u(&xdp), u(&p), 64, 0, 0)), BPF_FIB_LKUP_RET_FRAG_NEEDED);
	p.tot_len = 0;
	EXPECT_EQ(s32(bpf_xdp_fib_lookup(u(&xdp), u(&p), 64, 0, 0)), BPF_FIB_LKUP_RET_SUCCESS);
	rcu_read_unlock();
}

OVTEST(bpf_fib, a_program_asks)
{
	router r;
	struct sk_buff *skb = packet(r.f.sim, addr(10, 0, 0, 2), TARGET);
	skb->dev = r.f.sim;
	struct bpf_fib_lookup q = query(TARGET, r.f.sim->ifindex);
	u32 words[16];
	memcpy(words, &q, sizeof words);
	// The block built on the stack word by word; the answer's ifindex
	// returned when the lookup succeeded.
	const int plens[] = {64, 63};
	for (int plen : plens) {
		struct bpf_insn insns[16 + 9];
		int n = 0;
		for (int i = 0; i < 16; i++)
			insns[n++] = BPF_ST_MEM(BPF_W, BPF_REG_10, short(-64 + 4 * i), s32(words[i]));
		insns[n++] = BPF_MOV64_REG(BPF_REG_2, BPF_REG_10);
		insns[n++] = BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -64);
		insns[n++] = BPF_MOV64_IMM(BPF_REG_3, plen);
		insns[n++] = BPF_MOV64_IMM(BPF_REG_4, 0);
		insns[n++] = BPF_CALL_HELPER(69);
		insns[n++] = BPF_JMP_IMM(BPF_JNE, BPF_REG_0, 0, 1);
		insns[n++] = BPF_LDX_MEM(BPF_W, BPF_REG_0, BPF_REG_10, -64 + 8);
		insns[n++] = BPF_EXIT_INSN();
		bpfnet::loaded l(BPF_PROG_TYPE_SCHED_CLS, &insns[0], u32(n));
		ASSERT_TRUE(l.prog);
		EXPECT_EQ(s32(l.run(skb)), plen == 64 ? r.out.dev->ifindex : -EINVAL);
	}
	kfree_skb(skb);
}
