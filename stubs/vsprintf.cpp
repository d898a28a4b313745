// Stand-in for the formatted printing engine until it is built: a small
// formatter covering what the early code prints.
#include <ovrin/sprintf.h>

namespace {

struct line_buf {
	char *p;
	char *end;
	int count;
	void put(char c)
	{
		count++;
		if (p < end)
			*p++ = c;
	}
};

void put_number(line_buf &b, unsigned long long v, unsigned base, bool upper, bool neg,
		int width, char pad, bool left)
{
	char tmp[24];
	int n = 0;
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	do {
		tmp[n++] = digits[v % base];
		v /= base;
	} while (v);
	int len = n + (neg ? 1 : 0);
	if (neg && pad == '0')
		b.put('-');
	if (!left)
		for (; width > len; width--)
			b.put(pad);
	if (neg && pad != '0')
		b.put('-');
	while (n)
		b.put(tmp[--n]);
	for (; width > len; width--)
		b.put(' ');
}

int format(char *buf, size_t size, const char *fmt, va_list ap)
{
	char dummy;
	if (!size) {
		buf = &dummy;
		size = 1;
	}
	line_buf b{buf, buf + size - 1, 0};
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			b.put(*fmt);
			continue;
		}
		fmt++;
		bool left = false;
		char pad = ' ';
		for (;; fmt++) {
			if (*fmt == '-')
				left = true;
			else if (*fmt == '0')
				pad = '0';
			else
				break;
		}
		int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		int longs = 0;
		for (;; fmt++) {
			if (*fmt == 'l')
				longs++;
			else if (*fmt != 'z' && *fmt != 'h')
				break;
		}
		switch (*fmt) {
		case 'd':
		case 'i': {
			long long v = longs >= 2 ? va_arg(ap, long long) : va_arg(ap, long);
			put_number(b, v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v, 10,
				   false, v < 0, width, pad, left);
			break;
		}
		case 'u':
		case 'x':
		case 'X': {
			unsigned long long v = longs >= 2 ? va_arg(ap, unsigned long long)
							  : va_arg(ap, unsigned long);
			put_number(b, v, *fmt == 'u' ? 10 : 16, *fmt == 'X', false, width, pad, left);
			break;
		}
		case 'p':
			while (fmt[1] >= 'a' && fmt[1] <= 'z')
				fmt++; // pointer extensions print as plain addresses here
			put_number(b, (unsigned long)va_arg(ap, void *), 16, false, false, 8, '0', false);
			break;
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			int len = 0;
			while (s[len])
				len++;
			if (!left)
				for (; width > len; width--)
					b.put(' ');
			while (*s)
				b.put(*s++);
			for (; width > len; width--)
				b.put(' ');
			break;
		}
		case 'c':
			b.put(char(va_arg(ap, int)));
			break;
		case '%':
			b.put('%');
			break;
		case '\0':
			fmt--;
			break;
		default:
			b.put('%');
			b.put(*fmt);
		}
	}
	*b.p = '\0';
	return b.count;
}

} // namespace

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	return format(buf, size, fmt, ap);
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
