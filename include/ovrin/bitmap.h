// Bitmaps: arrays of 32-bit words in which bit n is bit n % 32 of word
// n / 32.  A bitmap of nbits occupies BITS_TO_LONGS(nbits) words; the bits
// at and above nbits in the last word are tail bits.  Operations marked
// "tail masked" compute or compare only below nbits and leave a clean tail
// in dst; "whole words" operations work on the tail bits too, so a dirty
// source tail stays dirty (complement makes it dirty).  Queries (weight,
// equal, empty, full, ...) never look at tail bits.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/string.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
#define BITMAP_FIRST_WORD_MASK(start) (~0UL << ((start) & (BITS_PER_LONG - 1)))
#define BITMAP_LAST_WORD_MASK(nbits) (~0UL >> (-(nbits) & (BITS_PER_LONG - 1)))

__BEGIN_DECLS
int __bitmap_equal(const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
int __bitmap_or_equal(const unsigned long *b1, const unsigned long *b2, const unsigned long *b3, unsigned int nbits);
void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits);
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits);
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits);
void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut, unsigned int nbits);
int __bitmap_and(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
void __bitmap_or(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
void __bitmap_xor(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
int __bitmap_andnot(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *mask_new,
		      const unsigned long *mask, unsigned int nbits);
int __bitmap_intersects(const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
int __bitmap_subset(const unsigned long *b1, const unsigned long *b2, unsigned int nbits);
int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits);
void __bitmap_set(unsigned long *map, unsigned int start, int len);
void __bitmap_clear(unsigned long *map, unsigned int start, int len);

// First index >= start with (index + align_offset) a multiple of
// align_mask + 1 and bits [index, index + nr) all clear.  When nothing fits
// the result r has r + nr > size (it is above size itself).
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask, unsigned long align_offset);

// Regions of order k: 2^k bits at a multiple of 2^k.  find_free_region
// allocates the first free one (its position, or -ENOMEM); allocate_region
// takes the one at pos (0, or -EBUSY when any bit of it is set).
int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order);
void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order);
int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order);

// Text forms.  bitmap_parse reads a hexadecimal mask in comma-separated
// 32-bit groups (rightmost group = bits 0-31), ending at a newline, a NUL or
// after buflen bytes: 0, -EINVAL (not hexadecimal) or -EOVERFLOW (a group of
// more than 8 digits, more groups than words, or a set bit >= nmaskbits).
int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits);
// bitmap_parselist reads "N", "A-B" and "A-B:U/G" regions separated by
// commas or white space: 0, -EINVAL (syntax, A > B, G == 0, U > G),
// -EOVERFLOW (a number beyond 32 bits) or -ERANGE (B >= nmaskbits).  The mask
// is cleared first; regions before a failing one stay set.
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
// The same over ulen bytes of user text (-EFAULT, -ENOMEM for the copy).
int bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
int bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
// Prints "%*pb\n" (or "%*pbl\n" when list) into the rest of buf's page;
// returns the characters written, without the terminating NUL.
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits);

// Bitmaps from the object allocator (null on failure), freed with bitmap_free.
unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags);
unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags);
void bitmap_free(const unsigned long *bitmap);
__END_DECLS

inline void bitmap_zero(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

inline void bitmap_fill(unsigned long *dst, unsigned int nbits)
{
	unsigned int n = BITS_TO_LONGS(nbits);
	if (n) {
		memset(dst, 0xff, n * sizeof(unsigned long));
		dst[n - 1] = BITMAP_LAST_WORD_MASK(nbits);
	}
}

inline void bitmap_copy(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	memcpy(dst, src, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

inline void bitmap_copy_clear_tail(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	bitmap_copy(dst, src, nbits);
	if (nbits % BITS_PER_LONG)
		dst[nbits / BITS_PER_LONG] &= BITMAP_LAST_WORD_MASK(nbits);
}

inline int bitmap_and(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return __bitmap_and(dst, b1, b2, nbits);
}
inline void bitmap_or(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	__bitmap_or(dst, b1, b2, nbits);
}
inline void bitmap_xor(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	__bitmap_xor(dst, b1, b2, nbits);
}
inline int bitmap_andnot(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return __bitmap_andnot(dst, b1, b2, nbits);
}
inline void bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	__bitmap_complement(dst, src, nbits);
}
inline void bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *mask_new,
			   const unsigned long *mask, unsigned int nbits)
{
	__bitmap_replace(dst, old, mask_new, mask, nbits);
}
inline int bitmap_equal(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return __bitmap_equal(b1, b2, nbits);
}
// 1 when (b1 | b2) == b3 below nbits.
inline int bitmap_or_equal(const unsigned long *b1, const unsigned long *b2, const unsigned long *b3,
			   unsigned int nbits)
{
	return __bitmap_or_equal(b1, b2, b3, nbits);
}
inline int bitmap_intersects(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return __bitmap_intersects(b1, b2, nbits);
}
inline int bitmap_subset(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return __bitmap_subset(b1, b2, nbits);
}
inline bool bitmap_empty(const unsigned long *src, unsigned int nbits)
{
	return find_first_bit(src, nbits) == nbits;
}
inline bool bitmap_full(const unsigned long *src, unsigned int nbits)
{
	return find_first_zero_bit(src, nbits) == nbits;
}
inline int bitmap_weight(const unsigned long *src, unsigned int nbits)
{
	return __bitmap_weight(src, nbits);
}
inline void bitmap_set(unsigned long *map, unsigned int start, unsigned int nbits)
{
	__bitmap_set(map, start, int(nbits));
}
inline void bitmap_clear(unsigned long *map, unsigned int start, unsigned int nbits)
{
	__bitmap_clear(map, start, int(nbits));
}
inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	__bitmap_shift_right(dst, src, shift, nbits);
}
inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	__bitmap_shift_left(dst, src, shift, nbits);
}
inline unsigned long bitmap_find_next_zero_area(unsigned long *map, unsigned long size, unsigned long start,
						unsigned int nr, unsigned long align_mask)
{
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, 0);
}

// 32-bit and 64-bit views of the words (the word is 32 bits here).
inline void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	bitmap_copy_clear_tail(bitmap, reinterpret_cast<const unsigned long *>(buf), nbits);
}
inline void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	bitmap_copy_clear_tail(reinterpret_cast<unsigned long *>(buf), bitmap, nbits);
}
inline void bitmap_from_u64(unsigned long *dst, u64 mask)
{
	dst[0] = u32(mask);
	dst[1] = u32(mask >> 32);
}

// The 8 bits from start (a multiple of 8).
inline unsigned long bitmap_get_value8(const unsigned long *map, unsigned long start)
{
	return (map[BIT_WORD(start)] >> (start % BITS_PER_LONG)) & 0xff;
}
inline void bitmap_set_value8(unsigned long *map, unsigned long value, unsigned long start)
{
	unsigned long offset = start % BITS_PER_LONG;
	map[BIT_WORD(start)] &= ~(0xffUL << offset);
	map[BIT_WORD(start)] |= (value & 0xff) << offset;
}

// Set bits of a byte area (any alignment).
__BEGIN_DECLS
size_t memweight(const void *ptr, size_t bytes);
__END_DECLS
