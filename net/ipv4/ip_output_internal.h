// What the IPv4 output files share among themselves.
#pragma once

#include <ovrin/inet_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>

// The time to live a socket's packet leaves with on dst: the socket's
// own, else the route's hop limit, else the namespace's default.
static inline int ip_select_ttl(const struct inet_sock *inet, const struct dst_entry *dst)
{
	int ttl = READ_ONCE(inet->uc_ttl);
	if (ttl < 0) {
		ttl = int(dst_metric(dst, RTAX_HOPLIMIT));
		if (!ttl)
			ttl = READ_ONCE(dev_net(dst->dev)->ipv4.sysctl_ip_default_ttl);
	}
	return ttl;
}
