// Greatest common divisor (binary method, no division) and least common
// multiple.
#include <ovrin/bitops.h>
#include <ovrin/gcd.h>

extern "C" unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;
	if (!a || !b)
		return r;
	// The common power of two is the lowest set bit of a | b.
	unsigned long common = r & -r;
	b >>= __ffs(b);
	if (b == 1)
		return common;
	for (;;) {
		a >>= __ffs(a);
		if (a == 1)
			return common;
		if (a == b)
			return a << __ffs(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}

extern "C" unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}

extern "C" unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);
	if (l)
		return l;
	return b ? b : a;
}
