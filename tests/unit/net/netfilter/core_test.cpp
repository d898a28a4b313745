// The netfilter hook registry and traversal: running order by priority
// with the newest first among equals, the size limit of a hook point,
// the families and devices a registration may name, the verdicts; a
// device's ingress hooks on its receive path.
#include "../core/netdev_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/netfilter.h>
#include <ovrin/slab.h>

using namespace netdevtest;

namespace {

// What the recording hooks saw, in calling order.
struct trail {
	int calls[16];
	int n = 0;
};

constinit trail *current_trail = nullptr;

// What a recording hook (its priv) notes itself as and answers.
struct recorder {
	int id;
	unsigned int verdict;
	// Verdicts for the first calls, then verdict.
	unsigned int first[2];
	int answered;
};

unsigned int record(void *priv, struct sk_buff *, const struct nf_hook_state *)
{
	auto *r = static_cast<recorder *>(priv);
	if (current_trail && current_trail->n < 16)
		current_trail->calls[current_trail->n++] = r->id;
	int i = r->answered++;
	if (i < 2 && r->first[i])
		return r->first[i];
	return r->verdict;
}

struct nf_hook_ops ops_for(recorder *r, int priority, u8 pf = NFPROTO_IPV4, unsigned int hooknum = NF_INET_LOCAL_OUT,
			   struct net_device *dev = nullptr)
{
	return {.hook = record, .dev = dev, .priv = r, .pf = pf, .hooknum = hooknum, .priority = priority};
}

// Runs the IPv4 local-out hooks of net over a fresh packet: nf_hook's
// answer; *freed says whether the traversal let go of it.
int run_local_out(struct net *net, bool *freed = nullptr)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_get(skb);
	int ret = nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_OUT, net, nullptr, skb, nullptr, nullptr, nullptr);
	bool gone = refcount_read(&skb->users) == 1;
	if (!gone)
		kfree_skb(skb);
	kfree_skb(skb);
	if (freed)
		*freed = gone;
	return ret;
}

} // namespace

