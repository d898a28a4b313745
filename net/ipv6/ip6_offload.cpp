// IPv6 segmentation and receive merging for the device core, kept
// although IPv6 itself is a module: the IPv6 header's step of both
// (extension headers stepped over, payload lengths and fragment fields
// redone per segment, held packets matched on version, flow label,
// addresses, next header and hop limit), the IPv6-in-IPv4, IPv6-in-IPv6
// and IPv4-in-IPv6 tunnel variants (one tunnel level), TCP over IPv6,
// and the markers of the routing and destination-options headers.
#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/if_ether.h>

namespace {

struct sk_buff *gso_error(int err)
{
	return static_cast<struct sk_buff *>(ERR_PTR(err));
}

unsigned int ipv6_optlen(const struct ipv6_opt_hdr *h)
{
	return (h->hdrlen + 1u) << 3;
}

// Steps the data over the extension headers starting with proto (a
// hop-by-hop header always, others while their record marks them), as
// far as they are readable; the protocol reached.
int ipv6_gso_pull_exthdrs(struct sk_buff *skb, int proto)
{
	for (;;) {
		if (proto != NEXTHDR_HOP) {
			const struct net_offload *ops = READ_ONCE(inet6_offloads[proto]);
			if (!ops || !(ops->flags & INET6_PROTO_GSO_EXTHDR))
				break;
		}
		if (unlikely(!pskb_may_pull(skb, 8)))
			break;
		const unsigned int len = ipv6_optlen(reinterpret_cast<const struct ipv6_opt_hdr *>(skb->data));
		if (unlikely(!pskb_may_pull(skb, len)))
			break;
		proto = reinterpret_cast<const struct ipv6_opt_hdr *>(skb->data)->nexthdr;
		__skb_pull(skb, len);
	}
	return proto;
}

// The transport's merge callback, or flush when merging nests too deep.
struct sk_buff *gro_transport(const struct net_offload *ops, struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	if (++cb->recursion_counter == GRO_RECURSION_LIMIT) {
		cb->flush = 1;
		return nullptr;
	}
	return ops->callbacks.gro_receive(head, skb);
}

// The first word of the header without its traffic class: version and
// flow label.
constexpr u32 IPV6_FLOW_MATCH = 0xF00FFFFF;

} // namespace

extern "C" {

struct sk_buff *ipv6_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	skb_reset_network_header(skb);
	const int nhoff = int(skb_network_header(skb) - skb_mac_header(skb));
	if (unlikely(!pskb_may_pull(skb, sizeof(struct ipv6hdr))))
		return gso_error(-EINVAL);
	const bool encap = SKB_GSO_CB(skb)->encap_level > 0;
	if (encap)
		features &= skb->dev->hw_enc_features;
	SKB_GSO_CB(skb)->encap_level += int(sizeof(struct ipv6hdr));
	const struct ipv6hdr *ipv6h = ipv6_hdr(skb);
	__skb_pull(skb, sizeof(*ipv6h));
	const int proto = ipv6_gso_pull_exthdrs(skb, ipv6h->nexthdr);
	const unsigned int gso_type = skb_shinfo(skb)->gso_type;
	bool udpfrag;
	if (skb->encapsulation && (gso_type & (SKB_GSO_IPXIP4 | SKB_GSO_IPXIP6)))
		udpfrag = proto == IPPROTO_UDP && encap && (gso_type & SKB_GSO_UDP);
	else
		udpfrag = proto == IPPROTO_UDP && !skb->encapsulation && (gso_type & SKB_GSO_UDP);
	const struct net_offload *ops = READ_ONCE(inet6_offloads[proto]);
	if (!ops || !ops->callbacks.gso_segment)
		return gso_error(-EPROTONOSUPPORT);
	skb_reset_transport_header(skb);
	struct sk_buff *segs = ops->callbacks.gso_segment(skb, features);
	if (!segs)
		skb->network_header = u16(skb->mac_header + nhoff);
	if (IS_ERR_OR_NULL(segs))
		return segs;
	unsigned int offset = 0;
	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		auto *h = reinterpret_cast<struct ipv6hdr *>(skb_mac_header(seg) + nhoff);
		// Segments here are whole packets: no partial segmentation is
		// offered to devices on this build.
		const unsigned int payload_len = seg->len - unsigned(nhoff) - sizeof(*h);
		h->payload_len = htons(u16(payload_len));
		seg->network_header = u16(reinterpret_cast<u8 *>(h) - seg->head);
		skb_reset_mac_len(seg);
		if (udpfrag) {
			u8 *prevhdr;
			const int fptr_off = ip6_find_1stfragopt(seg, &prevhdr);
			if (fptr_off < 0) {
				kfree_skb_list(segs);
				return gso_error(fptr_off);
			}
			auto *fptr = reinterpret_cast<struct frag_hdr *>(skb_network_header(seg) + fptr_off);
			fptr->frag_off = htons(u16(offset));
			if (seg->next)
				fptr->frag_off |= htons(IP6_MF);
			offset += payload_len - sizeof(struct frag_hdr);
		}
		if (encap) {
			seg->inner_mac_header = seg->mac_header;
			seg->inner_network_header = seg->network_header;
			seg->inner_transport_header = seg->transport_header;
		}
	}
	return segs;
}

