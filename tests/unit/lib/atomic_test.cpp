// 32- and 64-bit atomic counters: results of every form, carries across
// the word boundary, and the conditional forms.
#include "ovtest.h"

#include <ovrin/atomic.h>
#include <ovrin/limits.h>

OVTEST(atomic64, arithmetic_carries_between_words)
{
	atomic64_t v = ATOMIC64_INIT(0xffffffffLL);
	EXPECT_EQ(atomic64_add_return(1, &v), 0x100000000LL);
	EXPECT_EQ(atomic64_fetch_sub(2, &v), 0x100000000LL);
	EXPECT_EQ(atomic64_read(&v), 0xfffffffeLL);
	atomic64_sub(0xffffffffLL, &v);
	EXPECT_EQ(atomic64_read(&v), -1LL);
	EXPECT_EQ(atomic64_sub_return(-1, &v), 0LL);
	atomic64_set(&v, S64_MAX);
	EXPECT_EQ(atomic64_fetch_add(1, &v), S64_MAX); // wraps, no trap
	EXPECT_EQ(atomic64_read(&v), S64_MIN);
	atomic64_add(0x123456789LL, &v);
	EXPECT_EQ(atomic64_read(&v), S64_MIN + 0x123456789LL);
	atomic64_inc(&v);
	atomic64_dec(&v);
	EXPECT_EQ(atomic64_read(&v), S64_MIN + 0x123456789LL);
}

OVTEST(atomic64, bit_operations_return_the_right_value)
{
	const s64 init = 0x0f0f0f0ff0f0f0f0LL, mask = 0x00ff00ff00ff00ffLL;
	static const struct {
		const char *name;
		s64 (*ret)(s64, atomic64_t *);
		s64 (*fetch)(s64, atomic64_t *);
		void (*plain)(s64, atomic64_t *);
		s64 expect;
	} rows[] = {
		{"and", atomic64_and_return, atomic64_fetch_and, atomic64_and, 0x000f000f00f000f0LL},
		{"or", atomic64_or_return, atomic64_fetch_or, atomic64_or, 0x0fff0ffff0fff0ffLL},
		{"xor", atomic64_xor_return, atomic64_fetch_xor, atomic64_xor, 0x0ff00ff0f00ff00fLL},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		atomic64_t v = ATOMIC64_INIT(init);
		EXPECT_EQ(r.ret(mask, &v), r.expect);
		atomic64_set(&v, init);
		EXPECT_EQ(r.fetch(mask, &v), init);
		EXPECT_EQ(atomic64_read(&v), r.expect);
		atomic64_set(&v, init);
		r.plain(mask, &v);
		EXPECT_EQ(atomic64_read(&v), r.expect);
	}
	t->context = nullptr;
}

OVTEST(atomic64, conditional_forms)
{
	atomic64_t v = ATOMIC64_INIT(0);
	EXPECT_EQ(atomic64_dec_if_positive(&v), -1LL);
	EXPECT_EQ(atomic64_read(&v), 0LL);
	atomic64_set(&v, 0x100000000LL);
	EXPECT_EQ(atomic64_dec_if_positive(&v), 0xffffffffLL);
	EXPECT_EQ(atomic64_read(&v), 0xffffffffLL);
	atomic64_set(&v, S64_MIN);
	EXPECT_EQ(atomic64_dec_if_positive(&v), S64_MAX); // wraps: stored
	atomic64_set(&v, -5);
	EXPECT_EQ(atomic64_dec_if_positive(&v), -6LL);
	EXPECT_EQ(atomic64_read(&v), -5LL);

	// Compare-and-exchange compares all 64 bits.
	atomic64_set(&v, 0x100000007LL);
	EXPECT_EQ(atomic64_cmpxchg(&v, 7, 9), 0x100000007LL);
	EXPECT_EQ(atomic64_read(&v), 0x100000007LL);
	EXPECT_EQ(atomic64_cmpxchg(&v, 0x100000007LL, 9), 0x100000007LL);
	EXPECT_EQ(atomic64_read(&v), 9LL);
	EXPECT_EQ(atomic64_xchg(&v, -1), 9LL);
	EXPECT_EQ(atomic64_read(&v), -1LL);

	atomic64_set(&v, 0x200000000LL);
	EXPECT_EQ(atomic64_fetch_add_unless(&v, 5, 0x200000000LL), 0x200000000LL);
	EXPECT_EQ(atomic64_read(&v), 0x200000000LL);
	EXPECT_EQ(atomic64_fetch_add_unless(&v, 5, 0), 0x200000000LL);
	EXPECT_EQ(atomic64_read(&v), 0x200000005LL);
	atomic64_set(&v, 0);
	EXPECT_FALSE(atomic64_inc_not_zero(&v));
	EXPECT_EQ(atomic64_read(&v), 0LL);
}

OVTEST(atomic64, operations_leave_the_interrupt_state_alone)
{
	atomic64_t v = ATOMIC64_INIT(1);
	const bool before = irqs_disabled();
	atomic64_add_return(1, &v);
	atomic64_read(&v);
	EXPECT_EQ(irqs_disabled(), before);
	unsigned long flags;
	local_irq_save(flags);
	atomic64_cmpxchg(&v, 2, 3);
	EXPECT_TRUE(irqs_disabled());
	local_irq_restore(flags);
	EXPECT_EQ(irqs_disabled(), before);
	EXPECT_EQ(atomic64_read(&v), 3LL);
}

OVTEST(atomic, conditional_and_wrapping_forms)
{
	atomic_t a = ATOMIC_INIT(INT_MAX);
	EXPECT_EQ(atomic_inc_return(&a), INT_MIN);
	EXPECT_EQ(atomic_fetch_sub(1, &a), INT_MIN);
	EXPECT_EQ(atomic_read(&a), INT_MAX);
	atomic_set(&a, 0);
	EXPECT_EQ(atomic_dec_if_positive(&a), -1);
	EXPECT_EQ(atomic_read(&a), 0);
	EXPECT_FALSE(atomic_inc_not_zero(&a));
	EXPECT_EQ(atomic_fetch_add_unless(&a, 3, 1), 0);
	EXPECT_EQ(atomic_read(&a), 3);
	int old = 2;
	EXPECT_FALSE(atomic_try_cmpxchg(&a, &old, 8));
	EXPECT_EQ(old, 3);
	EXPECT_TRUE(atomic_try_cmpxchg(&a, &old, 8));
	EXPECT_EQ(atomic_read(&a), 8);
	EXPECT_EQ(atomic_fetch_andnot(2, &a), 8);
	atomic_or(3, &a);
	EXPECT_EQ(atomic_read(&a), 11);
	EXPECT_TRUE(atomic_sub_and_test(11, &a));
}
