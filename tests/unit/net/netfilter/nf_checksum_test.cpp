// Transport checksums for hook users over UDP packets of both families:
// correct, corrupted, the device's sum trusted only where it may be, a
// packet already verified, a partial check covering the first bytes, and
// families without a pseudo-header.
#include <ovrin/checksum.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netfilter.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/udp.h>

#include "ovtest.h"

namespace {

constexpr unsigned int PAYLOAD = 24;
// The bytes a partial check covers: the UDP header and 4 more.
constexpr unsigned int COVERED = 12;

// The transport part's pseudo-header sum plus its first n bytes.
__wsum pseudo_and(struct sk_buff *skb, unsigned int dataoff, unsigned int n, bool v6)
{
	__wsum body = csum_partial(skb->data + dataoff, int(n), 0);
	u32 len = skb->len - dataoff;
	if (v6) {
		const struct ipv6hdr *h = ipv6_hdr(skb);
		return __csum_ipv6_magic(&h->saddr, &h->daddr, cpu_to_be32(len), cpu_to_be32(IPPROTO_UDP), body);
	}
	// The IPv4 pseudo-header: addresses, zero and protocol, length.
	const struct iphdr *h = ip_hdr(skb);
	struct {
		__be32 s, d;
		u8 zero, proto;
		__be16 len;
	} ph = {h->saddr, h->daddr, 0, IPPROTO_UDP, cpu_to_be16(u16(len))};
	return csum_partial(&ph, sizeof ph, body);
}

// A UDP packet of the family whose checksum covers covered bytes of the
// transport part (all: 0).
struct sk_buff *udp_packet(bool v6, unsigned int covered = 0)
{
	unsigned int nh = v6 ? sizeof(struct ipv6hdr) : sizeof(struct iphdr);
	unsigned int total = nh + sizeof(struct udphdr) + PAYLOAD;
	struct sk_buff *skb = alloc_skb(total + 32, GFP_KERNEL);
	u8 *p = static_cast<u8 *>(skb_put(skb, total));
	memset(p, 0, total);
	skb_reset_network_header(skb);
	for (unsigned int i = 0; i < PAYLOAD; i++)
		p[nh + sizeof(struct udphdr) + i] = u8(i * 7 + 1);
	if (v6) {
		auto *h = reinterpret_cast<struct ipv6hdr *>(p);
		h->version = 6;
		h->payload_len = cpu_to_be16(u16(total - nh));
		h->nexthdr = IPPROTO_UDP;
		h->saddr.s6_addr[15] = 1;
		h->daddr.s6_addr[15] = 2;
		h->daddr.s6_addr[0] = 0x20;
	} else {
		auto *h = reinterpret_cast<struct iphdr *>(p);
		h->version = 4;
		h->ihl = 5;
		h->tot_len = cpu_to_be16(u16(total));
		h->ttl = 64;
		h->protocol = IPPROTO_UDP;
		h->saddr = cpu_to_be32(0x0a000001);
		h->daddr = cpu_to_be32(0x0a000002);
		ip_send_check(h);
	}
	auto *uh = reinterpret_cast<struct udphdr *>(p + nh);
	uh->source = cpu_to_be16(1000);
	uh->dest = cpu_to_be16(2000);
	uh->len = cpu_to_be16(u16(sizeof(struct udphdr) + PAYLOAD));
	uh->check = csum_fold(pseudo_and(skb, nh, covered ? covered : total - nh, v6));
	skb->ip_summed = CHECKSUM_NONE;
	return skb;
}

} // namespace

OVTEST(nf_checksum, transport_sums_by_family_and_by_what_is_known)
{
	enum how { none, device_sum, verified };
	const struct {
		const char *name;
		bool v6;
		how summed;
		unsigned int hook;
		bool corrupt;
		unsigned short family;
		bool bad;
	} rows[] = {
		{"ipv4 good", false, none, NF_INET_LOCAL_IN, false, AF_INET, false},
		{"ipv4 corrupted", false, none, NF_INET_LOCAL_IN, true, AF_INET, true},
		{"ipv4 device sum at local in", false, device_sum, NF_INET_LOCAL_IN, true, AF_INET, true},
		{"ipv4 good device sum", false, device_sum, NF_INET_PRE_ROUTING, false, AF_INET, false},
		{"ipv4 device sum at local out", false, device_sum, NF_INET_LOCAL_OUT, true, AF_INET, false},
		{"ipv4 verified", false, verified, NF_INET_LOCAL_IN, true, AF_INET, false},
		{"ipv6 good", true, none, NF_INET_LOCAL_IN, false, AF_INET6, false},
		{"ipv6 corrupted", true, none, NF_INET_LOCAL_IN, true, AF_INET6, true},
		{"ipv6 good device sum", true, device_sum, NF_INET_LOCAL_IN, false, AF_INET6, false},
		{"ipv6 corrupted device sum", true, device_sum, NF_INET_LOCAL_IN, true, AF_INET6, true},
		{"another family", false, none, NF_INET_LOCAL_IN, true, AF_UNIX, false},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		struct sk_buff *skb = udp_packet(row.v6);
		unsigned int dataoff = row.v6 ? sizeof(struct ipv6hdr) : sizeof(struct iphdr);
		if (row.corrupt)
			skb->data[skb->len - 1] ^= 0x40;
		if (row.summed == device_sum) {
			skb->ip_summed = CHECKSUM_COMPLETE;
			skb->csum = csum_partial(skb->data, int(skb->len), 0);
		} else if (row.summed == verified) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
		}
		EXPECT_EQ(nf_checksum(skb, row.hook, dataoff, IPPROTO_UDP, row.family) != 0, row.bad);
		// A good device sum marks the packet verified.
		if (row.summed == device_sum && !row.corrupt && !row.bad)
			EXPECT_EQ(int(skb->ip_summed), CHECKSUM_UNNECESSARY);
		kfree_skb(skb);
	}
}

OVTEST(nf_checksum, a_partial_check_covers_only_its_bytes)
{
	const bool families[] = {false, true};
	for (bool v6 : families) {
		t->context = v6 ? "ipv6" : "ipv4";
		unsigned short family = v6 ? AF_INET6 : AF_INET;
		unsigned int dataoff = v6 ? sizeof(struct ipv6hdr) : sizeof(struct iphdr);
		struct sk_buff *skb = udp_packet(v6, COVERED);
		// A byte past the covered ones changes nothing.
		skb->data[skb->len - 1] ^= 0x40;
		EXPECT_EQ(nf_checksum_partial(skb, NF_INET_LOCAL_IN, dataoff, COVERED, IPPROTO_UDP, family), 0);
		skb->data[dataoff + COVERED - 1] ^= 0x40;
		EXPECT_TRUE(nf_checksum_partial(skb, NF_INET_LOCAL_IN, dataoff, COVERED, IPPROTO_UDP, family) != 0);
		kfree_skb(skb);
	}
}
