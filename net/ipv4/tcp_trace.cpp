// The TCP trace events: retransmitted segments and sent resets (with the
// socket's state), received resets, destroyed sockets and receive-buffer
// adjustments (with the socket's cookie), retransmitted SYN-ACKs (with the
// request's addresses), and tcp_probe at established-state input, as tools
// that follow connections read them.  An IPv4 socket's addresses are
// shown mapped into IPv6 as well.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/byteorder.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_tcp.h>

#include "tcp_output_internal.h"

DEFINE_TRACEPOINT(tcp_retransmit_skb);
DEFINE_TRACEPOINT_ITER(tcp_retransmit_skb, (const struct sock *sk, const struct sk_buff *skb), (sk, skb))
DEFINE_TRACEPOINT(tcp_send_reset);
DEFINE_TRACEPOINT_ITER(tcp_send_reset, (const struct sock *sk, const struct sk_buff *skb), (sk, skb))
DEFINE_TRACEPOINT(tcp_receive_reset);
DEFINE_TRACEPOINT_ITER(tcp_receive_reset, (struct sock * sk), (sk))
DEFINE_TRACEPOINT(tcp_destroy_sock);
DEFINE_TRACEPOINT_ITER(tcp_destroy_sock, (struct sock * sk), (sk))
DEFINE_TRACEPOINT(tcp_rcv_space_adjust);
DEFINE_TRACEPOINT_ITER(tcp_rcv_space_adjust, (struct sock * sk), (sk))
DEFINE_TRACEPOINT(tcp_retransmit_synack);
DEFINE_TRACEPOINT_ITER(tcp_retransmit_synack, (const struct sock *sk, const struct request_sock *req), (sk, req))
DEFINE_TRACEPOINT(tcp_probe);
DEFINE_TRACEPOINT_ITER(tcp_probe, (struct sock * sk, struct sk_buff *skb), (sk, skb))

namespace {

// An address as IPv6: the socket's own (an IPv6 socket) or its IPv4 one
// mapped (::ffff:a.b.c.d).
void v6_of(u8 *a, const struct sock_common *c, bool local)
{
	if (c->skc_family == AF_INET6) {
		memcpy(a, local ? &c->skc_v6_rcv_saddr : &c->skc_v6_daddr, 16);
		return;
	}
	const __be32 v4 = local ? c->skc_rcv_saddr : c->skc_daddr;
	memset(a, 0, 10);
	a[10] = 0xff;
	a[11] = 0xff;
	memcpy(a + 12, &v4, 4);
}

// A socket address as %pISpc reads it: the family, port and address of an
// IPv4 end, the rest of the room for an IPv6 one zero.
void sockaddr_of(u8 *a, const struct sock *sk, bool local)
{
	memset(a, 0, 28);
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = local ? inet_sk(sk)->inet_sport : sk->sk_dport;
	sin.sin_addr.s_addr = local ? sk->sk_rcv_saddr : sk->sk_daddr;
	memcpy(a, &sin, sizeof sin);
}

const struct sock_common *common_of(const struct sock *sk)
{
	return &sk->__sk_common;
}

const struct sock_common *common_of(const struct request_sock *req)
{
	return &req->__req_common;
}

u32 data_len_of(const struct sk_buff *skb)
{
	return skb->len - tcp_hdr(skb)->doff * 4u;
}

} // namespace

#define TCP_EVENT_SK_SKB_FIELDS(F)                                                                      \
	F(field, "const void *", const void *, skbaddr, skb)                                            \
	F(field, "const void *", const void *, skaddr, sk)                                              \
	F(field, "int", int, state, sk->sk_state)                                                       \
	F(field, "__u16", u16, sport, ntohs(inet_sk(sk)->inet_sport))                                   \
	F(field, "__u16", u16, dport, ntohs(sk->sk_dport))                                              \
	F(field, "__u16", u16, family, sk->sk_family)                                                   \
	F(array, "__u8[4]", u8, 4, saddr, reinterpret_cast<const u8(&)[4]>(sk->sk_rcv_saddr))           \
	F(array, "__u8[4]", u8, 4, daddr, reinterpret_cast<const u8(&)[4]>(sk->sk_daddr))               \
	F(filled, "__u8[16]", u8, 16, saddr_v6, v6_of, common_of(sk), true)                             \
	F(filled, "__u8[16]", u8, 16, daddr_v6, v6_of, common_of(sk), false)
TRACE_CLASS(tcp_event_sk_skb, "tcp", (const struct sock *sk, const struct sk_buff *skb), TCP_EVENT_SK_SKB_FIELDS,
	    "skbaddr=%p skaddr=%p family=%s sport=%hu dport=%hu saddr=%pI4 daddr=%pI4 saddrv6=%pI6c daddrv6=%pI6c state=%s",
	    REC->skbaddr, REC->skaddr, __print_symbolic(REC->family, { 2, "AF_INET" }, { 10, "AF_INET6" }),
	    REC->sport, REC->dport, REC->saddr, REC->daddr, REC->saddr_v6, REC->daddr_v6,
	    __print_symbolic(REC->state, { 1, "TCP_ESTABLISHED" }, { 2, "TCP_SYN_SENT" }, { 3, "TCP_SYN_RECV" },
			     { 4, "TCP_FIN_WAIT1" }, { 5, "TCP_FIN_WAIT2" }, { 6, "TCP_TIME_WAIT" }, { 7, "TCP_CLOSE" },
			     { 8, "TCP_CLOSE_WAIT" }, { 9, "TCP_LAST_ACK" }, { 10, "TCP_LISTEN" }, { 11, "TCP_CLOSING" },
			     { 12, "TCP_NEW_SYN_RECV" }));
