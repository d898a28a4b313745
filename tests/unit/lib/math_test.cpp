// Integer arithmetic helpers: the 64-bit division family, gcd/lcm, powers,
// square roots, reciprocals and rational approximation, against tables.
#include "ovtest.h"

#include <ovrin/gcd.h>
#include <ovrin/limits.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/rational.h>
#include <ovrin/reciprocal_div.h>

OVTEST(math64, signed_division_truncates_toward_zero)
{
	static const struct {
		s64 n;
		s32 d;
		s64 q;
		s32 r;
	} rows[] = {
		{-7, 2, -3, -1},
		{7, -2, -3, 1},
		{-7, -2, 3, -1},
		{7, 2, 3, 1},
		{S64_MIN, 1, S64_MIN, 0},
		{S64_MIN, -2, 0x4000000000000000ll, 0},
		{S64_MIN, INT_MIN, 0x100000000ll, 0},
		{S64_MAX, INT_MIN, -0xffffffffll, INT_MAX},
		{-0x100000001ll, 0x10000, -0x10000, -1},
	};
	for (const auto &r : rows) {
		t->context = "div_s64_rem";
		s32 rem = 12345;
		EXPECT_EQ(div_s64_rem(r.n, r.d, &rem), r.q);
		EXPECT_EQ(rem, r.r);
	}
	t->context = nullptr;
	EXPECT_EQ(div64_s64(-7, -2), 3ll);
	EXPECT_EQ(div64_s64(-7, 2), -3ll);
	EXPECT_EQ(div64_s64(0x7000000000000000ll, -0x100000000ll), -0x70000000ll);
	EXPECT_EQ(div64_s64(S64_MIN, 0x100000000ll), -0x80000000ll);
	EXPECT_EQ(div_s64(-9, 4), -2ll);
}

OVTEST(math64, wide_divisors)
{
	static const struct {
		u64 n, d, q, r;
	} rows[] = {
		{~0ull, 0x100000001ull, 0xffffffffull, 0},
		{~0ull, ~0ull, 1, 0},
		{~0ull - 1, ~0ull, 0, ~0ull - 1},
		{~0ull, 0x100000000ull, 0xffffffffull, 0xffffffffull},
		{0x100000000ull, 0x100000001ull, 0, 0x100000000ull},
		{0x8000000000000000ull, 0x80000001ull, 0xfffffffeull, 2},
		{0xfedcba9876543210ull, 0x123456789ull, 0xe0000000ull, 0x96543210ull},
		{12345, 7, 1763, 4},
	};
	for (const auto &r : rows) {
		t->context = "div64_u64_rem";
		u64 rem = 1;
		u64 q = div64_u64_rem(r.n, r.d, &rem);
		// The quotient and remainder must rebuild the dividend.
		EXPECT_EQ(q * r.d + rem, r.n);
		EXPECT_LT(rem, r.d);
		EXPECT_EQ(q, r.q);
		EXPECT_EQ(rem, r.r);
		EXPECT_EQ(div64_u64(r.n, r.d), q);
	}
	t->context = nullptr;
	u32 rem32;
	EXPECT_EQ(div_u64_rem(0xffffffffffffffffull, 10, &rem32), 1844674407370955161ull);
	EXPECT_EQ(rem32, 5u);
	EXPECT_EQ(div_u64_rem(100, 7, &rem32), 14ull);
	EXPECT_EQ(rem32, 2u);
	u64 rem64;
	EXPECT_EQ(iter_div_u64_rem(3000000123ull, 1000000000u, &rem64), 3u);
	EXPECT_EQ(rem64, 123ull);
}

OVTEST(math64, mul_u64_u64_div_u64)
{
	EXPECT_EQ(mul_u64_u64_div_u64(1ull << 40, 1ull << 40, 1ull << 40), 1ull << 40);
	EXPECT_EQ(mul_u64_u64_div_u64(1000000007, 998244353, 1000), 998244359987710ull);
	EXPECT_EQ(mul_u64_u64_div_u64(~0ull, 3, 3), ~0ull);
	EXPECT_EQ(mul_u64_u64_div_u64(0x100000000ull, 0x100000000ull, 0x100000000ull), 0x100000000ull);
	EXPECT_EQ(mul_u64_u64_div_u64(0, ~0ull, 5), 0ull);
	// 10^12 * 10^12 / 10^9 = 10^15: the product passes 64 bits.
	EXPECT_EQ(mul_u64_u64_div_u64(1000000000000ull, 1000000000000ull, 1000000000ull), 1000000000000000ull);
}

OVTEST(math, gcd_lcm)
{
	static const struct {
		unsigned long a, b, gcd, lcm, lcm_nz;
	} rows[] = {
		{0, 12, 12, 0, 12},
		{12, 0, 12, 0, 12},
		{0, 0, 0, 0, 0},
		{12, 18, 6, 36, 36},
		{4, 6, 2, 12, 12},
		{0, 5, 5, 0, 5},
		{1, 1, 1, 1, 1},
		{17, 13, 1, 221, 221},
		{48, 64, 16, 192, 192},
		{0x80000000, 0xc0000000, 0x40000000, 0x80000000ul * 3 / 1, 0x80000000ul * 3},
		{1071, 462, 21, 23562, 23562},
		{0xfffffffe, 2, 2, 0xfffffffe, 0xfffffffe},
	};
	for (const auto &r : rows) {
		t->context = "gcd";
		EXPECT_EQ(gcd(r.a, r.b), r.gcd);
		EXPECT_EQ(gcd(r.b, r.a), r.gcd);
		if (r.lcm <= 0xffffffff) {
			EXPECT_EQ(lcm(r.a, r.b), r.lcm);
			EXPECT_EQ(lcm_not_zero(r.a, r.b), r.lcm_nz);
		}
	}
	t->context = nullptr;
}

