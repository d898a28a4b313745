// The inet socket state event: what the socket holds when its state
// changes, as tools that follow TCP connections read it (the socket's
// address as its key, ports, both addresses in both forms).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/byteorder.h>
#include <ovrin/inet_sock.h>
#include <ovrin/sock.h>
#include <ovrin/socket.h>
#include <ovrin/tcp_states.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_sock.h>

DEFINE_TRACEPOINT(inet_sock_set_state);
DEFINE_TRACEPOINT_ITER(inet_sock_set_state, (const struct sock *sk, int oldstate, int newstate),
		       (sk, oldstate, newstate))

namespace {
// The socket's IPv6 addresses, or for an IPv4 socket its addresses mapped
// into IPv6 (::ffff:a.b.c.d).
auto inet_sock_v6(const struct sock *sk, bool local)
{
	return [=](u8 *a) {
		if (sk->sk_family == AF_INET6) {
			memcpy(a, local ? &sk->__sk_common.skc_v6_rcv_saddr : &sk->__sk_common.skc_v6_daddr, 16);
			return;
		}
		const __be32 v4 = local ? sk->sk_rcv_saddr : sk->sk_daddr;
		memset(a, 0, 10);
		a[10] = 0xff;
		a[11] = 0xff;
		memcpy(a + 12, &v4, 4);
	};
}
} // namespace

#define INET_SOCK_SET_STATE_FIELDS(F)                                                                   \
	F(field, "const void *", const void *, skaddr, sk)                                               \
	F(field, "int", int, oldstate, oldstate)                                                         \
	F(field, "int", int, newstate, newstate)                                                         \
	F(field, "__u16", u16, sport, ntohs(inet_sk(sk)->inet_sport))                                    \
	F(field, "__u16", u16, dport, ntohs(sk->sk_dport))                                               \
	F(field, "__u16", u16, family, sk->sk_family)                                                    \
	F(field, "__u16", u16, protocol, sk->sk_protocol)                                                \
	F(array, "__u8[4]", u8, 4, saddr, reinterpret_cast<const u8(&)[4]>(sk->sk_rcv_saddr))             \
	F(array, "__u8[4]", u8, 4, daddr, reinterpret_cast<const u8(&)[4]>(sk->sk_daddr))                 \
	F(filled, "__u8[16]", u8, 16, saddr_v6, inet_sock_v6(sk, true))                                  \
	F(filled, "__u8[16]", u8, 16, daddr_v6, inet_sock_v6(sk, false))
TRACE_CLASS(inet_sock_set_state, "sock", (const struct sock *sk, int oldstate, int newstate),
	    INET_SOCK_SET_STATE_FIELDS,
	    "family=%s protocol=%s sport=%hu dport=%hu saddr=%pI4 daddr=%pI4 saddrv6=%pI6c daddrv6=%pI6c oldstate=%s newstate=%s",
	    __print_symbolic(REC->family, {2, "AF_INET"}, {10, "AF_INET6"}),
	    __print_symbolic(REC->protocol, {6, "IPPROTO_TCP"}, {33, "IPPROTO_DCCP"}, {132, "IPPROTO_SCTP"},
			     {262, "IPPROTO_MPTCP"}),
	    REC->sport, REC->dport, REC->saddr, REC->daddr, REC->saddr_v6, REC->daddr_v6,
	    __print_symbolic(REC->oldstate, {1, "TCP_ESTABLISHED"}, {2, "TCP_SYN_SENT"}, {3, "TCP_SYN_RECV"},
			     {4, "TCP_FIN_WAIT1"}, {5, "TCP_FIN_WAIT2"}, {6, "TCP_TIME_WAIT"}, {7, "TCP_CLOSE"},
			     {8, "TCP_CLOSE_WAIT"}, {9, "TCP_LAST_ACK"}, {10, "TCP_LISTEN"}, {11, "TCP_CLOSING"},
			     {12, "TCP_NEW_SYN_RECV"}),
	    __print_symbolic(REC->newstate, {1, "TCP_ESTABLISHED"}, {2, "TCP_SYN_SENT"}, {3, "TCP_SYN_RECV"},
			     {4, "TCP_FIN_WAIT1"}, {5, "TCP_FIN_WAIT2"}, {6, "TCP_TIME_WAIT"}, {7, "TCP_CLOSE"},
			     {8, "TCP_CLOSE_WAIT"}, {9, "TCP_LAST_ACK"}, {10, "TCP_LISTEN"}, {11, "TCP_CLOSING"},
			     {12, "TCP_NEW_SYN_RECV"}));
TRACE_EVENT_OF(inet_sock_set_state, inet_sock_set_state);
// clang-format on
