// Next-hop exceptions: path MTU reports (the floor and its lock, larger
// reports ignored, refresh only in the second half of the lifetime,
// expiry, generation resets), eviction of the oldest past the chain
// limit, and redirects accepted or refused by the device settings.
#include "ipv4_fixture.h"
#include "../../../../net/ipv4/route_internal.h"

#include <ovrin/err.h>
#include <ovrin/inet_sock.h>
#include <ovrin/neighbour.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sprintf.h>

using namespace ipv4test;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 router = addr(10, 0, 0, 254);
constexpr __be32 dest = addr(192, 168, 1, 1);

// A namespace whose 192.168.0.0/16 is reached through 10.0.0.254.
struct exc_fixture : net_fixture {
	exc_fixture() { add_route(net(), addr(192, 168, 0, 0), 16, RTN_UNICAST, sim, router); }
	struct fib_nh_common *nhc() const { return path_to(net(), dest); }
	struct fib_nh_exception *exception(__be32 d = dest) const
	{
		rcu_read_lock();
		struct fib_nh_exception *fnhe = find_exception(nhc(), d);
		rcu_read_unlock();
		return fnhe;
	}
	struct rtable *route(__be32 d = dest) const
	{
		struct flowi4 fl4 = {};
		fl4.daddr = d;
		return ip_route_output_key(net(), &fl4);
	}
	// The MTU and lock an output route to d gets now.
	void path_mtu(unsigned int *mtu, bool *locked, __be32 d = dest) const
	{
		struct rtable *rt = route(d);
		*mtu = rt->dst.ops->mtu(&rt->dst);
		*locked = rt->rt_mtu_locked;
		ip_rt_put(rt);
	}
	// An ICMP error's data: the header of a packet we sent to d.
	void report(unsigned int mtu, __be32 d = dest) const
	{
		struct sk_buff *skb = packet(sim, self, d, 8, IPPROTO_UDP);
		ipv4_update_pmtu(skb, net(), mtu, 0, IPPROTO_UDP);
		kfree_skb(skb);
	}
};

} // namespace

OVTEST(fnhe, path_mtu_reports_are_clamped_locked_and_never_raise_the_mtu)
{
	struct pmtu_case {
		const char *name;
		unsigned int reports[3];
		int n;
		unsigned int mtu;
		bool locked;
	};
	const pmtu_case cases[] = {
		{"below the floor", {400}, 1, 552, true},
		{"below the floor, then lower", {400, 300}, 2, 552, true},
		{"below the floor, then higher", {400, 1000}, 2, 552, true},
		{"one report", {1400}, 1, 1400, false},
		{"a larger one later", {1400, 1450}, 2, 1400, false},
		{"a smaller one later", {1400, 1300}, 2, 1300, false},
		{"larger than the path", {1600}, 1, 1500, false},
	};
	for (const pmtu_case &c : cases) {
		t->context = c.name;
		exc_fixture f;
		// An entry cached before the first report must be resolved again.
		struct rtable *before = f.route();
		for (int i = 0; i < c.n; i++)
			f.report(c.reports[i]);
		bool learned = c.mtu != 1500;
		EXPECT_EQ(dst_check(&before->dst, 0) == nullptr, learned);
		ip_rt_put(before);
		unsigned int mtu;
		bool locked;
		f.path_mtu(&mtu, &locked);
		EXPECT_EQ(mtu, c.mtu);
		EXPECT_EQ(locked, c.locked);
		EXPECT_EQ(f.exception() != nullptr, learned);
		// Other destinations behind the same next hop keep the device's.
		f.path_mtu(&mtu, &locked, addr(192, 168, 2, 2));
		EXPECT_EQ(mtu, 1500u);
	}
}

