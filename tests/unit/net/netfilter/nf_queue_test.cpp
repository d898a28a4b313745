// Queueing with nf-test's queue handler: the queue verdict with and
// without a handler or listener, packets given back and going on after
// their hook, REPEAT asked once more, queued packets of removed hooks
// dropped; socket-option ranges per family and where an option goes;
// routes by family.
#include "../core/netdev_fixture.h"
#include "../socket_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/flow.h>
#include <ovrin/interrupt.h>
#include <uapi/ovrin/in.h>
#include <ovrin/netfilter.h>
#include <tests/fixtures/netfilter/nf_test.h>

using namespace netdevtest;

namespace {

// A hook answering its verdicts in turn (the last one from then on),
// counting its calls.
struct hook {
	unsigned int verdicts[3];
	int calls;
};

unsigned int answer(void *priv, struct sk_buff *, const struct nf_hook_state *)
{
	auto *h = static_cast<hook *>(priv);
	int i = h->calls++;
	return h->verdicts[i < 2 ? i : 2];
}

struct nf_hook_ops ops_for(hook *h, int priority)
{
	return {.hook = answer, .priv = h, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_IN, .priority = priority};
}

constinit int ok_calls = 0;

int okfn(struct net *, struct sock *, struct sk_buff *skb)
{
	ok_calls++;
	kfree_skb(skb);
	return 0;
}

// A packet through the namespace's IPv4 local-in hooks, from its "lo".
struct outcome {
	int ret;
	bool freed;
};

outcome run(own_net &n)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_get(skb);
	int ret = nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_IN, n.net, nullptr, skb, n.lo(), nullptr, okfn);
	bool gone = refcount_read(&skb->users) == 1;
	kfree_skb(skb);
	return {ret, gone};
}

// What a new namespace still has pending (deferred work, grace periods,
// soft interrupts) done, so that device references stay put.
void settle()
{
	finish_cleanups();
	local_bh_disable();
	local_bh_enable();
	finish_cleanups();
}

// The namespace's handler while this lives; the fixture's state cleared.
struct with_handler {
	struct net *net;
	explicit with_handler(struct net *n) : net(n)
	{
		nf_test::queue_reset();
		nf_register_queue_handler(net, &nf_test::queue_handler);
	}
	~with_handler()
	{
		nf_unregister_queue_handler(net);
		nf_test::queue_reset();
	}
	with_handler(const with_handler &) = delete;
};

} // namespace

OVTEST(nf_queue, a_queue_verdict_nobody_takes_goes_on_only_with_bypass)
{
	const struct {
		const char *name;
		bool handler;
		int answer;
		bool bypass;
		int ret;
		bool next_ran;
	} rows[] = {
		{"no handler, bypass", false, 0, true, 1, true},
		{"no handler", false, 0, false, 0, false},
		{"nobody on the queue, bypass", true, -ESRCH, true, 1, true},
		{"nobody on the queue", true, -ESRCH, false, 0, false},
		{"handler failing, bypass", true, -ENOMEM, true, 0, false},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		own_net n;
		hook q = {{NFV_QUEUE_NR(3) | (row.bypass ? NFV_QUEUE_BYPASS : 0)}}, next = {{NFV_ACCEPT}};
		struct nf_hook_ops ops[] = {ops_for(&q, 0), ops_for(&next, 10)};
		ASSERT_EQ(nf_register_net_hooks(n.net, ops, 2), 0);
		{
			with_handler h(n.net);
			if (!row.handler)
				nf_unregister_queue_handler(n.net);
			nf_test::queue.answer = row.answer;
			outcome o = run(n);
			EXPECT_EQ(o.ret, row.ret);
			// Going on, the packet is the caller's again.
			EXPECT_EQ(o.freed, row.ret == 0);
			EXPECT_EQ(next.calls, row.next_ran ? 1 : 0);
			EXPECT_EQ(nf_test::queue.n, 0u);
		}
		nf_unregister_net_hooks(n.net, ops, 2);
	}
}

