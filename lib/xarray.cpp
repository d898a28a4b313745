// The XArray's tree: walking down, growing and shrinking, storing with node
// creation and reclaim, marks and their propagation, the cursor's steps and
// pause, range creation, and spare nodes for allocation retries.  Nodes come
// from the radix tree's node cache and go back to it through RCU.
#include "xarray_internal.h"

using namespace xa_internal;

namespace {

unsigned long xas_max(struct xa_state *xas)
{
	unsigned long max = xas->xa_index;
	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = ((xas->xa_sibs + 1UL) << xas->xa_shift) - 1;
		max |= mask;
		if (mask == max)
			max++;
	}
	return max;
}

void xa_node_free(struct xa_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

// Frees the spare nodes the cursor still holds.
void xas_destroy(struct xa_state *xas)
{
	struct xa_node *next, *node = xas->xa_alloc;
	while (node) {
		next = node->parent;
		radix_tree_node_rcu_free(&node->rcu_head);
		node = next;
	}
	xas->xa_alloc = nullptr;
}

struct xa_node *xas_alloc(struct xa_state *xas, unsigned int shift)
{
	struct xa_node *parent = xas->xa_node;
	struct xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return nullptr;

	if (node) {
		xas->xa_alloc = node->parent;
	} else {
		gfp_t gfp = GFP_NOWAIT | __GFP_NOWARN;
		if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
			gfp |= __GFP_ACCOUNT;
		node = static_cast<struct xa_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}

	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		xas_update(xas, parent);
	} else {
		node->offset = 0;
	}
	node->shift = u8(shift);
	node->count = 0;
	node->nr_values = 0;
	node->parent = parent;
	node->array = xas->xa;
	return node;
}

// Grows the tree upward until the root covers the cursor's range.  Returns
// the shift the path below the head needs, or -ENOMEM.
int xas_expand(struct xa_state *xas, void *head)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return int(shift + XA_CHUNK_SHIFT);
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (max > max_index(head)) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;

		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		node->slots[0] = head;

		// The new root inherits the array's marks in its slot 0.
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			xa_to_node(head)->parent = node;
		}
		head = xa_mk_node(node);
		WRITE_ONCE(xa->xa_head, head);
		xas_update(xas, node);

		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return int(shift);
}

// Makes the path down to the cursor's slot exist; returns the entry there
// (or null on failure, with the cursor error set).
void *xas_create(struct xa_state *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	void *entry;
	void **slot;
	struct xa_node *node = xas->xa_node;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa->xa_head;
		xas->xa_node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa->xa_head;
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else {
		unsigned int offset = xas->xa_offset;
		shift = node->shift;
		entry = node->slots[offset];
		slot = &node->slots[offset];
	}

	while (shift > int(order)) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, unsigned(shift));
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			WRITE_ONCE(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}

	return entry;
}

