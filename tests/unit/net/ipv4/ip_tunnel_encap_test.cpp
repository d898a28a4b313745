// Secondary encapsulations of IP tunnels: their numbered slots taken and
// given back only by their holder, and an ICMP error about a UDP datagram
// no socket sent offered to them, with the quoted headers in place, the
// first that takes it ending the matter; the header operations of tunnel
// devices naming the inner protocol.
#include "ipv4_fixture.h"

#include <ovrin/ip_tunnels.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/icmp.h>

using namespace ipv4test;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

// What each handler saw and answers.
struct seen {
	int calls;
	u8 proto;
	__be16 dport;
	u32 info;
	int answer;
} handlers[2];

template <int I>
int err_handler(struct sk_buff *skb, u32 info)
{
	seen &s = handlers[I];
	s.calls++;
	s.proto = ip_hdr(skb)->protocol;
	s.dport = udp_hdr(skb)->dest;
	s.info = info;
	return s.answer;
}

constexpr struct ip_tunnel_encap_ops first = {nullptr, nullptr, err_handler<0>};
constexpr struct ip_tunnel_encap_ops second = {nullptr, nullptr, err_handler<1>};

// An ICMP port-unreachable from the peer quoting a UDP datagram we sent
// it (to port 4789), as the ICMP layer hands it on: the data at the
// quoted header, the transport header at the ICMP one.
struct sk_buff *unreachable(struct net_device *dev)
{
	struct sk_buff *skb = packet(dev, peer, self, 8 + 28, IPPROTO_ICMP);
	skb_set_transport_header(skb, 20);
	auto *icmph = icmp_hdr(skb);
	icmph->type = ICMP_DEST_UNREACH;
	icmph->code = ICMP_PORT_UNREACH;
	skb_pull(skb, 28);
	auto *iph = reinterpret_cast<struct iphdr *>(skb->data);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = self;
	iph->daddr = peer;
	iph->tot_len = htons(28);
	auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
	uh->source = htons(33000);
	uh->dest = htons(4789);
	uh->len = htons(8);
	return skb;
}

u64 in_errors(struct net *net)
{
	return static_cast<struct icmp_mib *>(net->mib.icmp_statistics)->mibs[ICMP_MIB_INERRORS];
}

} // namespace

OVTEST(ip_tunnel_encap, slots_belong_to_their_holder)
{
	EXPECT_EQ(ip_tunnel_encap_add_ops(&first, MAX_IPTUN_ENCAP_OPS), -ERANGE);
	EXPECT_EQ(ip_tunnel_encap_del_ops(&first, MAX_IPTUN_ENCAP_OPS), -ERANGE);
	ASSERT_EQ(ip_tunnel_encap_add_ops(&first, 2), 0);
	EXPECT_EQ(ip_tunnel_encap_add_ops(&second, 2), -1);
	EXPECT_EQ(ip_tunnel_encap_del_ops(&second, 2), -1);
	EXPECT_TRUE(iptun_encaps[2] == &first);
	EXPECT_EQ(ip_tunnel_encap_del_ops(&first, 2), 0);
	EXPECT_TRUE(iptun_encaps[2] == nullptr);
	EXPECT_EQ(ip_tunnel_encap_del_ops(&first, 2), -1);
	// The IPv6 table is its own.
	static constexpr struct ip6_tnl_encap_ops six = {nullptr, nullptr, nullptr};
	EXPECT_EQ(ip6_tnl_encap_add_ops(&six, 8), -ERANGE);
	ASSERT_EQ(ip6_tnl_encap_add_ops(&six, 2), 0);
	EXPECT_TRUE(iptun_encaps[2] == nullptr);
	EXPECT_EQ(ip6_tnl_encap_add_ops(&six, 2), -1);
	EXPECT_EQ(ip6_tnl_encap_del_ops(&six, 2), 0);
}

OVTEST(ip_tunnel_encap, an_error_no_socket_claims_goes_to_the_encapsulations)
{
	net_fixture f;
	ASSERT_TRUE(f.sim);
	udp_encap_enable();
	struct {
		const char *name;
		int answers[2];
		bool registered[2];
		int ret;
		int calls[2];
	} cases[] = {
		{"none registered", {0, 0}, {false, false}, -ENOENT, {0, 0}},
		{"the first takes it", {0, 0}, {true, true}, 0, {1, 0}},
		{"the first declines, the second takes it", {-ENOENT, 0}, {true, true}, 0, {1, 1}},
		{"both decline", {-ENOENT, -ENOENT}, {true, true}, -ENOENT, {1, 1}},
	};
	for (auto &c : cases) {
		t->context = c.name;
		for (int i = 0; i < 2; i++)
			handlers[i] = {0, 0, 0, 0, c.answers[i]};
		if (c.registered[0])
			ASSERT_EQ(ip_tunnel_encap_add_ops(&first, 1), 0);
		if (c.registered[1])
			ASSERT_EQ(ip_tunnel_encap_add_ops(&second, 5), 0);
		struct sk_buff *skb = unreachable(f.sim);
		const int transport = skb_transport_offset(skb);
		const u64 errors = in_errors(f.net());
		EXPECT_EQ(__udp4_lib_err(skb, 1400, &udp_table), c.ret);
		EXPECT_EQ(in_errors(f.net()) - errors, c.ret ? 1u : 0u);
		// The handlers saw the quoted headers; the packet's are back.
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(handlers[i].calls, c.calls[i]);
			if (handlers[i].calls) {
				EXPECT_EQ(handlers[i].proto, IPPROTO_UDP);
				EXPECT_EQ(ntohs(handlers[i].dport), 4789);
				EXPECT_EQ(handlers[i].info, 1400u);
			}
		}
		EXPECT_EQ(skb_transport_offset(skb), transport);
		kfree_skb(skb);
		if (c.registered[0])
			EXPECT_EQ(ip_tunnel_encap_del_ops(&first, 1), 0);
		if (c.registered[1])
			EXPECT_EQ(ip_tunnel_encap_del_ops(&second, 5), 0);
	}
	udp_encap_disable();
}

OVTEST(ip_tunnel_encap, tunnel_devices_name_the_inner_protocol)
{
	struct {
		const char *name;
		u8 version;
		unsigned int len;
		__be16 proto;
	} cases[] = {
		{"IPv4", 4, 20, htons(ETH_P_IP)}, {"IPv4 cut short", 4, 19, 0}, {"IPv6", 6, 40, htons(ETH_P_IPV6)},
		{"IPv6 cut short", 6, 39, 0},	  {"neither", 5, 40, 0},
	};
	for (auto &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		ASSERT_TRUE(skb);
		skb_reserve(skb, 16);
		u8 *p = static_cast<u8 *>(skb_put(skb, c.len));
		memset(p, 0, c.len);
		p[0] = u8(c.version << 4 | 5);
		skb_reset_network_header(skb);
		EXPECT_EQ(ip_tunnel_header_ops.parse_protocol(skb), c.proto);
		kfree_skb(skb);
	}
}
