// IPv6 as the kernel keeps it without an IPv6 protocol: the well-known
// addresses, the address classifier, the next-header tables a module
// fills, the ICMPv6 sender it registers, fragment identifications, and
// the operations table whose defaults answer that IPv6 is not there.
#include <ovrin/atomic.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ipv6.h>
#include <ovrin/netdevice.h>
#include <ovrin/net.h>
#include <ovrin/netlink.h>
#include <ovrin/notifier.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/udp.h>

namespace {

constexpr struct in6_addr addr6(u8 b0, u8 b1, u8 last)
{
	struct in6_addr a = {};
	a.s6_addr[0] = b0;
	a.s6_addr[1] = b1;
	a.s6_addr[15] = last;
	return a;
}

} // namespace

extern "C" {

constinit const struct in6_addr in6addr_any = {};
constinit const struct in6_addr in6addr_loopback = addr6(0, 0, 1);
constinit const struct in6_addr in6addr_linklocal_allnodes = addr6(0xff, 0x02, 1);
constinit const struct in6_addr in6addr_linklocal_allrouters = addr6(0xff, 0x02, 2);
constinit const struct in6_addr in6addr_interfacelocal_allnodes = addr6(0xff, 0x01, 1);
constinit const struct in6_addr in6addr_interfacelocal_allrouters = addr6(0xff, 0x01, 2);
constinit const struct in6_addr in6addr_sitelocal_allrouters = addr6(0xff, 0x05, 2);

int __ipv6_addr_type(const struct in6_addr *addr)
{
	const u32 st = ntohl(addr->s6_addr32[0]);
	// Neither 000 nor 111 at the top: global unicast.
	if ((st & 0xE0000000) != 0x00000000 && (st & 0xE0000000) != 0xE0000000)
		return int(IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL));
	if ((st & 0xFF000000) == 0xFF000000) {
		const u32 scope = (st >> 16) & 0x0F;
		switch (scope) {
		case IPV6_ADDR_SCOPE_NODELOCAL:
			return int(IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK | IPV6_ADDR_SCOPE_TYPE(scope));
		case IPV6_ADDR_SCOPE_LINKLOCAL:
			return int(IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL | IPV6_ADDR_SCOPE_TYPE(scope));
		case IPV6_ADDR_SCOPE_SITELOCAL:
			return int(IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL | IPV6_ADDR_SCOPE_TYPE(scope));
		default:
			return int(IPV6_ADDR_MULTICAST | IPV6_ADDR_SCOPE_TYPE(scope));
		}
	}
	if ((st & 0xFFC00000) == 0xFE800000)
		return int(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_LINKLOCAL));
	if ((st & 0xFFC00000) == 0xFEC00000)
		return int(IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_SITELOCAL));
	if ((st & 0xFE000000) == 0xFC000000)
		return int(IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL));
	if ((addr->s6_addr32[0] | addr->s6_addr32[1]) == 0) {
		if (addr->s6_addr32[2] == 0) {
			if (addr->s6_addr32[3] == 0)
				return int(IPV6_ADDR_ANY);
			if (addr->s6_addr32[3] == htonl(0x00000001))
				return int(IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST |
					   IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_LINKLOCAL));
			return int(IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST |
				   IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL));
		}
		if (addr->s6_addr32[2] == htonl(0x0000ffff))
			return int(IPV6_ADDR_MAPPED | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL));
	}
	return int(IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL));
}

// Slots change only by compare-and-exchange and are read under RCU: a
// removal waits for the readers before the record may go.
constinit const struct inet6_protocol *inet6_protos[256];
constinit const struct net_offload *inet6_offloads[256];

int inet6_add_protocol(const struct inet6_protocol *prot, unsigned char num)
{
	return !cmpxchg(&inet6_protos[num], nullptr, prot) ? 0 : -1;
}

int inet6_del_protocol(const struct inet6_protocol *prot, unsigned char num)
{
	const int ret = cmpxchg(&inet6_protos[num], prot, nullptr) == prot ? 0 : -1;
	synchronize_net();
	return ret;
}

int inet6_add_offload(const struct net_offload *prot, unsigned char num)
{
	return !cmpxchg(&inet6_offloads[num], nullptr, prot) ? 0 : -1;
}

int inet6_del_offload(const struct net_offload *prot, unsigned char num)
{
	const int ret = cmpxchg(&inet6_offloads[num], prot, nullptr) == prot ? 0 : -1;
	synchronize_net();
	return ret;
}

} // extern "C"

namespace {

constinit ip6_icmp_send_t *ip6_icmp_send;

} // namespace

