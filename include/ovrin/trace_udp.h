// The trace event of UDP ("udp" system): a datagram the socket's receive
// queue refused (its error and the socket's port).  Probes take (data,
// event arguments).
#pragma once

#include <ovrin/tracepoint.h>

struct sock;

DECLARE_TRACE_EVENT(udp_fail_queue_rcv_skb, (int rc, struct sock *sk), (rc, sk))
