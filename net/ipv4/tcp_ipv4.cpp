// TCP over IPv4: the protocol table, the receive handler that finds each
// segment's socket (or answers it with a reset), the backlog of owned
// sockets.  ICMP errors are in tcp_ipv4_err.cpp, active open in
// tcp_ipv4_connect.cpp, resets and stateless ACKs from the control socket
// in tcp_ipv4_reply.cpp.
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
#include <ovrin/trace_tcp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

#include "tcp_ipv4_internal.h"

using namespace tcp_ipv4;

namespace {

// Segments this short have their checksum verified before the look-up.
constexpr unsigned int TCP_CSUM_EARLY_MAX = 76;

bool tcp_csum_valid(const struct sk_buff *skb)
{
	return skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid;
}

// Verifies the whole segment unless already known good: true when bad.
bool tcp_checksum_complete(struct sk_buff *skb)
{
	if (tcp_csum_valid(skb))
		return false;
	const bool bad = __skb_checksum_complete(skb) != 0;
	skb->csum_valid = !bad;
	return bad;
}

void count_csum_error(struct net *net)
{
	tcp_stat(net, TCP_MIB_CSUMERRORS);
	tcp_stat(net, TCP_MIB_INERRS);
}

// Checksum set-up of an arriving segment: true when it is known bad.
bool tcp_v4_checksum_init(struct sk_buff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	skb->csum_valid = 0;
	// A segment of this host (over loopback) still has its checksum to
	// be finished by a device: it never left memory, so it is sound.
	if (skb->ip_summed == CHECKSUM_UNNECESSARY ||
	    (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) >= 0)) {
		skb->csum_valid = 1;
		return false;
	}
	const __wsum psum = tcp_v4_pseudo_sum(iph->saddr, iph->daddr, skb->len, 0);
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, skb->csum))) {
		skb->csum_valid = 1;
		return false;
	}
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = psum;
	if (skb->len <= TCP_CSUM_EARLY_MAX)
		return tcp_checksum_complete(skb);
	return false;
}

int tcp_sdif(const struct sk_buff *skb)
{
	return (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
}

int tcp_iif(const struct sk_buff *skb)
{
	return skb->skb_iif;
}

// Moves the IPv4 control block aside and fills in the segment's numbers.
void tcp_v4_fill_cb(struct sk_buff *skb, const struct iphdr *iph, const struct tcphdr *th)
{
	memmove(&TCP_SKB_CB(skb)->header, IPCB(skb), sizeof(struct inet_skb_parm));
	static_assert(sizeof(struct inet_skb_parm) <= sizeof(TCP_SKB_CB(skb)->header));
	struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	cb->seq = ntohl(th->seq);
	cb->end_seq = cb->seq + th->syn + th->fin + skb->len - th->doff * 4;
	cb->ack_seq = ntohl(th->ack_seq);
	cb->tcp_flags = tcp_flag_byte(th);
	cb->tcp_tw_isn = 0;
	cb->ip_dsfield = iph->tos;
	cb->sacked = 0;
	cb->has_rxtstamp = skb->tstamp != 0;
}

void tcp_v4_restore_cb(struct sk_buff *skb)
{
	memmove(IPCB(skb), &TCP_SKB_CB(skb)->header, sizeof(struct inet_skb_parm));
}

// The ACK a TIME-WAIT socket answers with; drops the caller's reference.
void tcp_v4_timewait_ack(struct sock *sk, struct sk_buff *skb)
{
	struct inet_timewait_sock *tw = inet_twsk(sk);
	const struct tcp_timewait_sock *tcptw = tcp_twsk(sk);
	const u32 now_ms = u32(div_u64(ktime_get_ns(), NSEC_PER_MSEC));
	tcp_v4_send_ack(sk, skb, tcptw->tw_snd_nxt, tcptw->tw_rcv_nxt, tcptw->tw_rcv_wnd >> tw->tw_rcv_wscale,
			now_ms + tcptw->tw_ts_offset, tcptw->tw_ts_recent, tw->tw_bound_dev_if, tcptw->tw_md5_key,
			tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0, u8(tw->tw_tos));
	inet_twsk_put(tw);
}

void tcp_v4_drop(struct sock *sk, struct sk_buff *skb, bool refcounted)
{
	if (sk) {
		atomic_add(skb_shinfo(skb)->gso_segs ?: 1, &sk->sk_drops);
		if (refcounted)
			sock_put(sk);
	}
	kfree_skb(skb);
}

} // namespace