TRACE_EVENT_OF(tcp_event_sk_skb, tcp_retransmit_skb);
TRACE_EVENT_OF(tcp_event_sk_skb, tcp_send_reset);

#define TCP_EVENT_SK_FIELDS(F)                                                                          \
	F(field, "__u16", u16, sport, ntohs(inet_sk(sk)->inet_sport))                                   \
	F(field, "__u16", u16, dport, ntohs(sk->sk_dport))                                              \
	F(array, "__u8[4]", u8, 4, saddr, reinterpret_cast<const u8(&)[4]>(sk->sk_rcv_saddr))           \
	F(array, "__u8[4]", u8, 4, daddr, reinterpret_cast<const u8(&)[4]>(sk->sk_daddr))               \
	F(filled, "__u8[16]", u8, 16, saddr_v6, v6_of, common_of(sk), true)                             \
	F(filled, "__u8[16]", u8, 16, daddr_v6, v6_of, common_of(sk), false)                            \
	F(field, "__u64", u64, sock_cookie, sock_gen_cookie(sk))
TRACE_CLASS(tcp_event_sk, "tcp", (struct sock * sk), TCP_EVENT_SK_FIELDS,
	    "sport=%hu dport=%hu saddr=%pI4 daddr=%pI4 saddrv6=%pI6c daddrv6=%pI6c sock_cookie=%llx", REC->sport,
	    REC->dport, REC->saddr, REC->daddr, REC->saddr_v6, REC->daddr_v6, REC->sock_cookie);
TRACE_EVENT_OF(tcp_event_sk, tcp_receive_reset);
TRACE_EVENT_OF(tcp_event_sk, tcp_destroy_sock);
TRACE_EVENT_OF(tcp_event_sk, tcp_rcv_space_adjust);

#define TCP_RETRANSMIT_SYNACK_FIELDS(F)                                                                 \
	F(field, "const void *", const void *, skaddr, sk)                                              \
	F(field, "const void *", const void *, req, req)                                                \
	F(field, "__u16", u16, sport, inet_rsk(req)->ir_num)                                            \
	F(field, "__u16", u16, dport, ntohs(inet_rsk(req)->ir_rmt_port))                                \
	F(field, "__u16", u16, family, req->__req_common.skc_family)                                    \
	F(array, "__u8[4]", u8, 4, saddr, reinterpret_cast<const u8(&)[4]>(inet_rsk(req)->ir_loc_addr)) \
	F(array, "__u8[4]", u8, 4, daddr, reinterpret_cast<const u8(&)[4]>(inet_rsk(req)->ir_rmt_addr)) \
	F(filled, "__u8[16]", u8, 16, saddr_v6, v6_of, common_of(req), true)                            \
	F(filled, "__u8[16]", u8, 16, daddr_v6, v6_of, common_of(req), false)
TRACE_CLASS(tcp_retransmit_synack, "tcp", (const struct sock *sk, const struct request_sock *req),
	    TCP_RETRANSMIT_SYNACK_FIELDS,
	    "family=%s sport=%hu dport=%hu saddr=%pI4 daddr=%pI4 saddrv6=%pI6c daddrv6=%pI6c",
	    __print_symbolic(REC->family, { 2, "AF_INET" }, { 10, "AF_INET6" }), REC->sport, REC->dport, REC->saddr,
	    REC->daddr, REC->saddr_v6, REC->daddr_v6);
TRACE_EVENT_OF(tcp_retransmit_synack, tcp_retransmit_synack);

#define TCP_PROBE_FIELDS(F)                                                                             \
	F(filled, "__u8[28]", u8, 28, saddr, sockaddr_of, sk, true)                                     \
	F(filled, "__u8[28]", u8, 28, daddr, sockaddr_of, sk, false)                                    \
	F(field, "__u32", u32, mark, skb->mark)                                                         \
	F(field, "__u16", u16, data_len, u16(data_len_of(skb)))                                         \
	F(field, "__u32", u32, snd_nxt, tcp_sk(sk)->snd_nxt)                                            \
	F(field, "__u32", u32, snd_una, tcp_sk(sk)->snd_una)                                            \
	F(field, "__u32", u32, snd_cwnd, tcp_sk(sk)->snd_cwnd)                                          \
	F(field, "__u32", u32, ssthresh, tcp_current_ssthresh(sk))                                      \
	F(field, "__u32", u32, snd_wnd, tcp_sk(sk)->snd_wnd)                                            \
	F(field, "__u32", u32, srtt, tcp_sk(sk)->srtt_us >> 3)                                          \
	F(field, "__u32", u32, rcv_wnd, tcp_sk(sk)->rcv_wnd)                                            \
	F(field, "__u64", u64, sock_cookie, sock_gen_cookie(sk))
TRACE_CLASS(tcp_probe, "tcp", (struct sock * sk, struct sk_buff *skb), TCP_PROBE_FIELDS,
	    "src=%pISpc dest=%pISpc mark=%#x data_len=%d snd_nxt=%#x snd_una=%#x snd_cwnd=%u ssthresh=%u snd_wnd=%u srtt=%u rcv_wnd=%u sock_cookie=%llx",
	    REC->saddr, REC->daddr, REC->mark, REC->data_len, REC->snd_nxt, REC->snd_una, REC->snd_cwnd,
	    REC->ssthresh, REC->snd_wnd, REC->srtt, REC->rcv_wnd, REC->sock_cookie);
TRACE_EVENT_OF(tcp_probe, tcp_probe);
// clang-format on
