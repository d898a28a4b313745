// Strict integer parsing: base detection, the digit loop with overflow
// detection, and the kstrto* family built on it.
#include <ovrin/export.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>

extern "C" const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

// Reads digits of the base until the first character that is not one, or
// max_chars characters.  Returns the count read, with KSTRTOX_OVERFLOW set
// when the value did not fit: the digits are still consumed so that callers
// can tell an overlong number from trailing garbage.
extern "C" unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p, size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;
	for (; max_chars; max_chars--, s++) {
		unsigned int c = static_cast<unsigned char>(*s);
		unsigned int lc = c | 0x20; // lower-case letters, digits unchanged
		unsigned int val;
		if (c >= '0' && c <= '9')
			val = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// The division only runs when the value is near the limit.
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (ULLONG_MAX - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
	}
	*p = res;
	return rv;
}

extern "C" unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, SIZE_MAX);
}

namespace {

int parse_ull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long v;
	s = _parse_integer_fixup_radix(s, &base);
	unsigned int rv = _parse_integer(s, base, &v);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

// Parses as 64 bits and narrows: the value is stored only when it fits.
template <class T>
int narrow_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long v;
	int rv = kstrtoull(s, base, &v);
	if (rv < 0)
		return rv;
	if (v != static_cast<T>(v))
		return -ERANGE;
	*res = static_cast<T>(v);
	return 0;
}

template <class T>
int narrow_signed(const char *s, unsigned int base, T *res)
{
	long long v;
	int rv = kstrtoll(s, base, &v);
	if (rv < 0)
		return rv;
	if (v != static_cast<T>(v))
		return -ERANGE;
	*res = static_cast<T>(v);
	return 0;
}

} // namespace

extern "C" int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return parse_ull(s, base, res);
}

extern "C" int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long v;
	int rv;
	if (s[0] == '-') {
		rv = parse_ull(s + 1, base, &v);
		if (rv < 0)
			return rv;
		if (v > 1ULL << 63)
			return -ERANGE;
		*res = static_cast<long long>(0ULL - v);
	} else {
		rv = kstrtoull(s, base, &v);
		if (rv < 0)
			return rv;
		if (v >= 1ULL << 63)
			return -ERANGE;
		*res = static_cast<long long>(v);
	}
	return 0;
}

extern "C" int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return narrow_unsigned(s, base, res);
}

extern "C" int _kstrtol(const char *s, unsigned int base, long *res)
{
	return narrow_signed(s, base, res);
}

extern "C" int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return narrow_unsigned(s, base, res);
}

extern "C" int kstrtoint(const char *s, unsigned int base, int *res)
{
	return narrow_signed(s, base, res);
}

extern "C" int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return narrow_unsigned(s, base, res);
}

extern "C" int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return narrow_signed(s, base, res);
}

extern "C" int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return narrow_unsigned(s, base, res);
}

extern "C" int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return narrow_signed(s, base, res);
}

// Only the first one or two characters decide; the rest is ignored so that
// "yes", "1\n" and "on" all read as true.
extern "C" int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

// Exported to modules.
EXPORT_SYMBOL(kstrtoint);
EXPORT_SYMBOL(kstrtouint);
EXPORT_SYMBOL(kstrtoull);
EXPORT_SYMBOL(_kstrtoul);
EXPORT_SYMBOL(_kstrtol);
