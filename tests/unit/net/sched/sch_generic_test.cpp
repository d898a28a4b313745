// Qdiscs over netsim: pfifo_fast's bands, ring limits and resizing; the
// transmit run's requeue on a busy driver and its quota; attaching the
// default qdiscs with the noqueue fallback; deactivation on carrier loss;
// the transmit watchdog.
#include "../core/netdev_fixture.h"
#include "../netlink_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/time/pass_time.h"
#include "../../kernel/trace/events_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/sch_generic.h>

using namespace netdevtest;

namespace {

// NET_TX runs until no qdisc is scheduled: what the soft interrupt's
// thread would finish when the interrupt exit gives up (the test images
// never switch to it).
void run_net_tx()
{
	for (int i = 0; i < 100; i++) {
		local_bh_disable();
		bool scheduled = softnet_data.output_queue;
		if (scheduled)
			softirq_vec[NET_TX_SOFTIRQ].action(&softirq_vec[NET_TX_SOFTIRQ]);
		local_bh_enable();
		if (!scheduled)
			break;
	}
}

// A netsim with a transmit queue of txqlen packets: its default qdisc
// (pfifo_fast unless the setting says otherwise).
struct queued_sim {
	struct net_device *dev;
	explicit queued_sim(unsigned int txqlen = 16) : dev(netsim::create(&init_net))
	{
		if (!dev)
			return;
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
		dev_shutdown(dev);
		dev->priv_flags &= ~IFF_NO_QUEUE;
		dev->tx_queue_len = txqlen;
		dev_open(dev, nullptr);
	}
	~queued_sim()
	{
		p()->answer = netsim::tx_answer::sent;
		run_net_tx();
		netsim::destroy(dev);
	}
	netsim::priv *p() const { return netsim::priv_of(dev); }
	struct netdev_queue *txq() const { return netdev_get_tx_queue(dev, 0); }
	struct Qdisc *q() const { return txq()->qdisc; }
	u32 qlen() const { return qdisc_qstats_sum(q()).qlen; }
	// The seeds of the frames captured so far, oldest first.
	int captured(u8 *seeds, int max) const
	{
		int n = 0;
		while (struct sk_buff *skb = netsim::captured(dev)) {
			if (n < max)
				seeds[n] = u8(skb->data[ETH_HLEN] - pattern(0, 0));
			n++;
			kfree_skb(skb);
		}
		return n;
	}
	int drain() const
	{
		u8 seeds[1];
		return captured(seeds, 0);
	}
	int send(u8 seed, u32 priority = 0, unsigned int len = 20) const
	{
		struct sk_buff *skb = frame(dev, len, seed);
		skb->priority = priority;
		return dev_queue_xmit(skb);
	}
};

} // namespace

OVTEST(qdisc, a_queued_device_gets_pfifo_fast_and_sends_through_it)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	EXPECT_EQ(s.q()->ops, &pfifo_fast_ops);
	EXPECT_EQ(s.dev->qdisc, s.q());
	EXPECT_TRUE(s.q()->flags & QF_ONETXQUEUE);
	for (u8 seed = 1; seed <= 3; seed++)
		EXPECT_EQ(s.send(seed), NET_XMIT_SUCCESS);
	u8 seeds[3];
	ASSERT_EQ(s.captured(seeds, 3), 3);
	EXPECT_EQ(seeds[0], 1);
	EXPECT_EQ(seeds[2], 3);
	EXPECT_EQ(s.qlen(), 0u);
	EXPECT_EQ(this_cpu_ptr(s.q()->cpu_bstats)->bstats.packets, 3u);
}