struct sk_buff *ipv6_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	u16 flush = 1;
	unsigned int off = skb_gro_offset(skb);
	u8 *base = static_cast<u8 *>(skb_gro_header(skb, off + sizeof(struct ipv6hdr)));
	if (unlikely(!base)) {
		cb->flush |= flush;
		return nullptr;
	}
	const struct ipv6hdr *iph = reinterpret_cast<const struct ipv6hdr *>(base + off);
	skb_set_network_header(skb, int(off));
	skb_gro_pull(skb, sizeof(*iph));
	skb_set_transport_header(skb, int(skb_gro_offset(skb)));
	flush += u16(ntohs(iph->payload_len) != skb_gro_len(skb));
	int proto = iph->nexthdr;
	const struct net_offload *ops = READ_ONCE(inet6_offloads[proto]);
	if (!ops || !ops->callbacks.gro_receive) {
		// Extension headers: stepped over in the linear part, the data
		// put back where it was.
		const unsigned int gro_off = skb_gro_offset(skb);
		if (!pskb_pull(skb, gro_off)) {
			cb->flush |= flush;
			return nullptr;
		}
		proto = ipv6_gso_pull_exthdrs(skb, proto);
		skb_gro_pull(skb, unsigned(-skb_transport_offset(skb)));
		skb_reset_transport_header(skb);
		__skb_push(skb, skb_gro_offset(skb));
		ops = READ_ONCE(inet6_offloads[proto]);
		if (!ops || !ops->callbacks.gro_receive) {
			cb->flush |= flush;
			return nullptr;
		}
		iph = ipv6_hdr(skb);
	}
	cb->proto = u16(proto);
	flush--;
	const unsigned int nlen = unsigned(skb_transport_header(skb) - skb_network_header(skb));
	off = unsigned(skb_network_offset(skb));
	const u32 first_word = *reinterpret_cast<const u32 *>(iph);
	for (struct sk_buff *p = head; p; p = p->next) {
		struct napi_gro_cb *pcb = NAPI_GRO_CB(p);
		if (!pcb->same_flow)
			continue;
		const auto *iph2 = reinterpret_cast<const struct ipv6hdr *>(p->data + off);
		const u32 first_word2 = *reinterpret_cast<const u32 *>(iph2);
		// Version and flow label, addresses, next header and hop
		// limit, and any extension headers.
		if (((first_word ^ first_word2) & htonl(IPV6_FLOW_MATCH)) ||
		    memcmp(&iph->saddr, &iph2->saddr, 2 * sizeof(struct in6_addr)) ||
		    memcmp(&iph->nexthdr, &iph2->nexthdr, 2) ||
		    (nlen > sizeof(struct ipv6hdr) && memcmp(iph + 1, iph2 + 1, nlen - sizeof(struct ipv6hdr)))) {
			pcb->same_flow = 0;
			continue;
		}
		// A changed traffic class ends the held packet.
		pcb->flush |= u16(!!((first_word ^ first_word2) & htonl(0x0FF00000)));
		pcb->flush |= flush;
		if (cb->is_atomic)
			pcb->flush_id = 0;
	}
	cb->is_atomic = 1;
	cb->flush |= flush;
	// The running sum is of what lies beyond the headers.
	if (skb->ip_summed != CHECKSUM_UNNECESSARY && (cb->csum_valid || skb->ip_summed == CHECKSUM_COMPLETE))
		cb->csum = csum_sub(cb->csum, csum_partial(iph, int(nlen), 0));
	struct sk_buff *pp = gro_transport(ops, head, skb);
	if (pp != ERR_PTR(-EINPROGRESS))
		cb->flush |= flush;
	return pp;
}

