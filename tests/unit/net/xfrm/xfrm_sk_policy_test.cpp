// Sockets' own policies: installation on the namespace's list, lookup by
// flow, replacement carrying the held packets over, removal, and the
// copies a child socket gets.
#include "xfrm_fixture.h"

#include <ovrin/net.h>
#include <ovrin/skbuff_queue.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

struct xfrm_policy *sk_policy(struct net *net)
{
	struct xfrm_policy *p = make_policy(net, {});
	if (p) {
		p->xfrm_nr = 1;
		p->xfrm_vec[0].id.proto = IPPROTO_ESP;
		p->xfrm_vec[0].reqid = 7;
	}
	return p;
}

struct flowi flow_to(__be32 daddr)
{
	struct flowi fl = {};
	fl.u.ip4.daddr = daddr;
	fl.u.ip4.saddr = addr(10, 0, 0, 1);
	fl.flowi_proto = IPPROTO_UDP;
	return fl;
}

} // namespace

// A socket's policy is found for its flows only; replacing it hands the
// packets the old one held to the new one; removing it kills it and
// drops what it held; only main policies may be a socket's.
OVTEST(xfrm_sk_policy, install_replace_and_remove)
{
	own_net n;
	struct socket *sock;
	ASSERT_EQ(sock_create_kern(n.net, AF_INET, SOCK_DGRAM, 0, &sock), 0);
	struct sock *sk = sock->sk;
	const unsigned count = n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT];

	struct xfrm_policy *sub = sk_policy(n.net);
	sub->type = XFRM_POLICY_TYPE_SUB;
	EXPECT_EQ(xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, sub), -EINVAL);
	EXPECT_TRUE(sk->sk_policy[XFRM_POLICY_OUT] == nullptr);
	sub->walk.dead = 1;
	xfrm_policy_destroy(sub);

	struct xfrm_policy *first = sk_policy(n.net);
	ASSERT_EQ(xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, first), 0);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], count + 1);
	EXPECT_EQ(first->index & 7u, u32(XFRM_POLICY_MAX + XFRM_POLICY_OUT));
	struct flowi fl = flow_to(addr(10, 0, 0, 2));
	struct xfrm_policy *found = xfrm_sk_policy_lookup(sk, XFRM_POLICY_OUT, &fl, AF_INET, 0);
	EXPECT_TRUE(found == first);
	if (found && !IS_ERR(found))
		xfrm_pol_put(found);
	fl = flow_to(addr(10, 0, 0, 3));
	EXPECT_TRUE(xfrm_sk_policy_lookup(sk, XFRM_POLICY_OUT, &fl, AF_INET, 0) == nullptr);
	EXPECT_TRUE(xfrm_sk_policy_lookup(sk, XFRM_POLICY_IN, &fl, AF_INET, 0) == nullptr);

	// A packet waiting on the first policy moves to its successor.
	xfrm_pol_hold(first);
	skb_queue_tail(&first->polq.hold_queue, alloc_skb(64, GFP_KERNEL));
	struct xfrm_policy *second = sk_policy(n.net);
	ASSERT_EQ(xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, second), 0);
	EXPECT_TRUE(sk->sk_policy[XFRM_POLICY_OUT] == second);
	EXPECT_EQ(skb_queue_len(&second->polq.hold_queue), 1u);
	EXPECT_EQ(skb_queue_len(&first->polq.hold_queue), 0u);
	EXPECT_TRUE(first->walk.dead);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], count + 1);
	xfrm_pol_put(first);

	xfrm_pol_hold(second);
	EXPECT_EQ(xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, nullptr), 0);
	EXPECT_TRUE(sk->sk_policy[XFRM_POLICY_OUT] == nullptr);
	EXPECT_TRUE(second->walk.dead);
	EXPECT_EQ(skb_queue_len(&second->polq.hold_queue), 0u);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], count);
	xfrm_pol_put(second);
	sock_release(sock);
	settle();
}

// A child gets copies of both of its parent's policies, each with the
// parent's index and on the namespace's list; each side lets go of its
// own as it goes.
OVTEST(xfrm_sk_policy, a_child_gets_copies)
{
	own_net n;
	struct socket *parent, *child;
	ASSERT_EQ(sock_create_kern(n.net, AF_INET, SOCK_DGRAM, 0, &parent), 0);
	ASSERT_EQ(sock_create_kern(n.net, AF_INET, SOCK_DGRAM, 0, &child), 0);
	for (int dir = XFRM_POLICY_IN; dir <= XFRM_POLICY_OUT; dir++)
		ASSERT_EQ(xfrm_sk_policy_insert(parent->sk, dir, sk_policy(n.net)), 0);
	const unsigned in = n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_IN];
	const unsigned out = n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT];
	ASSERT_EQ(xfrm_sk_clone_policy(child->sk, parent->sk), 0);
	for (int dir = XFRM_POLICY_IN; dir <= XFRM_POLICY_OUT; dir++) {
		const struct xfrm_policy *p = parent->sk->sk_policy[dir];
		const struct xfrm_policy *c = child->sk->sk_policy[dir];
		ASSERT_TRUE(c != nullptr);
		EXPECT_TRUE(c != p);
		EXPECT_EQ(c->index, p->index);
		EXPECT_EQ(c->xfrm_nr, p->xfrm_nr);
		EXPECT_EQ(c->xfrm_vec[0].reqid, 7u);
		EXPECT_EQ(c->selector.daddr.a4, p->selector.daddr.a4);
	}
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_IN], in + 1);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], out + 1);
	sock_release(child);
	settle();
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_IN], in);
	EXPECT_TRUE(parent->sk->sk_policy[XFRM_POLICY_IN] != nullptr);
	EXPECT_FALSE(parent->sk->sk_policy[XFRM_POLICY_IN]->walk.dead);
	sock_release(parent);
	settle();
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_IN], in - 1);
}
