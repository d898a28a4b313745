// Test hooks of what the TCP send and receive calls reach of TCP parts
// not built yet (stubs/tcp_calls.cpp).
#pragma once

struct stub_tcp_calls_record {
	// Bare ACKs the window update after a read asked for.
	int acks;
};

extern "C" {
extern struct stub_tcp_calls_record stub_tcp_calls;
}
