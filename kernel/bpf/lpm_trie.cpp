// Longest-prefix-match tries: bit-string prefixes (network prefixes, most
// often) mapped to values, in a binary path-compressed tree.  Every node
// holds a prefix and its length; where two prefixes part, a node without
// a value (intermediate) holds their common prefix and both of them.
// Lookups walk without locks; updates and deletes take the trie's lock
// and free what they unlink after a grace period.
#include <ovrin/bitops.h>
#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

#include "lpm_trie.h"

namespace {

constexpr u32 trie_create_flags =
	BPF_F_NO_PREALLOC | BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY | BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG;
constexpr u32 min_prefix_bytes = 1, max_prefix_bytes = 256;
constexpr u32 key_header = offsetof(struct bpf_lpm_trie_key, data);
constexpr u32 max_value_size = (4u << 20) - 256 - u32(sizeof(struct lpm_trie_node));

struct lpm_trie *trie_of(struct bpf_map *map)
{
	return container_of(map, struct lpm_trie, map);
}

// One processor: ordering against the compiler is all a reader needs.
void publish(struct lpm_trie_node **slot, struct lpm_trie_node *node)
{
	barrier();
	WRITE_ONCE(*slot, node);
}

struct lpm_trie_node *load(struct lpm_trie_node *const *slot)
{
	return READ_ONCE(*slot);
}

// The byte swap in four instructions, without a library call.
__always_inline u32 swap_word(u32 x)
{
	u32 t = x ^ ((x >> 16) | (x << 16));
	t &= ~0x00ff0000u;
	x = (x >> 8) | (x << 24);
	return x ^ (t >> 8);
}

// Values start on an 8-byte boundary after the prefix: programs load
// them whole, and this processor takes no unaligned words.
inline u32 value_offset(const struct lpm_trie *trie)
{
	return (trie->data_size + 7) & ~7u;
}

inline u32 extract_bit(const u8 *data, u32 index)
{
	return (data[index / 8] >> (7 - index % 8)) & 1;
}

// Leading bits the node's prefix and the key share, at most the shorter
// of their lengths.
u32 longest_prefix_match(const struct lpm_trie *trie, const struct lpm_trie_node *node,
			 const struct bpf_lpm_trie_key *key)
{
	u32 limit = node->prefixlen < key->prefixlen ? node->prefixlen : key->prefixlen;
	u32 prefixlen = 0, i = 0;
	// Node prefixes are 8-aligned; keys mostly sit on the stack, aligned
	// too: then whole words, swapped once.
	bool aligned = !(reinterpret_cast<uintptr_t>(key->data) & 3);
	for (; i + 4 <= trie->data_size; i += 4) {
		u32 diff;
		if (likely(aligned))
			diff = swap_word(*reinterpret_cast<const u32 *>(&node->data[i]) ^
					 *reinterpret_cast<const u32 *>(&key->data[i]));
		else
			diff = get_unaligned_be32(&node->data[i]) ^ get_unaligned_be32(&key->data[i]);
		prefixlen += 32 - fls(diff);
		if (prefixlen >= limit)
			return limit;
		if (diff)
			return prefixlen;
	}
	if (i + 2 <= trie->data_size) {
		u32 diff = u32(get_unaligned_be16(&node->data[i]) ^ get_unaligned_be16(&key->data[i]));
		prefixlen += 16 - fls(diff);
		if (prefixlen >= limit)
			return limit;
		if (diff)
			return prefixlen;
		i += 2;
	}
	if (i < trie->data_size) {
		u32 diff = u32(node->data[i] ^ key->data[i]);
		prefixlen += 8 - fls(diff);
		if (prefixlen >= limit)
			return limit;
	}
	return prefixlen;
}

// The walk of lookup for 4-byte prefixes (IPv4), the common case: the
// key's word swapped once, each node's compared whole.
__always_inline struct lpm_trie_node *lookup_word(struct lpm_trie *trie, const struct bpf_lpm_trie_key *key)
{
	u32 raw_key = likely(!(reinterpret_cast<uintptr_t>(key->data) & 3)) ? *reinterpret_cast<const u32 *>(key->data)
									    : swap_word(get_unaligned_be32(key->data));
	u32 key_bits = swap_word(raw_key), key_len = key->prefixlen;
	struct lpm_trie_node *found = nullptr;
	for (struct lpm_trie_node *node = load(&trie->root); node;) {
		u32 plen = node->prefixlen;
		// The node's whole prefix must be the key's.
		u32 same = 32 - u32(fls(swap_word(*reinterpret_cast<const u32 *>(node->data) ^ raw_key)));
		if (same < plen || plen > key_len)
			break;
		if (!(node->flags & LPM_TREE_NODE_FLAG_IM))
			found = node;
		if (plen == 32)
			break;
		node = load(&node->child[(key_bits >> (31 - plen)) & 1]);
	}
	return found;
}

void *trie_lookup_elem(struct bpf_map *map, void *_key)
{
	struct lpm_trie *trie = trie_of(map);
	auto *key = static_cast<const struct bpf_lpm_trie_key *>(_key);
	if (key->prefixlen > trie->max_prefixlen)
		return nullptr;
	struct lpm_trie_node *found = nullptr;
	if (trie->data_size == 4) {
		found = lookup_word(trie, key);
		return found ? found->data + value_offset(trie) : nullptr;
	}
	for (struct lpm_trie_node *node = load(&trie->root); node;) {
		u32 matchlen = longest_prefix_match(trie, node, key);
		if (matchlen == trie->max_prefixlen) {
			found = node;
			break;
		}
		if (matchlen < node->prefixlen)
			break;
		if (!(node->flags & LPM_TREE_NODE_FLAG_IM))
			found = node;
		node = load(&node->child[extract_bit(key->data, node->prefixlen)]);
	}
	return found ? found->data + value_offset(trie) : nullptr;
}

struct lpm_trie_node *lpm_trie_node_alloc(const struct lpm_trie *trie, const void *value)
{
	size_t size =
		sizeof(struct lpm_trie_node) + (value ? value_offset(trie) + trie->map.value_size : trie->data_size);
	auto *node = static_cast<struct lpm_trie_node *>(kmalloc(size, GFP_ATOMIC | __GFP_NOWARN));
	if (!node)
		return nullptr;
	node->child[0] = node->child[1] = nullptr;
	node->flags = 0;
	if (value)
		memcpy(node->data + value_offset(trie), value, trie->map.value_size);
	return node;
}

int trie_update_elem(struct bpf_map *map, void *_key, void *value, u64 flags)
{
	struct lpm_trie *trie = trie_of(map);
	auto *key = static_cast<const struct bpf_lpm_trie_key *>(_key);
	if (unlikely(flags > BPF_EXIST) || key->prefixlen > trie->max_prefixlen)
		return -EINVAL;

	ovrin::spin_lock_irqsave_guard guard(trie->lock);
	// Full is full, even for a value that would only replace another.
	if (trie->n_entries == trie->map.max_entries)
		return -ENOSPC;
	struct lpm_trie_node *new_node = lpm_trie_node_alloc(trie, value);
	if (!new_node)
		return -ENOMEM;
	trie->n_entries++;
	new_node->prefixlen = key->prefixlen;
	memcpy(new_node->data, key->data, trie->data_size);

	struct lpm_trie_node **slot = &trie->root, *node;
	u32 matchlen = 0;
	while ((node = *slot)) {
		matchlen = longest_prefix_match(trie, node, key);
		if (node->prefixlen != matchlen || node->prefixlen == key->prefixlen ||
		    node->prefixlen == trie->max_prefixlen)
			break;
		slot = &node->child[extract_bit(key->data, node->prefixlen)];
	}

	int err = 0;
	struct lpm_trie_node *im_node;
	if (!node) {
		if (flags == BPF_EXIST) {
			err = -ENOENT;
			goto fail;
		}
		publish(slot, new_node);
		return 0;
	}
	if (node->prefixlen == matchlen) {
		// The same prefix: the new node takes the old one's place.
		if (!(node->flags & LPM_TREE_NODE_FLAG_IM)) {
			if (flags == BPF_NOEXIST) {
				err = -EEXIST;
				goto fail;
			}
			trie->n_entries--;
		} else if (flags == BPF_EXIST) {
			err = -ENOENT;
			goto fail;
		}
		new_node->child[0] = node->child[0];
		new_node->child[1] = node->child[1];
		publish(slot, new_node);
		kfree_rcu(node, rcu);
		return 0;
	}
	if (flags == BPF_EXIST) {
		err = -ENOENT;
		goto fail;
	}
	if (matchlen == key->prefixlen) {
		// The key's prefix contains the node's: it becomes its parent.
		new_node->child[extract_bit(node->data, matchlen)] = node;
		publish(slot, new_node);
		return 0;
	}
	im_node = lpm_trie_node_alloc(trie, nullptr);
	if (!im_node) {
		err = -ENOMEM;
		goto fail;
	}
	im_node->prefixlen = matchlen;
	im_node->flags |= LPM_TREE_NODE_FLAG_IM;
	memcpy(im_node->data, node->data, trie->data_size);
	if (extract_bit(key->data, matchlen)) {
		im_node->child[0] = node;
		im_node->child[1] = new_node;
	} else {
		im_node->child[0] = new_node;
		im_node->child[1] = node;
	}
	publish(slot, im_node);
	return 0;
fail:
	trie->n_entries--;
	kfree(new_node);
	return err;
}

int trie_delete_elem(struct bpf_map *map, void *_key)
{
	struct lpm_trie *trie = trie_of(map);
	auto *key = static_cast<const struct bpf_lpm_trie_key *>(_key);
	if (key->prefixlen > trie->max_prefixlen)
		return -EINVAL;

	ovrin::spin_lock_irqsave_guard guard(trie->lock);
	struct lpm_trie_node **trim = &trie->root, **trim2 = trim;
	struct lpm_trie_node *parent = nullptr, *node;
	u32 matchlen = 0;
	while ((node = *trim)) {
		matchlen = longest_prefix_match(trie, node, key);
		if (node->prefixlen != matchlen || node->prefixlen == key->prefixlen)
			break;
		parent = node;
		trim2 = trim;
		trim = &node->child[extract_bit(key->data, node->prefixlen)];
	}
	if (!node || node->prefixlen != key->prefixlen || node->prefixlen != matchlen ||
	    (node->flags & LPM_TREE_NODE_FLAG_IM))
		return -ENOENT;
	trie->n_entries--;

	if (node->child[0] && node->child[1]) {
		// Still needed where its two subtrees part.
		node->flags |= LPM_TREE_NODE_FLAG_IM;
		return 0;
	}
	if (parent && (parent->flags & LPM_TREE_NODE_FLAG_IM) && !node->child[0] && !node->child[1]) {
		// The parent was there only for this node and its sibling.
		publish(trim2, parent->child[node == parent->child[0] ? 1 : 0]);
		kfree_rcu(parent, rcu);
		kfree_rcu(node, rcu);
		return 0;
	}
	publish(trim, node->child[0] ? node->child[0] : node->child[1]);
	kfree_rcu(node, rcu);
	return 0;
}

// The leftmost value node under node: more specific prefixes first.
struct lpm_trie_node *leftmost_value(struct lpm_trie_node *node)
{
	struct lpm_trie_node *found = nullptr;
	while (node) {
		if (node->flags & LPM_TREE_NODE_FLAG_IM) {
			node = node->child[0];
			continue;
		}
		found = node;
		node = node->child[0] ? node->child[0] : node->child[1];
	}
	return found;
}

// Post-order: every prefix after the more specific ones it contains.
int trie_get_next_key(struct bpf_map *map, void *_key, void *_next_key)
{
	struct lpm_trie *trie = trie_of(map);
	auto *key = static_cast<const struct bpf_lpm_trie_key *>(_key);
	auto *next_key = static_cast<struct bpf_lpm_trie_key *>(_next_key);
	struct lpm_trie_node *search_root = load(&trie->root);
	if (!search_root)
		return -ENOENT;

	struct lpm_trie_node *next = nullptr;
	if (key && key->prefixlen <= trie->max_prefixlen) {
		u32 depth = trie->max_prefixlen + 1;
		auto **stack = static_cast<struct lpm_trie_node **>(
			kmalloc_array(depth, sizeof(struct lpm_trie_node *), GFP_ATOMIC | __GFP_NOWARN));
		if (!stack)
			return -ENOMEM;
		u32 n = 0;
		struct lpm_trie_node *node = search_root;
		while (node) {
			stack[n++] = node;
			u32 matchlen = longest_prefix_match(trie, node, key);
			if (node->prefixlen != matchlen || node->prefixlen == key->prefixlen)
				break;
			node = load(&node->child[extract_bit(key->data, node->prefixlen)]);
		}
		node = n ? stack[n - 1] : nullptr;
		if (!node || node->prefixlen != key->prefixlen || (node->flags & LPM_TREE_NODE_FLAG_IM) ||
		    longest_prefix_match(trie, node, key) != key->prefixlen) {
			next = leftmost_value(search_root);
		} else {
			for (u32 i = n - 1; i > 0; i--) {
				struct lpm_trie_node *parent = stack[i - 1];
				struct lpm_trie_node *right = load(&parent->child[1]);
				if (load(&parent->child[0]) == stack[i] && right) {
					next = leftmost_value(right);
					break;
				}
				if (!(parent->flags & LPM_TREE_NODE_FLAG_IM)) {
					next = parent;
					break;
				}
			}
			if (!next) {
				kfree(stack);
				return -ENOENT;
			}
		}
		kfree(stack);
	} else {
		next = leftmost_value(search_root);
	}
	if (!next)
		return -ENOENT;
	next_key->prefixlen = next->prefixlen;
	memcpy(next_key->data, next->data, trie->data_size);
	return 0;
}

struct bpf_map *trie_alloc(union bpf_attr *attr)
{
	if (!bpf_capable())
		return static_cast<struct bpf_map *>(ERR_PTR(-EPERM));
	if (attr->max_entries == 0 || !(attr->map_flags & BPF_F_NO_PREALLOC) ||
	    (attr->map_flags & ~trie_create_flags) ||
	    ((attr->map_flags & BPF_F_RDONLY_PROG) && (attr->map_flags & BPF_F_WRONLY_PROG)) ||
	    attr->key_size < key_header + min_prefix_bytes || attr->key_size > key_header + max_prefix_bytes ||
	    attr->value_size < 1 || attr->value_size > max_value_size)
		return static_cast<struct bpf_map *>(ERR_PTR(-EINVAL));

