// The packet path over netsim and loopback: transmit order, a device
// sending through itself, a full receive backlog and what it holds for a
// device that goes, software segmentation and checksums for devices that
// lack them, receive merging; loopback's delivery and counters, the
// blackhole device.
#include "netdev_fixture.h"
#include "../../image/image.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/checksum.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/gro_cells.h>
#include <ovrin/interrupt.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/notifier.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

using namespace netdevtest;

namespace {

// A device of the initial namespace for a case.
struct sim {
	struct net_device *dev;
	explicit sim(netdev_features_t features = 0) : dev(netsim::create(&init_net, features)) {}
	~sim() { netsim::destroy(dev); }
	netsim::priv *p() const { return netsim::priv_of(dev); }
};

struct sk_buff *segment_test_type(struct sk_buff *skb, netdev_features_t features)
{
	return skb_segment(skb, features);
}

// Merges packets of TEST_TYPE whose held packet is of the same flow.
struct sk_buff *gro_test_type(struct sk_buff *held, struct sk_buff *skb)
{
	for (struct sk_buff *p = held; p; p = p->next) {
		if (NAPI_GRO_CB(p)->same_flow) {
			if (skb_gro_receive(p, skb))
				NAPI_GRO_CB(skb)->flush = 1;
			return nullptr;
		}
	}
	return nullptr;
}

constinit int gro_completions = 0;

constinit struct packet_offload test_offload = {
	.type = htons(TEST_TYPE),
	.callbacks =
		{
			.gso_segment = segment_test_type,
			.gro_receive = gro_test_type,
			.gro_complete =
				[](struct sk_buff *, int) {
					gro_completions++;
					return 0;
				},
		},
};

struct offload_scope {
	offload_scope() { dev_add_offload(&test_offload); }
	~offload_scope() { dev_remove_offload(&test_offload); }
};

bool payload_is(const struct sk_buff *skb, unsigned int from, unsigned int len, u8 seed, unsigned int at)
{
	u8 buf[512];
	if (skb_copy_bits(skb, int(at), buf, int(len)))
		return false;
	for (unsigned int i = 0; i < len; i++) {
		if (buf[i] != pattern(from + i, seed))
			return false;
	}
	return true;
}

constinit int destructed = 0;

} // namespace

OVTEST(netdev_path, frames_are_captured_in_the_order_sent)
{
	sim s;
	ASSERT_TRUE(s.dev);
	for (u8 seed = 1; seed <= 3; seed++)
		EXPECT_EQ(dev_queue_xmit(frame(s.dev, 40, seed)), NET_XMIT_SUCCESS);
	for (u8 seed = 1; seed <= 3; seed++) {
		struct sk_buff *skb = netsim::captured(s.dev);
		ASSERT_TRUE(skb);
		EXPECT_EQ(skb->len, ETH_HLEN + 40u);
		EXPECT_TRUE(payload_is(skb, 0, 40, seed, ETH_HLEN));
		kfree_skb(skb);
	}
	EXPECT_EQ(netsim::captured(s.dev), nullptr);
	struct rtnl_link_stats64 st;
	dev_get_stats(s.dev, &st);
	EXPECT_EQ(st.tx_packets, 3u);
}

OVTEST(netdev_path, a_device_down_busy_or_dropping_loses_the_packet_and_counts_it)
{
	sim s;
	ASSERT_TRUE(s.dev);
	struct {
		netsim::tx_answer answer;
		bool up;
		int result;
		long tx_dropped;
	} const cases[] = {
		{netsim::tx_answer::busy, true, -ENETDOWN, 1},
		{netsim::tx_answer::dropped, true, NET_XMIT_SUCCESS, 0},
		{netsim::tx_answer::sent, false, -ENETDOWN, 1},
	};
	for (const auto &c : cases) {
		s.p()->answer = c.answer;
		if (!c.up) {
			ovrin::rtnl_guard rtnl;
			dev_close(s.dev);
		}
		long dropped = atomic_long_read(&s.dev->tx_dropped);
		int freed = atomic_read(&skb_free_counts.dropped) + atomic_read(&skb_free_counts.consumed);
		EXPECT_EQ(dev_queue_xmit(frame(s.dev, 10)), c.result);
		EXPECT_EQ(atomic_long_read(&s.dev->tx_dropped) - dropped, c.tx_dropped);
		EXPECT_EQ(atomic_read(&skb_free_counts.dropped) + atomic_read(&skb_free_counts.consumed), freed + 1);
		EXPECT_EQ(netsim::captured(s.dev), nullptr);
	}
}

