// Best rational approximation by continued fractions.  When the next
// convergent would pass a limit, the best semi-convergent between the last
// two convergents is taken instead if it is closer than the last one.
#include <ovrin/limits.h>
#include <ovrin/rational.h>

namespace {

inline unsigned long min_ul(unsigned long a, unsigned long b)
{
	return a < b ? a : b;
}

} // namespace

extern "C" void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
					    unsigned long max_numerator, unsigned long max_denominator,
					    unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0;
	while (d) {
		unsigned long dp = d;
		unsigned long a = n / d;
		d = n % d;
		n = dp;
		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;
		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ULONG_MAX;
			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1)
				t = min_ul(t, (max_numerator - n0) / n1);
			// The semi-convergent with multiplier t is better than the
			// last convergent when 2t > a, or when 2t == a and the
			// remainder term says so.
			if (!d1 || 2u * t > a || (2u * t == a && d0 * dp > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
