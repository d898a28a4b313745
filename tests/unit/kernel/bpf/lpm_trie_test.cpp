// Longest-prefix-match tries through bpf(): the most specific stored
// prefix answers a lookup, keys come back more specific first, the
// intermediate nodes where prefixes part come and go with them, and a
// full trie takes nothing, not even a replacement.
#include "bpf_maps.h"
#include "kernel/bpf/lpm_trie.h"

#include <ovrin/bpf.h>
#include <ovrin/string.h>

namespace {

struct v4_key {
	u32 prefixlen;
	u8 addr[4];
};

constexpr v4_key pfx(u8 a, u8 b, u8 c, u8 d, u32 len)
{
	return {len, {a, b, c, d}};
}

// A trie of IPv4 prefixes with 8-byte values.
struct v4_trie {
	bpftest::map_fd fd;
	explicit v4_trie(u32 max_entries = 16) : fd(BPF_MAP_TYPE_LPM_TRIE, 8, max_entries, BPF_F_NO_PREALLOC, 8) {}

	long cmd(int c, const v4_key *k, void *value, u64 flags = 0) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd.fd);
		attr.key = reinterpret_cast<unsigned long>(k);
		attr.value = reinterpret_cast<unsigned long>(value);
		attr.flags = flags;
		return bpftest::bpf(c, &attr);
	}
	long update(const v4_key &k, u64 v, u64 flags = BPF_ANY) const
	{
		return cmd(BPF_MAP_UPDATE_ELEM, &k, &v, flags);
	}
	long remove(const v4_key &k) const { return cmd(BPF_MAP_DELETE_ELEM, &k, nullptr); }
	// The value found, or -errno.
	long long lookup(const v4_key &k) const
	{
		u64 v = 0;
		long r = cmd(BPF_MAP_LOOKUP_ELEM, &k, &v);
		return r ? r : (long long)v;
	}
	long next(const v4_key *k, v4_key *out) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd.fd);
		attr.key = reinterpret_cast<unsigned long>(k);
		attr.next_key = reinterpret_cast<unsigned long>(out);
		return bpftest::bpf(BPF_MAP_GET_NEXT_KEY, &attr);
	}
	struct lpm_trie *trie() const { return container_of(fd.map(), struct lpm_trie, map); }
};

bool same(const v4_key &a, const v4_key &b)
{
	return a.prefixlen == b.prefixlen && !memcmp(a.addr, b.addr, 4);
}

} // namespace

OVTEST(bpf_lpm_trie, lookups_and_walk_of_the_192_168_set)
{
	v4_trie tr;
	ASSERT_TRUE(tr.fd.fd >= 0);
	ASSERT_EQ(tr.update(pfx(192, 168, 0, 0, 16), 16), 0);
	ASSERT_EQ(tr.update(pfx(192, 168, 128, 0, 24), 128), 0);
	ASSERT_EQ(tr.update(pfx(192, 168, 0, 0, 24), 0), 0);
	ASSERT_EQ(tr.update(pfx(192, 168, 1, 0, 24), 1), 0);

	static const struct {
		v4_key k;
		long long want;
	} lookups[] = {
		{pfx(192, 168, 1, 5, 32), 1},
		{pfx(192, 168, 0, 255, 32), 0},
		{pfx(192, 168, 128, 77, 32), 128},
		{pfx(192, 168, 200, 1, 32), 16},
		{pfx(192, 168, 2, 1, 32), 16},
		// A shorter key finds only prefixes no longer than itself.
		{pfx(192, 168, 1, 5, 20), 16},
		{pfx(192, 168, 1, 0, 24), 1},
		{pfx(10, 0, 0, 1, 32), -ENOENT},
		{pfx(192, 169, 0, 0, 32), -ENOENT},
		{pfx(192, 168, 1, 5, 33), -ENOENT},
	};
	for (const auto &row : lookups)
		EXPECT_EQ(tr.lookup(row.k), row.want);

	// More specific first, in address order, then what contains them.
	static const v4_key order[] = {pfx(192, 168, 0, 0, 24), pfx(192, 168, 1, 0, 24), pfx(192, 168, 128, 0, 24),
				       pfx(192, 168, 0, 0, 16)};
	v4_key k = {}, prev = {};
	const v4_key *from = nullptr;
	for (const auto &want : order) {
		ASSERT_EQ(tr.next(from, &k), 0);
		EXPECT_TRUE(same(k, want));
		prev = k;
		from = &prev;
	}
	EXPECT_EQ(tr.next(from, &k), -ENOENT);
	// A key not stored, or too long, starts again from the first.
	static const v4_key starts[] = {pfx(192, 168, 7, 0, 24), pfx(192, 168, 0, 0, 40), pfx(192, 168, 0, 0, 23)};
	for (const v4_key &start : starts) {
		ASSERT_EQ(tr.next(&start, &k), 0);
		EXPECT_TRUE(same(k, order[0]));
	}
}