OVTEST(netdev_path, a_device_sending_through_itself_stops_at_the_nesting_limit)
{
	sim s;
	ASSERT_TRUE(s.dev);
	s.p()->loop_to_self = true;
	int breaks = atomic_read(&netdev_xmit_recursion_drops);
	EXPECT_EQ(dev_queue_xmit(frame(s.dev, 20)), NET_XMIT_SUCCESS);
	// Eight nested transmits reach the driver; the ninth is dropped.
	EXPECT_EQ(s.p()->xmits, unsigned(XMIT_RECURSION_LIMIT));
	EXPECT_EQ(atomic_read(&netdev_xmit_recursion_drops), breaks + 1);
	EXPECT_EQ(atomic_long_read(&s.dev->tx_dropped), 1);
	EXPECT_EQ(softnet_data.xmit.recursion, 0u);
	s.p()->loop_to_self = false;
	int captured = 0;
	while (struct sk_buff *skb = netsim::captured(s.dev)) {
		captured++;
		kfree_skb(skb);
	}
	EXPECT_EQ(captured, XMIT_RECURSION_LIMIT);
}

OVTEST(netdev_path, a_full_backlog_drops_and_counts_until_the_soft_interrupt_runs)
{
	sim s;
	ASSERT_TRUE(s.dev);
	catcher c;
	scoped_value<int> backlog(netdev_max_backlog, 4);
	unsigned int cpu_drops = softnet_data.dropped;
	flat_frame f(s.dev, 30);
	int results[6];
	local_bh_disable();
	for (int i = 0; i < 6; i++) {
		struct sk_buff *skb = alloc_skb(f.len, GFP_KERNEL);
		skb_put_data(skb, f.bytes, f.len);
		skb->protocol = eth_type_trans(skb, s.dev);
		skb->mark = u32(i);
		results[i] = netif_rx(skb);
	}
	EXPECT_EQ(c.n, 0);
	local_bh_enable();
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(results[i], i < 4 ? NET_RX_SUCCESS : NET_RX_DROP);
	EXPECT_EQ(atomic_long_read(&s.dev->rx_dropped), 2);
	EXPECT_EQ(softnet_data.dropped, cpu_drops + 2);
	ASSERT_EQ(c.n, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(c.got[i]->mark, u32(i));
		EXPECT_EQ(c.got[i]->dev, s.dev);
		EXPECT_EQ(c.got[i]->len, 30u);
	}
}

namespace {

// Soft interrupts left to ksoftirqd, as while it is due to run: its
// stand-in is a thread that only sleeps, marked running.
struct softirqs_deferred {
	static inline bool quit = false;
	struct task_struct *thread = nullptr;
	softirqs_deferred()
	{
		quit = false;
		thread = get_task_struct(unit_thread_create(
			[](void *) {
				for (;;) {
					set_current_state(TASK_INTERRUPTIBLE);
					if (READ_ONCE(quit))
						break;
					schedule();
				}
				__set_current_state(TASK_RUNNING);
				return 0;
			},
			nullptr, 0));
		schedule(); // it goes to sleep
		thread->state = TASK_RUNNING;
		ksoftirqd = thread;
	}
	// From here on they run where they are raised again.
	static void lift() { ksoftirqd = nullptr; }
	~softirqs_deferred()
	{
		lift();
		quit = true;
		if (!thread->on_rq)
			thread->state = TASK_INTERRUPTIBLE;
		wake_up_process(thread);
		schedule();
		put_task_struct(thread);
	}
	softirqs_deferred(const softirqs_deferred &) = delete;
};

// The device a case takes away, and how many packets the backlog held
// when the notifiers heard it go.
constinit struct net_device *leaving = nullptr;
constinit int backlog_when_gone = -1;

int on_unregister(struct notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_UNREGISTER && netdev_notifier_info_to_dev(ptr) == leaving) {
		backlog_when_gone = int(skb_queue_len(&softnet_data.input_pkt_queue));
		softirqs_deferred::lift();
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block unregister_nb = {.notifier_call = on_unregister};

} // namespace

// A packet a device received that ksoftirqd has not got to yet goes with
// the device: it is never received with a device (or namespace) that is
// no more.
OVTEST(netdev_path, a_packet_on_the_backlog_when_its_device_goes_is_dropped_with_it)
{
	catcher c;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	ASSERT_EQ(register_netdevice_notifier(&unregister_nb), 0);
	{
		softirqs_deferred later;
		flat_frame f(dev, 30);
		struct sk_buff *skb = alloc_skb(f.len, GFP_KERNEL);
		skb_put_data(skb, f.bytes, f.len);
		skb->protocol = eth_type_trans(skb, dev);
		local_bh_disable();
		EXPECT_EQ(netif_rx(skb), NET_RX_SUCCESS);
		local_bh_enable();
		EXPECT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 1U);
		leaving = dev;
		backlog_when_gone = -1;
		netsim::destroy(dev);
		leaving = nullptr;
	}
	unregister_netdevice_notifier(&unregister_nb);
	do_softirq();
	EXPECT_EQ(backlog_when_gone, 0);
	EXPECT_EQ(c.n, 0);
}

