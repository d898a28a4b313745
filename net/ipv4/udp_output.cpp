// UDP send: one datagram per call built without the socket lock, or
// appended to a corked datagram that stays pending until the cork goes;
// the header and the choice of checksum (software, offloaded, none, or
// one large segmented send).
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/random.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <ovrin/rculist.h>
#include <ovrin/udp.h>

#include "ip_output_internal.h"
#include "udp_internal.h"

namespace {

// sendpage's flag: more pages follow.
constexpr int SENDPAGE_NOTLAST = 0x20000;

// The TOS bits a route lookup uses.
constexpr u8 ROUTE_TOS_MASK = 0x1E;

// Sums the UDP header, the payload sum collected while copying, and the
// sums of the chained fragments.
__wsum udp_csum(struct sk_buff *skb)
{
	__wsum csum = csum_partial(skb_transport_header(skb), sizeof(struct udphdr), skb->csum);
	for (struct sk_buff *frag = skb_shinfo(skb)->frag_list; frag; frag = frag->next)
		csum = csum_add(csum, frag->csum);
	return csum;
}

// The checksum of the headers ahead of an inner partial checksum (local
// checksum offload).
__wsum lco_csum(struct sk_buff *skb)
{
	unsigned char *csum_start = skb_checksum_start(skb);
	unsigned char *l4_hdr = skb_transport_header(skb);
	__wsum partial = ~csum_unfold(*reinterpret_cast<__sum16 *>(csum_start + skb->csum_offset));
	return csum_partial(l4_hdr, int(csum_start - l4_hdr), partial);
}

int udp_cmsg_one(struct cmsghdr *cmsg, u16 *gso_size)
{
	switch (cmsg->cmsg_type) {
	case UDP_SEGMENT:
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u16)))
			return -EINVAL;
		memcpy(gso_size, CMSG_DATA(cmsg), sizeof(u16));
		return 0;
	default:
		return -EINVAL;
	}
}

// UDP-Lite's sum, always in software: over the socket's send coverage
// when that is set and shorter than the datagram (the length field then
// announces it; 0 still means all), else over everything.
__wsum udplite_csum(struct sk_buff *skb)
{
	const struct udp_sock *up = udp_sk(skb->sk);
	const int off = skb_transport_offset(skb);
	int len = int(skb->len) - off;
	if ((up->pcflag & UDPLITE_SEND_CC) && up->pcslen < len) {
		if (up->pcslen)
			len = up->pcslen;
		udp_hdr(skb)->len = htons(up->pcslen);
	}
	skb->ip_summed = CHECKSUM_NONE;
	return skb_checksum(skb, off, len, 0);
}

} // namespace

