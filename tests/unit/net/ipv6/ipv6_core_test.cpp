// The IPv6 pieces kept without an IPv6 protocol: the address classifier,
// the extension-header walkers on packets built to order (a later
// fragment, options, a truncated chain), the next-header tables and the
// ICMPv6 sender slot (first one wins, only the holder leaves), and the
// operations table's answers.
#include "ovtest.h"
#include "pseudo_header.h"

#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/gfp.h>
#include <ovrin/ipv6.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/udp.h>
#include <ovrin/checksum.h>

namespace {

struct in6_addr a6(const u16 (&words)[8])
{
	struct in6_addr a = {};
	for (int i = 0; i < 8; i++)
		a.s6_addr16[i] = htons(words[i]);
	return a;
}

// An IPv6 packet whose headers after the fixed one are the given bytes;
// the first next header is first.
struct sk_buff *v6_packet(u8 first, const u8 *ext, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(64 + 40 + len, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *ip6 = static_cast<struct ipv6hdr *>(skb_put_zero(skb, sizeof(struct ipv6hdr)));
	ip6->version = 6;
	ip6->nexthdr = first;
	ip6->payload_len = htons(u16(len));
	skb_put_data(skb, ext, len);
	skb_reset_network_header(skb);
	return skb;
}

} // namespace

OVTEST(ipv6_core, addresses_are_classified_by_type_and_scope)
{
	struct addr_case {
		const char *name;
		struct in6_addr addr;
		int type;
	};
	const addr_case cases[] = {
		{"IPv4-mapped", a6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), 0x000E1000},
		{"all nodes, link", a6({0xff02, 0, 0, 0, 0, 0, 0, 1}), 0x00020022},
		{"all nodes, node", a6({0xff01, 0, 0, 0, 0, 0, 0, 1}), 0x00010012},
		{"site multicast", a6({0xff05, 0, 0, 0, 0, 0, 0, 2}), 0x00050042},
		{"global multicast", a6({0xff0e, 0, 0, 0, 0, 0, 0, 2}), 0x000E0002},
		{"documentation", a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 0x000E0001},
		{"any", a6({}), 0},
		{"loopback", a6({0, 0, 0, 0, 0, 0, 0, 1}), 0x00020011},
		{"IPv4-compatible", a6({0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}), 0x000E0081},
		{"link-local", a6({0xfe80, 0, 0, 0, 0, 0, 0, 5}), 0x00020021},
		{"site-local", a6({0xfec0, 0, 0, 0, 0, 0, 0, 5}), 0x00050041},
		{"unique local", a6({0xfd00, 0, 0, 0, 0, 0, 0, 5}), 0x000E0001},
		{"other 000 prefix", a6({0, 1, 0, 0, 0, 0, 0, 1}), 0x000E0001},
	};
	for (const addr_case &c : cases) {
		t->context = c.name;
		EXPECT_EQ(__ipv6_addr_type(&c.addr), c.type);
	}
	EXPECT_EQ(__ipv6_addr_type(&in6addr_linklocal_allnodes), 0x00020022);
	EXPECT_EQ(__ipv6_addr_type(&in6addr_loopback), 0x00020011);
}

