// What the passive-open tests share: a listener on 10.0.0.1:80 in the
// netsim namespace with the settings a namespace starts with, a scripted
// peer that opens connections to it from its own ports, and a look at the
// pending request of one of them.
#pragma once

#include "tcp_fixture.h"

#include <ovrin/inet_hashtables.h>
#include <ovrin/request_sock.h>

namespace passivetest {

using namespace tcptest;

inline constexpr u16 PORT = 80;
inline constexpr u32 ISN = 7000;

// Options of a SYN: MSS 1460, SACK permitted, time stamp (value, echo 0),
// window scale 7.
struct syn_options {
	u8 b[20];
	explicit syn_options(u32 tsval, int wscale = 7)
	    : b{2,	   4, 0x05, 0xb4, 4, 2, 8, 10, u8(tsval >> 24), u8(tsval >> 16), u8(tsval >> 8),
		u8(tsval), 0, 0,    0,	  0, 1, 3, 3,  u8(wscale)}
	{
	}
	unsigned int len(bool with_wscale = true) const { return with_wscale ? 20 : 16; }
};

// A time-stamp option alone (NOP NOP TS).
struct ts_option {
	u8 b[12];
	ts_option(u32 val, u32 ecr)
	    : b{1,
		1,
		8,
		10,
		u8(val >> 24),
		u8(val >> 16),
		u8(val >> 8),
		u8(val),
		u8(ecr >> 24),
		u8(ecr >> 16),
		u8(ecr >> 8),
		u8(ecr)}
	{
	}
};

struct passive_fixture : tcp_fixture {
	tsock l{net()};
	explicit passive_fixture(int backlog = 8)
	{
		struct net *n = net();
		n->ipv4.sysctl_max_syn_backlog = 128;
		n->ipv4.sysctl_tcp_synack_retries = 5;
		n->ipv4.sysctl_tcp_syncookies = 1;
		n->ipv4.sysctl_tcp_abort_on_overflow = 0;
		n->ipv4.sysctl_tcp_invalid_ratelimit = HZ / 2;
		n->ipv4.sysctl_tcp_timestamps = 1;
		n->ipv4.sysctl_tcp_window_scaling = 1;
		n->ipv4.sysctl_tcp_sack = 1;
		l.bind(LOCAL, PORT);
		kernel_listen(l.sock, backlog);
	}
	struct sock *lsk() const { return l.sk(); }
	tcppeer::peer from(u16 peer_port) const { return tcppeer::peer(sim, PEER, LOCAL, peer_port, PORT); }
	// A SYN from peer_port with isn; its answer (.valid false: none).
	tcppeer::parsed syn(u16 peer_port, u32 isn = ISN, const u8 *opts = nullptr, unsigned int optlen = 0)
	{
		tcppeer::peer p = from(peer_port);
		tcppeer::segment s;
		s.flags = tcppeer::SYN;
		s.seq = isn;
		s.opts = opts;
		s.optlen = optlen;
		send(p, s);
		return p.next();
	}
	// The pending request of peer_port, or null.
	struct request_sock *req(u16 peer_port) const
	{
		struct sock *sk = __inet_lookup_established(net(), &tcp_hashinfo, PEER, htons(peer_port), LOCAL, PORT,
							    sim->ifindex, 0);
		if (!sk)
			return nullptr;
		sock_gen_put(sk);
		return sk->sk_state == TCP_NEW_SYN_RECV ? reinterpret_cast<struct request_sock *>(sk) : nullptr;
	}
	// The connection of peer_port that is no request any more, or null.
	struct sock *child(u16 peer_port) const
	{
		struct sock *sk = __inet_lookup_established(net(), &tcp_hashinfo, PEER, htons(peer_port), LOCAL, PORT,
							    sim->ifindex, 0);
		if (!sk)
			return nullptr;
		sock_gen_put(sk);
		return sk->sk_state == TCP_NEW_SYN_RECV ? nullptr : sk;
	}
	int qlen() const { return inet_csk_reqsk_queue_len(lsk()); }
	u32 backlog() const { return lsk()->sk_ack_backlog; }
	unsigned long mib(int field) const { return netstat(net(), field); }
};

} // namespace passivetest
