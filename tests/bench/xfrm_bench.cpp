// IPsec benchmarks: xfrm_policy_lookup of output flows among 100 policies,
// half exact (host pairs, in the hash table) and half in inexact bins
// (a /24 destination and source each), every flow matching one of them;
// the inbound policy check of a UDP packet an ESP transport state was
// applied to, under a policy asking for it; a 64-byte packet sent through
// a bundle already built (a null ESP transform in transport mode) and the
// same packet on the plain route.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <ovrin/net_namespace.h>
#include <ovrin/socket.h>
#include <ovrin/route.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/if_ether.h>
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

namespace {

// A null ESP transform: header, padding, trailer and a 12-byte check
// value (a plain sum), no cipher.
int null_esp_init(struct xfrm_state *x)
{
	x->props.header_len = 8;
	x->props.trailer_len = 3 + 2 + 12;
	return 0;
}

int null_esp_output(struct xfrm_state *x, struct sk_buff *skb)
{
	const unsigned int padlen = (4 - (skb->len + 2) % 4) % 4;
	const unsigned int tail = padlen + 2 + 12;
	if (skb_tailroom(skb) < int(tail) && pskb_expand_head(skb, 0, int(tail), GFP_ATOMIC))
		return -ENOMEM;
	u8 *proto = skb_mac_header(skb);
	const u8 nexthdr = *proto;
	*proto = IPPROTO_ESP;
	u8 *t = static_cast<u8 *>(skb_put(skb, tail));
	for (unsigned int i = 0; i < padlen; i++)
		t[i] = u8(i + 1);
	t[padlen] = u8(padlen);
	t[padlen + 1] = nexthdr;
	skb_push(skb, unsigned(-skb_network_offset(skb)));
	u8 *esp = skb_transport_header(skb);
	const __be32 seq = htonl(XFRM_SKB_CB(skb)->seq.output.low);
	memcpy(esp, &x->id.spi, 4);
	memcpy(esp + 4, &seq, 4);
	u8 *icv = skb_tail_pointer(skb) - 12;
	u32 sum = 0;
	for (const u8 *p = esp; p < icv; p++)
		sum = sum * 31 + *p;
	memset(icv, 0, 12);
	memcpy(icv, &sum, 4);
	return 0;
}

constinit const struct xfrm_type bench_null_esp = {
	.description = "bench-null-esp",
	.proto = IPPROTO_ESP,
	.init_state = null_esp_init,
	.output = null_esp_output,
};

// A 64-byte UDP packet from 10.6.0.1 to 10.6.0.2 on dst.
struct sk_buff *packet64(struct dst_entry *dst)
{
	struct sk_buff *skb = alloc_skb(256, GFP_ATOMIC);
	BUG_ON(!skb);
	skb_reserve(skb, 96);
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, 64));
	memset(iph, 0x5a, 64);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = a4(10, 6, 0, 1);
	iph->daddr = a4(10, 6, 0, 2);
	iph->tot_len = htons(64);
	skb_set_transport_header(skb, sizeof(struct iphdr));
	skb->protocol = htons(ETH_P_IP);
	skb_dst_set(skb, dst_clone(dst));
	return skb;
}

} // namespace

OVTEST(bench, xfrm_output_64_through_a_bundle)
{
	inet_init();
	static const u8 peer_hw[ETH_ALEN] = {0x02, 0x66, 0, 0, 0, 2};
	struct net_device *dev = inetbench::device("xfrmb%d", 0, a4(10, 6, 0, 1));
	inetbench::resolve(dev, a4(10, 6, 0, 2), peer_hw);

	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(AF_INET);
	BUG_ON(!afinfo);
	rcu_read_unlock();
	const struct xfrm_type *old_esp = afinfo->type_esp;
	afinfo->type_esp = &bench_null_esp;

	struct xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	BUG_ON(!p);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = a4(10, 6, 0, 2);
	p->selector.saddr.a4 = a4(10, 6, 0, 1);
	p->selector.prefixlen_d = 32;
	p->selector.prefixlen_s = 32;
	p->xfrm_nr = 1;
	p->xfrm_vec[0].id.proto = IPPROTO_ESP;
	p->xfrm_vec[0].reqid = 6;
	p->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
	p->xfrm_vec[0].encap_family = AF_INET;
	BUG_ON(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0));
	xfrm_pol_put(p);

	struct xfrm_state *x = xfrm_state_alloc(&init_net);
	BUG_ON(!x);
	x->id.daddr.a4 = a4(10, 6, 0, 2);
	x->props.saddr.a4 = a4(10, 6, 0, 1);
	x->id.spi = htonl(0x6464);
	x->id.proto = IPPROTO_ESP;
	x->props.family = AF_INET;
	x->props.reqid = 6;
	x->props.mode = XFRM_MODE_TRANSPORT;
	x->sel.family = AF_INET;
	x->props.extra_flags = XFRM_SA_XFLAG_OSEQ_MAY_WRAP;
	BUG_ON(xfrm_init_state(x));
	xfrm_state_hold(x);
	BUG_ON(xfrm_state_add(x));

	struct flowi4 fl4 = {};
	fl4.daddr = a4(10, 6, 0, 2);
	fl4.saddr = a4(10, 6, 0, 1);
	struct rtable *rt = ip_route_output_key(&init_net, &fl4);
	BUG_ON(IS_ERR(rt));
	struct dst_entry *plain = dst_clone(&rt->dst);
	struct flowi fl = {};
	fl.u.ip4.daddr = fl4.daddr;
	fl.u.ip4.saddr = fl4.saddr;
	fl.flowi_proto = IPPROTO_UDP;
	struct dst_entry *bundle = xfrm_lookup(&init_net, &rt->dst, &fl, nullptr, 0);
	BUG_ON(IS_ERR(bundle) || !bundle->xfrm);

	int errors = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		errors += ip_local_out(&init_net, nullptr, packet64(plain)) != 0;
		kfree_skb(netsim::captured(dev));
	}
	ovbench_stop("xfrm.output_64_plain", ROUNDS, "packet");
	BUG_ON(errors);
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		errors += ip_local_out(&init_net, nullptr, packet64(bundle)) != 0;
		kfree_skb(netsim::captured(dev));
	}
	ovbench_stop("xfrm.output_64_null_esp_bundle", ROUNDS, "packet");
	BUG_ON(errors);
	BUG_ON(x->curlft.packets != ROUNDS);

	dst_release(bundle);
	dst_release(plain);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, false);
	xfrm_state_put(x);
	xfrm_state_flush(&init_net, 0, false, true);
	afinfo->type_esp = old_esp;
}
