// ESP in UDP: what an encapsulation socket keeps as its own (IKE, short
// datagrams), swallows (NAT keep-alives) or hands to ESP input with the
// UDP header and, for the older framing, the zero marker stripped.
#include "../ipv4/udp_fixture.h"

#include <ovrin/xfrm.h>

using namespace udptest;

namespace {

// What the ESP handler saw: the packet's first bytes, its IPv4 total
// length and the framing.
struct {
	int calls;
	u8 first;
	unsigned int tot_len;
	int encap_type;
} esp_seen;

int esp_input(struct sk_buff *skb, int nexthdr, __be32, int encap_type)
{
	esp_seen.calls++;
	esp_seen.first = skb->data[0];
	esp_seen.tot_len = ntohs(ip_hdr(skb)->tot_len);
	esp_seen.encap_type = nexthdr == IPPROTO_ESP ? encap_type : -1;
	kfree_skb(skb);
	return 0;
}

int declines(struct sk_buff *)
{
	return -EINVAL;
}

int nothing(struct sk_buff *, int)
{
	return 0;
}

int no_error(struct sk_buff *, u32)
{
	return -ENOENT;
}

constinit struct xfrm4_protocol esp_handler = {
	.handler = declines, .input_handler = esp_input, .cb_handler = nothing, .err_handler = no_error, .priority = 7};

} // namespace

OVTEST(xfrm4_udp_encap, framings)
{
	static const struct {
		const char *what;
		int encap;
		unsigned int payload;
		unsigned int zeros; // leading zero bytes
		u8 first;	    // the byte after them
		int verdict;	    // 0 swallowed, 1 the socket's, 2 to ESP
		unsigned int stripped;
	} cases[] = {
		{"keep-alive", UDP_ENCAP_ESPINUDP, 1, 0, 0xff, 0, 0},
		{"one other byte", UDP_ENCAP_ESPINUDP, 1, 0, 0x01, 1, 0},
		{"IKE behind a zero marker", UDP_ENCAP_ESPINUDP, 20, 4, 0x01, 1, 0},
		{"nine bytes of ESP", UDP_ENCAP_ESPINUDP, 9, 0, 0x01, 2, 8},
		{"eight bytes are too few for ESP", UDP_ENCAP_ESPINUDP, 8, 0, 0x01, 1, 0},
		{"old framing: keep-alive", UDP_ENCAP_ESPINUDP_NON_IKE, 1, 0, 0xff, 0, 0},
		{"old framing: ESP behind eight zeros", UDP_ENCAP_ESPINUDP_NON_IKE, 17, 8, 0x01, 2, 16},
		{"old framing: exactly sixteen bytes", UDP_ENCAP_ESPINUDP_NON_IKE, 16, 8, 0x01, 1, 0},
		{"old framing: no marker", UDP_ENCAP_ESPINUDP_NON_IKE, 20, 0, 0x01, 1, 0},
	};
	ASSERT_EQ(xfrm4_protocol_register(&esp_handler, IPPROTO_ESP), 0);
	for (const auto &c : cases) {
		t->context = c.what;
		net_fixture f;
		usock s(f.net());
		ASSERT_EQ(s.bind(0, 4500), 0);
		ASSERT_EQ(s.setopt(SOL_UDP, UDP_ENCAP, c.encap), 0);
		dgram d;
		d.dport = 4500;
		d.payload = c.payload;
		d.zero_csum = true;
		struct sk_buff *skb = udp_packet(f.sim, d);
		u8 *p = skb->data + sizeof(struct iphdr) + sizeof(struct udphdr);
		memset(p, 0, c.zeros);
		p[c.zeros] = c.first;
		const unsigned int tot_len = ntohs(ip_hdr(skb)->tot_len);
		esp_seen = {};
		ip_rcv(skb, f.sim, nullptr, f.sim);
		u8 buf[64];
		const int got = s.recv(buf, sizeof buf);
		EXPECT_EQ(got, c.verdict == 1 ? int(c.payload) : -EAGAIN);
		EXPECT_EQ(esp_seen.calls, c.verdict == 2 ? 1 : 0);
		if (c.verdict == 2) {
			EXPECT_EQ(esp_seen.first, c.first);
			EXPECT_EQ(esp_seen.tot_len, tot_len - c.stripped);
			EXPECT_EQ(esp_seen.encap_type, c.encap);
		}
	}
	t->context = nullptr;
	EXPECT_EQ(xfrm4_protocol_deregister(&esp_handler, IPPROTO_ESP), 0);
}
