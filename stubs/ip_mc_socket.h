// Test hook of the socket multicast stand-in (stubs/ip_mc_socket.cpp).
#pragma once

extern "C" {
// Non-zero: reading a filter back finds one of this many sources in
// include mode (10.9.0.1, 10.9.0.2, ...) instead of no membership.
extern unsigned int stub_ip_mc_filter_sources;
}
