/* The formatter.  It depends on nothing else of the library (and on no
 * system call), so the host build's tests compile it as it stands. */
#include <user/format.h>

struct out {
	char *buf;
	__SIZE_TYPE__ size, len;
};

static void put(struct out *o, char c)
{
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

static void pad(struct out *o, char c, int n)
{
	while (n-- > 0)
		put(o, c);
}

struct spec {
	int left, zero, alt, width, precision;
};

static void put_text(struct out *o, const char *s, int n, const struct spec *sp)
{
	if (!sp->left)
		pad(o, ' ', sp->width - n);
	for (int i = 0; i < n; i++)
		put(o, s[i]);
	if (sp->left)
		pad(o, ' ', sp->width - n);
}

static void put_number(struct out *o, unsigned long long v, int negative, unsigned base, int upper,
		       const struct spec *sp)
{
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	char tmp[24];
	int n = 0;
	do {
		tmp[n++] = digits[v % base];
		v /= base;
	} while (v);
	const char *prefix = negative ? "-" : "";
	if (sp->alt && base == 16)
		prefix = upper ? "0X" : "0x";
	else if (sp->alt && base == 8 && tmp[n - 1] != '0')
		prefix = "0";
	int plen = 0;
	while (prefix[plen])
		plen++;
	int fill = sp->width - n - plen;
	if (!sp->left && !sp->zero)
		pad(o, ' ', fill);
	for (int i = 0; i < plen; i++)
		put(o, prefix[i]);
	if (!sp->left && sp->zero)
		pad(o, '0', fill);
	while (n)
		put(o, tmp[--n]);
	if (sp->left)
		pad(o, ' ', fill);
}

int user_vsnprintf(char *buf, __SIZE_TYPE__ size, const char *fmt, user_va_list ap)
{
	struct out o = {buf, size, 0};
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			put(&o, *fmt);
			continue;
		}
		struct spec sp = {0, 0, 0, 0, -1};
		for (;; fmt++) {
			if (fmt[1] == '-')
				sp.left = 1;
			else if (fmt[1] == '0')
				sp.zero = 1;
			else if (fmt[1] == '#')
				sp.alt = 1;
			else
				break;
		}
		fmt++;
		if (*fmt == '*') {
			sp.width = user_va_arg(ap, int);
			if (sp.width < 0) {
				sp.left = 1;
				sp.width = -sp.width;
			}
			fmt++;
		}
		for (; *fmt >= '0' && *fmt <= '9'; fmt++)
			sp.width = sp.width * 10 + (*fmt - '0');
		if (*fmt == '.') {
			sp.precision = 0;
			for (fmt++; *fmt >= '0' && *fmt <= '9'; fmt++)
				sp.precision = sp.precision * 10 + (*fmt - '0');
		}
		int longs = 0, half = 0;
		for (; *fmt == 'l' || *fmt == 'h'; fmt++) {
			if (*fmt == 'l')
				longs++;
			else
				half++;
		}
		unsigned long long u;
		long long s;
		switch (*fmt) {
		case 'd':
		case 'i':
			s = longs > 1 ? user_va_arg(ap, long long)
			    : longs   ? user_va_arg(ap, long)
				      : user_va_arg(ap, int);
			if (half)
				s = half > 1 ? (signed char)s : (short)s;
			put_number(&o, s < 0 ? 0ull - (unsigned long long)s : (unsigned long long)s, s < 0, 10, 0, &sp);
			break;
		case 'u':
		case 'x':
		case 'X':
		case 'o':
			u = longs > 1 ? user_va_arg(ap, unsigned long long)
			    : longs   ? user_va_arg(ap, unsigned long)
				      : user_va_arg(ap, unsigned int);
			if (half)
				u = half > 1 ? (unsigned char)u : (unsigned short)u;
			put_number(&o, u, 0, *fmt == 'u' ? 10 : *fmt == 'o' ? 8 : 16, *fmt == 'X', &sp);
			break;
		case 'p':
			sp.alt = 1;
			put_number(&o, (unsigned long)user_va_arg(ap, void *), 0, 16, 0, &sp);
			break;
		case 'c': {
			char c = (char)user_va_arg(ap, int);
			put_text(&o, &c, 1, &sp);
			break;
		}
		case 's': {
			const char *str = user_va_arg(ap, const char *);
			if (!str)
				str = "(null)";
			int n = 0;
			while (str[n] && (sp.precision < 0 || n < sp.precision))
				n++;
			put_text(&o, str, n, &sp);
			break;
		}
		case '%':
			put(&o, '%');
			break;
		case '\0':
			/* A '%' that ends the text is shown as written. */
			put(&o, '%');
			fmt--;
			break;
		default:
			/* Unknown conversions are shown as written. */
			put(&o, '%');
			put(&o, *fmt);
			break;
		}
	}
	if (size)
		buf[o.len < size ? o.len : size - 1] = '\0';
	return (int)o.len;
}

int user_snprintf(char *buf, __SIZE_TYPE__ n, const char *fmt, ...)
{
	user_va_list ap;
	user_va_start(ap, fmt);
	int r = user_vsnprintf(buf, n, fmt, ap);
	user_va_end(ap);
	return r;
}
