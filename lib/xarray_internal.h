// Internals shared by the XArray's files: node mark bitmaps, cursor index
// arithmetic, and the walk steps the search and normal API reuse.
#pragma once

#include <ovrin/errno.h>
#include <ovrin/radix-tree.h>
#include <ovrin/slab.h>
#include <ovrin/xarray.h>

namespace xa_internal {

inline bool xa_track_free(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_TRACK_FREE;
}

inline bool xa_zero_busy(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_ZERO_BUSY;
}

inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		xa->xa_flags |= XA_FLAGS_MARK(mark);
}

inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		xa->xa_flags &= ~XA_FLAGS_MARK(mark);
}

inline unsigned long *node_marks(struct xa_node *node, xa_mark_t mark)
{
	return node->marks[mark];
}

inline bool node_get_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return test_bit(offset, node_marks(node, mark));
}

// True when the bit was already set.
inline bool node_set_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return __test_and_set_bit(offset, node_marks(node, mark));
}

// True when the bit was set.
inline bool node_clear_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return __test_and_clear_bit(offset, node_marks(node, mark));
}

inline bool node_any_mark(struct xa_node *node, xa_mark_t mark)
{
	const unsigned long *m = node_marks(node, mark);
	return m[0] | m[1];
}

inline void node_mark_all(struct xa_node *node, xa_mark_t mark)
{
	unsigned long *m = node_marks(node, mark);
	m[0] = m[1] = ~0UL;
}

inline unsigned int get_offset(unsigned long index, const struct xa_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

inline void xas_set_offset(struct xa_state *xas)
{
	xas->xa_offset = get_offset(xas->xa_index, xas->xa_node);
}

// Moves the index to the first index of slot offset of the current node:
// every bit below the node's own slot bits goes too (a cursor that climbed
// out of a freed leaf still holds that leaf's last index).
inline void xas_move_index(struct xa_state *xas, unsigned long offset)
{
	unsigned int shift = xas->xa_node->shift;
	xas->xa_index &= ~XA_CHUNK_MASK << shift;
	xas->xa_index += offset << shift;
}

inline void xas_next_offset(struct xa_state *xas)
{
	xas->xa_offset++;
	xas_move_index(xas, xas->xa_offset);
}

inline void *set_bounds(struct xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

inline void *xa_zero_to_null(void *entry)
{
	return xa_is_zero(entry) ? nullptr : entry;
}

// The largest index an entry at the head covers.
inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return (XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1;
}

inline void xas_update(struct xa_state *xas, struct xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

inline void *xas_descend(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	xas->xa_node = node;
	xas->xa_offset = offset;
	return xa_entry(xas->xa, node, offset);
}

inline void *xas_result(struct xa_state *xas, void *curr)
{
	if (xas_error(xas))
		curr = xas->xa_node;
	return curr;
}

inline void xas_lock_type(struct xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_FLAGS_LOCK_IRQ)
		xas_lock_irq(xas);
	else if (lock_type == XA_FLAGS_LOCK_BH)
		xas_lock_bh(xas);
	else
		xas_lock(xas);
}

inline void xas_unlock_type(struct xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_FLAGS_LOCK_IRQ)
		xas_unlock_irq(xas);
	else if (lock_type == XA_FLAGS_LOCK_BH)
		xas_unlock_bh(xas);
	else
		xas_unlock(xas);
}

// Where every walk begins: re-read a valid position, or take the head
// (bounds state when the index lies beyond what it covers).
inline void *xas_start(struct xa_state *xas)
{
	void *entry;

	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else {
		if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK)
			return set_bounds(xas);
	}
	xas->xa_node = nullptr;
	return entry;
}

void xas_free_nodes(struct xa_state *xas, struct xa_node *top);

} // namespace xa_internal