OVTEST(ipv6_core, extension_headers_are_walked_within_the_packet)
{
	// Hop-by-hop (8 bytes), then a fragment header, then UDP.
	const u8 first_frag[] = {NEXTHDR_FRAGMENT,
				 0,
				 1,
				 4,
				 0,
				 0,
				 0,
				 0,
				 NEXTHDR_UDP,
				 0,
				 0x00,
				 0x01,
				 0,
				 0,
				 0,
				 7, // offset 0, more fragments
				 0x12,
				 0x34,
				 0x56,
				 0x78,
				 0,
				 8,
				 0,
				 0};
	// The same, a later fragment (offset 1480).
	const u8 later_frag[] = {NEXTHDR_FRAGMENT, 0, 1, 4, 0, 0, 0, 0, NEXTHDR_UDP, 0, 0x05, 0xC8, 0, 0, 0, 7};
	// A destination-options header that claims more than the packet has.
	const u8 truncated[] = {NEXTHDR_TCP, 3, 0, 0, 0, 0, 0, 0};
	// An authentication header (length in 4-byte units, plus 2), then TCP.
	const u8 auth[] = {NEXTHDR_TCP, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22};

	struct sk_buff *skb = v6_packet(NEXTHDR_HOP, first_frag, sizeof first_frag);
	u8 nh = NEXTHDR_HOP;
	__be16 frag = 0x1234;
	EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &nh, &frag), 56);
	EXPECT_EQ(nh, NEXTHDR_UDP);
	EXPECT_EQ(ntohs(frag), 1);
	unsigned int off = 0;
	unsigned short fragoff = 99;
	int flags = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, -1, &fragoff, &flags), NEXTHDR_UDP);
	EXPECT_EQ(off, 56u);
	EXPECT_EQ(fragoff, 0);
	EXPECT_EQ(flags, IP6_FH_F_FRAG);
	off = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, NEXTHDR_FRAGMENT, nullptr, nullptr), NEXTHDR_FRAGMENT);
	EXPECT_EQ(off, 48u);
	off = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, NEXTHDR_ROUTING, nullptr, nullptr), -ENOENT);
	kfree_skb(skb);

	// A later fragment stops the walk at its fragment header.
	skb = v6_packet(NEXTHDR_HOP, later_frag, sizeof later_frag);
	nh = NEXTHDR_HOP;
	EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &nh, &frag), 48);
	EXPECT_EQ(nh, NEXTHDR_FRAGMENT);
	EXPECT_EQ(ntohs(frag), 0x05C8);
	off = 0;
	flags = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, -1, &fragoff, &flags), NEXTHDR_UDP);
	EXPECT_EQ(fragoff, 0x05C8);
	off = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, NEXTHDR_UDP, nullptr, nullptr), -ENOENT);
	kfree_skb(skb);

	skb = v6_packet(NEXTHDR_DEST, truncated, sizeof truncated);
	nh = NEXTHDR_DEST;
	// Skipping reads only the 2-byte header: the offset it reaches lies
	// past the end, where the next read fails.
	EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &nh, &frag), 72);
	EXPECT_EQ(ipv6_find_tlv(skb, 40, 1), -1);
	off = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, NEXTHDR_DEST, nullptr, nullptr), NEXTHDR_DEST);
	kfree_skb(skb);

	skb = v6_packet(NEXTHDR_AUTH, auth, sizeof auth);
	off = 0;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, -1, nullptr, nullptr), NEXTHDR_TCP);
	EXPECT_EQ(off, 40u + 12u);
	off = 0;
	flags = IP6_FH_F_AUTH;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, -1, nullptr, &flags), NEXTHDR_AUTH);
	EXPECT_EQ(off, 40u);
	// No IPv6 header where the caller says an inner one lies.
	off = 44;
	EXPECT_EQ(ipv6_find_hdr(skb, &off, -1, nullptr, nullptr), -EBADMSG);
	kfree_skb(skb);
}

OVTEST(ipv6_core, options_are_found_by_type_within_their_header)
{
	struct tlv_case {
		const char *name;
		u8 hdr[16];
		unsigned int len;
		int type, want;
	};
	const tlv_case cases[] = {
		// Pad1, PadN of 2, then the home address option (type 201).
		{"after padding", {NEXTHDR_TCP, 0, 0, 1, 0, 201, 2, 9}, 8, 201, 45},
		{"not there", {NEXTHDR_TCP, 0, 0, 1, 0, 1, 2, 9}, 8, 201, -1},
		{"first", {NEXTHDR_TCP, 0, 5, 0, 1, 2, 0, 0}, 8, 5, 42},
		// An option whose length runs past its header.
		{"overlong option", {NEXTHDR_TCP, 0, 1, 9, 0, 0, 0, 0}, 8, 201, -1},
		// Two 8-byte units, the option in the second.
		{"second unit", {NEXTHDR_TCP, 1, 1, 6, 0, 0, 0, 0, 0, 0, 201, 4, 1, 2, 3, 4}, 16, 201, 50},
		{"header past the packet", {NEXTHDR_TCP, 1, 201, 0, 0, 0, 0, 0}, 8, 201, -1},
	};
	for (const tlv_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = v6_packet(NEXTHDR_DEST, c.hdr, c.len);
		EXPECT_EQ(ipv6_find_tlv(skb, 40, c.type), c.want);
		kfree_skb(skb);
	}
}

