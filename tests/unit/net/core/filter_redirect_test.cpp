// Redirection by networking programs on fixture packets: what the tc and
// XDP helpers record and answer (flags outside their sets record
// nothing), what the tc hook's redirect does with the record (transmit,
// receive, a link-layer header pushed back or stripped for a raw-IP
// device, an unknown device, the peer path, nested transmits), the copy
// sent at once, and XDP's device-map targets (a key out of range, the
// record cleared when the map goes, the native and generic paths).
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "netdev_fixture.h"
#include "../ipv4/arp_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/netdev_path.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

using netdevtest::catcher;
using netdevtest::frame;

namespace {

constexpr int REDIRECT = 23, CLONE_REDIRECT = 13, REDIRECT_MAP = 51, REDIRECT_NEIGH = 152, REDIRECT_PEER = 155;

struct devs {
	struct net_device *a = netsim::create(&init_net);
	struct net_device *b = netsim::create(&init_net);
	~devs()
	{
		netsim::destroy(a);
		netsim::destroy(b);
	}
};

// A neighbour redirect to ifindex with a next hop block of plen bytes
// (family 2, 10.0.0.9) on the stack.
struct neigh_prog {
	struct bpf_insn insns[11];
	neigh_prog(int ifindex, int plen, int flags)
	    : insns{BPF_ST_MEM(BPF_W, BPF_REG_10, -24, 2),
		    BPF_ST_MEM(BPF_W, BPF_REG_10, -20, 0x0900000a),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -16, 0),
		    BPF_ST_MEM(BPF_DW, BPF_REG_10, -8, 0),
		    BPF_MOV64_IMM(BPF_REG_1, ifindex),
		    BPF_MOV64_REG(BPF_REG_2, BPF_REG_10),
		    BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -24),
		    BPF_MOV64_IMM(BPF_REG_3, plen),
		    BPF_MOV64_IMM(BPF_REG_4, flags),
		    BPF_CALL_HELPER(REDIRECT_NEIGH),
		    BPF_EXIT_INSN()}
	{
	}
};

// Lines of the log since d was rewound that contain what.
int said(struct kmsg_dumper *d, const char *what)
{
	char line[200];
	size_t len;
	int n = 0;
	while (kmsg_dump_get_line(d, false, line, sizeof line - 1, &len)) {
		line[len] = 0;
		if (strstr(line, what))
			n++;
	}
	return n;
}

int do_redirect(struct sk_buff *skb)
{
	local_bh_disable();
	rcu_read_lock();
	int r = skb_do_redirect(skb);
	rcu_read_unlock();
	local_bh_enable();
	return r;
}

} // namespace

OVTEST(bpf_redirect, tc_helpers_record_a_target)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	struct sk_buff *skb = frame(d.a, 20);
	const int b = d.b->ifindex;
	const struct {
		const char *what;
		int helper;
		int flags, plen;
		s32 verdict;
		u32 recorded; // flags in the record (with the index) when 7
	} cases[] = {
		{"plain", REDIRECT, 0, -1, 7, 0},
		{"into the receive path", REDIRECT, BPF_F_INGRESS, -1, 7, BPF_F_INGRESS},
		{"a flag of the kernel's own", REDIRECT, BPF_F_NEIGH, -1, 2, 0},
		{"to the peer", REDIRECT_PEER, 0, -1, 7, BPF_F_PEER},
		{"to the peer, with a flag", REDIRECT_PEER, BPF_F_INGRESS, -1, 2, 0},
		{"to a neighbour by route", REDIRECT_NEIGH, 0, 0, 7, BPF_F_NEIGH},
		{"to a given neighbour", REDIRECT_NEIGH, 0, 20, 7, BPF_F_NEIGH | BPF_F_NEXTHOP},
		{"next hop block too short", REDIRECT_NEIGH, 0, 19, 2, 0},
		{"to a neighbour, with a flag", REDIRECT_NEIGH, 1, 0, 2, 0},
	};
	for (const auto &c : cases) {
		memset(&bpf_redirect_info, 0, sizeof bpf_redirect_info);
		s32 v;
		if (c.plen < 0) {
			v = bpfnet::call_once(BPF_PROG_TYPE_SCHED_CLS, skb, c.helper, b, c.flags, 0, 0, true);
		} else {
			neigh_prog p(b, c.plen, c.flags);
			bpfnet::loaded l(BPF_PROG_TYPE_SCHED_CLS, p.insns);
			ASSERT_TRUE(l.prog);
			v = s32(l.run(skb));
		}
		if (v != c.verdict)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(v, c.verdict);
		EXPECT_EQ(bpf_redirect_info.tgt_index, c.verdict == 7 ? u32(b) : 0u);
		EXPECT_EQ(bpf_redirect_info.flags, c.recorded);
		if (c.recorded & BPF_F_NEXTHOP) {
			EXPECT_EQ(bpf_redirect_info.nh.nh_family, 2u);
			EXPECT_EQ(bpf_redirect_info.nh.ipv4_nh, 0x0900000au);
		}
	}
	kfree_skb(skb);

	// Without privileges no tc program may be loaded to call them.
	bpftest::unprivileged user;
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SCHED_CLS, nullptr, REDIRECT, b, 0, 0, 0, true), -EPERM);
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_XDP, nullptr, REDIRECT, b, 0, 0, 0, true), -EPERM);
}

