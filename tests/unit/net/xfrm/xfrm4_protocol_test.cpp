// The IPv4 handler chains of ESP, AH and IPComp: priority order, the IP
// protocol number claimed with the first handler and released with the
// last, and a packet or error passed down the chain until one takes it.
#include "xfrm_fixture.h"

#include <ovrin/ip.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

// Which handlers saw the packet, in order, and what each answers.
char order[8];
int seen;
int answer[2];

template <int N>
int take(struct sk_buff *)
{
	if (seen < 7)
		order[seen++] = char('0' + N);
	return answer[N];
}

template <int N>
int take_err(struct sk_buff *, u32)
{
	if (seen < 7)
		order[seen++] = char('0' + N);
	return answer[N];
}

template <int N>
struct xfrm4_protocol handler_of(int priority)
{
	struct xfrm4_protocol h = {};
	h.handler = take<N>;
	h.err_handler = take_err<N>;
	h.priority = priority;
	return h;
}

void reset(int a0, int a1)
{
	memset(order, 0, sizeof order);
	seen = 0;
	answer[0] = a0;
	answer[1] = a1;
}

} // namespace

// Handlers of priorities 0 and 10 are asked 10 first; a second handler of
// priority 10 is refused; one that declines (-EINVAL) passes the packet
// on, an error goes on until one handles it.
OVTEST(xfrm4_protocol, handlers_by_priority)
{
	static struct xfrm4_protocol low, high, again;
	low = handler_of<0>(0);
	high = handler_of<1>(10);
	again = handler_of<0>(10);
	const struct net_protocol *before = inet_protos[IPPROTO_ESP];
	ASSERT_EQ(xfrm4_protocol_register(&low, IPPROTO_ESP), 0);
	const struct net_protocol *claimed = inet_protos[IPPROTO_ESP];
	EXPECT_TRUE(claimed != nullptr);
	EXPECT_TRUE(before == nullptr || before == claimed);
	ASSERT_EQ(xfrm4_protocol_register(&high, IPPROTO_ESP), 0);
	EXPECT_EQ(xfrm4_protocol_register(&again, IPPROTO_ESP), -EEXIST);
	EXPECT_TRUE(inet_protos[IPPROTO_ESP] == claimed);

	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	reset(0, -EINVAL);
	EXPECT_EQ(xfrm4_esp_rcv(skb), 0);
	EXPECT_STREQ(order, "10");
	reset(-ENOENT, -ENOENT);
	EXPECT_EQ(xfrm4_esp_err(skb, 0), -ENOENT);
	EXPECT_STREQ(order, "10");
	reset(0, 1);
	EXPECT_EQ(xfrm4_esp_err(skb, 0), 0);
	EXPECT_STREQ(order, "10");
	kfree_skb(skb);

	EXPECT_EQ(xfrm4_protocol_deregister(&high, IPPROTO_ESP), 0);
	EXPECT_EQ(xfrm4_protocol_deregister(&high, IPPROTO_ESP), -ENOENT);
	EXPECT_EQ(xfrm4_protocol_deregister(&low, IPPROTO_ESP), 0);
	EXPECT_TRUE(inet_protos[IPPROTO_ESP] == before);
}

// Only ESP, AH and IPComp have chains; AH's protocol number is taken
// with its first handler and given back with its last.
OVTEST(xfrm4_protocol, protocol_numbers)
{
	static struct xfrm4_protocol h;
	h = handler_of<0>(0);
	static const u8 others[] = {IPPROTO_UDP, IPPROTO_IPIP, 0, 255};
	for (u8 p : others) {
		EXPECT_EQ(xfrm4_protocol_register(&h, p), -EINVAL);
		EXPECT_EQ(xfrm4_protocol_deregister(&h, p), -EINVAL);
	}
	ASSERT_TRUE(inet_protos[IPPROTO_AH] == nullptr);
	ASSERT_EQ(xfrm4_protocol_register(&h, IPPROTO_AH), 0);
	EXPECT_TRUE(inet_protos[IPPROTO_AH] != nullptr);
	EXPECT_TRUE(inet_protos[IPPROTO_AH]->no_policy);
	EXPECT_EQ(xfrm4_protocol_deregister(&h, IPPROTO_AH), 0);
	EXPECT_TRUE(inet_protos[IPPROTO_AH] == nullptr);
}
