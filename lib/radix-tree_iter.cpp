// Radix tree iteration: chunks of slots from an index (all, tagged or
// contiguous), gang lookups, deleting while iterating, the IDR's free-ID
// search, and freeing a detached subtree.
#include "radix-tree_internal.h"

using namespace rt_internal;

namespace {

void set_iter_tags(struct radix_tree_iter *iter, struct radix_tree_node *node, unsigned offset, unsigned tag)
{
	unsigned tag_long = offset / BITS_PER_LONG;
	unsigned tag_bit = offset % BITS_PER_LONG;

	if (!node) {
		iter->tags = 1;
		return;
	}

	iter->tags = node->tags[tag][tag_long] >> tag_bit;
	// The tags word covers at most 32 slots: the chunk ends there.
	if (tag_long < RADIX_TREE_TAG_LONGS - 1) {
		if (tag_bit)
			iter->tags |= node->tags[tag][tag_long + 1] << (BITS_PER_LONG - tag_bit);
		iter->next_index = iter->index + BITS_PER_LONG;
	}
}

} // namespace

extern "C" void **radix_tree_iter_resume(void **, struct radix_tree_iter *iter)
{
	iter->index++;
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

extern "C" void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
					unsigned flags)
{
	unsigned tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	// next_index 0 after a non-zero index: the walk passed the top of
	// the index space.
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		// A single entry at index 0, in the head.
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return const_cast<void **>(&root->xa_head);
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, int(offset)) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (READ_ONCE(node->slots[offset]))
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = static_cast<struct radix_tree_node *>(READ_ONCE(node->slots[offset]));
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;

	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, unsigned(offset), tag);

	return node->slots + offset;
}

extern "C" unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
					       unsigned long first_index, unsigned int max_items)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = READ_ONCE(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
						   unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = READ_ONCE(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
							unsigned long first_index, unsigned int max_items,
							unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

extern "C" void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

extern "C" void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = start > maxindex + 1 ? start : maxindex + 1;
	// maxindex + 1 wraps to 0 for a tree covering everything: then
	// nothing is free.
	if (start > max || (!radix_tree_tagged(root, IDR_FREE) && maxindex == ~0UL))
		return static_cast<void **>(ERR_PTR(-ENOSPC));

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return static_cast<void **>(ERR_PTR(error));
		shift = unsigned(error);
		child = static_cast<struct radix_tree_node *>(root->xa_head);
	}
	// ID 0 never lives in the head.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return static_cast<void **>(ERR_PTR(-ENOMEM));
			all_tag_set(child, IDR_FREE);
			WRITE_ONCE(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, int(offset))) {
			offset = unsigned(radix_tree_find_next_bit(node, IDR_FREE, offset + 1));
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return static_cast<void **>(ERR_PTR(-ENOSPC));
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1u;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = static_cast<struct radix_tree_node *>(READ_ONCE(node->slots[offset]));
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + (max < (start | node_maxindex(node)) ? max : (start | node_maxindex(node)));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}

extern "C" void radix_tree_free_nodes(struct radix_tree_node *top)
{
	unsigned offset = 0;
	struct radix_tree_node *node = top;

	for (;;) {
		void *entry = node->slots[offset];
		if (xa_is_node(entry) && node->shift) {
			node = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = node;
			offset = node->offset + 1u;
			node = node->parent;
			WARN_ON_ONCE(!list_empty(&old->private_list));
			radix_tree_node_free(old);
			if (old == top)
				return;
		}
	}
}
