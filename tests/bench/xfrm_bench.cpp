// IPsec benchmark: xfrm_policy_lookup of output flows among 100 policies,
// half exact (host pairs, in the hash table) and half in inexact bins
// (a /24 destination and source each), every flow matching one of them.
#include "bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/net_namespace.h>
#include <ovrin/socket.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr unsigned POLICIES = 100;
constexpr unsigned ROUNDS = 1000;

__be32 a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

} // namespace

OVTEST(bench, xfrm_policy_lookup_among_100_policies)
{
	inet_init();
	for (unsigned i = 0; i < POLICIES; i++) {
		struct xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		BUG_ON(!p);
		bool exact = i % 2 == 0;
		u8 k = u8(i / 2);
		p->family = AF_INET;
		p->selector.family = AF_INET;
		p->selector.daddr.a4 = exact ? a4(10, 1, k, 1) : a4(10, 3, k, 0);
		p->selector.saddr.a4 = exact ? a4(10, 2, k, 2) : a4(10, 4, k, 0);
		p->selector.prefixlen_d = exact ? 32 : 24;
		p->selector.prefixlen_s = exact ? 32 : 24;
		p->priority = i;
		BUG_ON(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0));
		xfrm_pol_put(p);
	}
	struct flowi fl = {};
	fl.flowi_proto = IPPROTO_UDP;
	unsigned found = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		u8 k = u8(i % (POLICIES / 2));
		bool exact = i & 1;
		fl.u.ip4.daddr = exact ? a4(10, 1, k, 1) : a4(10, 3, k, 9);
		fl.u.ip4.saddr = exact ? a4(10, 2, k, 2) : a4(10, 4, k, 7);
		struct xfrm_policy *p = xfrm_policy_lookup(&init_net, &fl, AF_INET, XFRM_POLICY_OUT, 0);
		if (p && !IS_ERR(p)) {
			found++;
			xfrm_pol_put(p);
		}
	}
	ovbench_stop("xfrm.policy_lookup_100_policies", ROUNDS, "lookup");
	BUG_ON(found != ROUNDS);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, false);
}
