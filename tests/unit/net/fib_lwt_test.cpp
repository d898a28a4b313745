// Lightweight tunnels, the FIB notifier and the net-event chain: the
// table of encapsulation operations with its refusals, the checks of an
// encapsulation type alone and in every next hop of a multipath payload
// with their texts, a state built, compared, put into a message (and not,
// without room) and transmitting through a route; a listener's replay
// retried while a family's counter moves, and given up after five tries.
#include "ovtest.h"

#include <ovrin/dst.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netevent.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The test encapsulation: its state holds one u32 key; transmit answers
// what xmit_answer says.
constinit int xmit_answer = LWTUNNEL_XMIT_CONTINUE;
constinit int destroyed = 0;

int build(struct net *, struct nlattr *encap, unsigned int, const void *, struct lwtunnel_state **ts,
	  struct netlink_ext_ack *)
{
	struct lwtunnel_state *s = lwtunnel_state_alloc(sizeof(u32));
	if (!s)
		return -ENOMEM;
	s->type = LWTUNNEL_ENCAP_ILA;
	s->flags = LWTUNNEL_STATE_XMIT_REDIRECT;
	s->headroom = 20;
	atomic_set(&s->refcnt, 1);
	u32 key = encap && nla_len(encap) >= 4 ? nla_get_u32(encap) : 0;
	memcpy(s->data, &key, sizeof key);
	*ts = s;
	return 0;
}

void destroy(struct lwtunnel_state *)
{
	destroyed++;
}

int fill(struct sk_buff *skb, struct lwtunnel_state *s)
{
	u32 key;
	memcpy(&key, s->data, sizeof key);
	return nla_put_u32(skb, 1, key) ? -EMSGSIZE : 0;
}

int size(struct lwtunnel_state *)
{
	return nla_total_size(sizeof(u32));
}

int cmp(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	return memcmp(a->data, b->data, sizeof(u32)) ? 1 : 0;
}

int xmit(struct sk_buff *skb)
{
	if (xmit_answer == LWTUNNEL_XMIT_DONE)
		consume_skb(skb);
	return xmit_answer;
}

constexpr struct lwtunnel_encap_ops test_ops = {
	.build_state = build,
	.destroy_state = destroy,
	.fill_encap = fill,
	.get_encap_size = size,
	.cmp_encap = cmp,
	.xmit = xmit,
};

struct with_ops {
	with_ops() { BUG_ON(lwtunnel_encap_add_ops(&test_ops, LWTUNNEL_ENCAP_ILA)); }
	~with_ops() { lwtunnel_encap_del_ops(&test_ops, LWTUNNEL_ENCAP_ILA); }
};

// A multipath payload of next hops with the encapsulation types given
// (-1: none; -2: a one-byte attribute).
struct multipath {
	alignas(4) u8 buf[256] = {};
	int len = 0;
	struct nlattr *attr() { return reinterpret_cast<struct nlattr *>(buf); }
	multipath(const int *types, int n)
	{
		len = NLA_HDRLEN;
		for (int i = 0; i < n; i++) {
			auto *rtnh = reinterpret_cast<struct rtnexthop *>(buf + len);
			int at = len + int(RTNH_ALIGN(sizeof *rtnh));
			if (types[i] != -1) {
				auto *a = reinterpret_cast<struct nlattr *>(buf + at);
				a->nla_type = RTA_ENCAP_TYPE;
				a->nla_len = u16(NLA_HDRLEN + (types[i] == -2 ? 1 : 2));
				u16 t = u16(types[i] < 0 ? 0 : types[i]);
				memcpy(a + 1, &t, types[i] == -2 ? 1 : 2);
				at += NLA_ALIGN(a->nla_len);
			}
			rtnh->rtnh_len = u16(at - len);
			len = at;
		}
		attr()->nla_type = RTA_MULTIPATH;
		attr()->nla_len = u16(len);
	}
};

} // namespace

OVTEST(lwtunnel, operations_register_once_per_type)
{
	static const struct lwtunnel_encap_ops other = {};
	EXPECT_EQ(lwtunnel_encap_add_ops(&test_ops, LWTUNNEL_ENCAP_MAX + 1), -ERANGE);
	ASSERT_EQ(lwtunnel_encap_add_ops(&test_ops, LWTUNNEL_ENCAP_ILA), 0);
	EXPECT_EQ(lwtunnel_encap_add_ops(&other, LWTUNNEL_ENCAP_ILA), -EEXIST);
	EXPECT_EQ(lwtunnel_encap_del_ops(&other, LWTUNNEL_ENCAP_ILA), -ENOENT);
	EXPECT_EQ(lwtunnel_encap_del_ops(&test_ops, LWTUNNEL_ENCAP_MAX + 1), -ERANGE);
	EXPECT_EQ(lwtunnel_encap_del_ops(&test_ops, LWTUNNEL_ENCAP_ILA), 0);
}

