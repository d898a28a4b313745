// Reference counts embedded in objects, released through a callback: a
// refcount_t underneath, so misuse (a get on a released object, a put too
// many) saturates the count and is reported instead of running the
// release callback twice.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n)                         \
	{                                    \
		.refcount = REFCOUNT_INIT(n) \
	}

inline void kref_init(struct kref *kref)
{
	refcount_set(&kref->refcount, 1);
}

inline unsigned int kref_read(const struct kref *kref)
{
	return refcount_read(&kref->refcount);
}

inline void kref_get(struct kref *kref)
{
	refcount_inc(&kref->refcount);
}

// Drops a reference; the last one runs release.  Returns 1 when this call
// released the object, else 0.
inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (refcount_dec_and_test(&kref->refcount)) {
		release(kref);
		return 1;
	}
	return 0;
}

// Drops a reference; the last one runs release with the lock held (release
// must drop it).
inline int kref_put_lock(struct kref *kref, void (*release)(struct kref *kref), spinlock_t *lock)
{
	if (refcount_dec_and_lock(&kref->refcount, lock)) {
		release(kref);
		return 1;
	}
	return 0;
}

// Takes a reference unless the count already reached zero; returns whether
// it did.
inline __must_check bool kref_get_unless_zero(struct kref *kref)
{
	return refcount_inc_not_zero(&kref->refcount);
}