OVTEST(qdisc, the_higher_band_leaves_first_whatever_the_order_queued)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	// Held back by a stopped queue, then let go at once.
	netif_tx_stop_queue(s.txq());
	const struct {
		u8 seed;
		u32 priority;
	} sent[] = {{1, 0}, {2, 1}, {3, 6}, {4, 4}, {5, 7}, {6, 2}, {7, 0x16}};
	for (const auto &c : sent)
		EXPECT_EQ(s.send(c.seed, c.priority), NET_XMIT_SUCCESS);
	EXPECT_EQ(s.drain(), 0);
	EXPECT_EQ(s.qlen(), 7u);
	EXPECT_EQ(qdisc_qstats_sum(s.q()).backlog, 7u * (ETH_HLEN + 20));
	netif_tx_wake_queue(s.txq());
	run_net_tx();
	// Band 0 (priorities 6, 7, and 0x16 whose low bits are 6), band 1
	// (0, 4), band 2 (1, 2), each oldest first.
	const u8 expected[] = {3, 5, 7, 1, 4, 2, 6};
	u8 seeds[8];
	ASSERT_EQ(s.captured(seeds, 8), 7);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(seeds[i], expected[i]);
	EXPECT_EQ(s.qlen(), 0u);
	EXPECT_EQ(qdisc_qstats_sum(s.q()).backlog, 0u);
}

OVTEST(qdisc, a_full_band_drops_while_the_others_accept)
{
	queued_sim s(4);
	ASSERT_TRUE(s.dev);
	netif_tx_stop_queue(s.txq());
	for (u8 seed = 1; seed <= 4; seed++)
		EXPECT_EQ(s.send(seed, 0), NET_XMIT_SUCCESS);
	int freed = atomic_read(&skb_free_counts.dropped);
	EXPECT_EQ(s.send(5, 0), NET_XMIT_DROP);
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), freed + 1);
	EXPECT_EQ(qdisc_qstats_sum(s.q()).drops, 1u);
	EXPECT_EQ(s.send(6, 6), NET_XMIT_SUCCESS);
	EXPECT_EQ(s.qlen(), 5u);
	netif_tx_wake_queue(s.txq());
	run_net_tx();
	EXPECT_EQ(s.drain(), 5);
}

OVTEST(qdisc, consumed_slots_return_to_the_producer_only_in_batches)
{
	queued_sim s(64);
	ASSERT_TRUE(s.dev);
	struct Qdisc *q = s.q();
	struct sk_buff *to_free = nullptr;
	local_bh_disable();
	for (u8 i = 0; i < 64; i++)
		EXPECT_EQ(q->enqueue(frame(s.dev, 10, i), q, &to_free), NET_XMIT_SUCCESS);
	EXPECT_EQ(q->ops->peek(q)->data[ETH_HLEN], pattern(0, 0));
	// Fifteen taken: the slots are not free yet; the sixteenth frees them.
	for (int i = 0; i < 15; i++)
		kfree_skb(q->dequeue(q));
	EXPECT_EQ(q->enqueue(frame(s.dev, 10), q, &to_free), NET_XMIT_DROP);
	kfree_skb(q->dequeue(q));
	EXPECT_EQ(q->enqueue(frame(s.dev, 10), q, &to_free), NET_XMIT_SUCCESS);
	local_bh_enable();
	kfree_skb_list(to_free);
	EXPECT_EQ(s.qlen(), 64u - 16 + 1);
}

OVTEST(qdisc, shrinking_the_queue_keeps_each_bands_oldest_packets)
{
	queued_sim s(8);
	ASSERT_TRUE(s.dev);
	netif_tx_stop_queue(s.txq());
	for (u8 seed = 1; seed <= 6; seed++)
		s.send(seed, 0);
	s.send(7, 6);
	local_bh_disable();
	EXPECT_EQ(s.q()->ops->change_tx_queue_len(s.q(), 3), 0);
	local_bh_enable();
	// Three of band 1 stay, three went; band 0's one stays.
	EXPECT_EQ(s.qlen(), 4u);
	EXPECT_EQ(qdisc_qstats_sum(s.q()).backlog, 4u * (ETH_HLEN + 20));
	EXPECT_EQ(qdisc_qstats_sum(s.q()).drops, 3u);
	netif_tx_wake_queue(s.txq());
	run_net_tx();
	const u8 expected[] = {7, 1, 2, 3};
	u8 seeds[8];
	ASSERT_EQ(s.captured(seeds, 8), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(seeds[i], expected[i]);
	// Through the device (which empties the qdisc on the way): the new
	// length holds, three packets of one band, the fourth dropped.
	{
		ovrin::rtnl_guard rtnl;
		s.dev->tx_queue_len = 2;
		EXPECT_EQ(dev_qdisc_change_tx_queue_len(s.dev), 0);
		s.dev->tx_queue_len = 3;
		EXPECT_EQ(dev_qdisc_change_tx_queue_len(s.dev), 0);
	}
	netif_tx_stop_queue(s.txq());
	for (u8 seed = 1; seed <= 4; seed++)
		s.send(seed, 0);
	EXPECT_EQ(s.qlen(), 3u);
}

OVTEST(qdisc, a_busy_driver_gets_the_same_packet_again_later)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	s.p()->answer = netsim::tx_answer::busy;
	EXPECT_EQ(s.send(9), NET_XMIT_SUCCESS);
	// Requeued on every try, counted, and still scheduled.
	EXPECT_EQ(s.drain(), 0);
	EXPECT_GE(qdisc_qstats_sum(s.q()).requeues, 1u);
	EXPECT_EQ(s.qlen(), 1u);
	EXPECT_EQ(skb_queue_len(&s.q()->gso_skb), 1u);
	EXPECT_TRUE(test_bit(__QDISC_STATE_SCHED, &s.q()->state));
	unsigned int tries = s.p()->xmits;
	EXPECT_GE(tries, 1u);
	s.p()->answer = netsim::tx_answer::sent;
	run_net_tx();
	u8 seeds[2];
	ASSERT_EQ(s.captured(seeds, 2), 1);
	EXPECT_EQ(seeds[0], 9);
	EXPECT_EQ(s.qlen(), 0u);
	EXPECT_EQ(qdisc_qstats_sum(s.q()).backlog, 0u);
}

