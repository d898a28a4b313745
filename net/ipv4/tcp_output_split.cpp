// Cutting TCP's queued packets: splitting one in two at a byte count,
// trimming acknowledged bytes off the front, keeping the flight counters
// right when a sent packet's segment count changes, and path-MTU
// probing, which merges the head of the write queue into one larger
// probe segment.
#include "tcp_output_internal.h"

#include <ovrin/bug.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>

using ovrin::max;
using ovrin::min;

namespace {

// The sent packet count of a cut packet lost segments: fix the counters
// that depended on it.
void adjust_pcount_sacked(struct tcp_sock *tp, const struct sk_buff *skb, int decr)
{
	const u8 sacked = TCP_SKB_CB(skb)->sacked;
	if (sacked & TCPCB_SACKED_RETRANS)
		tp->retrans_out -= u32(decr);
	if (sacked & TCPCB_LOST)
		tp->lost_out -= u32(decr);
	if (sacked & TCPCB_SACKED_ACKED)
		tp->sacked_out -= u32(decr);
}

bool skb_can_collapse_to(const struct sk_buff *skb)
{
	return !TCP_SKB_CB(skb)->eor;
}

} // namespace

extern "C" {

struct sk_buff *tcp_stream_alloc(struct sock *sk, unsigned int size, gfp_t gfp)
{
	struct sk_buff *skb = alloc_skb_fclone(size + MAX_TCP_HEADER, gfp);
	if (unlikely(!skb))
		return nullptr;
	if (!sk_wmem_schedule(sk, int(skb->truesize))) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	sk_wmem_queued_add(sk, int(skb->truesize));
	sk_mem_charge(sk, int(skb->truesize));
	INIT_LIST_HEAD(&skb->tcp_tsorted_anchor);
	return skb;
}

void tcp_check_probe_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (!tcp_sk(sk)->packets_out && !icsk->icsk_pending)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, max(icsk->icsk_rto, TCP_RTO_MIN), TCP_RTO_MAX);
}

void tcp_adjust_pcount(struct sock *sk, const struct sk_buff *skb, int decr)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tp->packets_out -= u32(decr);
	adjust_pcount_sacked(tp, skb, decr);
	// Without SACK the duplicate-ACK count stands in for sacked_out.
	if (!tp->rx_opt.sack_ok && tp->sacked_out)
		tp->sacked_out -= min(tp->sacked_out, u32(decr));
	if (tp->lost_skb_hint && before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->lost_skb_hint)->seq) &&
	    (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
		tp->lost_cnt_hint -= decr;
	WARN_ON(tcp_packets_in_flight(tp) > tp->packets_out);
}

