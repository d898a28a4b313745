// CUBIC's per-connection state, as its tests read it, and its cube root.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Per-connection state, in icsk_ca_priv.
struct bictcp {
	u32 cnt;	      // one segment of growth per cnt acknowledged
	u32 last_max_cwnd;    // W_max: the window before the last reduction
	u32 last_cwnd;	      // window at the last cnt computation
	u32 last_time;	      // and when (jiffies)
	u32 bic_origin_point; // the curve's plateau window
	u32 bic_K;	      // time from the epoch's start to the plateau, 1/1024 s
	u32 delay_min;	      // smallest RTT seen, µs
	u32 epoch_start;      // jiffies the growth period began; 0 = none
	u32 ack_cnt;	      // segments acknowledged in the epoch
	u32 tcp_cwnd;	      // what a standard TCP's window would be
	u16 unused;
	u8 sample_cnt;	 // RTT samples in this HyStart round
	u8 found;	 // HyStart has ended slow start
	u32 round_start; // µs clock when the round began
	u32 end_seq;	 // snd_nxt then: the round ends when it is acknowledged
	u32 last_ack;	 // µs clock of the train's last ACK
	u32 curr_rtt;	 // smallest RTT of the round, µs
};

__BEGIN_DECLS
// The integer cube root of a: a table estimate, then one Newton step.
u32 cubic_root(u64 a);
__END_DECLS
