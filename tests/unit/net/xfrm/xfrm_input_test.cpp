// The receive side: nested transport transforms up to the depth limit,
// the counters of each refusal, asynchronous transforms resumed after the
// state went, tunnel and BEET decapsulation and the deferred re-injection
// queue.
#include "xfrm_fixture.h"

#include <ovrin/ip.h>
#include <ovrin/net.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

// A packet the transform type holds back, and whether it should.
struct sk_buff *pending;
bool go_async;
int fail_with;

// ESP without a cipher: an 8-byte header (SPI, sequence number) in front,
// a trailer of pad length and next header at the end.
int null_input(struct xfrm_state *x, struct sk_buff *skb)
{
	if (fail_with)
		return fail_with;
	u8 nexthdr = skb->data[skb->len - 1];
	__skb_trim(skb, skb->len - 2);
	__skb_pull(skb, 8);
	if (x->props.mode == XFRM_MODE_TUNNEL)
		skb_reset_transport_header(skb);
	else
		skb_set_transport_header(skb, -int(ip_hdr(skb)->ihl * 4));
	if (go_async) {
		pending = skb;
		return -EINPROGRESS;
	}
	return nexthdr;
}

int null_init(struct xfrm_state *x)
{
	x->props.header_len = 8;
	x->props.trailer_len = 2;
	return 0;
}

constinit struct xfrm_type input_esp = {
	.description = "null-esp-input",
	.proto = IPPROTO_ESP,
	.flags = XFRM_TYPE_REPLAY_PROT,
	.init_state = null_init,
	.input = null_input,
};

// What the family was told and what reached its transport step.
struct seen {
	int callbacks_ok, callbacks_err;
	int finished;
	u8 protocol;
	unsigned int len;
	bool async;
} log;

int family_callback(struct sk_buff *, int err)
{
	(err ? log.callbacks_err : log.callbacks_ok)++;
	return 0;
}

int slot_callback(struct sk_buff *, u8, int)
{
	return 0;
}

int declines(struct sk_buff *)
{
	return -EINVAL;
}

int declines_encap(struct sk_buff *, int, __be32, int)
{
	return -EINVAL;
}

int no_error(struct sk_buff *, u32)
{
	return -ENOENT;
}

// What the family's callback tells the protocol's handlers.
constinit struct xfrm4_protocol test_handler = {
	.handler = declines,
	.input_handler = declines_encap,
	.cb_handler = family_callback,
	.err_handler = no_error,
	.priority = 100,
};

int transport_finish(struct sk_buff *skb, int async)
{
	log.finished++;
	log.protocol = XFRM_MODE_SKB_CB(skb)->protocol;
	log.async = async;
	struct sec_path *sp = skb_sec_path(skb);
	log.len = sp ? unsigned(sp->len) : 0;
	kfree_skb(skb);
	return 0;
}

// A namespace with the null type, the family's steps and a route to
// hang on packets.
struct bed {
	own_net n;
	test_types types;
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(AF_INET);
	const struct xfrm_type *old_esp;
	int (*old_finish)(struct sk_buff *, int);
	struct dst_entry *route = nullptr;
	bed()
	{
		rcu_read_unlock();
		old_esp = afinfo->type_esp;
		old_finish = afinfo->transport_finish;
		afinfo->type_esp = &input_esp;
		afinfo->transport_finish = transport_finish;
		xfrm4_protocol_register(&test_handler, IPPROTO_ESP);
		struct flowi4 fl4 = {};
		fl4.daddr = addr(127, 0, 0, 1);
		struct rtable *rt = ip_route_output_key(n.net, &fl4);
		route = IS_ERR(rt) ? nullptr : &rt->dst;
		log = {};
		pending = nullptr;
		go_async = false;
		fail_with = 0;
	}
	~bed()
	{
		if (route)
			dst_release(route);
		xfrm4_protocol_deregister(&test_handler, IPPROTO_ESP);
		afinfo->transport_finish = old_finish;
		afinfo->type_esp = old_esp;
		xfrm_state_flush(n.net, 0, false, true);
		settle();
	}
	bed(const bed &) = delete;

