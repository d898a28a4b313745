// Saturating reference counts, the lock-taking decrements and lockref.
#include "ovtest.h"
#include "refcount_warned.h"

#include <ovrin/lockref.h>
#include <ovrin/refcount.h>

namespace {

constexpr int SAT = REFCOUNT_SATURATED;
const char *const OVF = "refcount_t: saturated; leaking memory.";
const char *const ADD_UAF = "refcount_t: addition on 0; use-after-free.";
const char *const SUB_UAF = "refcount_t: underflow; use-after-free.";
const char *const LEAK = "refcount_t: decrement hit 0; leaking memory.";

enum op { INC, ADD5, INC_NOT_ZERO, ADD5_NOT_ZERO, DEC_AND_TEST, DEC, SUB3_AND_TEST };

struct row {
	const char *name;
	op what;
	int start;
	int end;	     // value afterwards
	int result;	     // return value, where the operation has one
	const char *warning; // or null: nothing logged
};

int apply(op what, refcount_t *r)
{
	switch (what) {
	case INC:
		refcount_inc(r);
		return -1;
	case ADD5:
		refcount_add(5, r);
		return -1;
	case INC_NOT_ZERO:
		return refcount_inc_not_zero(r);
	case ADD5_NOT_ZERO:
		return refcount_add_not_zero(5, r);
	case DEC_AND_TEST:
		return refcount_dec_and_test(r);
	case DEC:
		refcount_dec(r);
		return -1;
	case SUB3_AND_TEST:
		return refcount_sub_and_test(3, r);
	}
	return -2;
}

} // namespace

OVTEST(refcount, edge_values_saturate_with_the_right_report)
{
	static const row rows[] = {
		{"inc 1", INC, 1, 2, -1, nullptr},
		{"inc 0", INC, 0, SAT, -1, ADD_UAF},
		{"inc max", INC, INT_MAX, SAT, -1, OVF},
		{"inc saturated", INC, SAT, SAT, -1, OVF},
		{"inc -1", INC, -1, SAT, -1, OVF},
		{"add5 max-4", ADD5, INT_MAX - 4, SAT, -1, OVF},
		{"add5 max-5", ADD5, INT_MAX - 5, INT_MAX, -1, nullptr},
		{"add5 0", ADD5, 0, SAT, -1, ADD_UAF},
		{"inc_not_zero 0", INC_NOT_ZERO, 0, 0, 0, nullptr},
		{"inc_not_zero 7", INC_NOT_ZERO, 7, 8, 1, nullptr},
		{"inc_not_zero max", INC_NOT_ZERO, INT_MAX, SAT, 1, OVF},
		{"inc_not_zero saturated", INC_NOT_ZERO, SAT, SAT, 1, OVF},
		{"add5_not_zero max-2", ADD5_NOT_ZERO, INT_MAX - 2, SAT, 1, OVF},
		{"add5_not_zero 0", ADD5_NOT_ZERO, 0, 0, 0, nullptr},
		{"dec_and_test 1", DEC_AND_TEST, 1, 0, 1, nullptr},
		{"dec_and_test 2", DEC_AND_TEST, 2, 1, 0, nullptr},
		{"dec_and_test 0", DEC_AND_TEST, 0, SAT, 0, SUB_UAF},
		{"dec_and_test saturated", DEC_AND_TEST, SAT, SAT, 0, SUB_UAF},
		{"dec_and_test min", DEC_AND_TEST, INT_MIN, SAT, 0, SUB_UAF},
		{"sub3_and_test 3", SUB3_AND_TEST, 3, 0, 1, nullptr},
		{"sub3_and_test 2", SUB3_AND_TEST, 2, SAT, 0, SUB_UAF},
		{"dec 2", DEC, 2, 1, -1, nullptr},
		{"dec 1", DEC, 1, SAT, -1, LEAK},
		{"dec 0", DEC, 0, SAT, -1, LEAK},
	};
	for (const row &r : rows) {
		t->context = r.name;
		refcount_forget_warnings();
		refcount_t c = REFCOUNT_INIT(r.start);
		ovtest_capture_start();
		int res = apply(r.what, &c);
		ovtest_capture_stop();
		EXPECT_EQ(int(refcount_read(&c)), r.end);
		EXPECT_EQ(res, r.result);
		if (r.warning) {
			EXPECT_LOGGED(r.warning);
		} else {
			EXPECT_FALSE(ovtest_captured_contains("refcount_t"));
		}
	}
	t->context = nullptr;
	refcount_forget_warnings();
}

OVTEST(refcount, each_event_warns_once)
{
	refcount_forget_warnings();
	refcount_t a = REFCOUNT_INIT(0), b = REFCOUNT_INIT(0);
	ovtest_capture_start();
	refcount_inc(&a);
	ovtest_capture_stop();
	EXPECT_LOGGED(ADD_UAF);
	EXPECT_LOGGED("WARNING");
	ovtest_capture_start();
	refcount_inc(&b);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("refcount_t"));
	EXPECT_EQ(refcount_read(&b), u32(SAT));

	// Another event still has its own report; an unknown one its text.
	ovtest_capture_start();
	refcount_warn_saturate(&b, REFCOUNT_DEC_LEAK);
	refcount_warn_saturate(&b, refcount_saturation_type(9));
	ovtest_capture_stop();
	EXPECT_LOGGED(LEAK);
	EXPECT_LOGGED("refcount_t: unknown saturation event!?.");
	refcount_forget_warnings();
}

OVTEST(refcount, dec_not_one_and_dec_if_one)
{
	refcount_t r = REFCOUNT_INIT(1);
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	refcount_set(&r, 3);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 2u);
	refcount_set(&r, SAT);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), u32(SAT));
	refcount_set(&r, INT_MIN); // must not wrap to INT_MAX
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), u32(INT_MIN));
	refcount_set(&r, 0);
	ovtest_capture_start();
	EXPECT_TRUE(refcount_dec_not_one(&r));
	ovtest_capture_stop();
	EXPECT_EQ(refcount_read(&r), 0u);

	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 2u);
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
}

OVTEST(refcount, dec_and_lock_holds_the_lock_only_on_zero)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	unsigned long flags = 0;
	refcount_set(&r, 1);
	const bool before = irqs_disabled();
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_EQ(irqs_disabled(), before);

	DEFINE_MUTEX(m);
	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_FALSE(mutex_is_locked(&m));
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(refcount_read(&r), 0u);
	mutex_unlock(&m);

	atomic_t a = ATOMIC_INIT(2);
	EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 0);
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(atomic_read(&a), 1);
	EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);
	atomic_set(&a, 1);
	EXPECT_EQ(atomic_dec_and_lock_irqsave(&a, &lock, flags), 1);
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_EQ(irqs_disabled(), before);
}

OVTEST(lockref, conditional_forms_change_only_when_allowed)
{
	struct lockref l = {1};
	lockref_get(&l);
	EXPECT_EQ(l.count, 2);
	EXPECT_EQ(lockref_put_not_zero(&l), 1);
	EXPECT_EQ(lockref_put_not_zero(&l), 0); // the last one goes through the lock
	EXPECT_EQ(lockref_put_or_lock(&l), 0);
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(lockref_get_or_lock(&l), 1);
	EXPECT_EQ(lockref_put_or_lock(&l), 1);
	l.count = 0;
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	EXPECT_EQ(lockref_get_or_lock(&l), 0);
	EXPECT_EQ(lockref_get_not_dead(&l), 1);
	EXPECT_EQ(l.count, 1);
	lockref_mark_dead(&l);
	EXPECT_EQ(l.count, -128);
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	EXPECT_EQ(l.count, -128);
}
