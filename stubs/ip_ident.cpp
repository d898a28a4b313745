// Stand-in for the IPv4 identification generator: one counter for every
// flow, each call reserving as many consecutive ids as it asks for.
#include <ovrin/atomic.h>
#include <ovrin/ip.h>

namespace {
constinit atomic_t next_ident = ATOMIC_INIT(1);
} // namespace

extern "C" void __ip_select_ident(struct net *net, struct iphdr *iph, int segs)
{
	int first = atomic_add_return(segs, &next_ident) - segs;
	iph->id = htons(u16(first));
}
