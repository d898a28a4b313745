// The per-packet services the IPv4 socket options switch on: the control
// messages of sends and reads, the packet information kept for them, and
// the socket error queue (ICMP and local errors, read back with their
// extended error record).
#include <ovrin/cred.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip_fib.h>
#include <ovrin/igmp.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/mroute.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/xfrm.h>
#include <ovrin/socket.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

namespace {

// What an IPv6 socket's packet-info message carries (IPv4-mapped
// addresses reach this layer).
constexpr int SOL_IPV6_LEVEL = 41;
constexpr int IPV6_PKTINFO_TYPE = 50;
struct in6_pktinfo_rec {
	u8 addr[16];
	int ifindex;
};

// Came in through a layer-3 master device.
constexpr u16 IPSKB_L3SLAVE_FLAG = 0x80;
// The loopback device's index in every namespace.
constexpr int LOOPBACK_IFINDEX = 1;

// The packet-info record kept in a received packet's control block,
// overlaying the IP one (whose first field is also the input interface).
struct in_pktinfo *pktinfo_cb(struct sk_buff *skb)
{
	static_assert(sizeof(struct in_pktinfo) <= sizeof(struct inet_skb_parm), "packet info in the control block");
	return reinterpret_cast<struct in_pktinfo *>(skb->cb);
}

int cmsg_int(const struct cmsghdr *cmsg)
{
	int v;
	memcpy(&v, CMSG_DATA(cmsg), sizeof v);
	return v;
}

void recv_pktinfo(struct msghdr *msg, struct sk_buff *skb)
{
	struct in_pktinfo info = *pktinfo_cb(skb);
	info.ipi_addr.s_addr = ip_hdr(skb)->daddr;
	put_cmsg(msg, SOL_IP, IP_PKTINFO, sizeof info, &info);
}

void recv_retopts(struct net *net, struct msghdr *msg, struct sk_buff *skb)
{
	if (!IPCB(skb)->opt.optlen)
		return;
	struct ip_options_data opt;
	if (__ip_options_echo(net, &opt.opt.opt, skb, &IPCB(skb)->opt)) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	ip_options_undo(&opt.opt.opt);
	put_cmsg(msg, SOL_IP, IP_RETOPTS, opt.opt.opt.optlen, opt.opt.opt.__data);
}

// The sender's security context, as the security module knows the packet;
// nothing when no module labels it.
void recv_security(struct msghdr *msg, struct sk_buff *skb)
{
	u32 secid;
	if (security_socket_getpeersec_dgram(nullptr, skb, &secid))
		return;
	char *secdata;
	u32 seclen;
	if (security_secid_to_secctx(secid, &secdata, &seclen))
		return;
	put_cmsg(msg, SOL_IP, SCM_SECURITY, int(seclen), secdata);
	security_release_secctx(secdata, seclen);
}

void recv_dstaddr(struct msghdr *msg, struct sk_buff *skb)
{
	__be16 buf[2];
	auto *ports = static_cast<const __be16 *>(skb_header_pointer(skb, skb_transport_offset(skb), 4, buf));
	if (!ports)
		return;
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = ip_hdr(skb)->daddr;
	sin.sin_port = ports[1];
	put_cmsg(msg, SOL_IP, IP_ORIGDSTADDR, sizeof sin, &sin);
}

void recv_csum(struct msghdr *msg, struct sk_buff *skb, int tlen, int offset)
{
	if (skb->ip_summed != CHECKSUM_COMPLETE)
		return;
	__wsum csum = skb->csum;
	if (offset)
		csum = csum_sub(csum, skb_checksum(skb, skb_transport_offset(skb) + tlen, offset, 0));
	put_cmsg(msg, SOL_IP, IP_CHECKSUM, sizeof csum, &csum);
}

void recv_fragsize(struct msghdr *msg, struct sk_buff *skb)
{
	if (!IPCB(skb)->frag_max_size)
		return;
	int val = IPCB(skb)->frag_max_size;
	put_cmsg(msg, SOL_IP, IP_RECVFRAGSIZE, sizeof val, &val);
}

} // namespace

