// The radix tree: the older pointer-slot interface over the XArray's roots
// and nodes, with three tags per entry, a per-CPU reserve of nodes for
// insertions under a spin lock, chunked iteration, and the free-ID search
// the IDR is built on.  It owns the node cache every XArray node comes from.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/xarray.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS

#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

// Nodes the reserve is filled to: enough for a full path, twice over.
#define RADIX_TREE_PRELOAD_SIZE 11

// Root flags: bit 0x4 marks an IDR (tag 0 then means free); the tags'
// summary lives from bit 23; the GFP flags for the tree's own allocations
// in between.
#define ROOT_IS_IDR ((gfp_t)4)
#define ROOT_TAG_SHIFT 23
#define IDR_FREE 0
#define IDR_RT_MARKER (ROOT_IS_IDR | (gfp_t)(1U << ROOT_TAG_SHIFT))

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

inline bool radix_tree_empty(const struct radix_tree_root *root)
{
	return root->xa_head == nullptr;
}

// A node exactly when the low two bits are 10.
inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

struct radix_tree_iter {
	unsigned long index;	  // index of the current slot
	unsigned long next_index; // one past the chunk's last index; 0 after the top
	unsigned long tags;	  // tagged iteration: bit 0 is the current slot
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0f
#define RADIX_TREE_ITER_TAGGED 0x10
#define RADIX_TREE_ITER_CONTIG 0x20

__BEGIN_DECLS
extern struct kmem_cache *radix_tree_node_cachep;

void radix_tree_init(void);
int radix_tree_cpu_dead(unsigned int cpu);
void radix_tree_node_rcu_free(struct callback_head *head);

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			  void ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item);
void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot, void *item);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results, unsigned long first_index,
					unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag);
int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags);
void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter);
void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max);
void idr_preload(gfp_t gfp_mask);
// Frees a detached subtree (the IDR's destroy).
void radix_tree_free_nodes(struct radix_tree_node *node);
__END_DECLS

// The reserve's lock takes no action on this uniprocessor, non-preemptible
// kernel; the end of a preloaded section has nothing to undo.
inline void radix_tree_preload_end(void)
{
}

inline void idr_preload_end(void)
{
}

static __always_inline void **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	// index 0 with next_index 0 means "not wrapped yet".
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

// Makes the next chunk lookup start again at the current index.
inline void **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

// The next slot of the current chunk, or null when the chunk is done.
static __always_inline void **radix_tree_next_slot(void **slot, struct radix_tree_iter *iter, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (unlikely(!iter->tags))
			return nullptr;
		if (likely(iter->tags & 1UL)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned offset = unsigned(__ffs(iter->tags));
			iter->tags >>= offset++;
			iter->index += offset;
			return slot + offset;
		}
	} else {
		long count = radix_tree_chunk_size(iter);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				// A hole ends a contiguous walk for good.
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                                     \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_contig(slot, root, iter, start)                              \
	for (slot = radix_tree_iter_init(iter, start);                                   \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG)); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                 \
	for (slot = radix_tree_iter_init(iter, start);                                           \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED))
