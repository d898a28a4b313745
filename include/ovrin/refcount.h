// Saturating reference counts (refcount_t).
//
// A count that would overflow, or that is used after reaching zero, is
// pinned at REFCOUNT_SATURATED instead: the object then leaks, which is
// far better than freeing it while someone still uses it.  Every event is
// reported once per boot by refcount_warn_saturate.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/limits.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

typedef struct refcount_struct {
	atomic_t refs;
} refcount_t;

#define REFCOUNT_INIT(n)               \
	{                              \
		.refs = ATOMIC_INIT(n) \
	}
#define REFCOUNT_MAX INT_MAX
// Halfway between zero and the most negative value, so that neither
// increments nor decrements from there reach zero in practice.
#define REFCOUNT_SATURATED (INT_MIN / 2)

enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF = 0,
	REFCOUNT_ADD_OVF = 1,
	REFCOUNT_ADD_UAF = 2,
	REFCOUNT_SUB_UAF = 3,
	REFCOUNT_DEC_LEAK = 4,
};

__BEGIN_DECLS
void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t);
__must_check bool refcount_dec_and_test(refcount_t *r);
__must_check bool refcount_dec_not_one(refcount_t *r);
__must_check bool refcount_dec_if_one(refcount_t *r);
__must_check bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock);
__must_check bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags);
__must_check bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock);
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags);
__END_DECLS

#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock((atomic), (lock))
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) _atomic_dec_and_lock_irqsave((atomic), (lock), &(flags))

inline void refcount_set(refcount_t *r, int n)
{
	atomic_set(&r->refs, n);
}

inline unsigned int refcount_read(const refcount_t *r)
{
	return unsigned(atomic_read(&r->refs));
}

// Adds i unless the count is zero; returns whether it did.  An old or new
// value in the negative range saturates the count.
inline __must_check bool refcount_add_not_zero(int i, refcount_t *r)
{
	int old = refcount_read(r);
	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg(&r->refs, &old, ovrin::atomic_detail::wrap_add(old, i)));
	if (unlikely(old < 0 || ovrin::atomic_detail::wrap_add(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}

inline __must_check bool refcount_inc_not_zero(refcount_t *r)
{
	return refcount_add_not_zero(1, r);
}

// Adds i to a count that must already be held: from zero it is a use after
// free, and into the negative range an overflow; both saturate.
inline void refcount_add(int i, refcount_t *r)
{
	int old = atomic_fetch_add(i, &r->refs);
	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || ovrin::atomic_detail::wrap_add(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}

inline void refcount_inc(refcount_t *r)
{
	refcount_add(1, r);
}

// Subtracts i; true when this dropped the last reference.  A saturated or
// underflowing count stays saturated and never reports zero.
inline __must_check bool refcount_sub_and_test(int i, refcount_t *r)
{
	int old = atomic_fetch_sub(i, &r->refs);
	if (old == i)
		return true;
	if (unlikely(old < 0 || ovrin::atomic_detail::wrap_add(old, -i) < 0))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

// Drops a reference that is known not to be the last one.
inline void refcount_dec(refcount_t *r)
{
	if (unlikely(atomic_fetch_sub(1, &r->refs) <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}
