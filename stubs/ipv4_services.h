// Test hooks of the IPv4 services not built yet (stubs/ipv4_services.cpp).
#pragma once

#include <ovrin/types.h>

struct stub_icmp_record {
	// ICMP errors asked for, and the last one's type, code and info.
	int sent;
	int type;
	int code;
	__be32 info;
};

struct stub_raw_record {
	// The protocol a raw socket is bound to (-1: none).
	int protocol;
	// Clones offered to it.
	int delivered;
};

extern "C" {
extern struct stub_icmp_record stub_icmp;
extern struct stub_raw_record stub_raw;
}