// 10/8 and 11/8 part after seven bits: a node of length 7 without a value
// holds them, and leaves with either.
OVTEST(bpf_lpm_trie, intermediate_nodes_come_and_go)
{
	static const bool drops[] = {true, false};
	for (bool drop_ten : drops) {
		v4_trie tr;
		ASSERT_TRUE(tr.fd.fd >= 0);
		ASSERT_EQ(tr.update(pfx(10, 0, 0, 0, 8), 10), 0);
		ASSERT_EQ(tr.update(pfx(11, 0, 0, 0, 8), 11), 0);
		const struct lpm_trie_node *root = tr.trie()->root;
		ASSERT_TRUE(root != nullptr);
		EXPECT_EQ(root->prefixlen, 7u);
		EXPECT_EQ(root->flags & LPM_TREE_NODE_FLAG_IM, LPM_TREE_NODE_FLAG_IM);
		ASSERT_TRUE(root->child[0] && root->child[1]);
		EXPECT_EQ(root->child[0]->data[0], 10);
		EXPECT_EQ(root->child[1]->data[0], 11);
		EXPECT_EQ(tr.trie()->n_entries, 2u);

		// The common prefix was never stored; a value of its own replaces
		// the intermediate node, keeping both children.
		EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 7)), -ENOENT);
		EXPECT_EQ(tr.update(pfx(10, 0, 0, 0, 7), 7, BPF_EXIST), -ENOENT);
		EXPECT_EQ(tr.lookup(pfx(10, 0, 0, 0, 7)), -ENOENT);

		EXPECT_EQ(tr.remove(drop_ten ? pfx(10, 0, 0, 0, 8) : pfx(11, 0, 0, 0, 8)), 0);
		root = tr.trie()->root;
		ASSERT_TRUE(root != nullptr);
		EXPECT_EQ(root->prefixlen, 8u);
		EXPECT_EQ(root->flags, 0u);
		EXPECT_EQ(root->data[0], drop_ten ? 11 : 10);
		EXPECT_TRUE(!root->child[0] && !root->child[1]);
		EXPECT_EQ(tr.lookup(pfx(10, 1, 2, 3, 32)), drop_ten ? -ENOENT : 10);
		EXPECT_EQ(tr.lookup(pfx(11, 1, 2, 3, 32)), drop_ten ? 11 : -ENOENT);
		EXPECT_EQ(tr.trie()->n_entries, 1u);
	}
}

// A prefix between two others: deleting the middle one with two children
// leaves it in place without its value, deleting it with one lifts the
// child up.
OVTEST(bpf_lpm_trie, deleting_a_prefix_that_others_hang_from)
{
	v4_trie tr;
	ASSERT_TRUE(tr.fd.fd >= 0);
	ASSERT_EQ(tr.update(pfx(10, 0, 0, 0, 8), 8), 0);
	ASSERT_EQ(tr.update(pfx(10, 1, 0, 0, 16), 16), 0);
	ASSERT_EQ(tr.update(pfx(10, 128, 0, 0, 16), 17), 0);
	EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 8)), 0);
	const struct lpm_trie_node *root = tr.trie()->root;
	EXPECT_EQ(root->prefixlen, 8u);
	EXPECT_EQ(root->flags, LPM_TREE_NODE_FLAG_IM);
	EXPECT_EQ(tr.lookup(pfx(10, 2, 0, 0, 32)), -ENOENT);
	EXPECT_EQ(tr.lookup(pfx(10, 1, 9, 9, 32)), 16);
	EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 8)), -ENOENT);
	// Its value back, in place of the intermediate node.
	EXPECT_EQ(tr.update(pfx(10, 0, 0, 0, 8), 80, BPF_NOEXIST), 0);
	EXPECT_EQ(tr.lookup(pfx(10, 2, 0, 0, 32)), 80);
	EXPECT_EQ(tr.remove(pfx(10, 128, 0, 0, 16)), 0);
	EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 8)), 0);
	root = tr.trie()->root;
	ASSERT_TRUE(root != nullptr);
	EXPECT_EQ(root->prefixlen, 16u);
	EXPECT_EQ(tr.lookup(pfx(10, 1, 9, 9, 32)), 16);
	EXPECT_EQ(tr.trie()->n_entries, 1u);
}

