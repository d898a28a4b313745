// Routes that run programs: the state built from a route's attributes
// (what is required, the headroom limit, programs of the wrong type),
// dumped and compared by name; the programs' answers on transmit, input
// and output (continue, drop, redirect, route again, results no hook
// takes, each warned about once); and the IP headers the push helpers
// add (sizes, versions, the checksum, segmentation offload).
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "netdev_fixture.h"

#include <ovrin/byteorder.h>
#include <ovrin/checksum.h>
#include <ovrin/dst.h>
#include <ovrin/filter.h>
#include <ovrin/ip.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_tunnel.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/lwtunnel.h>
#include <uapi/ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

// A nested attribute stream built in place.
struct attrs {
	alignas(4) u8 buf[512] = {};
	int len = 0;
	int put(u16 type, const void *p, int n)
	{
		auto *nla = reinterpret_cast<struct nlattr *>(buf + len);
		const int at = len;
		nla->nla_type = type;
		nla->nla_len = u16(NLA_HDRLEN + n);
		if (n)
			memcpy(buf + len + NLA_HDRLEN, p, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return at;
	}
	void u32_(u16 type, u32 v) { put(type, &v, 4); }
	int open(u16 type) { return put(u16(type | NLA_F_NESTED), nullptr, 0); }
	void close(int at) { reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(len - at); }
	struct nlattr *head() { return reinterpret_cast<struct nlattr *>(buf); }
	// A program attribute: its descriptor and name, either left out when
	// negative or null.
	void prog(u16 type, long fd, const char *name)
	{
		int p = open(type);
		if (fd >= 0)
			u32_(LWT_BPF_PROG_FD, u32(fd));
		if (name)
			put(LWT_BPF_PROG_NAME, name, int(strlen(name)) + 1);
		close(p);
	}
};

// "return v" as a program of a type.
struct ret_prog {
	struct bpf_insn insns[2];
	explicit ret_prog(s32 v) : insns{BPF_MOV64_IMM(BPF_REG_0, v), BPF_EXIT_INSN()} {}
};

// Pushes hlen bytes of header (an IPv4 one from 10.0.0.1 to 10.0.0.2
// carrying IP-in-IP, or a bare IPv6 one) of encapsulation type etype,
// then answers v.
struct push_prog {
	struct bpf_insn insns[20];
	push_prog(int hlen, bool v6, s32 v, s32 etype = BPF_LWT_ENCAP_IP)
	    : insns{BPF_MOV64_REG(BPF_REG_6, BPF_REG_1),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -40, 0),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -32, 0),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -24, 0),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -16, 0),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -8, 0),
		    BPF_ST_MEM(BPF_W, BPF_REG_10, -40, v6 ? 0x60 : 0x30000045),
		    BPF_ST_MEM(BPF_W, BPF_REG_10, -32, v6 ? 0 : 0x00000440),
		    BPF_ST_MEM(BPF_W, BPF_REG_10, -28, v6 ? 0 : 0x0100000a),
		    BPF_ST_MEM(BPF_W, BPF_REG_10, -24, v6 ? 0 : 0x0200000a),
		    BPF_MOV64_REG(BPF_REG_1, BPF_REG_6),
		    BPF_MOV64_IMM(BPF_REG_2, etype),
		    BPF_MOV64_REG(BPF_REG_3, BPF_REG_10),
		    BPF_ALU64_IMM(BPF_ADD, BPF_REG_3, -40),
		    BPF_MOV64_IMM(BPF_REG_4, hlen),
		    BPF_CALL_HELPER(73),
		    BPF_JMP_IMM(BPF_JEQ, BPF_REG_0, 0, 1),
		    BPF_EXIT_INSN(),
		    BPF_MOV64_IMM(BPF_REG_0, v),
		    BPF_EXIT_INSN()}
	{
	}
};

// An IPv4 packet from 192.168.0.1 to 192.168.0.2 (UDP, 8 bytes of
// payload) at its network header, as the output path holds it.
struct sk_buff *ip_packet(struct net_device *dev, __be16 proto = htons(ETH_P_IP))
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 128);
	u8 *h = static_cast<u8 *>(skb_put(skb, 28));
	memset(h, 0, 28);
	h[0] = 0x45;
	h[3] = 28;
	h[8] = 64;
	h[9] = IPPROTO_UDP;
	const u8 addrs[8] = {192, 168, 0, 1, 192, 168, 0, 2};
	memcpy(h + 12, addrs, 8);
	reinterpret_cast<struct iphdr *>(h)->check = ip_fast_csum(h, 5);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 20);
	skb->protocol = proto;
	skb->dev = dev;
	return skb;
}

