// do_div and __do_div64: quotient and remainder against a plain
// shift-and-subtract reference, over edge values and a pseudo-random sweep
// of every divisor shape (1, powers of two, small, full-word), and the
// division-by-zero report.
#include "ovtest.h"

#include <asm/div64.h>
#include <ovrin/math64.h>

namespace {

// Reference: restoring division one bit at a time, 64-bit remainder.
void ref_div(u64 n, u32 d, u64 *q, u32 *r)
{
	u64 quo = 0, rem = 0;
	for (int i = 63; i >= 0; i--) {
		rem = rem << 1 | ((n >> i) & 1);
		if (rem >= d) {
			rem -= d;
			quo |= 1ull << i;
		}
	}
	*q = quo;
	*r = u32(rem);
}

u64 xorshift(u64 &s)
{
	s ^= s << 13;
	s ^= s >> 7;
	s ^= s << 17;
	return s;
}

bool check(ovtest *t, u64 n, u32 d)
{
	u64 q = n, want_q;
	u32 want_r;
	u32 r = do_div(q, d);
	ref_div(n, d, &want_q, &want_r);
	if (q == want_q && r == want_r)
		return true;
	EXPECT_EQ(q, want_q);
	EXPECT_EQ(r, want_r);
	return false;
}

} // namespace

OVTEST(div64, do_div_edge_values)
{
	static const u64 dividends[] = {
		0,
		1,
		2,
		3,
		0x7fffffff,
		0x80000000,
		0xffffffff,
		0x100000000ull,
		0x100000001ull,
		0xfffffffeffffffffull,
		0x7fffffffffffffffull,
		0x8000000000000000ull,
		0xffffffff00000000ull,
		0xfffffffffffffffeull,
		0xffffffffffffffffull,
		0x123456789abcdef0ull,
	};
	static const u32 divisors[] = {
		1,     2,	   3,	       4,	   5,	       7,	   10,	    0x10,	0xff,
		0x100, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff, 0x10001, 1000000007, 0xc0000000,
	};
	for (u64 n : dividends)
		for (u32 d : divisors) {
			t->context = "edge";
			if (!check(t, n, d))
				return;
		}
	t->context = nullptr;
}

OVTEST(div64, do_div_random_sweep)
{
	u64 s = 0x9e3779b97f4a7c15ull;
	for (int i = 0; i < 4000; i++) {
		u64 n = xorshift(s);
		u64 k = xorshift(s);
		// Vary the widths of both operands so every path is taken.
		n >>= k & 63;
		u32 d = u32(k >> 8) >> ((k >> 40) & 31);
		if ((k >> 50 & 7) == 0)
			d = 1u << (d & 31);
		if (!d)
			d = 3;
		t->context = "sweep";
		if (!check(t, n, d))
			return;
	}
	t->context = nullptr;
}

OVTEST(div64, divide_by_zero_reports_and_gives_zeros)
{
	u64 n = 0x123456789ull;
	ovtest_capture_start();
	u32 r = do_div(n, 0);
	ovtest_capture_stop();
	EXPECT_EQ(n, 0ull);
	EXPECT_EQ(r, 0u);
	EXPECT_LOGGED("Division by zero in kernel.");
	u32 rem = 5;
	ovtest_capture_start();
	EXPECT_EQ(div_u64_rem(0x500000000ull, 0, &rem), 0ull);
	ovtest_capture_stop();
	EXPECT_EQ(rem, 0u);
	EXPECT_LOGGED("Division by zero in kernel.");
}

OVTEST(div64, xprod_matches_wide_multiplication)
{
	static const struct {
		u64 m, n;
		bool bias;
		u64 hi;
	} rows[] = {
		{0, 0xffffffffffffffffull, false, 0},
		{0xffffffffffffffffull, 0xffffffffffffffffull, false, 0xfffffffffffffffeull},
		// (2^64 - 1)^2 + (2^64 - 1) = 2^128 - 2^64: high word 2^64 - 1.
		{0xffffffffffffffffull, 0xffffffffffffffffull, true, 0xffffffffffffffffull},
		{1ull << 32, 1ull << 32, false, 1},
		{0x123456789abcdef0ull, 0x0fedcba987654321ull, false, 0x0121fa00ad77d742ull},
		// Bias carries into the high half only when the low half overflows.
		{0x8000000000000000ull, 2, true, 1},
		{0x8000000000000000ull, 1, true, 1},
		{0x4000000000000000ull, 1, true, 0},
	};
	for (const auto &r : rows) {
		t->context = "xprod";
		EXPECT_EQ(__arch_xprod_64(r.m, r.n, r.bias), r.hi);
	}
	t->context = nullptr;
}

namespace {

// One divisor known when compiled: do_div and div_u64 take the reciprocal
// (or the shift) in code compiled for speed, as these cases are.
template <u32 D>
bool check_constant(ovtest *t, u64 n)
{
	u64 want_q;
	u32 want_r;
	ref_div(n, D, &want_q, &want_r);
	u64 q = n;
	u32 r = do_div(q, D);
	const u64 q2 = div_u64(n, D);
	if (q == want_q && r == want_r && q2 == want_q)
		return true;
	ovtest_printf("divisor %u, dividend %llx\n", D, n);
	EXPECT_EQ(q, want_q);
	EXPECT_EQ(r, want_r);
	EXPECT_EQ(q2, want_q);
	return false;
}

template <u32... D>
bool check_constants(ovtest *t, u64 n)
{
	return (check_constant<D>(t, n) && ...);
}

} // namespace

OVTEST(div64, constant_divisors_match_the_long_division)
{
	// Both reciprocal forms (rounded up: 3, 10, 10^6, 2^31 + 1, 2^32 - 1;
	// rounded down with the dividend's increment: 7, 100, 1000, 10^9) and
	// the shifts, over the edges where a wrong reciprocal is off by one:
	// multiples of the divisor and their neighbours, and the largest
	// dividends.
	static const u64 edges[] = {
		0,
		1,
		999,
		1000,
		1001,
		0xffffffff,
		0x100000000ull,
		999999999999ull,
		1000000000000ull,
		0xfffffffffffffc18ull,
		0xfffffffffffffc17ull,
		0xffffffffffffffffull,
		0xfffffffffffffffeull,
		0x8000000000000000ull,
		0x7fffffffffffffffull,
		18446744073000000000ull,
	};
	for (u64 n : edges)
		if (!check_constants<1, 2, 3, 7, 10, 100, 1000, 4096, 1000000, 1000000000, 0x80000000u, 0x80000001u,
				     0xffffffffu>(t, n))
			return;
	u64 s = 0x2545f4914f6cdd1dull;
	for (int i = 0; i < 2000; i++) {
		u64 n = xorshift(s) >> (i & 63);
		if (!check_constants<3, 7, 10, 1000, 1000000, 1000000000, 0xffffffffu>(t, n))
			return;
	}
}
