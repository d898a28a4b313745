// IPv4 datagram assembly on an IPv4 socket of its own: appends laid out in
// fragment-sized buffers (1480 payload bytes at MTU 1500, 1472 with four
// option bytes, the bytes beyond an 8-byte boundary moved on), pushed as
// one datagram that leaves netsim whole or in fragments; the size limit of
// each path-MTU mode with its local error; flush and make on a private
// queue; what the send reports; and the connected socket's output with its
// cached route, TTL and id rules.
#include "ipv4_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/err.h>
#include <ovrin/etherdevice.h>
#include <ovrin/inet_sock.h>
#include <ovrin/sprintf.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/socket.h>

using namespace ipv4test;

namespace {

constexpr u8 PEER[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr unsigned int UDP_HDR = 8;

u8 pattern(unsigned int i)
{
	return u8(i ^ (i >> 8) ^ 0x3C);
}

// User data: pattern bytes from the start of the datagram's payload.
struct source {
	bool fail = false;
	int calls = 0;
	// Where this call's data starts in the user's bytes.
	unsigned int base = 0;
};

u8 user_bytes[70000];

int test_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	auto *src = static_cast<source *>(from);
	src->calls++;
	if (src->fail)
		return -EFAULT;
	memcpy(to, user_bytes + src->base + unsigned(offset), size_t(len));
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, csum_partial(to, len, 0), odd);
	return 0;
}

struct proto cork_proto = {};

// An IPv4 socket of TEST_PROTO in the fixture's namespace with a route to
// 192.168.1.0/24 through netsim's resolved gateway 10.0.0.254.
struct cork_fixture : net_fixture {
	struct sock *sk = nullptr;
	struct flowi4 fl4 = {};
	source src;
	// User bytes appended to the pending datagram.
	unsigned int appended = 0;

