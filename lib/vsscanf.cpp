// Formatted scanning: vsscanf and sscanf.
#include <ovrin/ctype.h>
#include <ovrin/limits.h>
#include <ovrin/sprintf.h>

namespace {

const char *skip_ws(const char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

int scan_atoi(const char **s)
{
	int i = 0;
	while (isdigit(**s)) {
		int d = *((*s)++) - '0';
		i = i > (INT_MAX - 9) / 10 ? INT_MAX : i * 10 + d;
	}
	return i;
}

// The 256-character set of a "%[" conversion.
struct char_set {
	u32 bits[8] = {};
	void add(unsigned char c) { bits[c / 32] |= 1U << (c % 32); }
	bool has(unsigned char c) const { return bits[c / 32] & (1U << (c % 32)); }
	void negate()
	{
		for (u32 &w : bits)
			w = ~w;
		bits[0] &= ~1U; // the terminator never belongs to a set
	}
};

} // namespace

extern "C" int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		// White space in the format matches any amount, also none.
		if (isspace(*fmt)) {
			fmt = skip_ws(fmt);
			str = skip_ws(str);
		}
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		// "%*": skip one input word without assigning.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt)
				if (*fmt++ == '[')
					return num; // a skipped set cannot be honoured
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		int field_width = -1;
		if (isdigit(*fmt)) {
			field_width = scan_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		char qualifier = 0;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;
		if (*fmt == 'n') {
			*va_arg(args, int *) = static_cast<int>(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;
		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 32767; // SHRT_MAX
			str = skip_ws(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			char_set set;
			bool negate = *fmt == '^';
			// An unbounded set could overrun any buffer.
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt)
				set.add(static_cast<unsigned char>(*fmt));
			if (!*fmt)
				return num;
			++fmt;
			if (negate)
				set.negate();
			if (!set.has(static_cast<unsigned char>(*str)))
				return num;
			while (set.has(static_cast<unsigned char>(*str)) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_ws(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = str[1];
		}
		if (!digit || (base == 16 && !isxdigit(digit)) || (base <= 10 && !isdigit(digit)) ||
		    (base == 8 && digit > '7'))
			break;

		char *next;
		size_t max = field_width >= 0 ? static_cast<size_t>(field_width) : SIZE_MAX;
		unsigned long long v;
		if (is_sign)
			v = static_cast<unsigned long long>(simple_strntoll(str, &next, base, max));
		else
			v = simple_strntoull(str, &next, base, max);

		switch (qualifier) {
		case 'H':
			*va_arg(args, unsigned char *) = static_cast<unsigned char>(v);
			break;
		case 'h':
			*va_arg(args, unsigned short *) = static_cast<unsigned short>(v);
			break;
		case 'l':
			*va_arg(args, unsigned long *) = static_cast<unsigned long>(v);
			break;
		case 'L':
			*va_arg(args, unsigned long long *) = v;
			break;
		case 'z':
			*va_arg(args, size_t *) = static_cast<size_t>(v);
			break;
		default:
			*va_arg(args, unsigned int *) = static_cast<unsigned int>(v);
			break;
		}
		num++;
		str = next;
	}
	return num;
}

extern "C" int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
