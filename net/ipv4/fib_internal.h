// The FIB's own records: the trie's route aliases, and what its files
// share with one another but nobody else.
#pragma once

#include <ovrin/interrupt.h>
#include <ovrin/ip_fib.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>

// One route of one table for one prefix, in its leaf's list (ascending
// suffix length, then descending table id, TOS, ascending priority).
struct fib_alias {
	struct hlist_node fa_list;
	struct fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_state;
	u8 fa_slen;
	u32 tb_id;
	s16 fa_default;
	u8 offload : 1, trap : 1, unused : 6;
	struct rcu_head rcu;
};

#define FA_S_ACCESSED 0x01

// A trie node: a leaf (bits 0) holding the aliases of its key, or an
// internal node indexing 2^bits children by the key bits above pos.
using t_key = u32;

struct key_vector {
	t_key key;
	u8 pos;
	u8 bits;
	u8 slen;
	// Internal nodes: NULL slots, and children that use all the bits
	// down to this node's pos (candidates for a wider node).
	u32 empty_children;
	u32 full_children;
	struct key_vector *parent;
	// A leaf's aliases.
	struct hlist_head leaf;
	struct rcu_head rcu;
	struct key_vector *tnode[];
};

// The trie: a root vector (pos 32, one slot) in the table's data.
struct trie {
	alignas(struct key_vector) unsigned char storage[sizeof(struct key_vector) + sizeof(struct key_vector *)];
	// Inflates and halves given up for want of memory (writers only).
	unsigned int resize_node_skipped;
	// What lookups met, for fib_triestat: lookups, climbs back up,
	// aliases that answered or were passed over, empty slots hit.
	unsigned int gets;
	unsigned int backtrack;
	unsigned int semantic_match_passed;
	unsigned int semantic_match_miss;
	unsigned int null_node_hit;
	struct key_vector *root() { return reinterpret_cast<struct key_vector *>(storage); }
};

// Node tests and child indexing, shared by the trie and its reports.
inline bool is_trie(const struct key_vector *n)
{
	return n->pos >= 32;
}

inline bool is_leaf(const struct key_vector *n)
{
	return !n->bits && !is_trie(n);
}

inline bool is_tnode(const struct key_vector *n)
{
	return n->bits != 0;
}

inline u32 child_length(const struct key_vector *n)
{
	return (1U << n->bits) & ~1U;
}

// The index of key under n; above the child count when key does not
// belong under n.
inline u32 get_index(t_key key, const struct key_vector *n)
{
	u32 index = key ^ n->key;
	if (n->pos >= 32)
		return 0;
	return index >> n->pos;
}

inline u32 get_cindex(t_key key, const struct key_vector *n)
{
	return get_index(key, n);
}

inline bool index_fits(u32 index, const struct key_vector *n)
{
	return n->bits >= 32 || !(index >> n->bits);
}

inline struct trie *table_trie(const struct fib_table *tb)
{
	return reinterpret_cast<struct trie *>(tb->tb_data);
}

inline struct key_vector *get_child(const struct key_vector *n, u32 i)
{
	return READ_ONCE(n->tnode[i]);
}

__BEGIN_DECLS
// Guards the record hashes (taken with bottom halves off).
extern spinlock_t fib_info_lock;
// Records by device (paths), 256 buckets.
extern struct hlist_head fib_info_devhash[256];
extern unsigned int fib_info_hash_size;
extern unsigned int fib_info_cnt;
extern struct hlist_head *fib_info_laddrhash;

// The bucket of a device's paths.
struct hlist_head *fib_info_devhash_bucket(const struct net_device *dev);
// Reads RTA_VIA into the request's gateway: 0 or -EINVAL.
int fib_gw_via_attr(struct fib_config *cfg, struct nlattr *nla, struct netlink_ext_ack *extack);
// The form of a table's trie: leaves, internal nodes by index bits,
// empty slots, the deepest leaf (the top node at depth 1) and the resizes
// given up for want of memory.
struct fib_trie_shape {
	unsigned int leaves;
	unsigned int tnodes;
	unsigned int nodesizes[32];
	unsigned int null_pointers;
	unsigned int max_depth;
	unsigned int resize_node_skipped;
};
void fib_trie_shape(struct fib_table *tb, struct fib_trie_shape *shape);
// The first leaf whose key is at least key, in key order, or NULL.  *pos
// (a node, first the root vector) is where the walk stopped: the next
// call, with the leaf's key + 1, resumes there instead of at the top.
// Under RCU.
struct key_vector *leaf_walk_rcu(struct key_vector **pos, t_key key);
// Registers the device and address notifiers of the routes that follow
// addresses (start-up).
void fib_ifaddr_notifiers_register(void);
__END_DECLS

// Holds the record lock (bottom halves off) for a scope.
class [[nodiscard]] fib_info_lock_guard {
public:
	fib_info_lock_guard() { spin_lock_bh(&fib_info_lock); }
	~fib_info_lock_guard() { spin_unlock_bh(&fib_info_lock); }
	fib_info_lock_guard(const fib_info_lock_guard &) = delete;
	fib_info_lock_guard &operator=(const fib_info_lock_guard &) = delete;
};

// Unlinks n for readers that may still stand on it: its next stays.
inline void fib_hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}
