// The routing trie's node widths: a dense block of host routes widens the
// node that holds it, removing most of them (by delete or by a flush when
// their device goes down) narrows it again, and a node that cannot be
// widened for want of memory stays as it was and is counted.  Every
// lookup stays right through each step.
#include "fib_fixture.h"

#include "../../../../mm/slab.h"
#include "../../../../net/ipv4/fib_internal.h"

#include <ovrin/slub_def.h>

using namespace fibtest;

namespace {

constexpr __be32 block(unsigned host)
{
	return ip4(10, 1, 2, u8(host));
}

route host_route(struct net_device *dev, unsigned host)
{
	route r;
	r.dst = block(host);
	r.len = 32;
	r.oif = dev->ifindex;
	return r;
}

struct fib_trie_shape shape_of(struct net *net)
{
	struct fib_trie_shape s;
	fib_trie_shape(fib_get_table(net, RT_TABLE_MAIN), &s);
	return s;
}

// The widest internal node.
unsigned widest(const struct fib_trie_shape &s)
{
	unsigned bits = 0;
	for (unsigned b = 0; b < 32; b++)
		if (s.nodesizes[b])
			bits = b;
	return bits;
}

// Looks every host of the block up: present[i] ones answer with their
// /32, the others find nothing (no shorter route covers 10.1.2.0/24).
// The number of wrong answers.
int wrong_answers(struct net *net, const bool *present)
{
	int wrong = 0;
	for (unsigned h = 0; h < 256; h++) {
		struct fib_result res = {};
		int err = lookup(net, block(h), &res);
		bool ok = present[h] ? !err && res.prefixlen == 32 && res.prefix == block(h) : err == -ENETUNREACH;
		if (!ok && wrong++ < 4)
			ovtest_printf("10.1.2.%u: present %d, got %d %08x/%d\n", h, present[h], err, ntohl(res.prefix),
				      res.prefixlen);
	}
	return wrong;
}

// Visits the block's hosts in a scattered order (an odd stride).
unsigned scattered(unsigned i)
{
	return (i * 77 + 13) & 255;
}

// Fails every allocation from the general allocator's caches of 512
// bytes and more: the nodes of six bits and wider.
int fail_wide_nodes(struct kmem_cache *s, gfp_t)
{
	return s && s->object_size >= 512 && !strncmp(s->name, "kmalloc-", 8);
}

} // namespace

OVTEST(fib_trie_resize, a_dense_block_widens_its_node_and_narrows_back)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	static bool present[256];
	memset(present, 0, sizeof present);
	const struct fib_trie_shape empty = shape_of(f.net());

	for (unsigned i = 0; i < 256; i++) {
		unsigned h = scattered(i);
		ASSERT_EQ(add_route(f.net(), host_route(f.eth, h)), 0);
		present[h] = true;
		if (i % 32 == 31)
			ASSERT_EQ(wrong_answers(f.net(), present), 0);
	}
	// The whole block in one node of 8 bits: every leaf right below it.
	struct fib_trie_shape full = shape_of(f.net());
	EXPECT_EQ(full.nodesizes[8], 1U);
	EXPECT_EQ(full.leaves, empty.leaves + 256);
	EXPECT_LE(full.max_depth, 4U);
	EXPECT_EQ(full.resize_node_skipped, 0U);

	// Down to one host in 64: the node halves while less than a quarter of
	// its slots are used, and stops at 4 bits (exactly a quarter).
	for (unsigned i = 0; i < 256; i++) {
		unsigned h = scattered(i);
		if (h % 64 == 0)
			continue;
		ASSERT_EQ(del_route(f.net(), host_route(f.eth, h)), 0);
		present[h] = false;
		if (i % 32 == 31)
			ASSERT_EQ(wrong_answers(f.net(), present), 0);
	}
	struct fib_trie_shape sparse = shape_of(f.net());
	EXPECT_EQ(sparse.leaves, empty.leaves + 4);
	EXPECT_EQ(sparse.nodesizes[8], 0U);
	EXPECT_EQ(sparse.nodesizes[4], 1U);
	EXPECT_EQ(widest(sparse), 4U);
	// The block's node, and the top node that now splits 10/8 from 127/8.
	EXPECT_EQ(sparse.tnodes, empty.tnodes + 2);

	// The last ones go: the trie is as it was before the block.
	for (unsigned h = 0; h < 256; h += 64) {
		ASSERT_EQ(del_route(f.net(), host_route(f.eth, h)), 0);
		present[h] = false;
	}
	EXPECT_EQ(wrong_answers(f.net(), present), 0);
	struct fib_trie_shape after = shape_of(f.net());
	EXPECT_EQ(after.leaves, empty.leaves);
	EXPECT_EQ(after.tnodes, empty.tnodes);
}

OVTEST(fib_trie_resize, a_flush_narrows_the_nodes_it_empties)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	static bool present[256];
	memset(present, 0, sizeof present);
	const struct fib_trie_shape empty = shape_of(f.net());

	for (unsigned h = 0; h < 256; h++) {
		ASSERT_EQ(add_route(f.net(), host_route(f.eth, h)), 0);
		present[h] = true;
	}
	EXPECT_EQ(shape_of(f.net()).nodesizes[8], 1U);

	// The device going down kills every path through it; the flush that
	// follows removes the routes and folds their node away.
	set_updown(f.eth, false);
	memset(present, 0, sizeof present);
	EXPECT_EQ(wrong_answers(f.net(), present), 0);
	struct fib_trie_shape after = shape_of(f.net());
	EXPECT_EQ(after.nodesizes[8], 0U);
	EXPECT_EQ(after.leaves, empty.leaves);
	EXPECT_EQ(after.tnodes, empty.tnodes);
}

OVTEST(fib_trie_resize, a_node_that_cannot_widen_stays_and_is_counted)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	static bool present[256];
	memset(present, 0, sizeof present);
	// The route record every host route shares exists before the failures.
	ASSERT_EQ(add_route(f.net(), host_route(f.eth, 0)), 0);
	present[0] = true;

	failslab_hook = fail_wide_nodes;
	int err = 0;
	for (unsigned h = 1; h < 256 && !err; h++) {
		err = add_route(f.net(), host_route(f.eth, h));
		present[h] = true;
	}
	failslab_hook = nullptr;
	ASSERT_EQ(err, 0);
	struct fib_trie_shape narrow = shape_of(f.net());
	EXPECT_GT(narrow.resize_node_skipped, 0U);
	EXPECT_LT(widest(narrow), 6U);
	EXPECT_EQ(wrong_answers(f.net(), present), 0);

	// With memory back, the next change below the block widens it.
	ASSERT_EQ(del_route(f.net(), host_route(f.eth, 255)), 0);
	ASSERT_EQ(add_route(f.net(), host_route(f.eth, 255)), 0);
	struct fib_trie_shape wide = shape_of(f.net());
	EXPECT_EQ(wide.nodesizes[8], 1U);
	EXPECT_EQ(wide.resize_node_skipped, narrow.resize_node_skipped);
	EXPECT_EQ(wrong_answers(f.net(), present), 0);
}
