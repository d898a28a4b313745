// TCP over IPv4's answers without a connection of their own, sent from
// the namespace's control socket: resets (signed with the key of the
// socket, or of the listener that holds a vanished peer's key) and the
// stateless ACKs of TIME-WAIT and request sockets.
#include <ovrin/checksum.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/trace_tcp.h>
#include <uapi/ovrin/in.h>

#include "tcp_ipv4_internal.h"

using namespace tcp_ipv4;

namespace {

// Sends a reply header (and its options) from the namespace's control socket.
void tcp_v4_send_reply(struct net *net, const struct sock *sk, struct sk_buff *skb, void *hdr, unsigned int len,
		       int flags, int oif, u8 tos, bool rst)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct ip_reply_arg arg = {};
	arg.iov[0].iov_base = hdr;
	arg.iov[0].iov_len = len;
	arg.csum = tcp_v4_pseudo_sum(iph->daddr, iph->saddr, len, 0);
	arg.csumoffset = 16 / 2;
	arg.flags = flags;
	arg.bound_dev_if = oif;
	arg.tos = tos;
	arg.uid = (sk && sk_fullsock(sk)) ? sock_i_uid(const_cast<struct sock *>(sk)) : make_kuid(net->user_ns, 0);

	struct sock *ctl_sk = ipv4_tcp_sk;
	if (!ctl_sk)
		return;
	local_bh_disable();
	// One control socket serves every namespace: it sends in the reply's.
	sock_net_set(ctl_sk, net);
	const u32 mark = ctl_sk->sk_mark;
	const u32 prio = ctl_sk->sk_priority;
	if (sk && sk_fullsock(sk)) {
		ctl_sk->sk_mark = sk->sk_mark;
		ctl_sk->sk_priority = sk->sk_priority;
	} else {
		ctl_sk->sk_mark = 0;
		ctl_sk->sk_priority = 0;
	}
	ip_send_unicast_reply(ctl_sk, skb, &reinterpret_cast<struct inet_skb_parm *>(TCP_SKB_CB(skb)->header)->opt,
			      iph->saddr, iph->daddr, &arg, len, 0);
	ctl_sk->sk_mark = mark;
	ctl_sk->sk_priority = prio;
	sock_net_set(ctl_sk, &init_net);
	tcp_stat(net, TCP_MIB_OUTSEGS);
	if (rst)
		tcp_stat(net, TCP_MIB_OUTRSTS);
	local_bh_enable();
}

} // namespace

extern "C" {

void tcp_v4_send_reset(const struct sock *sk, struct sk_buff *skb)
{
	const struct tcphdr *th = tcp_hdr(skb);
	if (th->rst)
		return;
	// Without a socket, only what was addressed to this host is answered.
	if (!sk && skb_rtable(skb)->rt_type != RTN_LOCAL)
		return;

	struct {
		struct tcphdr th;
		__be32 opt[(TCPOLEN_MD5SIG_ALIGNED) / 4];
	} rep = {};
	unsigned int len = sizeof(rep.th);
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.rst = 1;
	if (th->ack) {
		rep.th.seq = th->ack_seq;
	} else {
		rep.th.ack = 1;
		rep.th.ack_seq = htonl(ntohl(th->seq) + th->syn + th->fin + skb->len - th->doff * 4);
	}

	struct net *net = sk ? sock_net(sk) : dev_net(skb_dst(skb)->dev);
	const struct tcp_md5sig_key *key = nullptr;
	// Called once the control block holds the IPv4 one.
	const auto *parm = reinterpret_cast<const struct inet_skb_parm *>(TCP_SKB_CB(skb)->header);
	const int l3index = (parm->flags & IPCB_L3SLAVE) ? skb->skb_iif : 0;
	// A listener found below (and so its key) stays until the reply is
	// signed: listeners are freed after a grace period.
	rcu_read_lock();
	if (sk && sk_fullsock(sk)) {
		key = tcp_md5_do_lookup(sk, l3index, &ip_hdr(skb)->saddr, AF_INET);
	} else if (const u8 *hash_location = tcp_parse_md5sig_option(th)) {
		// A signing peer whose connection is gone here: both ends of such
		// a session listen on the same port, so the listener on the
		// segment's source port holds the peer's key.  Only a segment
		// that verifies with it is answered.
		const int sdif = (parm->flags & IPCB_L3SLAVE) ? parm->iif : 0;
		struct sock *listener =
			__inet_lookup_listener(net, &tcp_hashinfo, nullptr, 0, ip_hdr(skb)->saddr, th->source,
					       ip_hdr(skb)->daddr, ntohs(th->source), skb->skb_iif, sdif);
		key = listener ? tcp_md5_do_lookup(listener, l3index, &ip_hdr(skb)->saddr, AF_INET) : nullptr;
		u8 newhash[16];
		if (!key || tcp_v4_md5_hash_skb(reinterpret_cast<char *>(newhash), key, nullptr, skb) ||
		    memcmp(hash_location, newhash, 16)) {
			rcu_read_unlock();
			return;
		}
	}
	if (key) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		len += TCPOLEN_MD5SIG_ALIGNED;
	}
	rep.th.doff = u16(len / 4);
	if (key)
		tcp_v4_md5_hash_hdr(reinterpret_cast<char *>(&rep.opt[1]), key, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr,
				    &rep.th);

	int flags = 0;
	if (sk && sk_fullsock(sk)) {
		trace_event_unpatched(tcp_send_reset, sk, skb);
		if (inet_sk(sk)->transparent)
			flags = IP_REPLY_ARG_NOSRCCHECK;
	}
	const int oif = sk ? sk->sk_bound_dev_if : 0;
	tcp_v4_send_reply(net, sk, skb, &rep, len, flags, oif, ip_hdr(skb)->tos, true);
	rcu_read_unlock();
}

void tcp_v4_send_ack(const struct sock *sk, struct sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr,
		     int oif, void *key, int reply_flags, u8 tos)
{
	const struct tcphdr *th = tcp_hdr(skb);
	struct {
		struct tcphdr th;
		__be32 opt[(TCPOLEN_TSTAMP_ALIGNED + TCPOLEN_MD5SIG_ALIGNED) / 4];
	} rep = {};
	unsigned int len = sizeof(rep.th);
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.seq = htonl(seq);
	rep.th.ack_seq = htonl(ack);
	rep.th.ack = 1;
	rep.th.window = htons(u16(win));
	if (tsecr) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (8 << 8) | 10);
		rep.opt[1] = htonl(tsval);
		rep.opt[2] = htonl(tsecr);
		len += 12;
	}
	__be32 *digest = nullptr;
	if (key) {
		__be32 *at = &rep.opt[(len - sizeof(rep.th)) / 4];
		*at = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		digest = at + 1;
		len += TCPOLEN_MD5SIG_ALIGNED;
	}
	rep.th.doff = u16(len / 4);
	if (digest)
		tcp_v4_md5_hash_hdr(reinterpret_cast<char *>(digest), static_cast<const struct tcp_md5sig_key *>(key),
				    ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, &rep.th);
	tcp_v4_send_reply(sock_net(sk), sk, skb, &rep, len, reply_flags, oif, tos, false);
}
}