extern "C" {

u32 udp_flow_hashrnd(void)
{
	static constinit u32 hashrnd;
	static constinit bool drawn;
	if (unlikely(!drawn)) {
		hashrnd = get_random_u32();
		drawn = true;
	}
	return hashrnd;
}

void udp4_hwcsum(struct sk_buff *skb, __be32 src, __be32 dst)
{
	struct udphdr *uh = udp_hdr(skb);
	int offset = skb_transport_offset(skb);
	int len = int(skb->len) - offset;
	struct sk_buff *frags = skb_shinfo(skb)->frag_list;
	if (!frags) {
		// The device completes it from the pseudo-header's sum.
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		uh->check = ~udp4_pseudo_magic(src, dst, u32(len), IPPROTO_UDP, 0);
		return;
	}
	int hlen = len;
	__wsum csum = 0;
	for (; frags; frags = frags->next) {
		csum = csum_add(csum, frags->csum);
		hlen -= int(frags->len);
	}
	csum = skb_checksum(skb, offset, hlen, csum);
	skb->ip_summed = CHECKSUM_NONE;
	uh->check = udp4_pseudo_magic(src, dst, u32(len), IPPROTO_UDP, csum);
	if (!uh->check)
		uh->check = 0xFFFF;
}

void udp_set_csum(bool nocheck, struct sk_buff *skb, __be32 saddr, __be32 daddr, int len)
{
	struct udphdr *uh = udp_hdr(skb);
	if (nocheck) {
		uh->check = 0;
	} else if (skb_is_gso(skb)) {
		uh->check = ~udp4_pseudo_magic(saddr, daddr, u32(len), IPPROTO_UDP, 0);
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		uh->check = 0;
		uh->check = udp4_pseudo_magic(saddr, daddr, u32(len), IPPROTO_UDP, lco_csum(skb));
		if (!uh->check)
			uh->check = 0xFFFF;
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		uh->check = ~udp4_pseudo_magic(saddr, daddr, u32(len), IPPROTO_UDP, 0);
	}
}

int udp_send_skb(struct sk_buff *skb, struct flowi4 *fl4, struct inet_cork *cork)
{
	struct sock *sk = skb->sk;
	struct inet_sock *inet = inet_sk(sk);
	const bool lite = udp_sk_is_lite(sk);
	int offset = skb_transport_offset(skb);
	int len = int(skb->len) - offset;
	int datalen = len - int(sizeof(struct udphdr));
	struct udphdr *uh = udp_hdr(skb);
	__wsum csum = 0;
	uh->source = inet->inet_sport;
	uh->dest = fl4->fl4_dport;
	uh->len = htons(u16(len));
	uh->check = 0;
	if (cork->gso_size) {
		const int hlen = int(skb_transport_offset(skb) - skb_network_offset(skb)) + int(sizeof(struct udphdr));
		int err = 0;
		if (hlen + (datalen < cork->gso_size ? datalen : int(cork->gso_size)) > int(cork->fragsize))
			err = -EMSGSIZE;
		else if (datalen > cork->gso_size * UDP_MAX_SEGMENTS || sk->sk_no_check_tx)
			err = -EINVAL;
		// No IPsec bundle routes exist on this build.
		else if (skb->ip_summed != CHECKSUM_PARTIAL || lite)
			err = -EIO;
		if (err) {
			kfree_skb(skb);
			return err;
		}
		if (datalen > cork->gso_size) {
			skb_shinfo(skb)->gso_size = cork->gso_size;
			skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4;
			skb_shinfo(skb)->gso_segs = u16(DIV_ROUND_UP(datalen, cork->gso_size));
		}
		udp4_hwcsum(skb, fl4->saddr, fl4->daddr);
		goto send;
	}
	if (lite) {
		csum = udplite_csum(skb);
		goto sum;
	}
	if (sk->sk_no_check_tx) {
		skb->ip_summed = CHECKSUM_NONE;
		goto send;
	}
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		udp4_hwcsum(skb, fl4->saddr, fl4->daddr);
		goto send;
	}
	csum = udp_csum(skb);
sum:
	uh->check = udp4_pseudo_magic(fl4->saddr, fl4->daddr, u32(len), u8(sk->sk_protocol), csum);
	// 0 means "no checksum": a computed 0 goes out as its other form.
	if (!uh->check)
		uh->check = 0xFFFF;
send:
	int err = ip_send_skb(sock_net(sk), skb);
	if (err) {
		if (err == -ENOBUFS && !inet->recverr) {
			UDP_INC_STATS(sock_net(sk), UDP_MIB_SNDBUFERRORS, lite);
			err = 0;
		}
	} else {
		UDP_INC_STATS(sock_net(sk), UDP_MIB_OUTDATAGRAMS, lite);
	}
	return err;
}

int udp_push_pending_frames(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	struct udp_sock *up = udp_sk(sk);
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	int err = 0;
	struct sk_buff *skb = __ip_make_skb(sk, fl4, &sk->sk_write_queue, &inet->cork.base);
	if (skb)
		err = udp_send_skb(skb, fl4, &inet->cork.base);
	up->len = 0;
	up->pending = 0;
	return err;
}

