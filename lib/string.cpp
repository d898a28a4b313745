// The portable string library: bounded copies, comparisons, searches and
// matching.  The processor-tuned block routines (memcpy, memmove, memset,
// memchr, strchr, strrchr) live in arch/arm/lib.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/word_at_a_time.h>

namespace {

constexpr bool word_aligned(const void *p)
{
	return (reinterpret_cast<unsigned long>(p) & 3) == 0;
}

inline const u8 *bytes(const void *p)
{
	return static_cast<const u8 *>(p);
}

const u8 *first_differing(const u8 *p, u8 value, size_t n)
{
	for (; n; n--, p++)
		if (*p != value)
			return p;
	return nullptr;
}

} // namespace

extern "C" {

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return size_t(p - s);
}

size_t strnlen(const char *s, size_t count)
{
	const char *p = s;
	while (count-- && *p)
		p++;
	return size_t(p - s);
}

char *strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++) != '\0')
		;
	return dst;
}

char *stpcpy(char *dst, const char *src)
{
	while ((*dst = *src++) != '\0')
		dst++;
	return dst;
}

char *strncpy(char *dst, const char *src, size_t count)
{
	char *d = dst;
	// Once the source ends, src stays on its terminator and pads with it.
	for (; count; count--, d++) {
		*d = *src;
		if (*src)
			src++;
	}
	return dst;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dst, src, len);
		dst[len] = '\0';
	}
	return ret;
}

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	if (count == 0 || WARN_ON_ONCE(count > size_t(INT_MAX)))
		return -E2BIG;

	size_t res = 0, left = count;
	// Word at a time only when both sides allow aligned word accesses: an
	// aligned word never straddles a page, so reading past the terminator
	// inside it cannot fault.
	if (word_aligned(dst) && word_aligned(src)) {
		while (left >= 4) {
			u32 w = *reinterpret_cast<const u32 *>(src + res);
			u32 z = zero_bytes(w);
			if (z) {
				unsigned bit = unsigned(__builtin_ctz(z)); // 7, 15, 23 or 31
				u32 keep = bit == 31 ? ~0u : (1u << (bit + 1)) - 1;
				*reinterpret_cast<u32 *>(dst + res) = w & keep;
				return ssize_t(res + bit / 8);
			}
			*reinterpret_cast<u32 *>(dst + res) = w;
			res += 4;
			left -= 4;
		}
	}
	for (; left; left--, res++) {
		char c = src[res];
		dst[res] = c;
		if (!c)
			return ssize_t(res);
	}
	// Truncated: res == count here.
	dst[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dst, const char *src, size_t count)
{
	ssize_t written = strscpy(dst, src, count);
	if (written < 0 || size_t(written) == count - 1)
		return written;
	memset(dst + written + 1, 0, count - size_t(written) - 1);
	return written;
}

char *strcat(char *dst, const char *src)
{
	strcpy(dst + strlen(dst), src);
	return dst;
}

char *strncat(char *dst, const char *src, size_t count)
{
	char *d = dst + strlen(dst);
	for (; count && *src; count--)
		*d++ = *src++;
	*d = '\0';
	return dst;
}

size_t strlcat(char *dst, const char *src, size_t count)
{
	size_t dsize = strlen(dst);
	size_t len = strlen(src);
	size_t res = dsize + len;

	// The destination must already be terminated inside the buffer; anything
	// else means the caller lost track of its buffer.
	BUG_ON(dsize >= count);

	dst += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dst, src, len);
	dst[len] = '\0';
	return res;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		u8 x = u8(*a), y = u8(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t count)
{
	for (; count; count--, a++, b++) {
		u8 x = u8(*a), y = u8(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			break;
	}
	return 0;
}

int strncasecmp(const char *a, const char *b, size_t count)
{
	for (; count; count--) {
		int x = tolower(u8(*a++)), y = tolower(u8(*b++));
		if (!x || !y || x != y)
			return x - y;
	}
	return 0;
}

int strcasecmp(const char *a, const char *b)
{
	int x, y;
	do {
		x = tolower(u8(*a++));
		y = tolower(u8(*b++));
	} while (x == y && x != 0);
	return x - y;
}

char *strnchr(const char *s, size_t count, int c)
{
	for (; count && *s; count--, s++)
		if (*s == char(c))
			return const_cast<char *>(s);
	return nullptr;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != char(c))
		s++;
	return const_cast<char *>(s);
}