extern "C" {

int inet6_register_icmp_sender(ip6_icmp_send_t *fn)
{
	return !cmpxchg(&ip6_icmp_send, nullptr, fn) ? 0 : -EBUSY;
}

int inet6_unregister_icmp_sender(ip6_icmp_send_t *fn)
{
	const int ret = cmpxchg(&ip6_icmp_send, fn, nullptr) == fn ? 0 : -EINVAL;
	synchronize_net();
	return ret;
}

void __icmpv6_send(struct sk_buff *skb, u8 type, u8 code, __u32 info, const struct inet6_skb_parm *parm)
{
	rcu_read_lock();
	ip6_icmp_send_t *send = READ_ONCE(ip6_icmp_send);
	if (send)
		send(skb, type, code, info, nullptr, parm);
	rcu_read_unlock();
}

__be32 ipv6_select_ident(struct net *, const struct in6_addr *, const struct in6_addr *)
{
	u32 id;
	do {
		id = prandom_u32();
	} while (!id);
	return htonl(id);
}

__be32 ipv6_proxy_select_ident(struct net *net, struct sk_buff *skb)
{
	struct in6_addr buf[2];
	const auto *addrs = static_cast<const struct in6_addr *>(skb_header_pointer(
		skb, skb_network_offset(skb) + int(offsetof(struct ipv6hdr, saddr)), sizeof buf, buf));
	if (!addrs)
		return 0;
	return ipv6_select_ident(net, &addrs[1], &addrs[0]);
}

void icmpv6_ndo_send(struct sk_buff *skb, u8 type, u8 code, __u32 info)
{
	// No connection tracking on this build: no source translation to
	// undo before the error goes out.
	const struct inet6_skb_parm parm = {};
	__icmpv6_send(skb, type, code, info, &parm);
}

void udp6_set_csum(bool nocheck, struct sk_buff *skb, const struct in6_addr *saddr, const struct in6_addr *daddr,
		   int len)
{
	struct udphdr *uh = udp_hdr(skb);
	if (nocheck) {
		uh->check = 0;
	} else if (skb_is_gso(skb)) {
		uh->check =
			__sum16(~csum_fold(__csum_ipv6_magic(saddr, daddr, htonl(u32(len)), htonl(IPPROTO_UDP), 0)));
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		// An inner checksum is offloaded: the outer one is computed
		// from it (the inner field seeds the sum of what lies
		// before it).
		uh->check = 0;
		const int inner = skb_checksum_start_offset(skb);
		const auto *inner_check =
			reinterpret_cast<const __sum16 *>(skb->head + skb->csum_start + skb->csum_offset);
		__wsum csum = csum_partial(uh, inner - skb_transport_offset(skb), __wsum(u16(~*inner_check)));
		uh->check = csum_fold(__csum_ipv6_magic(saddr, daddr, htonl(u32(len)), htonl(IPPROTO_UDP), csum));
		if (!uh->check)
			uh->check = 0xFFFF;
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		uh->check =
			__sum16(~csum_fold(__csum_ipv6_magic(saddr, daddr, htonl(u32(len)), htonl(IPPROTO_UDP), 0)));
	}
}

int udp6_csum_init(struct sk_buff *skb, struct udphdr *uh, int proto)
{
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = u16(skb->len);
	const struct ipv6hdr *ip6 = ipv6_hdr(skb);
	if (proto == IPPROTO_UDPLITE) {
		if (!uh->check) {
			if (net_ratelimit())
				printk(KERN_DEBUG "UDPLite: zeroed checksum field\n");
			return 1;
		}
		const unsigned int cscov = ntohs(uh->len);
		if (cscov && (cscov < sizeof(struct udphdr) || cscov > skb->len)) {
			if (net_ratelimit())
				printk(KERN_DEBUG "UDPLite: bad csum coverage %d/%d\n", int(cscov), int(skb->len));
			return 1;
		}
		if (cscov && cscov < skb->len) {
			// Verified later over the covered bytes only.
			UDP_SKB_CB(skb)->partial_cov = 1;
			UDP_SKB_CB(skb)->cscov = u16(cscov);
			if (skb->ip_summed == CHECKSUM_COMPLETE)
				skb->ip_summed = CHECKSUM_NONE;
			skb->csum_valid = 0;
			skb->csum =
				__csum_ipv6_magic(&ip6->saddr, &ip6->daddr, htonl(skb->len), htonl(IPPROTO_UDPLITE), 0);
			return 0;
		}
	}
	// Known good, or no checksum (zero-checksum tunnels; the socket
	// decides): valid, one verified level used.
	if (skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid || !uh->check) {
		if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
			if (skb->csum_level == 0)
				skb->ip_summed = CHECKSUM_NONE;
			else
				skb->csum_level--;
		}
		skb->csum_valid = 1;
		return 0;
	}
	const __wsum psum = __csum_ipv6_magic(&ip6->saddr, &ip6->daddr, htonl(skb->len), htonl(u32(proto)), 0);
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, skb->csum))) {
		skb->csum_valid = 1;
		return 0;
	}
	// The device's sum did not hold, or there is none: verified in
	// software, now for a small datagram, else when it is read.
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = psum;
	skb->csum_valid = 0;
	if (skb->len <= 76) {
		const __sum16 sum = __skb_checksum_complete(skb);
		skb->csum_valid = !sum;
		return sum ? 1 : 0;
	}
	return 0;
}