OVTEST(fnhe, a_learned_mtu_is_refreshed_only_in_its_second_half_and_then_expires)
{
	exc_fixture f;
	f.report(1400);
	struct fib_nh_exception *fnhe = f.exception();
	ASSERT_TRUE(fnhe != nullptr);
	unsigned long first = fnhe->fnhe_expires;
	EXPECT_EQ(first, jiffies + 600 * HZ);

	// In the first 300 s the same report changes nothing.
	time_test::pass_jiffies(300 * HZ - 1);
	f.report(1400);
	EXPECT_EQ(fnhe->fnhe_expires, first);
	// After that it extends the lifetime.
	time_test::pass_jiffies(2);
	f.report(1400);
	unsigned long second = fnhe->fnhe_expires;
	EXPECT_EQ(second, jiffies + 600 * HZ);

	// Past the expiry the next lookup removes it and the path MTU is the
	// device's again.
	time_test::pass_jiffies(600 * HZ + 1);
	unsigned int mtu;
	bool locked;
	f.path_mtu(&mtu, &locked);
	EXPECT_EQ(mtu, 1500u);
	EXPECT_TRUE(f.exception() == nullptr);
}

OVTEST(fnhe, a_route_flush_empties_the_exceptions_at_the_next_binding)
{
	exc_fixture f;
	f.report(1400);
	unsigned int mtu;
	bool locked;
	f.path_mtu(&mtu, &locked);
	EXPECT_EQ(mtu, 1400u);
	rt_genid_bump_all(f.net());
	f.path_mtu(&mtu, &locked);
	EXPECT_EQ(mtu, 1500u);
	// The record stays, carrying nothing, until refreshed.
	struct fib_nh_exception *fnhe = f.exception();
	ASSERT_TRUE(fnhe != nullptr);
	EXPECT_EQ(fnhe->fnhe_pmtu, 0u);
	f.report(1300);
	f.path_mtu(&mtu, &locked);
	EXPECT_EQ(mtu, 1300u);
}

OVTEST(fnhe, a_full_chain_loses_its_least_recently_stamped_entries)
{
	exc_fixture f;
	// Eleven destinations that share one bucket.
	constexpr int N = 11;
	__be32 dsts[N];
	u32 bucket = fnhe_hashfun(dest);
	int n = 0;
	for (u32 i = 0; i < 65536 && n < N; i++) {
		__be32 d = addr(192, 168, u8(i >> 8), u8(i));
		if (fnhe_hashfun(d) == bucket)
			dsts[n++] = d;
	}
	ASSERT_EQ(n, N);
	struct fib_nh_common *nhc = f.nhc();
	for (int i = 0; i < N; i++) {
		t->context = "insert";
		update_or_create_fnhe(nhc, dsts[i], 0, 1400, false, jiffies + 600 * HZ);
		time_test::pass_jiffies(1);
		// Present: the most recent ones (a suffix), never more than ten.
		int present = 0;
		bool suffix = true;
		for (int j = 0; j <= i; j++) {
			bool there = f.exception(dsts[j]) != nullptr;
			if (present && !there)
				suffix = false;
			present += there;
		}
		EXPECT_TRUE(suffix);
		EXPECT_LE(present, 10);
		EXPECT_GE(present, i < 6 ? i + 1 : 6);
		EXPECT_TRUE(f.exception(dsts[i]) != nullptr);
	}
	// The first one is always gone by the eleventh.
	EXPECT_TRUE(f.exception(dsts[0]) == nullptr);
}