OVTEST(qdisc, a_new_queue_length_over_routing_netlink_resizes_the_bands)
{
	queued_sim s(8);
	ASSERT_TRUE(s.dev);
	nltest::nl_sock n;
	ASSERT_TRUE(n.ok());
	struct ifinfomsg ifm = {};
	ifm.ifi_index = s.dev->ifindex;
	nltest::request req(RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK, &ifm, sizeof ifm);
	req.u32_(IFLA_TXQLEN, 2);
	static nltest::replies r;
	ASSERT_EQ(n.send(req.buf, req.len), long(req.len));
	r.read(n);
	EXPECT_EQ(r.error(), 0);
	EXPECT_EQ(s.dev->tx_queue_len, 2u);
	netif_tx_stop_queue(s.txq());
	for (u8 seed = 1; seed <= 3; seed++)
		s.send(seed);
	EXPECT_EQ(s.qlen(), 2u);
	netif_tx_wake_queue(s.txq());
	run_net_tx();
	EXPECT_EQ(s.drain(), 2);
}

OVTEST(qdisc, a_result_no_driver_may_give_is_reported_and_handled_as_busy)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	const struct {
		netsim::tx_answer answer;
		bool reported;
	} cases[] = {{netsim::tx_answer::busy, false}, {netsim::tx_answer::invalid, true}};
	// The network messages' limit starts afresh.
	time_test::pass_jiffies(6 * HZ);
	for (const auto &c : cases) {
		s.p()->answer = c.answer;
		ovtest_capture_start();
		s.send(1);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("BUG netsim"), c.reported);
		if (c.reported)
			EXPECT_LOGGED(" code 32 qlen 0");
		EXPECT_EQ(s.qlen(), 1u);
		s.p()->answer = netsim::tx_answer::sent;
		run_net_tx();
		EXPECT_EQ(s.drain(), 1);
	}
}

OVTEST(qdisc, a_spent_quota_reschedules_even_an_emptied_qdisc)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	scoped_value<int> weight(dev_tx_weight, 4);
	const struct {
		int queued;
		int sent_by_one_run;
	} cases[] = {{10, 4}, {4, 4}, {3, 3}};
	for (const auto &c : cases) {
		netif_tx_stop_queue(s.txq());
		for (int i = 0; i < c.queued; i++)
			s.send(u8(i));
		// Woken without the reschedule, so that one run is seen alone.
		clear_bit(__QUEUE_STATE_DRV_XOFF, &s.txq()->state);
		local_bh_disable();
		qdisc_run(s.q());
		EXPECT_EQ(s.drain(), c.sent_by_one_run);
		EXPECT_EQ(test_bit(__QDISC_STATE_SCHED, &s.q()->state), c.sent_by_one_run == 4);
		local_bh_enable();
		// NET_TX finishes the rest.
		run_net_tx();
		EXPECT_EQ(s.drain(), c.queued - c.sent_by_one_run);
		EXPECT_FALSE(test_bit(__QDISC_STATE_SCHED, &s.q()->state));
	}
}

