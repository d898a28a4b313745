// Lenient number readers: base detection as for the strict parsers, digits
// up to the first character that is not one, no overflow check.
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/sprintf.h>

extern "C" unsigned long long simple_strntoull(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	unsigned long long result;
	const char *start = cp;
	cp = _parse_integer_fixup_radix(cp, &base);
	// The prefix counts against the limit.
	size_t prefix = static_cast<size_t>(cp - start);
	if (prefix > max_chars) {
		cp = start;
		max_chars = 0;
	} else {
		max_chars -= prefix;
	}
	unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars);
	cp += rv & ~KSTRTOX_OVERFLOW;
	if (endp)
		*endp = const_cast<char *>(cp);
	return result;
}

extern "C" unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, SIZE_MAX);
}

extern "C" unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return static_cast<unsigned long>(simple_strtoull(cp, endp, base));
}

extern "C" long long simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	if (*cp == '-' && max_chars > 0) {
		char *end;
		unsigned long long v = simple_strntoull(cp + 1, &end, base, max_chars - 1);
		// A lone "-" is not a number: leave the end at the sign.
		if (endp)
			*endp = end == cp + 1 ? const_cast<char *>(cp) : end;
		return static_cast<long long>(0ULL - v);
	}
	return static_cast<long long>(simple_strntoull(cp, endp, base, max_chars));
}

extern "C" long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoll(cp, endp, base, SIZE_MAX);
}

extern "C" long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	return static_cast<long>(simple_strtoll(cp, endp, base));
}
