// The routing tables: longest-prefix match of random routes against a
// linear reference through inserts and deletes; TOS selectors, error
// routes and a dead path that sends the lookup to a shorter prefix; the
// insert flags (exclusive, replace, append, create) and delete matching;
// the prefix checks; the local table's split from the main trie.
#include "fib_fixture.h"

using namespace fibtest;

namespace {

struct xorshift {
	u32 s;
	u32 next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
};

struct ref_route {
	u32 key; // host order, masked
	u8 len;
	bool present;
};

constexpr int NROUTES = 1000;
constinit ref_route refs[NROUTES] = {};

// The reference answer: the longest present prefix covering key, its
// index, or -1.
int reference_match(u32 key)
{
	int best = -1;
	for (int i = 0; i < NROUTES; i++) {
		if (!refs[i].present)
			continue;
		u32 mask = refs[i].len ? ~0U << (32 - refs[i].len) : 0;
		if ((key & mask) == refs[i].key && (best < 0 || refs[i].len > refs[best].len))
			best = i;
	}
	return best;
}

} // namespace

OVTEST(fib_trie, longest_prefix_match_agrees_with_a_linear_reference)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	xorshift rng{0x1234567};
	int unique = 0;
	for (int i = 0; i < NROUTES; i++) {
		// Short prefixes stay rare so that most lookups go deep.
		u8 len = u8(rng.next() % 4 == 0 ? 1 + rng.next() % 16 : 8 + rng.next() % 25);
		u32 key = rng.next() & (~0U << (32 - len));
		bool dup = false;
		for (int j = 0; j < i; j++)
			if (refs[j].present && refs[j].key == key && refs[j].len == len)
				dup = true;
		refs[i] = {key, len, !dup};
		if (dup)
			continue;
		unique++;
		route r;
		r.dst = htonl(key);
		r.len = len;
		r.oif = f.eth->ifindex;
		ASSERT_EQ(add_route(f.net(), r), 0);
	}
	EXPECT_GT(unique, 900);

	auto check = [&](int rounds) {
		int mismatches = 0;
		for (int k = 0; k < rounds; k++) {
			// Half the keys inside a known prefix, half anywhere.
			u32 key = rng.next();
			if (k & 1) {
				const ref_route &r = refs[rng.next() % NROUTES];
				key = r.key | (key & ~(r.len ? ~0U << (32 - r.len) : 0));
			}
			// "lo"'s local routes share the trie: 127/8 is theirs.
			if ((key >> 24) == 127)
				continue;
			int want = reference_match(key);
			struct fib_result res = {};
			int err = lookup(f.net(), htonl(key), &res);
			if (want < 0
				    ? err != -ENETUNREACH
				    : (err || res.prefixlen != refs[want].len || ntohl(res.prefix) != refs[want].key)) {
				if (mismatches++ < 4)
					ovtest_printf("key %08x: want %08x/%d, got %d %08x/%d\n", key,
						      want < 0 ? 0 : refs[want].key, want < 0 ? -1 : refs[want].len,
						      err, ntohl(res.prefix), res.prefixlen);
			}
		}
		return mismatches;
	};
	EXPECT_EQ(check(2000), 0);

	// Every other route goes; the rest must still answer exactly.
	for (int i = 0; i < NROUTES; i += 2) {
		if (!refs[i].present)
			continue;
		route r;
		r.dst = htonl(refs[i].key);
		r.len = refs[i].len;
		ASSERT_EQ(del_route(f.net(), r), 0);
		refs[i].present = false;
	}
	EXPECT_EQ(check(2000), 0);

	// And back in.
	for (int i = 0; i < NROUTES; i += 2) {
		bool dup = false;
		for (int j = 0; j < NROUTES; j++)
			if (refs[j].present && refs[j].key == refs[i].key && refs[j].len == refs[i].len)
				dup = true;
		if (dup)
			continue;
		route r;
		r.dst = htonl(refs[i].key);
		r.len = refs[i].len;
		r.oif = f.eth->ifindex;
		ASSERT_EQ(add_route(f.net(), r), 0);
		refs[i].present = true;
	}
	EXPECT_EQ(check(2000), 0);
}

