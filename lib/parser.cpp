// The option tokenizer: matching a string against a table of patterns with
// printf-like argument slots, and reading the captured arguments.
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/parser.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Whether s matches all of pattern p; captures up to MAX_OPT_ARGS arguments.
bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;
	if (!p)
		return true;
	for (;;) {
		// Literal text up to the next "%" must match exactly.
		while (*p && *p != '%') {
			if (*s != *p)
				return false;
			s++;
			p++;
		}
		if (!*p)
			return !*s;
		p++; // the "%"
		if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		long len = -1;
		if (isdigit(*p)) {
			char *after;
			len = static_cast<long>(simple_strtoul(p, &after, 10));
			p = after;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;
		substring_t &arg = args[argc];
		arg.from = s;
		switch (*p++) {
		case 's': {
			size_t rest = strlen(s);
			if (rest == 0)
				return false;
			if (len == -1 || static_cast<size_t>(len) > rest)
				len = static_cast<long>(rest);
			arg.to = s + len;
			break;
		}
		case 'd':
			simple_strtol(s, &arg.to, 0);
			goto number;
		case 'u':
			simple_strtoul(s, &arg.to, 0);
			goto number;
		case 'o':
			simple_strtoul(s, &arg.to, 8);
			goto number;
		case 'x':
			simple_strtoul(s, &arg.to, 16);
number:
			if (arg.to == arg.from)
				return false;
			break;
		default:
			return false;
		}
		s = arg.to;
		argc++;
	}
}

// The captured text is not terminated in place: numbers are read from a
// terminated copy.  Short arguments, the usual case, are copied to the
// stack; longer ones to an allocation, which may fail.
class arg_copy {
public:
	explicit arg_copy(const substring_t *s)
	{
		size_t len = static_cast<size_t>(s->to - s->from);
		text_ = len < sizeof(small_) ? small_ : static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		if (text_) {
			memcpy(text_, s->from, len);
			text_[len] = '\0';
		}
	}
	~arg_copy()
	{
		if (text_ != small_)
			kfree(text_);
	}
	arg_copy(const arg_copy &) = delete;
	arg_copy &operator=(const arg_copy &) = delete;
	char *text() const { return text_; }

private:
	char small_[32];
	char *text_;
};

// A value above `max` (or below INT_MIN) does not fit the int result and
// is refused rather than cut to its low bits.
int match_number(substring_t *s, int *result, unsigned int base, unsigned long long max)
{
	arg_copy buf(s);
	if (!buf.text())
		return -ENOMEM;
	const bool negative = buf.text()[0] == '-';
	const char *digits = _parse_integer_fixup_radix(buf.text() + negative, &base);
	unsigned long long v;
	unsigned int rv = _parse_integer(digits, base, &v);
	if (!(rv & ~KSTRTOX_OVERFLOW))
		return -EINVAL;
	if ((rv & KSTRTOX_OVERFLOW) || v > (negative ? 0ULL - static_cast<unsigned long long>(INT_MIN) : max))
		return -ERANGE;
	*result = static_cast<int>(negative ? 0ULL - v : v);
	return 0;
}

} // namespace

extern "C" int match_token(char *s, const struct match_token *table, substring_t args[])
{
	const struct match_token *p;
	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

extern "C" int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0, INT_MAX);
}

extern "C" int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8, INT_MAX);
}

extern "C" int match_hex(substring_t *s, int *result)
{
	// A hexadecimal argument is a bit pattern: all 32 bits may be set.
	return match_number(s, result, 16, UINT_MAX);
}

extern "C" int match_u64(substring_t *s, u64 *result)
{
	arg_copy buf(s);
	if (!buf.text())
		return -ENOMEM;
	unsigned long long v;
	int ret = kstrtoull(buf.text(), 0, &v);
	if (ret == 0)
		*result = v;
	return ret;
}

extern "C" bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str, *p = pattern;
	bool star = false;
	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}

extern "C" size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = static_cast<size_t>(src->to - src->from);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

extern "C" char *match_strdup(const substring_t *s)
{
	size_t len = static_cast<size_t>(s->to - s->from);
	char *p = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (p) {
		memcpy(p, s->from, len);
		p[len] = '\0';
	}
	return p;
}