OVTEST(ipv6_core, the_fragmentable_part_starts_after_routing_and_hop_by_hop_headers)
{
	struct frag_case {
		const char *name;
		u8 first;
		u8 hdrs[24];
		unsigned int len;
		int want;
	};
	const frag_case cases[] = {
		{"no extension headers", NEXTHDR_UDP, {}, 8, 40},
		{"hop-by-hop", NEXTHDR_HOP, {NEXTHDR_UDP, 0, 1, 4, 0, 0, 0, 0}, 16, 48},
		// Destination options before a routing header stay in front.
		{"dest, routing",
		 NEXTHDR_DEST,
		 {NEXTHDR_ROUTING, 0, 1, 4, 0, 0, 0, 0, NEXTHDR_UDP, 0, 0, 0, 0, 0, 0, 0},
		 16,
		 56},
		// After one they start the fragmentable part.
		{"routing, dest",
		 NEXTHDR_ROUTING,
		 {NEXTHDR_DEST, 0, 0, 0, 0, 0, 0, 0, NEXTHDR_UDP, 0, 1, 4, 0, 0, 0, 0},
		 16,
		 48},
		{"truncated chain", NEXTHDR_HOP, {NEXTHDR_HOP, 0, 1, 4, 0, 0, 0, 0}, 8, -EINVAL},
	};
	for (const frag_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = v6_packet(c.first, c.hdrs, c.len);
		u8 *nexthdr = nullptr;
		EXPECT_EQ(ip6_find_1stfragopt(skb, &nexthdr), c.want);
		kfree_skb(skb);
	}
}

namespace {

int icmp_sent;
void counting_sender(struct sk_buff *, u8, u8, __u32, const struct in6_addr *, const struct inet6_skb_parm *)
{
	icmp_sent++;
}
void other_sender(struct sk_buff *, u8, u8, __u32, const struct in6_addr *, const struct inet6_skb_parm *)
{
}

} // namespace

OVTEST(ipv6_core, table_slots_and_the_icmp_sender_go_to_the_first_and_leave_only_with_it)
{
	static const struct net_offload first = {}, second = {};
	// A number no resident code uses.
	constexpr u8 num = 253;
	ASSERT_TRUE(inet6_offloads[num] == nullptr);
	EXPECT_EQ(inet6_add_offload(&first, num), 0);
	EXPECT_EQ(inet6_add_offload(&second, num), -1);
	EXPECT_TRUE(inet6_offloads[num] == &first);
	EXPECT_EQ(inet6_del_offload(&second, num), -1);
	EXPECT_TRUE(inet6_offloads[num] == &first);
	EXPECT_EQ(inet6_del_offload(&first, num), 0);
	EXPECT_TRUE(inet6_offloads[num] == nullptr);

	static const struct inet6_protocol p1 = {}, p2 = {};
	EXPECT_EQ(inet6_add_protocol(&p1, num), 0);
	EXPECT_EQ(inet6_add_protocol(&p2, num), -1);
	EXPECT_EQ(inet6_del_protocol(&p2, num), -1);
	EXPECT_EQ(inet6_del_protocol(&p1, num), 0);

	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	icmp_sent = 0;
	// Nobody registered: nothing is sent.
	__icmpv6_send(skb, 1, 4, 0, nullptr);
	EXPECT_EQ(icmp_sent, 0);
	EXPECT_EQ(inet6_register_icmp_sender(counting_sender), 0);
	EXPECT_EQ(inet6_register_icmp_sender(other_sender), -EBUSY);
	__icmpv6_send(skb, 1, 4, 0, nullptr);
	EXPECT_EQ(icmp_sent, 1);
	EXPECT_EQ(inet6_unregister_icmp_sender(other_sender), -EINVAL);
	EXPECT_EQ(inet6_unregister_icmp_sender(counting_sender), 0);
	__icmpv6_send(skb, 1, 4, 0, nullptr);
	EXPECT_EQ(icmp_sent, 1);
	// Tunnel devices' errors take the same way.
	icmpv6_ndo_send(skb, 1, 4, 0);
	EXPECT_EQ(icmp_sent, 1);
	EXPECT_EQ(inet6_register_icmp_sender(counting_sender), 0);
	icmpv6_ndo_send(skb, 1, 4, 0);
	EXPECT_EQ(icmp_sent, 2);
	EXPECT_EQ(inet6_unregister_icmp_sender(counting_sender), 0);
	kfree_skb(skb);
}

