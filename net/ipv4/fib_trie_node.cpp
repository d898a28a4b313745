// The routing tries' nodes: leaves and internal nodes made and freed
// through RCU, child slots and the longest suffixes below them, and the
// resizing that keeps each node's width fitted to its children (inflate,
// halve, collapse) after a change.
#include "fib_internal.h"

#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/net.h>
#include <ovrin/netdevice.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/trace_fib.h>
#include <ovrin/string.h>
#include <ovrin/byteorder.h>
#include <ovrin/skbuff.h>
#include <ovrin/route.h>
#include <ovrin/rculist.h>
#include <ovrin/vmalloc.h>

#include "fib_trie_internal.h"

namespace {

// Resize: at most this many inflates or halves of one node per call; the
// node right below the root inflates at 30% use and halves below 15%,
// every other one at 50% and 25%.
constexpr int MAX_WORK = 10;

constexpr u32 inflate_threshold_root = 30;

constexpr u32 inflate_threshold = 50;

constexpr u32 halve_threshold_root = 15;

constexpr u32 halve_threshold = 25;

// Bytes of replaced nodes handed to RCU since the writer last waited for
// a grace period (under the routing-netlink lock).
constinit size_t tnode_free_size;

void leaf_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(trie_leaf_kmem, container_of(head, struct key_vector, rcu));
}

void alias_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(fn_alias_kmem, container_of(head, struct fib_alias, rcu));
}

// What a node counts for against "fib_sync_mem": 28 bytes and a slot
// per child (a leaf has one slot).
inline size_t tnode_size(const struct key_vector *n)
{
	return 28 + (sizeof(struct key_vector *) << n->bits) + (n->bits ? 0 : sizeof(struct key_vector *));
}

void tnode_free_rcu(struct rcu_head *head)
{
	kvfree(container_of(head, struct key_vector, rcu));
}

// Whether n is a child of tn that uses every bit down to tn's pos.
inline bool tnode_full(const struct key_vector *tn, const struct key_vector *n)
{
	return n && (n->pos + n->bits == tn->pos) && is_tnode(n);
}

// Replaced nodes are chained through their RCU heads until the new node
// is in place.
inline void tnode_free_init(struct key_vector *tn)
{
	tn->rcu.next = nullptr;
}

inline void tnode_free_append(struct key_vector *tn, struct key_vector *n)
{
	n->rcu.next = tn->rcu.next;
	tn->rcu.next = &n->rcu;
}

// Hands tn and its chain to RCU; past "fib_sync_mem" bytes the writer
// waits a grace period so that deferred frees cannot pile up.
void tnode_free(struct key_vector *tn)
{
	struct rcu_head *head = &tn->rcu;
	while (head) {
		struct key_vector *n = container_of(head, struct key_vector, rcu);
		head = head->next;
		tnode_free_size += tnode_size(n);
		node_free(n);
	}
	if (tnode_free_size >= READ_ONCE(sysctl_fib_sync_mem)) {
		tnode_free_size = 0;
		synchronize_rcu();
	}
}

// Frees a node and its chain that readers never saw.
void tnode_free_unpublished(struct key_vector *tn)
{
	struct rcu_head *head = &tn->rcu;
	while (head) {
		struct key_vector *n = container_of(head, struct key_vector, rcu);
		head = head->next;
		kvfree(n);
	}
}

// Points every child of tn back at tn, and the children of the nodes
// made for tn (which already point at it) at those.
void update_children(struct key_vector *tn)
{
	for (u32 i = child_length(tn); i;) {
		struct key_vector *inode = get_child(tn, --i);
		if (!inode)
			continue;
		if (inode->parent == tn)
			update_children(inode);
		else
			inode->parent = tn;
	}
}

// Puts tn in oldtnode's place, frees oldtnode and what it chained, and
// resizes the full children tn was given.  The parent.
struct key_vector *replace(struct trie *t, struct key_vector *oldtnode, struct key_vector *tn)
{
	struct key_vector *tp = oldtnode->parent;
	tn->parent = tp;
	tnode_free_init(tn);
	put_child_root(tp, tn->key, tn);
	update_children(tn);
	tnode_free(oldtnode);
	for (u32 i = child_length(tn); i;) {
		struct key_vector *inode = get_child(tn, --i);
		if (tnode_full(tn, inode))
			resize(t, inode);
	}
	return tp;
}

