// The socket trace events ("sock" system): inet_sock_set_state on every
// state change of an inet socket, with its family, protocol, ports and
// addresses and the old and new state.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct sock;

DECLARE_TRACE_EVENT(inet_sock_set_state, (const struct sock *sk, int oldstate, int newstate),
		    (sk, oldstate, newstate))
// clang-format on
