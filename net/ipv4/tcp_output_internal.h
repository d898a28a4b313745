// What the transmission files share: urgent mode, ECN marking of sent
// segments, the after-send step of pacing, and whether a segment carries
// an MD5 digest.
#pragma once

#include <ovrin/inet_connection_sock.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

// ecn_flags bits.
#define TCP_ECN_OK 1
#define TCP_ECN_QUEUE_CWR 2
#define TCP_ECN_DEMAND_CWR 4

// The IP header's ECN field as the socket's TOS carries it.
#define TCP_TOS_ECN_MASK 3
#define TCP_TOS_ECT_0 2

// In urgent mode while an urgent byte is not yet acknowledged.
inline bool tcp_urg_mode(const struct tcp_sock *tp)
{
	return tp->snd_una != tp->snd_up;
}

// Whether the socket signs its segments (it has a key for the peer).
inline bool tcp_md5_key_for(struct sock *sk)
{
	return tcp_v4_md5_lookup(sk, sk) != nullptr;
}

inline void tcp_md5_write_digest(u8 *where, struct sock *sk, struct sk_buff *skb)
{
	tcp_v4_md5_hash_skb(reinterpret_cast<char *>(where), tcp_v4_md5_lookup(sk, sk), sk, skb);
}

// The repair queue that holds unsent data.
#define TCP_SEND_QUEUE 2

// With no window divisor, TSO deferral ends once this many segments fit.
inline u32 tcp_max_tso_deferred_mss(const struct tcp_sock *)
{
	return 3;
}

inline bool tcp_in_cwnd_reduction(const struct sock *sk)
{
	return (1 << inet_csk(sk)->icsk_ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery));
}

// The slow-start threshold to fall back to: the reduction's in CWR and
// Recovery, else at least three quarters of the window.
inline u32 tcp_current_ssthresh(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tcp_in_cwnd_reduction(sk))
		return tp->snd_ssthresh;
	u32 three_quarters = (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2);
	return tp->snd_ssthresh > three_quarters ? tp->snd_ssthresh : three_quarters;
}

inline bool tcp_rtx_and_write_queues_empty(const struct sock *sk)
{
	return tcp_rtx_queue_empty(sk) && tcp_write_queue_empty(sk);
}

inline void tcp_skb_queue_after(struct sk_buff_head *list, struct sk_buff *prev, struct sk_buff *newsk)
{
	__skb_insert(newsk, prev, prev->next, list);
}

__BEGIN_DECLS
// A packet for the write queue with room for size bytes of data after
// the largest header, charged to the socket; null when memory is short.
struct sk_buff *tcp_stream_alloc(struct sock *sk, unsigned int size, gfp_t gfp);
// Arms the zero-window probe when nothing is out and no event pending.
void tcp_check_probe_timer(struct sock *sk);
// The ECN marks of a segment about to leave (tcp_output.cpp).
void tcp_ecn_send(struct sock *sk, struct sk_buff *skb, struct tcphdr *th, unsigned int header_size);
// Pacing's departure clock and the time-sorted list after a first send.
void tcp_update_skb_after_send(struct sock *sk, struct sk_buff *skb, u64 prior_wstamp);
// Whether pacing holds the next packet back (and arms its timer).
bool tcp_pacing_check(struct sock *sk);
__END_DECLS