OVTEST(lwtunnel, types_are_checked_alone_and_in_every_next_hop)
{
	with_ops ops;
	const struct {
		u16 type;
		int error;
		const char *text;
	} types[] = {
		{LWTUNNEL_ENCAP_ILA, 0, nullptr},
		{LWTUNNEL_ENCAP_NONE, -EINVAL, "Unknown lwt encapsulation type"},
		{LWTUNNEL_ENCAP_MAX + 1, -EINVAL, "Unknown lwt encapsulation type"},
		{LWTUNNEL_ENCAP_MPLS, -EOPNOTSUPP, "lwt encapsulation type not supported"},
	};
	for (const auto &ty : types) {
		struct netlink_ext_ack extack = {};
		EXPECT_EQ(lwtunnel_valid_encap_type(ty.type, &extack), ty.error);
		if (ty.text)
			EXPECT_STREQ(extack._msg, ty.text);
	}
	const int good[] = {LWTUNNEL_ENCAP_ILA, -1, LWTUNNEL_ENCAP_ILA};
	const int short_attr[] = {LWTUNNEL_ENCAP_ILA, -2};
	const int unsupported[] = {-1, LWTUNNEL_ENCAP_MPLS};
	const int unknown[] = {LWTUNNEL_ENCAP_MAX + 3};
	const struct {
		const int *types;
		int n;
		int error;
		const char *text;
	} paths[] = {
		{good, 3, 0, nullptr},
		{short_attr, 2, -EINVAL, "Invalid RTA_ENCAP_TYPE"},
		{unsupported, 2, -EOPNOTSUPP, "lwt encapsulation type not supported"},
		{unknown, 1, -EOPNOTSUPP, "Unknown lwt encapsulation type"},
	};
	for (const auto &p : paths) {
		multipath mp(p.types, p.n);
		struct netlink_ext_ack extack = {};
		EXPECT_EQ(lwtunnel_valid_encap_type_attr(mp.attr(), nla_len(mp.attr()), &extack), p.error);
		if (p.text)
			EXPECT_STREQ(extack._msg, p.text);
	}
}

OVTEST(lwtunnel, a_state_is_built_compared_filled_and_transmits)
{
	with_ops ops;
	alignas(4) static u8 attrbuf[8];
	auto *encap = reinterpret_cast<struct nlattr *>(attrbuf);
	encap->nla_len = 8;
	encap->nla_type = RTA_ENCAP;
	u32 key = 77;
	memcpy(attrbuf + 4, &key, 4);
	struct netlink_ext_ack extack = {};
	struct lwtunnel_state *a = nullptr, *b = nullptr;
	EXPECT_EQ(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_NONE, encap, AF_INET, nullptr, &a, &extack), -EINVAL);
	EXPECT_STREQ(extack._msg, "Unknown lwt encapsulation type");
	EXPECT_EQ(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_MPLS, encap, AF_INET, nullptr, &a, &extack),
		  -EOPNOTSUPP);
	EXPECT_STREQ(extack._msg, "lwt encapsulation type not supported");
	ASSERT_EQ(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_ILA, encap, AF_INET, nullptr, &a, &extack), 0);
	ASSERT_EQ(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_ILA, nullptr, AF_INET, nullptr, &b, &extack), 0);
	EXPECT_EQ(lwtunnel_cmp_encap(nullptr, nullptr), 0);
	EXPECT_EQ(lwtunnel_cmp_encap(a, nullptr), 1);
	EXPECT_EQ(lwtunnel_cmp_encap(a, a), 0);
	EXPECT_EQ(lwtunnel_cmp_encap(a, b), 1);
	// The headroom counts when it redirects transmit and is below the MTU.
	EXPECT_EQ(lwtunnel_headroom(a, 1500), 20u);
	EXPECT_EQ(lwtunnel_headroom(a, 20), 0u);
	EXPECT_EQ(lwtunnel_headroom(nullptr, 1500), 0u);

	// Into a message: the nest and the type; without room, -EMSGSIZE and
	// nothing left behind.
	EXPECT_EQ(lwtunnel_get_encap_size(a), nla_total_size(nla_total_size(4)) + nla_total_size(2));
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	EXPECT_EQ(lwtunnel_fill_encap(skb, nullptr, RTA_ENCAP, RTA_ENCAP_TYPE), 0);
	EXPECT_EQ(skb->len, 0u);
	ASSERT_EQ(lwtunnel_fill_encap(skb, a, RTA_ENCAP, RTA_ENCAP_TYPE), 0);
	auto *head = reinterpret_cast<struct nlattr *>(skb->data);
	const struct nlattr *nest = nla_find(head, int(skb->len), RTA_ENCAP);
	const struct nlattr *type = nla_find(head, int(skb->len), RTA_ENCAP_TYPE);
	ASSERT_TRUE(nest && type);
	EXPECT_EQ(nla_get_u16(type), u16(LWTUNNEL_ENCAP_ILA));
	EXPECT_EQ(nla_get_u32(static_cast<struct nlattr *>(nla_data(nest))), 77u);
	kfree_skb(skb);
	skb = alloc_skb(64, GFP_KERNEL);
	skb_put(skb, unsigned(skb_tailroom(skb)) - 10);
	unsigned int before = skb->len;
	EXPECT_EQ(lwtunnel_fill_encap(skb, a, RTA_ENCAP, RTA_ENCAP_TYPE), -EMSGSIZE);
	EXPECT_EQ(skb->len, before);
	kfree_skb(skb);

	// Transmit through a route carrying it: continue, or done.
	static struct dst_entry dst;
	dst = {};
	dst.lwtstate = a;
	const int answers[] = {LWTUNNEL_XMIT_CONTINUE, LWTUNNEL_XMIT_DONE};
	for (int answer : answers) {
		xmit_answer = answer;
		skb = alloc_skb(64, GFP_KERNEL);
		skb_dst_set_noref(skb, &dst);
		int got = lwtunnel_xmit(skb);
		EXPECT_EQ(got, answer);
		if (got == LWTUNNEL_XMIT_CONTINUE) {
			skb->_skb_refdst = 0;
			kfree_skb(skb);
		}
	}
	// No state there: refused, the packet gone.
	dst.lwtstate = nullptr;
	skb = alloc_skb(64, GFP_KERNEL);
	skb_dst_set_noref(skb, &dst);
	EXPECT_EQ(lwtunnel_xmit(skb), -EINVAL);
	destroyed = 0;
	lwtstate_put(a);
	lwtstate_put(b);
	EXPECT_EQ(destroyed, 2);
}

