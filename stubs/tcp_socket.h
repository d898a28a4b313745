// Test hooks of the TCP parts the socket side calls before they are built
// (stubs/tcp_socket.cpp): what each stand-in was asked to do.
#pragma once

#include <ovrin/types.h>

struct sock;

struct stub_tcp_record {
	// Segments given to the established and state-machine input.
	int established_segs;
	int state_process_segs;
	// Retransmissions asked for.
	int retransmit_timers;
	// The result the state machine gives the next segments (non-zero:
	// answer with a reset).
	int state_process_result;
};

extern "C" {
extern struct stub_tcp_record stub_tcp;
}
