// Stand-ins for the IPv4 services the packet path calls before they are
// built: raw sockets (one bound protocol a test may set, errors for it
// counted) and ping sockets (none).
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip.h>
#include <ovrin/ping.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include "ipv4_services.h"

extern "C" {
constinit struct stub_raw_record stub_raw = {-1, 0, 0};
}

extern "C" void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info)
{
	if (protocol == stub_raw.protocol)
		stub_raw.icmp_errors++;
}

extern "C" bool ping_rcv(struct sk_buff *skb)
{
	return false;
}

extern "C" void ping_err(struct sk_buff *skb, int offset, u32 info)
{
}

extern "C" int raw_local_deliver(struct sk_buff *skb, int protocol)
{
	if (protocol != stub_raw.protocol)
		return 0;
	stub_raw.delivered++;
	return 1;
}

extern "C" int raw_rcv(struct sock *sk, struct sk_buff *skb)
{
	stub_raw.delivered++;
	kfree_skb(skb);
	return 0;
}
