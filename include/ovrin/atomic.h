// Atomic counters: atomic_t (32 bits, also atomic_long_t) and atomic64_t.
//
// The processor has no exclusive load and store, so every read-modify-write
// here runs with IRQs masked; on this uniprocessor that makes it atomic
// against everything that can run in between.  Plain reads and writes of a
// 32-bit counter are single instructions and need no masking; a 64-bit
// counter is two words, so even its reads and writes mask IRQs.
#pragma once

#include <asm/cmpxchg.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/types.h>

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	s64 counter;
} atomic64_t;

typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) \
	{              \
		(i)    \
	}
#define ATOMIC64_INIT(i) \
	{                \
		(i)      \
	}
#define ATOMIC_LONG_INIT(i) ATOMIC_INIT(i)

#ifdef __cplusplus
namespace ovrin::atomic_detail {

// Applies op to the counter with IRQs masked; returns {old, new}.
template <class T, class Op>
static __always_inline void rmw(T *p, Op op, T *old_out, T *new_out)
{
	unsigned long flags = arch_local_irq_save();
	T old = *(volatile T *)p;
	T val = op(old);
	*(volatile T *)p = val;
	arch_local_irq_restore(flags);
	if (old_out)
		*old_out = old;
	if (new_out)
		*new_out = val;
}

// Wrapping arithmetic on a signed counter without undefined behaviour.
static __always_inline int wrap_add(int a, int b)
{
	return int(unsigned(a) + unsigned(b));
}

} // namespace ovrin::atomic_detail

static __always_inline int atomic_read(const atomic_t *v)
{
	return READ_ONCE(v->counter);
}

static __always_inline void atomic_set(atomic_t *v, int i)
{
	WRITE_ONCE(v->counter, i);
}

static __always_inline int atomic_fetch_add(int i, atomic_t *v)
{
	int old;
	ovrin::atomic_detail::rmw(
		&v->counter, [i](int c) { return ovrin::atomic_detail::wrap_add(c, i); }, &old, (int *)nullptr);
	return old;
}

static __always_inline int atomic_fetch_sub(int i, atomic_t *v)
{
	return atomic_fetch_add(int(0u - unsigned(i)), v);
}

static __always_inline int atomic_add_return(int i, atomic_t *v)
{
	return ovrin::atomic_detail::wrap_add(atomic_fetch_add(i, v), i);
}

static __always_inline int atomic_sub_return(int i, atomic_t *v)
{
	return ovrin::atomic_detail::wrap_add(atomic_fetch_sub(i, v), int(0u - unsigned(i)));
}

static __always_inline void atomic_add(int i, atomic_t *v)
{
	atomic_fetch_add(i, v);
}
static __always_inline void atomic_sub(int i, atomic_t *v)
{
	atomic_fetch_sub(i, v);
}
static __always_inline void atomic_inc(atomic_t *v)
{
	atomic_fetch_add(1, v);
}
static __always_inline void atomic_dec(atomic_t *v)
{
	atomic_fetch_sub(1, v);
}
static __always_inline int atomic_inc_return(atomic_t *v)
{
	return atomic_add_return(1, v);
}
static __always_inline int atomic_dec_return(atomic_t *v)
{
	return atomic_sub_return(1, v);
}
static __always_inline int atomic_fetch_inc(atomic_t *v)
{
	return atomic_fetch_add(1, v);
}
static __always_inline int atomic_fetch_dec(atomic_t *v)
{
	return atomic_fetch_sub(1, v);
}
static __always_inline bool atomic_dec_and_test(atomic_t *v)
{
	return atomic_sub_return(1, v) == 0;
}
static __always_inline bool atomic_inc_and_test(atomic_t *v)
{
	return atomic_add_return(1, v) == 0;
}
static __always_inline bool atomic_sub_and_test(int i, atomic_t *v)
{
	return atomic_sub_return(i, v) == 0;
}
static __always_inline bool atomic_add_negative(int i, atomic_t *v)
{
	return atomic_add_return(i, v) < 0;
}

#define ATOMIC_BITOP_(name, expr)                                                        \
	static __always_inline int atomic_fetch_##name(int i, atomic_t *v)               \
	{                                                                                \
		int old;                                                                 \
		ovrin::atomic_detail::rmw(                                               \
			&v->counter, [i](int c) { return expr; }, &old, (int *)nullptr); \
		return old;                                                              \
	}                                                                                \
	static __always_inline void atomic_##name(int i, atomic_t *v)                    \
	{                                                                                \
		atomic_fetch_##name(i, v);                                               \
	}
ATOMIC_BITOP_(and, c &i)
ATOMIC_BITOP_(or, c | i)
ATOMIC_BITOP_(xor, c ^ i)
ATOMIC_BITOP_(andnot, c & ~i)
#undef ATOMIC_BITOP_

static __always_inline int atomic_xchg(atomic_t *v, int i)
{
	return xchg(&v->counter, i);
}

static __always_inline int atomic_cmpxchg(atomic_t *v, int old, int i)
{
	return cmpxchg(&v->counter, old, i);
}

// Stores i when the counter equals *old and returns true; otherwise loads
// the current value into *old and returns false.
static __always_inline bool atomic_try_cmpxchg(atomic_t *v, int *old, int i)
{
	int cur = atomic_cmpxchg(v, *old, i);
	if (cur == *old)
		return true;
	*old = cur;
	return false;
}

// Adds a unless the counter equals u; returns the old value.
static __always_inline int atomic_fetch_add_unless(atomic_t *v, int a, int u)
{
	unsigned long flags = arch_local_irq_save();
	int old = v->counter;
	if (old != u)
		v->counter = ovrin::atomic_detail::wrap_add(old, a);
	arch_local_irq_restore(flags);
	return old;
}

