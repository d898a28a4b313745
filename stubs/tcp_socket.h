// Test hooks of the TCP parts the socket side calls before they are built
// (stubs/tcp_socket.cpp): what each stand-in was asked to do.
#pragma once

#include <ovrin/types.h>

struct sock;

struct stub_tcp_record {
	// Hand-overs to a TIME-WAIT socket: how many, the substate and time.
	int time_waits;
	int time_wait_state;
	int time_wait_timeo;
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