// Moves lone slot-0 entries up into the head while the root has nothing
// else.
void xas_shrink(struct xa_state *xas)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;

	for (;;) {
		if (node->count != 1)
			break;
		void *entry = node->slots[0];
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->xa_node = XAS_BOUNDS;

		WRITE_ONCE(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		// A reader still on the old root must not take the moved entry
		// for the one at its own index.
		if (!xa_is_node(entry))
			WRITE_ONCE(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

// Frees the cursor's node and its ancestors while they are empty.
void xas_delete_node(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	for (;;) {
		if (node->count)
			break;

		struct xa_node *parent = node->parent;
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_free(node);

		if (!parent) {
			WRITE_ONCE(xas->xa->xa_head, nullptr);
			xas->xa_node = XAS_BOUNDS;
			return;
		}

		WRITE_ONCE(parent->slots[xas->xa_offset], nullptr);
		parent->count--;
		node = parent;
		xas_update(xas, node);
	}

	if (!node->parent)
		xas_shrink(xas);
}

void update_node(struct xa_state *xas, struct xa_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;

	node->count = u8(node->count + count);
	node->nr_values = u8(node->nr_values + values);
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

} // namespace

namespace xa_internal {

// Frees a whole subtree that has just been unlinked.  Readers still inside
// it meet retry entries and start again from the head.
void xas_free_nodes(struct xa_state *xas, struct xa_node *top)
{
	unsigned int offset = 0;
	struct xa_node *node = top;

	for (;;) {
		void *entry = node->slots[offset];

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			WRITE_ONCE(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct xa_node *parent = node->parent;
			offset = node->offset + 1u;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

} // namespace xa_internal

extern "C" void *xas_load(struct xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		struct xa_node *node = xa_to_node(entry);

		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

extern "C" bool xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	auto *node = static_cast<struct xa_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
	if (!node) {
		xas_destroy(xas);
		return false;
	}
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}

extern "C" bool __xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	unsigned int lock_type = xas->xa->xa_flags & XA_FLAGS_LOCK_MASK;
	struct xa_node *node;

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	if (gfpflags_allow_blocking(gfp)) {
		xas_unlock_type(xas, lock_type);
		node = static_cast<struct xa_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
		xas_lock_type(xas, lock_type);
	} else {
		node = static_cast<struct xa_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
	}
	if (!node) {
		xas_destroy(xas);
		return false;
	}
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}

extern "C" void xas_create_range(struct xa_state *xas)
{
	unsigned long index = xas->xa_index;
	unsigned char shift = xas->xa_shift;
	unsigned char sibs = xas->xa_sibs;

	// Create from the last index of the range downward, one leaf at a
	// time.
	xas->xa_index |= ((sibs + 1UL) << shift) - 1;
	if (xas_is_node(xas) && xas->xa_node->shift == xas->xa_shift)
		xas->xa_offset |= sibs;
	xas->xa_shift = 0;
	xas->xa_sibs = 0;

	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			goto restore;
		if (xas->xa_index <= (index | XA_CHUNK_MASK))
			goto success;
		xas->xa_index -= XA_CHUNK_SIZE;

		for (;;) {
			struct xa_node *node = xas->xa_node;
			if (node->shift >= shift)
				break;
			xas->xa_node = node->parent;
			xas->xa_offset = u8(node->offset - 1);
			if (node->offset != 0)
				break;
		}
	}

restore:
	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = index;
	return;
success:
	xas->xa_index = index;
	if (xas->xa_node)
		xas_set_offset(xas);
}

extern "C" void *xas_store(struct xa_state *xas, void *entry)
{
	struct xa_node *node;
	void **slot = &xas->xa->xa_head;
	void *first;
	int count = 0, values = 0;

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}

	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	if (first == entry)
		return first;

	if (node)
		slot = &node->slots[xas->xa_offset];
	if (!entry)
		xas_init_marks(xas);

	WRITE_ONCE(*slot, entry);
	// Replacing a node above the leaves drops its whole subtree.
	if (xa_is_node(first) && (!node || node->shift))
		xas_free_nodes(xas, xa_to_node(first));
	if (!node)
		return first;

	count = !first - !entry;
	values = !xa_is_value(first) - !xa_is_value(entry);
	update_node(xas, node, count, values);
	return first;
}

extern "C" bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

extern "C" void xas_set_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	xa_mark_set(xas->xa, mark);
}

extern "C" void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	xa_mark_clear(xas->xa, mark);
}

extern "C" void xas_init_marks(const struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	// Most entries that leave a node carry no mark: then there is
	// nothing to clear, there or above.
	if (node && !xas_invalid(xas) && !xa_track_free(xas->xa)) {
		unsigned int word = xas->xa_offset / BITS_PER_LONG;
		unsigned long bit = 1UL << (xas->xa_offset % BITS_PER_LONG);
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++)
			if (node_marks(node, mark)[word] & bit)
				xas_clear_mark(xas, mark);
		return;
	}
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

extern "C" void xas_pause(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;

	xas->xa_node = XAS_RESTART;
	if (node) {
		unsigned long step = 1UL << node->shift;
		xas->xa_index = (xas->xa_index & ~(step - 1)) + step;
		if (xas->xa_index == 0)
			xas->xa_node = XAS_BOUNDS;
	} else {
		xas->xa_index++;
	}
}

namespace {

// The step out of line of xas_next (Step +1) and xas_prev (Step -1): off
// the edge of a node, climb until a node has a slot that way, then go down
// to the entry.  Past the last slot the offset is XA_CHUNK_SIZE; before the
// first, the u8 offset wraps to 255.
template <int Step>
void *xas_step(struct xa_state *xas)
{
	constexpr unsigned off_edge = Step > 0 ? XA_CHUNK_SIZE : u8(-1);
	void *entry;

	if (!xas_frozen(xas->xa_node))
		xas->xa_index += Step;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset = u8(xas->xa_offset + Step);

	while (xas->xa_offset == off_edge) {
		xas->xa_offset = u8(xas->xa_node->offset + Step);
		xas->xa_node = xas->xa_node->parent;
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

} // namespace

extern "C" void *__xas_prev(struct xa_state *xas)
{
	return xas_step<-1>(xas);
}

extern "C" void *__xas_next(struct xa_state *xas)
{
	return xas_step<+1>(xas);
}

extern "C" void xa_delete_node(struct xa_node *node, xa_update_node_t update)
{
	struct xa_state xas = {
		.xa = node->array,
		.xa_index = (unsigned long)node->offset << (node->shift + XA_CHUNK_SHIFT),
		.xa_shift = u8(node->shift + XA_CHUNK_SHIFT),
		.xa_offset = node->offset,
		.xa_node = node->parent,
		.xa_update = update,
	};
	xas_store(&xas, nullptr);
}
