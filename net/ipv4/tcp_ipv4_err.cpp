// ICMP errors for TCP over IPv4: turned into socket errors, path-MTU
// updates and retransmission-timer reverts, and a request socket's error
// dropping the request.
#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/secure_seq.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

extern "C" {

void tcp_req_err(struct sock *sk, u32 seq, bool abort)
{
	struct request_sock *req = reinterpret_cast<struct request_sock *>(sk);
	struct net *net = sock_net(sk);
	if (seq != tcp_rsk(req)->snt_isn) {
		NET_INC_STATS(net, OVRIN_MIB_OUTOFWINDOWICMPS);
	} else if (abort) {
		inet_csk_reqsk_queue_drop(req->rsk_listener, req);
		NET_INC_STATS(net, OVRIN_MIB_LISTENDROPS);
		atomic_inc(&req->rsk_listener->sk_drops);
	}
	reqsk_put(req);
}

void tcp_ld_RTO_revert(struct sock *sk, u32 seq)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	if (sock_owned_by_user(sk))
		return;
	if (seq != tp->snd_una || !icsk->icsk_retransmits || !icsk->icsk_backoff)
		return;
	struct rb_node *first = rb_first(&tcp_rtx_queue_root(sk));
	if (WARN_ON_ONCE(!first))
		return;
	const struct sk_buff *skb = rb_entry(first, struct sk_buff, rbnode);

	icsk->icsk_backoff--;
	u32 rto = tp->srtt_us ? u32(usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us)) : TCP_TIMEOUT_INIT;
	icsk->icsk_rto = rto;
	icsk->icsk_rto = u32(inet_csk_rto_backoff(icsk, TCP_RTO_MAX));

	tp->tcp_mstamp = div_u64(ktime_get_ns(), 1000);
	const u64 sent_us = div_u64(skb->skb_mstamp_ns, 1000);
	const u64 elapsed_us = tp->tcp_mstamp > sent_us ? tp->tcp_mstamp - sent_us : 0;
	const s64 remaining =
		s64(icsk->icsk_rto) - s64(usecs_to_jiffies(u32(ovrin::min<u64>(elapsed_us, 0xffffffffU))));
	if (remaining > 0)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, static_cast<unsigned long>(remaining), TCP_RTO_MAX);
	else
		tcp_retransmit_timer(sk);
}

void tcp_v4_mtu_reduced(struct sock *sk)
{
	if ((1 << sk->sk_state) & (TCPF_LISTEN | TCPF_CLOSE))
		return;
	const struct inet_sock *inet = inet_sk(sk);
	u32 mtu = READ_ONCE(tcp_sk(sk)->mtu_info);
	struct dst_entry *dst = inet_csk_update_pmtu(sk, mtu);
	if (!dst)
		return;
	if (mtu < dst_mtu(dst) && ip_dont_fragment(sk, dst))
		sk->sk_err_soft = EMSGSIZE;
	mtu = dst_mtu(dst);
	if (inet->pmtudisc != IP_PMTUDISC_DONT && inet->pmtudisc != IP_PMTUDISC_INTERFACE &&
	    inet->pmtudisc != IP_PMTUDISC_OMIT && inet_csk(sk)->icsk_pmtu_cookie > mtu) {
		tcp_sync_mss(sk, mtu);
		tcp_simple_retransmit(sk);
	}
}

int tcp_v4_err(struct sk_buff *skb, u32 info)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	const struct tcphdr *th = reinterpret_cast<const struct tcphdr *>(skb->data + (iph->ihl << 2));
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	struct net *net = dev_net(skb->dev);

	struct sock *sk = __inet_lookup_established(net, &tcp_hashinfo, iph->daddr, th->dest, iph->saddr,
						    ntohs(th->source), skb->dev->ifindex, 0);
	if (!sk) {
		__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
		return -ENOENT;
	}
	if (sk->sk_state == TCP_TIME_WAIT) {
		sock_gen_put(sk);
		return 0;
	}
	const u32 seq = ntohl(th->seq);
	if (sk->sk_state == TCP_NEW_SYN_RECV) {
		tcp_req_err(
			sk, seq,
			type == ICMP_PARAMETERPROB || type == ICMP_TIME_EXCEEDED ||
				(type == ICMP_DEST_UNREACH && (code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH)));
		return 0;
	}

	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_sock *inet = inet_sk(sk);
	int err = 0;
	bh_lock_sock(sk);
	const bool owned = sock_owned_by_user(sk);
	if (owned && !(type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED))
		NET_INC_STATS(net, OVRIN_MIB_LOCKDROPPEDICMPS);

	if (sk->sk_state == TCP_CLOSE)
		goto out;
	if (unlikely(iph->ttl < inet->min_ttl)) {
		NET_INC_STATS(net, OVRIN_MIB_TCPMINTTLDROP);
		goto out;
	}
	{
		struct request_sock *fastopen = READ_ONCE(tp->fastopen_rsk);
		const u32 snd_una = fastopen ? tcp_rsk(fastopen)->snt_isn : tp->snd_una;
		if (sk->sk_state != TCP_LISTEN && !between(seq, snd_una, tp->snd_nxt)) {
			NET_INC_STATS(net, OVRIN_MIB_OUTOFWINDOWICMPS);
			goto out;
		}

		switch (type) {
		case ICMP_REDIRECT:
			if (!owned) {
				struct dst_entry *dst = __sk_dst_check(sk, 0);
				if (dst)
					dst->ops->redirect(dst, sk, skb);
			}
			goto out;
		case ICMP_SOURCE_QUENCH:
			goto out;
		case ICMP_PARAMETERPROB:
			err = EPROTO;
			break;
		case ICMP_DEST_UNREACH:
			if (code > NR_ICMP_UNREACH)
				goto out;
			if (code == ICMP_FRAG_NEEDED) {
				if (sk->sk_state == TCP_LISTEN)
					goto out;
				WRITE_ONCE(tp->mtu_info, info);
				if (!owned)
					tcp_v4_mtu_reduced(sk);
				else if (!test_and_set_bit(TCP_MTU_REDUCED_DEFERRED, &sk->sk_tsq_flags))
					sock_hold(sk);
				goto out;
			}
			err = icmp_err_convert[code].errno_;
			if (!fastopen && (code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH))
				tcp_ld_RTO_revert(sk, seq);
			break;
		case ICMP_TIME_EXCEEDED:
			err = EHOSTUNREACH;
			break;
		default:
			goto out;
		}

		switch (sk->sk_state) {
		case TCP_SYN_SENT:
		case TCP_SYN_RECV:
			if (fastopen && !fastopen->sk)
				break;
			ip_icmp_error(sk, skb, err, th->dest, info,
				      reinterpret_cast<u8 *>(const_cast<struct tcphdr *>(th)));
			if (!owned) {
				sk->sk_err = err;
				sk->sk_error_report(sk);
				tcp_done(sk);
			} else {
				sk->sk_err_soft = err;
			}
			goto out;
		}

		if (!owned && inet->recverr) {
			sk->sk_err = err;
			sk->sk_error_report(sk);
		} else {
			sk->sk_err_soft = err;
		}
	}
out:
	bh_unlock_sock(sk);
	sock_put(sk);
	return 0;
}
} // extern "C"