static __always_inline bool atomic_add_unless(atomic_t *v, int a, int u)
{
	return atomic_fetch_add_unless(v, a, u) != u;
}

static __always_inline bool atomic_inc_not_zero(atomic_t *v)
{
	return atomic_add_unless(v, 1, 0);
}

// Decrements unless the result would be negative; returns value - 1 either way.
static __always_inline int atomic_dec_if_positive(atomic_t *v)
{
	unsigned long flags = arch_local_irq_save();
	int dec = ovrin::atomic_detail::wrap_add(v->counter, -1);
	if (dec >= 0)
		v->counter = dec;
	arch_local_irq_restore(flags);
	return dec;
}

// Increments unless the counter is negative; whether it did.
static __always_inline bool atomic_inc_unless_negative(atomic_t *v)
{
	unsigned long flags = arch_local_irq_save();
	bool ok = v->counter >= 0;
	if (ok)
		v->counter++;
	arch_local_irq_restore(flags);
	return ok;
}

// Decrements unless the counter is positive; whether it did.
static __always_inline bool atomic_dec_unless_positive(atomic_t *v)
{
	unsigned long flags = arch_local_irq_save();
	bool ok = v->counter <= 0;
	if (ok)
		v->counter--;
	arch_local_irq_restore(flags);
	return ok;
}

// atomic_long_t: long is 32 bits here, so each operation is the atomic_t
// one on the same word.
static_assert(sizeof(long) == sizeof(int), "atomic_long_t shares atomic_t's operations");
#define ATOMIC_LONG_OP_(ret, name, params, args)             \
	static __always_inline ret atomic_long_##name params \
	{                                                    \
		return (ret)atomic_##name args;              \
	}
#define ATOMIC_LONG_V_(v) reinterpret_cast<atomic_t *>(v)
static __always_inline long atomic_long_read(const atomic_long_t *v)
{
	return READ_ONCE(v->counter);
}
static __always_inline void atomic_long_set(atomic_long_t *v, long i)
{
	WRITE_ONCE(v->counter, i);
}
ATOMIC_LONG_OP_(void, add, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(void, sub, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(void, inc, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(void, dec, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, add_return, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, sub_return, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, inc_return, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, dec_return, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, fetch_add, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, fetch_sub, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(bool, dec_and_test, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(bool, sub_and_test, (long i, atomic_long_t *v), (int(i), ATOMIC_LONG_V_(v)))
ATOMIC_LONG_OP_(long, cmpxchg, (atomic_long_t * v, long o, long n), (ATOMIC_LONG_V_(v), int(o), int(n)))
ATOMIC_LONG_OP_(long, xchg, (atomic_long_t * v, long n), (ATOMIC_LONG_V_(v), int(n)))
ATOMIC_LONG_OP_(bool, add_unless, (atomic_long_t * v, long a, long u), (ATOMIC_LONG_V_(v), int(a), int(u)))
ATOMIC_LONG_OP_(bool, inc_not_zero, (atomic_long_t * v), (ATOMIC_LONG_V_(v)))
static __always_inline bool atomic_long_try_cmpxchg(atomic_long_t *v, long *old, long n)
{
	return atomic_try_cmpxchg(ATOMIC_LONG_V_(v), reinterpret_cast<int *>(old), int(n));
}
#undef ATOMIC_LONG_OP_
#undef ATOMIC_LONG_V_
#endif // __cplusplus

// 64-bit counters: out of line, each with IRQs masked.  The plain forms
// return nothing, the _return forms the new value, the fetch_ forms the old.
__BEGIN_DECLS
s64 atomic64_read(const atomic64_t *v);
void atomic64_set(atomic64_t *v, s64 i);
void atomic64_add(s64 a, atomic64_t *v);
s64 atomic64_add_return(s64 a, atomic64_t *v);
s64 atomic64_fetch_add(s64 a, atomic64_t *v);
void atomic64_sub(s64 a, atomic64_t *v);
s64 atomic64_sub_return(s64 a, atomic64_t *v);
s64 atomic64_fetch_sub(s64 a, atomic64_t *v);
void atomic64_and(s64 a, atomic64_t *v);
s64 atomic64_and_return(s64 a, atomic64_t *v);
s64 atomic64_fetch_and(s64 a, atomic64_t *v);
void atomic64_or(s64 a, atomic64_t *v);
s64 atomic64_or_return(s64 a, atomic64_t *v);
s64 atomic64_fetch_or(s64 a, atomic64_t *v);
void atomic64_xor(s64 a, atomic64_t *v);
s64 atomic64_xor_return(s64 a, atomic64_t *v);
s64 atomic64_fetch_xor(s64 a, atomic64_t *v);
s64 atomic64_dec_if_positive(atomic64_t *v);
s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n);
s64 atomic64_xchg(atomic64_t *v, s64 n);
s64 atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u);
__END_DECLS

#ifdef __cplusplus
inline void atomic64_inc(atomic64_t *v)
{
	atomic64_add(1, v);
}
inline void atomic64_dec(atomic64_t *v)
{
	atomic64_sub(1, v);
}
inline s64 atomic64_inc_return(atomic64_t *v)
{
	return atomic64_add_return(1, v);
}
inline s64 atomic64_dec_return(atomic64_t *v)
{
	return atomic64_sub_return(1, v);
}
inline bool atomic64_dec_and_test(atomic64_t *v)
{
	return atomic64_sub_return(1, v) == 0;
}
inline bool atomic64_add_unless(atomic64_t *v, s64 a, s64 u)
{
	return atomic64_fetch_add_unless(v, a, u) != u;
}
inline bool atomic64_inc_not_zero(atomic64_t *v)
{
	return atomic64_add_unless(v, 1, 0);
}
#endif
