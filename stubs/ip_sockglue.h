// Test hooks of the socket error queue's stand-in (stubs/ip_sockglue.cpp).
#pragma once

#include <ovrin/types.h>

struct sock;

struct stub_ip_local_error_record {
	// Local errors reported, and the last one's socket and values.
	int reported;
	struct sock *sk;
	int err;
	__be32 daddr;
	__be16 port;
	u32 info;
};

extern "C" {
extern struct stub_ip_local_error_record stub_ip_local_error;
}