	explicit cork_fixture(u8 pmtudisc = IP_PMTUDISC_DONT)
	{
		for (unsigned int i = 0; i < sizeof user_bytes; i++)
			user_bytes[i] = pattern(i);
		add_route(net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, sim, addr(10, 0, 0, 254));
		__be32 gw = addr(10, 0, 0, 254);
		struct neighbour *n = __neigh_create(&arp_tbl, &gw, sim, true);
		neigh_update(n, PEER, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
		neigh_release(n);

		cork_proto.obj_size = sizeof(struct inet_sock);
		sk = sk_alloc(net(), PF_INET, GFP_KERNEL, &cork_proto, 1);
		sock_init_data(nullptr, sk);
		sk->sk_protocol = TEST_PROTO;
		inet()->uc_ttl = -1;
		inet()->mc_ttl = 1;
		inet()->pmtudisc = pmtudisc;
		// Refused sends leave their local error on the queue.
		inet()->recverr = 1;
	}
	~cork_fixture()
	{
		ip_flush_pending_frames(sk);
		struct sk_buff *frame;
		while ((frame = netsim::captured(sim)) != nullptr)
			kfree_skb(frame);
		sk_dst_reset(sk);
		sk_free(sk);
	}
	struct inet_sock *inet() const { return inet_sk(sk); }

	// The local errors queued so far (taken off the queue): how many,
	// and the last one's values.
	struct local_errors {
		int count;
		u32 err, info;
		__be32 daddr;
		u8 origin;
	};
	local_errors take_errors()
	{
		local_errors e = {};
		while (struct sk_buff *skb = sock_dequeue_err_skb(sk)) {
			struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
			e.count++;
			e.err = serr->ee.ee_errno;
			e.info = serr->ee.ee_info;
			memcpy(&e.daddr, skb_network_header(skb) + serr->addr_offset, 4);
			e.origin = serr->ee.ee_origin;
			kfree_skb(skb);
		}
		return e;
	}

	// A fresh route to daddr (the caller's reference), the flow filled.
	struct rtable *route(__be32 daddr = addr(192, 168, 1, 1))
	{
		fl4 = {};
		fl4.daddr = daddr;
		struct rtable *rt = ip_route_output_key(net(), &fl4);
		return IS_ERR(rt) ? nullptr : rt;
	}

	// Appends len bytes (the first call of a datagram with an 8-byte
	// transport header) with a cookie carrying opt.
	int append(int len, unsigned int flags = MSG_MORE | MSG_DONTWAIT, struct ip_options_rcu *opt = nullptr)
	{
		struct ipcm_cookie ipc = {};
		ipc.tos = -1;
		ipc.opt = opt;
		ipc.addr = fl4.daddr;
		bool first = skb_queue_empty(&sk->sk_write_queue);
		struct rtable *rt = first ? route() : nullptr;
		if (first)
			appended = 0;
		src.base = appended;
		int err = ip_append_data(sk, &fl4, test_getfrag, &src, len, UDP_HDR, &ipc, &rt, flags);
		if (rt)
			ip_rt_put(rt);
		if (!err && !(flags & MSG_PROBE))
			appended += unsigned(first ? len - int(UDP_HDR) : len);
		return err;
	}

	// The lengths of the pending buffers, then 0.
	void queued(unsigned int *lens, int max) const
	{
		int i = 0;
		struct sk_buff *skb;
		skb_queue_walk(&sk->sk_write_queue, skb)
		{
			if (i < max - 1)
				lens[i++] = skb->len;
		}
		lens[i] = 0;
	}
};

// Four option bytes whose copied flag is set (router alert).
struct ip_options_rcu *router_alert()
{
	auto *o = static_cast<struct ip_options_rcu *>(kzalloc(sizeof(struct ip_options_rcu) + 4, GFP_KERNEL));
	o->opt.optlen = 4;
	o->opt.router_alert = 20;
	const u8 bytes[] = {0x94, 0x04, 0, 0};
	memcpy(o->opt.__data, bytes, 4);
	return o;
}

// The frames netsim sent, as IP packets, and whether their payloads put
// together at their offsets make total bytes of the pattern after the
// transport header's room.
struct frames {
	struct sk_buff *f[64] = {};
	int n = 0;
	explicit frames(struct net_device *dev)
	{
		struct sk_buff *frame;
		while (n < 64 && (frame = netsim::captured(dev)) != nullptr) {
			skb_pull(frame, ETH_HLEN);
			skb_reset_network_header(frame);
			f[n++] = frame;
		}
	}
	~frames()
	{
		for (int i = 0; i < n; i++)
			kfree_skb(f[i]);
	}
	const struct iphdr *ip(int i) const { return ip_hdr(f[i]); }
	bool payload_is_pattern(unsigned int total) const
	{
		unsigned int seen = 0;
		for (int i = 0; i < n; i++) {
			const struct iphdr *iph = ip(i);
			unsigned int hl = iph->ihl * 4;
			unsigned int off = (ntohs(iph->frag_off) & IP_OFFSET) * 8;
			for (unsigned int j = 0; j + hl < f[i]->len; j++) {
				unsigned int at = off + j;
				u8 b;
				skb_copy_bits(f[i], int(hl + j), &b, 1);
				if (at >= UDP_HDR && b != pattern(at - UDP_HDR))
					return false;
				seen++;
			}
		}
		return seen == total;
	}
};

} // namespace

