// The printf engine: format decoding, the number and string writers,
// vsnprintf (the format walk of vsprintf_walk.h over a va_list) and its
// bounded and unbounded wrappers, num_to_str.
//
// Decimal conversion avoids the division instruction the processor lacks:
// quotients by 100 and 10000 come from multiplications by reciprocals, and
// 64-bit values are split into 16-bit parts recombined in base 10000.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/limits.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "vsprintf_internal.h"
#include "vsprintf_walk.h"

extern "C" {
const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

// Each pair low digit first: digits are produced least significant first.
const char decpair[100][2] = {
#define P(t)                                                                                      \
	{'0', t}, {'1', t}, {'2', t}, {'3', t}, {'4', t}, {'5', t}, {'6', t}, {'7', t}, {'8', t}, \
	{                                                                                         \
		'9', t                                                                            \
	}
	P('0'), P('1'), P('2'), P('3'), P('4'), P('5'), P('6'), P('7'), P('8'), P('9'),
#undef P
};
}

namespace vsprintf_detail {

namespace {

inline char *put_pair(char *buf, unsigned r)
{
	buf[0] = decpair[r][0];
	buf[1] = decpair[r][1];
	return buf + 2;
}

// r / 100 for r < 10^8.
inline unsigned div100(unsigned r)
{
	return static_cast<unsigned>((r * 0x28f5c29ULL) >> 32);
}

// r / 100 for r < 10^4, in 32-bit arithmetic.
inline unsigned div100_small(unsigned r)
{
	return (r * 5243) >> 19;
}

// x / 10000 for any 32-bit x.
inline unsigned div10000(unsigned x)
{
	return static_cast<unsigned>((x * 0xd1b71759ULL) >> 45);
}

// The digits of r < 10^8 without leading zeros.
char *put_dec_trunc8(char *buf, unsigned r)
{
	unsigned q;
	if (r < 100)
		goto out;
	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out;
	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out;
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
	r = q;
out:
	*buf++ = decpair[r][0];
	if (r >= 10)
		*buf++ = decpair[r][1];
	return buf;
}

// Exactly four digits of r < 10^4.
char *put_dec_full4(char *buf, unsigned r)
{
	unsigned q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
	return put_pair(buf, q);
}

// Writes four digits of x % 10000 and returns x / 10000.
unsigned put_dec_helper4(char *buf, unsigned x)
{
	unsigned q = div10000(x);
	put_dec_full4(buf, x - q * 10000);
	return q;
}

int skip_atoi(const char **s)
{
	int i = 0;
	do {
		int d = *((*s)++) - '0';
		// Saturate: an absurd width is clamped later.
		i = i > (INT_MAX - 9) / 10 ? INT_MAX : i * 10 + d;
	} while (isdigit(**s));
	return i;
}

void move_right(char *buf, char *end, unsigned len, unsigned spaces)
{
	if (buf >= end)
		return;
	size_t size = static_cast<size_t>(end - buf);
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = static_cast<unsigned>(size - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

} // namespace

// Least significant digit first; returns the end of the digits.
char *put_dec(char *buf, unsigned long long n)
{
	if (n < 100000000)
		return put_dec_trunc8(buf, static_cast<unsigned>(n));

	unsigned d3 = static_cast<unsigned>(n >> 48);
	unsigned d2 = static_cast<unsigned>(n >> 32) & 0xffff;
	unsigned d1 = static_cast<unsigned>(n >> 16) & 0xffff;
	unsigned d0 = static_cast<unsigned>(n) & 0xffff;

	// 2^16 = 6 5536, 2^32 = 42 9496 7296, 2^48 = 281 4749 7671 0656
	unsigned q = 656 * d3 + 7296 * d2 + 5536 * d1 + d0;
	q = put_dec_helper4(buf, q);
	q += 7671 * d3 + 9496 * d2 + 6 * d1;
	q = put_dec_helper4(buf + 4, q);
	q += 4749 * d3 + 42 * d2;
	q = put_dec_helper4(buf + 8, q);
	q += 281 * d3;
	buf += 12;
	if (q)
		buf = put_dec_trunc8(buf, q);
	else
		while (buf[-1] == '0')
			--buf;
	return buf;
}

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	char locase = static_cast<char>(spec.flags & SMALL);
	bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	if (spec.flags & SIGN) {
		if (static_cast<long long>(num) < 0) {
			sign = '-';
			num = 0ULL - num;
			field_width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned mask = spec.base - 1;
		unsigned shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[static_cast<unsigned>(num) & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = static_cast<int>(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (ZEROPAD | LEFT)))
		while (--field_width >= 0)
			buf = put_char(buf, end, ' ');
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, static_cast<char>('X' | locase));
	}
	if (!(spec.flags & LEFT)) {
		char c = (spec.flags & ZEROPAD) ? '0' : ' ';
		while (--field_width >= 0)
			buf = put_char(buf, end, c);
	}
	while (i <= --precision)
		buf = put_char(buf, end, '0');
	while (--i >= 0)
		buf = put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		buf = put_char(buf, end, ' ');
	return buf;
}

// "0x" and size * 2 zero-padded lower-case digits.
char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec = {};
	spec.type = FORMAT_TYPE_PTR;
	spec.field_width = 2 + 2 * size;
	spec.flags = SPECIAL | SMALL | ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	if (n >= spec.field_width)
		return buf;
	unsigned spaces = static_cast<unsigned>(spec.field_width - n);
	if (!(spec.flags & LEFT)) {
		move_right(buf - n, end, static_cast<unsigned>(n), spaces);
		return buf + spaces;
	}
	while (spaces--)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	int len = 0;
	unsigned lim = spec.precision < 0 ? ~0U : static_cast<unsigned>(spec.precision);
	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, spec);
}

