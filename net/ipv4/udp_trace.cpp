// The UDP trace event: a datagram the socket's receive queue refused, with
// the error and the socket's local port.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/inet_sock.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_udp.h>

DEFINE_TRACEPOINT(udp_fail_queue_rcv_skb);
DEFINE_TRACEPOINT_ITER(udp_fail_queue_rcv_skb, (int rc, struct sock *sk), (rc, sk))

#define UDP_FAIL_QUEUE_RCV_SKB_FIELDS(F)                                                                   \
	F(field, "int", int, rc, rc)                                                                      \
	F(field, "__u16", u16, lport, inet_sk(sk)->inet_num)
TRACE_CLASS(udp_fail_queue_rcv_skb, "udp", (int rc, struct sock *sk), UDP_FAIL_QUEUE_RCV_SKB_FIELDS,
	    "rc=%d port=%hu", REC->rc, REC->lport);
TRACE_EVENT_OF(udp_fail_queue_rcv_skb, udp_fail_queue_rcv_skb);
// clang-format on
