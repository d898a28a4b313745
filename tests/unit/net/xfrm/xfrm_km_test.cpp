// Key managers and the socket policy option: who is asked and told, and
// what the option takes and refuses.
#include "xfrm_fixture.h"

#include <ovrin/net.h>
#include <ovrin/sockptr.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

// An acquire is taken when any manager takes it; with none taking it (or
// none registered) it is refused.
OVTEST(xfrm_km, a_query_needs_one_manager_that_takes_it)
{
	own_net n;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	struct xfrm_tmpl tmpl = {};
	EXPECT_EQ(km_query(x, &tmpl, nullptr), -EINVAL);
	{
		test_km<0> refuses(-EINVAL);
		EXPECT_EQ(km_query(x, &tmpl, nullptr), -EINVAL);
		test_km<1> takes(0);
		EXPECT_EQ(km_query(x, &tmpl, nullptr), 0);
		EXPECT_EQ(refuses.log().acquires, 2u);
		EXPECT_EQ(takes.log().acquires, 1u);
		// Both hear of an expiry, in registration order.
		km_state_expired(x, 1, 0);
		EXPECT_EQ(refuses.log().state_hard, 1u);
		EXPECT_EQ(takes.log().state_hard, 1u);
	}
	EXPECT_EQ(km_query(x, &tmpl, nullptr), -EINVAL);
	drop_state(x);
	settle();
}

// The socket option: more than a page is too long, a blob no manager
// compiles is refused, a compiled one becomes the socket's policy in the
// direction its manager gave (on the namespace's list under that socket
// direction's index), and nothing removes both directions.
OVTEST(xfrm_km, the_socket_policy_option)
{
	struct socket *sock;
	ASSERT_EQ(sock_create_kern(&init_net, AF_INET, SOCK_DGRAM, 0, &sock), 0);
	static u8 blob[4097];
	const unsigned before = init_net.xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT];
	static const struct {
		int len;
		int want;
	} sizes[] = {{4097, -EMSGSIZE}, {-1, -EMSGSIZE}, {0, -EMSGSIZE}, {16, -EINVAL}, {4096, -EINVAL}};
	{
		test_km<0> km(0, -EINVAL);
		for (const auto &c : sizes)
			EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(blob), c.len), c.want);
		EXPECT_EQ(km.log().compiles, 2u);
		EXPECT_TRUE(sock->sk->sk_policy[XFRM_POLICY_OUT] == nullptr);
	}
	{
		test_km<0> no(0, -EINVAL);
		test_km<1> yes(0, XFRM_POLICY_OUT);
		EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(blob), 16), 0);
		EXPECT_EQ(no.log().compiles, 1u);
		EXPECT_EQ(yes.log().compiles, 1u);
	}
	const struct xfrm_policy *pol = sock->sk->sk_policy[XFRM_POLICY_OUT];
	ASSERT_TRUE(pol != nullptr);
	EXPECT_TRUE(sock->sk->sk_policy[XFRM_POLICY_IN] == nullptr);
	EXPECT_EQ(pol->index & 7u, u32(XFRM_POLICY_MAX + XFRM_POLICY_OUT));
	EXPECT_EQ(init_net.xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], before + 1);
	EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(nullptr), 0), 0);
	EXPECT_TRUE(sock->sk->sk_policy[XFRM_POLICY_OUT] == nullptr);
	EXPECT_EQ(init_net.xfrm.policy_count[XFRM_POLICY_MAX + XFRM_POLICY_OUT], before);
	sock_release(sock);
	settle();
}