OVTEST(ip_cork, appends_lay_out_fragment_sized_buffers_and_push_sends_one_datagram)
{
	struct row {
		const char *what;
		int appends[3]; // the first counts the transport header
		bool options;
		unsigned int queued[6];
		unsigned int frame_lens[4]; // none when options (not built here)
	};
	const row rows[] = {
		{"three small appends", {400, 400, 400}, false, {1220}, {1220}},
		{"1480 payload bytes a buffer", {3008, 0, 0}, false, {1500, 1500, 68}, {1500, 1500, 68}},
		{"appends across a boundary", {1000, 1000, 1000}, false, {1500, 1500, 60}, {1500, 1500, 60}},
		{"1472 with four option bytes", {3008, 0, 0}, true, {1496, 1496, 88}, {}},
		// The second append fills the buffer to the MTU; the third
		// moves the four bytes beyond the boundary into a new buffer.
		{"bytes beyond the boundary move on", {1008, 468, 100}, true, {1496, 128}, {}},
	};
	for (const row &r : rows) {
		t->context = r.what;
		cork_fixture f;
		struct ip_options_rcu *opt = r.options ? router_alert() : nullptr;
		int total = 0;
		for (int len : r.appends) {
			if (!len)
				continue;
			EXPECT_EQ(f.append(len, MSG_MORE | MSG_DONTWAIT, opt), 0);
			total += len;
		}
		kfree(opt);
		EXPECT_EQ(f.inet()->cork.base.length, total);
		unsigned int lens[8];
		f.queued(lens, 8);
		for (int i = 0; i < 6 && (r.queued[i] || lens[i]); i++)
			EXPECT_EQ(lens[i], r.queued[i]);
		if (r.options) {
			// The moved bytes follow the header room of the next buffer.
			struct sk_buff *last = skb_peek_tail(&f.sk->sk_write_queue);
			u8 b;
			skb_copy_bits(last, 24, &b, 1);
			unsigned int before = 0;
			struct sk_buff *skb;
			skb_queue_walk(&f.sk->sk_write_queue, skb)
			{
				if (skb != last)
					before += skb->len - 24;
			}
			EXPECT_EQ(b, pattern(before - UDP_HDR));
			continue;
		}
		EXPECT_EQ(ip_push_pending_frames(f.sk, &f.fl4), 0);
		EXPECT_TRUE(skb_queue_empty(&f.sk->sk_write_queue));
		EXPECT_TRUE(f.inet()->cork.base.dst == nullptr);
		frames out(f.sim);
		int expected = 0;
		while (expected < 4 && r.frame_lens[expected])
			expected++;
		ASSERT_EQ(out.n, expected);
		for (int i = 0; i < out.n; i++) {
			EXPECT_EQ(out.f[i]->len, r.frame_lens[i]);
			EXPECT_EQ(out.ip(i)->ttl, 64);
			EXPECT_EQ(out.ip(i)->protocol, TEST_PROTO);
			EXPECT_EQ(out.ip(i)->saddr, addr(10, 0, 0, 1));
			EXPECT_EQ(out.ip(i)->daddr, addr(192, 168, 1, 1));
			EXPECT_EQ(out.ip(i)->id, out.ip(0)->id);
			EXPECT_EQ(ip_fast_csum(out.ip(i), 5), 0);
		}
		EXPECT_TRUE(out.payload_is_pattern(unsigned(total)));
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGOKS), expected > 1 ? 1u : 0u);
	}
}

OVTEST(ip_cork, each_path_mtu_mode_has_its_size_limit_and_dont_fragment_rule)
{
	// The learned path MTU is 1000, the device's 1500.
	struct row {
		u8 mode;
		int len;
		int result;
		int frames; // -1: not sent (more than netsim keeps)
		bool df;
	};
	const row rows[] = {
		{IP_PMTUDISC_DONT, 1208, 0, 2, false},
		{IP_PMTUDISC_DONT, 65515, 0, -1, false},
		{IP_PMTUDISC_DONT, 65516, -EMSGSIZE, 0, false},
		{IP_PMTUDISC_WANT, 1208, 0, 2, false},
		{IP_PMTUDISC_WANT, 900, 0, 1, true},
		{IP_PMTUDISC_DO, 980, 0, 1, true},
		{IP_PMTUDISC_DO, 981, -EMSGSIZE, 0, false},
		{IP_PMTUDISC_PROBE, 1480, 0, 1, true},
		{IP_PMTUDISC_PROBE, 1481, -EMSGSIZE, 0, false},
		{IP_PMTUDISC_INTERFACE, 1208, 0, 1, false},
		{IP_PMTUDISC_OMIT, 1208, 0, 1, false},
	};
	for (const row &r : rows) {
		char what[32];
		snprintf(what, sizeof what, "mode %u, %d bytes", r.mode, r.len);
		t->context = what;
		cork_fixture f(r.mode);
		struct rtable *rt = f.route();
		ASSERT_TRUE(rt != nullptr);
		rt->rt_pmtu = 1000;
		rt->dst.expires = jiffies + 100000;
		ip_rt_put(rt);
		EXPECT_EQ(f.append(r.len), r.result);
		cork_fixture::local_errors fixture_errors = f.take_errors();
		if (r.result) {
			EXPECT_EQ(fixture_errors.count, 1);
			EXPECT_EQ(fixture_errors.err, u32(EMSGSIZE));
			EXPECT_EQ(fixture_errors.origin, SO_EE_ORIGIN_LOCAL);
			EXPECT_EQ(fixture_errors.daddr, addr(192, 168, 1, 1));
			EXPECT_EQ(fixture_errors.info, r.mode >= IP_PMTUDISC_PROBE ? 1500u : 1000u);
			EXPECT_TRUE(skb_queue_empty(&f.sk->sk_write_queue));
			EXPECT_EQ(f.inet()->cork.base.length, 0);
			continue;
		}
		EXPECT_EQ(fixture_errors.count, 0);
		EXPECT_EQ(f.inet()->cork.base.length, r.len);
		if (r.frames < 0)
			continue;
		EXPECT_EQ(ip_push_pending_frames(f.sk, &f.fl4), 0);
		frames out(f.sim);
		EXPECT_EQ(out.n, r.frames);
		if (out.n)
			EXPECT_EQ((out.ip(0)->frag_off & htons(IP_DF)) != 0, r.df);
		EXPECT_TRUE(out.payload_is_pattern(unsigned(r.len)));
	}
}

