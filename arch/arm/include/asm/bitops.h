// Bit operations of the ARMv5TE core.
//
// The core has no exclusive load/store, so the atomic forms are assembly
// routines that mask IRQs around a read-modify-write of one word (atomic
// against interrupt handlers on this uniprocessor, not against FIQs).  The
// search routines scan little-endian bitmaps byte by byte; the
// count-leading-zeros instruction gives fls/ffs in a few cycles.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Atomic bit operations: addr must be word aligned (a misaligned bitmap
// faults at once rather than touching a neighbouring word).
void _set_bit(unsigned int nr, volatile unsigned long *addr);
void _clear_bit(unsigned int nr, volatile unsigned long *addr);
void _change_bit(unsigned int nr, volatile unsigned long *addr);
// Return the previous value of the bit (0 or 1).  The set and clear forms
// store only when they change the word.
int _test_and_set_bit(unsigned int nr, volatile unsigned long *addr);
int _test_and_clear_bit(unsigned int nr, volatile unsigned long *addr);
int _test_and_change_bit(unsigned int nr, volatile unsigned long *addr);

// Searches: the index of the first matching bit, or maxbit when there is
// none below maxbit (also when offset >= maxbit).
unsigned long _find_first_zero_bit_le(const unsigned long *addr, unsigned long maxbit);
unsigned long _find_next_zero_bit_le(const unsigned long *addr, unsigned long maxbit, unsigned long offset);
unsigned long _find_first_bit_le(const unsigned long *addr, unsigned long maxbit);
unsigned long _find_next_bit_le(const unsigned long *addr, unsigned long maxbit, unsigned long offset);
__END_DECLS

inline void set_bit(unsigned int nr, volatile unsigned long *addr)
{
	_set_bit(nr, addr);
}
inline void clear_bit(unsigned int nr, volatile unsigned long *addr)
{
	_clear_bit(nr, addr);
}
inline void change_bit(unsigned int nr, volatile unsigned long *addr)
{
	_change_bit(nr, addr);
}
inline int test_and_set_bit(unsigned int nr, volatile unsigned long *addr)
{
	return _test_and_set_bit(nr, addr);
}
inline int test_and_clear_bit(unsigned int nr, volatile unsigned long *addr)
{
	return _test_and_clear_bit(nr, addr);
}
inline int test_and_change_bit(unsigned int nr, volatile unsigned long *addr)
{
	return _test_and_change_bit(nr, addr);
}

// Ordering around bit operations used as locks: the IRQ-masked sequence is
// already a full compiler barrier; only the compiler needs telling.
inline void clear_bit_unlock(unsigned int nr, volatile unsigned long *addr)
{
	barrier();
	_clear_bit(nr, addr);
}
inline int test_and_set_bit_lock(unsigned int nr, volatile unsigned long *addr)
{
	return _test_and_set_bit(nr, addr);
}
#define smp_mb__before_atomic() barrier()
#define smp_mb__after_atomic() barrier()

inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_bit_le(addr, size);
}
inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit_le(addr, size, offset);
}
inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_zero_bit_le(addr, size);
}
inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_zero_bit_le(addr, size, offset);
}
// Little-endian bitmaps are the native layout here.
#define find_first_zero_bit_le(a, s) _find_first_zero_bit_le((const unsigned long *)(a), s)
#define find_next_zero_bit_le(a, s, o) _find_next_zero_bit_le((const unsigned long *)(a), s, o)
#define find_next_bit_le(a, s, o) _find_next_bit_le((const unsigned long *)(a), s, o)

// fls: 1-based index of the highest set bit, 0 for 0.  ffs: 1-based index
// of the lowest set bit, 0 for 0.  __fls/__ffs: 0-based, undefined for 0.
// ffz: the lowest clear bit, undefined for ~0.
static __always_inline int fls(unsigned int x)
{
	if (__builtin_constant_p(x))
		return x ? 32 - __builtin_clz(x) : 0;
	unsigned int r;
	__asm__("clz\t%0, %1" : "=r"(r) : "r"(x) : "cc");
	return 32 - int(r);
}
static __always_inline unsigned long __fls(unsigned long x)
{
	return fls(x) - 1;
}
static __always_inline int ffs(unsigned int x)
{
	return fls(x & -x);
}
static __always_inline unsigned long __ffs(unsigned long x)
{
	return ffs(x) - 1;
}
#define ffz(x) __ffs(~(x))
