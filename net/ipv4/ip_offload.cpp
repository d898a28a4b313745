// IPv4 segmentation and receive merging for the device core: the network
// layer's step of both.  Segmentation strips the IPv4 header, lets the
// transport cut the packet and gives every piece its own header again
// (identification, length, fragment fields and checksum); merging checks
// a received header against the held packets of the flow and hands the
// packet to the transport's callbacks.  IPv4-in-IPv4 packets go through
// the same steps once more for their inner header.
#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/if_ether.h>

namespace {

struct sk_buff *gso_error(int err)
{
	return static_cast<struct sk_buff *>(ERR_PTR(err));
}

// Replaces a 16-bit word a folded checksum covers.
void check_replace2(__sum16 *check, __be16 from, __be16 to)
{
	*check = csum_fold(csum_add(csum_sub(~csum_unfold(*check), __wsum(from)), __wsum(to)));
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

} // namespace

extern "C" {

struct sk_buff *inet_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	const u16 entry_network_header = skb->network_header;
	skb_reset_network_header(skb);
	const int nhoff = int(skb_network_header(skb) - skb_mac_header(skb));
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return gso_error(-EINVAL);
	const struct iphdr *iph = ip_hdr(skb);
	const unsigned int ihl = iph->ihl * 4u;
	if (ihl < sizeof(struct iphdr) || !pskb_may_pull(skb, ihl))
		return gso_error(-EINVAL);
	iph = ip_hdr(skb);
	u16 id = ntohs(iph->id);
	const u8 proto = iph->protocol;
	const bool df = iph->frag_off & htons(IP_DF);
	__skb_pull(skb, ihl);
	// An inner header: what the device offers for inner packets only.
	const bool encap = SKB_GSO_CB(skb)->encap_level > 0;
	if (encap)
		features &= skb->dev->hw_enc_features;
	SKB_GSO_CB(skb)->encap_level += int(ihl);
	skb_reset_transport_header(skb);
	bool udpfrag = false, fixedid = false;
	if (!skb->encapsulation || encap) {
		udpfrag = skb_shinfo(skb)->gso_type & SKB_GSO_UDP;
		fixedid = skb_shinfo(skb)->gso_type & SKB_GSO_TCP_FIXEDID;
		if (fixedid && !df)
			return gso_error(-EINVAL);
	}
	struct sk_buff *segs = gso_error(-EPROTONOSUPPORT);
	const struct net_offload *ops = READ_ONCE(inet_offloads[proto]);
	if (ops && ops->callbacks.gso_segment)
		segs = ops->callbacks.gso_segment(skb, features);
	if (!segs) {
		skb->network_header = entry_network_header;
		return nullptr;
	}
	if (IS_ERR(segs))
		return segs;
	unsigned int offset = 0;
	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		auto *h = reinterpret_cast<struct iphdr *>(skb_mac_header(seg) + nhoff);
		if (udpfrag) {
			// Fragments of one datagram: same id, offsets in 8-byte
			// units, more-fragments on all but the last.
			h->id = htons(id);
			h->frag_off = htons(u16(offset >> 3));
			if (seg->next)
				h->frag_off |= htons(IP_MF);
			offset += seg->len - unsigned(nhoff) - ihl;
			h->tot_len = htons(u16(seg->len - unsigned(nhoff)));
		} else if (skb_is_gso(seg)) {
			// Still several segments for the device to cut: the ids
			// of all of them are taken.
			if (!fixedid) {
				h->id = htons(id);
				id = u16(id + skb_shinfo(seg)->gso_segs);
			}
			h->tot_len = htons(u16(seg->len - unsigned(nhoff)));
		} else {
			if (!fixedid)
				h->id = htons(id++);
			h->tot_len = htons(u16(seg->len - unsigned(nhoff)));
		}
		ip_send_check(h);
		if (encap) {
			seg->inner_mac_header = seg->mac_header;
			seg->inner_network_header = u16(reinterpret_cast<u8 *>(h) - seg->head);
			seg->inner_transport_header = seg->transport_header;
		}
		seg->network_header = u16(reinterpret_cast<u8 *>(h) - seg->head);
		skb_reset_mac_len(seg);
	}
	return segs;
}

