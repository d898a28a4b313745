// Internals shared by the radix tree's files: tag bitmaps, the root's
// flag bits, index arithmetic, and the node allocation and walk steps the
// iteration and the IDR's free-ID search reuse.
#pragma once

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/preempt.h>
#include <ovrin/radix-tree.h>
#include <ovrin/slab.h>

namespace rt_internal {

inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return reinterpret_cast<struct radix_tree_node *>((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

inline bool is_idr(const struct radix_tree_root *root)
{
	return root->xa_flags & ROOT_IS_IDR;
}

inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & 0x7ffff0U;
}

inline void tag_set(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__set_bit(offset, node->tags[tag]);
}

inline void tag_clear(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__clear_bit(offset, node->tags[tag]);
}

inline int tag_get(const struct radix_tree_node *node, unsigned int tag, int offset)
{
	return test_bit(offset, node->tags[tag]);
}

inline void root_tag_set(struct radix_tree_root *root, unsigned tag)
{
	root->xa_flags |= (gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

inline void root_tag_clear(struct radix_tree_root *root, unsigned tag)
{
	root->xa_flags &= ~(gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (gfp_t)((1U << ROOT_TAG_SHIFT) - 1);
}

inline int root_tag_get(const struct radix_tree_root *root, unsigned tag)
{
	return !!(root->xa_flags & (gfp_t)(1U << (tag + ROOT_TAG_SHIFT)));
}

inline unsigned root_tags_get(const struct radix_tree_root *root)
{
	return root->xa_flags >> ROOT_TAG_SHIFT;
}

inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	node->tags[tag][0] = node->tags[tag][1] = ~0UL;
}

inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return node->tags[tag][0] | node->tags[tag][1];
}

inline unsigned long radix_tree_find_next_bit(struct radix_tree_node *node, unsigned int tag, unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	return find_next_bit(node->tags[tag], RADIX_TREE_MAP_SIZE, offset);
}

inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

// The first index of slot offset of node, from an index inside node.
inline unsigned long next_index(unsigned long index, const struct radix_tree_node *node, unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}

inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void **slot)
{
	return unsigned(slot - parent->slots);
}

inline unsigned long iter_offset(const struct radix_tree_iter *iter)
{
	return iter->index & RADIX_TREE_MAP_MASK;
}

unsigned radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep, unsigned long index);
unsigned radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
			      unsigned long *maxindex);
struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift, unsigned int offset,
					      unsigned int count, unsigned int nr_values);
void radix_tree_node_free(struct radix_tree_node *node);
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift);
bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void **slot);

} // namespace rt_internal