OVTEST(qdisc, qdisc_objects_refuse_bad_input_and_ignore_the_builtin)
{
	EXPECT_EQ(PTR_ERR(qdisc_alloc(nullptr, &pfifo_fast_ops, nullptr)), -EINVAL);
	qdisc_put(nullptr);
	qdisc_put(&noop_qdisc);
	qdisc_reset(&noop_qdisc);
	EXPECT_EQ(noop_qdisc.dev_queue->qdisc, &noop_qdisc);
	// A queue without length cannot hold pfifo_fast's rings.
	queued_sim s;
	ASSERT_TRUE(s.dev);
	s.dev->tx_queue_len = 0;
	EXPECT_EQ(qdisc_create_dflt(s.txq(), &pfifo_fast_ops, TC_H_ROOT, nullptr), nullptr);
	s.dev->tx_queue_len = 16;
	struct sk_buff *to_free = nullptr;
	struct sk_buff *skb = frame(s.dev, 10);
	EXPECT_EQ(noop_enqueue(skb, &noop_qdisc, &to_free), NET_XMIT_CN);
	EXPECT_EQ(to_free, skb);
	kfree_skb_list(to_free);
}

OVTEST(qdisc, a_zero_queue_length_falls_back_to_noqueue)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	ovtest_capture_start();
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
		dev_shutdown(dev);
		// Queued by its flags, but with no room for a queue.
		dev->priv_flags &= ~IFF_NO_QUEUE;
		dev->tx_queue_len = 0;
		dev_open(dev, nullptr);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("default qdisc (pfifo_fast) fail, fallback to noqueue");
	struct Qdisc *q = netdev_get_tx_queue(dev, 0)->qdisc;
	EXPECT_EQ(q->ops, &noqueue_qdisc_ops);
	EXPECT_TRUE(!q->enqueue);
	EXPECT_FALSE(dev->priv_flags & IFF_NO_QUEUE);
	// Straight to the driver.
	EXPECT_EQ(dev_queue_xmit(frame(dev, 10)), NET_XMIT_SUCCESS);
	struct sk_buff *skb = netsim::captured(dev);
	EXPECT_TRUE(skb);
	kfree_skb(skb);
	netsim::destroy(dev);
}

OVTEST(qdisc, without_carrier_the_queue_stays_on_noop_and_loses_what_it_held)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	struct Qdisc *configured = s.q();
	netif_tx_stop_queue(s.txq());
	s.send(1);
	s.send(2);
	EXPECT_EQ(s.qlen(), 2u);
	netsim::set_carrier(s.dev, false);
	{
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	}
	EXPECT_EQ(s.q(), &noop_qdisc);
	EXPECT_EQ(s.txq()->qdisc_sleeping, configured);
	EXPECT_EQ(qdisc_qstats_sum(configured).qlen, 0u);
	EXPECT_EQ(s.send(3), NET_XMIT_CN);
	netif_tx_wake_queue(s.txq());
	// Closed and opened again without carrier: configured, not active.
	{
		ovrin::rtnl_guard rtnl;
		dev_close(s.dev);
		dev_open(s.dev, nullptr);
	}
	EXPECT_EQ(s.q(), &noop_qdisc);
	netsim::set_carrier(s.dev, true);
	{
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	}
	EXPECT_EQ(s.q(), configured);
	EXPECT_EQ(s.send(4), NET_XMIT_SUCCESS);
	u8 seeds[4];
	ASSERT_EQ(s.captured(seeds, 4), 1);
	EXPECT_EQ(seeds[0], 4);
}

