// The unsigned 32-bit division routines the compiler calls for "/" and
// "%" (__aeabi_uidiv, __aeabi_uidivmod): quotient and remainder against a
// plain shift-and-subtract reference over edge values of every divisor
// shape (1, powers of two, dividends below, at and above the divisor,
// full words) and a pseudo-random sweep of every quotient size, and the
// library's answer to a divisor of 0.
#include "ovtest.h"

#include <asm/compiler_support.h>

namespace {

void ref_div(u32 n, u32 d, u32 *q, u32 *r)
{
	u32 quo = 0;
	u64 rem = 0;
	for (int i = 31; i >= 0; i--) {
		rem = rem << 1 | ((n >> i) & 1);
		if (rem >= d) {
			rem -= d;
			quo |= 1u << i;
		}
	}
	*q = quo;
	*r = u32(rem);
}

// Whether both routines agree with the reference on n / d.
bool agrees(ovtest *t, u32 n, u32 d)
{
	u32 want_q, want_r;
	ref_div(n, d, &want_q, &want_r);
	u32 q = __aeabi_uidiv(n, d);
	u64 qr = __aeabi_uidivmod(n, d);
	if (q == want_q && u32(qr) == want_q && u32(qr >> 32) == want_r)
		return true;
	EXPECT_EQ(q, want_q);
	EXPECT_EQ(u32(qr), want_q);
	EXPECT_EQ(u32(qr >> 32), want_r);
	return false;
}

u32 xorshift(u32 &s)
{
	s ^= s << 13;
	s ^= s >> 17;
	s ^= s << 5;
	return s;
}

} // namespace

OVTEST(udivsi3, edge_values_of_every_divisor_shape)
{
	static const u32 values[] = {
		0,	    1,		2,	    3,		4,	    5,		7,
		8,	    9,		10,	    15,		16,	    17,		0xff,
		0x100,	    0x101,	0xffff,	    0x10000,	0x10001,    1000000007, 0x3fffffff,
		0x40000000, 0x7fffffff, 0x80000000, 0x80000001, 0xc0000000, 0xfffffffe, 0xffffffff,
	};
	for (u32 n : values)
		for (u32 d : values)
			if (d && !agrees(t, n, d))
				return;
}

OVTEST(udivsi3, sweep_of_quotient_sizes)
{
	u32 s = 0x9e3779b9;
	for (int i = 0; i < 4000; i++) {
		u32 n = xorshift(s);
		// The divisor a random number of bits shorter than the dividend,
		// so that every quotient size from 1 to 32 bits comes up.
		u32 d = xorshift(s) >> (xorshift(s) % 32);
		if (d && !agrees(t, n >> (xorshift(s) % 8), d))
			return;
	}
}

// The library's answer: all ones for a non-zero dividend, 0 for 0, and a
// remainder of 0.
OVTEST(udivsi3, a_divisor_of_zero_answers_as_the_library)
{
	volatile u32 zero = 0;
	EXPECT_EQ(__aeabi_uidiv(5, zero), 0xffffffffu);
	EXPECT_EQ(__aeabi_uidiv(0, zero), 0u);
	EXPECT_EQ(__aeabi_uidivmod(5, zero), 0xffffffffull);
	EXPECT_EQ(__aeabi_uidivmod(0, zero), 0ull);
}