int ipv6_gro_complete(struct sk_buff *skb, int nhoff)
{
	auto *iph = reinterpret_cast<struct ipv6hdr *>(skb->data + nhoff);
	if (skb->encapsulation) {
		skb->inner_protocol = htons(ETH_P_IPV6);
		skb->inner_protocol_type = 0; // an Ethernet type
		skb->inner_network_header = u16(reinterpret_cast<u8 *>(iph) - skb->head);
	}
	iph->payload_len = htons(u16(skb->len - unsigned(nhoff) - sizeof(*iph)));
	// The extension headers merging stepped over.
	int proto = iph->nexthdr;
	unsigned int hlen = 0;
	const struct net_offload *ops;
	for (;;) {
		ops = READ_ONCE(inet6_offloads[proto]);
		if (proto != NEXTHDR_HOP && (!ops || !(ops->flags & INET6_PROTO_GSO_EXTHDR)))
			break;
		const auto *opt =
			reinterpret_cast<const struct ipv6_opt_hdr *>(reinterpret_cast<const u8 *>(iph + 1) + hlen);
		hlen += ipv6_optlen(opt);
		proto = opt->nexthdr;
	}
	if (WARN_ON(!ops || !ops->callbacks.gro_complete))
		return -ENOSYS;
	return ops->callbacks.gro_complete(skb, nhoff + int(sizeof(*iph) + hlen));
}

struct sk_buff *sit_ip6ip6_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	// One tunnel level only.
	if (NAPI_GRO_CB(skb)->encap_mark) {
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	NAPI_GRO_CB(skb)->encap_mark = 1;
	return ipv6_gro_receive(head, skb);
}

struct sk_buff *ip4ip6_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	if (NAPI_GRO_CB(skb)->encap_mark) {
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	NAPI_GRO_CB(skb)->encap_mark = 1;
	return inet_gro_receive(head, skb);
}

int sit_gro_complete(struct sk_buff *skb, int nhoff)
{
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type |= SKB_GSO_IPXIP4;
	return ipv6_gro_complete(skb, nhoff);
}

int ip6ip6_gro_complete(struct sk_buff *skb, int nhoff)
{
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type |= SKB_GSO_IPXIP6;
	return ipv6_gro_complete(skb, nhoff);
}

int ip4ip6_gro_complete(struct sk_buff *skb, int nhoff)
{
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type |= SKB_GSO_IPXIP6;
	return inet_gro_complete(skb, nhoff);
}

struct sk_buff *sit_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_IPXIP4))
		return gso_error(-EINVAL);
	return ipv6_gso_segment(skb, features);
}

struct sk_buff *ip6ip6_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_IPXIP6))
		return gso_error(-EINVAL);
	return ipv6_gso_segment(skb, features);
}

struct sk_buff *ip4ip6_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_IPXIP6))
		return gso_error(-EINVAL);
	return inet_gso_segment(skb, features);
}

struct sk_buff *tcp6_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	if (!cb->flush) {
		const struct ipv6hdr *iph = ipv6_hdr(skb);
		const __wsum psum =
			__csum_ipv6_magic(&iph->saddr, &iph->daddr, htonl(skb_gro_len(skb)), htonl(IPPROTO_TCP), 0);
		if (cb->csum_cnt) {
			cb->csum_cnt--;
		} else if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, cb->csum))) {
			cb->csum_valid = 1;
		} else {
			cb->csum = psum;
			if (__skb_gro_checksum_complete(skb)) {
				cb->flush = 1;
				return nullptr;
			}
		}
		// Known good from here on: later layers take the packet's sum
		// as that of the pseudo-header.
		if (!cb->csum_cnt && !cb->csum_valid) {
			cb->csum = ~psum;
			cb->csum_valid = 1;
		}
	}
	return tcp_gro_receive(head, skb);
}