extern "C" {

int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool allow_ipv6)
{
	struct net *net = sock_net(sk);
	struct cmsghdr *cmsg;
	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(cmsg, msg->msg_control, msg->msg_controllen))
			return -EINVAL;
		if (allow_ipv6 && cmsg->cmsg_level == SOL_IPV6_LEVEL && cmsg->cmsg_type == IPV6_PKTINFO_TYPE) {
			if (cmsg->cmsg_len < CMSG_LEN(sizeof(struct in6_pktinfo_rec)))
				return -EINVAL;
			struct in6_pktinfo_rec src;
			memcpy(&src, CMSG_DATA(cmsg), sizeof src);
			static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
			if (memcmp(src.addr, mapped, sizeof mapped))
				return -EINVAL;
			if (src.ifindex)
				ipc->oif = src.ifindex;
			memcpy(&ipc->addr, src.addr + 12, 4);
			continue;
		}
		if (cmsg->cmsg_level == SOL_SOCKET) {
			if (int err = __sock_cmsg_send(sk, msg, cmsg, &ipc->sockc))
				return err;
			continue;
		}
		if (cmsg->cmsg_level != SOL_IP)
			continue;
		switch (cmsg->cmsg_type) {
		case IP_RETOPTS: {
			int len = int(cmsg->cmsg_len - CMSG_ALIGN(sizeof(struct cmsghdr)));
			if (int err = ip_options_get(net, &ipc->opt, KERNEL_SOCKPTR(CMSG_DATA(cmsg)),
						     len < 40 ? len : 40))
				return err;
			break;
		}
		case IP_PKTINFO: {
			if (cmsg->cmsg_len != CMSG_LEN(sizeof(struct in_pktinfo)))
				return -EINVAL;
			struct in_pktinfo info;
			memcpy(&info, CMSG_DATA(cmsg), sizeof info);
			if (info.ipi_ifindex)
				ipc->oif = info.ipi_ifindex;
			ipc->addr = info.ipi_spec_dst.s_addr;
			break;
		}
		case IP_TTL: {
			if (cmsg->cmsg_len != CMSG_LEN(sizeof(int)))
				return -EINVAL;
			int val = cmsg_int(cmsg);
			if (val < 1 || val > 255)
				return -EINVAL;
			ipc->ttl = u8(val);
			break;
		}
		case IP_TOS: {
			int val;
			if (cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
				val = cmsg_int(cmsg);
			else if (cmsg->cmsg_len == CMSG_LEN(sizeof(u8)))
				val = *CMSG_DATA(cmsg);
			else
				return -EINVAL;
			if (val < 0 || val > 255)
				return -EINVAL;
			ipc->tos = s16(val);
			ipc->priority = rt_tos2priority(u8(val));
			break;
		}
		case IP_PROTOCOL: {
			if (cmsg->cmsg_len != CMSG_LEN(sizeof(int)))
				return -EINVAL;
			int val = cmsg_int(cmsg);
			if (val < 1 || val > 255)
				return -EINVAL;
			ipc->protocol = u8(val);
			break;
		}
		default:
			return -EINVAL;
		}
	}
	return 0;
}

void ip_cmsg_recv_offset(struct msghdr *msg, struct sock *sk, struct sk_buff *skb, int tlen, int offset)
{
	unsigned int flags = inet_sk(sk)->cmsg_flags;
	// Each message in turn, until no bit asked for is left.
	if (flags & IP_CMSG_PKTINFO) {
		recv_pktinfo(msg, skb);
		flags &= ~IP_CMSG_PKTINFO;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_TTL) {
		int ttl = ip_hdr(skb)->ttl;
		put_cmsg(msg, SOL_IP, IP_TTL, sizeof ttl, &ttl);
		flags &= ~IP_CMSG_TTL;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_TOS) {
		u8 tos = ip_hdr(skb)->tos;
		put_cmsg(msg, SOL_IP, IP_TOS, 1, &tos);
		flags &= ~IP_CMSG_TOS;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_RECVOPTS) {
		if (IPCB(skb)->opt.optlen)
			put_cmsg(msg, SOL_IP, IP_RECVOPTS, IPCB(skb)->opt.optlen, ip_hdr(skb) + 1);
		flags &= ~IP_CMSG_RECVOPTS;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_RETOPTS) {
		recv_retopts(sock_net(sk), msg, skb);
		flags &= ~IP_CMSG_RETOPTS;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_PASSSEC) {
		recv_security(msg, skb);
		flags &= ~IP_CMSG_PASSSEC;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_ORIGDSTADDR) {
		recv_dstaddr(msg, skb);
		flags &= ~IP_CMSG_ORIGDSTADDR;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_CHECKSUM)
		recv_csum(msg, skb, tlen, offset);
	if (flags & IP_CMSG_RECVFRAGSIZE)
		recv_fragsize(msg, skb);
}

void ipv4_pktinfo_prepare(const struct sock *sk, struct sk_buff *skb)
{
	struct in_pktinfo *info = pktinfo_cb(skb);
	struct rtable *rt = skb_rtable(skb);
	if ((inet_sk(sk)->cmsg_flags & IP_CMSG_PKTINFO) && rt) {
		if (info->ipi_ifindex == LOOPBACK_IFINDEX)
			info->ipi_ifindex = rt->rt_iif ? rt->rt_iif : skb->skb_iif;
		else if ((IPCB(skb)->flags & IPSKB_L3SLAVE_FLAG) && rt->rt_iif)
			info->ipi_ifindex = rt->rt_iif;
		info->ipi_spec_dst.s_addr = fib_compute_spec_dst(skb);
	} else {
		info->ipi_ifindex = 0;
		info->ipi_spec_dst.s_addr = 0;
	}
	skb_dst_drop(skb);
}

