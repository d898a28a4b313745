// The XArray: a sparse array of pointers indexed by unsigned long, kept as a
// radix tree of 64-slot nodes.  Entries, marks, the xa_state cursor (the
// advanced API) and the locked normal API with index allocation.
//
// Readers walk without locks; writers hold xa_lock.  On this uniprocessor,
// non-preemptible kernel a reader needs no marking: nodes are published with
// one pointer store after they are complete, and a node is released only
// once it is unlinked (slots poisoned with the retry entry first).
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

// --- Entries ----------------------------------------------------------------
// Bits 1:0 of an entry: 00 a pointer, x1 a value, 10 an internal entry
// (node, sibling, retry, zero or error).

inline void *xa_mk_value(unsigned long v)
{
	return (void *)((v << 1) | 1);
}

inline unsigned long xa_to_value(const void *entry)
{
	return (unsigned long)entry >> 1;
}

inline bool xa_is_value(const void *entry)
{
	return (unsigned long)entry & 1;
}

// Values that fit: 31 bits.
#define BITS_PER_XA_VALUE (BITS_PER_LONG - 1)

inline void *xa_mk_internal(unsigned long v)
{
	return (void *)((v << 2) | 2);
}

inline unsigned long xa_to_internal(const void *entry)
{
	return (unsigned long)entry >> 2;
}

inline bool xa_is_internal(const void *entry)
{
	return ((unsigned long)entry & 3) == 2;
}

#define XA_ZERO_ENTRY xa_mk_internal(257)
#define XA_RETRY_ENTRY xa_mk_internal(256)

inline bool xa_is_zero(const void *entry)
{
	return unlikely(entry == XA_ZERO_ENTRY);
}

inline bool xa_is_retry(const void *entry)
{
	return unlikely(entry == XA_RETRY_ENTRY);
}

// Error codes -4095..-1 as internal entries: from 0xffffc006 upward.
inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) && (unsigned long)entry >= (unsigned long)xa_mk_internal(-4095L));
}

inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

#define XA_ERROR(errno) ((struct xa_node *)(((unsigned long)(errno) << 2) | 2UL))

// Sibling and retry entries: the normal API refuses them.
inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}

// --- Marks and flags ----------------------------------------------------------

typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_PRESENT ((xa_mark_t)8U)
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0
#define XA_MAX_MARKS 3

#define XA_FLAGS_LOCK_IRQ 0x1U
#define XA_FLAGS_LOCK_BH 0x2U
#define XA_FLAGS_TRACK_FREE 0x4U
#define XA_FLAGS_ZERO_BUSY 0x8U
#define XA_FLAGS_ALLOC_WRAPPED 0x10U
#define XA_FLAGS_ACCOUNT 0x20U
#define XA_FLAGS_MARK(mark) ((gfp_t)(0x800000U << (mark)))
#define XA_FLAGS_LOCK_MASK 0x3U

// An allocating array: every index free.
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
// One that never hands out index 0: the (empty) head counts as the zero
// entry there, so the array-wide free summary starts clear.
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

static_assert(XA_FLAGS_ALLOC == 0x800004, "allocating array flags");

// --- Structures ---------------------------------------------------------------

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MARK_LONGS (XA_CHUNK_SIZE / BITS_PER_LONG)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void *xa_head;
};

struct xa_node {
	u8 shift;     // index bits below this node's slot selector
	u8 offset;    // slot number in the parent
	u8 count;     // non-null slots
	u8 nr_values; // value entries among them
	struct xa_node *parent;
	struct xarray *array; // the owner; 1 while waiting to be freed
	union {
		struct list_head private_list;
		struct callback_head rcu_head;
	};
	void *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

static_assert(sizeof(struct xa_node) == 300, "node layout");

#define XA_RCU_FREE ((struct xarray *)1)

#define XARRAY_INIT(name, flags)                                                                     \
	{                                                                                            \
		.xa_lock = __SPIN_LOCK_UNLOCKED(name.xa_lock), .xa_flags = flags, .xa_head = nullptr \
	}
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}

inline void xa_init(struct xarray *xa)
{
	xa_init_flags(xa, 0);
}

inline bool xa_empty(const struct xarray *xa)
{
	return xa->xa_head == nullptr;
}

inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}

// An inclusive range of indices for allocation.
struct xa_limit {
	u32 max;
	u32 min;
};

#define XA_LIMIT(_min, _max) ((struct xa_limit){.max = _max, .min = _min})
#define xa_limit_32b XA_LIMIT(0, UINT_MAX)
#define xa_limit_31b XA_LIMIT(0, INT_MAX)
#define xa_limit_16b XA_LIMIT(0, 0xffff)

