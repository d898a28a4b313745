// IPsec benchmarks: xfrm_policy_lookup of output flows among 100 policies,
// half exact (host pairs, in the hash table) and half in inexact bins
// (a /24 destination and source each), every flow matching one of them;
// the inbound policy check of a UDP packet an ESP transport state was
// applied to, under a policy asking for it.
#include "bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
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

OVTEST(bench, xfrm_inbound_check_of_an_esp_packet)
{
	inet_init();
	struct xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	BUG_ON(!p);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = a4(10, 5, 0, 2);
	p->selector.saddr.a4 = a4(10, 5, 0, 1);
	p->selector.prefixlen_d = 32;
	p->selector.prefixlen_s = 32;
	p->xfrm_nr = 1;
	p->xfrm_vec[0].id.proto = IPPROTO_ESP;
	p->xfrm_vec[0].reqid = 1;
	p->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
	p->xfrm_vec[0].encap_family = AF_INET;
	p->xfrm_vec[0].allalgs = 1;
	BUG_ON(xfrm_policy_insert(XFRM_POLICY_IN, p, 0));
	xfrm_pol_put(p);

	struct xfrm_state *x = xfrm_state_alloc(&init_net);
	BUG_ON(!x);
	x->id.proto = IPPROTO_ESP;
	x->props.family = AF_INET;
	x->props.reqid = 1;
	x->props.mode = XFRM_MODE_TRANSPORT;
	x->km.state = XFRM_STATE_VALID;

	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 32);
	skb->dev = init_net.loopback_dev;
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr) + 8));
	memset(iph, 0, sizeof(struct iphdr) + 8);
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = a4(10, 5, 0, 1);
	iph->daddr = a4(10, 5, 0, 2);
	iph->tot_len = htons(28);
	__skb_pull(skb, sizeof(struct iphdr));
	struct sec_path *sp = secpath_set(skb);
	BUG_ON(!sp);
	sp->xvec[sp->len++] = x;

	unsigned passed = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		sp->verified_cnt = 0;
		passed += unsigned(xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb));
	}
	ovbench_stop("xfrm.inbound_check_esp", ROUNDS, "check");
	BUG_ON(passed != ROUNDS);
	x->km.state = XFRM_STATE_DEAD;
	kfree_skb(skb);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, false);
}