OVTEST(math, pow_and_sqrt)
{
	EXPECT_EQ(int_pow(3, 0), 1ull);
	EXPECT_EQ(int_pow(0, 0), 1ull);
	EXPECT_EQ(int_pow(2, 63), 1ull << 63);
	EXPECT_EQ(int_pow(2, 64), 0ull); // wraps
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ull);
	EXPECT_EQ(int_pow(3, 40), 12157665459056928801ull);

	static const struct {
		u64 x;
		u32 root;
	} rows[] = {
		{0, 0},
		{1, 1},
		{2, 1},
		{3, 1},
		{4, 2},
		{15, 3},
		{16, 4},
		{17, 4},
		{0xffffffff, 0xffff},
		{0xfffe0001, 0xffff},
		{0xfffe0000, 0xfffe},
		{1ull << 32, 1u << 16},
		{1ull << 40, 1u << 20},
		{0xfffffffe00000001ull, 0xffffffff},
		{0xfffffffe00000000ull, 0xfffffffe},
		{~0ull, 0xffffffff},
		{999999999999ull, 999999},
	};
	for (const auto &r : rows) {
		t->context = "sqrt";
		EXPECT_EQ(int_sqrt64(r.x), r.root);
		if (r.x <= 0xffffffff)
			EXPECT_EQ(int_sqrt(unsigned(r.x)), r.root);
	}
	t->context = nullptr;
	EXPECT_EQ(__ilog2_u32(0), -1);
	EXPECT_EQ(__ilog2_u64(0), -1);
	EXPECT_EQ(__ilog2_u64(1ull << 40), 40);
	EXPECT_EQ(__ilog2_u32(0x80000000), 31);
	EXPECT_EQ(mult_frac(0xf0000000u, 3u, 4u), 0xb4000000u);
}

OVTEST(math, reciprocal_divide_matches_division)
{
	static const u32 divisors[] = {1, 2, 3, 5, 7, 10, 64, 100, 641, 0x7fffffff, 0x80000000, 0x80000001, 0xffffffff};
	static const u32 dividends[] = {0,   1,		 2,	     6,		 99,	     100,
					101, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 123456789};
	for (u32 d : divisors) {
		struct reciprocal_value R = reciprocal_value(d);
		for (u32 a : dividends) {
			t->context = "reciprocal";
			EXPECT_EQ(reciprocal_divide(a, R), a / d);
		}
	}
	t->context = nullptr;

	// The 64-bit form over divisors of every normalising shift, including
	// none (a quotient's high word of 1) and dividends whose quotient's
	// estimate needs each correction; an RTT-sized divisor as TCP uses it.
	static const u32 divisors64[] = {1,	     3,		 7,	     641,	 160000,
					 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff};
	static const u64 dividends64[] = {0,
					  1,
					  99,
					  0xffffffff,
					  0x100000000ull,
					  0x7fffffffffffffffull,
					  0x8000000000000000ull,
					  0xfffffffffffffffeull,
					  0xffffffffffffffffull,
					  1448ull * 80000 * 200 * 200,
					  0xfffffffe00000001ull,
					  0x123456789abcdef0ull};
	for (u32 d : divisors64) {
		struct reciprocal_value64 R = reciprocal_value64(d);
		for (u64 n : dividends64) {
			t->context = "reciprocal64";
			EXPECT_EQ(reciprocal_divide64(n, &R), n / d);
			EXPECT_EQ(reciprocal_divide64(u64(d) * (n >> 33) + d - 1, &R), n >> 33);
		}
	}
	t->context = nullptr;

	// 7 with 32-bit precision needs a 33-bit multiplier; 3 does not.
	struct reciprocal_value_adv A = reciprocal_value_adv(7, 32);
	EXPECT_TRUE(A.is_wide_m);
	EXPECT_EQ(A.exp, 3);
	EXPECT_EQ(A.sh, 3);
	EXPECT_EQ(A.m, 0x24924925u);
	A = reciprocal_value_adv(3, 32);
	EXPECT_FALSE(A.is_wide_m);
	EXPECT_EQ(A.m, 0xaaaaaaabu);
	EXPECT_EQ(A.sh, 1);
	ovtest_capture_start();
	A = reciprocal_value_adv(0x80000001, 32);
	ovtest_capture_stop();
	EXPECT_LOGGED("ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor");
	EXPECT_EQ(A.exp, 32);
}

OVTEST(math, rational_best_approximation)
{
	static const struct {
		unsigned long n, d, max_n, max_d, bn, bd;
	} rows[] = {
		{31415, 10000, 255, 255, 245, 78},
		{31415, 10000, 1000, 1000, 333, 106},
		{1, 30, 100, 10, 0, 1},	 // 1/10 is farther than 0/1
		{1, 15, 100, 10, 1, 10}, // semi-convergent
		{1, 40, 100, 10, 0, 1},
		{0, 1, 10, 10, 0, 1},
		{6, 4, 10, 10, 3, 2},
		{1000, 1, 100, 100, 100, 1},
		{1155, 7735, 255, 255, 33, 221},
		{27, 32, 16, 16, 11, 13},
	};
	for (const auto &r : rows) {
		t->context = "rational";
		unsigned long bn = 99, bd = 99;
		rational_best_approximation(r.n, r.d, r.max_n, r.max_d, &bn, &bd);
		EXPECT_EQ(bn, r.bn);
		EXPECT_EQ(bd, r.bd);
	}
	t->context = nullptr;
}