OVTEST(bpf_redirect, the_tc_hook_moves_the_packet)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	catcher c;
	auto record = [&](int ifindex, u32 flags) {
		bpf_redirect_info.tgt_index = u32(ifindex);
		bpf_redirect_info.flags = flags;
	};

	// Out of b at egress: the frame as it was.
	struct sk_buff *skb = frame(d.a, 20, 1);
	record(d.b->ifindex, 0);
	EXPECT_EQ(do_redirect(skb), 0);
	EXPECT_EQ(bpf_redirect_info.tgt_index, 0u);
	struct sk_buff *out = netsim::captured(d.b);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->len, 34u);
	EXPECT_EQ(out->data[14], netdevtest::pattern(0, 1));
	kfree_skb(out);

	// From tc ingress (the data at the network header): the link-layer
	// header goes back in front.
	skb = frame(d.a, 20, 2);
	__skb_pull(skb, ETH_HLEN);
	skb->tc_at_ingress = 1;
	record(d.b->ifindex, 0);
	EXPECT_EQ(do_redirect(skb), 0);
	out = netsim::captured(d.b);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->len, 34u);
	kfree_skb(out);

	// Into b's receive path.
	skb = frame(d.b, 20, 3);
	record(d.b->ifindex, BPF_F_INGRESS);
	EXPECT_EQ(do_redirect(skb), 0);
	ASSERT_EQ(c.n, 1);
	EXPECT_EQ(c.got[0]->dev, d.b);
	EXPECT_EQ(c.got[0]->len, 20u);
	EXPECT_EQ(netsim::captured(d.b), nullptr);

	// Refusals: no device for the index (an empty record too), the peer
	// path of a device without peers, a packet without a link-layer header.
	const struct {
		const char *what;
		int ifindex;
		u32 flags;
		bool no_mac;
		int result;
	} refused[] = {
		{"unknown device", 0x7fff, 0, false, -EINVAL},
		{"empty record", 0, 0, false, -EINVAL},
		{"device without peer", d.b->ifindex, BPF_F_PEER, false, -EINVAL},
		{"no link-layer header", d.b->ifindex, 0, true, -ERANGE},
	};
	for (const auto &r : refused) {
		skb = frame(d.a, 20);
		if (r.no_mac)
			skb->mac_header = SKB_HEADER_UNSET;
		record(r.ifindex, r.flags);
		int res = do_redirect(skb);
		if (res != r.result)
			ovtest_printf("  %s\n", r.what);
		EXPECT_EQ(res, r.result);
		EXPECT_EQ(bpf_redirect_info.tgt_index, 0u);
		EXPECT_EQ(bpf_redirect_info.flags, 0u);
	}
	EXPECT_EQ(netsim::captured(d.b), nullptr);
}

OVTEST(bpf_redirect, a_raw_ip_device_gets_no_link_layer_header)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	netdevtest::scoped_value<unsigned short> raw(d.b->type, 519);
	struct sk_buff *skb = frame(d.a, 20, 4);
	bpf_redirect_info.tgt_index = u32(d.b->ifindex);
	EXPECT_EQ(do_redirect(skb), 0);
	struct sk_buff *out = netsim::captured(d.b);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->len, 20u);
	EXPECT_EQ(out->data[0], netdevtest::pattern(0, 4));
	kfree_skb(out);

	// Nothing but the link-layer header: nothing would be left.
	skb = frame(d.a, 0);
	bpf_redirect_info.tgt_index = u32(d.b->ifindex);
	EXPECT_EQ(do_redirect(skb), -ERANGE);
	EXPECT_EQ(netsim::captured(d.b), nullptr);
}