void ip_icmp_error(struct sock *sk, struct sk_buff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	skb = skb_clone(skb, GFP_ATOMIC);
	if (!skb)
		return;
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	const struct icmphdr *icmph = icmp_hdr(skb);
	serr->ee.ee_errno = u32(err);
	serr->ee.ee_origin = SO_EE_ORIGIN_ICMP;
	serr->ee.ee_type = icmph->type;
	serr->ee.ee_code = icmph->code;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	// The quoted header's destination.
	serr->addr_offset = u16(reinterpret_cast<const u8 *>(icmph) + sizeof(struct icmphdr) +
				offsetof(struct iphdr, daddr) - skb_network_header(skb));
	serr->port = port;
	if (skb_pull(skb, unsigned(payload - skb->data))) {
		if (inet_sk(sk)->recverr_rfc4884 &&
		    (icmph->type == ICMP_DEST_UNREACH || icmph->type == ICMP_TIME_EXCEEDED ||
		     icmph->type == ICMP_PARAMETERPROB))
			ip_icmp_error_rfc4884(skb, reinterpret_cast<struct sock_ee_data_rfc4884 *>(&serr->ee.ee_data),
					      sizeof(struct icmphdr), reinterpret_cast<const u8 *>(icmph)[5] * 4);
		skb_reset_transport_header(skb);
		if (sock_queue_err_skb(sk, skb) == 0)
			return;
	}
	kfree_skb(skb);
}

void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	if (!inet_sk(sk)->recverr)
		return;
	struct sk_buff *skb = alloc_skb(sizeof(struct iphdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb_put(skb, sizeof(struct iphdr));
	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	iph->daddr = daddr;
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = u32(err);
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_type = 0;
	serr->ee.ee_code = 0;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = u16(reinterpret_cast<u8 *>(&iph->daddr) - skb_network_header(skb));
	serr->port = port;
	__skb_pull(skb, unsigned(skb_tail_pointer(skb) - skb->data));
	skb_reset_transport_header(skb);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	struct sk_buff *skb = sock_dequeue_err_skb(sk);
	if (!skb)
		return -EAGAIN;
	int copied = int(skb->len);
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	if (int err = skb_copy_datagram_msg(skb, 0, msg, copied)) {
		kfree_skb(skb);
		return err;
	}
	sock_recv_timestamp(msg, sk, skb);

	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	u8 origin = serr->ee.ee_origin;
	auto *sin = static_cast<struct sockaddr_in *>(msg->msg_name);
	if (sin && (origin == SO_EE_ORIGIN_ICMP || origin == SO_EE_ORIGIN_LOCAL || serr->port)) {
		sin->sin_family = AF_INET;
		memcpy(&sin->sin_addr.s_addr, skb_network_header(skb) + serr->addr_offset, 4);
		sin->sin_port = serr->port;
		memset(sin->__pad, 0, sizeof sin->__pad);
		*addr_len = sizeof *sin;
	}

	struct {
		struct sock_extended_err ee;
		struct sockaddr_in offender;
	} errhdr;
	static_assert(sizeof errhdr == 32, "the error record");
	memcpy(&errhdr.ee, &serr->ee, sizeof errhdr.ee);
	memset(&errhdr.offender, 0, sizeof errhdr.offender);
	// The offender is an ICMP error's sender; a time stamp report's
	// packet source only when the socket asked for its control messages.
	bool offender = origin == SO_EE_ORIGIN_ICMP;
	if (origin != SO_EE_ORIGIN_ICMP && origin != SO_EE_ORIGIN_LOCAL &&
	    (READ_ONCE(sk->sk_tsflags) & SOF_TIMESTAMPING_OPT_CMSG) && pktinfo_cb(skb)->ipi_ifindex) {
		pktinfo_cb(skb)->ipi_spec_dst.s_addr = ip_hdr(skb)->saddr;
		offender = true;
	}
	if (offender) {
		errhdr.offender.sin_family = AF_INET;
		errhdr.offender.sin_addr.s_addr = ip_hdr(skb)->saddr;
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv_offset(msg, sk, skb, 0, 0);
	}
	put_cmsg(msg, SOL_IP, IP_RECVERR, sizeof errhdr, &errhdr);
	msg->msg_flags |= MSG_ERRQUEUE;
	consume_skb(skb);
	return copied;
}

} // extern "C"
