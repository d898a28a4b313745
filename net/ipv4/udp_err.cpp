// UDP's handling of ICMP errors about datagrams it sent: finding the
// socket (or an encapsulation socket that claims the error), updating the
// path MTU or following a redirect, and reporting the error to the
// socket: on its error queue when it asked for extended errors, else
// only a hard error on a connected socket.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/route.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/icmp.h>

#include "udp_internal.h"

namespace {

// No socket matched: an encapsulation socket bound the other way round
// may claim the error; the socket, null when a tunnel handler took it,
// or an error pointer.
struct sock *err_encap(struct net *net, const struct iphdr *iph, struct udphdr *uh, struct udp_table *table,
		       struct sk_buff *skb, u32 info)
{
	int network_offset = skb_network_offset(skb);
	int transport_offset = skb_transport_offset(skb);
	// The quoted packet's headers, as a tunnel's handler expects them.
	skb_set_network_header(skb, int(reinterpret_cast<const u8 *>(iph) - skb->data));
	skb_set_transport_header(skb, int(reinterpret_cast<const u8 *>(uh) - skb->data));
	struct sock *sk = __udp4_lib_lookup(net, iph->daddr, uh->source, iph->saddr, uh->dest, skb->dev->ifindex, 0,
					    table, nullptr);
	if (sk) {
		int (*lookup)(struct sock *, struct sk_buff *) = READ_ONCE(udp_sk(sk)->encap_err_lookup);
		if (!lookup || lookup(sk, skb))
			sk = nullptr;
	}
	// Else a secondary encapsulation of an IP tunnel may take it.
	if (!sk && ip_tunnel_encap_err(skb, info))
		sk = static_cast<struct sock *>(ERR_PTR(-ENOENT));
	skb_set_transport_header(skb, transport_offset);
	skb_set_network_header(skb, network_offset);
	return sk;
}

} // namespace

extern "C" {

int __udp4_lib_err(struct sk_buff *skb, u32 info, struct udp_table *udptable)
{
	auto *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	auto *uh = reinterpret_cast<struct udphdr *>(skb->data + (iph->ihl << 2));
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	struct net *net = dev_net(skb->dev);
	bool tunnel = false;
	int sdif = (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
	struct sock *sk = __udp4_lib_lookup(net, iph->daddr, uh->dest, iph->saddr, uh->source, skb->dev->ifindex, sdif,
					    udptable, nullptr);
	if (!sk) {
		sk = static_cast<struct sock *>(ERR_PTR(-ENOENT));
		if (udp_encap_needed()) {
			sk = err_encap(net, iph, uh, udptable, skb, info);
			if (!sk)
				return 0;
		}
		if (IS_ERR(sk)) {
			__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
			return int(PTR_ERR(sk));
		}
		tunnel = true;
	}
	struct inet_sock *inet = inet_sk(sk);
	int err;
	bool harderr = false;
	switch (type) {
	case ICMP_SOURCE_QUENCH:
		return 0;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet->pmtudisc == IP_PMTUDISC_DONT)
				return 0;
			err = EMSGSIZE;
			harderr = true;
			break;
		}
		err = EHOSTUNREACH;
		if (code <= NR_ICMP_UNREACH) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_;
		}
		break;
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		return 0;
	default:
		err = EHOSTUNREACH;
		break;
	}
	// A tunnel's socket hears nothing: its handler claimed the error.
	if (tunnel)
		return 0;
	if (!inet->recverr) {
		if (!harderr || sk->sk_state != TCP_ESTABLISHED)
			return 0;
	} else {
		ip_icmp_error(sk, skb, err, uh->dest, info, reinterpret_cast<u8 *>(uh + 1));
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
	return 0;
}

int udp_err(struct sk_buff *skb, u32 info)
{
	return __udp4_lib_err(skb, info, &udp_table);
}

} // extern "C"
