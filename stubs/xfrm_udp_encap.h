// Test hooks of the ESP-in-UDP stand-in (stubs/xfrm_udp_encap.cpp).
#pragma once

extern "C" {
// Datagrams offered to the hook.
extern int stub_xfrm_udp_encap_calls;
}
