// The IPv4 receive side of ESP, AH and IPComp: the priority-ordered
// chains of the transform modules' handlers behind each of the three IP
// protocol numbers (claimed from the protocol table with a chain's first
// handler, released with its last), and the entry points that hand IPv4
// packets to the input engine, plain or after UDP encapsulation (the
// receive hook of ESP-in-UDP sockets).
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/mutex.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/udp.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/udp.h>

namespace {

constexpr u8 PROTO_ESP = 50, PROTO_AH = 51, PROTO_COMP = 108;

DEFINE_MUTEX(xfrm4_protocol_mutex);
// Each chain's head: written under the mutex, read under RCU.
constinit struct xfrm4_protocol *esp4_handlers = nullptr;
constinit struct xfrm4_protocol *ah4_handlers = nullptr;
constinit struct xfrm4_protocol *ipcomp4_handlers = nullptr;

struct xfrm4_protocol **chain_of(u8 protocol)
{
	switch (protocol) {
	case PROTO_ESP:
		return &esp4_handlers;
	case PROTO_AH:
		return &ah4_handlers;
	case PROTO_COMP:
		return &ipcomp4_handlers;
	default:
		return nullptr;
	}
}

// Nobody takes the packet: the sender hears port unreachable.
int unclaimed(struct sk_buff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	kfree_skb(skb);
	return 0;
}

void set_spi_cb(struct sk_buff *skb)
{
	XFRM_TUNNEL_SKB_CB(skb)->tunnel = nullptr;
	XFRM_SPI_SKB_CB(skb)->family = AF_INET;
	XFRM_SPI_SKB_CB(skb)->daddroff = offsetof(struct iphdr, daddr);
}

int chain_rcv(struct xfrm4_protocol *head, struct sk_buff *skb)
{
	XFRM_TUNNEL_SKB_CB(skb)->tunnel = nullptr;
	rcu_read_lock();
	for (struct xfrm4_protocol *h = READ_ONCE(head); h; h = READ_ONCE(h->next)) {
		int ret = h->handler(skb);
		if (ret != -EINVAL) {
			rcu_read_unlock();
			return ret;
		}
	}
	rcu_read_unlock();
	return unclaimed(skb);
}

int chain_err(struct xfrm4_protocol *head, struct sk_buff *skb, u32 info)
{
	rcu_read_lock();
	for (struct xfrm4_protocol *h = READ_ONCE(head); h; h = READ_ONCE(h->next)) {
		if (!h->err_handler(skb, info)) {
			rcu_read_unlock();
			return 0;
		}
	}
	rcu_read_unlock();
	return -ENOENT;
}

int xfrm4_rcv_cb(struct sk_buff *skb, u8 protocol, int err)
{
	struct xfrm4_protocol **chain = chain_of(protocol);
	if (!chain)
		return 0;
	for (struct xfrm4_protocol *h = READ_ONCE(*chain); h; h = READ_ONCE(h->next)) {
		int ret = h->cb_handler(skb, err);
		if (ret <= 0)
			return ret;
	}
	return 0;
}

constexpr struct xfrm_input_afinfo xfrm4_input_afinfo = {.family = AF_INET, .is_ipip = false, .callback = xfrm4_rcv_cb};

constexpr struct net_protocol esp4_protocol = {
	.handler = xfrm4_esp_rcv, .err_handler = xfrm4_esp_err, .no_policy = 1, .netns_ok = 1};
constexpr struct net_protocol ah4_protocol = {
	.handler = xfrm4_ah_rcv, .err_handler = xfrm4_ah_err, .no_policy = 1, .netns_ok = 1};
constexpr struct net_protocol ipcomp4_protocol = {
	.handler = xfrm4_ipcomp_rcv, .err_handler = xfrm4_ipcomp_err, .no_policy = 1, .netns_ok = 1};

const struct net_protocol *netproto(u8 protocol)
{
	switch (protocol) {
	case PROTO_ESP:
		return &esp4_protocol;
	case PROTO_AH:
		return &ah4_protocol;
	default:
		return &ipcomp4_protocol;
	}
}

} // namespace

extern "C" int xfrm4_rcv(struct sk_buff *skb)
{
	set_spi_cb(skb);
	return xfrm_input(skb, ip_hdr(skb)->protocol, 0, 0);
}

extern "C" int xfrm4_rcv_encap(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type)
{
	set_spi_cb(skb);
	struct xfrm4_protocol **chain = chain_of(u8(nexthdr));
	if (!chain || nexthdr != u8(nexthdr))
		return unclaimed(skb);
	if (!skb_dst(skb)) {
		const struct iphdr *iph = ip_hdr(skb);
		if (ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, skb->dev)) {
			kfree_skb(skb);
			return 0;
		}
	}
	rcu_read_lock();
	for (struct xfrm4_protocol *h = READ_ONCE(*chain); h; h = READ_ONCE(h->next)) {
		int ret = h->input_handler(skb, nexthdr, spi, encap_type);
		if (ret != -EINVAL) {
			rcu_read_unlock();
			return ret;
		}
	}
	rcu_read_unlock();
	return unclaimed(skb);
}