// What a route's original input and output got.
struct {
	int inputs, outputs;
} orig;

int orig_input(struct sk_buff *skb)
{
	orig.inputs++;
	consume_skb(skb);
	return 0;
}

int orig_output(struct net *, struct sock *, struct sk_buff *skb)
{
	orig.outputs++;
	consume_skb(skb);
	return 0;
}

// A route through a netsim device whose BPF state is built from the
// given attributes (build's answer in err).
struct route {
	struct net_device *dev = netsim::create(&init_net);
	struct dst_entry dst = {};
	struct lwtunnel_state *lws = nullptr;
	int err;
	explicit route(const attrs &a, unsigned int family = AF_INET)
	{
		static attrs outer;
		outer = attrs();
		int e = outer.open(RTA_ENCAP);
		memcpy(outer.buf + outer.len, a.buf, size_t(a.len));
		outer.len += a.len;
		outer.close(e);
		struct netlink_ext_ack ack = {};
		err = lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_BPF, outer.head(), family, nullptr, &lws, &ack);
		if (!err) {
			// The route's reference, as a next hop takes it.
			lwtstate_get(lws);
			lws->orig_input = orig_input;
			lws->orig_output = orig_output;
		}
		dst.dev = dev;
		dst.lwtstate = lws;
	}
	~route()
	{
		lwtstate_put(lws);
		netsim::destroy(dev);
	}
	route(const route &) = delete;
	route &operator=(const route &) = delete;
	// A packet on this route, with a reference of the caller's so that
	// whether the hook freed it shows in its count.
	struct sk_buff *packet(__be16 proto = htons(ETH_P_IP))
	{
		struct sk_buff *skb = ip_packet(dev, proto);
		skb_dst_set_noref(skb, &dst);
		return skb_get(skb);
	}
};

// Whether the hook let go of its reference; drops the caller's.
bool freed(struct sk_buff *skb)
{
	const bool gone = refcount_read(&skb->users) == 1;
	if (!gone)
		kfree_skb(skb);
	kfree_skb(skb);
	return gone;
}

int said(const char *what)
{
	struct kmsg_dumper d = {};
	d.active = true;
	kmsg_dump_rewind(&d);
	char line[200];
	size_t len;
	int n = 0;
	while (kmsg_dump_get_line(&d, false, line, sizeof line - 1, &len)) {
		line[len] = 0;
		if (strstr(line, what))
			n++;
	}
	return n;
}

} // namespace

OVTEST(lwt_bpf, a_state_from_route_attributes)
{
	ret_prog r(0);
	bpfnet::loaded in(BPF_PROG_TYPE_LWT_IN, r.insns), xmit(BPF_PROG_TYPE_LWT_XMIT, r.insns),
		cls(BPF_PROG_TYPE_SCHED_CLS, r.insns);
	ASSERT_TRUE(in.prog && xmit.prog && cls.prog);
	const s64 base = atomic64_read(&xmit.prog->aux->refcnt);
	const struct {
		const char *what;
		long in_fd, xmit_fd;
		const char *name;
		s64 headroom;
		unsigned int family;
		int err;
	} cases[] = {
		{"headroom alone", -1, -1, nullptr, 16, AF_INET, -EINVAL},
		{"headroom 257", -1, xmit.fd, "x", 257, AF_INET, -ERANGE},
		{"headroom 256", -1, xmit.fd, "x", 256, AF_INET, 0},
		{"no name", -1, xmit.fd, nullptr, -1, AF_INET, -EINVAL},
		{"no descriptor", -2, -1, "x", -1, AF_INET, -EINVAL},
		{"a classifier as transmit program", -1, cls.fd, "x", -1, AF_INET, -EINVAL},
		{"input and transmit", in.fd, xmit.fd, "x", -1, AF_INET6, 0},
		{"another family", -1, xmit.fd, "x", -1, AF_UNIX, -EAFNOSUPPORT},
	};
	for (const auto &c : cases) {
		attrs a;
		if (c.in_fd != -1)
			a.prog(LWT_BPF_IN, c.in_fd, c.name);
		if (c.xmit_fd >= 0)
			a.prog(LWT_BPF_XMIT, c.xmit_fd, c.name);
		if (c.headroom >= 0)
			a.u32_(LWT_BPF_XMIT_HEADROOM, u32(c.headroom));
		{
			route rt(a, c.family);
			if (rt.err != c.err)
				ovtest_printf("  %s\n", c.what);
			EXPECT_EQ(rt.err, c.err);
			if (!rt.err) {
				EXPECT_EQ(rt.lws->type, LWTUNNEL_ENCAP_BPF);
				EXPECT_EQ(rt.lws->flags, LWTUNNEL_STATE_XMIT_REDIRECT |
								 (c.in_fd >= 0 ? LWTUNNEL_STATE_INPUT_REDIRECT : 0));
				EXPECT_EQ(rt.lws->headroom, c.headroom > 0 ? u16(c.headroom) : 0);
			}
		}
		// A refused or freed state holds no program.
		EXPECT_EQ(atomic64_read(&xmit.prog->aux->refcnt), base);
	}
}