OVTEST(ip_cork, a_failed_append_keeps_what_is_queued_and_flush_frees_it_all)
{
	cork_fixture f;
	struct ip_options_rcu *opt = router_alert();
	struct rtable *rt = f.route();
	int refs = atomic_read(&rt->dst.__refcnt);
	ip_rt_put(rt);
	unsigned int wmem = refcount_read(&f.sk->sk_wmem_alloc);

	// A full first buffer: the failed copy would have taken its last
	// four bytes into the next one.
	EXPECT_EQ(f.append(1008, MSG_MORE | MSG_DONTWAIT, opt), 0);
	EXPECT_EQ(f.append(468), 0);
	f.src.fail = true;
	EXPECT_EQ(f.append(100), -EFAULT);
	kfree(opt);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTDISCARDS), 1u);
	EXPECT_EQ(f.inet()->cork.base.length, 1476);
	ASSERT_EQ(skb_queue_len(&f.sk->sk_write_queue), 1u);
	struct sk_buff *head = skb_peek(&f.sk->sk_write_queue);
	EXPECT_EQ(head->len, 1500u);
	u8 last;
	skb_copy_bits(head, 1499, &last, 1);
	EXPECT_EQ(last, pattern(1476 - UDP_HDR - 1));
	EXPECT_GT(refcount_read(&f.sk->sk_wmem_alloc), wmem);

	ip_flush_pending_frames(f.sk);
	EXPECT_TRUE(skb_queue_empty(&f.sk->sk_write_queue));
	EXPECT_TRUE(f.inet()->cork.base.dst == nullptr);
	EXPECT_TRUE(f.inet()->cork.base.opt == nullptr);
	EXPECT_EQ(refcount_read(&f.sk->sk_wmem_alloc), wmem);
	rt = f.route();
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), refs);
	ip_rt_put(rt);

	// A probe appends nothing.
	f.src = {};
	EXPECT_EQ(f.append(100, MSG_PROBE), 0);
	EXPECT_EQ(f.src.calls, 0);
	EXPECT_TRUE(skb_queue_empty(&f.sk->sk_write_queue));
}