extern "C" {

void tcp_v4_send_check(struct sock *sk, struct sk_buff *skb)
{
	const struct inet_sock *inet = inet_sk(sk);
	struct tcphdr *th = tcp_hdr(skb);
	th->check = __sum16(~csum_fold(tcp_v4_pseudo_sum(inet->inet_saddr, inet->inet_daddr, skb->len, 0)));
	skb->csum_start = u16(skb_transport_header(skb) - skb->head);
	skb->csum_offset = 16;
	skb->ip_summed = CHECKSUM_PARTIAL;
}

int tcp_filter(struct sock *sk, struct sk_buff *skb)
{
	return sk_filter_trim_cap(sk, skb, tcp_hdr(skb)->doff * 4);
}

void inet_sk_rx_dst_set(struct sock *sk, const struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	if (dst && dst_hold_safe(dst)) {
		sk->sk_rx_dst = dst;
		inet_sk(sk)->rx_dst_ifindex = skb->skb_iif;
	}
}

int tcp_v4_do_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (sk->sk_state == TCP_ESTABLISHED) {
		struct dst_entry *dst = sk->sk_rx_dst;
		if (dst) {
			if (inet_sk(sk)->rx_dst_ifindex != skb->skb_iif || !dst->ops->check(dst, 0)) {
				dst_release(dst);
				sk->sk_rx_dst = nullptr;
			}
		}
		tcp_rcv_established(sk, skb);
		return 0;
	}

	if (tcp_checksum_complete(skb)) {
		count_csum_error(sock_net(sk));
		kfree_skb(skb);
		return 0;
	}

	struct sock *rsk = sk;
	if (sk->sk_state == TCP_LISTEN && !tcp_hdr(skb)->syn) {
		struct sock *nsk = cookie_v4_check(sk, skb);
		if (!nsk) {
			kfree_skb(skb);
			return 0;
		}
		if (nsk != sk) {
			if (tcp_child_process(sk, nsk, skb)) {
				rsk = nsk;
				goto reset;
			}
			return 0;
		}
	}

	if (tcp_rcv_state_process(sk, skb))
		goto reset;
	return 0;

reset:
	tcp_v4_send_reset(rsk, skb);
	kfree_skb(skb);
	return 0;
}