OVTEST(lwt_bpf, dump_and_compare_by_name)
{
	ret_prog r(0);
	bpfnet::loaded in(BPF_PROG_TYPE_LWT_IN, r.insns), out(BPF_PROG_TYPE_LWT_OUT, r.insns),
		xmit(BPF_PROG_TYPE_LWT_XMIT, r.insns), xmit2(BPF_PROG_TYPE_LWT_XMIT, r.insns);
	attrs all3, again, renamed, fewer;
	all3.prog(LWT_BPF_IN, in.fd, "in_prog");
	all3.prog(LWT_BPF_OUT, out.fd, "out_prog");
	all3.prog(LWT_BPF_XMIT, xmit.fd, "xmit_prog");
	all3.u32_(LWT_BPF_XMIT_HEADROOM, 40);
	// The same names on another instance of the program compare equal.
	again.prog(LWT_BPF_IN, in.fd, "in_prog");
	again.prog(LWT_BPF_OUT, out.fd, "out_prog");
	again.prog(LWT_BPF_XMIT, xmit2.fd, "xmit_prog");
	renamed.prog(LWT_BPF_IN, in.fd, "in_prog");
	renamed.prog(LWT_BPF_OUT, out.fd, "out_prog");
	renamed.prog(LWT_BPF_XMIT, xmit.fd, "xmit_prog2");
	fewer.prog(LWT_BPF_IN, in.fd, "in_prog");
	fewer.prog(LWT_BPF_XMIT, xmit.fd, "xmit_prog");
	route a(all3), b(again), c(renamed), d(fewer);
	ASSERT_TRUE(!a.err && !b.err && !c.err && !d.err);
	EXPECT_EQ(a.lws->flags, 7);
	EXPECT_EQ(lwtunnel_cmp_encap(a.lws, b.lws), 0);
	EXPECT_NE(lwtunnel_cmp_encap(a.lws, c.lws), 0);
	EXPECT_NE(lwtunnel_cmp_encap(a.lws, d.lws), 0);
	EXPECT_NE(lwtunnel_cmp_encap(d.lws, a.lws), 0);

	EXPECT_EQ(lwtunnel_get_encap_size(a.lws), 804 + 4 + 8);
	struct sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
	ASSERT_EQ(lwtunnel_fill_encap(skb, a.lws, RTA_ENCAP, RTA_ENCAP_TYPE), 0);
	const struct nlattr *nest = nla_find(reinterpret_cast<struct nlattr *>(skb->data), int(skb->len), RTA_ENCAP);
	ASSERT_TRUE(nest != nullptr);
	const char *names[] = {"in_prog", "out_prog", "xmit_prog"};
	for (int at = LWT_BPF_IN; at <= LWT_BPF_XMIT; at++) {
		const struct nlattr *p =
			nla_find(static_cast<const struct nlattr *>(nla_data(nest)), nla_len(nest), at);
		ASSERT_TRUE(p != nullptr);
		const struct nlattr *n =
			nla_find(static_cast<const struct nlattr *>(nla_data(p)), nla_len(p), LWT_BPF_PROG_NAME);
		ASSERT_TRUE(n != nullptr);
		EXPECT_STREQ(static_cast<const char *>(nla_data(n)), names[at - 1]);
	}
	EXPECT_TRUE(nla_find(static_cast<const struct nlattr *>(nla_data(nest)), nla_len(nest),
			     LWT_BPF_XMIT_HEADROOM) == nullptr);
	kfree_skb(skb);
}