OVTEST(nf_queue, a_packet_given_back_goes_on_after_the_hook_that_queued_it)
{
	const struct {
		const char *name;
		unsigned int verdict;
		// What the queueing hook answers when asked again, the next
		// hook's answer.
		unsigned int again, next_answer;
		int next_calls, oks, requeued;
		bool freed;
	} rows[] = {
		{"accept", NFV_ACCEPT, NFV_ACCEPT, NFV_ACCEPT, 1, 1, 0, true},
		{"stop", NFV_STOP, NFV_ACCEPT, NFV_ACCEPT, 0, 1, 0, true},
		{"drop", NFV_DROP, NFV_ACCEPT, NFV_ACCEPT, 0, 0, 0, true},
		{"stolen", NFV_STOLEN, NFV_ACCEPT, NFV_ACCEPT, 0, 0, 0, false},
		{"repeat, then accept", NFV_REPEAT, NFV_ACCEPT, NFV_ACCEPT, 1, 1, 0, true},
		{"repeat twice", NFV_REPEAT, NFV_REPEAT, NFV_ACCEPT, 0, 0, 0, true},
		{"accept, the next queues", NFV_ACCEPT, NFV_ACCEPT, NFV_QUEUE_NR(9), 1, 0, 1, false},
		{"accept, the next queues to nobody", NFV_ACCEPT, NFV_ACCEPT, NFV_QUEUE_NR(9) | NFV_QUEUE_BYPASS, 1, 1,
		 0, true},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		own_net n;
		hook q = {{NFV_QUEUE_NR(7), row.again, row.again}}, next = {{row.next_answer}};
		struct nf_hook_ops ops[] = {ops_for(&q, 0), ops_for(&next, 10)};
		ASSERT_EQ(nf_register_net_hooks(n.net, ops, 2), 0);
		{
			with_handler h(n.net);
			settle();
			int refs = atomic_read(&n.lo()->refcnt);
			struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
			skb_get(skb);
			EXPECT_EQ(nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_IN, n.net, nullptr, skb, n.lo(), nullptr, okfn),
				  0);
			ASSERT_EQ(nf_test::queue.n, 1u);
			EXPECT_EQ(nf_test::queue.last_queuenum, 7u);
			struct nf_queue_entry *e = nf_test::take();
			EXPECT_EQ(e->hook_index, 0u);
			EXPECT_EQ(e->skb, skb);
			// The entry holds the input device.
			EXPECT_EQ(atomic_read(&n.lo()->refcnt), refs + 1);
			EXPECT_EQ(next.calls, 0);
			// A second queue verdict from the next hook answers to
			// nobody when it asks for bypass.
			if (row.next_answer & NFV_QUEUE_BYPASS)
				nf_test::queue.answer = -ESRCH;
			int oks = ok_calls;
			nf_reinject(e, row.verdict);
			EXPECT_EQ(next.calls, row.next_calls);
			EXPECT_EQ(ok_calls - oks, row.oks);
			EXPECT_EQ(int(nf_test::queue.n), row.requeued);
			if (row.requeued) {
				EXPECT_EQ(nf_test::queue.held[0]->hook_index, 1u);
				EXPECT_EQ(nf_test::queue.last_queuenum, 9u);
			}
			EXPECT_EQ(refcount_read(&skb->users) == 1, row.freed);
			// Stolen: the hook owns it now (here: nobody).
			if (row.verdict == NFV_STOLEN)
				kfree_skb(skb);
			kfree_skb(skb);
			nf_test::queue_reset();
			settle();
			EXPECT_EQ(atomic_read(&n.lo()->refcnt), refs);
		}
		nf_unregister_net_hooks(n.net, ops, 2);
	}
}

OVTEST(nf_queue, removing_a_hook_drops_what_it_queued)
{
	own_net n;
	hook q = {{NFV_QUEUE}};
	struct nf_hook_ops ops = ops_for(&q, 0);
	ASSERT_EQ(nf_register_net_hook(n.net, &ops), 0);
	with_handler h(n.net);
	outcome o = run(n);
	EXPECT_EQ(o.ret, 0);
	EXPECT_FALSE(o.freed);
	ASSERT_EQ(nf_test::queue.n, 1u);
	nf_unregister_net_hook(n.net, &ops);
	EXPECT_EQ(nf_test::queue.hook_drops, 1u);
	EXPECT_EQ(nf_test::queue.n, 0u);
}