bool tcp_add_backlog(struct sock *sk, struct sk_buff *skb)
{
	u32 limit64_lo;
	skb_condense(skb);
	skb_dst_drop(skb);

	if (tcp_checksum_complete(skb)) {
		count_csum_error(sock_net(sk));
		return true;
	}

	const struct tcphdr *th = tcp_hdr(skb);
	const u32 hdrlen = th->doff * 4;
	struct sk_buff *tail = sk->sk_backlog.tail;
	if (tail) {
		const struct tcphdr *thtail = reinterpret_cast<const struct tcphdr *>(tail->data);
		const u8 mask = TCPHDR_SYN | TCPHDR_RST | TCPHDR_URG | TCPHDR_ACK | TCPHDR_ECE | TCPHDR_CWR;
		if (TCP_SKB_CB(tail)->end_seq == TCP_SKB_CB(skb)->seq &&
		    TCP_SKB_CB(tail)->ip_dsfield == TCP_SKB_CB(skb)->ip_dsfield &&
		    ((TCP_SKB_CB(tail)->tcp_flags | TCP_SKB_CB(skb)->tcp_flags) &
		     (TCPHDR_SYN | TCPHDR_RST | TCPHDR_URG)) == 0 &&
		    (TCP_SKB_CB(tail)->tcp_flags & TCP_SKB_CB(skb)->tcp_flags & TCPHDR_ACK) &&
		    ((TCP_SKB_CB(tail)->tcp_flags ^ TCP_SKB_CB(skb)->tcp_flags) & (mask & (TCPHDR_ECE | TCPHDR_CWR))) ==
			    0 &&
		    thtail->doff == th->doff && !memcmp(thtail + 1, th + 1, hdrlen - sizeof(*th))) {
			__skb_pull(skb, hdrlen);
			const u32 gso_size = skb_shinfo(skb)->gso_size ?: skb->len;
			const u32 gso_segs = skb_shinfo(skb)->gso_segs ?: 1;
			const u32 tail_gso_size = skb_shinfo(tail)->gso_size ?: (tail->len - hdrlen);
			const u32 tail_gso_segs = skb_shinfo(tail)->gso_segs ?: 1;
			bool fragstolen;
			int delta;
			if (skb_try_coalesce(tail, skb, &fragstolen, &delta)) {
				struct tcp_skb_cb *tcb = TCP_SKB_CB(tail);
				tcb->end_seq = TCP_SKB_CB(skb)->end_seq;
				if (!before(TCP_SKB_CB(skb)->ack_seq, tcb->ack_seq)) {
					tcb->ack_seq = TCP_SKB_CB(skb)->ack_seq;
					reinterpret_cast<struct tcphdr *>(tail->data)->ack_seq = th->ack_seq;
					reinterpret_cast<struct tcphdr *>(tail->data)->window = th->window;
				}
				if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
					reinterpret_cast<struct tcphdr *>(tail->data)->fin = 1;
				tcb->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags;
				if (TCP_SKB_CB(skb)->has_rxtstamp) {
					tcb->has_rxtstamp = 1;
					tail->tstamp = skb->tstamp;
				}
				skb_shinfo(tail)->gso_size = u16(ovrin::max(gso_size, tail_gso_size));
				skb_shinfo(tail)->gso_segs = u16(ovrin::min(gso_segs + tail_gso_segs, 0xFFFFU));
				sk->sk_backlog.len += delta;
				NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPBACKLOGCOALESCE);
				kfree_skb_partial(skb, fragstolen);
				return false;
			}
			__skb_push(skb, hdrlen);
		}
	}

	u64 limit = u64(READ_ONCE(sk->sk_rcvbuf)) * 2 + READ_ONCE(sk->sk_sndbuf) / 2 + 64 * 1024;
	if (limit > 0xffffffffULL)
		limit = 0xffffffffULL;
	limit64_lo = u32(limit);
	if (unlikely(sk_add_backlog(sk, skb, limit64_lo))) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPBACKLOGDROP);
		return true;
	}
	return false;
}

int tcp_v4_rcv(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);
	const int sdif = tcp_sdif(skb);
	const int dif = tcp_iif(skb);
	bool refcounted;
	struct sock *sk;
	const struct iphdr *iph;
	const struct tcphdr *th;
	// The ISN a SYN that ended a TIME-WAIT socket hands to the listener.
	u32 tw_isn = 0;

	if (skb->pkt_type != PACKET_HOST)
		goto discard_it;

	tcp_stat(net, TCP_MIB_INSEGS);

	if (!pskb_may_pull(skb, sizeof(struct tcphdr)))
		goto discard_it;
	th = reinterpret_cast<const struct tcphdr *>(skb->data);
	if (unlikely(th->doff < sizeof(struct tcphdr) / 4))
		goto bad_packet;
	if (!pskb_may_pull(skb, th->doff * 4))
		goto discard_it;

	if (tcp_v4_checksum_init(skb))
		goto csum_error;

	th = reinterpret_cast<const struct tcphdr *>(skb->data);
	iph = ip_hdr(skb);
lookup:
	sk = skb->sk && skb->destructor == sock_edemux ? skb->sk : nullptr;
	if (sk) {
		skb->sk = nullptr;
		skb->destructor = nullptr;
		refcounted = true;
	} else {
		sk = __inet_lookup(net, &tcp_hashinfo, skb, th->doff * 4, iph->saddr, th->source, iph->daddr, th->dest,
				   dif, sdif, &refcounted);
	}
	if (!sk)
		goto no_tcp_socket;

	if (sk->sk_state == TCP_TIME_WAIT)
		goto do_time_wait;

