// Stand-in for the processor-tuned memory routines until they are built:
// plain byte loops with the same results.
#include <ovrin/string.h>

extern "C" void *memcpy(void *dst, const void *src, size_t n)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);
	while (n--)
		*d++ = *s++;
	return dst;
}

extern "C" void *memmove(void *dst, const void *src, size_t n)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);
	if (d <= s || d >= s + n)
		return memcpy(dst, src, n);
	while (n--)
		d[n] = s[n];
	return dst;
}

extern "C" void *memset(void *p, int c, size_t n)
{
	u8 *d = static_cast<u8 *>(p);
	while (n--)
		*d++ = u8(c);
	return p;
}

extern "C" int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *x = static_cast<const u8 *>(a), *y = static_cast<const u8 *>(b);
	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x < *y ? -1 : 1;
	return 0;
}

extern "C" size_t strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

extern "C" int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		u8 x = u8(*a), y = u8(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}
