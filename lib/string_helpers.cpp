// Text helpers: sizes in three significant digits with their unit, the
// escape classes in both directions, and strings quoted for messages.
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/hex.h>
#include <ovrin/math64.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/string_helpers.h>

namespace {

// Output bounded by the buffer, counting what the whole text needs.
struct out {
	char *p;
	char *end;
	size_t n = 0;
	void put(char c)
	{
		if (p + n < end)
			p[n] = c;
		n++;
	}
};

bool in_only(char c, const char *only)
{
	for (; *only; only++)
		if (*only == c)
			return true;
	return false;
}

// One-letter escapes: the letter at from[i] stands for to[i].
bool unescape_letter(char **src, char **dst, const char *from, const char *to)
{
	for (; *from; from++, to++) {
		if (**src == *from) {
			*(*dst)++ = *to;
			++*src;
			return true;
		}
	}
	return false;
}

bool unescape_space(char **src, char **dst)
{
	return unescape_letter(src, dst, "ntvfr", "\n\t\v\f\r");
}

bool isodigit(char c)
{
	return c >= '0' && c <= '7';
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *src;
	if (!isodigit(*p))
		return false;
	unsigned int num = unsigned(*p++) & 7;
	// At most three digits, extended only while the value stays below 32.
	while (num < 32 && isodigit(*p) && p - *src < 3) {
		num <<= 3;
		num += unsigned(*p++) & 7;
	}
	*(*dst)++ = char(num);
	*src = p;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *src;
	if (*p++ != 'x')
		return false;
	int digit = hex_to_bin(static_cast<unsigned char>(*p));
	if (digit < 0)
		return false;
	unsigned int num = unsigned(digit);
	p++;
	digit = hex_to_bin(static_cast<unsigned char>(*p));
	if (digit >= 0) {
		num = (num << 4) | unsigned(digit);
		p++;
	}
	*(*dst)++ = char(num);
	*src = p;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	return unescape_letter(src, dst, "\"\\ae", "\"\\\a\e");
}

} // namespace

extern "C" {

void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	unsigned int i = 0;
	u32 remainder = 0;
	char tmp[8] = "";

	if (blk_size == 0)
		size = 0;
	if (size != 0) {
		while (blk_size >> 32) {
			do_div(blk_size, divisor[units]);
			i++;
		}
		while (size >> 32) {
			do_div(size, divisor[units]);
			i++;
		}
		size *= blk_size;
		while (size >= divisor[units]) {
			remainder = do_div(size, divisor[units]);
			i++;
		}
		// Integer and fraction give three significant digits.
		u32 sf_cap = u32(size);
		unsigned int j = 0;
		for (; sf_cap * 10 < 1000; j++)
			sf_cap *= 10;
		if (units == STRING_UNITS_2) {
			remainder *= 1000;
			remainder >>= 10;
		}
		remainder += rounding[j];
		if (remainder >= 1000) {
			remainder -= 1000;
			size += 1;
		}
		if (j) {
			snprintf(tmp, sizeof tmp, ".%03u", remainder);
			tmp[j + 1] = '\0';
		}
	}
	const char *unit = i >= ARRAY_SIZE(units_2) ? "UNK" : units_str[units][i];
	snprintf(buf, size_t(len), "%u%s %s", u32(size), tmp, unit);
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags, const char *only)
{
	out o{dst, dst + osz};
	for (; isz--; src++) {
		unsigned char c = static_cast<unsigned char>(*src);
		if (((flags & ESCAPE_NP) && isprint(c)) || (only && !in_only(static_cast<char>(c), only))) {
			o.put(static_cast<char>(c));
			continue;
		}
		char esc = 0;
		if (flags & ESCAPE_SPACE) {
			switch (c) {
			case '\t':
				esc = 't';
				break;
			case '\n':
				esc = 'n';
				break;
			case '\v':
				esc = 'v';
				break;
			case '\f':
				esc = 'f';
				break;
			case '\r':
				esc = 'r';
				break;
			}
		}
		if (!esc && (flags & ESCAPE_SPECIAL)) {
			switch (c) {
			case '\\':
				esc = '\\';
				break;
			case '\a':
				esc = 'a';
				break;
			case 0x1b:
				esc = 'e';
				break;
			}
		}
		if (!esc && (flags & ESCAPE_NULL) && c == 0)
			esc = '0';
		if (esc) {
			o.put('\\');
			o.put(esc);
		} else if (flags & ESCAPE_OCTAL) {
			o.put('\\');
			o.put(static_cast<char>('0' + ((c >> 6) & 7)));
			o.put(static_cast<char>('0' + ((c >> 3) & 7)));
			o.put(static_cast<char>('0' + (c & 7)));
		} else if (flags & ESCAPE_HEX) {
			o.put('\\');
			o.put('x');
			o.put(hex_asc[c >> 4]);
			o.put(hex_asc[c & 15]);
		} else {
			o.put(static_cast<char>(c));
		}
	}
	return static_cast<int>(o.n);
}

int string_escape_mem_ascii(const char *src, size_t isz, char *dst, size_t osz)
{
	out o{dst, dst + osz};
	for (; isz--; src++) {
		unsigned char c = static_cast<unsigned char>(*src);
		if (!isascii(c) || !isprint(c) || c == '"' || c == '\\') {
			o.put('\\');
			o.put('x');
			o.put(hex_asc[c >> 4]);
			o.put(hex_asc[c & 15]);
		} else {
			o.put(static_cast<char>(c));
		}
	}
	return static_cast<int>(o.n);
}

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;
	// A size of 0 (the in-place forms) leaves the text's own end as the limit.
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if ((flags & UNESCAPE_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & UNESCAPE_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & UNESCAPE_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & UNESCAPE_SPECIAL) && unescape_special(&src, &out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return int(out - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";
	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	int qlen = string_escape_mem(src, slen, nullptr, 0, ESCAPE_HEX, esc);
	auto *dst = static_cast<char *>(kmalloc(size_t(qlen) + 1, gfp));
	if (!dst)
		return nullptr;
	string_escape_mem(src, slen, dst, size_t(qlen), ESCAPE_HEX, esc);
	dst[qlen] = '\0';
	return dst;
}

char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	auto *buffer = static_cast<char *>(kmalloc(PAGE_SIZE, gfp));
	if (!buffer)
		return nullptr;
	int res = get_cmdline(task, buffer, PAGE_SIZE - 1);
	if (res < 0)
		res = 0;
	buffer[res] = '\0';
	// Trailing NULs go; the ones between the arguments become blanks.
	while (--res >= 0 && buffer[res] == '\0')
		;
	for (int i = 0; i <= res; i++)
		if (buffer[i] == '\0')
			buffer[i] = ' ';
	char *quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	if (!file)
		return kstrdup("<unknown>", gfp);
	// The path is built into a buffer of its own, not with the caller's flags.
	auto *temp = static_cast<char *>(kmalloc(PATH_MAX + 11, GFP_KERNEL));
	if (!temp)
		return kstrdup("<no_memory>", gfp);
	char *pathname = file_path(file, temp, PATH_MAX + 11);
	char *quoted = IS_ERR(pathname) ? kstrdup("<too_long>", gfp) : kstrdup_quotable(pathname, gfp);
	kfree(temp);
	return quoted;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

} // extern "C"