char *strnchrnul(const char *s, size_t count, int c)
{
	for (; count && *s && *s != char(c); count--)
		s++;
	return const_cast<char *>(s);
}

char *skip_spaces(const char *s)
{
	while (isspace(u8(*s)))
		s++;
	return const_cast<char *>(s);
}

char *strim(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	while (size && isspace(u8(s[size - 1])))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, char old, char replacement)
{
	for (; *s; s++)
		if (*s == old)
			*s = replacement;
	return s;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	for (size_t l1 = strlen(s1); l1 >= l2; l1--, s1++)
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
	return nullptr;
}

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	for (; len >= l2; len--, s1++)
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
	return nullptr;
}

size_t strspn(const char *s, const char *accept)
{
	size_t n = 0;
	for (; s[n]; n++)
		if (!strchr(accept, s[n]))
			break;
	return n;
}

size_t strcspn(const char *s, const char *reject)
{
	size_t n = 0;
	for (; s[n]; n++)
		if (strchr(reject, s[n]))
			break;
	return n;
}

char *strpbrk(const char *s, const char *accept)
{
	for (; *s; s++)
		if (strchr(accept, *s))
			return const_cast<char *>(s);
	return nullptr;
}

char *strsep(char **s, const char *delim)
{
	char *begin = *s;
	if (!begin)
		return nullptr;
	char *end = strpbrk(begin, delim);
	if (end)
		*end++ = '\0';
	*s = end;
	return begin;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *x = bytes(a), *y = bytes(b);
	for (; n; n--, x++, y++)
		if (*x != *y)
			return int(*x) - int(*y);
	return 0;
}

int bcmp(const void *a, const void *b, size_t n)
{
	return memcmp(a, b, n);
}

void *memscan(void *addr, int c, size_t size)
{
	u8 *p = static_cast<u8 *>(addr);
	for (; size; size--, p++)
		if (*p == c)
			break;
	return p;
}

void *memchr_inv(const void *start, int c, size_t n)
{
	const u8 *p = bytes(start);
	u8 value = u8(c);
	if (n <= 16)
		return const_cast<u8 *>(first_differing(p, value, n));

	size_t prefix = reinterpret_cast<unsigned long>(p) & 7;
	if (prefix) {
		prefix = 8 - prefix;
		if (const u8 *r = first_differing(p, value, prefix))
			return const_cast<u8 *>(r);
		p += prefix;
		n -= prefix;
	}
	const u64 pattern = value * 0x0101010101010101ull;
	for (size_t words = n / 8; words; words--, p += 8)
		if (*reinterpret_cast<const u64 *>(p) != pattern)
			return const_cast<u8 *>(first_differing(p, value, 8));
	return const_cast<u8 *>(first_differing(p, value, n % 8));
}

void *memset16(u16 *s, u16 v, size_t count)
{
	for (u16 *p = s; count; count--)
		*p++ = v;
	return s;
}

bool sysfs_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (!*a && *b == '\n' && !b[1])
		return true;
	if (*a == '\n' && !a[1] && !*b)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t i = 0; i < n && array[i]; i++)
		if (!strcmp(array[i], string))
			return int(i);
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n && array[i]; i++)
		if (sysfs_streq(array[i], s))
			return int(i);
	return -EINVAL;
}

__cold void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}

} // extern "C"

// Exported to modules.
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(strnlen);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strncmp);
EXPORT_SYMBOL(strcpy);
EXPORT_SYMBOL(strncpy);
EXPORT_SYMBOL(strscpy);
EXPORT_SYMBOL(strlcpy);
EXPORT_SYMBOL(strcat);
EXPORT_SYMBOL(strstr);
EXPORT_SYMBOL(memcmp);
