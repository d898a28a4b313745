// Stand-in for IPv4's services to netfilter until the IPv4 side exists:
// a route for a flow is the output route look-up; re-routing a packet
// keeps the route it has.  Weak, so the real ones replace them.
#include <ovrin/err.h>
#include <ovrin/flow.h>
#include <ovrin/netfilter_ipv4.h>
#include <ovrin/route.h>

extern "C" {

__weak int nf_ip_route(struct net *net, struct dst_entry **dst, struct flowi *fl, bool)
{
	struct rtable *rt = ip_route_output_key(net, &fl->u.ip4);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	*dst = &rt->dst;
	return 0;
}

__weak int ip_route_me_harder(struct net *, struct sock *, struct sk_buff *, unsigned int)
{
	return 0;
}

} // extern "C"