int tcp_fragment(struct sock *sk, enum tcp_queue tcp_queue, struct sk_buff *skb, u32 len, unsigned int mss_now,
		 gfp_t gfp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (WARN_ON(len > skb->len))
		return -EINVAL;
	int nsize = int(skb_headlen(skb)) - int(len);
	if (nsize <= 0)
		nsize = 0;
	// A retransmission queue far over the send buffer is not split
	// further, except at its ends.
	if (unlikely((sk->sk_wmem_queued >> 1) > sk->sk_sndbuf + 0x20000 && tcp_queue == TCP_FRAG_IN_RTX_QUEUE &&
		     skb != tcp_rtx_queue_head(sk) && skb != tcp_rtx_queue_tail(sk))) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPWQUEUETOOBIG);
		return -ENOMEM;
	}
	if (skb_unclone(skb, gfp))
		return -ENOMEM;
	struct sk_buff *buff = tcp_stream_alloc(sk, unsigned(nsize), gfp);
	if (!buff)
		return -ENOMEM;
	// The paged part changing hands moves its truesize along.
	unsigned int nlen = skb->len - len - unsigned(nsize);
	buff->truesize += nlen;
	skb->truesize -= nlen;
	TCP_SKB_CB(buff)->seq = TCP_SKB_CB(skb)->seq + len;
	TCP_SKB_CB(buff)->end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(buff)->seq;
	const u8 flags = TCP_SKB_CB(skb)->tcp_flags;
	TCP_SKB_CB(skb)->tcp_flags = flags & u8(~(TCPHDR_FIN | TCPHDR_PSH));
	TCP_SKB_CB(buff)->tcp_flags = flags;
	TCP_SKB_CB(buff)->sacked = TCP_SKB_CB(skb)->sacked;
	TCP_SKB_CB(buff)->eor = TCP_SKB_CB(skb)->eor;
	TCP_SKB_CB(skb)->eor = 0;
	skb_split(skb, buff, len);
	buff->ip_summed = CHECKSUM_PARTIAL;
	buff->tstamp = skb->tstamp;
	int old_factor = tcp_skb_pcount(skb);
	tcp_set_skb_tso_segs(skb, mss_now);
	tcp_set_skb_tso_segs(buff, mss_now);
	TCP_SKB_CB(buff)->tx = TCP_SKB_CB(skb)->tx;
	// Already sent: the flight counters counted the old segments.
	if (!before(tp->snd_nxt, TCP_SKB_CB(buff)->end_seq)) {
		int diff = old_factor - tcp_skb_pcount(skb) - tcp_skb_pcount(buff);
		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
	}
	__skb_header_release(buff);
	if (tcp_queue == TCP_FRAG_IN_WRITE_QUEUE) {
		tcp_skb_queue_after(&sk->sk_write_queue, skb, buff);
	} else {
		tcp_rbtree_insert(&tcp_rtx_queue_root(sk), buff);
		list_add(&buff->tcp_tsorted_anchor, &skb->tcp_tsorted_anchor);
	}
	return 0;
}

int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len)
{
	if (skb_unclone(skb, GFP_ATOMIC))
		return -ENOMEM;
	unsigned int before_size = skb->truesize;
	unsigned int head = min(len, skb_headlen(skb));
	if (head)
		__skb_pull(skb, head);
	unsigned int rest = len - head;
	if (rest) {
		// Drop whole page fragments first, then the front of the next.
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		unsigned int k = 0, eat = rest;
		for (unsigned int i = 0; i < shinfo->nr_frags; i++) {
			unsigned int size = skb_frag_size(&shinfo->frags[i]);
			if (size <= eat) {
				__skb_frag_unref(&shinfo->frags[i]);
				eat -= size;
				skb->truesize -= size;
			} else {
				shinfo->frags[k] = shinfo->frags[i];
				if (eat) {
					skb_frag_off_add(&shinfo->frags[k], int(eat));
					skb_frag_size_sub(&shinfo->frags[k], int(eat));
					eat = 0;
				}
				k++;
			}
		}
		shinfo->nr_frags = u8(k);
		skb->data_len -= rest;
		skb->len = skb->data_len + skb_headlen(skb);
	}
	TCP_SKB_CB(skb)->seq += len;
	skb->ip_summed = CHECKSUM_PARTIAL;
	unsigned int delta = before_size - skb->truesize;
	if (delta) {
		sk_wmem_queued_add(sk, -int(delta));
		sk_mem_uncharge(sk, int(delta));
	}
	if (tcp_skb_pcount(skb) > 1)
		tcp_set_skb_tso_segs(skb, tcp_skb_mss(skb));
	return 0;
}