OVTEST(ip_cork, a_datagram_made_on_a_private_queue_leaves_the_socket_alone)
{
	cork_fixture f;
	struct ipcm_cookie ipc = {};
	ipc.tos = -1;
	ipc.ttl = 9;
	struct inet_cork cork = {};

	struct rtable *rt = f.route();
	EXPECT_TRUE(ip_make_skb(f.sk, &f.fl4, test_getfrag, &f.src, 100, UDP_HDR, &ipc, &rt, &cork, MSG_PROBE) ==
		    nullptr);
	EXPECT_TRUE(rt != nullptr);

	f.src.base = 0;
	struct sk_buff *skb = ip_make_skb(f.sk, &f.fl4, test_getfrag, &f.src, 3008, UDP_HDR, &ipc, &rt, &cork, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(skb));
	EXPECT_TRUE(rt == nullptr);
	EXPECT_TRUE(cork.dst == nullptr);
	EXPECT_TRUE(skb_queue_empty(&f.sk->sk_write_queue));
	EXPECT_EQ(f.inet()->cork.base.length, 0);
	EXPECT_EQ(skb->len, 3028u);
	EXPECT_TRUE(skb_has_frag_list(skb));
	EXPECT_EQ(ip_hdr(skb)->ttl, 9);
	EXPECT_EQ(ip_send_skb(f.net(), skb), 0);
	frames out(f.sim);
	ASSERT_EQ(out.n, 3);
	EXPECT_TRUE(out.payload_is_pattern(3008));

	// A copy fault flushes the private queue and lets the route go.
	rt = f.route();
	f.src.fail = true;
	skb = ip_make_skb(f.sk, &f.fl4, test_getfrag, &f.src, 3008, UDP_HDR, &ipc, &rt, &cork, 0);
	EXPECT_TRUE(IS_ERR(skb) && PTR_ERR(skb) == -EFAULT);
	EXPECT_TRUE(rt == nullptr && cork.dst == nullptr);
}

OVTEST(ip_cork, the_generic_copy_checksums_what_it_takes_from_the_message)
{
	cork_fixture f;
	struct rtable *rt = f.route();
	struct ipcm_cookie ipc = {};
	ipc.tos = -1;
	struct inet_cork cork = {};
	struct msghdr msg = {};
	struct kvec vec = {user_bytes, 2000};
	iov_iter_kvec(&msg.msg_iter, WRITE, &vec, 1, 2000);
	// netsim offloads no checksum: every buffer carries its data's sum.
	struct sk_buff *skb = ip_make_skb(f.sk, &f.fl4, ip_generic_getfrag, &msg, 2000, 0, &ipc, &rt, &cork, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(skb));
	EXPECT_EQ(skb->csum, csum_partial(user_bytes, 1480, 0));
	struct sk_buff *next = skb_shinfo(skb)->frag_list;
	ASSERT_TRUE(next != nullptr);
	EXPECT_EQ(next->csum, csum_partial(user_bytes + 1480, 520, 0));
	kfree_skb(skb);

	// A short message is a copy fault.
	rt = f.route();
	iov_iter_kvec(&msg.msg_iter, WRITE, &vec, 1, 10);
	skb = ip_make_skb(f.sk, &f.fl4, ip_generic_getfrag, &msg, 100, 0, &ipc, &rt, &cork, 0);
	EXPECT_TRUE(IS_ERR(skb) && PTR_ERR(skb) == -EFAULT);
}

OVTEST(ip_cork, a_send_reports_congestion_as_success_and_other_codes_as_discards)
{
	struct row {
		int output;
		int result;
		u64 discards;
	};
	static int answer;
	const row rows[] = {{0, 0, 0}, {NET_XMIT_CN, 0, 0}, {NET_XMIT_DROP, -ENOBUFS, 1}, {-ENETDOWN, -ENETDOWN, 1}};
	for (const row &r : rows) {
		char what[16];
		snprintf(what, sizeof what, "answer %d", r.output);
		t->context = what;
		net_fixture f;
		struct rtable *rt = rt_dst_alloc(f.sim, 0, RTN_UNICAST, false, false);
		ASSERT_TRUE(rt != nullptr);
		answer = r.output;
		rt->dst.output = [](struct net *, struct sock *, struct sk_buff *skb) {
			kfree_skb(skb);
			return answer;
		};
		struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 20);
		skb_dst_set(skb, &rt->dst);
		EXPECT_EQ(ip_send_skb(f.net(), skb), r.result);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTDISCARDS), r.discards);
	}
}

