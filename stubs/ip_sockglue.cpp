// Stand-in for the IPv4 socket error queue as datagram assembly reports
// to it: a locally detected error is recorded, never queued.
#include <ovrin/ip.h>
#include "ip_sockglue.h"

extern "C" {
constinit struct stub_ip_local_error_record stub_ip_local_error = {};
}

extern "C" void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	stub_ip_local_error.reported++;
	stub_ip_local_error.sk = sk;
	stub_ip_local_error.err = err;
	stub_ip_local_error.daddr = daddr;
	stub_ip_local_error.port = port;
	stub_ip_local_error.info = info;
}