	struct xfrm_state *add(u32 spi, u8 mode = XFRM_MODE_TRANSPORT, u16 encap = 0)
	{
		struct xfrm_state *x = make_state(n.net, {.spi = spi, .mode = mode});
		if (!x)
			return nullptr;
		x->sel.family = AF_INET;
		x->props.replay_window = 32;
		if (encap) {
			static struct xfrm_encap_tmpl tmpl;
			tmpl = {.encap_type = encap};
			x->encap = static_cast<struct xfrm_encap_tmpl *>(kmemdup(&tmpl, sizeof(tmpl), GFP_KERNEL));
		}
		if (__xfrm_init_state(x, true, false) || xfrm_state_add(x)) {
			drop_state(x);
			return nullptr;
		}
		return x;
	}

	// An IPv4 packet to 10.0.0.2 in nested ESP headers of spis (outermost
	// first), ending in inner (8 bytes of UDP, or a whole IPv4 packet for
	// a tunnel), with a route and the entry points' control block.
	struct sk_buff *packet(const u32 *spis, int depth, u8 inner_proto = IPPROTO_UDP, u32 seq = 1)
	{
		struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);
		skb_reserve(skb, 128);
		skb->dev = n.lo();
		skb_reset_network_header(skb);
		auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->ttl = 64;
		iph->protocol = IPPROTO_ESP;
		iph->saddr = addr(10, 0, 0, 1);
		iph->daddr = addr(10, 0, 0, 2);
		skb_set_transport_header(skb, sizeof(struct iphdr));
		for (int i = 0; i < depth; i++) {
			__be32 h[2] = {htonl(spis[i]), htonl(seq)};
			memcpy(skb_put(skb, 8), h, 8);
		}
		if (inner_proto == IPPROTO_IPIP) {
			auto *in = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
			*in = *iph;
			in->protocol = IPPROTO_UDP;
			in->tos = 0x01;
			in->tot_len = htons(28);
		}
		memset(skb_put(skb, 8), 0x5a, 8);
		for (int i = depth - 1; i >= 0; i--) {
			u8 *t = static_cast<u8 *>(skb_put(skb, 2));
			t[0] = 0;
			t[1] = i == depth - 1 ? inner_proto : u8(IPPROTO_ESP);
		}
		iph->tot_len = htons(u16(skb->len));
		ip_send_check(iph);
		__skb_pull(skb, sizeof(struct iphdr));
		*XFRM_SPI_SKB_CB(skb) = {};
		XFRM_SPI_SKB_CB(skb)->family = AF_INET;
		XFRM_SPI_SKB_CB(skb)->daddroff = offsetof(struct iphdr, daddr);
		skb->protocol = htons(ETH_P_IP);
		skb_dst_set(skb, dst_clone(route));
		return skb;
	}

	unsigned long counter(int field) const
	{
		return static_cast<struct ovrin_xfrm_mib *>(n.net->mib.xfrm_statistics)->mibs[field];
	}
};

constexpr u32 spis[7] = {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107};

} // namespace

// Six nested transport transforms come off and the plain packet reaches
// the family's transport step with all six states in its security path;
// a seventh is refused before its lookup, counted once, and the packet
// leaves no security path behind.
OVTEST(xfrm_input, nesting_up_to_six)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	for (u32 spi : spis)
		ASSERT_TRUE(b.add(spi) != nullptr);

	EXPECT_EQ(xfrm_input(b.packet(spis, 6), IPPROTO_ESP, 0, 0), 0);
	EXPECT_EQ(log.finished, 1);
	EXPECT_EQ(log.protocol, IPPROTO_UDP);
	EXPECT_EQ(log.len, 6u);
	EXPECT_EQ(log.callbacks_ok, 1);

	unsigned long before = b.counter(OVRIN_MIB_XFRMINBUFFERERROR);
	EXPECT_EQ(xfrm_input(b.packet(spis, 7, IPPROTO_UDP, 2), IPPROTO_ESP, 0, 0), 0);
	EXPECT_EQ(log.finished, 1);
	EXPECT_EQ(log.callbacks_err, 1);
	EXPECT_EQ(b.counter(OVRIN_MIB_XFRMINBUFFERERROR), before + 1);
	// Six states took the packet: their windows moved, the seventh's not.
	xfrm_address_t d = {.a4 = addr(10, 0, 0, 2)};
	struct xfrm_state *seventh = xfrm_state_lookup(b.n.net, 0, &d, htonl(spis[6]), IPPROTO_ESP, AF_INET);
	ASSERT_TRUE(seventh != nullptr);
	EXPECT_EQ(seventh->curlft.packets, 0u);
	xfrm_state_put(seventh);
}

