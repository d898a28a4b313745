// Key managers and the socket policy option: who is asked and told, and
// what the option takes and refuses.
#include "xfrm_fixture.h"

#include <ovrin/net.h>
#include <ovrin/sockptr.h>
#include <uapi/ovrin/in.h>
#include <stubs/xfrm_sk_policy.h>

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

// The socket option: nothing removes both directions, more than a page is
// too long, a blob no manager compiles is refused, a compiled one is
// installed in the direction its manager gave.
OVTEST(xfrm_km, the_socket_policy_option)
{
	struct socket *sock;
	ASSERT_EQ(sock_create_kern(&init_net, AF_INET, SOCK_DGRAM, 0, &sock), 0);
	static u8 blob[4097];
	stub_xfrm_sk_policy = {};
	EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(nullptr), 0), 0);
	EXPECT_EQ(stub_xfrm_sk_policy.calls[XFRM_POLICY_IN], 1u);
	EXPECT_EQ(stub_xfrm_sk_policy.calls[XFRM_POLICY_OUT], 1u);
	EXPECT_TRUE(stub_xfrm_sk_policy.last_pol == nullptr);
	static const struct {
		int len;
		int want;
	} sizes[] = {{4097, -EMSGSIZE}, {-1, -EMSGSIZE}, {0, -EMSGSIZE}, {16, -EINVAL}, {4096, -EINVAL}};
	{
		test_km<0> km(0, -EINVAL);
		for (const auto &c : sizes)
			EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(blob), c.len), c.want);
		EXPECT_EQ(km.log().compiles, 2u);
	}
	{
		test_km<0> no(0, -EINVAL);
		test_km<1> yes(0, XFRM_POLICY_OUT);
		EXPECT_EQ(xfrm_user_policy(sock->sk, IP_XFRM_POLICY, KERNEL_SOCKPTR(blob), 16), 0);
		EXPECT_EQ(no.log().compiles, 1u);
		EXPECT_EQ(yes.log().compiles, 1u);
		EXPECT_EQ(stub_xfrm_sk_policy.calls[XFRM_POLICY_OUT], 2u);
		EXPECT_TRUE(stub_xfrm_sk_policy.last_pol != nullptr);
	}
	sock_release(sock);
	settle();
}