	auto *trie = static_cast<struct lpm_trie *>(kzalloc(sizeof(struct lpm_trie), GFP_USER | __GFP_NOWARN));
	if (!trie)
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	bpf_map_init_from_attr(&trie->map, attr);
	trie->data_size = attr->key_size - key_header;
	trie->max_prefixlen = trie->data_size * 8;
	spin_lock_init(&trie->lock);
	u64 cost = sizeof(struct lpm_trie) +
		   u64(attr->max_entries) * (sizeof(struct lpm_trie_node) + attr->value_size + trie->data_size);
	int err = bpf_map_charge_init(&trie->map.memory, cost);
	if (err) {
		kfree(trie);
		return static_cast<struct bpf_map *>(ERR_PTR(err));
	}
	return &trie->map;
}

// Nothing can reach the trie any more: free it leaf by leaf.
void trie_free(struct bpf_map *map)
{
	struct lpm_trie *trie = trie_of(map);
	for (;;) {
		struct lpm_trie_node **slot = &trie->root, *node = *slot;
		if (!node)
			break;
		for (;;) {
			if (node->child[0]) {
				slot = &node->child[0];
			} else if (node->child[1]) {
				slot = &node->child[1];
			} else {
				kfree(node);
				*slot = nullptr;
				break;
			}
			node = *slot;
		}
	}
	kfree(trie);
}

int trie_check_btf(const struct bpf_map *, const struct btf *, const void *key_type, const void *)
{
	return btf_type_kind(static_cast<const struct btf_type *>(key_type)) == BTF_KIND_STRUCT ? 0 : -EINVAL;
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int trie_btf_id;

} // namespace

extern "C" constinit const struct bpf_map_ops trie_map_ops = {
	.map_alloc = trie_alloc,
	.map_free = trie_free,
	.map_get_next_key = trie_get_next_key,
	.map_lookup_elem = trie_lookup_elem,
	.map_update_elem = trie_update_elem,
	.map_delete_elem = trie_delete_elem,
	.map_check_btf = trie_check_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "lpm_trie",
	.map_btf_id = &trie_btf_id,
};
