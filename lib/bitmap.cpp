// Bitmap operations on word arrays: logic, comparisons, counts, ranges,
// shifts and cuts, zero-area search and power-of-two regions.  The text
// forms are in bitmap_str.cpp, the searches in find_bit.cpp.
#include <ovrin/bitmap.h>
#include <ovrin/errno.h>

namespace {

constexpr unsigned int words(unsigned int nbits)
{
	return BITS_TO_LONGS(nbits);
}

// Mask of the valid bits of the last word (all ones for a full word).
constexpr unsigned long last_mask(unsigned int nbits)
{
	return BITMAP_LAST_WORD_MASK(nbits);
}

// Applies op to every full word and to the valid part of the last one;
// stops early when op asks to.
template <class Op>
bool each_word_masked(unsigned int nbits, Op op)
{
	unsigned int k, lim = nbits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		if (!op(k, ~0UL))
			return false;
	if (nbits % BITS_PER_LONG)
		return op(k, last_mask(nbits));
	return true;
}

} // namespace

extern "C" int __bitmap_equal(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return each_word_masked(nbits, [&](unsigned int k, unsigned long m) { return !((b1[k] ^ b2[k]) & m); });
}

extern "C" int __bitmap_or_equal(const unsigned long *b1, const unsigned long *b2, const unsigned long *b3,
				 unsigned int nbits)
{
	return each_word_masked(nbits,
				[&](unsigned int k, unsigned long m) { return !(((b1[k] | b2[k]) ^ b3[k]) & m); });
}

extern "C" int __bitmap_intersects(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return !each_word_masked(nbits, [&](unsigned int k, unsigned long m) { return !(b1[k] & b2[k] & m); });
}

extern "C" int __bitmap_subset(const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	return each_word_masked(nbits, [&](unsigned int k, unsigned long m) { return !(b1[k] & ~b2[k] & m); });
}

extern "C" int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits)
{
	int w = 0;
	each_word_masked(nbits, [&](unsigned int k, unsigned long m) {
		w += hweight_long(bitmap[k] & m);
		return true;
	});
	return w;
}

extern "C" void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = ~src[k];
}

extern "C" int __bitmap_and(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	unsigned long any = 0;
	each_word_masked(nbits, [&](unsigned int k, unsigned long m) {
		any |= dst[k] = b1[k] & b2[k] & m;
		return true;
	});
	return any != 0;
}

extern "C" int __bitmap_andnot(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	unsigned long any = 0;
	each_word_masked(nbits, [&](unsigned int k, unsigned long m) {
		any |= dst[k] = b1[k] & ~b2[k] & m;
		return true;
	});
	return any != 0;
}

extern "C" void __bitmap_or(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = b1[k] | b2[k];
}

extern "C" void __bitmap_xor(unsigned long *dst, const unsigned long *b1, const unsigned long *b2, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = b1[k] ^ b2[k];
}

extern "C" void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *mask_new,
				 const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (mask_new[k] & mask[k]);
}

extern "C" void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	if (len <= 0)
		return;
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + unsigned(len);
	int bits_to_set = BITS_PER_LONG - int(start % BITS_PER_LONG);
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);
	while (len - bits_to_set >= 0) {
		*p++ |= mask;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask = ~0UL;
	}
	if (len) {
		mask &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask;
	}
}

extern "C" void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	if (len <= 0)
		return;
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + unsigned(len);
	int bits_to_clear = BITS_PER_LONG - int(start % BITS_PER_LONG);
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);
	while (len - bits_to_clear >= 0) {
		*p++ &= ~mask;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask = ~0UL;
	}
	if (len) {
		mask &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask;
	}
}

// dst may be src.  Words are produced from the bottom up, each reading only
// source words at or above its own index, so the overlap is harmless.
extern "C" void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
				     unsigned int nbits)
{
	const unsigned int lim = words(nbits), off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	const unsigned long mask = last_mask(nbits);
	unsigned int k;
	for (k = 0; off + k < lim; k++) {
		unsigned long upper, lower;
		// The source's tail bits never enter the result.
		if (!rem || off + k + 1 >= lim)
			upper = 0;
		else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= BITS_PER_LONG - rem;
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	for (; k < lim; k++)
		dst[k] = 0;
}

// dst may be src: words are produced from the top down.  Bits shifted past
// nbits are dropped, so the tail stays clean.
extern "C" void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
				    unsigned int nbits)
{
	const unsigned int lim = words(nbits), off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	for (int k = int(lim) - int(off) - 1; k >= 0; k--) {
		unsigned long upper = src[k] << rem;
		unsigned long lower = (rem && k) ? src[k - 1] >> (BITS_PER_LONG - rem) : 0;
		dst[k + off] = lower | upper;
	}
	for (unsigned int k = 0; k < off && k < lim; k++)
		dst[k] = 0;
	if (lim && nbits % BITS_PER_LONG)
		dst[lim - 1] &= last_mask(nbits);
}

// One pass per removed bit: every word from the cut point moves down by
// one, taking the lowest bit of the next word as its top bit.  The source's
// tail is cleared first so that only zeroes enter at bit nbits - 1.
extern "C" void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
			   unsigned int nbits)
{
	const unsigned int len = words(nbits);
	if (!len)
		return;
	if (dst != src)
		memmove(dst, src, len * sizeof(*dst));
	if (first >= nbits)
		return;
	dst[len - 1] &= last_mask(nbits);
	if (cut > nbits - first)
		cut = nbits - first;

	const unsigned int fw = first / BITS_PER_LONG;
	unsigned long keep = 0;
	if (first % BITS_PER_LONG)
		keep = dst[fw] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	while (cut--) {
		for (unsigned int i = fw; i < len; i++) {
			unsigned long carry = i < len - 1 ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}
	dst[fw] &= ~0UL << (first % BITS_PER_LONG);
	dst[fw] |= keep;
}

extern "C" unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
							unsigned int nr, unsigned long align_mask,
							unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		// Align index + align_offset up to the next multiple of align_mask + 1.
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end < index) // wrapped: nothing can fit
			return ~0UL;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

namespace {

bool region_free(const unsigned long *bitmap, unsigned int pos, unsigned int nbits)
{
	return find_next_bit(bitmap, pos + nbits, pos) >= pos + nbits;
}

} // namespace

extern "C" int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	if (order < 0 || order >= 32)
		return -ENOMEM;
	const unsigned int n = 1U << order;
	for (unsigned int pos = 0; pos + n <= bits && pos + n > pos; pos += n) {
		if (!region_free(bitmap, pos, n))
			continue;
		bitmap_set(bitmap, pos, n);
		return int(pos);
	}
	return -ENOMEM;
}

extern "C" void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	bitmap_clear(bitmap, pos, 1U << order);
}

extern "C" int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	const unsigned int n = 1U << order;
	if (!region_free(bitmap, pos, n))
		return -EBUSY;
	bitmap_set(bitmap, pos, n);
	return 0;
}