// What update's flags allow, and a full trie refusing even a value that
// would only replace one it holds; a refusal changes nothing.
OVTEST(bpf_lpm_trie, update_flags_and_a_full_trie)
{
	v4_trie tr(2);
	ASSERT_TRUE(tr.fd.fd >= 0);
	ASSERT_EQ(tr.update(pfx(192, 168, 0, 0, 16), 1), 0);
	static const struct {
		v4_key k;
		u64 flags;
		long err;
	} rows[] = {
		{pfx(192, 168, 0, 0, 16), BPF_NOEXIST, -EEXIST},   {pfx(192, 169, 0, 0, 16), BPF_EXIST, -ENOENT},
		{pfx(192, 168, 1, 0, 24), BPF_EXIST, -ENOENT},	   {pfx(192, 168, 0, 0, 8), BPF_EXIST, -ENOENT},
		{pfx(192, 168, 0, 0, 16), BPF_EXIST + 1, -EINVAL}, {pfx(192, 168, 0, 0, 33), BPF_ANY, -EINVAL},
	};
	for (const auto &row : rows)
		EXPECT_EQ(tr.update(row.k, 99, row.flags), row.err);
	EXPECT_EQ(tr.trie()->n_entries, 1u);
	EXPECT_EQ(tr.lookup(pfx(192, 168, 3, 3, 32)), 1);
	EXPECT_EQ(tr.update(pfx(192, 168, 0, 0, 16), 2, BPF_EXIST), 0);
	EXPECT_EQ(tr.lookup(pfx(192, 168, 3, 3, 32)), 2);
	EXPECT_EQ(tr.update(pfx(10, 0, 0, 0, 8), 3), 0);
	EXPECT_EQ(tr.update(pfx(192, 168, 0, 0, 16), 4, BPF_EXIST), -ENOSPC);
	EXPECT_EQ(tr.update(pfx(172, 16, 0, 0, 12), 5), -ENOSPC);
	EXPECT_EQ(tr.lookup(pfx(192, 168, 3, 3, 32)), 2);
	EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 33)), -EINVAL);
	EXPECT_EQ(tr.remove(pfx(10, 0, 0, 0, 8)), 0);
	EXPECT_EQ(tr.update(pfx(192, 168, 0, 0, 16), 4, BPF_EXIST), 0);
	EXPECT_EQ(tr.trie()->n_entries, 1u);
}

// Longer keys compare in 32-, 16- and 8-bit steps: prefixes that part in
// each of them, in a trie of 7-byte prefixes.
OVTEST(bpf_lpm_trie, keys_that_are_not_a_multiple_of_four)
{
	struct key7 {
		u32 prefixlen;
		u8 data[7];
	};
	bpftest::map_fd fd(BPF_MAP_TYPE_LPM_TRIE, 4, 8, BPF_F_NO_PREALLOC, 11);
	ASSERT_TRUE(fd.fd >= 0);
	struct bpf_map *map = fd.map();
	static const key7 stored[] = {
		{56, {1, 2, 3, 4, 5, 6, 7}},	{48, {1, 2, 3, 4, 5, 6, 0}}, {40, {1, 2, 3, 4, 5, 0, 0}},
		{36, {1, 2, 3, 4, 0x50, 0, 0}}, {20, {1, 2, 3, 4, 5, 6, 7}},
	};
	for (u32 i = 0; i < ARRAY_SIZE(stored); i++) {
		u32 v = i;
		ASSERT_EQ(map->ops->map_update_elem(map, const_cast<key7 *>(&stored[i]), &v, BPF_ANY), 0);
	}
	static const struct {
		key7 k;
		int want;
	} rows[] = {
		{{56, {1, 2, 3, 4, 5, 6, 7}}, 0},    {{56, {1, 2, 3, 4, 5, 6, 8}}, 1},
		{{56, {1, 2, 3, 4, 5, 7, 8}}, 2},    {{56, {1, 2, 3, 4, 0x51, 7, 8}}, 3},
		{{56, {1, 2, 3, 4, 0x60, 7, 8}}, 4}, {{56, {1, 2, 0x3f, 0, 0, 0, 0}}, -1},
	};
	for (const auto &row : rows) {
		auto *v = static_cast<u32 *>(map->ops->map_lookup_elem(map, const_cast<key7 *>(&row.k)));
		EXPECT_EQ(v ? int(*v) : -1, row.want);
	}
}
