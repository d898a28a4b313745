// What the TCP input tests share: the namespace's input settings at
// their defaults, a connection to the scripted peer moved to ESTABLISHED
// (optionally with time stamps) whose segments arrive through the IPv4
// receive path, and segments of the peer numbered from it.
#pragma once

#include "tcp_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/jiffies.h>
#include <ovrin/timekeeping.h>

namespace tcpintest {

using namespace tcptest;

inline constexpr u32 ISS = 1000, IRS = 5000;

// The receive side of a synchronised connection as the handshake leaves
// it: a 65535-byte window, the peer's segments of up to 536 bytes
// expected, header prediction on.
inline void open_receive_side(struct sock *sk, bool timestamps)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tp->rcv_wnd = tp->window_clamp = tp->rcv_ssthresh = 65535;
	tp->rcv_wup = tp->rcv_nxt;
	tp->snd_wl1 = tp->rcv_nxt;
	tp->mss_cache = tp->advmss = 1460;
	tp->rx_opt.mss_clamp = 1460;
	inet_csk(sk)->icsk_ack.rcv_mss = 536;
	if (timestamps) {
		tp->rx_opt.tstamp_ok = 1;
		tp->tcp_header_len = 32;
		tp->rx_opt.ts_recent = 100;
		tp->rx_opt.ts_recent_stamp = int(ktime_get_seconds());
	} else {
		tp->tcp_header_len = 20;
	}
	tcp_fast_path_on(tp);
}

// NOP, NOP, TIMESTAMP with the given value and echo.
struct ts_option {
	u8 b[12];
	ts_option(u32 val, u32 ecr) : b{1, 1, 8, 10}
	{
		for (int i = 0; i < 4; i++) {
			b[4 + i] = u8(val >> (24 - 8 * i));
			b[8 + i] = u8(ecr >> (24 - 8 * i));
		}
	}
};

// An established connection to the peer, its segments numbered from IRS
// and acknowledging ISS + 1.
struct est_fixture : tcp_fixture {
	tsock s{net()};
	tcppeer::peer p = peer_of(0);

	explicit est_fixture(bool timestamps = false)
	{
		s.establish(ISS, IRS);
		p = peer_of(s.port());
		open_receive_side(s.sk(), timestamps);
	}
	~est_fixture() { p.drain(); }

	struct sock *sk() const { return s.sk(); }
	struct tcp_sock *tp() const { return s.tp(); }

	static tcppeer::segment seg(u32 seq, u8 flags = tcppeer::ACK, unsigned int len = 0)
	{
		tcppeer::segment g;
		g.seq = seq;
		g.ack = ISS + 1;
		g.flags = flags;
		g.len = len;
		return g;
	}
	int in(const tcppeer::segment &g) const { return send(p, g); }
	// How many segments the peer got since the last call (dropping them).
	unsigned int replies() const { return p.drain(); }
};

} // namespace tcpintest
