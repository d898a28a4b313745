// Test hooks of the address messages' stand-in (stubs/devinet_netlink.cpp).
#pragma once

#include <ovrin/types.h>

struct in_ifaddr;

// The last address messages, oldest first (a ring of 16).
struct stub_rtmsg_ifa_record {
	int count;
	struct {
		int event;
		__be32 local;
	} msgs[16];
};

extern "C" {
extern struct stub_rtmsg_ifa_record stub_rtmsg_ifa;
}