extern "C" int xfrm4_udp_encap_rcv(struct sock *sk, struct sk_buff *skb)
{
	const u8 encap_type = READ_ONCE(udp_sk(sk)->encap_type);
	if (!encap_type)
		return 1;
	constexpr unsigned int ESP_HLEN = 8, MARKER = 8;
	const unsigned int len = skb->len - unsigned(sizeof(struct udphdr));
	if (!pskb_may_pull(skb, unsigned(sizeof(struct udphdr)) + (len < 8 ? len : 8)))
		return 1;
	const u8 *data = skb->data + sizeof(struct udphdr);
	u32 word0 = 0, word1 = 0;
	if (len >= 4)
		memcpy(&word0, data, 4);
	if (len >= 8)
		memcpy(&word1, data + 4, 4);
	unsigned int strip;
	if (len == 1) {
		// A NAT keep-alive is swallowed; any other single byte is the
		// socket's.
		if (data[0] != 0xff)
			return 1;
		kfree_skb(skb);
		return 0;
	}
	if (encap_type == UDP_ENCAP_ESPINUDP_NON_IKE) {
		// ESP behind eight zero bytes; everything else is IKE.
		if (len <= MARKER + ESP_HLEN || word0 || word1)
			return 1;
		strip = unsigned(sizeof(struct udphdr)) + MARKER;
	} else {
		// ESP right behind the header; IKE starts with a zero word.
		if (len <= ESP_HLEN || !word0)
			return 1;
		strip = unsigned(sizeof(struct udphdr));
	}
	if (skb_unclone(skb, GFP_ATOMIC))
		goto drop;
	{
		struct iphdr *iph = ip_hdr(skb);
		const unsigned int iphlen = iph->ihl * 4u;
		if (ntohs(iph->tot_len) < iphlen + strip)
			goto drop;
		iph->tot_len = htons(u16(ntohs(iph->tot_len) - strip));
	}
	__skb_pull(skb, strip);
	skb_reset_transport_header(skb);
	return xfrm4_rcv_encap(skb, IPPROTO_ESP, 0, encap_type);
drop:
	kfree_skb(skb);
	return 0;
}

extern "C" int xfrm4_esp_rcv(struct sk_buff *skb)
{
	return chain_rcv(esp4_handlers, skb);
}

extern "C" int xfrm4_ah_rcv(struct sk_buff *skb)
{
	return chain_rcv(ah4_handlers, skb);
}

extern "C" int xfrm4_ipcomp_rcv(struct sk_buff *skb)
{
	return chain_rcv(ipcomp4_handlers, skb);
}

extern "C" int xfrm4_esp_err(struct sk_buff *skb, u32 info)
{
	return chain_err(esp4_handlers, skb, info);
}

extern "C" int xfrm4_ah_err(struct sk_buff *skb, u32 info)
{
	return chain_err(ah4_handlers, skb, info);
}

extern "C" int xfrm4_ipcomp_err(struct sk_buff *skb, u32 info)
{
	return chain_err(ipcomp4_handlers, skb, info);
}

extern "C" int xfrm4_protocol_register(struct xfrm4_protocol *handler, unsigned char protocol)
{
	struct xfrm4_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	bool was_empty;
	{
		ovrin::mutex_guard g(xfrm4_protocol_mutex);
		was_empty = !*chain;
		struct xfrm4_protocol **pprev = chain;
		for (struct xfrm4_protocol *t; (t = *pprev) != nullptr; pprev = &t->next) {
			if (t->priority < handler->priority)
				break;
			if (t->priority == handler->priority)
				return -EEXIST;
		}
		handler->next = *pprev;
		WRITE_ONCE(*pprev, handler);
	}
	if (was_empty && inet_add_protocol(netproto(protocol), protocol)) {
		pr_err("%s: can't add protocol\n", "xfrm4_protocol_register");
		return -EAGAIN;
	}
	return 0;
}

extern "C" int xfrm4_protocol_deregister(struct xfrm4_protocol *handler, unsigned char protocol)
{
	struct xfrm4_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	int ret = -ENOENT;
	{
		ovrin::mutex_guard g(xfrm4_protocol_mutex);
		for (struct xfrm4_protocol **pprev = chain; *pprev; pprev = &(*pprev)->next) {
			if (*pprev == handler) {
				WRITE_ONCE(*pprev, handler->next);
				ret = 0;
				break;
			}
		}
		if (!ret && !*chain && inet_del_protocol(netproto(protocol), protocol) < 0) {
			pr_err("%s: can't remove protocol\n", "xfrm4_protocol_deregister");
			ret = -EAGAIN;
		}
	}
	synchronize_net();
	return ret;
}

extern "C" void __init xfrm4_protocol_init(void)
{
	xfrm_input_register_afinfo(&xfrm4_input_afinfo);
}

EXPORT_SYMBOL(xfrm4_rcv);
