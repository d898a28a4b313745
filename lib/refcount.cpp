// Reference counts: the saturation report and the decrement forms that are
// kept out of line, including the ones that take a lock on the last drop.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/refcount.h>

// One flag per saturation event, so each is reported once per boot.
constinit bool refcount_warned[6] __section(".data.once");

extern "C" __cold void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	static const char *const messages[] = {
		[REFCOUNT_ADD_NOT_ZERO_OVF] = "refcount_t: saturated; leaking memory.\n",
		[REFCOUNT_ADD_OVF] = "refcount_t: saturated; leaking memory.\n",
		[REFCOUNT_ADD_UAF] = "refcount_t: addition on 0; use-after-free.\n",
		[REFCOUNT_SUB_UAF] = "refcount_t: underflow; use-after-free.\n",
		[REFCOUNT_DEC_LEAK] = "refcount_t: decrement hit 0; leaking memory.\n",
	};
	refcount_set(r, REFCOUNT_SATURATED);
	unsigned idx = unsigned(t) < ARRAY_SIZE(messages) ? unsigned(t) : ARRAY_SIZE(messages);
	if (refcount_warned[idx])
		return;
	refcount_warned[idx] = true;
	__WARN_printf(TAINT_WARN, "%s",
		      idx < ARRAY_SIZE(messages) ? messages[idx] : "refcount_t: unknown saturation event!?.\n");
}
EXPORT_SYMBOL(refcount_warn_saturate);

extern "C" bool refcount_dec_and_test(refcount_t *r)
{
	return refcount_sub_and_test(1, r);
}
EXPORT_SYMBOL(refcount_dec_and_test);

extern "C" bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return atomic_try_cmpxchg(&r->refs, &val, 0);
}

// Drops a reference unless it is the last one.  Any negative count is in
// the saturation range and is left alone: decrementing the most negative
// value would wrap it to a large positive count.
extern "C" bool refcount_dec_not_one(refcount_t *r)
{
	int val = atomic_read(&r->refs);
	do {
		if (unlikely(val < 0))
			return true;
		if (val == 1)
			return false;
		if (unlikely(!val)) {
			WARN_ONCE(1, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!atomic_try_cmpxchg(&r->refs, &val, val - 1));
	return true;
}

// The lock-on-last-reference calls: the lock is taken only to drop what
// may be the last reference, and handed over to the caller held when it
// was.
extern "C" bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	ovrin::spin_lock_guard g(*lock);
	if (!refcount_dec_and_test(r))
		return false;
	g.hand_over();
	return true;
}

extern "C" bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;
	ovrin::spin_lock_irqsave_guard g(*lock);
	if (!refcount_dec_and_test(r))
		return false;
	*flags = g.hand_over();
	return true;
}

extern "C" bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	ovrin::mutex_guard g(*lock);
	if (!refcount_dec_and_test(r))
		return false;
	g.hand_over();
	return true;
}

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	// Not the last reference: no lock needed.
	if (atomic_add_unless(atomic, -1, 1))
		return 0;
	ovrin::spin_lock_guard g(*lock);
	if (!atomic_dec_and_test(atomic))
		return 0;
	g.hand_over();
	return 1;
}

extern "C" int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (atomic_add_unless(atomic, -1, 1))
		return 0;
	ovrin::spin_lock_irqsave_guard g(*lock);
	if (!atomic_dec_and_test(atomic))
		return 0;
	*flags = g.hand_over();
	return 1;
}
