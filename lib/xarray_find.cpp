// XArray searches: the next present or marked entry from a cursor, the
// conflict check before a multi-slot store, and the normal API's find,
// find-after and extract.
#include "xarray_internal.h"

using namespace xa_internal;

namespace {

// The next slot at or after the cursor's carrying mark; 64 for none.
inline unsigned int xas_find_chunk(struct xa_state *xas, bool advance, xa_mark_t mark)
{
	unsigned long offset = xas->xa_offset;
	if (advance)
		offset++;
	if (offset >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	return unsigned(find_next_bit(node_marks(xas->xa_node, mark), XA_CHUNK_SIZE, offset));
}

} // namespace

extern "C" void *xas_find(struct xa_state *xas, unsigned long max)
{
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		return set_bounds(xas);

	if (!xas->xa_node) {
		xas->xa_index = 1;
		return set_bounds(xas);
	} else if (xas->xa_node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->xa_node))
			return entry;
	} else if (!xas->xa_node->shift && xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)) {
		xas->xa_offset = u8(((xas->xa_index - 1) & XA_CHUNK_MASK) + 1);
	}

	xas_next_offset(xas);

	while (xas->xa_node && (xas->xa_index <= max)) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = u8(xas->xa_node->offset + 1);
			xas->xa_node = xas->xa_node->parent;
			continue;
		}

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas->xa_offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;

		xas_next_offset(xas);
	}

	if (!xas->xa_node)
		xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

extern "C" void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	unsigned int offset;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->xa_index > max)
		goto max;

	if (!xas->xa_node) {
		xas->xa_index = 1;
		goto out;
	} else if (xas_top(xas->xa_node)) {
		advance = false;
		entry = xa_head(xas->xa);
		xas->xa_node = nullptr;
		if (xas->xa_index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto out;
		}
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = u8(xas->xa_index >> xas->xa_node->shift);
	}

	while (xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = u8(xas->xa_node->offset + 1);
			xas->xa_node = xas->xa_node->parent;
			if (!xas->xa_node)
				break;
			advance = false;
			continue;
		}

		offset = xas_find_chunk(xas, advance, mark);
		if (offset > xas->xa_offset) {
			advance = false;
			xas_move_index(xas, offset);
			// Past max, or wrapped past the top of the index space.
			if ((xas->xa_index - 1) >= max)
				goto max;
			xas->xa_offset = u8(offset);
			if (offset == XA_CHUNK_SIZE)
				continue;
		}

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!entry && !(xa_track_free(xas->xa) && mark == XA_FREE_MARK)) {
			advance = true;
			continue;
		}
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}

out:
	if (xas->xa_index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->xa_node = XAS_RESTART;
	return nullptr;
}

extern "C" void *xas_find_conflict(struct xa_state *xas)
{
	void *curr;

	if (xas_error(xas))
		return nullptr;
	if (!xas->xa_node)
		return nullptr;

	if (xas_top(xas->xa_node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr)) {
			struct xa_node *node = xa_to_node(curr);
			curr = xas_descend(xas, node);
		}
		if (curr)
			return curr;
	}

	if (xas->xa_node->shift > xas->xa_shift)
		return nullptr;

	for (;;) {
		if (xas->xa_node->shift == xas->xa_shift) {
			if ((xas->xa_offset & xas->xa_sibs) == xas->xa_sibs)
				break;
		} else if (xas->xa_offset == XA_CHUNK_MASK) {
			xas->xa_offset = xas->xa_node->offset;
			xas->xa_node = xas->xa_node->parent;
			if (!xas->xa_node)
				break;
			continue;
		}
		curr = xa_entry(xas->xa, xas->xa_node, ++xas->xa_offset);
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->xa_node = xa_to_node(curr);
			xas->xa_offset = 0;
			curr = xa_entry(xas->xa, xas->xa_node, 0);
		}
		if (curr)
			return curr;
	}
	xas->xa_offset = u8(xas->xa_offset - xas->xa_sibs);
	return nullptr;
}

extern "C" void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	do {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
	} while (xas_retry(&xas, entry));

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;

	if (xas.xa_index == 0)
		return nullptr;

	for (;;) {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
		if (xas_invalid(&xas))
			break;
		if (!xas_retry(&xas, entry))
			break;
	}

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
				   unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	void *entry;
	unsigned int i = 0;

	if (!n)
		return 0;

	if (filter < XA_MAX_MARKS) {
		xas_for_each_marked(&xas, entry, max, filter) {
			if (xas_retry(&xas, entry))
				continue;
			dst[i++] = entry;
			if (i == n)
				break;
		}
	} else {
		xas_for_each(&xas, entry, max) {
			if (xas_retry(&xas, entry))
				continue;
			dst[i++] = entry;
			if (i == n)
				break;
		}
	}
	return i;
}
