// What ACK processing and the control segments share: the clocks in the
// units the scoreboard keeps, and the time left to the RTO.
#pragma once

#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

namespace tcpack {

// The millisecond clock of time stamps and retrans_stamp.
inline u32 time_stamp_ms(const struct tcp_sock *tp)
{
	return u32(div_u64(tp->tcp_mstamp, 1000));
}

inline u32 skb_time_stamp_ms(const struct sk_buff *skb)
{
	return u32(div_u64(skb->skb_mstamp_ns, 1000000));
}

// t1 - t0 in microseconds, never negative.
inline long stamp_us_delta(u64 t1, u64 t0)
{
	return t1 > t0 ? long(t1 - t0) : 0;
}

} // namespace tcpack

__BEGIN_DECLS
// The time from now to the RTO expiry of the oldest packet out
// (microseconds; the whole RTO when the queue is unexpectedly empty).
s64 tcp_rto_delta_us(struct sock *sk);
__END_DECLS