OVTEST(bpf_redirect, nested_transmits_stop)
{
	// The report passes net_ratelimit, whose window every network message
	// shares: a fresh one, whatever ran before.
	time_test::pass_jiffies(5 * HZ + 1);
	devs d;
	ASSERT_TRUE(d.a && d.b);
	netdevtest::scoped_value<u16> depth(softnet_data.xmit.recursion, 9);
	for (int i = 0; i < 3; i++) {
		bpf_redirect_info.tgt_index = u32(d.b->ifindex);
		EXPECT_EQ(do_redirect(frame(d.a, 20)), -ENETDOWN);
	}
	struct kmsg_dumper dump = {};
	dump.active = true;
	kmsg_dump_rewind(&dump);
	EXPECT_GE(said(&dump, "bpf: recursion limit reached on datapath, buggy bpf program?"), 1);
	EXPECT_EQ(netsim::captured(d.b), nullptr);
	// Less deep it sends (the device path itself stops at 8).
	softnet_data.xmit.recursion = 6;
	bpf_redirect_info.tgt_index = u32(d.b->ifindex);
	EXPECT_EQ(do_redirect(frame(d.a, 20)), 0);
	kfree_skb(netsim::captured(d.b));
}

OVTEST(bpf_redirect, clone_redirect_sends_a_copy_at_once)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	struct sk_buff *skb = frame(d.a, 20, 5);
	const struct {
		int ifindex;
		int flags;
		s32 result;
	} cases[] = {
		{d.b->ifindex, 0, 0},
		{d.b->ifindex, BPF_F_NEIGH, -EINVAL},
		{0x7fff, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SCHED_CLS, skb, CLONE_REDIRECT, c.ifindex, c.flags),
			  c.result);
	}
	struct sk_buff *out = netsim::captured(d.b);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->len, 34u);
	EXPECT_EQ(netsim::captured(d.b), nullptr);
	kfree_skb(out);
	// The program's own packet stays, private again.
	EXPECT_EQ(skb->len, 34u);
	EXPECT_FALSE(skb_cloned(skb));
	kfree_skb(skb);
}

OVTEST(bpf_redirect, xdp_targets)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	u8 buf[512] = {};
	struct xdp_rxq_info rxq = {d.a, 0};
	struct xdp_buff xdp = {buf + 256, buf + 320, buf + 256, buf, &rxq, nullptr, sizeof buf};

	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_XDP, &xdp, REDIRECT, d.b->ifindex, 1, 0, 0, true), s32(XDP_ABORTED));
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_XDP, &xdp, REDIRECT, d.b->ifindex, 0, 0, 0, true), s32(XDP_REDIRECT));
	EXPECT_EQ(bpf_redirect_info.tgt_index, u32(d.b->ifindex));
	EXPECT_EQ(bpf_redirect_info.map, nullptr);
	// netsim has no XDP transmit; an unknown index is refused first.
	EXPECT_EQ(xdp_do_redirect(d.a, &xdp, nullptr), -EOPNOTSUPP);
	bpf_redirect_info.tgt_index = 0x7fff;
	EXPECT_EQ(xdp_do_redirect(d.a, &xdp, nullptr), -EINVAL);
	EXPECT_EQ(bpf_redirect_info.tgt_index, 0u);

	bpftest::map_fd devmap(BPF_MAP_TYPE_DEVMAP, 4, 4);
	ASSERT_TRUE(devmap.fd >= 0);
	u32 target = u32(d.b->ifindex);
	ASSERT_EQ(devmap.update(1, &target), 0);
	struct bpf_map *map = devmap.map();
	{
		const struct {
			int key, flags;
			u32 verdict;
			bool recorded;
		} cases[] = {
			{1, 0, XDP_REDIRECT, true},
			{5, XDP_PASS, XDP_PASS, false}, // beyond the map: the fallback verdict
			{2, XDP_DROP, XDP_DROP, false}, // an empty slot
			{1, 4, XDP_ABORTED, false},	// a flag above XDP_TX
		};
		for (const auto &c : cases) {
			memset(&bpf_redirect_info, 0, sizeof bpf_redirect_info);
			const struct bpf_insn insns[] = {
				BPF_LD_MAP_FD(BPF_REG_1, devmap.fd),
				BPF_MOV64_IMM(BPF_REG_2, c.key),
				BPF_MOV64_IMM(BPF_REG_3, c.flags),
				BPF_CALL_HELPER(REDIRECT_MAP),
				BPF_EXIT_INSN(),
			};
			bpfnet::loaded l(BPF_PROG_TYPE_XDP, insns);
			ASSERT_TRUE(l.prog);
			EXPECT_EQ(l.run(&xdp), c.verdict);
			EXPECT_EQ(bpf_redirect_info.map, c.recorded ? map : nullptr);
			EXPECT_EQ(bpf_redirect_info.tgt_index, c.recorded ? u32(c.key) : 0u);
			if (c.recorded)
				EXPECT_EQ(xdp_do_redirect(d.a, &xdp, l.prog), -EOPNOTSUPP);
			EXPECT_EQ(bpf_redirect_info.map, nullptr);
		}
	}

	// A map freed while the record names it leaves no trace there; a
	// newer map is left alone.
	bpf_redirect_info.map = map;
	bpf_clear_redirect_map(reinterpret_cast<struct bpf_map *>(&target));
	EXPECT_EQ(bpf_redirect_info.map, map);
	close_fd(unsigned(devmap.fd));
	devmap.fd = -1;
	bpftest::settle();
	netdevtest::finish_cleanups();
	bpftest::settle();
	EXPECT_EQ(bpf_redirect_info.map, nullptr);
}

