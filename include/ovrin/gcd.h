// Greatest common divisor and least common multiple.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));
unsigned long lcm(unsigned long a, unsigned long b) __attribute__((const));
unsigned long lcm_not_zero(unsigned long a, unsigned long b) __attribute__((const));
__END_DECLS