OVTEST(netdev_path, large_packets_are_segmented_for_devices_that_cannot)
{
	offload_scope o;
	struct {
		netdev_features_t features;
		int frames;
	} const cases[] = {
		{0, 3},
		{NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO, 1},
	};
	for (const auto &c : cases) {
		sim s(c.features);
		ASSERT_TRUE(s.dev);
		struct sk_buff *skb = frame(s.dev, 300, 7);
		skb_shinfo(skb)->gso_size = 100;
		skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_headroom(skb) + ETH_HLEN);
		skb->csum_offset = 0;
		EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
		int n = 0;
		while (struct sk_buff *seg = netsim::captured(s.dev)) {
			unsigned int want = c.frames == 1 ? 300u : 100u;
			EXPECT_EQ(seg->len, ETH_HLEN + want);
			EXPECT_TRUE(payload_is(seg, unsigned(n) * want, want, 7, ETH_HLEN));
			// Every segment repeats the link-layer header.
			EXPECT_EQ(reinterpret_cast<struct ethhdr *>(seg->data)->h_proto, htons(TEST_TYPE));
			kfree_skb(seg);
			n++;
		}
		EXPECT_EQ(n, c.frames);
	}
}

OVTEST(netdev_path, partial_checksums_are_completed_for_devices_that_cannot)
{
	struct {
		netdev_features_t features;
		bool filled;
	} const cases[] = {
		{0, true},
		{NETIF_F_HW_CSUM, false},
	};
	for (const auto &c : cases) {
		sim s(c.features);
		ASSERT_TRUE(s.dev);
		struct sk_buff *skb = frame(s.dev, 20, 3);
		u8 *payload = skb->data + ETH_HLEN;
		payload[6] = payload[7] = 0;
		u8 copy[20];
		memcpy(copy, payload, sizeof copy);
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_headroom(skb) + ETH_HLEN);
		skb->csum_offset = 6;
		EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
		struct sk_buff *out = netsim::captured(s.dev);
		ASSERT_TRUE(out);
		__sum16 field;
		memcpy(&field, out->data + ETH_HLEN + 6, sizeof field);
		if (c.filled) {
			EXPECT_EQ(field, csum_fold(csum_partial(copy, sizeof copy, 0)));
			EXPECT_EQ(int(out->ip_summed), CHECKSUM_NONE);
		} else {
			EXPECT_EQ(field, 0);
			EXPECT_EQ(int(out->ip_summed), CHECKSUM_PARTIAL);
		}
		kfree_skb(out);
	}
}