process:
	if (sk->sk_state == TCP_NEW_SYN_RECV) {
		struct request_sock *req = reinterpret_cast<struct request_sock *>(sk);
		bool req_stolen = false;
		sk = req->rsk_listener;
		if (unlikely(tcp_v4_inbound_md5_hash(sk, skb, dif, sdif))) {
			atomic_add(ovrin::max(1, int(skb_shinfo(skb)->gso_segs)), &sk->sk_drops);
			reqsk_put(req);
			goto discard_it;
		}
		if (tcp_checksum_complete(skb)) {
			reqsk_put(req);
			goto csum_error;
		}
		if (unlikely(sk->sk_state != TCP_LISTEN)) {
			inet_csk_reqsk_queue_drop_and_put(sk, req);
			goto lookup;
		}
		sock_hold(sk);
		refcounted = true;
		struct sock *nsk = nullptr;
		if (!tcp_filter(sk, skb)) {
			th = reinterpret_cast<const struct tcphdr *>(skb->data);
			iph = ip_hdr(skb);
			tcp_v4_fill_cb(skb, iph, th);
			nsk = tcp_check_req(sk, skb, req, false, &req_stolen);
		}
		if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
			reqsk_put(req);
			goto discard_and_relse;
		}
		if (!nsk) {
			reqsk_put(req);
			if (req_stolen) {
				tcp_v4_restore_cb(skb);
				sock_put(sk);
				goto lookup;
			}
			goto discard_and_relse;
		}
		if (nsk == sk) {
			reqsk_put(req);
			tcp_v4_restore_cb(skb);
		} else if (tcp_child_process(sk, nsk, skb)) {
			tcp_v4_send_reset(nsk, skb);
			goto discard_and_relse;
		} else {
			sock_put(sk);
			return 0;
		}
	}

	if (unlikely(iph->ttl < inet_sk(sk)->min_ttl)) {
		NET_INC_STATS(net, OVRIN_MIB_TCPMINTTLDROP);
		goto discard_and_relse;
	}
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto discard_and_relse;
	if (tcp_v4_inbound_md5_hash(sk, skb, dif, sdif))
		goto discard_and_relse;

	if (tcp_filter(sk, skb))
		goto discard_and_relse;
	th = reinterpret_cast<const struct tcphdr *>(skb->data);
	iph = ip_hdr(skb);
	tcp_v4_fill_cb(skb, iph, th);
	TCP_SKB_CB(skb)->tcp_tw_isn = tw_isn;
	skb->dev = nullptr;

	if (sk->sk_state == TCP_LISTEN) {
		tcp_v4_do_rcv(sk, skb);
		goto put_and_return;
	}

	sk->sk_incoming_cpu = 0;
	bh_lock_sock_nested(sk);
	tcp_sk(sk)->segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	if (skb->len > u32(th->doff * 4))
		tcp_sk(sk)->data_segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	if (!sock_owned_by_user(sk)) {
		tcp_v4_do_rcv(sk, skb);
	} else if (tcp_add_backlog(sk, skb)) {
		bh_unlock_sock(sk);
		goto discard_and_relse;
	}
	bh_unlock_sock(sk);

put_and_return:
	if (refcounted)
		sock_put(sk);
	return 0;

no_tcp_socket:
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto discard_it;
	tcp_v4_fill_cb(skb, iph, th);
	if (tcp_checksum_complete(skb)) {
csum_error:
		count_csum_error(net);
		goto discard_it;
	}
	tcp_v4_send_reset(nullptr, skb);
	goto discard_it;

bad_packet:
	tcp_stat(net, TCP_MIB_INERRS);
discard_it:
	kfree_skb(skb);
	return 0;

discard_and_relse:
	tcp_v4_drop(sk, skb, refcounted);
	return 0;

do_time_wait:
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		inet_twsk_put(inet_twsk(sk));
		goto discard_it;
	}
	tcp_v4_fill_cb(skb, iph, th);
	if (tcp_checksum_complete(skb)) {
		inet_twsk_put(inet_twsk(sk));
		goto csum_error;
	}
	switch (tcp_timewait_state_process(inet_twsk(sk), skb, th)) {
	case TCP_TW_SYN: {
		// A new connection on the old 4-tuple: a listener takes it over.
		struct sock *sk2 = __inet_lookup_listener(net, &tcp_hashinfo, skb, th->doff * 4, iph->saddr, th->source,
							  iph->daddr, ntohs(th->dest), tcp_iif(skb), sdif);
		if (sk2) {
			tw_isn = TCP_SKB_CB(skb)->tcp_tw_isn;
			inet_twsk_deschedule_put(inet_twsk(sk));
			sk = sk2;
			tcp_v4_restore_cb(skb);
			refcounted = false;
			goto process;
		}
		tcp_v4_timewait_ack(sk, skb);
		break;
	}
	case TCP_TW_ACK:
		tcp_v4_timewait_ack(sk, skb);
		break;
	case TCP_TW_RST:
		tcp_v4_send_reset(sk, skb);
		inet_twsk_deschedule_put(inet_twsk(sk));
		break;
	case TCP_TW_SUCCESS:
		break;
	}
	goto discard_it;
}

