// Bit searches beyond the processor's first/next routines: the last set
// bit, the next bit set in two bitmaps at once, and 8-bit clumps.
#include <ovrin/bitmap.h>

extern "C" unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return 0;
	unsigned long idx = (size - 1) / BITS_PER_LONG;
	unsigned long val = BITMAP_LAST_WORD_MASK(size);
	for (;;) {
		val &= addr[idx];
		if (val)
			return idx * BITS_PER_LONG + __fls(val);
		if (!idx)
			return size;
		idx--;
		val = ~0UL;
	}
}

extern "C" unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
					   unsigned long offset)
{
	if (offset >= size)
		return size;
	auto word = [&](unsigned long i) { return addr2 ? addr1[i] & addr2[i] : addr1[i]; };
	unsigned long i = BIT_WORD(offset);
	unsigned long tmp = word(i) & BITMAP_FIRST_WORD_MASK(offset);
	while (!tmp) {
		i++;
		if (i * BITS_PER_LONG >= size)
			return size;
		tmp = word(i);
	}
	unsigned long bit = i * BITS_PER_LONG + __ffs(tmp);
	return bit < size ? bit : size;
}

// The clump holds only bits below size: a dirty tail does not leak into it.
extern "C" unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
					  unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset &= ~7UL;
	unsigned long value = bitmap_get_value8(addr, offset);
	if (size - offset < 8)
		value &= (1UL << (size - offset)) - 1;
	*clump = value;
	return offset;
}
