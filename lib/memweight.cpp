// Set bits of a byte area of any alignment: the unaligned head and tail a
// byte at a time, the aligned middle as a bitmap.
#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/limits.h>

extern "C" size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	const u8 *p = static_cast<const u8 *>(ptr);

	for (; bytes > 0 && reinterpret_cast<uintptr_t>(p) % sizeof(long); bytes--, p++)
		ret += hweight8(*p);

	size_t longs = bytes / sizeof(long);
	if (longs) {
		// The bit count of the middle must fit the bitmap weight's int.
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += size_t(
			__bitmap_weight(reinterpret_cast<const unsigned long *>(p), unsigned(longs * BITS_PER_LONG)));
		bytes -= longs * sizeof(long);
		p += longs * sizeof(long);
	}

	for (; bytes > 0; bytes--, p++)
		ret += hweight8(*p);
	return ret;
}