// Address events: added and removed (callable from softirq), and the
// vetoes asked before an address is added (may sleep).
constinit struct atomic_notifier_head inet6addr_chain;
constinit struct blocking_notifier_head inet6addr_validator_chain = BLOCKING_NOTIFIER_INIT(inet6addr_validator_chain);
// Empties the IPv6 routing trees; set by an IPv6 module.
constinit void (*__fib6_flush_trees)(struct net *net);

int register_inet6addr_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&inet6addr_chain, nb);
}

int unregister_inet6addr_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&inet6addr_chain, nb);
}

int inet6addr_notifier_call_chain(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&inet6addr_chain, val, v);
}

int register_inet6addr_validator_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&inet6addr_validator_chain, nb);
}

int unregister_inet6addr_validator_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inet6addr_validator_chain, nb);
}

int inet6addr_validator_notifier_call_chain(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&inet6addr_validator_chain, val, v);
}

} // extern "C"

// ---------------------------------------------------------------------
// The operations table without an IPv6 module.

namespace {

struct dst_entry *eafnosupport_ipv6_dst_lookup_flow(struct net *, const struct sock *, struct flowi6 *,
						    const struct in6_addr *)
{
	return static_cast<struct dst_entry *>(ERR_PTR(-EAFNOSUPPORT));
}

int eafnosupport_ipv6_route_input(struct sk_buff *)
{
	return -EAFNOSUPPORT;
}

struct fib6_table *eafnosupport_fib6_get_table(struct net *, u32)
{
	return nullptr;
}

int eafnosupport_fib6_lookup(struct net *, int, struct flowi6 *, struct fib6_result *, int)
{
	return -EAFNOSUPPORT;
}

int eafnosupport_fib6_table_lookup(struct net *, struct fib6_table *, int, struct flowi6 *, struct fib6_result *, int)
{
	return -EAFNOSUPPORT;
}

void eafnosupport_fib6_select_path(const struct net *, struct fib6_result *, struct flowi6 *, int, bool,
				   const struct sk_buff *, int)
{
}

u32 eafnosupport_ip6_mtu_from_fib6(const struct fib6_result *, const struct in6_addr *, const struct in6_addr *)
{
	return 0;
}

int eafnosupport_fib6_nh_init(struct net *, struct fib6_nh *, struct fib6_config *, gfp_t,
			      struct netlink_ext_ack *extack)
{
	NL_SET_ERR_MSG(extack, "IPv6 support not enabled in kernel");
	return -EAFNOSUPPORT;
}

int eafnosupport_ip6_del_rt(struct net *, struct fib6_info *, bool)
{
	return -EAFNOSUPPORT;
}

int eafnosupport_ipv6_fragment(struct net *, struct sock *, struct sk_buff *skb,
			       int (*)(struct net *, struct sock *, struct sk_buff *))
{
	kfree_skb(skb);
	return -EAFNOSUPPORT;
}

constinit const struct ipv6_stub ipv6_stub_impl = {
	.ipv6_dst_lookup_flow = eafnosupport_ipv6_dst_lookup_flow,
	.ipv6_route_input = eafnosupport_ipv6_route_input,
	.fib6_get_table = eafnosupport_fib6_get_table,
	.fib6_lookup = eafnosupport_fib6_lookup,
	.fib6_table_lookup = eafnosupport_fib6_table_lookup,
	.fib6_select_path = eafnosupport_fib6_select_path,
	.ip6_mtu_from_fib6 = eafnosupport_ip6_mtu_from_fib6,
	.fib6_nh_init = eafnosupport_fib6_nh_init,
	.ip6_del_rt = eafnosupport_ip6_del_rt,
	.ipv6_fragment = eafnosupport_ipv6_fragment,
};

} // namespace

extern "C" {
constinit const struct ipv6_stub *ipv6_stub = &ipv6_stub_impl;
}