namespace {

// An ICMP redirect from old_gw (code) advising new_gw for our packet to
// dest, as the error handlers get it: data at the quoted header.
struct sk_buff *redirect(struct net_device *dev, __be32 old_gw, __be32 new_gw, u8 code = 1)
{
	struct sk_buff *skb = packet(dev, old_gw, self, 8 + 28, IPPROTO_ICMP);
	u8 *icmp = reinterpret_cast<u8 *>(ip_hdr(skb) + 1);
	skb_set_transport_header(skb, 20);
	icmp[0] = 5;
	icmp[1] = code;
	memcpy(icmp + 4, &new_gw, 4);
	auto *quoted = reinterpret_cast<struct iphdr *>(icmp + 8);
	*quoted = {};
	quoted->version = 4;
	quoted->ihl = 5;
	quoted->protocol = IPPROTO_UDP;
	quoted->saddr = self;
	quoted->daddr = dest;
	skb_pull(skb, 28);
	return skb;
}

void make_reachable(struct net_device *dev, __be32 gw)
{
	static const u8 lladdr[6] = {2, 0, 0, 0, 0, 0x53};
	struct neighbour *n = __neigh_create(&arp_tbl, &gw, dev, true);
	if (IS_ERR(n))
		return;
	neigh_update(n, lladdr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(n);
}

} // namespace

OVTEST(fnhe, redirects_are_learned_only_when_sound)
{
	constexpr __be32 better = addr(10, 0, 0, 253);
	struct redirect_case {
		const char *name;
		__be32 old_gw, new_gw;
		u8 code;
		int shared, secure, accept;
		bool default_via_new;
		bool learned;
	};
	const redirect_case cases[] = {
		{"defaults", router, better, 1, 1, 1, 1, false, true},
		{"on link, not shared, not secure", router, better, 1, 0, 0, 1, false, true},
		{"off link, not shared", router, addr(172, 16, 0, 1), 1, 0, 0, 1, false, false},
		{"off link, shared medium", router, addr(172, 16, 0, 1), 1, 1, 0, 1, false, true},
		{"secure, not a default gateway", router, better, 1, 0, 1, 1, false, false},
		{"secure, a default gateway", router, better, 1, 0, 1, 1, true, true},
		{"not accepted", router, better, 1, 1, 1, 0, false, false},
		{"from another router", addr(10, 0, 0, 250), better, 1, 1, 1, 1, false, false},
		{"to the same router", router, router, 1, 1, 1, 1, false, false},
		{"to a group", router, addr(224, 0, 0, 1), 1, 1, 1, 1, false, false},
		{"to the limited broadcast", router, addr(255, 255, 255, 255), 1, 1, 1, 1, false, false},
		{"to 0.0.0.0", router, 0, 1, 1, 1, 1, false, false},
		{"to our own address, shared medium", router, self, 1, 1, 1, 1, false, false},
		{"code 4", router, better, 4, 1, 1, 1, false, false},
	};
	for (const redirect_case &c : cases) {
		t->context = c.name;
		exc_fixture f;
		struct ipv4_devconf *confs[] = {&f.all(), &f.conf(f.sim)};
		for (struct ipv4_devconf *conf : confs) {
			IPV4_DEVCONF(*conf, SHARED_MEDIA) = c.shared;
			IPV4_DEVCONF(*conf, SECURE_REDIRECTS) = c.secure;
			IPV4_DEVCONF(*conf, ACCEPT_REDIRECTS) = c.accept;
		}
		if (c.default_via_new)
			add_route(f.net(), 0, 0, RTN_UNICAST, f.sim, better);
		make_reachable(f.sim, c.new_gw);
		struct sk_buff *skb = redirect(f.sim, c.old_gw, c.new_gw, c.code);
		ipv4_redirect(skb, f.net(), 0, IPPROTO_UDP);
		kfree_skb(skb);

		struct fib_nh_exception *fnhe = f.exception();
		EXPECT_EQ(fnhe != nullptr, c.learned);
		struct rtable *rt = f.route();
		EXPECT_EQ(rt->rt_gw4, c.learned ? c.new_gw : router);
		EXPECT_EQ((rt->rt_flags & RTFLAG_REDIRECTED) != 0, c.learned);
		if (fnhe)
			EXPECT_EQ(fnhe->fnhe_expires, jiffies + 300 * HZ);
		ip_rt_put(rt);
	}
}

OVTEST(fnhe, a_redirect_to_an_unresolved_gateway_starts_resolution_first)
{
	constexpr __be32 better = addr(10, 0, 0, 253);
	exc_fixture f;
	struct sk_buff *skb = redirect(f.sim, router, better);
	ipv4_redirect(skb, f.net(), 0, IPPROTO_UDP);
	kfree_skb(skb);
	EXPECT_TRUE(f.exception() == nullptr);
	struct neighbour *n = neigh_lookup(&arp_tbl, &better, f.sim);
	ASSERT_TRUE(n != nullptr);
	neigh_release(n);

	make_reachable(f.sim, better);
	// The redirect operation of the route itself also kills it.
	struct rtable *rt = f.route();
	skb = redirect(f.sim, router, better);
	rt->dst.ops->redirect(&rt->dst, nullptr, skb);
	kfree_skb(skb);
	EXPECT_EQ(rt->dst.obsolete, OBSOLETE_KILL);
	ip_rt_put(rt);
	struct fib_nh_exception *fnhe = f.exception();
	ASSERT_TRUE(fnhe != nullptr);
	EXPECT_EQ(fnhe->fnhe_gw, better);
}

OVTEST(fnhe, the_mtu_of_a_fib_result_takes_an_unexpired_exception)
{
	exc_fixture f;
	struct flowi4 fl4 = {};
	fl4.daddr = dest;
	struct fib_result res = {};
	rcu_read_lock();
	ASSERT_EQ(fib_lookup(f.net(), &fl4, &res, 0), 0);
	EXPECT_EQ(ip_mtu_from_fib_result(&res, dest), 1500u);
	rcu_read_unlock();
	f.report(1280);
	rcu_read_lock();
	EXPECT_EQ(ip_mtu_from_fib_result(&res, dest), 1280u);
	EXPECT_EQ(ip_mtu_from_fib_result(&res, addr(192, 168, 9, 9)), 1500u);
	rcu_read_unlock();
}

OVTEST(fnhe, a_socket_report_updates_the_route_the_socket_caches)
{
	struct sk_case {
		const char *name;
		u8 pmtudisc;
		bool cached; // the socket holds a route when the report comes
		unsigned int mtu;
	};
	const sk_case cases[] = {
		{"no cached route", IP_PMTUDISC_WANT, false, 1400},
		{"a cached route", IP_PMTUDISC_DO, true, 1400},
		{"interface mode", IP_PMTUDISC_INTERFACE, true, 1500},
		{"omit mode", IP_PMTUDISC_OMIT, false, 1500},
	};
	for (const sk_case &c : cases) {
		t->context = c.name;
		exc_fixture f;
		static struct proto prot = {};
		prot.obj_size = sizeof(struct inet_sock);
		struct sock *sk = sk_alloc(f.net(), AF_INET, GFP_KERNEL, &prot, 1);
		ASSERT_TRUE(sk != nullptr);
		sk->sk_protocol = IPPROTO_UDP;
		inet_sk(sk)->inet_daddr = dest;
		inet_sk(sk)->inet_saddr = self;
		inet_sk(sk)->pmtudisc = c.pmtudisc;
		struct rtable *old = c.cached ? f.route() : nullptr;
		if (old)
			sk_dst_set(sk, &old->dst);
		struct sk_buff *skb = packet(f.sim, self, dest, 8, IPPROTO_UDP);
		ipv4_sk_update_pmtu(skb, sk, 1400);
		kfree_skb(skb);
		unsigned int mtu;
		bool locked;
		f.path_mtu(&mtu, &locked);
		EXPECT_EQ(mtu, c.mtu);
		if (c.cached) {
			// A learned MTU replaces the socket's route by one that
			// carries it.
			struct dst_entry *dst = __sk_dst_get(sk);
			ASSERT_TRUE(dst != nullptr);
			EXPECT_EQ(dst != &old->dst, c.mtu != 1500);
			EXPECT_EQ(dst->ops->mtu(dst), c.mtu);
		}
		sk_dst_reset(sk);
		sk_free(sk);
	}
}

OVTEST(fnhe, a_refused_redirect_is_logged_only_with_log_martians)
{
	for (int log = 0; log <= 1; log++) {
		t->context = log ? "log_martians" : "quiet";
		exc_fixture f;
		IPV4_DEVCONF(f.all(), LOG_MARTIANS) = log;
		IPV4_DEVCONF(f.all(), ACCEPT_REDIRECTS) = 0;
		IPV4_DEVCONF(f.conf(f.sim), ACCEPT_REDIRECTS) = 0;
		time_test::pass_jiffies(10 * HZ); // a fresh rate-limit period
		ovtest_capture_start();
		struct sk_buff *skb = redirect(f.sim, router, addr(10, 0, 0, 253));
		ipv4_redirect(skb, f.net(), 0, IPPROTO_UDP);
		kfree_skb(skb);
		char text[160];
		snprintf(text, sizeof text,
			 "IPv4: Redirect from 10.0.0.254 on %s about 10.0.0.253 ignored\n"
			 "  Advised path = 10.0.0.1 -> 192.168.1.1",
			 f.sim->name);
		EXPECT_EQ(ovtest_captured_contains(text), log == 1);
	}
}
