// Destination entries: allocation with the family's collector, release
// after a grace period, the move to the blackhole device when the device
// goes, copy-on-write of the shared metrics, per-CPU route caches and
// metadata routes, and the blackhole device's neighbours.
#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/dst.h>
#include <ovrin/dst_cache.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/slab.h>

namespace {

constinit int gc_calls = 0, gc_answer = 0, destroyed = 0, ifdowns = 0;
constinit struct net_device *ifdown_dev = nullptr;
constinit bool check_valid = true;

constinit struct net_device test_dev = {
	.name = "test0",
	.ifindex = 7,
	.mtu = 1500,
	.refcnt = ATOMIC_INIT(1),
};

constinit struct dst_ops test_ops = {
	.family = 2,
	.gc_thresh = 2,
	.gc =
		[](struct dst_ops *) {
			gc_calls++;
			return gc_answer;
		},
	.check = [](struct dst_entry *dst, u32) { return check_valid ? dst : nullptr; },
	.mtu = dst_blackhole_mtu,
	.cow_metrics = dst_cow_metrics_generic,
	.destroy =
		[](struct dst_entry *dst) {
			destroyed++;
			if (!dst_metrics_read_only(dst))
				__dst_destroy_metrics_generic(dst, dst->_metrics);
		},
	.ifdown =
		[](struct dst_entry *, struct net_device *dev, int) {
			ifdowns++;
			ifdown_dev = dev;
		},
};

// The family's cache, made once.
void setup_ops()
{
	if (!test_ops.kmem_cachep)
		test_ops.kmem_cachep = kmem_cache_create("test_dst", sizeof(struct dst_entry), 0, 0, nullptr);
	gc_calls = gc_answer = destroyed = ifdowns = 0;
	check_valid = true;
}

void grace_period()
{
	rcu_test::grace_period();
	rcu_test::run_workers();
}

} // namespace

OVTEST(dst, the_collector_runs_only_above_the_threshold)
{
	setup_ops();
	int entries = atomic_read(&test_ops.entries);
	int dev_refs = atomic_read(&test_dev.refcnt);
	struct dst_entry *d[4] = {};
	for (int i = 0; i < 3; i++) {
		d[i] = static_cast<struct dst_entry *>(dst_alloc(&test_ops, &test_dev, 1, OBSOLETE_FORCE_CHECK, 0));
		ASSERT_TRUE(d[i] != nullptr);
	}
	// Up to the threshold of two nobody asks the collector; above it, the
	// next entry does, and the collector's refusal refuses it.
	EXPECT_EQ(gc_calls, 0);
	EXPECT_EQ(atomic_read(&test_ops.entries), entries + 3);
	EXPECT_EQ(atomic_read(&test_dev.refcnt), dev_refs + 3);
	gc_answer = 1;
	EXPECT_TRUE(dst_alloc(&test_ops, &test_dev, 1, 0, 0) == nullptr);
	EXPECT_EQ(gc_calls, 1);
	gc_answer = 0;
	d[3] = static_cast<struct dst_entry *>(dst_alloc(&test_ops, nullptr, 1, 0, DSTFLAG_NOCOUNT));
	ASSERT_TRUE(d[3] != nullptr);
	EXPECT_EQ(gc_calls, 2);
	EXPECT_EQ(atomic_read(&test_ops.entries), entries + 3);
	// A new entry discards what it is given and starts with the shared
	// metrics.
	EXPECT_EQ(d[0]->obsolete, OBSOLETE_FORCE_CHECK);
	EXPECT_TRUE(dst_metrics_read_only(d[0]));
	EXPECT_TRUE(dst_metrics_ptr(d[0]) == dst_default_metrics.metrics);
	int dropped = atomic_read(&skb_free_counts.dropped);
	EXPECT_EQ(d[0]->output(nullptr, nullptr, alloc_skb(16, GFP_KERNEL)), 0);
	EXPECT_EQ(d[0]->input(alloc_skb(16, GFP_KERNEL)), 0);
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), dropped + 2);
	// Released, they go after a grace period, with their device
	// references.
	for (struct dst_entry *dst : d)
		dst_release(dst);
	EXPECT_EQ(destroyed, 0);
	grace_period();
	EXPECT_EQ(destroyed, 4);
	EXPECT_EQ(atomic_read(&test_ops.entries), entries);
	EXPECT_EQ(atomic_read(&test_dev.refcnt), dev_refs);
	// Without the family's cache there is no entry.
	struct dst_ops no_cache = {.gc_thresh = 10};
	EXPECT_TRUE(dst_alloc(&no_cache, nullptr, 1, 0, 0) == nullptr);
}