// The refusals on entry, each counted once: an SPI without a state, a
// state whose encapsulation differs from the packet's, a replayed
// sequence number, a header cut short, and a transform that fails the
// integrity check.
OVTEST(xfrm_input, refusals_and_their_counters)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct xfrm_state *x = b.add(0x201);
	ASSERT_TRUE(b.add(0x202, XFRM_MODE_TRANSPORT, 2) != nullptr);
	ASSERT_TRUE(x != nullptr);
	const u32 plain[] = {0x201}, udp_encap[] = {0x202}, unknown[] = {0x2ff};

	struct {
		const u32 *spis;
		int encap;
		u32 seq;
		int fail;
		int field;
	} cases[] = {
		{unknown, 0, 1, 0, OVRIN_MIB_XFRMINNOSTATES},
		{plain, 2, 1, 0, OVRIN_MIB_XFRMINSTATEMISMATCH},
		{udp_encap, 0, 1, 0, OVRIN_MIB_XFRMINSTATEMISMATCH},
		{plain, 0, 1, -EBADMSG, OVRIN_MIB_XFRMINSTATEPROTOERROR},
		{plain, 0, 5, 0, -1},
		{plain, 0, 5, 0, OVRIN_MIB_XFRMINSTATESEQERROR},
		{plain, 0, 0, 0, OVRIN_MIB_XFRMINSTATESEQERROR},
	};
	for (const auto &c : cases) {
		unsigned long before[__OVRIN_MIB_XFRMMAX];
		for (int i = 0; i < __OVRIN_MIB_XFRMMAX; i++)
			before[i] = b.counter(i);
		fail_with = c.fail;
		int finished = log.finished;
		EXPECT_EQ(xfrm_input(b.packet(c.spis, 1, IPPROTO_UDP, c.seq), IPPROTO_ESP, 0, c.encap), 0);
		for (int i = 0; i < __OVRIN_MIB_XFRMMAX; i++)
			EXPECT_EQ(b.counter(i), before[i] + (i == c.field));
		EXPECT_EQ(log.finished, finished + (c.field < 0));
	}
	EXPECT_EQ(x->stats.integrity_failed, 1u);

	// Only the ESP header's first four bytes: the SPI cannot be read.
	struct sk_buff *cut = b.packet(plain, 1);
	__skb_trim(cut, 4);
	unsigned long hdr = b.counter(OVRIN_MIB_XFRMINHDRERROR);
	EXPECT_EQ(xfrm_input(cut, IPPROTO_ESP, 0, 0), 0);
	EXPECT_EQ(b.counter(OVRIN_MIB_XFRMINHDRERROR), hdr + 1);
}