OVTEST(fib_trie, shorter_prefixes_answer_through_backtracking)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct fib_result res = {};
	EXPECT_EQ(lookup(f.net(), ip4(10, 1, 2, 3), &res), -ENETUNREACH);

	route r8;
	r8.dst = ip4(10, 0, 0, 0);
	r8.len = 8;
	r8.oif = f.eth->ifindex;
	route r16 = r8;
	r16.dst = ip4(10, 1, 0, 0);
	r16.len = 16;
	ASSERT_EQ(add_route(f.net(), r8), 0);
	ASSERT_EQ(add_route(f.net(), r16), 0);

	const struct {
		__be32 dst;
		int err;
		u8 len;
	} cases[] = {
		{ip4(10, 1, 2, 3), 0, 16},
		{ip4(10, 2, 0, 1), 0, 8},
		{ip4(10, 0, 255, 255), 0, 8},
		{ip4(11, 1, 0, 0), -ENETUNREACH, 0},
	};
	for (const auto &c : cases) {
		res = {};
		EXPECT_EQ(lookup(f.net(), c.dst, &res), c.err);
		if (!c.err)
			EXPECT_EQ(res.prefixlen, c.len);
	}

	// A default route answers everything else with length 0.
	route dflt = r8;
	dflt.dst = 0;
	dflt.len = 0;
	ASSERT_EQ(add_route(f.net(), dflt), 0);
	res = {};
	EXPECT_EQ(lookup(f.net(), ip4(11, 1, 0, 0), &res), 0);
	EXPECT_EQ(res.prefixlen, 0);
	EXPECT_EQ(fib_get_table(f.net(), RT_TABLE_MAIN)->tb_num_default, 1);
}

OVTEST(fib_trie, tos_error_types_and_dead_paths_choose_the_alias)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net_device *eth2 = netsim::create(f.net());
	ASSERT_TRUE(eth2);

	// TOS 0x10 only for flows of that TOS; a TOS-0 alias for the others.
	route tos;
	tos.dst = ip4(10, 9, 0, 0);
	tos.len = 16;
	tos.oif = eth2->ifindex;
	tos.tos = 0x10;
	route any = tos;
	any.tos = 0;
	any.oif = f.eth->ifindex;
	ASSERT_EQ(add_route(f.net(), tos), 0);
	ASSERT_EQ(add_route(f.net(), any), 0);
	struct fib_result res = {};
	ASSERT_EQ(lookup(f.net(), ip4(10, 9, 1, 1), &res, 0x10), 0);
	EXPECT_EQ(FIB_RES_DEV(res), eth2);
	ASSERT_EQ(lookup(f.net(), ip4(10, 9, 1, 1), &res, 0x08), 0);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);

	// Error types end the lookup with their error; throw means "not
	// here", which the front end reports as unreachable network.
	const struct {
		u8 type;
		int err;
	} errors[] = {
		{RTN_UNREACHABLE, -EHOSTUNREACH},
		{RTN_PROHIBIT, -EACCES},
		{RTN_BLACKHOLE, -EINVAL},
		{RTN_THROW, -ENETUNREACH},
	};
	u8 third = 1;
	for (const auto &e : errors) {
		route r;
		r.dst = ip4(172, 16, third, 0);
		r.len = 24;
		r.type = e.type;
		r.scope = RT_SCOPE_UNIVERSE;
		ASSERT_EQ(add_route(f.net(), r), 0);
		res = {};
		EXPECT_EQ(lookup(f.net(), ip4(172, 16, third, 9), &res), e.err);
		third++;
	}

	// 10.0.0.0/8 by eth, 10.1.0.0/16 by eth2: eth2 going down kills the
	// longer route's only path and the lookup falls back to the /8.
	route r8;
	r8.dst = ip4(10, 0, 0, 0);
	r8.len = 8;
	r8.oif = f.eth->ifindex;
	route r16;
	r16.dst = ip4(10, 1, 0, 0);
	r16.len = 16;
	r16.oif = eth2->ifindex;
	ASSERT_EQ(add_route(f.net(), r8), 0);
	ASSERT_EQ(add_route(f.net(), r16), 0);
	ASSERT_EQ(lookup(f.net(), ip4(10, 1, 2, 3), &res), 0);
	EXPECT_EQ(res.prefixlen, 16);
	set_updown(eth2, false);
	ASSERT_EQ(lookup(f.net(), ip4(10, 1, 2, 3), &res), 0);
	EXPECT_EQ(res.prefixlen, 8);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);
	netsim::destroy(eth2);
}