OVTEST(ip_cork, a_connected_socket_sends_on_its_cached_route_with_its_own_ids)
{
	cork_fixture f(IP_PMTUDISC_WANT);
	struct inet_sock *inet = f.inet();
	inet->inet_daddr = addr(192, 168, 1, 1);
	inet->inet_saddr = addr(10, 0, 0, 1);
	inet->inet_dport = htons(80);
	inet->inet_sport = htons(4000);
	inet->inet_id = 0xFFFE;
	struct flowi *fl = &inet->cork.fl;

	auto segment = [&](unsigned int len, u16 gso_segs) {
		struct sk_buff *skb = alloc_skb(128 + len, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, len), 0x77, len);
		skb_reset_transport_header(skb);
		skb_shinfo(skb)->gso_segs = gso_segs;
		skb_set_owner_w(skb, f.sk);
		return skb;
	};

	EXPECT_EQ(ip_queue_xmit(f.sk, segment(100, 0), fl), 0);
	struct dst_entry *cached = f.sk->sk_dst_cache;
	ASSERT_TRUE(cached != nullptr);
	// The cached route and flow serve even where a look-up would now
	// find nothing; three segments take three ids, wrapping at 16 bits.
	inet->inet_daddr = addr(203, 0, 113, 1);
	EXPECT_EQ(ip_queue_xmit(f.sk, segment(100, 3), fl), 0);
	inet->uc_ttl = 7;
	EXPECT_EQ(ip_queue_xmit(f.sk, segment(100, 0), fl), 0);
	EXPECT_TRUE(f.sk->sk_dst_cache == cached);

	{
		frames out(f.sim);
		ASSERT_EQ(out.n, 3);
		const u16 ids[] = {0xFFFE, 0xFFFF, 0x0002};
		const u8 ttls[] = {64, 64, 7};
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(ntohs(out.ip(i)->id), ids[i]);
			EXPECT_EQ(out.ip(i)->ttl, ttls[i]);
			EXPECT_EQ(out.ip(i)->frag_off, htons(IP_DF));
			EXPECT_EQ(out.ip(i)->saddr, addr(10, 0, 0, 1));
			EXPECT_EQ(out.ip(i)->daddr, addr(192, 168, 1, 1));
			EXPECT_EQ(out.f[i]->len, 120u);
		}
	}

	// Nowhere to go: counted, refused, the packet freed.
	sk_dst_reset(f.sk);
	EXPECT_EQ(ip_queue_xmit(f.sk, segment(100, 0), fl), -EHOSTUNREACH);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTNOROUTES), 1u);
}

OVTEST(ip_cork, ids_come_from_the_socket_nowhere_or_the_generator)
{
	struct row {
		const char *what;
		bool connected;
		bool df;
		bool ignore_df;
		int id; // -1: the generator's
	};
	const row rows[] = {
		{"connected", true, true, false, 500},
		{"DF that holds", false, true, false, 0},
		{"DF that may be ignored", false, true, true, -1},
		{"no DF", false, false, false, -1},
	};
	for (const row &r : rows) {
		t->context = r.what;
		cork_fixture f;
		f.inet()->inet_daddr = r.connected ? addr(192, 168, 1, 1) : 0;
		f.inet()->inet_id = 500;
		struct sk_buff *a = packet(f.sim, addr(10, 0, 0, 1), addr(192, 168, 1, 1), 20);
		struct sk_buff *b = packet(f.sim, addr(10, 0, 0, 1), addr(192, 168, 1, 1), 20);
		struct sk_buff *both[] = {a, b};
		for (struct sk_buff *skb : both) {
			ip_hdr(skb)->frag_off = r.df ? htons(IP_DF) : 0;
			skb->ignore_df = r.ignore_df;
		}
		ip_select_ident_segs(f.net(), a, f.sk, 4);
		ip_select_ident_segs(f.net(), b, f.sk, 1);
		if (r.id >= 0) {
			EXPECT_EQ(ntohs(ip_hdr(a)->id), r.id);
			EXPECT_EQ(ntohs(ip_hdr(b)->id), r.id ? r.id + 4 : 0);
		} else {
			EXPECT_EQ(u16(ntohs(ip_hdr(b)->id) - ntohs(ip_hdr(a)->id)), 4);
		}
		EXPECT_EQ(f.inet()->inet_id, r.connected ? 505 : 500);
		kfree_skb(a);
		kfree_skb(b);
	}
}