// A transform that completes later: resumed with a good next header the
// packet goes on; with an error it is dropped as a protocol error; once
// its state was deleted in between, as an invalid state.
OVTEST(xfrm_input, asynchronous_transforms)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct xfrm_state *x = b.add(0x301);
	ASSERT_TRUE(x != nullptr);
	const u32 one[] = {0x301};
	go_async = true;

	struct {
		int nexthdr;
		bool delete_first;
		int field;
	} cases[] = {
		{IPPROTO_UDP, false, -1},
		{-EINVAL, false, OVRIN_MIB_XFRMINSTATEPROTOERROR},
		{IPPROTO_UDP, true, OVRIN_MIB_XFRMINSTATEINVALID},
	};
	u32 seq = 1;
	for (const auto &c : cases) {
		pending = nullptr;
		EXPECT_EQ(xfrm_input(b.packet(one, 1, IPPROTO_UDP, seq++), IPPROTO_ESP, 0, 0), 0);
		ASSERT_TRUE(pending != nullptr);
		if (c.delete_first)
			EXPECT_EQ(xfrm_state_delete(x), 0);
		unsigned long before = c.field < 0 ? 0 : b.counter(c.field);
		int dev_refs = atomic_read(&b.n.lo()->refcnt);
		xfrm_input_resume(pending, c.nexthdr);
		if (c.field >= 0)
			EXPECT_EQ(b.counter(c.field), before + 1);
		else
			EXPECT_TRUE(log.async);
		// The device reference taken across the transform is gone.
		EXPECT_EQ(atomic_read(&b.n.lo()->refcnt), dev_refs - 1);
	}
	// The drop of a state gone invalid names no family: no callback.
	EXPECT_EQ(log.finished, 1);
	EXPECT_EQ(log.callbacks_err, 1);
}

// A tunnel-mode packet: the inner IPv4 packet is re-injected into the
// receive path with its security path kept and no offload record; an
// outer CE mark reaches an ECN-capable inner header.
OVTEST(xfrm_input, tunnel_decapsulation)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	ASSERT_TRUE(b.add(0x401, XFRM_MODE_TUNNEL) != nullptr);
	const u32 one[] = {0x401};
	struct sk_buff *skb = b.packet(one, 1, IPPROTO_IPIP);
	ip_hdr(skb)->tos = 0x03;
	ip_send_check(ip_hdr(skb));

	// A tap on the device keeps (a reference of) what is received.
	static struct sk_buff *seen;
	seen = nullptr;
	struct packet_type tap = {};
	tap.type = htons(ETH_P_ALL);
	tap.dev = b.n.lo();
	tap.func = [](struct sk_buff *s, struct net_device *, struct packet_type *, struct net_device *) {
		if (!seen)
			seen = s;
		else
			kfree_skb(s);
		return NET_RX_SUCCESS;
	};
	dev_add_pack(&tap);
	EXPECT_EQ(xfrm_input(skb, IPPROTO_ESP, 0, 0), 0);
	do_softirq();
	dev_remove_pack(&tap);
	ASSERT_TRUE(seen != nullptr);
	EXPECT_EQ(log.finished, 0);
	EXPECT_EQ(log.callbacks_ok, 1);
	const struct iphdr *inner = ip_hdr(seen);
	EXPECT_EQ(inner->protocol, IPPROTO_UDP);
	EXPECT_EQ(inner->tos, 0x03);
	EXPECT_EQ(ip_fast_csum(inner, inner->ihl), 0);
	EXPECT_EQ(seen->data, skb_network_header(seen));
	struct sec_path *sp = skb_sec_path(seen);
	ASSERT_TRUE(sp != nullptr);
	EXPECT_EQ(sp->len, 1);
	EXPECT_EQ(sp->olen, 0);
	EXPECT_TRUE(skb_dst(seen) == nullptr);
	kfree_skb(seen);
}