// One bit more below oldtnode: full children are split (or dissolved when
// they have one bit).  The parent, or null without memory (oldtnode
// stays).
struct key_vector *inflate(struct trie *t, struct key_vector *oldtnode)
{
	struct key_vector *tn = tnode_new(oldtnode->key, oldtnode->pos - 1, oldtnode->bits + 1);
	if (!tn)
		return nullptr;
	tnode_free_init(oldtnode);
	const t_key m = 1U << tn->pos;
	for (u32 i = child_length(oldtnode); i;) {
		struct key_vector *inode = get_child(oldtnode, --i);
		if (!inode)
			continue;
		if (!tnode_full(oldtnode, inode)) {
			put_child(tn, get_index(inode->key, tn), inode);
			continue;
		}
		tnode_free_append(oldtnode, inode);
		if (inode->bits == 1) {
			put_child(tn, 2 * i + 1, get_child(inode, 1));
			put_child(tn, 2 * i, get_child(inode, 0));
			continue;
		}
		struct key_vector *node1 = tnode_new(inode->key | m, inode->pos, inode->bits - 1);
		if (!node1)
			goto nomem;
		tnode_free_append(tn, node1);
		struct key_vector *node0 = tnode_new(inode->key, inode->pos, inode->bits - 1);
		if (!node0)
			goto nomem;
		tnode_free_append(tn, node0);
		const u32 half = child_length(inode) / 2;
		for (u32 j = half; j;) {
			--j;
			put_child(node1, j, get_child(inode, half + j));
			put_child(node0, j, get_child(inode, j));
		}
		node1->parent = tn;
		node0->parent = tn;
		put_child(tn, 2 * i + 1, node1);
		put_child(tn, 2 * i, node0);
	}
	return replace(t, oldtnode, tn);
nomem:
	tnode_free_unpublished(tn);
	return nullptr;
}

// One bit less below oldtnode: pairs of occupied slots go under a new
// one-bit node.  The parent, or null without memory (oldtnode stays).
struct key_vector *halve(struct trie *t, struct key_vector *oldtnode)
{
	struct key_vector *tn = tnode_new(oldtnode->key, oldtnode->pos + 1, oldtnode->bits - 1);
	if (!tn)
		return nullptr;
	tnode_free_init(oldtnode);
	for (u32 i = child_length(oldtnode); i;) {
		struct key_vector *node1 = get_child(oldtnode, --i);
		struct key_vector *node0 = get_child(oldtnode, --i);
		if (!node1 || !node0) {
			put_child(tn, i / 2, node1 ? node1 : node0);
			continue;
		}
		struct key_vector *inode = tnode_new(node0->key, oldtnode->pos, 1);
		if (!inode) {
			tnode_free_unpublished(tn);
			return nullptr;
		}
		tnode_free_append(tn, inode);
		put_child(inode, 1, node1);
		put_child(inode, 0, node0);
		inode->parent = tn;
		put_child(tn, i / 2, inode);
	}
	return replace(t, oldtnode, tn);
}

// Gives tn's place to its only child (or to nothing).  The parent.
struct key_vector *collapse(struct key_vector *tn)
{
	struct key_vector *n = nullptr;
	for (u32 i = child_length(tn); !n && i;)
		n = get_child(tn, --i);
	struct key_vector *tp = tn->parent;
	put_child_root(tp, tn->key, n);
	if (n)
		n->parent = tp;
	node_free(tn);
	return tp;
}

bool should_inflate(const struct key_vector *tp, const struct key_vector *tn)
{
	u32 used = child_length(tn);
	u32 threshold = used * (is_trie(tp) ? inflate_threshold_root : inflate_threshold);
	used -= tn->empty_children;
	used += tn->full_children;
	return used > 1 && tn->pos && 50 * used >= threshold;
}

bool should_halve(const struct key_vector *tp, const struct key_vector *tn)
{
	u32 used = child_length(tn);
	u32 threshold = used * (is_trie(tp) ? halve_threshold_root : halve_threshold);
	used -= tn->empty_children;
	return used > 1 && tn->bits > 1 && 100 * used < threshold;
}

bool should_collapse(const struct key_vector *tn)
{
	return child_length(tn) - tn->empty_children < 2;
}

} // namespace

void node_free(struct key_vector *n)
{
	if (is_leaf(n))
		call_rcu(&n->rcu, leaf_free_rcu);
	else
		call_rcu(&n->rcu, tnode_free_rcu);
}

void alias_free_mem_rcu(struct fib_alias *fa)
{
	call_rcu(&fa->rcu, alias_free_rcu);
}