OVTEST(ip_cork, a_reply_without_a_socket_is_labelled_and_goes_back_with_its_checksum_folded_in)
{
	struct row {
		const char *what;
		int csumoffset;
	};
	const row rows[] = {{"checksum at word 8", 8}, {"no checksum", -1}};
	// The security module labels the reply's flow from the packet answered.
	static constinit struct sk_buff *labelled = nullptr;
	qfxtest::hook label(QFX_HOOK_INIT(xfrm_decode_session, [](struct sk_buff *skb, u32 *, int ckall) {
		if (!ckall)
			labelled = skb;
		return 0;
	}));
	for (const row &r : rows) {
		t->context = r.what;
		cork_fixture f;
		// What came in: 192.168.1.1 port 4000 to 10.0.0.1 port 80.
		struct sk_buff *in = packet(f.sim, addr(192, 168, 1, 1), addr(10, 0, 0, 1), 20);
		skb_set_transport_header(in, 20);
		auto *ports = reinterpret_cast<__be16 *>(skb_transport_header(in));
		ports[0] = htons(4000);
		ports[1] = htons(80);

		u8 reply[20];
		for (unsigned int i = 0; i < sizeof reply; i++)
			reply[i] = u8(i + 1);
		reply[16] = reply[17] = 0;
		struct ip_reply_arg arg = {};
		arg.iov[0].iov_base = reply;
		arg.iov[0].iov_len = sizeof reply;
		arg.csum = 0x1234;
		arg.csumoffset = r.csumoffset;
		arg.tos = 0x1F;
		labelled = nullptr;
		ip_send_unicast_reply(f.sk, in, &IPCB(in)->opt, addr(192, 168, 1, 1), addr(10, 0, 0, 1), &arg,
				      sizeof reply, 0);
		EXPECT_TRUE(labelled == in);
		kfree_skb(in);

		EXPECT_EQ(f.inet()->tos, 0x1C);
		EXPECT_EQ(f.sk->sk_protocol, TEST_PROTO);
		frames out(f.sim);
		ASSERT_EQ(out.n, 1);
		const struct iphdr *iph = out.ip(0);
		EXPECT_EQ(iph->saddr, addr(10, 0, 0, 1));
		EXPECT_EQ(iph->daddr, addr(192, 168, 1, 1));
		EXPECT_EQ(iph->tos, 0x1C);
		EXPECT_EQ(iph->ttl, 64);
		EXPECT_EQ(out.f[0]->len, 40u);
		u8 sent[20];
		skb_copy_bits(out.f[0], 20, sent, 20);
		__sum16 want = r.csumoffset < 0 ? 0 : csum_fold(csum_add(csum_partial(reply, 20, 0), arg.csum));
		EXPECT_EQ(memcmp(sent, reply, 16), 0);
		EXPECT_EQ(memcmp(sent + 18, reply + 18, 2), 0);
		__sum16 got;
		memcpy(&got, sent + 16, 2);
		EXPECT_EQ(got, want);
	}
}