OVTEST(qdisc, a_stopped_queue_times_out_once_per_watchdog_expiry)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	traceevtest::instance e("qdisc-watchdog");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("events/net/net_dev_xmit_timeout/enable", "1"), 1L);
	// No time-out of its own: five seconds, armed by the activation.
	EXPECT_EQ(s.dev->watchdog_timeo, 1250);
	EXPECT_TRUE(timer_pending(&s.dev->watchdog_timer));
	// A queue that keeps running never times out.
	time_test::pass_jiffies(1600);
	EXPECT_EQ(s.p()->tx_timeouts, 0u);
	netif_tx_stop_queue(s.txq());
	s.txq()->trans_start = jiffies;
	ovtest_capture_start();
	for (unsigned int expiry = 1; expiry <= 3; expiry++) {
		time_test::pass_jiffies(1600);
		EXPECT_EQ(s.p()->tx_timeouts, expiry);
		EXPECT_EQ(s.txq()->trans_timeout, expiry);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("NETDEV WATCHDOG: ");
	EXPECT_EQ(s.p()->timed_out_queue, 0u);
	// Each time-out is an event, with the device, its driver and the queue.
	static char text[2048], want[96];
	ASSERT_TRUE(e.read_pipe(text, sizeof text) > 0);
	snprintf(want, sizeof want, "net_dev_xmit_timeout: dev=%s driver=%s queue=0\n", s.dev->name,
		 netdev_drivername(s.dev));
	int lines = 0;
	for (const char *at = text; (at = strstr(at, want)); at++)
		lines++;
	EXPECT_EQ(lines, 3);
	ASSERT_EQ(e.write("events/net/net_dev_xmit_timeout/enable", "0"), 1L);
	// Without carrier it stops for good.
	netsim::set_carrier(s.dev, false);
	time_test::pass_jiffies(1600);
	EXPECT_EQ(s.p()->tx_timeouts, 3u);
	EXPECT_FALSE(timer_pending(&s.dev->watchdog_timer));
	netsim::set_carrier(s.dev, true);
	netif_tx_wake_queue(s.txq());
	{
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	}
}

OVTEST(qdisc, a_driver_without_a_time_out_handler_has_no_watchdog)
{
	struct net_device *lo = init_net.loopback_dev;
	EXPECT_FALSE(timer_pending(&lo->watchdog_timer));
	EXPECT_EQ(lo->watchdog_timeo, 0);
}

namespace {

// A published half and the filters its swaps put there (stand-in filter
// lists: only their addresses count).
struct mini_pair_case {
	struct mini_Qdisc_pair pair = {};
	struct mini_Qdisc *published = nullptr;
	char filters[3] = {};
	struct mini_Qdisc *seen[4] = {};
	struct tcf_proto *filter(int i) { return reinterpret_cast<struct tcf_proto *>(&filters[i]); }
};

constinit mini_pair_case *mini_case = nullptr;

} // namespace

OVTEST(qdisc, mini_qdisc_pairs_publish_the_halves_in_turn)
{
	queued_sim s;
	ASSERT_TRUE(s.dev);
	mini_pair_case c;
	mini_case = &c;
	mini_qdisc_pair_init(&c.pair, s.q(), &c.published);
	EXPECT_EQ(c.pair.miniq2.cpu_qstats, s.q()->cpu_qstats);
	// The swaps wait for grace periods: a thread makes them while this
	// task ends the grace periods.
	const unsigned int flags = current->flags;
	current->flags |= PF_KTHREAD;
	struct task_struct *p = unit_thread_create(
		[](void *) {
			mini_pair_case *m = mini_case;
			mini_qdisc_pair_swap(&m->pair, m->filter(0));
			m->seen[0] = m->published;
			mini_qdisc_pair_swap(&m->pair, m->filter(1));
			m->seen[1] = m->published;
			mini_qdisc_pair_swap(&m->pair, nullptr);
			m->seen[2] = m->published;
			mini_qdisc_pair_swap(&m->pair, m->filter(2));
			m->seen[3] = m->published;
			return 0;
		},
		nullptr, 0);
	current->flags = flags;
	ASSERT_TRUE(!IS_ERR(p));
	get_task_struct(p);
	while (!READ_ONCE(p->exit_state)) {
		schedule();
		rcu_test::grace_period();
	}
	put_task_struct(p);
	mini_case = nullptr;
	EXPECT_EQ(c.seen[0], &c.pair.miniq1);
	EXPECT_EQ(c.seen[1], &c.pair.miniq2);
	EXPECT_EQ(c.seen[2], nullptr);
	EXPECT_EQ(c.seen[3], &c.pair.miniq1);
	EXPECT_EQ(c.pair.miniq1.filter_list, c.filter(2));
	EXPECT_EQ(c.pair.miniq2.filter_list, c.filter(1));
}
