// What the TIME-WAIT and /proc/net/tcp tests share: connections moved on
// by hand to ESTABLISHED with any peer, handed over to TIME-WAIT sockets,
// and the look-up of what the tables hold for a 4-tuple.
#pragma once

#include "tcp_fixture.h"

#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/timekeeping.h>

namespace twtest {

using namespace tcptest;

// The numbers every hand-made connection has: its next sequence number
// to send and to receive, its receive window and scale.
inline constexpr u32 SND_NXT = 1001;
inline constexpr u32 RCV_NXT = 5001;
inline constexpr u32 RCV_WND = 20000;
inline constexpr u8 RCV_WSCALE = 2;

// Connects s to daddr:dport and moves it on to ESTABLISHED with the
// numbers above: 0 or connect's error.
inline int establish_to(tsock &s, __be32 daddr, u16 dport)
{
	const int err = s.connect(daddr, dport);
	if (err != -EINPROGRESS)
		return err;
	struct tcp_sock *tp = s.tp();
	lock_sock(s.sk());
	tp->write_seq = tp->snd_una = tp->snd_nxt = SND_NXT;
	tp->rcv_nxt = tp->copied_seq = tp->rcv_wup = RCV_NXT;
	tp->rcv_wnd = RCV_WND;
	tp->rx_opt.rcv_wscale = RCV_WSCALE;
	tp->snd_wnd = tp->max_window = 65535;
	tcp_set_state(s.sk(), TCP_ESTABLISHED);
	s.sock->state = SS_CONNECTED;
	release_sock(s.sk());
	return 0;
}

// What the established table holds for local:lport <- raddr:rport, with
// a reference (null: nothing).
inline struct sock *lookup(struct net *net, __be32 local, u16 lport, __be32 raddr, u16 rport)
{
	return __inet_lookup_established(net, &tcp_hashinfo, raddr, htons(rport), local, lport, 0, 0);
}

// Hands s's connection over to TIME-WAIT (state TIME_WAIT or FIN_WAIT2)
// for timeo jiffies with the given RTO, the connection's last time stamp
// recorded ts_age seconds ago (negative: it used none).  Answers the
// TIME-WAIT socket that took its place, with a reference, or null.
inline struct sock *hand_over(tsock &s, int state, int timeo, u32 rto = TCP_TIMEOUT_INIT, int ts_age = -1,
			      u32 ts_recent = 0)
{
	struct sock *sk = s.sk();
	struct net *net = sock_net(sk);
	const __be32 local = sk->sk_rcv_saddr, raddr = sk->sk_daddr;
	const u16 lport = sk->sk_num, rport = ntohs(sk->sk_dport);
	lock_sock(sk);
	inet_csk(sk)->icsk_rto = rto;
	if (ts_age >= 0) {
		s.tp()->rx_opt.ts_recent = ts_recent;
		s.tp()->rx_opt.ts_recent_stamp = int(ktime_get_seconds()) - ts_age;
	}
	tcp_time_wait(sk, state, timeo);
	release_sock(sk);
	struct sock *tw = lookup(net, local, lport, raddr, rport);
	return tw && tw->sk_state == TCP_TIME_WAIT ? tw : nullptr;
}

// The time left on a TIME-WAIT socket's timer.
inline long time_left(struct sock *tw)
{
	return long(inet_twsk(tw)->tw_timer.expires - jiffies);
}

// Ends a TIME-WAIT socket a case holds a reference on, as a reset would.
inline void kill(struct sock *tw)
{
	local_bh_disable();
	inet_twsk_deschedule_put(inet_twsk(tw));
	local_bh_enable();
}

} // namespace twtest
