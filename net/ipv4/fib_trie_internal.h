// What the routing tries' lookups and changes (fib_trie.cpp) and their
// nodes (fib_trie_node.cpp) share.
#pragma once

#include "fib_internal.h"

__BEGIN_DECLS
// The caches of route aliases and of the tries' leaves (fib_trie.cpp).
extern struct kmem_cache *fn_alias_kmem;
extern struct kmem_cache *trie_leaf_kmem;

// fib_trie_node.cpp: nodes, child slots and suffixes, and resizing.
void node_free(struct key_vector *n);
void alias_free_mem_rcu(struct fib_alias *fa);
struct key_vector *leaf_new(t_key key, struct fib_alias *fa);
struct key_vector *tnode_new(t_key key, int pos, int bits);
void put_child(struct key_vector *tn, u32 i, struct key_vector *n);
void put_child_root(struct key_vector *tp, t_key key, struct key_vector *n);
void node_push_suffix(struct key_vector *tn, u8 slen);
u8 update_suffix(struct key_vector *tn);
void node_pull_suffix(struct key_vector *tn, u8 slen);
struct key_vector *resize(struct trie *t, struct key_vector *tn);
void trie_rebalance(struct trie *t, struct key_vector *tn);
__END_DECLS