OVTEST(ipv6_core, udp_checksums_over_ipv6_are_left_partial_or_completed_from_an_inner_one)
{
	const struct in6_addr src = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), dst = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
	auto datagram = [](unsigned int len) {
		struct sk_buff *skb = alloc_skb(64 + len, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, 64);
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (unsigned int i = 0; i < len; i++)
			p[i] = u8(i * 5 + 1);
		skb_reset_transport_header(skb);
		udp_hdr(skb)->len = htons(u16(len));
		return skb;
	};
	// The full checksum of a datagram with addresses src and dst.
	auto verify = [&](struct sk_buff *skb, unsigned int len) {
		return csum_fold(ipv6test::pseudo6(&src, &dst, len, IPPROTO_UDP, csum_partial(skb->data, int(len), 0)));
	};
	struct sk_buff *skb = datagram(100);
	udp6_set_csum(true, skb, &src, &dst, 100);
	EXPECT_EQ(udp_hdr(skb)->check, 0);
	// Plain: left partial, the field the pseudo-header's sum.
	udp6_set_csum(false, skb, &src, &dst, 100);
	EXPECT_EQ(int(skb->ip_summed), CHECKSUM_PARTIAL);
	EXPECT_EQ(skb->csum_offset, 6);
	EXPECT_EQ(skb_checksum_help(skb), 0);
	EXPECT_EQ(verify(skb, 100), 0);
	kfree_skb(skb);
	// An inner checksum at byte 40 offloaded (its field holds its own
	// partial sum): the outer one is whole once the inner is done.
	skb = datagram(100);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb->data + 30 - skb->head);
	skb->csum_offset = 10;
	*reinterpret_cast<__sum16 *>(skb->data + 40) = 0x1234;
	udp6_set_csum(false, skb, &src, &dst, 100);
	EXPECT_NE(udp_hdr(skb)->check, 0);
	EXPECT_EQ(skb_checksum_help(skb), 0);
	EXPECT_EQ(verify(skb, 100), 0);
	kfree_skb(skb);
}

