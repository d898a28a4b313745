// Trace events of TCP ("tcp" system): a segment retransmitted, a reset
// sent or received, a SYN-ACK retransmitted, a socket destroyed, each
// segment met by established-state input (tcp_probe, with the
// connection's windows and timers), and each receive-buffer adjustment.
// Probes take (data, event arguments).
#pragma once

#include <ovrin/tracepoint.h>

struct request_sock;
struct sk_buff;
struct sock;

DECLARE_TRACE_EVENT(tcp_retransmit_skb, (const struct sock *sk, const struct sk_buff *skb), (sk, skb))
DECLARE_TRACE_EVENT(tcp_send_reset, (const struct sock *sk, const struct sk_buff *skb), (sk, skb))
DECLARE_TRACE_EVENT(tcp_receive_reset, (struct sock * sk), (sk))
DECLARE_TRACE_EVENT(tcp_destroy_sock, (struct sock * sk), (sk))
DECLARE_TRACE_EVENT(tcp_rcv_space_adjust, (struct sock * sk), (sk))
DECLARE_TRACE_EVENT(tcp_retransmit_synack, (const struct sock *sk, const struct request_sock *req), (sk, req))
DECLARE_TRACE_EVENT(tcp_probe, (struct sock * sk, struct sk_buff *skb), (sk, skb))