// BEET: a pseudo-header announcing 252 bytes of options is refused as a
// mode error; without one the inner header is rebuilt from the outer
// header and the selector's addresses.
OVTEST(xfrm_input, beet_headers)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct xfrm_state *x = b.add(0x501, XFRM_MODE_BEET);
	ASSERT_TRUE(x != nullptr);
	x->sel.daddr.a4 = addr(172, 16, 0, 2);
	x->sel.saddr.a4 = addr(172, 16, 0, 1);
	const u32 one[] = {0x501};

	// Next header UDP, 31 eight-byte units, no padding: 252 option bytes.
	struct sk_buff *bad = b.packet(one, 1, 94);
	static const u8 ph[4] = {IPPROTO_UDP, 31, 0, 0};
	memcpy(bad->data + 8, ph, sizeof(ph));
	unsigned long before = b.counter(OVRIN_MIB_XFRMINSTATEMODEERROR);
	EXPECT_EQ(xfrm_input(bad, IPPROTO_ESP, 0, 0), 0);
	EXPECT_EQ(b.counter(OVRIN_MIB_XFRMINSTATEMODEERROR), before + 1);
	EXPECT_EQ(log.callbacks_err, 1);

	static struct sk_buff *seen;
	seen = nullptr;
	struct packet_type tap = {};
	tap.type = htons(ETH_P_ALL);
	tap.dev = b.n.lo();
	tap.func = [](struct sk_buff *s, struct net_device *, struct packet_type *, struct net_device *) {
		if (!seen)
			seen = s;
		else
			kfree_skb(s);
		return NET_RX_SUCCESS;
	};
	dev_add_pack(&tap);
	struct sk_buff *good = b.packet(one, 1, IPPROTO_UDP, 2);
	ip_hdr(good)->ttl = 33;
	EXPECT_EQ(xfrm_input(good, IPPROTO_ESP, 0, 0), 0);
	do_softirq();
	dev_remove_pack(&tap);
	ASSERT_TRUE(seen != nullptr);
	const struct iphdr *inner = ip_hdr(seen);
	EXPECT_EQ(inner->protocol, IPPROTO_UDP);
	EXPECT_EQ(inner->ihl, 5);
	EXPECT_EQ(inner->ttl, 33);
	EXPECT_EQ(inner->daddr, addr(172, 16, 0, 2));
	EXPECT_EQ(inner->saddr, addr(172, 16, 0, 1));
	EXPECT_EQ(ntohs(inner->tot_len), 28u);
	EXPECT_EQ(ip_fast_csum(inner, inner->ihl), 0);
	kfree_skb(seen);
}

// The deferred queue runs what it holds in order and refuses a packet
// once it holds netdev_max_backlog of them.
OVTEST(xfrm_input, the_reinjection_queue)
{
	own_net n;
	static int order[4], ran;
	ran = 0;
	auto finish = +[](struct net *, struct sock *, struct sk_buff *skb) {
		order[ran++] = skb->mark;
		kfree_skb(skb);
		return 0;
	};
	netdevtest::scoped_value limit(netdev_max_backlog, 3);
	struct sk_buff *skbs[4];
	for (int i = 0; i < 4; i++) {
		skbs[i] = alloc_skb(32, GFP_KERNEL);
		skbs[i]->dev = n.lo();
		skbs[i]->mark = u32(i);
	}
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(xfrm_trans_queue(skbs[i], finish), 0);
	EXPECT_EQ(xfrm_trans_queue_net(n.net, skbs[3], finish), -ENOBUFS);
	kfree_skb(skbs[3]);
	do_softirq();
	EXPECT_EQ(ran, 3);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(order[i], i);
}

// The families' callbacks: one per slot (IPv4's is the system's own), a
// stranger cannot take another's slot away, and an empty slot answers
// -EAFNOSUPPORT.
OVTEST(xfrm_input, family_callbacks)
{
	static struct xfrm_input_afinfo other = {.family = AF_INET, .callback = slot_callback};
	static struct xfrm_input_afinfo ipip = {.family = AF_INET, .is_ipip = true, .callback = slot_callback};
	EXPECT_EQ(xfrm_input_register_afinfo(&other), -EEXIST);
	EXPECT_EQ(xfrm_input_unregister_afinfo(&other), -EINVAL);
	EXPECT_EQ(xfrm_input_register_afinfo(&ipip), 0);
	EXPECT_EQ(xfrm_input_register_afinfo(&ipip), -EEXIST);
	EXPECT_EQ(xfrm_rcv_cb(nullptr, AF_INET6, IPPROTO_ESP, 0), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_input_unregister_afinfo(&ipip), 0);
	EXPECT_EQ(xfrm_input_unregister_afinfo(&ipip), 0);
}
