// The network part of an audit record read from a packet: addresses and
// protocol always, ports only from the first fragment of a protocol that
// has them, and a refusal for what has no header or no ports.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/ipv6.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

namespace {

constexpr __be32 SRC = __builtin_bswap32(0x0a000001), DST = __builtin_bswap32(0x0a000002);

// An IPv4 packet of proto from SRC to DST; its transport header (ports
// 1234 -> 80 in its first four bytes) set unless told otherwise.
struct sk_buff *packet4(u8 proto, u16 frag_off, bool transport, unsigned int net_len = sizeof(struct iphdr))
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, net_len));
	memset(iph, 0, net_len);
	if (net_len < sizeof(struct iphdr))
		return skb;
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = proto;
	iph->frag_off = htons(frag_off);
	iph->saddr = SRC;
	iph->daddr = DST;
	auto *th = static_cast<__be16 *>(skb_put(skb, 20));
	memset(th, 0, 20);
	th[0] = htons(1234);
	th[1] = htons(80);
	if (transport)
		skb_set_transport_header(skb, int(sizeof(struct iphdr)));
	return skb;
}

} // namespace

OVTEST(qfx_audit_skb, ipv4_packets_fill_addresses_protocol_and_ports)
{
	static const struct {
		const char *what;
		u8 proto;
		u16 frag_off;
		bool transport;
		unsigned int net_len;
		int result;
		bool addresses, ports;
	} cases[] = {
		{"tcp", IPPROTO_TCP, 0, true, 20, 0, true, true},
		{"udp", IPPROTO_UDP, 0, true, 20, 0, true, true},
		{"dccp", 33, 0, true, 20, 0, true, true},
		{"sctp first fragment", IPPROTO_SCTP, 0x2000, true, 20, 0, true, true},
		{"tcp later fragment", IPPROTO_TCP, 0x0010, true, 20, 0, true, false},
		{"udp without a transport header", IPPROTO_UDP, 0, false, 20, 0, true, false},
		{"icmp has no ports", IPPROTO_ICMP, 0, true, 20, -EINVAL, true, false},
		{"a cut network header", IPPROTO_TCP, 0, true, 12, -EINVAL, false, false},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct sk_buff *skb = packet4(c.proto, c.frag_off, c.transport, c.net_len);
		struct qfx_network_audit net = {};
		struct common_audit_data ad = {};
		ad.type = QFX_AUDIT_DATA_NET;
		ad.u.net = &net;
		u8 proto = 0xff;
		EXPECT_EQ(ipv4_skb_to_auditdata(skb, &ad, &proto), c.result);
		EXPECT_EQ(proto, c.addresses ? c.proto : u8(0xff));
		EXPECT_EQ(net.fam.v4.saddr, c.addresses ? SRC : 0u);
		EXPECT_EQ(net.fam.v4.daddr, c.addresses ? DST : 0u);
		EXPECT_EQ(net.sport, c.ports ? htons(1234) : 0);
		EXPECT_EQ(net.dport, c.ports ? htons(80) : 0);
		// The protocol pointer may be left out.
		EXPECT_EQ(ipv4_skb_to_auditdata(skb, &ad, nullptr), c.result);
		kfree_skb(skb);
	}
	t->context = nullptr;
}

// IPv6: the ports behind the extension headers, and the protocol found
// past them.
OVTEST(qfx_audit_skb, ipv6_packets_skip_extension_headers_to_the_ports)
{
	struct sk_buff *skb = alloc_skb(160, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_reset_network_header(skb);
	auto *ip6 = static_cast<struct ipv6hdr *>(skb_put(skb, sizeof(struct ipv6hdr)));
	memset(ip6, 0, sizeof *ip6);
	ip6->version = 6;
	ip6->nexthdr = 0; // hop-by-hop options, 8 bytes
	ip6->saddr.s6_addr[15] = 1;
	ip6->daddr.s6_addr[15] = 2;
	u8 *opts = static_cast<u8 *>(skb_put(skb, 8));
	memset(opts, 0, 8);
	opts[0] = IPPROTO_UDP;
	auto *uh = static_cast<__be16 *>(skb_put(skb, 8));
	memset(uh, 0, 8);
	uh[0] = htons(53);
	uh[1] = htons(5353);
	struct qfx_network_audit net = {};
	struct common_audit_data ad = {};
	ad.type = QFX_AUDIT_DATA_NET;
	ad.u.net = &net;
	u8 proto = 0;
	EXPECT_EQ(ipv6_skb_to_auditdata(skb, &ad, &proto), 0);
	EXPECT_EQ(proto, IPPROTO_UDP);
	EXPECT_EQ(net.fam.v6.saddr[15], 1);
	EXPECT_EQ(net.fam.v6.daddr[15], 2);
	EXPECT_EQ(net.sport, htons(53));
	EXPECT_EQ(net.dport, htons(5353));
	// Cut short inside the UDP header: addresses and protocol, no ports.
	skb_trim(skb, sizeof(struct ipv6hdr) + 8 + 4);
	net = {};
	EXPECT_EQ(ipv6_skb_to_auditdata(skb, &ad, &proto), 0);
	EXPECT_EQ(net.fam.v6.saddr[15], 1);
	EXPECT_EQ(net.sport, 0);
	kfree_skb(skb);
}
