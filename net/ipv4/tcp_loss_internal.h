// What loss recovery and RACK share: the settings tests they both make
// and the scoreboard's consistency check.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/win_minmax.h>

namespace tcploss {

inline bool is_sack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok;
}

// RACK finds losses (bit 0 of tcp_recovery).
inline bool is_rack(const struct sock *sk)
{
	return READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_recovery) & TCP_RACK_LOSS_DETECTION;
}

// The marks never exceed what is out.
inline void verify_left_out(const struct tcp_sock *tp)
{
	WARN_ON(tp->sacked_out + tp->lost_out > tp->packets_out);
}

// t1 - t0 in microseconds, never negative.
inline u32 stamp_us_delta(u64 t1, u64 t0)
{
	return t1 > t0 ? u32(t1 - t0) : 0;
}

// Whether a packet sent at t1 ending at seq1 left after one sent at t2
// ending at seq2 (equal times: the later sequence is the later one).
inline bool sent_after(u64 t1, u64 t2, u32 seq1, u32 seq2)
{
	return t1 > t2 || (t1 == t2 && after(seq1, seq2));
}

// The next packet of the retransmission tree.
inline struct sk_buff *rtx_next(struct sk_buff *skb)
{
	struct rb_node *n = rb_next(&skb->rbnode);
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

inline u32 min_rtt(const struct tcp_sock *tp)
{
	return minmax_get(&tp->rtt_min);
}

} // namespace tcploss
