// Stand-in for the flow dissector until the packet path's dissection
// lands: no packet is dissected, so no payload offset is known (0).
#include <ovrin/skbuff.h>

extern "C" u32 skb_get_poff(const struct sk_buff *)
{
	return 0;
}