void udp_flush_pending_frames(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	if (!up->pending)
		return;
	up->len = 0;
	up->pending = 0;
	ip_flush_pending_frames(sk);
}

int udp_cmsg_send(struct sock *, struct msghdr *msg, u16 *gso_size)
{
	bool need_ip = false;
	struct cmsghdr *cmsg;
	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(cmsg, msg->msg_control, msg->msg_controllen))
			return -EINVAL;
		if (cmsg->cmsg_level != SOL_UDP) {
			need_ip = true;
			continue;
		}
		if (int err = udp_cmsg_one(cmsg, gso_size))
			return err;
	}
	return need_ip;
}

int udp_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct udp_sock *up = udp_sk(sk);
	auto *usin = static_cast<struct sockaddr_in *>(msg->msg_name);
	const bool lite = udp_sk_is_lite(sk);
	ip_getfrag_t getfrag = lite ? udplite_getfrag : ip_generic_getfrag;
	const bool corkreq = READ_ONCE(up->corkflag) || (msg->msg_flags & MSG_MORE);
	struct flowi4 fl4_stack;
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	struct ipcm_cookie ipc;
	struct ip_options_data opt_copy;
	struct rtable *rt = nullptr;
	bool free_opt = false;
	bool connected = false;
	int ulen = int(len);
	__be32 daddr, faddr, saddr;
	__be16 dport;
	u8 tos;
	int err;
	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (READ_ONCE(up->pending)) {
		// Appending to the pending datagram: its address and options
		// are those of the call that started it.
		lock_sock(sk);
		if (likely(up->pending)) {
			if (unlikely(up->pending != AF_INET)) {
				release_sock(sk);
				return -EINVAL;
			}
			goto do_append_data;
		}
		release_sock(sk);
	}
	ulen += sizeof(struct udphdr);
	if (usin) {
		if (msg->msg_namelen < int(sizeof(*usin)))
			return -EINVAL;
		if (usin->sin_family != AF_INET && usin->sin_family != AF_UNSPEC)
			return -EAFNOSUPPORT;
		daddr = usin->sin_addr.s_addr;
		dport = usin->sin_port;
		if (!dport)
			return -EINVAL;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = sk->sk_daddr;
		dport = sk->sk_dport;
		connected = true;
	}
	ip_sock_ipcm_init(&ipc, inet);
	ipc.gso_size = READ_ONCE(up->gso_size);
	if (msg->msg_controllen) {
		err = udp_cmsg_send(sk, msg, &ipc.gso_size);
		if (err > 0) {
			err = ip_cmsg_send(sk, msg, &ipc, false);
			connected = false;
		}
		if (unlikely(err < 0)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free_opt = true;
	}
	if (!ipc.opt)
		ipc.opt = ip_sock_opt_copy(inet, &opt_copy);
	saddr = ipc.addr;
	ipc.addr = faddr = daddr;
	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out_free;
		}
		faddr = ipc.opt->opt.faddr;
		connected = false;
	}
	tos = u8((ipc.tos != -1 ? u8(ipc.tos) : inet->tos) & ROUTE_TOS_MASK);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->opt.is_strictroute)) {
		tos |= RTO_ONLINK;
		connected = false;
	}
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
		connected = false;
	} else if (!ipc.oif) {
		ipc.oif = inet->uc_index;
	}
	if (connected)
		rt = reinterpret_cast<struct rtable *>(sk_dst_check(sk, 0));
	if (!rt) {
		struct net *net = sock_net(sk);
		fl4 = &fl4_stack;
		*fl4 = {};
		fl4->flowi4_oif = ipc.oif;
		fl4->flowi4_iif = 1; // the loopback device: a locally sent packet
		fl4->flowi4_mark = ipc.sockc.mark;
		fl4->flowi4_tos = tos;
		fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
		fl4->flowi4_proto = u8(sk->sk_protocol);
		fl4->flowi4_flags = inet_sk_flowi_flags(sk);
		fl4->daddr = faddr;
		fl4->saddr = saddr;
		fl4->fl4_dport = dport;
		fl4->fl4_sport = inet->inet_sport;
		fl4->flowi4_uid = sk->sk_uid.val;
		rt = ip_route_output_flow(net, fl4, sk);
		if (IS_ERR(rt)) {
			err = int(PTR_ERR(rt));
			rt = nullptr;
			if (err == -ENETUNREACH)
				IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
			goto out;
		}
		err = -EACCES;
		if ((rt->rt_flags & RTFLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
			goto out;
		if (connected)
			sk_dst_set(sk, dst_clone(&rt->dst));
	}
	if (msg->msg_flags & MSG_CONFIRM) {
		if ((msg->msg_flags & MSG_PROBE) && rt->dst.ops->confirm_neigh)
			rt->dst.ops->confirm_neigh(&rt->dst, &fl4->daddr);
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto out;
		}
	}
	saddr = fl4->saddr;
	if (!ipc.addr)
		daddr = ipc.addr = fl4->daddr;
	if (!corkreq) {
		// No lock: the datagram is built on a private cork.
		struct inet_cork cork;
		struct sk_buff *skb = ip_make_skb(sk, fl4, getfrag, msg, ulen, sizeof(struct udphdr), &ipc, &rt, &cork,
						  msg->msg_flags);
		err = int(PTR_ERR(skb));
		if (!IS_ERR_OR_NULL(skb))
			err = udp_send_skb(skb, fl4, &cork);
		goto out;
	}
	lock_sock(sk);
	if (unlikely(up->pending)) {
		release_sock(sk);
		if (net_ratelimit())
			printk(KERN_DEBUG "UDP: socket already corked\n");
		err = -EINVAL;
		goto out;
	}
	fl4 = &inet->cork.fl.u.ip4;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
	fl4->fl4_dport = dport;
	fl4->fl4_sport = inet->inet_sport;
	up->pending = AF_INET;
do_append_data:
	up->len = u16(up->len + ulen);
	err = ip_append_data(sk, fl4, getfrag, msg, ulen, sizeof(struct udphdr), &ipc, &rt,
			     corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_push_pending_frames(sk);
	else if (unlikely(skb_queue_empty(&sk->sk_write_queue)))
		up->pending = 0;
	release_sock(sk);
out:
	if (rt)
		ip_rt_put(rt);
out_free:
	if (free_opt)
		kfree(ipc.opt);
	if (!err)
		return int(len);
	if (err == -ENOBUFS || (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)))
		UDP_INC_STATS(sock_net(sk), UDP_MIB_SNDBUFERRORS, lite);
	return err;
}