OVTEST(netdev_path, received_packets_of_one_flow_are_merged)
{
	offload_scope o;
	sim s;
	ASSERT_TRUE(s.dev);
	catcher c;
	flat_frame f0(s.dev, 50, 0), f1(s.dev, 50, 1), f2(s.dev, 50, 2);
	int completions = gro_completions;
	EXPECT_EQ(netsim::inject_gro(s.dev, f0.bytes, f0.len), int(GRO_HELD));
	EXPECT_EQ(netsim::inject_gro(s.dev, f1.bytes, f1.len), int(GRO_MERGED));
	EXPECT_EQ(netsim::inject_gro(s.dev, f2.bytes, f2.len), int(GRO_MERGED));
	EXPECT_EQ(c.n, 0);
	local_bh_disable();
	napi_gro_flush(&s.p()->napi, false);
	local_bh_enable();
	ASSERT_EQ(c.n, 1);
	EXPECT_EQ(c.got[0]->len, 150u);
	EXPECT_EQ(NAPI_GRO_CB(c.got[0])->count, 3);
	EXPECT_EQ(gro_completions, completions + 1);
	EXPECT_TRUE(payload_is(c.got[0], 0, 50, 1, 50));
	// A device without receive merging passes packets on one by one.
	{
		ovrin::rtnl_guard rtnl;
		s.dev->wanted_features &= ~NETIF_F_GRO;
		netdev_update_features(s.dev);
	}
	EXPECT_EQ(netsim::inject_gro(s.dev, f0.bytes, f0.len), int(GRO_NORMAL));
	EXPECT_EQ(c.n, 2);
}

// ---------------------------------------------------------------------
// Loopback and blackhole.

namespace {

constinit struct dst_ops lo_dst_ops = {
	.family = 2,
	.gc_thresh = 1024,
	.mtu = dst_blackhole_mtu,
};

struct dst_entry *test_route(struct net_device *dev)
{
	if (!lo_dst_ops.kmem_cachep)
		lo_dst_ops.kmem_cachep = kmem_cache_create("netdev_test_dst", sizeof(struct dst_entry), 0, 0, nullptr);
	return static_cast<struct dst_entry *>(dst_alloc(&lo_dst_ops, dev, 1, 0, DSTFLAG_NOCOUNT));
}

void count_destructor(struct sk_buff *)
{
	destructed++;
}

} // namespace

OVTEST(loopback, what_goes_out_comes_back_in_with_its_route_and_no_socket)
{
	own_net n;
	struct net_device *lo = n.lo();
	catcher c;
	struct dst_entry *dst = test_route(lo);
	ASSERT_TRUE(dst);
	struct sk_buff *skb = frame(lo, 60, 9);
	skb_dst_set_noref(skb, dst);
	skb->sk = reinterpret_cast<struct sock *>(&destructed); // only the destructor sees it
	skb->destructor = count_destructor;
	destructed = 0;
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	ASSERT_EQ(c.n, 1);
	struct sk_buff *in = c.got[0];
	EXPECT_EQ(in->dev, lo);
	EXPECT_EQ(in->protocol, htons(TEST_TYPE));
	EXPECT_EQ(int(in->pkt_type), PACKET_HOST);
	EXPECT_EQ(in->sk, nullptr);
	EXPECT_EQ(destructed, 1);
	EXPECT_EQ(in->len, 60u);
	EXPECT_TRUE(payload_is(in, 0, 60, 9, 0));
	// The route came along, with a reference of its own.
	EXPECT_EQ(skb_dst(in), dst);
	EXPECT_EQ(in->_skb_refdst & SKB_DST_NOREF, 0ul);
	EXPECT_EQ(atomic_read(&dst->__refcnt), 2);
	struct rtnl_link_stats64 st;
	dev_get_stats(lo, &st);
	EXPECT_EQ(st.tx_packets, 1u);
	EXPECT_EQ(st.rx_packets, st.tx_packets);
	EXPECT_EQ(st.rx_bytes, 60u);
	EXPECT_EQ(st.tx_bytes, st.rx_bytes);
	// The route's hold on "lo" goes with it, after a grace period, so
	// that the namespace's devices can go.
	c.drop_all();
	dst_release(dst);
	rcu_test::grace_period();
	rcu_test::run_workers();
}

OVTEST(loopback, a_packet_the_backlog_refuses_changes_no_counter)
{
	own_net n;
	struct net_device *lo = n.lo();
	catcher c;
	{
		scoped_value<int> backlog(netdev_max_backlog, 0);
		EXPECT_EQ(dev_queue_xmit(frame(lo, 60)), NET_XMIT_SUCCESS);
	}
	EXPECT_EQ(c.n, 0);
	struct rtnl_link_stats64 st;
	dev_get_stats(lo, &st);
	EXPECT_EQ(st.tx_packets, 0u);
	EXPECT_EQ(st.rx_packets, 0u);
	EXPECT_EQ(st.tx_errors, 0u);
	EXPECT_EQ(st.tx_dropped, 0u);
}