OVTEST(ipv6_core, without_an_ipv6_module_the_operations_answer_not_supported)
{
	struct netlink_ext_ack extack = {};
	EXPECT_EQ(ipv6_stub->fib6_nh_init(nullptr, nullptr, nullptr, GFP_KERNEL, &extack), -EAFNOSUPPORT);
	EXPECT_STREQ(extack._msg, "IPv6 support not enabled in kernel");
	EXPECT_EQ(ipv6_stub->fib6_nh_init(nullptr, nullptr, nullptr, GFP_KERNEL, nullptr), -EAFNOSUPPORT);
	EXPECT_EQ(PTR_ERR(ipv6_stub->ipv6_dst_lookup_flow(nullptr, nullptr, nullptr, nullptr)), long(-EAFNOSUPPORT));
	EXPECT_TRUE(ipv6_stub->fib6_get_table(nullptr, 254) == nullptr);
	EXPECT_EQ(ipv6_stub->ip6_mtu_from_fib6(nullptr, nullptr, nullptr), 0u);
	EXPECT_TRUE(ipv6_stub->ipv6_sock_mc_join == nullptr);
	EXPECT_TRUE(ipv6_stub->nd_tbl == nullptr);
	// The packet handed over is freed.
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_get(skb);
	EXPECT_EQ(ipv6_stub->ipv6_fragment(nullptr, nullptr, skb, nullptr), -EAFNOSUPPORT);
	EXPECT_EQ(refcount_read(&skb->users), 1u);
	kfree_skb(skb);
	// Fragment identifications are never 0.
	for (int i = 0; i < 64; i++)
		EXPECT_NE(ipv6_select_ident(nullptr, &in6addr_any, &in6addr_any), 0u);
}

OVTEST(ipv6_core, arriving_udp_and_udplite_datagrams_have_their_checksums_set_up)
{
	const struct in6_addr src = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), dst = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
	struct csum_case {
		const char *name;
		int proto;
		unsigned int field; // the length field (UDP-Lite: the coverage)
		int check;	    // 0: right, 1: zero, 2: wrong
		int want;
		bool partial;
	};
	const csum_case cases[] = {
		{"UDP, right", IPPROTO_UDP, 40, 0, 0, false},
		{"UDP, wrong", IPPROTO_UDP, 40, 2, 1, false},
		{"UDP, none", IPPROTO_UDP, 40, 1, 0, false},
		{"UDP-Lite, zero field", IPPROTO_UDPLITE, 0, 1, 1, false},
		{"UDP-Lite, coverage 4", IPPROTO_UDPLITE, 4, 0, 1, false},
		{"UDP-Lite, coverage past the end", IPPROTO_UDPLITE, 41, 0, 1, false},
		{"UDP-Lite, whole and right", IPPROTO_UDPLITE, 0, 0, 0, false},
		{"UDP-Lite, whole and wrong", IPPROTO_UDPLITE, 0, 2, 1, false},
		{"UDP-Lite, partial", IPPROTO_UDPLITE, 20, 2, 0, true},
	};
	for (const csum_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = alloc_skb(64 + 40 + 40, GFP_KERNEL);
		skb_reserve(skb, 64);
		auto *ip6 = static_cast<struct ipv6hdr *>(skb_put_zero(skb, 40));
		ip6->version = 6;
		ip6->nexthdr = u8(c.proto);
		ip6->payload_len = htons(40);
		ip6->saddr = src;
		ip6->daddr = dst;
		u8 *p = static_cast<u8 *>(skb_put(skb, 40));
		for (unsigned int i = 0; i < 40; i++)
			p[i] = u8(i * 11 + 3);
		skb_reset_network_header(skb);
		skb_pull(skb, 40);
		skb_reset_transport_header(skb);
		auto *uh = udp_hdr(skb);
		uh->len = htons(u16(c.field));
		uh->check = 0;
		const unsigned int covered = c.field && c.proto == IPPROTO_UDPLITE ? c.field : 40;
		uh->check =
			csum_fold(ipv6test::pseudo6(&src, &dst, 40, u8(c.proto), csum_partial(uh, int(covered), 0)));
		if (c.check == 1)
			uh->check = 0;
		else if (c.check == 2)
			uh->check ^= 0x0f0f;
		EXPECT_EQ(udp6_csum_init(skb, uh, c.proto), c.want);
		EXPECT_EQ(bool(UDP_SKB_CB(skb)->partial_cov), c.partial);
		if (c.partial)
			EXPECT_EQ(UDP_SKB_CB(skb)->cscov, 20);
		kfree_skb(skb);
	}
}
