// The radix tree: node allocation with the per-CPU reserve, growing,
// insertion, lookup, deletion with node reclaim and root shrinking,
// replacement, tags, and the node cache shared with the XArray.
#include <ovrin/cpuhotplug.h>
#include <ovrin/init.h>
#include <ovrin/string.h>

#include "radix-tree_internal.h"

using namespace rt_internal;

struct kmem_cache *radix_tree_node_cachep;

namespace {

// The per-CPU node reserve (one CPU): a stack linked through parent.
struct radix_tree_preload {
	unsigned nr;
	struct radix_tree_node *nodes;
};
radix_tree_preload radix_tree_preloads;

int __radix_tree_preload(gfp_t gfp_mask, unsigned nr)
{
	// Nodes in the reserve are not charged to whoever preloaded them.
	gfp_mask &= ~__GFP_ACCOUNT;
	while (radix_tree_preloads.nr < nr) {
		auto *node = static_cast<struct radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask));
		if (!node)
			return -ENOMEM;
		node->parent = radix_tree_preloads.nodes;
		radix_tree_preloads.nodes = node;
		radix_tree_preloads.nr++;
	}
	return 0;
}

// Moves a lone slot-0 entry of the root up into the head, repeatedly.
bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *head = root->xa_head;
		if (!radix_tree_is_internal_node(head))
			break;
		struct radix_tree_node *node = entry_to_node(head);
		if (node->count != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		// An IDR keeps ID 0 in a leaf, never in the head.
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = nullptr;
		WRITE_ONCE(root->xa_head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		// A reader still on the old root must not take the moved
		// entry for the one at its own index.
		if (!radix_tree_is_internal_node(child))
			node->slots[0] = RADIX_TREE_RETRY;

		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Frees node and its ancestors while they are empty; shrinks the root.
bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		if (node->count) {
			if (node_to_entry(node) == root->xa_head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		struct radix_tree_node *parent = node->parent;
		if (parent) {
			WRITE_ONCE(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			// The tags of an emptied tree go too; an IDR's free
			// tag stays (every ID is free again).
			if (!is_idr(root))
				root_tag_clear_all(root);
			WRITE_ONCE(root->xa_head, nullptr);
		}

		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);

	return deleted;
}

int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			void ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = unsigned(error);
		child = static_cast<struct radix_tree_node *>(root->xa_head);
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child) {
				// Do not leave the empty nodes of a half-built
				// path behind.
				if (node)
					delete_node(root, node);
				return -ENOMEM;
			}
			WRITE_ONCE(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

} // namespace

namespace {

void replace_slot(void **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count = u8(node->count + count);
		node->nr_values = u8(node->nr_values + values);
	}
	WRITE_ONCE(*slot, item);
}

bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

// How the node's count changes when slot goes from old to item.  In an IDR
// an allocated slot counts as used whatever it holds.
int calculate_count(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item, void *old)
{
	if (is_idr(root)) {
		unsigned offset = node ? get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);
		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<struct radix_tree_node *>(arg);
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

} // namespace

namespace rt_internal {

unsigned radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep, unsigned long index)
{
	unsigned offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	*nodep = static_cast<struct radix_tree_node *>(READ_ONCE(parent->slots[offset]));
	return offset;
}

// Returns the shift a new root above the current one would have.
unsigned radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
			      unsigned long *maxindex)
{
	struct radix_tree_node *node = static_cast<struct radix_tree_node *>(READ_ONCE(root->xa_head));

	*nodep = node;
	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift, unsigned int offset,
					      unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret;

	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt()) {
		// Cannot sleep: try the cache quietly, then the reserve a
		// preload filled for exactly this.
		ret = static_cast<struct radix_tree_node *>(
			kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN));
		if (!ret && radix_tree_preloads.nr) {
			ret = radix_tree_preloads.nodes;
			radix_tree_preloads.nodes = ret->parent;
			radix_tree_preloads.nr--;
		}
	} else {
		ret = static_cast<struct radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask));
	}
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = u8(shift);
		ret->offset = u8(offset);
		ret->count = u8(count);
		ret->nr_values = u8(nr_values);
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

// Grows the tree until it covers index; returns the shift the path from
// the new head needs, or -ENOMEM.
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	void *entry = root->xa_head;
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		if (radix_tree_is_internal_node(entry))
			entry_to_node(entry)->parent = node;
		else if (xa_is_value(entry))
			node->nr_values = 1;
		node->slots[0] = entry;
		entry = node_to_entry(node);
		WRITE_ONCE(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return int(maxshift + RADIX_TREE_MAP_SHIFT);
}

bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

} // namespace rt_internal

extern "C" void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, rcu_head);

	// Back to the cache in its constructed state.
	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

extern "C" int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

extern "C" int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	return 0;
}

extern "C" void idr_preload(gfp_t gfp_mask)
{
	__radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

extern "C" int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void **slot;

	BUG_ON(radix_tree_is_internal_node(item));

	int error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	if (*slot)
		return -EEXIST;
	WRITE_ONCE(*slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		unsigned offset = get_slot_offset(node, slot);
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

extern "C" void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
				     struct radix_tree_node **nodep, void ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = const_cast<void **>(&root->xa_head);
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

extern "C" void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

extern "C" void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

extern "C" void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot,
				     void *item)
{
	void *old = *slot;
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Without a node nobody would fix the counts: only slots whose
	// emptiness and value-ness stay the same may be replaced that way.
	WARN_ON_ONCE(!node && (slot != &root->xa_head) && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

extern "C" void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

extern "C" void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
					void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

extern "C" void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	// A tag on nothing would survive as a stray summary bit.
	BUG_ON(!node);

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

extern "C" void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent = nullptr;
	unsigned long maxindex;
	unsigned offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

extern "C" void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					  unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, unsigned(iter_offset(iter)));
}

extern "C" int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

extern "C" int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

extern "C" void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;
	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

extern "C" void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

extern "C" int radix_tree_cpu_dead(unsigned int)
{
	// Free the departed CPU's reserve.
	while (radix_tree_preloads.nr) {
		struct radix_tree_node *node = radix_tree_preloads.nodes;
		radix_tree_preloads.nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		radix_tree_preloads.nr--;
	}
	return 0;
}

extern "C" void __init radix_tree_init(void)
{
	static_assert(sizeof(struct radix_tree_node) == 300, "node cache object size");
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	int ret = cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	WARN_ON(ret < 0);
}