namespace {

constinit int last_set = -1;
constinit int last_get = -1;

int opt_set(struct sock *, int optval, sockptr_t arg, unsigned int len)
{
	last_set = optval;
	int v;
	if (len < sizeof v)
		return -EINVAL;
	return copy_from_sockptr(&v, arg, sizeof v) ? -EFAULT : 0;
}

int opt_get(struct sock *, int optval, user_ptr<char>, int *)
{
	last_get = optval;
	return 0;
}

struct nf_sockopt_ops range(u8 pf, int set_min, int set_max, int get_min, int get_max)
{
	struct nf_sockopt_ops o = {};
	o.pf = pf;
	o.set_optmin = set_min;
	o.set_optmax = set_max;
	o.set = opt_set;
	o.get_optmin = get_min;
	o.get_optmax = get_max;
	o.get = opt_get;
	return o;
}

} // namespace

OVTEST(nf_queue, option_ranges_are_half_open_and_kept_apart_per_family)
{
	const struct {
		const char *name;
		struct nf_sockopt_ops first, second;
		int err;
	} rows[] = {
		{"set ranges meet", range(PF_INET, 64, 68, 64, 66), range(PF_INET, 68, 70, 66, 67), 0},
		{"set ranges overlap", range(PF_INET, 64, 68, 64, 66), range(PF_INET, 67, 70, 66, 67), -EBUSY},
		{"get ranges overlap", range(PF_INET, 64, 68, 64, 66), range(PF_INET, 68, 70, 65, 67), -EBUSY},
		{"other family", range(PF_INET, 64, 68, 64, 66), range(PF_INET6, 64, 68, 64, 66), 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		struct nf_sockopt_ops a = row.first, b = row.second;
		ASSERT_EQ(nf_register_sockopt(&a), 0);
		EXPECT_EQ(nf_register_sockopt(&b), row.err);
		if (!row.err)
			nf_unregister_sockopt(&b);
		nf_unregister_sockopt(&a);
	}
}

OVTEST(nf_queue, ip_options_in_a_range_reach_its_owner)
{
	struct nf_sockopt_ops a = range(PF_INET, 64, 68, 64, 66);
	ASSERT_EQ(nf_register_sockopt(&a), 0);
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_TRUE(fd >= 0);
	int v = 1;
	last_set = last_get = -1;
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_IP, 67, ovtest_user(&v).cast<char>(), sizeof v), 0);
	EXPECT_EQ(last_set, 67);
	// A bad buffer is the owner's to refuse.
	{
		socktest::user_limit limit;
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_IP, 64, socktest::user_limit::bad<char>(), sizeof v), -EFAULT);
	}
	// 68 lies past the set range, 66 past the get range.
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_IP, 68, ovtest_user(&v).cast<char>(), sizeof v), -ENOPROTOOPT);
	int len = sizeof v;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_IP, 65, ovtest_user(&v).cast<char>(), ovtest_user(&len)), 0);
	EXPECT_EQ(last_get, 65);
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_IP, 66, ovtest_user(&v).cast<char>(), ovtest_user(&len)), -ENOPROTOOPT);
	socktest::close(fd);
	nf_unregister_sockopt(&a);
	// Gone with its registration.
	EXPECT_EQ(nf_setsockopt(nullptr, PF_INET, 67, KERNEL_SOCKPTR(&v), sizeof v), -ENOPROTOOPT);
}

OVTEST(nf_queue, routes_by_family)
{
	struct flowi fl = {};
	struct dst_entry *dst = nullptr;
	EXPECT_EQ(nf_route(&init_net, &dst, &fl, false, AF_INET6), -EHOSTUNREACH);
	EXPECT_EQ(nf_route(&init_net, &dst, &fl, false, AF_UNIX), 0);
	EXPECT_TRUE(dst == nullptr);
}