OVTEST(dst, a_device_going_leaves_its_entries_on_the_blackhole)
{
	setup_ops();
	int dev_refs = atomic_read(&test_dev.refcnt), hole_refs = atomic_read(&blackhole_netdev->refcnt);
	auto *dst = static_cast<struct dst_entry *>(dst_alloc(&test_ops, &test_dev, 2, OBSOLETE_FORCE_CHECK, 0));
	ASSERT_TRUE(dst != nullptr);
	EXPECT_EQ(dst_mtu(dst), 1500U);
	dst_dev_put(dst);
	EXPECT_EQ(ifdowns, 1);
	EXPECT_TRUE(ifdown_dev == &test_dev);
	EXPECT_EQ(dst->obsolete, OBSOLETE_DEAD);
	EXPECT_TRUE(dst->dev == blackhole_netdev);
	EXPECT_EQ(atomic_read(&test_dev.refcnt), dev_refs);
	EXPECT_EQ(atomic_read(&blackhole_netdev->refcnt), hole_refs + 1);
	// The blackhole's own operations: the entry stays, its MTU is the
	// device's unless a metric says otherwise, updates change nothing.
	EXPECT_EQ(dst_mtu(dst), 68U);
	EXPECT_TRUE(dst_blackhole_check(dst, 0) == dst);
	EXPECT_TRUE(dst_blackhole_cow_metrics(dst, dst->_metrics) == nullptr);
	dst_blackhole_update_pmtu(dst, nullptr, nullptr, 1000, true);
	dst_blackhole_redirect(dst, nullptr, nullptr);
	EXPECT_EQ(dst_mtu(dst), 68U);
	// A written metric takes a private copy; the shared one stays clear.
	dst_metric_set(dst, RTAX_MTU, 1280);
	EXPECT_FALSE(dst_metrics_read_only(dst));
	EXPECT_EQ(dst_mtu(dst), 1280U);
	EXPECT_EQ(dst_default_metrics.metrics[RTAX_MTU - 1], 0U);
	// The last two references; the second frees at once.
	dst_release(dst);
	EXPECT_EQ(destroyed, 0);
	dst_release_immediate(dst);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(atomic_read(&blackhole_netdev->refcnt), hole_refs);
}

OVTEST(dst, a_route_cache_hands_out_valid_entries_only)
{
	setup_ops();
	struct dst_cache cache;
	ASSERT_EQ(dst_cache_init(&cache, GFP_KERNEL), 0);
	__be32 saddr = 0;
	EXPECT_TRUE(dst_cache_get(&cache) == nullptr);
	auto *dst = static_cast<struct dst_entry *>(dst_alloc(&test_ops, nullptr, 1, OBSOLETE_FORCE_CHECK, 0));
	dst_cache_set_ip4(&cache, dst, 0x0100000a);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 2);
	struct dst_entry *got = dst_cache_get_ip4(&cache, &saddr);
	EXPECT_TRUE(got == dst);
	EXPECT_EQ(saddr, 0x0100000aU);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 3);
	dst_release(got);
	// An entry its family no longer vouches for is dropped from the cache.
	check_valid = false;
	EXPECT_TRUE(dst_cache_get(&cache) == nullptr);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 1);
	check_valid = true;
	// So is one cached before a reset.
	dst_cache_set_ip4(&cache, dst, 0x0100000a);
	dst_cache_reset(&cache);
	EXPECT_TRUE(dst_cache_get(&cache) == nullptr);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 1);
	dst_cache_set_ip4(&cache, dst, 0x0100000a);
	dst_cache_destroy(&cache);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 1);
	dst_release(dst);
	grace_period();
	EXPECT_EQ(destroyed, 1);
}

OVTEST(dst, metadata_routes_carry_their_options_and_are_not_counted)
{
	struct metadata_dst *md = metadata_dst_alloc(16, METADATA_IP_TUNNEL, GFP_KERNEL);
	ASSERT_TRUE(md != nullptr);
	EXPECT_EQ(md->dst.flags, DSTFLAG_METADATA | DSTFLAG_NOCOUNT);
	EXPECT_EQ(atomic_read(&md->dst.__refcnt), 1);
	const u8 *opts = reinterpret_cast<const u8 *>(md + 1);
	bool clear = md->u.tun_info.options_len == 0;
	for (int i = 0; i < 16; i++)
		clear = clear && opts[i] == 0;
	EXPECT_TRUE(clear);
	ASSERT_EQ(dst_cache_init(&md->u.tun_info.dst_cache, GFP_KERNEL), 0);
	int dropped = atomic_read(&skb_free_counts.dropped);
	EXPECT_EQ(md->dst.output(nullptr, nullptr, alloc_skb(16, GFP_KERNEL)), 0);
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), dropped + 1);
	// Released, it goes with its route cache after a grace period.
	dst_release(&md->dst);
	grace_period();
}

// A neighbour on the blackhole device (routes of a device that went keep
// theirs there) drops what is sent through it, as a success.
OVTEST(dst, a_neighbour_of_the_blackhole_device_drops_quietly)
{
	ASSERT_TRUE(blackhole_netdev != nullptr);
	const struct net_device_ops *ops = blackhole_netdev->netdev_ops;
	ASSERT_TRUE(ops->ndo_neigh_construct != nullptr);
	static struct neighbour n;
	memset(&n, 0, sizeof n);
	n.dev = blackhole_netdev;
	EXPECT_EQ(ops->ndo_neigh_construct(blackhole_netdev, &n), 0);
	ASSERT_TRUE(n.output != nullptr);
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(n.output(&n, skb), 0);
}
