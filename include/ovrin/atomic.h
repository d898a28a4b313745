// Atomic counters (atomic_t, atomic_long_t).
//
// The processor has no exclusive load and store, so every read-modify-write
// runs with IRQs masked; on this uniprocessor that makes it atomic against
// everything but FIQs.  Plain reads and writes are single word accesses.
#pragma once

#include <asm/irqflags.h>
#include <ovrin/compiler.h>

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) {(i)}
#define ATOMIC_LONG_INIT(i) {(i)}

static __always_inline int atomic_read(const atomic_t *v)
{
	return READ_ONCE(v->counter);
}

static __always_inline void atomic_set(atomic_t *v, int i)
{
	WRITE_ONCE(v->counter, i);
}

// Adds i and returns the new value.
static __always_inline int atomic_add_return(int i, atomic_t *v)
{
	unsigned long flags = arch_local_irq_save();
	int r = v->counter + i;
	v->counter = r;
	arch_local_irq_restore(flags);
	return r;
}

static __always_inline void atomic_add(int i, atomic_t *v)
{
	atomic_add_return(i, v);
}

static __always_inline void atomic_sub(int i, atomic_t *v)
{
	atomic_add_return(-i, v);
}

static __always_inline void atomic_inc(atomic_t *v)
{
	atomic_add_return(1, v);
}

static __always_inline void atomic_dec(atomic_t *v)
{
	atomic_add_return(-1, v);
}

static __always_inline int atomic_sub_return(int i, atomic_t *v)
{
	return atomic_add_return(-i, v);
}

static __always_inline bool atomic_dec_and_test(atomic_t *v)
{
	return atomic_add_return(-1, v) == 0;
}

static __always_inline bool atomic_sub_and_test(int i, atomic_t *v)
{
	return atomic_add_return(-i, v) == 0;
}

static __always_inline int atomic_cmpxchg(atomic_t *v, int old, int val)
{
	unsigned long flags = arch_local_irq_save();
	int cur = v->counter;
	if (cur == old)
		v->counter = val;
	arch_local_irq_restore(flags);
	return cur;
}

static __always_inline long atomic_long_read(const atomic_long_t *v)
{
	return READ_ONCE(v->counter);
}

static __always_inline void atomic_long_set(atomic_long_t *v, long i)
{
	WRITE_ONCE(v->counter, i);
}

static __always_inline long atomic_long_add_return(long i, atomic_long_t *v)
{
	unsigned long flags = arch_local_irq_save();
	long r = v->counter + i;
	v->counter = r;
	arch_local_irq_restore(flags);
	return r;
}

static __always_inline void atomic_long_add(long i, atomic_long_t *v)
{
	atomic_long_add_return(i, v);
}

static __always_inline void atomic_long_sub(long i, atomic_long_t *v)
{
	atomic_long_add_return(-i, v);
}

static __always_inline void atomic_long_inc(atomic_long_t *v)
{
	atomic_long_add_return(1, v);
}

static __always_inline void atomic_long_dec(atomic_long_t *v)
{
	atomic_long_add_return(-1, v);
}
