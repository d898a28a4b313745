// Stand-ins for what a listener's requests and children call of TCP parts
// not built yet (weak, so the real ones replace these without an edit):
// option parsing (for TIME-WAIT sockets as well), resets and the receive
// MSS of the input side; the SYN-ACK, its retransmission and RTT sample of
// the control segments; the SYN-ACK timeout count and keepalive time of
// the timers; and of the metrics cache, SYN cookies and Fast Open: no
// peer is proven, no cookie is made and no Fast Open child.
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/random.h>
#include <ovrin/skbuff.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>

extern "C" {

// The options of a SYN or of a segment on a request: MSS, window scale,
// SACK permitted and time stamps, as the namespace allows them.
__weak void tcp_parse_options(const struct net *net, const struct sk_buff *skb,
			      struct tcp_options_received *opt_rx, int estab, struct tcp_fastopen_cookie *foc)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	int length = th->doff * 4 - int(sizeof(*th));
	opt_rx->saw_tstamp = 0;
	opt_rx->num_sacks = 0;
	while (length > 0) {
		const u8 opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return;
		const int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return;
		if (opcode == TCPOPT_MSS && opsize == TCPOLEN_MSS && th->syn && !estab) {
			u16 in_mss = u16((ptr[0] << 8) | ptr[1]);
			if (in_mss) {
				if (opt_rx->user_mss && opt_rx->user_mss < in_mss)
					in_mss = opt_rx->user_mss;
				opt_rx->mss_clamp = in_mss;
			}
		} else if (opcode == TCPOPT_WINDOW && opsize == TCPOLEN_WINDOW && th->syn && !estab &&
			   net->ipv4.sysctl_tcp_window_scaling) {
			opt_rx->wscale_ok = 1;
			opt_rx->snd_wscale = ptr[0] > TCP_MAX_WSCALE ? TCP_MAX_WSCALE : ptr[0];
		} else if (opcode == TCPOPT_TIMESTAMP && opsize == TCPOLEN_TIMESTAMP &&
			   ((estab && opt_rx->tstamp_ok) || (!estab && net->ipv4.sysctl_tcp_timestamps))) {
			opt_rx->saw_tstamp = 1;
			opt_rx->rcv_tsval = u32((ptr[0] << 24) | (ptr[1] << 16) | (ptr[2] << 8) | ptr[3]);
			opt_rx->rcv_tsecr = u32((ptr[4] << 24) | (ptr[5] << 16) | (ptr[6] << 8) | ptr[7]);
		} else if (opcode == TCPOPT_SACK_PERM && opsize == TCPOLEN_SACK_PERM && th->syn && !estab &&
			   net->ipv4.sysctl_tcp_sack) {
			opt_rx->sack_ok = 1;
		}
		ptr += opsize - 2;
		length -= opsize;
	}
}

__weak void tcp_reset(struct sock *sk)
{
	sk->sk_err = ECONNRESET;
	tcp_done(sk);
}

__weak void tcp_initialize_rcv_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int hint = tp->advmss < tp->mss_cache ? tp->advmss : tp->mss_cache;
	if (tp->rcv_wnd / 2 < hint)
		hint = tp->rcv_wnd / 2;
	if (hint > TCP_MSS_DEFAULT)
		hint = TCP_MSS_DEFAULT;
	if (hint < TCP_MIN_MSS)
		hint = TCP_MIN_MSS;
	inet_csk(sk)->icsk_ack.rcv_mss = u16(hint);
}

__weak void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req) {}

// A SYN-ACK without options: the request's numbers and unscaled window.
__weak struct sk_buff *tcp_make_synack(const struct sock *sk, struct dst_entry *dst, struct request_sock *req,
				       struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type,
				       struct sk_buff *syn_skb)
{
	struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!skb) {
		dst_release(dst);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	skb_dst_set(skb, dst);
	skb_push(skb, sizeof(struct tcphdr));
	skb_reset_transport_header(skb);
	struct tcphdr *th = tcp_hdr(skb);
	memset(th, 0, sizeof(*th));
	const struct inet_request_sock *ireq = inet_rsk(req);
	th->syn = 1;
	th->ack = 1;
	th->ece = ireq->ecn_ok;
	th->source = htons(ireq->ir_num);
	th->dest = ireq->ir_rmt_port;
	th->seq = htonl(tcp_rsk(req)->snt_isn);
	th->ack_seq = htonl(tcp_rsk(req)->rcv_nxt);
	const u32 wnd = req->__req_common.skc_rcv_wnd;
	th->window = htons(u16(wnd < 65535 ? wnd : 65535));
	th->doff = sizeof(*th) / 4;
	skb->mark = ireq->ir_mark;
	if (!tcp_rsk(req)->snt_synack)
		tcp_rsk(req)->snt_synack = div_u64(ktime_get_ns(), 1000);
	__mib_add(sock_net(sk)->mib.tcp_statistics, TCP_MIB_OUTSEGS, 1);
	return skb;
}

__weak int tcp_rtx_synack(const struct sock *sk, struct request_sock *req)
{
	struct flowi fl;
	tcp_rsk(req)->txhash = get_random_u32() ?: 1;
	const int res = tcp_rsk(req)->af_specific->send_synack(sk, nullptr, &fl, req, nullptr, TCP_SYNACK_NORMAL,
								nullptr);
	if (!res) {
		__mib_add(sock_net(sk)->mib.tcp_statistics, TCP_MIB_RETRANSSEGS, 1);
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPSYNRETRANS);
	}
	return res;
}

__weak void tcp_syn_ack_timeout(const struct request_sock *req)
{
	__NET_INC_STATS(req->__req_common.skc_net, OVRIN_MIB_TCPTIMEOUTS);
}

__weak unsigned int keepalive_time_when(const struct tcp_sock *tp)
{
	return tp->keepalive_time ?: unsigned(READ_ONCE(sock_net(reinterpret_cast<const struct sock *>(tp))->ipv4.sysctl_tcp_keepalive_time));
}

// No metrics are kept: no peer has proved itself.
__weak bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst)
{
	return false;
}

// No SYN cookies: a listener never asks for one (see tcp_conn_request).
__weak u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mssp)
{
	return 0;
}

__weak u32 __cookie_v4_init_sequence(const struct iphdr *iph, const struct tcphdr *th, u16 *mssp)
{
	return 0;
}

// No Fast Open server: every SYN waits for its handshake.
__weak struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				     struct tcp_fastopen_cookie *foc, const struct dst_entry *dst)
{
	return nullptr;
}

} // extern "C"
