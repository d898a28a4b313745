// What the two halves of TCP input share: the established-state input
// (tcp_input.cpp) and the state machine with its option parser
// (tcp_input_state.cpp).
#pragma once

#include <ovrin/math64.h>
#include <ovrin/skbuff.h>
#include <ovrin/tcp.h>

// The option clock: milliseconds of the connection's cached clock, as
// the time-stamp option carries it (before the connection's offset).
inline u32 tcp_ts_clock(const struct tcp_sock *tp)
{
	return u32(div_u64(tp->tcp_clock_cache, 1000000));
}

__BEGIN_DECLS
// The checksum of an arriving segment, verified once: true when bad.
bool tcp_input_csum_bad(struct sk_buff *skb);
// A dropped segment counts against the socket, then is freed.
void tcp_drop(struct sock *sk, struct sk_buff *skb);
// Remembers the segment's time stamp as the one to echo.
void tcp_store_ts_recent(struct tcp_sock *tp);
// The receiver-side RTT sample a time-stamp echo gives.
void tcp_rcv_rtt_measure_ts(struct sock *sk, const struct sk_buff *skb);
// A duplicate ACK for an unacceptable segment.
void tcp_send_dupack(struct sock *sk, const struct sk_buff *skb);
// PAWS with window paws_win: true when the segment passes.
bool tcp_paws_check(const struct tcp_options_received *rx_opt, int paws_win);
__END_DECLS