struct key_vector *leaf_new(t_key key, struct fib_alias *fa)
{
	auto *l = static_cast<struct key_vector *>(kmem_cache_alloc(trie_leaf_kmem, GFP_KERNEL));
	if (!l)
		return nullptr;
	memset(l, 0, sizeof *l);
	l->key = key;
	l->slen = fa->fa_slen;
	INIT_HLIST_HEAD(&l->leaf);
	hlist_add_head(&fa->fa_list, &l->leaf);
	return l;
}

struct key_vector *tnode_new(t_key key, int pos, int bits)
{
	if (bits < 1 || bits > 29)
		return nullptr;
	size_t size = sizeof(struct key_vector) + (sizeof(struct key_vector *) << bits);
	// Up to a page from the general allocator, wider nodes from vmalloc.
	auto *tn = static_cast<struct key_vector *>(size <= PAGE_SIZE ? kzalloc(size, GFP_KERNEL) : vzalloc(size));
	if (!tn)
		return nullptr;
	tn->key = pos + bits >= 32 ? 0 : key & ~((1U << (pos + bits)) - 1);
	tn->pos = u8(pos);
	tn->bits = u8(bits);
	tn->slen = u8(pos);
	tn->empty_children = 1U << bits;
	return tn;
}

void put_child(struct key_vector *tn, u32 i, struct key_vector *n)
{
	struct key_vector *chi = tn->tnode[i];
	if (!n && chi)
		tn->empty_children++;
	else if (n && !chi)
		tn->empty_children--;
	bool wasfull = tnode_full(tn, chi);
	bool isfull = tnode_full(tn, n);
	if (wasfull && !isfull)
		tn->full_children--;
	else if (!wasfull && isfull)
		tn->full_children++;
	if (n && tn->slen < n->slen)
		tn->slen = n->slen;
	barrier();
	WRITE_ONCE(tn->tnode[i], n);
}

void put_child_root(struct key_vector *tp, t_key key, struct key_vector *n)
{
	if (is_trie(tp)) {
		barrier();
		WRITE_ONCE(tp->tnode[0], n);
	} else {
		put_child(tp, get_index(key, tp), n);
	}
}

void node_push_suffix(struct key_vector *tn, u8 slen)
{
	while (tn->slen < slen) {
		tn->slen = slen;
		tn = tn->parent;
	}
}

// Recomputes tn's longest suffix from its children.  A child in slot i
// holds no suffix longer than pos + the trailing zeros of i, so once a
// suffix s is found only slots that are multiples of 2^(s - pos + 1) can
// beat it.
u8 update_suffix(struct key_vector *tn)
{
	u8 slen = tn->pos;
	u8 slen_max = u8(tn->pos + tn->bits - 1);
	if (tn->slen < slen_max)
		slen_max = tn->slen;
	u32 stride = 2;
	for (u32 i = 0; i < child_length(tn); i += stride) {
		struct key_vector *n = get_child(tn, i);
		if (!n || n->slen <= slen)
			continue;
		stride <<= (n->slen - slen);
		slen = n->slen;
		i &= ~(stride - 1);
		if (slen >= slen_max)
			break;
	}
	tn->slen = slen;
	return slen;
}

void node_pull_suffix(struct key_vector *tn, u8 slen)
{
	u8 node_slen = tn->slen;
	while (node_slen > tn->pos && node_slen > slen) {
		slen = update_suffix(tn);
		if (node_slen == slen)
			break;
		tn = tn->parent;
		node_slen = tn->slen;
	}
}

// After tn's children changed: widen it while it is well filled, narrow
// it while it is sparse, fold it into its parent when one child is left.
// The parent, to rebalance next.
struct key_vector *resize(struct trie *t, struct key_vector *tn)
{
	struct key_vector *tp = tn->parent;
	const u32 cindex = get_index(tn->key, tp);
	int max_work = MAX_WORK;

	while (should_inflate(tp, tn) && max_work) {
		tp = inflate(t, tn);
		if (!tp) {
			t->resize_node_skipped++;
			tp = tn->parent;
			break;
		}
		max_work--;
		tn = get_child(tp, cindex);
	}
	tp = tn->parent;
	if (max_work != MAX_WORK)
		return tp;

	while (should_halve(tp, tn) && max_work) {
		tp = halve(t, tn);
		if (!tp) {
			t->resize_node_skipped++;
			tp = tn->parent;
			break;
		}
		max_work--;
		tn = get_child(tp, cindex);
	}
	if (should_collapse(tn))
		return collapse(tn);
	return tn->parent;
}

void trie_rebalance(struct trie *t, struct key_vector *tn)
{
	while (!is_trie(tn))
		tn = resize(t, tn);
}
