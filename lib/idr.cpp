// The IDR (IDs mapped to pointers, over the radix tree's free-ID tags) and
// the IDA (bare IDs in bitmaps kept in an allocating XArray).
#include <ovrin/bitmap.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	// Nothing at or above the base fits below it.
	if (max < base)
		return -ENOSPC;

	id = (id < base) ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return int(PTR_ERR(slot));

	*nextid = u32(iter.index + base);
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

extern "C" int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = u32(start);

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;

	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? unsigned(end - 1) : INT_MAX, gfp);
	if (ret)
		return ret;
	return int(id);
}

extern "C" int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int max = end > 0 ? end - 1 : INT_MAX;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	if (int(id) < start)
		id = u32(start);

	int err = idr_alloc_u32(idr, ptr, &id, unsigned(max), gfp);
	if (err == -ENOSPC && id > u32(start)) {
		id = u32(start);
		err = idr_alloc_u32(idr, ptr, &id, unsigned(max), gfp);
	}
	if (err)
		return err;

	idr->idr_next = id + 1;
	return int(id);
}

extern "C" void *idr_remove(struct idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

extern "C" void *idr_find(const struct idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

extern "C" int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		unsigned long id = iter.index + base;

		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		int ret = fn(int(id), READ_ONCE(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

extern "C" void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = (id < base) ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = READ_ONCE(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		if (slot != &idr->idr_rt.xa_head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;

	*nextid = iter.index + base;
	return entry;
}

extern "C" void *idr_get_next(struct idr *idr, int *nextid)
{
	// A negative start (an iteration stepping past INT_MAX) has no IDs.
	if (*nextid < 0)
		return nullptr;
	unsigned long id = unsigned(*nextid);
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(entry && id > INT_MAX))
		return nullptr;
	*nextid = int(id);
	return entry;
}

extern "C" void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry;

	id -= idr->idr_base;
	entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

extern "C" void idr_destroy(struct idr *idr)
{
	void *head = idr->idr_rt.xa_head;

	if (radix_tree_is_internal_node(head))
		radix_tree_free_nodes(xa_to_node(head));
	WRITE_ONCE(idr->idr_rt.xa_head, nullptr);
	idr->idr_rt.xa_flags |= IDR_RT_MARKER;
}

// --- IDA ----------------------------------------------------------------------

extern "C" int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	void *entry;
	struct ida_bitmap *bitmap;
	// A spare bitmap, allocated with the caller's flags outside the lock;
	// null once a store has taken it.
	struct ida_bitmap *alloc = nullptr;
	int ret;

	if (int(min) < 0)
		return -ENOSPC;
	if (int(max) < 0)
		max = INT_MAX;

	auto take_bitmap = [&]() -> struct ida_bitmap *
	{
		struct ida_bitmap *b = alloc;
		if (b)
			alloc = nullptr;
		else
			b = static_cast<struct ida_bitmap *>(kzalloc(sizeof(*b), GFP_NOWAIT));
		return b;
	};
	// A bitmap whose store failed is kept, cleared, as the spare.
	auto keep_bitmap = [&](struct ida_bitmap *b) {
		memset(b, 0, sizeof(*b));
		if (alloc)
			kfree(b);
		else
			alloc = b;
	};

retry:
	xas_lock_irqsave(&xas, flags);
next:
	entry = xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);

		if (bit < BITS_PER_XA_VALUE) {
			bit = unsigned(find_next_zero_bit(&tmp, BITS_PER_XA_VALUE, bit));
			if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		// Past the value's bits: convert the slot to a bitmap.
		bitmap = take_bitmap();
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			keep_bitmap(bitmap);
			goto out;
		}
		entry = bitmap;
	}

	if (entry) {
		bitmap = static_cast<struct ida_bitmap *>(entry);
		bit = unsigned(find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, bit));
		if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;

		__set_bit(bit, bitmap->bitmap);
		if (bitmap_full(bitmap->bitmap, IDA_BITMAP_BITS))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < BITS_PER_XA_VALUE) {
			xas_store(&xas, xa_mk_value(1UL << bit));
		} else {
			bitmap = take_bitmap();
			if (!bitmap)
				goto alloc;
			__set_bit(bit, bitmap->bitmap);
			xas_store(&xas, bitmap);
			if (xas_error(&xas))
				keep_bitmap(bitmap);
		}
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	kfree(alloc);
	ret = xas_error(&xas);
	if (ret)
		return ret;
	return int(xas.xa_index * IDA_BITMAP_BITS + bit);
alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = static_cast<struct ida_bitmap *>(kzalloc(sizeof(*alloc), gfp));
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;
nospc:
	xas_unlock_irqrestore(&xas, flags);
	kfree(alloc);
	return -ENOSPC;
}

extern "C" void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned bit = id % IDA_BITMAP_BITS;
	unsigned long flags;
	void *entry;

	if (int(id) < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	entry = xas_load(&xas);

	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);
		if (bit >= BITS_PER_XA_VALUE || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		auto *bitmap = static_cast<struct ida_bitmap *>(entry);
		if (!bitmap || !test_bit(bit, bitmap->bitmap))
			goto err;
		__clear_bit(bit, bitmap->bitmap);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_empty(bitmap->bitmap, IDA_BITMAP_BITS)) {
			kfree(bitmap);
			xas_store(&xas, nullptr);
		}
	}
	xas_unlock_irqrestore(&xas, flags);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

extern "C" void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	void *entry;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}
