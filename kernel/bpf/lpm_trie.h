// The longest-prefix-match trie's nodes, for the trie and its tests.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

// The node has no value and exactly two children.
constexpr u32 LPM_TREE_NODE_FLAG_IM = 1;

struct lpm_trie_node {
	struct callback_head rcu;
	// Index 0 continues with a 0 bit after this prefix, index 1 with a 1.
	struct lpm_trie_node *child[2];
	u32 prefixlen;
	u32 flags;
	// The prefix, then (value nodes only) the value, 8-aligned.
	u8 data[] __aligned(8);
};

struct lpm_trie {
	struct bpf_map map;
	// Written under lock, with release order; read under RCU.
	struct lpm_trie_node *root;
	// Nodes that carry a value (guarded by lock).
	u32 n_entries;
	u32 max_prefixlen;
	u32 data_size;
	spinlock_t lock;
};
