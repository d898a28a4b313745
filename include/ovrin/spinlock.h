// Spin locks on this single-CPU, non-preemptible build: a plain lock has
// nothing to exclude and costs nothing; only the interrupt-saving forms act,
// by masking interrupts.
#pragma once

#include <ovrin/irqflags.h>

typedef struct spinlock {
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) {}
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define spin_lock_init(lock) ((void)(lock))

#define spin_lock(lock) ((void)(lock))
#define spin_unlock(lock) ((void)(lock))
#define spin_lock_irqsave(lock, flags) ((void)(lock), local_irq_save(flags))
#define spin_unlock_irqrestore(lock, flags) ((void)(lock), local_irq_restore(flags))
#define spin_lock_irq(lock) ((void)(lock), local_irq_disable())
#define spin_unlock_irq(lock) ((void)(lock), local_irq_enable())