char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	// The markers are short; a precision keeps them from eating a field.
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if (is_bad_low(ptr) || is_err_value(ptr))
		return "(efault)";
	return nullptr;
}

bool check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err = check_pointer_msg(ptr);
	if (err) {
		*buf = error_string(*buf, end, err, spec);
		return true;
	}
	return false;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

void set_field_width(struct printf_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large", width))
		spec->field_width = width < -FIELD_WIDTH_MAX ? -FIELD_WIDTH_MAX : FIELD_WIDTH_MAX;
}

void set_precision(struct printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large", prec))
		spec->precision = prec < 0 ? 0 : PRECISION_MAX;
}

int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	// A "*" width or precision was just fetched by the caller.
	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		++fmt;
	if (fmt != start || !*fmt)
		return static_cast<int>(fmt - start);

	spec->flags = 0;
	for (;;) {
		++fmt;
		switch (*fmt) {
		case '-':
			spec->flags |= LEFT;
			continue;
		case '+':
			spec->flags |= PLUS;
			continue;
		case ' ':
			spec->flags |= SPACE;
			continue;
		case '#':
			spec->flags |= SPECIAL;
			continue;
		case '0':
			spec->flags |= ZEROPAD;
			continue;
		}
		break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		set_field_width(spec, skip_atoi(&fmt));
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return static_cast<int>(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			int prec = skip_atoi(&fmt);
			spec->precision = prec > PRECISION_MAX ? 0 : prec;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return static_cast<int>(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == *fmt) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return static_cast<int>(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return static_cast<int>(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return static_cast<int>(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return static_cast<int>(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return static_cast<int>(fmt - start);
	}

	switch (qualifier) {
	case 'L':
		spec->type = FORMAT_TYPE_LONG_LONG;
		break;
	case 'l':
		spec->type = FORMAT_TYPE_ULONG + (spec->flags & SIGN);
		break;
	case 'z':
		spec->type = FORMAT_TYPE_SIZE_T;
		break;
	case 't':
		spec->type = FORMAT_TYPE_PTRDIFF;
		break;
	case 'H':
		spec->type = FORMAT_TYPE_UBYTE + (spec->flags & SIGN);
		break;
	case 'h':
		spec->type = FORMAT_TYPE_USHORT + (spec->flags & SIGN);
		break;
	default:
		spec->type = FORMAT_TYPE_UINT + (spec->flags & SIGN);
		break;
	}
	return static_cast<int>(++fmt - start);
}

} // namespace vsprintf_detail

using namespace vsprintf_detail;

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	va_args a{args};
	return format_walk(buf, size, fmt, a);
}

extern "C" int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (unlikely(!size))
		return 0;
	int i = vsnprintf(buf, size, fmt, args);
	if (likely(static_cast<size_t>(i) < size))
		return i;
	return static_cast<int>(size - 1);
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

extern "C" int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}

extern "C" int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[sizeof(num) * 3];
	int idx, len;

	// Avoid the 64-bit routine for the common small values.
	if (num <= 9) {
		tmp[0] = static_cast<char>('0' + num);
		len = 1;
	} else {
		len = static_cast<int>(put_dec(tmp, num) - tmp);
	}
	if (len > size || width > static_cast<unsigned>(size))
		return 0;
	if (width > static_cast<unsigned>(len)) {
		width -= static_cast<unsigned>(len);
		for (idx = 0; idx < static_cast<int>(width); ++idx)
			buf[idx] = ' ';
	} else {
		width = 0;
	}
	for (idx = 0; idx < len; ++idx)
		buf[idx + static_cast<int>(width)] = tmp[len - idx - 1];
	return len + static_cast<int>(width);
}

// Exported to modules.
EXPORT_SYMBOL(vsnprintf);
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(scnprintf);
EXPORT_SYMBOL(sprintf);
EXPORT_SYMBOL(vscnprintf);