OVTEST(bpf_redirect, xdp_generic_path)
{
	devs d;
	ASSERT_TRUE(d.a && d.b);
	struct xdp_buff xdp = {};
	const struct {
		const char *what;
		int ifindex;
		unsigned int payload;
		bool down;
		int result;
	} cases[] = {
		{"sent", d.b->ifindex, 20, false, 0},
		{"unknown device", 0x7fff, 20, false, -EINVAL},
		{"device down", d.b->ifindex, 20, true, -ENETDOWN},
		{"longer than the device takes", d.b->ifindex, 1500 + 4 + 1, false, -EMSGSIZE},
	};
	for (const auto &c : cases) {
		struct sk_buff *skb = alloc_skb(ETH_HLEN + c.payload, GFP_KERNEL);
		skb_put(skb, ETH_HLEN + c.payload);
		memset(skb->data, 0, skb->len);
		skb_reset_mac_header(skb);
		skb->dev = d.a;
		if (c.down)
			d.b->flags &= ~IFF_UP;
		bpf_redirect_info.tgt_index = u32(c.ifindex);
		local_bh_disable();
		rcu_read_lock();
		int r = xdp_do_generic_redirect(d.a, skb, &xdp, nullptr);
		rcu_read_unlock();
		local_bh_enable();
		d.b->flags |= IFF_UP;
		if (r != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.result);
		struct sk_buff *out = netsim::captured(d.b);
		EXPECT_EQ(out != nullptr, c.result == 0);
		kfree_skb(out);
		if (r)
			kfree_skb(skb);
	}
}

OVTEST(bpf_redirect, to_a_neighbour)
{
	using namespace ipv4test;
	net_fixture f;
	arptest::second_device out{f.net(), addr(10, 0, 1, 1), 24};
	constexpr __be32 TARGET = addr(10, 0, 1, 2), OTHER = addr(10, 0, 1, 3);
	resolve_peer(out.dev, TARGET);
	// An IPv4 packet for OTHER as a tc program at egress of netsim sees
	// it: the link-layer header at the data.
	auto eth_packet = [&](u16 proto, bool multicast) {
		struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 1), OTHER);
		auto *eth = static_cast<struct ethhdr *>(skb_push(skb, ETH_HLEN));
		memset(eth, 0, ETH_HLEN);
		eth->h_dest[0] = multicast ? 1 : 2;
		eth->h_proto = htons(proto);
		skb_reset_mac_header(skb);
		skb->protocol = htons(proto);
		return skb;
	};
	auto redirect = [&](struct sk_buff *skb, __be32 nexthop) {
		bpf_redirect_info.tgt_index = u32(out.dev->ifindex);
		bpf_redirect_info.flags = BPF_F_NEIGH | (nexthop ? BPF_F_NEXTHOP : 0);
		bpf_redirect_info.nh.nh_family = 2;
		bpf_redirect_info.nh.ipv4_nh = nexthop;
		return do_redirect(skb);
	};
	// The given next hop decides the link-layer destination.
	EXPECT_EQ(redirect(eth_packet(ETH_P_IP, false), TARGET), 0);
	struct sk_buff *sent = netsim::captured(out.dev);
	ASSERT_TRUE(sent);
	EXPECT_EQ(memcmp(eth_hdr(sent)->h_dest, PEER_HW, ETH_ALEN), 0);
	EXPECT_EQ(sent->len, 20u + 16 + ETH_HLEN);
	kfree_skb(sent);
	// Refused: a multicast destination, a protocol other than IP, no
	// link-layer header.
	EXPECT_EQ(redirect(eth_packet(ETH_P_IP, true), TARGET), -524);
	EXPECT_EQ(redirect(eth_packet(netdevtest::TEST_TYPE, false), TARGET), -524);
	struct sk_buff *bare = eth_packet(ETH_P_IP, false);
	bare->mac_header = SKB_HEADER_UNSET;
	EXPECT_EQ(redirect(bare, TARGET), -524);
	// A route neither unicast nor local (the subnet's broadcast): dropped
	// (1), a transmit error counted.
	unsigned long errors = out.dev->stats.tx_errors;
	struct sk_buff *lost = eth_packet(ETH_P_IP, false);
	ip_hdr(lost)->daddr = addr(10, 0, 1, 255);
	EXPECT_EQ(redirect(lost, 0), 1);
	EXPECT_EQ(out.dev->stats.tx_errors, errors + 1);
	EXPECT_EQ(netsim::captured(out.dev), nullptr);
}
