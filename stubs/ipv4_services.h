// Test hooks of the IPv4 services not built yet (stubs/ipv4_services.cpp).
#pragma once

#include <ovrin/types.h>

struct stub_raw_record {
	// The protocol a raw socket is bound to (-1: none).
	int protocol;
	// Clones offered to it.
	int delivered;
	// ICMP errors quoting a packet of its protocol.
	int icmp_errors;
};

extern "C" {
extern struct stub_raw_record stub_raw;
}