int tcp_mtu_probe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	if (likely(!icsk->icsk_mtup.enabled || icsk->icsk_mtup.probe_size || icsk->icsk_ca_state != TCP_CA_Open ||
		   tp->snd_cwnd < 11 || tp->rx_opt.num_sacks || tp->rx_opt.dsack))
		return -1;
	int mss_now = int(tcp_current_mss(sk));
	int probe_size = tcp_mtu_to_mss(sk, (icsk->icsk_mtup.search_high + icsk->icsk_mtup.search_low) >> 1);
	int size_needed = probe_size + int(tp->reordering + 1) * int(tp->mss_cache);
	int interval = icsk->icsk_mtup.search_high - icsk->icsk_mtup.search_low;
	if (probe_size > tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_high) ||
	    interval < net->ipv4.sysctl_tcp_probe_threshold) {
		// The search has converged: start it over now and then, the path
		// may have grown.
		u32 delta = u32(jiffies) - icsk->icsk_mtup.probe_timestamp;
		if (delta >= net->ipv4.sysctl_tcp_probe_interval * u32(HZ)) {
			icsk->icsk_mtup.probe_size = 0;
			icsk->icsk_mtup.search_high = tp->rx_opt.mss_clamp + 20 + icsk->icsk_af_ops->net_header_len;
			icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss_now);
			icsk->icsk_mtup.probe_timestamp = u32(jiffies);
		}
		return -1;
	}
	if (tp->write_seq - tp->snd_nxt < u32(size_needed))
		return -1;
	if (tp->snd_wnd < u32(size_needed))
		return -1;
	if (after(tp->snd_nxt + u32(size_needed), tcp_wnd_end(tp)))
		return 0;
	if (tcp_packets_in_flight(tp) + 2 > tp->snd_cwnd) {
		if (!tcp_packets_in_flight(tp))
			return -1;
		return 0;
	}
	// The head packets must cover the probe without a record end or a
	// time-stamp request inside it.
	int len = 0;
	struct sk_buff *skb = tcp_send_head(sk);
	for (struct sk_buff *next; skb && len < probe_size; skb = next) {
		next = tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
		if (TCP_SKB_CB(skb)->txstamp_ack)
			return -1;
		len += int(skb->len);
		if (len < probe_size && !skb_can_collapse_to(skb))
			return -1;
	}
	if (len < probe_size)
		return -1;
	struct sk_buff *head = tcp_send_head(sk);
	struct sk_buff *nskb = tcp_stream_alloc(sk, unsigned(probe_size), GFP_ATOMIC);
	if (!nskb)
		return -1;
	TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(head)->seq;
	TCP_SKB_CB(nskb)->end_seq = TCP_SKB_CB(head)->seq + u32(probe_size);
	TCP_SKB_CB(nskb)->tcp_flags = TCPHDR_ACK;
	TCP_SKB_CB(nskb)->sacked = 0;
	nskb->csum = 0;
	nskb->ip_summed = CHECKSUM_PARTIAL;
	__skb_insert(nskb, head->prev, head, &sk->sk_write_queue);
	if (tp->highest_sack == head)
		tp->highest_sack = nskb;
	len = 0;
	skb = nskb->next;
	while (len < probe_size && skb != reinterpret_cast<struct sk_buff *>(&sk->sk_write_queue)) {
		struct sk_buff *next = skb->next;
		int copy = min(int(skb->len), probe_size - len);
		skb_copy_bits(skb, 0, skb_put(nskb, unsigned(copy)), copy);
		if (copy >= int(skb->len)) {
			// Consumed whole: its flags and record end pass on.
			TCP_SKB_CB(nskb)->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags;
			TCP_SKB_CB(nskb)->eor = TCP_SKB_CB(skb)->eor;
			__skb_unlink(skb, &sk->sk_write_queue);
			sk_wmem_free_skb(sk, skb);
		} else {
			TCP_SKB_CB(nskb)->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags & u8(~(TCPHDR_FIN | TCPHDR_PSH));
			if (tcp_trim_head(sk, skb, u32(copy)))
				return -1;
			tcp_set_skb_tso_segs(skb, unsigned(mss_now));
		}
		len += copy;
		skb = next;
	}
	tcp_init_tso_segs(nskb, nskb->len);
	if (!tcp_transmit_skb(sk, nskb, 1, GFP_ATOMIC)) {
		// The probe counts as two packets.
		tp->snd_cwnd--;
		tcp_event_new_data_sent(sk, nskb);
		icsk->icsk_mtup.probe_size = tcp_mss_to_mtu(sk, int(nskb->len));
		tp->mtu_probe.probe_seq_start = TCP_SKB_CB(nskb)->seq;
		tp->mtu_probe.probe_seq_end = TCP_SKB_CB(nskb)->end_seq;
		return 1;
	}
	return -1;
}

} // extern "C"
