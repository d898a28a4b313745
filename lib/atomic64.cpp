// 64-bit atomic counters.  A 64-bit value is two words and the processor
// has no exclusive load and store, so every access, reads included, masks
// IRQs: a reader interrupted between the two words could otherwise see
// half of an update.
#include <ovrin/atomic.h>
#include <ovrin/irqflags.h>

namespace {

// Arithmetic in unsigned so that overflow wraps instead of being undefined.
inline s64 wrap(u64 v)
{
	return s64(v);
}

template <class Op>
inline void masked(atomic64_t *v, Op op, s64 *old_out, s64 *new_out)
{
	ovrin::irq_save_guard guard;
	s64 old = v->counter;
	s64 val = op(old);
	v->counter = val;
	if (old_out)
		*old_out = old;
	if (new_out)
		*new_out = val;
}

} // namespace

extern "C" s64 atomic64_read(const atomic64_t *v)
{
	ovrin::irq_save_guard guard;
	return READ_ONCE(v->counter);
}

extern "C" void atomic64_set(atomic64_t *v, s64 i)
{
	ovrin::irq_save_guard guard;
	WRITE_ONCE(v->counter, i);
}

#define ATOMIC64_OP(name, expr)                                            \
	extern "C" void atomic64_##name(s64 a, atomic64_t *v)              \
	{                                                                  \
		masked(                                                    \
			v, [a](s64 c) { return expr; }, nullptr, nullptr); \
	}                                                                  \
	extern "C" s64 atomic64_##name##_return(s64 a, atomic64_t *v)      \
	{                                                                  \
		s64 val;                                                   \
		masked(                                                    \
			v, [a](s64 c) { return expr; }, nullptr, &val);    \
		return val;                                                \
	}                                                                  \
	extern "C" s64 atomic64_fetch_##name(s64 a, atomic64_t *v)         \
	{                                                                  \
		s64 old;                                                   \
		masked(                                                    \
			v, [a](s64 c) { return expr; }, &old, nullptr);    \
		return old;                                                \
	}

ATOMIC64_OP(add, wrap(u64(c) + u64(a)))
ATOMIC64_OP(sub, wrap(u64(c) - u64(a)))
ATOMIC64_OP(and, c &a)
ATOMIC64_OP(or, c | a)
ATOMIC64_OP(xor, c ^ a)
#undef ATOMIC64_OP

extern "C" s64 atomic64_dec_if_positive(atomic64_t *v)
{
	ovrin::irq_save_guard guard;
	s64 dec = wrap(u64(v->counter) - 1);
	if (dec >= 0)
		v->counter = dec;
	return dec;
}

extern "C" s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n)
{
	ovrin::irq_save_guard guard;
	s64 cur = v->counter;
	if (cur == o)
		v->counter = n;
	return cur;
}

extern "C" s64 atomic64_xchg(atomic64_t *v, s64 n)
{
	ovrin::irq_save_guard guard;
	s64 cur = v->counter;
	v->counter = n;
	return cur;
}

extern "C" s64 atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u)
{
	ovrin::irq_save_guard guard;
	s64 cur = v->counter;
	if (cur != u)
		v->counter = wrap(u64(cur) + u64(a));
	return cur;
}