// The transmit program's answers: what the route's transmit returns and
// whether the packet is gone.
OVTEST(lwt_bpf, transmit_answers)
{
	ret_prog ok(BPF_OK), drop(BPF_DROP), reroute(BPF_LWT_REROUTE);
	push_prog push4(20, false, BPF_OK), push6(40, true, BPF_OK), reroute4(20, false, BPF_LWT_REROUTE),
		reroute6(40, true, BPF_LWT_REROUTE);
	const struct {
		const char *what;
		const struct bpf_insn *insns;
		u32 cnt;
		__be16 proto;
		int ret;
		bool gone;
	} cases[] = {
		{"ok", ok.insns, 2, htons(ETH_P_IP), LWTUNNEL_XMIT_CONTINUE, false},
		{"drop", drop.insns, 2, htons(ETH_P_IP), -EPERM, true},
		{"IPv4 header pushed", push4.insns, 20, htons(ETH_P_IP), LWTUNNEL_XMIT_CONTINUE, false},
		{"IPv6 header on IPv4, no reroute", push6.insns, 20, htons(ETH_P_IP), -EINVAL, true},
		{"reroute of ARP", reroute.insns, 2, htons(ETH_P_ARP), -EAFNOSUPPORT, true},
		// Routed again by the new header: 10.0.0.2 has no route here,
		// and IPv6 only the default service's answer.
		{"IPv4 header, rerouted", reroute4.insns, 20, htons(ETH_P_IP), -ENETUNREACH, true},
		{"IPv6 header, rerouted", reroute6.insns, 20, htons(ETH_P_IP), -EAFNOSUPPORT, true},
	};
	for (const auto &c : cases) {
		bpfnet::loaded l(BPF_PROG_TYPE_LWT_XMIT, c.insns, c.cnt);
		ASSERT_TRUE(l.prog != nullptr);
		attrs a;
		a.prog(LWT_BPF_XMIT, l.fd, c.what);
		route rt(a);
		ASSERT_EQ(rt.err, 0);
		struct sk_buff *skb = rt.packet(c.proto);
		const int ret = lwtunnel_xmit(skb);
		if (ret != c.ret)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(ret, c.ret);
		if (c.insns == push4.insns) {
			// The outer header leads, its checksum filled in; the old
			// one is the inner header.
			EXPECT_EQ(skb->len, 48U);
			const u8 *h = skb_network_header(skb);
			EXPECT_EQ(h, skb->data);
			EXPECT_EQ(h[9], IPPROTO_IPIP);
			EXPECT_EQ(ip_fast_csum(h, 5), 0);
			EXPECT_EQ(h[20], 0x45);
			EXPECT_TRUE(skb->encapsulation);
			EXPECT_EQ(skb->inner_protocol, htons(ETH_P_IP));
			EXPECT_EQ(skb->inner_network_header, u16(h + 20 - skb->head));
		}
		EXPECT_EQ(freed(skb), c.gone);
		EXPECT_EQ(netsim::captured(rt.dev), nullptr);
	}
}

// A transmit program may send the packet elsewhere itself: the route's
// transmit is then done.
OVTEST(lwt_bpf, transmit_redirect)
{
	const struct bpf_insn insns[] = {
		BPF_MOV64_IMM(BPF_REG_1, 0), // the ifindex, patched below
		BPF_MOV64_IMM(BPF_REG_2, 0),
		BPF_CALL_HELPER(23),
		BPF_EXIT_INSN(),
	};
	struct net_device *raw = netsim::create(&init_net);
	ASSERT_TRUE(raw != nullptr);
	{
		// Put back before the device goes.
		netdevtest::scoped_value<unsigned short> no_mac(raw->type, 519);
		struct bpf_insn p[4];
		memcpy(p, insns, sizeof p);
		p[0].imm = raw->ifindex;
		bpfnet::loaded l(BPF_PROG_TYPE_LWT_XMIT, p);
		ASSERT_TRUE(l.prog != nullptr);
		attrs a;
		a.prog(LWT_BPF_XMIT, l.fd, "redirect");
		route rt(a);
		ASSERT_EQ(rt.err, 0);
		struct sk_buff *skb = rt.packet();
		EXPECT_EQ(lwtunnel_xmit(skb), LWTUNNEL_XMIT_DONE);
		kfree_skb(skb);
		struct sk_buff *sent = netsim::captured(raw);
		ASSERT_TRUE(sent != nullptr);
		EXPECT_EQ(sent->len, 28U);
		EXPECT_EQ(sent->data[0], 0x45);
		kfree_skb(sent);
	}
	netsim::destroy(raw);
}