int tcp6_gro_complete(struct sk_buff *skb, int thoff)
{
	const struct ipv6hdr *iph = ipv6_hdr(skb);
	auto *th = reinterpret_cast<struct tcphdr *>(skb->data + thoff);
	th->check = __sum16(~csum_fold(
		__csum_ipv6_magic(&iph->saddr, &iph->daddr, htonl(skb->len - unsigned(thoff)), htonl(IPPROTO_TCP), 0)));
	skb_shinfo(skb)->gso_type |= SKB_GSO_TCPV6;
	return tcp_gro_complete(skb);
}

struct sk_buff *tcp6_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_TCPV6) || !pskb_may_pull(skb, sizeof(struct tcphdr)))
		return gso_error(-EINVAL);
	if (unlikely(skb->ip_summed != CHECKSUM_PARTIAL)) {
		const struct ipv6hdr *iph = ipv6_hdr(skb);
		struct tcphdr *th = tcp_hdr(skb);
		th->check = 0;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct tcphdr, check);
		th->check = __sum16(~csum_fold(
			__csum_ipv6_magic(&iph->saddr, &iph->daddr, htonl(skb->len), htonl(IPPROTO_TCP), 0)));
	}
	return tcp_gso_segment(skb, features);
}

} // extern "C"

namespace {

constinit const struct net_offload sit_offload = {
	.callbacks = {.gso_segment = sit_gso_segment,
		      .gro_receive = sit_ip6ip6_gro_receive,
		      .gro_complete = sit_gro_complete},
};
constinit const struct net_offload ip6ip6_offload = {
	.callbacks = {.gso_segment = ip6ip6_gso_segment,
		      .gro_receive = sit_ip6ip6_gro_receive,
		      .gro_complete = ip6ip6_gro_complete},
};
constinit const struct net_offload ip4ip6_offload = {
	.callbacks = {.gso_segment = ip4ip6_gso_segment,
		      .gro_receive = ip4ip6_gro_receive,
		      .gro_complete = ip4ip6_gro_complete},
};
constinit const struct net_offload tcpv6_offload = {
	.callbacks = {.gso_segment = tcp6_gso_segment,
		      .gro_receive = tcp6_gro_receive,
		      .gro_complete = tcp6_gro_complete},
};
constinit const struct net_offload rthdr_offload = {.flags = INET6_PROTO_GSO_EXTHDR};
constinit const struct net_offload dstopt_offload = {.flags = INET6_PROTO_GSO_EXTHDR};

// Writable for the device core's list; filled at start-up so that it
// costs no initialised data.
constinit struct packet_offload ipv6_packet_offload;

__cold int tcpv6_offload_init(void)
{
	return inet6_add_offload(&tcpv6_offload, IPPROTO_TCP);
}

__cold int ipv6_exthdrs_offload_init(void)
{
	int ret = inet6_add_offload(&rthdr_offload, NEXTHDR_ROUTING);
	if (ret)
		return ret;
	ret = inet6_add_offload(&dstopt_offload, NEXTHDR_DEST);
	if (ret)
		inet6_del_offload(&rthdr_offload, NEXTHDR_ROUTING);
	return ret;
}

} // namespace

extern "C" __cold int ipv6_offload_init(void)
{
	if (tcpv6_offload_init() < 0)
		pr_crit("%s: Cannot add TCP protocol offload\n", "ipv6_offload_init");
	if (ipv6_exthdrs_offload_init() < 0)
		pr_crit("%s: Cannot add EXTHDRS protocol offload\n", "ipv6_offload_init");
	ipv6_packet_offload.type = htons(ETH_P_IPV6);
	ipv6_packet_offload.priority = 0;
	ipv6_packet_offload.callbacks.gso_segment = ipv6_gso_segment;
	ipv6_packet_offload.callbacks.gro_receive = ipv6_gro_receive;
	ipv6_packet_offload.callbacks.gro_complete = ipv6_gro_complete;
	dev_add_offload(&ipv6_packet_offload);
	inet_add_offload(&sit_offload, IPPROTO_IPV6);
	inet6_add_offload(&ip6ip6_offload, IPPROTO_IPV6);
	inet6_add_offload(&ip4ip6_offload, IPPROTO_IPIP);
	return 0;
}

fs_initcall(ipv6_offload_init);
