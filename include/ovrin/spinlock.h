// Spin locks for a uniprocessor, non-preemptible kernel.
//
// With one CPU and no preemption there is nobody to spin against: taking a
// lock only has to keep interrupt handlers out, which the _irq and _irqsave
// forms do by masking IRQs.  The lock word records whether the lock is held,
// so that taking a held lock (which would deadlock on a multiprocessor) and
// releasing a free one are reported.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>

typedef struct spinlock {
	unsigned int locked;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) \
	{                          \
		.locked = 0        \
	}
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

inline void spin_lock_init(spinlock_t *lock)
{
	lock->locked = 0;
}

inline void spin_lock(spinlock_t *lock)
{
	WARN(lock->locked, "spinlock recursion on %px\n", lock);
	lock->locked = 1;
	barrier();
}

inline void spin_unlock(spinlock_t *lock)
{
	barrier();
	WARN(!lock->locked, "unlocking free spinlock %px\n", lock);
	lock->locked = 0;
}

inline bool spin_trylock(spinlock_t *lock)
{
	if (lock->locked)
		return false;
	lock->locked = 1;
	barrier();
	return true;
}

inline bool spin_is_locked(spinlock_t *lock)
{
	return READ_ONCE(lock->locked);
}

#define assert_spin_locked(lock) WARN_ON(!spin_is_locked(lock))

inline void spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	spin_lock(lock);
}

inline void spin_unlock_irq(spinlock_t *lock)
{
	spin_unlock(lock);
	local_irq_enable();
}

inline unsigned long _spin_lock_irqsave(spinlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	spin_lock(lock);
	return flags;
}

#define spin_lock_irqsave(lock, flags)              \
	do {                                        \
		(flags) = _spin_lock_irqsave(lock); \
	} while (0)

inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_unlock(lock);
	local_irq_restore(flags);
}

#ifdef __cplusplus
namespace ovrin {

// Holds a lock with IRQs masked for the guard's lifetime; the previous
// interrupt state comes back on release.
// hand_over() leaves the lock held past the guard, for a function whose
// caller takes it over on one of its ways out (the lock-on-last-reference
// calls); it gives the interrupt state to restore with the unlock.
class [[nodiscard]] spin_lock_irqsave_guard {
public:
	explicit spin_lock_irqsave_guard(spinlock_t &lock) : lock_(lock), flags_(_spin_lock_irqsave(&lock)) {}
	~spin_lock_irqsave_guard()
	{
		if (held_)
			spin_unlock_irqrestore(&lock_, flags_);
	}
	spin_lock_irqsave_guard(const spin_lock_irqsave_guard &) = delete;
	spin_lock_irqsave_guard &operator=(const spin_lock_irqsave_guard &) = delete;
	unsigned long hand_over()
	{
		held_ = false;
		return flags_;
	}

private:
	spinlock_t &lock_;
	unsigned long flags_;
	bool held_ = true;
};

// Holds a lock that interrupt handlers never take.
class [[nodiscard]] spin_lock_guard {
public:
	explicit spin_lock_guard(spinlock_t &lock) : lock_(lock) { spin_lock(&lock); }
	~spin_lock_guard()
	{
		if (held_)
			spin_unlock(&lock_);
	}
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;
	void hand_over() { held_ = false; }

private:
	spinlock_t &lock_;
	bool held_ = true;
};

} // namespace ovrin
#endif