OVTEST(fib_trie, insert_flags_decide_between_exists_replace_append_and_create)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net_device *eth2 = netsim::create(f.net());
	ASSERT_TRUE(eth2);
	route a;
	a.dst = ip4(192, 168, 5, 0);
	a.len = 24;
	a.oif = f.eth->ifindex;
	route b = a;
	b.oif = eth2->ifindex;
	struct fib_result res = {};

	// No create flag: nothing to change.
	a.nlflags = 0;
	EXPECT_EQ(add_route(f.net(), a), -ENOENT);
	a.nlflags = NLM_F_CREATE;
	ASSERT_EQ(add_route(f.net(), a), 0);

	const struct {
		u32 flags;
		bool second;
		int err;
	} dup_cases[] = {
		{NLM_F_CREATE | NLM_F_EXCL, false, -EEXIST}, // same route, exclusive
		{NLM_F_CREATE, false, -EEXIST},		     // exact duplicate
		{NLM_F_CREATE | NLM_F_REPLACE, false, 0},    // replacing itself
		{NLM_F_CREATE | NLM_F_EXCL, true, -EEXIST},  // same prefix, TOS and metric
	};
	for (const auto &c : dup_cases) {
		route r = c.second ? b : a;
		r.nlflags = c.flags;
		EXPECT_EQ(add_route(f.net(), r), c.err);
	}
	ASSERT_EQ(lookup(f.net(), ip4(192, 168, 5, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);

	// Append goes after a; a plain create would go before it.
	b.nlflags = NLM_F_CREATE | NLM_F_APPEND;
	ASSERT_EQ(add_route(f.net(), b), 0);
	ASSERT_EQ(lookup(f.net(), ip4(192, 168, 5, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);
	ASSERT_EQ(del_route(f.net(), b), 0);
	b.nlflags = NLM_F_CREATE;
	ASSERT_EQ(add_route(f.net(), b), 0);
	ASSERT_EQ(lookup(f.net(), ip4(192, 168, 5, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), eth2);

	// Replace swaps the first of the group (b) for the new route (a
	// record of its own: another scope).
	route c = a;
	c.scope = RT_SCOPE_UNIVERSE;
	c.nlflags = NLM_F_REPLACE;
	ASSERT_EQ(add_route(f.net(), c), 0);
	ASSERT_EQ(lookup(f.net(), ip4(192, 168, 5, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);

	// A delete with only the prefix takes the first alias of the prefix;
	// one naming a device takes that one; then nothing is left.
	route by_prefix;
	by_prefix.dst = a.dst;
	by_prefix.len = 24;
	route by_dev = by_prefix;
	by_dev.oif = f.eth->ifindex;
	EXPECT_EQ(del_route(f.net(), by_dev), 0);
	EXPECT_EQ(del_route(f.net(), by_prefix), 0);
	EXPECT_EQ(del_route(f.net(), by_prefix), -ESRCH);
	EXPECT_EQ(lookup(f.net(), ip4(192, 168, 5, 1), &res), -ENETUNREACH);
	netsim::destroy(eth2);
}

OVTEST(fib_trie, prefixes_are_checked_before_anything_changes)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	const struct {
		__be32 dst;
		u8 len;
		const char *msg;
	} cases[] = {
		{ip4(10, 0, 0, 1), 24, "Invalid prefix for given prefix length"},
		{ip4(10, 0, 0, 0), 33, "Invalid prefix length"},
	};
	for (const auto &c : cases) {
		route r;
		r.dst = c.dst;
		r.len = c.len;
		r.oif = f.eth->ifindex;
		struct netlink_ext_ack ack = {};
		EXPECT_EQ(add_route(f.net(), r, &ack), -EINVAL);
		EXPECT_STREQ(ack._msg, c.msg);
		ack = {};
		EXPECT_EQ(del_route(f.net(), r, &ack), -EINVAL);
		EXPECT_STREQ(ack._msg, c.msg);
	}
	struct fib_result res = {};
	EXPECT_EQ(lookup(f.net(), ip4(10, 0, 0, 1), &res), -ENETUNREACH);
}

OVTEST(fib_trie, the_local_table_leaves_the_main_trie_on_unmerge)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	struct fib_result res = {};
	// Shared: the main table's trie answers the local route too.
	ASSERT_EQ(table_lookup(f.net(), RT_TABLE_MAIN, ip4(10, 0, 0, 1), &res), 0);
	EXPECT_EQ(res.type, RTN_LOCAL);
	EXPECT_EQ(res.table, fib_get_table(f.net(), RT_TABLE_MAIN));

	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(fib_unmerge(f.net()), 0);
	}
	finish_cleanups();
	// Now the main table sees its prefix route only; the local one has
	// its own trie with the local and broadcast routes.
	ASSERT_EQ(table_lookup(f.net(), RT_TABLE_MAIN, ip4(10, 0, 0, 1), &res), 0);
	EXPECT_EQ(res.type, RTN_UNICAST);
	EXPECT_EQ(res.prefixlen, 24);
	ASSERT_EQ(table_lookup(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 1), &res), 0);
	EXPECT_EQ(res.type, RTN_LOCAL);
	ASSERT_EQ(table_lookup(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 255), &res), 0);
	EXPECT_EQ(res.type, RTN_BROADCAST);
	EXPECT_EQ(table_lookup(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 7), &res), -EAGAIN);
	EXPECT_EQ(inet_addr_type(f.net(), ip4(10, 0, 0, 1)), unsigned(RTN_LOCAL));
}