int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct udp_sock *up = udp_sk(sk);
	if (flags & SENDPAGE_NOTLAST)
		flags |= MSG_MORE;
	if (!up->pending) {
		// Cork the socket with an empty datagram to append to (works
		// only on a connected socket).
		struct msghdr msg = {};
		msg.msg_flags = unsigned(flags) | MSG_MORE;
		int ret = udp_sendmsg(sk, &msg, 0);
		if (ret < 0)
			return ret;
	}
	lock_sock(sk);
	if (unlikely(!up->pending)) {
		release_sock(sk);
		if (net_ratelimit())
			printk(KERN_DEBUG "UDP: cork failed\n");
		return -EINVAL;
	}
	int ret = int(ip_append_page(sk, &inet->cork.fl.u.ip4, page, offset, size, flags));
	if (ret == -EOPNOTSUPP) {
		release_sock(sk);
		return int(sock_no_sendpage(sk->sk_socket, page, offset, size, flags));
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		release_sock(sk);
		return ret;
	}
	up->len = u16(up->len + size);
	if (!(READ_ONCE(up->corkflag) || (flags & MSG_MORE)))
		ret = udp_push_pending_frames(sk);
	if (!ret)
		ret = int(size);
	release_sock(sk);
	return ret;
}

} // extern "C"
