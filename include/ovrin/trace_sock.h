// The socket trace events: inet_sock_set_state (socket, old state, new
// state) on every state change of an IPv4 socket.  There is no tracer
// yet: the event compiles to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

struct sock;

static __always_inline void trace_inet_sock_set_state(const struct sock *sk, int oldstate, int newstate)
{
	(void)sk;
	(void)oldstate;
	(void)newstate;
}