int tcp_v4_early_demux(struct sk_buff *skb)
{
	if (skb->pkt_type != PACKET_HOST)
		return 0;
	if (!pskb_may_pull(skb, skb_transport_offset(skb) + sizeof(struct tcphdr)))
		return 0;
	const struct iphdr *iph = ip_hdr(skb);
	const struct tcphdr *th = tcp_hdr(skb);
	if (th->doff < sizeof(struct tcphdr) / 4)
		return 0;
	struct sock *sk = __inet_lookup_established(dev_net(skb->dev), &tcp_hashinfo, iph->saddr, th->source,
						    iph->daddr, ntohs(th->dest), skb->skb_iif, tcp_sdif(skb));
	if (!sk)
		return 0;
	skb->sk = sk;
	skb->destructor = sock_edemux;
	if (sk_fullsock(sk)) {
		struct dst_entry *dst = READ_ONCE(sk->sk_rx_dst);
		if (dst)
			dst = dst_check(dst, 0);
		if (dst && inet_sk(sk)->rx_dst_ifindex == skb->skb_iif)
			skb_dst_set_noref(skb, dst);
	}
	return 0;
}

int tcp_v4_init_sock(struct sock *sk)
{
	tcp_init_sock(sk);
	inet_csk(sk)->icsk_af_ops = &ipv4_specific;
	return 0;
}

void tcp_v4_destroy_sock(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	trace_event_unpatched(tcp_destroy_sock, sk);
	tcp_clear_xmit_timers(sk);
	tcp_cleanup_congestion_control(sk);
	tcp_fastopen_destroy_cipher(sk);
	tcp_write_queue_purge(sk);
	tcp_fastopen_active_disable_ofo_check(sk);
	skb_rbtree_purge(&tp->out_of_order_queue);
	tcp_cleanup_ulp(sk);
	tcp_clear_md5_list(sk);
	kfree(tp->saved_syn);
	tp->saved_syn = nullptr;
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
	BUG_ON(tp->fastopen_rsk);
	tcp_free_fastopen_req(tp);
	atomic_dec(&tcp_sockets_allocated);
}

bool tcp_stream_memory_free(const struct sock *sk, int wake)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 lowat = READ_ONCE(tp->notsent_lowat);
	if (!lowat)
		lowat = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_notsent_lowat);
	const u32 notsent = READ_ONCE(tp->write_seq) - READ_ONCE(tp->snd_nxt);
	return (notsent << wake) < lowat;
}

constinit const struct inet_connection_sock_af_ops ipv4_specific = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.sk_rx_dst_set = inet_sk_rx_dst_set,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.net_header_len = sizeof(struct iphdr),
	.net_frag_header_len = 0,
	.sockaddr_len = sizeof(struct sockaddr_in),
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.mtu_reduced = tcp_v4_mtu_reduced,
};

constinit struct proto tcp_prot = {
	.close = tcp_close,
	.connect = tcp_v4_connect,
	.disconnect = tcp_disconnect,
	.accept = inet_csk_accept,
	.ioctl = tcp_ioctl,
	.init = tcp_v4_init_sock,
	.destroy = tcp_v4_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.keepalive = tcp_set_keepalive,
	.sendmsg = tcp_sendmsg,
	.recvmsg = tcp_recvmsg,
	.sendpage = tcp_sendpage,
	.backlog_rcv = tcp_v4_do_rcv,
	.release_cb = tcp_release_cb,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.diag_destroy = tcp_abort,
	.stream_memory_free = tcp_stream_memory_free,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.leave_memory_pressure = tcp_leave_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_mem = sysctl_tcp_mem,
	.sysctl_wmem_offset = offsetof(struct net, ipv4.sysctl_tcp_wmem),
	.sysctl_rmem_offset = offsetof(struct net, ipv4.sysctl_tcp_rmem),
	.max_header = 320,
	.no_autobind = true,
	.obj_size = sizeof(struct tcp_sock),
	.slab_flags = SLAB_TYPESAFE_BY_RCU,
	.rsk_prot = &tcp_request_sock_ops,
	.twsk_prot = &tcp_timewait_sock_ops,
	.hashinfo = &tcp_hashinfo,
	.orphan_count = &tcp_orphan_count,
	.name = "TCP",
};
}