// --- Locking ----------------------------------------------------------------
// Bottom halves do not exist yet: the _bh forms take the plain lock.

#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

// --- The cursor -----------------------------------------------------------------

typedef void (*xa_update_node_t)(struct xa_node *node);

struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;  // NULL: at the head; or a node; or a state below
	struct xa_node *xa_alloc; // spare nodes, chained through parent
	xa_update_node_t xa_update;
};

// Cursor states kept in xa_node.
#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs)                                                                    \
	{                                                                                                        \
		.xa = array, .xa_index = index, .xa_shift = shift, .xa_sibs = sibs, .xa_offset = 0, .xa_pad = 0, \
		.xa_node = XAS_RESTART, .xa_alloc = nullptr, .xa_update = nullptr                                \
	}
#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
#define XA_STATE_ORDER(name, array, index, order)                                                                     \
	struct xa_state name = __XA_STATE(array, (index) >> (order) << (order), (order) - ((order) % XA_CHUNK_SHIFT), \
					  (1U << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

inline int xas_error(const struct xa_state *xas)
{
	return xa_err(xas->xa_node);
}

inline void xas_set_err(struct xa_state *xas, long err)
{
	xas->xa_node = XA_ERROR(err);
}

// Error, bounds or restart: not standing on the head or a node.
inline bool xas_invalid(const struct xa_state *xas)
{
	return (unsigned long)xas->xa_node & 3;
}

inline bool xas_valid(const struct xa_state *xas)
{
	return !xas_invalid(xas);
}

inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}

inline bool xas_not_node(struct xa_node *node)
{
	return ((unsigned long)node & 3) || !node;
}

// Restart or error: the next step starts from the head.
inline bool xas_frozen(struct xa_node *node)
{
	return (unsigned long)node & 2;
}

inline bool xas_top(struct xa_node *node)
{
	return node <= XAS_RESTART;
}

inline void xas_reset(struct xa_state *xas)
{
	xas->xa_node = XAS_RESTART;
}

// A retry entry restarts the walk; a zero entry is skipped.  True when the
// caller should go round again.
inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}

inline void xas_set_update(struct xa_state *xas, xa_update_node_t update)
{
	xas->xa_update = update;
}

inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096;
}

inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}

inline void *xa_mk_node(const struct xa_node *node)
{
	return (void *)((unsigned long)node | 2);
}

inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < (unsigned long)xa_mk_internal(XA_CHUNK_SIZE - 1);
}

__BEGIN_DECLS
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
void xas_pause(struct xa_state *xas);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
bool __xas_nomem(struct xa_state *xas, gfp_t gfp);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
void xa_destroy(struct xarray *xa);
__END_DECLS

inline void *xa_entry(const struct xarray *, const struct xa_node *node, unsigned int offset)
{
	return READ_ONCE(node->slots[offset]);
}

inline void *xa_head(const struct xarray *xa)
{
	return READ_ONCE(xa->xa_head);
}

inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (!node)
		return xa_head(xas->xa);
	return xa_entry(xas->xa, node, xas->xa_offset);
}

// The step of an iteration: the next slots of the same leaf are looked at
// inline; anything unusual goes back to xas_find.
inline void *xas_next_entry(struct xa_state *xas, unsigned long max)
{
	struct xa_node *node = xas->xa_node;
	void *entry;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return xas_find(xas, max);

	do {
		if (unlikely(xas->xa_index >= max))
			return xas_find(xas, max);
		if (unlikely(xas->xa_offset == XA_CHUNK_MASK))
			return xas_find(xas, max);
		entry = xa_entry(xas->xa, node, xas->xa_offset + 1);
		if (unlikely(xa_is_internal(entry)))
			return xas_find(xas, max);
		xas->xa_offset++;
		xas->xa_index++;
	} while (!entry);
	return entry;
}

#define xas_for_each(xas, entry, max) for (entry = xas_find(xas, max); entry; entry = xas_next_entry(xas, max))

#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_find_marked(xas, max, mark))

#define xas_for_each_conflict(xas, entry) while ((entry = xas_find_conflict(xas)))

// The entry at index + 1 (or index - 1), taking the inline path within a
// leaf.
inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

// --- Normal API wrappers ------------------------------------------------------

#define xa_for_each_range(xa, index, entry, start, last)                          \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry; \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                           \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry; \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))

inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}

inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

inline int xa_alloc_irq(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock_irq(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock_irq(xa);
	return err;
}

inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

// Keeps index allocated (as the zero entry) without storing anything.
inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}

inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}
