// Atomic counters.  The ARMv5 core has no exclusive load and store, so every
// read-modify-write here runs with IRQs masked (see <asm/cmpxchg.h>): on a
// uniprocessor that is atomic against everything but FIQs.
#pragma once

#include <asm/cmpxchg.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) {(i)}

static inline int atomic_read(const atomic_t *v)
{
	return READ_ONCE(v->counter);
}

static inline void atomic_set(atomic_t *v, int i)
{
	WRITE_ONCE(v->counter, i);
}

static inline int atomic_add_return(int i, atomic_t *v)
{
	unsigned long flags;
	local_irq_save(flags);
	int r = v->counter + i;
	v->counter = r;
	local_irq_restore(flags);
	return r;
}

static inline int atomic_sub_return(int i, atomic_t *v)
{
	return atomic_add_return(-i, v);
}

static inline void atomic_inc(atomic_t *v)
{
	atomic_add_return(1, v);
}

static inline void atomic_dec(atomic_t *v)
{
	atomic_add_return(-1, v);
}

static inline bool atomic_dec_and_test(atomic_t *v)
{
	return atomic_add_return(-1, v) == 0;
}

// Returns the value found; stores n only when it equals old.
static inline int atomic_cmpxchg(atomic_t *v, int old, int n)
{
	return cmpxchg(&v->counter, old, n);
}

static inline int atomic_xchg(atomic_t *v, int n)
{
	return xchg(&v->counter, n);
}

static inline long atomic_long_read(const atomic_long_t *v)
{
	return READ_ONCE(v->counter);
}

static inline void atomic_long_set(atomic_long_t *v, long i)
{
	WRITE_ONCE(v->counter, i);
}

static inline long atomic_long_add_return(long i, atomic_long_t *v)
{
	unsigned long flags;
	local_irq_save(flags);
	long r = v->counter + i;
	v->counter = r;
	local_irq_restore(flags);
	return r;
}

static inline long atomic_long_cmpxchg(atomic_long_t *v, long old, long n)
{
	return cmpxchg(&v->counter, old, n);
}
