// Stand-ins for ping sockets as ICMP reaches them before they are built:
// there are none.
#include <ovrin/ping.h>

extern "C" bool ping_rcv(struct sk_buff *skb)
{
	return false;
}

extern "C" void ping_err(struct sk_buff *skb, int offset, u32 info)
{
}
