// IPv6 local output (header fields set, the hook's verdict decides
// whether the route's output runs), a route's hop limit (metric, then
// the device's setting, then the namespace's, then the default) and the
// release of a device's IPv6 state (a live one is kept).
#include "../ipv4/ipv4_fixture.h"

#include <ovrin/dst.h>
#include <ovrin/ipv6.h>
#include <ovrin/netfilter.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>

using namespace ipv4test;

namespace {

int outputs;

constexpr bool both[] = {false, true};

int count_output(struct net *, struct sock *, struct sk_buff *skb)
{
	outputs++;
	kfree_skb(skb);
	return 0;
}

unsigned int drop_all(void *, struct sk_buff *, const struct nf_hook_state *)
{
	return NFV_DROP;
}

// A route of dev with a hop-limit metric, sending through count_output.
struct test_route {
	struct dst_metrics metrics = {};
	struct dst_entry dst = {};
	test_route(struct net_device *dev, u32 hoplimit)
	{
		metrics.metrics[RTAX_HOPLIMIT - 1] = hoplimit;
		dst.dev = dev;
		dst._metrics = reinterpret_cast<unsigned long>(&metrics) | DST_METRICS_READ_ONLY;
		dst.output = count_output;
	}
};

struct sk_buff *v6_out(struct dst_entry *dst, unsigned int payload)
{
	struct sk_buff *skb = alloc_skb(64 + 40 + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *ip6 = static_cast<struct ipv6hdr *>(skb_put_zero(skb, 40 + payload));
	ip6->version = 6;
	ip6->nexthdr = NEXTHDR_UDP;
	ip6->payload_len = htons(0xBEEF);
	skb_reset_network_header(skb);
	skb_dst_set_noref(skb, dst);
	return skb;
}

} // namespace

OVTEST(ipv6_output, local_output_sets_the_header_and_goes_out_only_when_the_hook_accepts)
{
	net_fixture f;
	test_route rt(f.sim, 0);
	struct nf_hook_ops ops = {.hook = drop_all, .pf = NFPROTO_IPV6, .hooknum = NF_INET_LOCAL_OUT, .priority = 0};
	for (bool hooked : both) {
		t->context = hooked ? "dropping hook" : "no hook";
		if (hooked)
			ASSERT_EQ(nf_register_net_hook(f.net(), &ops), 0);
		outputs = 0;
		struct sk_buff *skb = v6_out(&rt.dst, 100);
		skb_get(skb);
		const int ret = ip6_local_out(f.net(), nullptr, skb);
		EXPECT_EQ(ntohs(ipv6_hdr(skb)->payload_len), 100);
		EXPECT_EQ(int(IP6CB(skb)->nhoff), 6);
		EXPECT_EQ(ntohs(skb->protocol), 0x86DD);
		EXPECT_EQ(outputs, hooked ? 0 : 1);
		EXPECT_NE(ret, 1);
		kfree_skb(skb);
		if (hooked)
			nf_unregister_net_hook(f.net(), &ops);
	}
	// Without hooks the caller is told to go on.
	struct sk_buff *skb = v6_out(&rt.dst, 8);
	EXPECT_EQ(__ip6_local_out(f.net(), nullptr, skb), 1);
	EXPECT_EQ(ntohs(ipv6_hdr(skb)->payload_len), 8);
	kfree_skb(skb);
}

OVTEST(ipv6_output, the_hop_limit_comes_from_the_route_then_the_device_then_the_namespace)
{
	net_fixture f;
	struct inet6_dev idev = {};
	idev.cnf.hop_limit = 33;
	struct ipv6_devconf all = {.hop_limit = 77};
	struct hop_case {
		const char *name;
		u32 metric;
		bool dev_state, ns_state;
		int want;
	} cases[] = {
		{"metric", 10, true, true, 10},
		{"device", 0, true, true, 33},
		{"namespace", 0, false, true, 77},
		{"default", 0, false, false, 64},
	};
	for (const hop_case &c : cases) {
		t->context = c.name;
		test_route rt(f.sim, c.metric);
		f.sim->ip6_ptr = c.dev_state ? &idev : nullptr;
		f.net()->ipv6.devconf_all = c.ns_state ? &all : nullptr;
		EXPECT_EQ(ip6_dst_hoplimit(&rt.dst), c.want);
	}
	f.sim->ip6_ptr = nullptr;
	f.net()->ipv6.devconf_all = nullptr;
}

OVTEST(ipv6_output, a_device_state_is_freed_only_when_dead)
{
	net_fixture f;
	for (bool dead : both) {
		t->context = dead ? "dead" : "alive";
		auto *idev = static_cast<struct inet6_dev *>(kzalloc(sizeof(struct inet6_dev), GFP_KERNEL));
		ASSERT_TRUE(idev != nullptr);
		INIT_LIST_HEAD(&idev->addr_list);
		idev->icmpv6dev = kzalloc(32, GFP_KERNEL);
		idev->dev = f.sim;
		idev->dead = dead;
		idev->cnf.hop_limit = 5;
		dev_hold(f.sim);
		const int refs = atomic_read(&f.sim->refcnt);
		ovtest_capture_start();
		in6_dev_finish_destroy(idev);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("Freeing alive inet6 device"), !dead);
		// The device reference goes either way.
		EXPECT_EQ(atomic_read(&f.sim->refcnt), refs - 1);
		if (!dead) {
			// Kept whole: still readable, freed by its owner.
			EXPECT_EQ(idev->cnf.hop_limit, 5);
			kfree(idev->icmpv6dev);
			kfree(idev);
		}
	}
}