struct sk_buff *inet_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	const unsigned int off = skb_gro_offset(skb);
	struct sk_buff *pp = nullptr;
	u16 flush = 1;
	u8 *base = static_cast<u8 *>(skb_gro_header(skb, off + sizeof(struct iphdr)));
	if (unlikely(!base)) {
		cb->flush |= flush;
		return nullptr;
	}
	const auto *iph = reinterpret_cast<const struct iphdr *>(base + off);
	const struct net_offload *ops = READ_ONCE(inet_offloads[iph->protocol]);
	// Options, fragments and broken headers go up as they are.
	if (!ops || !ops->callbacks.gro_receive || *reinterpret_cast<const u8 *>(iph) != 0x45 || ip_is_fragment(iph) ||
	    unlikely(ip_fast_csum(iph, 5))) {
		cb->flush |= flush;
		return nullptr;
	}
	flush = u16((ntohs(iph->tot_len) != skb_gro_len(skb)) | (ntohs(iph->frag_off) & ~IP_DF));
	const u16 id = ntohs(iph->id);
	for (struct sk_buff *p = head; p; p = p->next) {
		struct napi_gro_cb *pcb = NAPI_GRO_CB(p);
		if (!pcb->same_flow)
			continue;
		const auto *iph2 = reinterpret_cast<const struct iphdr *>(p->data + off);
		if (iph->protocol != iph2->protocol || iph->saddr != iph2->saddr || iph->daddr != iph2->daddr) {
			pcb->same_flow = 0;
			continue;
		}
		// Everything but length, id and checksum must match: a change
		// sends the held one up.
		pcb->flush |= u16((iph->ttl ^ iph2->ttl) | (iph->tos ^ iph2->tos) |
				  ((iph->frag_off ^ iph2->frag_off) & htons(IP_DF)));
		pcb->flush |= flush;
		// Ids step by one per merged segment, unless the held one is
		// atomic and this one has DF (then they may stay put).
		u16 flush_id = u16(id - ntohs(iph2->id));
		if (!pcb->is_atomic || !(iph->frag_off & htons(IP_DF)))
			flush_id = (flush_id ^ pcb->count) ? 0xFFFF : 0;
		if (cb->is_atomic)
			pcb->flush_id = flush_id;
		else
			pcb->flush_id |= flush_id;
	}
	cb->is_atomic = !!(iph->frag_off & htons(IP_DF));
	cb->flush |= flush;
	skb_set_network_header(skb, int(off));
	// The header sums to zero: pulling it leaves the packet's sum as is.
	skb_gro_pull(skb, sizeof(struct iphdr));
	skb_set_transport_header(skb, int(skb_gro_offset(skb)));
	pp = gro_transport(ops, head, skb);
	if (pp != ERR_PTR(-EINPROGRESS))
		cb->flush |= flush;
	return pp;
}

int inet_gro_complete(struct sk_buff *skb, int nhoff)
{
	auto *iph = reinterpret_cast<struct iphdr *>(skb->data + nhoff);
	const __be16 newlen = htons(u16(skb->len - unsigned(nhoff)));
	if (skb->encapsulation) {
		skb->inner_protocol = htons(ETH_P_IP);
		skb->inner_protocol_type = 0; // an Ethernet type
		skb->inner_network_header = u16(reinterpret_cast<u8 *>(iph) - skb->head);
	}
	check_replace2(&iph->check, iph->tot_len, newlen);
	iph->tot_len = newlen;
	const struct net_offload *ops = READ_ONCE(inet_offloads[iph->protocol]);
	if (WARN_ON(!ops || !ops->callbacks.gro_complete))
		return -ENOSYS;
	return ops->callbacks.gro_complete(skb, nhoff + int(sizeof(*iph)));
}

struct sk_buff *ipip_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_IPXIP4))
		return gso_error(-EINVAL);
	return inet_gso_segment(skb, features);
}

struct sk_buff *ipip_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	// One tunnel level only.
	if (NAPI_GRO_CB(skb)->encap_mark) {
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	NAPI_GRO_CB(skb)->encap_mark = 1;
	return inet_gro_receive(head, skb);
}

int ipip_gro_complete(struct sk_buff *skb, int nhoff)
{
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type |= SKB_GSO_IPXIP4;
	return inet_gro_complete(skb, nhoff);
}

} // extern "C"

namespace {

constinit const struct net_offload ipip_offload = {
	.callbacks =
		{
			.gso_segment = ipip_gso_segment,
			.gro_receive = ipip_gro_receive,
			.gro_complete = ipip_gro_complete,
		},
};

// Writable for the device core's list; filled at start-up so that it
// costs no initialised data.
constinit struct packet_offload ip_packet_offload;

} // namespace

extern "C" int ipv4_offload_init(void)
{
	if (udpv4_offload_init() < 0)
		pr_crit("IPv4: %s: Cannot add UDP protocol offload\n", "ipv4_offload_init");
	if (tcpv4_offload_init() < 0)
		pr_crit("IPv4: %s: Cannot add TCP protocol offload\n", "ipv4_offload_init");
	if (inet_add_offload(&ipip_offload, IPPROTO_IPIP) < 0)
		pr_crit("IPv4: %s: Cannot add IPIP protocol offload\n", "ipv4_offload_init");
	ip_packet_offload.type = htons(ETH_P_IP);
	ip_packet_offload.priority = 0;
	ip_packet_offload.callbacks.gso_segment = inet_gso_segment;
	ip_packet_offload.callbacks.gro_receive = inet_gro_receive;
	ip_packet_offload.callbacks.gro_complete = inet_gro_complete;
	dev_add_offload(&ip_packet_offload);
	return 0;
}

fs_initcall(ipv4_offload_init);