OVTEST(ip_cork, pages_appended_to_a_pending_datagram_follow_its_layout)
{
	cork_fixture f;
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	u8 *bytes = static_cast<u8 *>(page_address(page));

	// Refused: nothing pending, a device without scatter-gather, a
	// socket that builds its own headers.
	EXPECT_EQ(ip_append_page(f.sk, &f.fl4, page, 0, 100, 0), -EINVAL);
	EXPECT_EQ(f.append(100), 0);
	EXPECT_EQ(ip_append_page(f.sk, &f.fl4, page, 0, 100, 0), -EOPNOTSUPP);
	f.inet()->hdrincl = 1;
	EXPECT_EQ(ip_append_page(f.sk, &f.fl4, page, 0, 100, 0), -EPERM);
	f.inet()->hdrincl = 0;

	// 100 bytes copied, then 3000 from the page: 1480, 1480 and 140
	// payload bytes, in order.
	f.sim->features |= NETIF_F_SG;
	for (unsigned int i = 0; i < 3000; i++)
		bytes[i] = pattern(100 - UDP_HDR + i);
	EXPECT_EQ(ip_append_page(f.sk, &f.fl4, page, 0, 3000, 0), 0);
	EXPECT_EQ(f.inet()->cork.base.length, 3100);
	unsigned int lens[8];
	f.queued(lens, 8);
	EXPECT_EQ(lens[0], 1500u);
	EXPECT_EQ(lens[1], 1500u);
	EXPECT_EQ(lens[2], 160u);
	EXPECT_EQ(lens[3], 0u);
	// Beyond what an unfragmented datagram may be: refused, nothing added.
	f.inet()->pmtudisc = IP_PMTUDISC_DO;
	EXPECT_EQ(ip_append_page(f.sk, &f.fl4, page, 0, 10, 0), -EMSGSIZE);
	EXPECT_EQ(f.take_errors().count, 1);
	f.inet()->pmtudisc = IP_PMTUDISC_DONT;

	EXPECT_EQ(ip_push_pending_frames(f.sk, &f.fl4), 0);
	frames out(f.sim);
	ASSERT_EQ(out.n, 3);
	EXPECT_TRUE(out.payload_is_pattern(3100));
	__free_page(page);
}

OVTEST(ip_cork, a_listeners_reply_gets_df_and_no_id_only_when_small_or_path_bound)
{
	struct row {
		const char *what;
		u8 mode;
		unsigned int payload;
		bool df;
	};
	const row rows[] = {
		{"68 bytes", IP_PMTUDISC_DONT, 48, true},
		{"69 bytes", IP_PMTUDISC_DONT, 49, false},
		{"69 bytes, path MTU discovery", IP_PMTUDISC_WANT, 49, true},
	};
	for (const row &r : rows) {
		t->context = r.what;
		cork_fixture f(r.mode);
		f.inet()->uc_ttl = 33;
		struct sk_buff *skb = alloc_skb(128 + r.payload, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, r.payload), 0x42, r.payload);
		skb_dst_set(skb, &f.route()->dst);
		EXPECT_EQ(ip_build_and_send_pkt(skb, f.sk, addr(10, 0, 0, 1), addr(192, 168, 1, 1), nullptr, 0x10), 0);
		frames out(f.sim);
		ASSERT_EQ(out.n, 1);
		const struct iphdr *iph = out.ip(0);
		EXPECT_EQ(iph->frag_off, r.df ? htons(IP_DF) : 0);
		if (r.df)
			EXPECT_EQ(iph->id, 0);
		EXPECT_EQ(iph->ttl, 33);
		EXPECT_EQ(iph->tos, 0x10);
		EXPECT_EQ(iph->protocol, TEST_PROTO);
		EXPECT_EQ(iph->daddr, addr(192, 168, 1, 1));
		EXPECT_EQ(ntohs(iph->tot_len), 20 + r.payload);
		EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
	}
}

OVTEST(ip_cork, a_segmentation_datagram_is_laid_out_whole_in_pages)
{
	cork_fixture f;
	struct ipcm_cookie ipc = {};
	ipc.tos = -1;
	ipc.gso_size = 1000;
	struct rtable *rt = f.route();
	struct inet_cork cork = {};
	struct sk_buff *skb = ip_make_skb(f.sk, &f.fl4, test_getfrag, &f.src, 3008, UDP_HDR, &ipc, &rt, &cork, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(skb));
	// One buffer past the device's MTU: a short head, the rest in pages.
	EXPECT_FALSE(skb_has_frag_list(skb));
	EXPECT_EQ(skb->len, 3028u);
	EXPECT_LE(skb_headlen(skb), 176u);
	EXPECT_GT(int(skb_shinfo(skb)->nr_frags), 0);
	u8 b;
	skb_copy_bits(skb, 3027, &b, 1);
	EXPECT_EQ(b, pattern(2999));
	kfree_skb(skb);
}