OVTEST(netfilter, hooks_run_by_priority_and_the_newest_first_among_equals)
{
	own_net n;
	recorder a = {.id = 1, .verdict = NFV_ACCEPT}, b = {.id = 2, .verdict = NFV_ACCEPT},
		 c = {.id = 3, .verdict = NFV_ACCEPT}, d = {.id = 4, .verdict = NFV_ACCEPT};
	struct nf_hook_ops ops[] = {ops_for(&a, 0), ops_for(&b, -100), ops_for(&c, 0), ops_for(&d, 50)};
	EXPECT_EQ(run_local_out(n.net), 1);
	ASSERT_EQ(nf_register_net_hooks(n.net, ops, 4), 0);
	trail t1;
	current_trail = &t1;
	EXPECT_EQ(run_local_out(n.net), 1);
	const int expected[] = {2, 3, 1, 4};
	ASSERT_EQ(t1.n, 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(t1.calls[i], expected[i]);
	// Taking one out keeps the others' order.
	nf_unregister_net_hook(n.net, &ops[2]);
	trail t2;
	current_trail = &t2;
	EXPECT_EQ(run_local_out(n.net), 1);
	current_trail = nullptr;
	const int after[] = {2, 1, 4};
	ASSERT_EQ(t2.n, 3);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(t2.calls[i], after[i]);
	nf_unregister_net_hooks(n.net, ops, 2);
	nf_unregister_net_hook(n.net, &ops[3]);
	// The last one gone, the point is empty again.
	EXPECT_EQ(n.net->nf.hooks_ipv4[NF_INET_LOCAL_OUT], nullptr);
}

OVTEST(netfilter, verdicts_decide_the_packets_fate)
{
	own_net n;
	const struct {
		unsigned int verdict;
		unsigned int first; // the first call's answer, when not 0
		int result;
		bool freed;
		bool second_runs;
	} cases[] = {
		{NFV_ACCEPT, 0, 1, false, true},
		{NFV_DROP, 0, -EPERM, true, false},
		{NFV_DROP_ERR(12), 0, -12, true, false},
		{NFV_STOLEN, 0, 0, false, false},
		// Nobody listens on queues: dropped, unless asked to go on.
		{NFV_QUEUE_NR(3), 0, 0, true, false},
		{NFV_QUEUE_NR(3) | NFV_QUEUE_BYPASS, 0, 1, false, true},
		// Accepted, the later hooks skipped.
		{NFV_STOP, 0, 1, false, false},
		// Asked again, then accepted.
		{NFV_ACCEPT, NFV_REPEAT, 1, false, true},
		{NFV_REPEAT, 0, -EPERM, true, false},
		{0x7f, 0, -EPERM, true, false},
	};
	for (const auto &c : cases) {
		recorder first = {.id = 1, .verdict = c.verdict, .first = {c.first, 0}, .answered = 0};
		recorder second = {.id = 2, .verdict = NFV_ACCEPT};
		struct nf_hook_ops ops[] = {ops_for(&first, -1), ops_for(&second, 1)};
		ASSERT_EQ(nf_register_net_hooks(n.net, ops, 2), 0);
		bool freed;
		EXPECT_EQ(run_local_out(n.net, &freed), c.result);
		EXPECT_EQ(freed, c.freed);
		EXPECT_EQ(second.answered > 0, c.second_runs);
		if (c.first)
			EXPECT_EQ(first.answered, 2);
		nf_unregister_net_hooks(n.net, ops, 2);
	}
}

OVTEST(netfilter, a_hook_point_holds_at_most_1024_hooks)
{
	own_net n;
	constexpr unsigned int MAX = NF_MAX_HOOK_ENTRIES;
	recorder r = {.id = 1, .verdict = NFV_ACCEPT};
	auto *ops = static_cast<struct nf_hook_ops *>(kcalloc(MAX + 1, sizeof(struct nf_hook_ops), GFP_KERNEL));
	ASSERT_TRUE(ops);
	for (unsigned int i = 0; i <= MAX; i++)
		ops[i] = ops_for(&r, int(i % 7));
	EXPECT_EQ(nf_register_net_hooks(n.net, ops, MAX), 0);
	EXPECT_EQ(nf_register_net_hook(n.net, &ops[MAX]), -E2BIG);
	EXPECT_EQ(n.net->nf.hooks_ipv4[NF_INET_LOCAL_OUT]->num_hook_entries, MAX);
	// A removed one makes room again.
	nf_unregister_net_hook(n.net, &ops[0]);
	EXPECT_EQ(nf_register_net_hook(n.net, &ops[MAX]), 0);
	nf_unregister_net_hooks(n.net, ops + 1, MAX);
	EXPECT_EQ(n.net->nf.hooks_ipv4[NF_INET_LOCAL_OUT], nullptr);
	kfree(ops);
}

OVTEST(netfilter, registrations_name_a_known_point_and_a_device_of_their_namespace)
{
	own_net n;
	recorder r = {.id = 1, .verdict = NFV_ACCEPT};
	struct net_device *other_dev = init_net.loopback_dev;
	const struct {
		u8 pf;
		unsigned int hooknum;
		struct net_device *dev;
		int result;
	} cases[] = {
		{NFPROTO_NETDEV, NF_NETDEV_INGRESS, nullptr, -EINVAL},
		{NFPROTO_NETDEV, NF_NETDEV_INGRESS, other_dev, -EINVAL},
		{NFPROTO_NETDEV, 1, n.lo(), -EINVAL},
		{NFPROTO_INET, NF_INET_INGRESS, nullptr, -EINVAL},
		{NFPROTO_IPV4, NF_INET_POST_ROUTING + 1, nullptr, -EINVAL},
		{NFPROTO_ARP, NF_ARP_FORWARD + 1, nullptr, -EINVAL},
		{NFPROTO_NETDEV, NF_NETDEV_INGRESS, n.lo(), 0},
		{NFPROTO_INET, NF_INET_INGRESS, n.lo(), 0},
		{NFPROTO_ARP, NF_ARP_OUT, nullptr, 0},
		{NFPROTO_BRIDGE, 4, nullptr, 0},
	};
	for (const auto &c : cases) {
		struct nf_hook_ops ops = ops_for(&r, 0, c.pf, c.hooknum, c.dev);
		EXPECT_EQ(nf_register_net_hook(n.net, &ops), c.result);
		if (c.result)
			continue;
		nf_unregister_net_hook(n.net, &ops);
	}
	EXPECT_EQ(n.lo()->nf_hooks_ingress, nullptr);
	EXPECT_FALSE(static_key_enabled(&nf_hooks_needed[NFPROTO_NETDEV][NF_NETDEV_INGRESS]));
}

OVTEST(netfilter, an_inet_hook_is_one_ipv4_and_one_ipv6_hook)
{
	own_net n;
	recorder r = {.id = 1, .verdict = NFV_ACCEPT};
	struct nf_hook_ops ops = ops_for(&r, 0, NFPROTO_INET, NF_INET_POST_ROUTING);
	ASSERT_EQ(nf_register_net_hook(n.net, &ops), 0);
	struct nf_hook_entries *const both[] = {n.net->nf.hooks_ipv4[NF_INET_POST_ROUTING],
						n.net->nf.hooks_ipv6[NF_INET_POST_ROUTING]};
	for (struct nf_hook_entries *e : both) {
		ASSERT_TRUE(e);
		EXPECT_EQ(e->num_hook_entries, 1);
		EXPECT_EQ(nf_hook_entries_get_hook_ops(e)[0], &ops);
	}
	EXPECT_TRUE(static_key_enabled(&nf_hooks_needed[NFPROTO_IPV4][NF_INET_POST_ROUTING]));
	EXPECT_TRUE(static_key_enabled(&nf_hooks_needed[NFPROTO_IPV6][NF_INET_POST_ROUTING]));
	nf_unregister_net_hook(n.net, &ops);
	EXPECT_EQ(n.net->nf.hooks_ipv4[NF_INET_POST_ROUTING], nullptr);
	EXPECT_EQ(n.net->nf.hooks_ipv6[NF_INET_POST_ROUTING], nullptr);
	EXPECT_FALSE(static_key_enabled(&nf_hooks_needed[NFPROTO_IPV4][NF_INET_POST_ROUTING]));
}

OVTEST(netfilter, removing_a_hook_never_registered_warns_and_changes_nothing)
{
	own_net n;
	recorder a = {.id = 1, .verdict = NFV_ACCEPT}, b = {.id = 2, .verdict = NFV_ACCEPT};
	struct nf_hook_ops registered = ops_for(&a, 0), stranger = ops_for(&b, 0);
	ASSERT_EQ(nf_register_net_hook(n.net, &registered), 0);
	struct nf_hook_entries *before = n.net->nf.hooks_ipv4[NF_INET_LOCAL_OUT];
	ovtest_capture_start();
	nf_unregister_net_hook(n.net, &stranger);
	ovtest_capture_stop();
	EXPECT_LOGGED("hook not found, pf 2 num 3");
	EXPECT_EQ(n.net->nf.hooks_ipv4[NF_INET_LOCAL_OUT], before);
	EXPECT_EQ(run_local_out(n.net), 1);
	EXPECT_EQ(a.answered, 1);
	nf_unregister_net_hook(n.net, &registered);
}

OVTEST(netfilter, a_caller_kept_array_follows_the_same_order)
{
	struct nf_hook_entries *e = nullptr;
	recorder a = {.id = 1}, b = {.id = 2}, c = {.id = 3};
	struct nf_hook_ops ops[] = {ops_for(&a, 5), ops_for(&b, 5), ops_for(&c, -5)};
	for (auto &o : ops)
		ASSERT_EQ(nf_hook_entries_insert_raw(&e, &o), 0);
	ASSERT_EQ(e->num_hook_entries, 3);
	const struct nf_hook_ops **order = nf_hook_entries_get_hook_ops(e);
	EXPECT_EQ(order[0], &ops[2]);
	EXPECT_EQ(order[1], &ops[1]);
	EXPECT_EQ(order[2], &ops[0]);
	for (auto &o : ops)
		nf_hook_entries_delete_raw(&e, &o);
	EXPECT_EQ(e, nullptr);
}

OVTEST(netfilter, device_ingress_hooks_see_received_frames_first)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	catcher c;
	recorder r = {.id = 1, .verdict = NFV_DROP};
	struct nf_hook_ops ops = ops_for(&r, 0, NFPROTO_NETDEV, NF_NETDEV_INGRESS, dev);
	ASSERT_EQ(nf_register_net_hook(&init_net, &ops), 0);
	flat_frame f(dev, 30);
	const struct {
		unsigned int verdict;
		int caught;
	} cases[] = {{NFV_DROP, 0}, {NFV_ACCEPT, 1}};
	for (const auto &v : cases) {
		r.verdict = v.verdict;
		r.answered = 0;
		c.drop_all();
		netsim::inject(dev, f.bytes, f.len);
		EXPECT_EQ(r.answered, 1);
		EXPECT_EQ(c.n, v.caught);
	}
	nf_unregister_net_hook(&init_net, &ops);
	EXPECT_EQ(dev->nf_hooks_ingress, nullptr);
	netsim::destroy(dev);
}
