// Reference counts embedded in objects, released through a callback.
//
// Minimal form until the reference-count library lands: a plain int
// changed with IRQs masked.  Taking a reference on a released object and
// dropping one that is not held are reported and otherwise ignored, so a
// release callback never runs twice.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>

struct kref {
	int refcount;
};

#define KREF_INIT(n) {.refcount = (n)}

static inline void kref_init(struct kref *kref)
{
	WRITE_ONCE(kref->refcount, 1);
}

static inline unsigned int kref_read(const struct kref *kref)
{
	return READ_ONCE(kref->refcount);
}

static inline void kref_get(struct kref *kref)
{
	unsigned long flags;
	local_irq_save(flags);
	int old = kref->refcount;
	if (old > 0)
		kref->refcount = old + 1;
	local_irq_restore(flags);
	WARN(old <= 0, "kref_get on a released object %px\n", kref);
}

// Drops a reference; the last one runs release.  Returns 1 when this call
// released the object, else 0.
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	unsigned long flags;
	local_irq_save(flags);
	int old = kref->refcount;
	if (old > 0)
		kref->refcount = old - 1;
	local_irq_restore(flags);
	if (unlikely(old <= 0)) {
		WARN(1, "kref_put on a released object %px\n", kref);
		return 0;
	}
	if (old == 1) {
		release(kref);
		return 1;
	}
	return 0;
}

// Takes a reference unless the count already reached zero; returns whether
// it did.
static inline __must_check bool kref_get_unless_zero(struct kref *kref)
{
	unsigned long flags;
	local_irq_save(flags);
	int old = kref->refcount;
	if (old > 0)
		kref->refcount = old + 1;
	local_irq_restore(flags);
	return old > 0;
}