// Input and output go on to the route's own functions unless the program
// drops; results a hook does not take are warned about once each.
OVTEST(lwt_bpf, input_output_and_warnings)
{
	ret_prog ok(BPF_OK), redirect(BPF_REDIRECT), bad(3), drop(BPF_DROP);
	bpfnet::loaded in_redirect(BPF_PROG_TYPE_LWT_IN, redirect.insns), out_bad(BPF_PROG_TYPE_LWT_OUT, bad.insns),
		out_drop(BPF_PROG_TYPE_LWT_OUT, drop.insns), out_ok(BPF_PROG_TYPE_LWT_OUT, ok.insns);
	ASSERT_TRUE(in_redirect.prog && out_bad.prog && out_drop.prog && out_ok.prog);
	const int redirect_warned = said("Illegal redirect return code in prog in_seven");
	const int result_warned = said("bpf-lwt: Illegal return value 3, expect packet loss");
	const int orig_warned = said("orig_output not set on dst for prog out_ok");
	attrs a;
	a.prog(LWT_BPF_IN, in_redirect.fd, "in_seven");
	a.prog(LWT_BPF_OUT, out_bad.fd, "out_three");
	route rt(a);
	ASSERT_EQ(rt.err, 0);
	attrs b;
	b.prog(LWT_BPF_OUT, out_drop.fd, "out_drop");
	route dropping(b);
	attrs c;
	c.prog(LWT_BPF_OUT, out_ok.fd, "out_ok");
	route no_orig(c);
	ASSERT_TRUE(!dropping.err && !no_orig.err);
	no_orig.lws->orig_output = nullptr;
	orig = {};
	for (int i = 0; i < 2; i++) {
		struct sk_buff *skb = rt.packet();
		EXPECT_EQ(lwtunnel_input(skb), 0);
		EXPECT_TRUE(freed(skb));
		skb = rt.packet();
		EXPECT_EQ(lwtunnel_output(&init_net, nullptr, skb), -EINVAL);
		EXPECT_TRUE(freed(skb));
		skb = dropping.packet();
		EXPECT_EQ(lwtunnel_output(&init_net, nullptr, skb), -EPERM);
		EXPECT_TRUE(freed(skb));
		skb = no_orig.packet();
		EXPECT_EQ(lwtunnel_output(&init_net, nullptr, skb), -EINVAL);
		EXPECT_TRUE(freed(skb));
	}
	// Redirect is no answer on input: the packet went on.
	EXPECT_EQ(orig.inputs, 2);
	EXPECT_EQ(orig.outputs, 0);
	EXPECT_EQ(said("Illegal redirect return code in prog in_seven") - redirect_warned, 1);
	EXPECT_EQ(said("bpf-lwt: Illegal return value 3, expect packet loss") - result_warned, 1);
	EXPECT_EQ(said("orig_output not set on dst for prog out_ok") - orig_warned, 1);
}

