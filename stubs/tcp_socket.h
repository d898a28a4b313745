// Test hooks of the TCP parts the socket side calls before they are built
// (stubs/tcp_socket.cpp): what each stand-in was asked to do.
#pragma once

#include <ovrin/types.h>

struct sock;

struct stub_tcp_record {
	// Retransmissions asked for.
	int retransmit_timers;
};

extern "C" {
extern struct stub_tcp_record stub_tcp;
}
