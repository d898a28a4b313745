// Stand-in for IPsec's ESP-in-UDP receive hook until the IPv4 IPsec glue
// is built: no state exists to decapsulate with, so every datagram of an
// encapsulation socket is delivered as plain UDP.  Calls are counted in
// stub_xfrm_udp_encap_calls.
#include <ovrin/xfrm.h>
#include "xfrm_udp_encap.h"

constinit int stub_xfrm_udp_encap_calls;

extern "C" int xfrm4_udp_encap_rcv(struct sock *, struct sk_buff *)
{
	stub_xfrm_udp_encap_calls++;
	return 1;
}
