// Binary search of sorted arrays.
#include <ovrin/bsearch.h>

extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size,
			 int (*cmp)(const void *key, const void *elt))
{
	const char *lo = static_cast<const char *>(base);

	// [lo, lo + num) holds the candidates; each step halves them.
	while (num > 0) {
		const char *pivot = lo + (num >> 1) * size;
		int result = cmp(key, pivot);

		if (result == 0)
			return const_cast<char *>(pivot);
		if (result > 0) {
			lo = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