OVTEST(loopback, the_blackhole_drops_what_it_is_sent)
{
	EXPECT_EQ(blackhole_netdev->mtu, 68u);
	EXPECT_EQ(blackhole_netdev->flags & (IFF_UP | IFF_RUNNING | IFF_LOOPBACK),
		  unsigned(IFF_UP | IFF_RUNNING | IFF_LOOPBACK));
	EXPECT_EQ(__dev_get_by_name(&init_net, "blackhole_dev"), nullptr);
	struct sk_buff *skb = frame(blackhole_netdev, 10);
	skb->destructor = count_destructor;
	destructed = 0;
	int dropped = atomic_read(&skb_free_counts.dropped);
	// A fresh burst of the networking message limit.
	time_test::pass_jiffies(5 * HZ + 1);
	ovtest_capture_start();
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	EXPECT_EQ(destructed, 1);
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), dropped + 1);
	EXPECT_LOGGED("blackhole_netdev_xmit(): Dropping skb.");
}

OVTEST(netdev_path, a_pair_carries_frames_like_a_cable)
{
	struct net_device *a, *b;
	EXPECT_EQ(netsim::pair(0x7ffffff0, &a, &b), -ESRCH);
	// Process 1 lives in the initial namespace: the second end goes there.
	ASSERT_EQ(netsim::pair(1, &a, &b), 0);
	EXPECT_EQ(dev_net(b), &init_net);
	catcher c;
	struct sk_buff *skb = frame(b, 33, 4);
	skb->dev = a;
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	ASSERT_EQ(c.n, 1);
	EXPECT_EQ(c.got[0]->dev, b);
	EXPECT_EQ(int(c.got[0]->pkt_type), PACKET_HOST);
	EXPECT_TRUE(payload_is(c.got[0], 0, 33, 4, 0));
	// The sender keeps its copy too.
	struct sk_buff *sent = netsim::captured(a);
	EXPECT_TRUE(sent);
	kfree_skb(sent);
	c.drop_all();
	int b_index = b->ifindex;
	netsim::destroy(a);
	EXPECT_EQ(__dev_get_by_index(&init_net, b_index), nullptr);
}

OVTEST(netdev_path, busy_polling_and_gro_cells_deliver_through_polling_contexts)
{
	sim s;
	ASSERT_TRUE(s.dev);
	catcher c;
	flat_frame f(s.dev, 20, 5);
	// A frame waiting in the device's polling context comes up when a
	// reader busy-polls that context by its id.
	struct sk_buff *skb = alloc_skb(f.len, GFP_KERNEL);
	skb_put_data(skb, f.bytes, f.len);
	skb->protocol = eth_type_trans(skb, s.dev);
	skb_queue_tail(&s.p()->rx, skb);
	EXPECT_GE(s.p()->napi.napi_id, 2u);
	napi_busy_loop(s.p()->napi.napi_id, nullptr, nullptr);
	ASSERT_EQ(c.n, 1);
	EXPECT_EQ(c.got[0], skb);
	// GRO cells: queued and polled while the device is up (0), dropped
	// and counted while it is down (1).
	struct gro_cells cells = {};
	ASSERT_EQ(gro_cells_init(&cells, s.dev), 0);
	struct {
		bool up;
		int result;
		int delivered;
		long dropped;
	} const cases[] = {{true, NET_RX_SUCCESS, 1, 0}, {false, NET_RX_DROP, 0, 1}};
	for (const auto &k : cases) {
		if (!k.up) {
			ovrin::rtnl_guard rtnl;
			dev_close(s.dev);
		}
		c.drop_all();
		long dropped = atomic_long_read(&s.dev->rx_dropped);
		struct sk_buff *in = alloc_skb(f.len, GFP_KERNEL);
		skb_put_data(in, f.bytes, f.len);
		in->protocol = eth_type_trans(in, s.dev);
		local_bh_disable();
		EXPECT_EQ(gro_cells_receive(&cells, in), k.result);
		local_bh_enable();
		EXPECT_EQ(c.n, k.delivered);
		EXPECT_EQ(atomic_long_read(&s.dev->rx_dropped) - dropped, k.dropped);
	}
	gro_cells_destroy(&cells);
}
