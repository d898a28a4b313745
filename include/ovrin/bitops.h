// Bit operations on words and bitmaps: masks, the atomic and non-atomic
// single-bit operations, bit searches, population counts and rotations.
//
// A bitmap is an array of 32-bit words; bit n is bit n % 32 of word n / 32.
// The atomic forms and the plain searches come from the processor layer
// (asm/bitops.h); the rest is generic.
#pragma once

#include <asm/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define BITS_PER_BYTE 8
#define BITS_PER_LONG 32
#define BITS_PER_LONG_LONG 64
#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_ULL_MASK(nr) (1ULL << ((nr) % BITS_PER_LONG_LONG))
#define BIT_ULL_WORD(nr) ((nr) / BITS_PER_LONG_LONG)
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define BITS_TO_LONGS(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(long))
#define BITS_TO_U64(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u64))
#define BITS_TO_U32(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u32))
#define BITS_TO_BYTES(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE)

// Contiguous masks from bit l up to bit h (h >= l).
#define GENMASK(h, l) ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) ((~0ULL << (l)) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

__BEGIN_DECLS
// Population counts (the parallel-sum method; no instruction for it here).
unsigned int __sw_hweight32(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight8(unsigned int w);
unsigned long __sw_hweight64(u64 w);

// Highest set bit below size, or size when none (0 for size 0).
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);
// Lowest bit >= offset set in both bitmaps (in addr1 alone when addr2 is
// NULL), or size.
unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				unsigned long offset);
// The 8-bit group holding the next set bit >= offset: returns the group's
// first bit and stores the group in *clump; size when none.
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
__END_DECLS

inline unsigned int hweight32(unsigned int w)
{
	return __sw_hweight32(w);
}
inline unsigned int hweight16(unsigned int w)
{
	return __sw_hweight16(w);
}
inline unsigned int hweight8(unsigned int w)
{
	return __sw_hweight8(w);
}
inline unsigned long hweight64(u64 w)
{
	return __sw_hweight64(w);
}
inline unsigned long hweight_long(unsigned long w)
{
	return __sw_hweight32(w);
}

// Non-atomic single-bit operations, for bitmaps nobody else touches at the
// same time (or that the caller's lock protects).
inline void __set_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}
inline void __clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}
inline void __change_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}
inline int __test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}
inline int __test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}
inline int __test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old ^ BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}
inline int test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return 1UL & (addr[BIT_WORD(nr)] >> (nr & (BITS_PER_LONG - 1)));
}
#define __clear_bit_unlock(nr, addr)   \
	do {                           \
		barrier();             \
		__clear_bit(nr, addr); \
	} while (0)

inline int fls64(u64 x)
{
	u32 h = u32(x >> 32);
	return h ? fls(h) + 32 : fls(u32(x));
}
inline unsigned long __ffs64(u64 word)
{
	u32 low = u32(word);
	return low ? __ffs(low) : __ffs(u32(word >> 32)) + 32;
}
inline unsigned int fls_long(unsigned long l)
{
	return fls(l);
}

// Order of the smallest power of two >= count; -1 for 0.
inline int get_count_order(unsigned int count)
{
	if (count == 0)
		return -1;
	return fls(--count);
}
inline int get_count_order_long(unsigned long l)
{
	return get_count_order(l);
}
inline int get_bitmask_order(unsigned int count)
{
	return fls(count);
}

inline u32 rol32(u32 word, unsigned int shift)
{
	return (word << (shift & 31)) | (word >> ((-shift) & 31));
}
inline u32 ror32(u32 word, unsigned int shift)
{
	return (word >> (shift & 31)) | (word << ((-shift) & 31));
}
inline u16 rol16(u16 word, unsigned int shift)
{
	return u16((word << (shift & 15)) | (word >> ((-shift) & 15)));
}
inline u16 ror16(u16 word, unsigned int shift)
{
	return u16((word >> (shift & 15)) | (word << ((-shift) & 15)));
}
inline u8 rol8(u8 word, unsigned int shift)
{
	return u8((word << (shift & 7)) | (word >> ((-shift) & 7)));
}
inline u8 ror8(u8 word, unsigned int shift)
{
	return u8((word >> (shift & 7)) | (word << ((-shift) & 7)));
}
inline u64 rol64(u64 word, unsigned int shift)
{
	return (word << (shift & 63)) | (word >> ((-shift) & 63));
}
inline u64 ror64(u64 word, unsigned int shift)
{
	return (word >> (shift & 63)) | (word << ((-shift) & 63));
}

// Sign-extends the value whose sign bit is bit index.
inline s32 sign_extend32(u32 value, int index)
{
	u8 shift = u8(31 - index);
	return s32(value << shift) >> shift;
}
inline s64 sign_extend64(u64 value, int index)
{
	u8 shift = u8(63 - index);
	return s64(value << shift) >> shift;
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size); (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_set_bit_from(bit, addr, size)                             \
	for ((bit) = find_next_bit((addr), (size), (bit)); (bit) < (size); \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit(bit, addr, size)                               \
	for ((bit) = find_first_zero_bit((addr), (size)); (bit) < (size); \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit_from(bit, addr, size)                                \
	for ((bit) = find_next_zero_bit((addr), (size), (bit)); (bit) < (size); \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
#define for_each_set_clump8(start, clump, bits, size)                                   \
	for ((start) = find_next_clump8(&(clump), (bits), (size), 0); (start) < (size); \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