// The push helpers on fixture packets: what they refuse and what they
// leave, with segmentation offload.
OVTEST(lwt_bpf, push_ip_headers)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	struct dst_entry dst = {};
	dst.dev = dev;
	u8 hdr[300] = {};
	enum { NONE, TCP4, UDP };
	const struct {
		const char *what;
		u32 type, len;
		u8 first, proto;
		int gso;
		bool ingress;
		s64 ret;
		unsigned int gso_type;
	} cases[] = {
		{"a segment routing type", BPF_LWT_ENCAP_SEG6, 20, 0x45, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"19 bytes", BPF_LWT_ENCAP_IP, 19, 0x45, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"257 bytes", BPF_LWT_ENCAP_IP, 257, 0x45, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"IHL 6 in 20 bytes", BPF_LWT_ENCAP_IP, 20, 0x46, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"version 5", BPF_LWT_ENCAP_IP, 40, 0x55, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"IPv6 in 39 bytes", BPF_LWT_ENCAP_IP, 39, 0x60, IPPROTO_IPIP, NONE, false, -EINVAL, 0},
		{"IPv4", BPF_LWT_ENCAP_IP, 20, 0x45, IPPROTO_IPIP, NONE, false, 0, 0},
		{"IPv4 on input", BPF_LWT_ENCAP_IP, 20, 0x45, IPPROTO_IPIP, NONE, true, 0, 0},
		{"IPv6", BPF_LWT_ENCAP_IP, 40, 0x60, IPPROTO_IPIP, NONE, false, 0, 0},
		{"GRE on UDP segments", BPF_LWT_ENCAP_IP, 24, 0x45, IPPROTO_GRE, UDP, false, -ENOTSUPP, 0},
		{"GRE header cut", BPF_LWT_ENCAP_IP, 22, 0x45, IPPROTO_GRE, TCP4, false, -EINVAL, 0},
		{"GRE with checksum", BPF_LWT_ENCAP_IP, 24, 0x45, IPPROTO_GRE, TCP4, false, 0, SKB_GSO_GRE_CSUM},
		{"UDP with checksum", BPF_LWT_ENCAP_IP, 28, 0x45, IPPROTO_UDP, TCP4, false, 0, SKB_GSO_UDP_TUNNEL_CSUM},
		{"IP in IP", BPF_LWT_ENCAP_IP, 20, 0x45, IPPROTO_IPIP, TCP4, false, 0, SKB_GSO_IPXIP4},
		{"ICMP", BPF_LWT_ENCAP_IP, 20, 0x45, IPPROTO_ICMP, TCP4, false, -EPROTONOSUPPORT, 0},
	};
	for (const auto &c : cases) {
		memset(hdr, 0, sizeof hdr);
		hdr[0] = c.first;
		hdr[9] = c.proto;
		hdr[20] = 0x80; // GRE: checksum present
		hdr[26] = 0x12; // UDP: a checksum
		struct sk_buff *skb = ip_packet(dev);
		skb_dst_set_noref(skb, &dst);
		if (c.gso) {
			skb_shinfo(skb)->gso_size = 1000;
			skb_shinfo(skb)->gso_segs = 3;
			skb_shinfo(skb)->gso_type = c.gso == TCP4 ? SKB_GSO_TCPV4 : SKB_GSO_UDP;
		}
		skb->ip_summed = c.ingress ? CHECKSUM_COMPLETE : CHECKSUM_NONE;
		skb->csum = c.ingress ? csum_partial(skb->data, int(skb->len), 0) : 0;
		const u64 ctx = u64(reinterpret_cast<unsigned long>(skb)),
			  h = u64(reinterpret_cast<unsigned long>(hdr));
		const s64 r = s64(c.ingress ? bpf_lwt_in_push_encap(ctx, c.type, h, c.len, 0)
					    : bpf_lwt_xmit_push_encap(ctx, c.type, h, c.len, 0));
		if (r != c.ret)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.ret);
		if (c.ret == 0) {
			EXPECT_EQ(skb->len, 28 + c.len);
			EXPECT_EQ(skb_network_header(skb), skb->data);
			EXPECT_EQ(skb->protocol, htons(c.first == 0x60 ? ETH_P_IPV6 : ETH_P_IP));
			if (c.first == 0x45)
				EXPECT_EQ(ip_fast_csum(skb->data, 5), 0);
			if (c.ingress)
				EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(skb->data, int(skb->len), 0)));
			if (c.gso) {
				EXPECT_EQ(skb_shinfo(skb)->gso_type, SKB_GSO_TCPV4 | SKB_GSO_DODGY | c.gso_type);
				EXPECT_EQ(skb_shinfo(skb)->gso_size, 1000 - c.len);
				EXPECT_EQ(skb_shinfo(skb)->gso_segs, 0);
			}
		} else if (c.ret == -EINVAL && !c.gso) {
			// Refused before anything moved.
			EXPECT_EQ(skb->len, 28U);
		}
		skb_dst_drop(skb);
		kfree_skb(skb);
	}
	netsim::destroy(dev);
}
