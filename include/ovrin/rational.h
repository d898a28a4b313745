// The best rational approximation of a fraction within given limits.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
__END_DECLS
