// Routines the compiler calls on its own, which modules import like any
// other symbol: the ARM run-time ABI's division and 64-bit shift and
// multiply helpers (from the compiler's support library, libgcc, but for
// the unsigned 32-bit division, arch/arm/lib/udivsi3.S) and the unwinding
// personality routines that the unwind tables of compiled code name.  The division helpers return their remainder in r1 (r2, r3 for the
// 64-bit ones), which C does not express: they are declared by their
// quotient.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
unsigned int __aeabi_uidiv(unsigned int numerator, unsigned int denominator);
unsigned long long __aeabi_uidivmod(unsigned int numerator, unsigned int denominator);
int __aeabi_idiv(int numerator, int denominator);
long long __aeabi_idivmod(int numerator, int denominator);
unsigned long long __aeabi_uldivmod(unsigned long long numerator, unsigned long long denominator);
long long __aeabi_ldivmod(long long numerator, long long denominator);
long long __aeabi_llsl(long long value, int shift);
long long __aeabi_llsr(long long value, int shift);
long long __aeabi_lasr(long long value, int shift);
long long __aeabi_lmul(long long a, long long b);

void __aeabi_unwind_cpp_pr0(void);
void __aeabi_unwind_cpp_pr1(void);
void __aeabi_unwind_cpp_pr2(void);
__END_DECLS