namespace {

// A family of the test's own (IPv4 registers its part with every
// namespace), whose table changes under the first `changes` replays.
constexpr int TEST_FAMILY = 250;
constinit unsigned int seq = 0;
constinit int changes = 0;
constinit int dumps = 0, events = 0, discarded = 0;

unsigned int seq_read(struct net *)
{
	return seq;
}

int fib_dump(struct net *, struct notifier_block *nb, struct netlink_ext_ack *)
{
	dumps++;
	struct fib_notifier_info info = {TEST_FAMILY, nullptr};
	int err = call_fib_notifier(nb, FIB_EVENT_ENTRY_ADD, &info);
	if (changes > 0) {
		changes--;
		seq++;
	}
	return err;
}

constexpr struct fib_notifier_ops family_tmpl = {
	.family = TEST_FAMILY,
	.fib_seq_read = seq_read,
	.fib_dump = fib_dump,
};

int listener(struct notifier_block *, unsigned long event, void *ptr)
{
	if (static_cast<struct fib_notifier_info *>(ptr)->family == TEST_FAMILY && event == FIB_EVENT_ENTRY_ADD)
		events++;
	return NOTIFY_DONE;
}

void on_discard(struct notifier_block *)
{
	discarded++;
}

constinit int netevents = 0;

int netevent_listener(struct notifier_block *, unsigned long event, void *)
{
	if (event == NETEVENT_NEIGH_UPDATE)
		netevents++;
	return NOTIFY_DONE;
}

} // namespace

OVTEST(fib_notifier, a_listener_gets_a_replay_retried_while_the_tables_change)
{
	ASSERT_EQ(fib_notifier_init(), 0);
	struct fib_notifier_ops *ops = fib_notifier_ops_register(&family_tmpl, &init_net);
	ASSERT_TRUE(!IS_ERR(ops));
	EXPECT_EQ(PTR_ERR(fib_notifier_ops_register(&family_tmpl, &init_net)), -EEXIST);
	static struct notifier_block nb;
	nb = {};
	nb.notifier_call = listener;
	const struct {
		int changes;
		int result;
		int dumps;
	} rows[] = {
		{0, 0, 1},
		{2, 0, 3},
		{FIB_DUMP_MAX_RETRIES, -EBUSY, FIB_DUMP_MAX_RETRIES},
	};
	for (const auto &r : rows) {
		changes = r.changes;
		dumps = events = discarded = 0;
		EXPECT_EQ(register_fib_notifier(&init_net, &nb, on_discard, nullptr), r.result);
		EXPECT_EQ(dumps, r.dumps);
		EXPECT_EQ(events, r.dumps);
		// Each replay thrown away was told.
		EXPECT_EQ(discarded, r.result ? r.dumps : r.dumps - 1);
		// Registered only on success: the chain reaches it then.
		struct fib_notifier_info info = {TEST_FAMILY, nullptr};
		events = 0;
		EXPECT_EQ(call_fib_notifiers(&init_net, FIB_EVENT_ENTRY_ADD, &info), 0);
		EXPECT_EQ(events, r.result ? 0 : 1);
		if (!r.result)
			EXPECT_EQ(unregister_fib_notifier(&init_net, &nb), 0);
	}
	fib_notifier_ops_unregister(ops);
	// The net-event chain.
	static struct notifier_block ne;
	ne = {};
	ne.notifier_call = netevent_listener;
	ASSERT_EQ(register_netevent_notifier(&ne), 0);
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, nullptr);
	EXPECT_EQ(netevents, 1);
	EXPECT_EQ(unregister_netevent_notifier(&ne), 0);
}
