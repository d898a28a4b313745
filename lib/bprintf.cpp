// Binary printf: vbin_printf stores the arguments of a format in a compact
// word buffer now, bstr_printf renders them later.  Extensions that read
// memory are rendered at store time, so that the deferred rendering never
// touches objects that may be gone by then.
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/limits.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "vsprintf_internal.h"

using namespace vsprintf_detail;

namespace {

template <class T> T *align_up(T *p, size_t a)
{
	return reinterpret_cast<T *>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// Pointer extensions whose argument is only the pointer value itself.
bool pointer_stored_raw(const char *fmt)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	default:
		return !isalnum(*fmt);
	}
}

struct bin_writer {
	char *str;
	char *end;

	// Stores size bytes of v at the next position aligned to align.
	void put(unsigned long long v, size_t size, size_t align)
	{
		str = align_up(str, align);
		if (str + size <= end) {
			// Little-endian: the low bytes first, the low word first.
			for (size_t i = 0; i < size; i++)
				str[i] = static_cast<char>(v >> (8 * i));
		}
		str += size;
	}
};

struct bin_reader {
	const char *args;

	unsigned long long get(size_t size, size_t align)
	{
		args = align_up(args, align);
		unsigned long long v = 0;
		for (size_t i = 0; i < size; i++)
			v |= static_cast<unsigned long long>(static_cast<unsigned char>(args[i])) << (8 * i);
		args += size;
		return v;
	}
};

} // namespace

extern "C" int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	bin_writer w{reinterpret_cast<char *>(bin_buf), reinterpret_cast<char *>(bin_buf + size)};

	while (*fmt) {
		int read = format_decode(fmt, &spec);
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int width = va_arg(args, int);
			w.put(static_cast<unsigned>(width), 4, 4);
			// A pointer rendered now needs its width now.
			if (*fmt == 'p' && spec.type == FORMAT_TYPE_WIDTH)
				set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_CHAR:
			w.put(static_cast<unsigned>(va_arg(args, int)), 1, 1);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			const char *err = check_pointer_msg(s);
			if (err)
				s = err;
			size_t len = strlen(s) + 1;
			if (w.str + len <= w.end)
				memcpy(w.str, s, len);
			w.str += len;
			break;
		}
		case FORMAT_TYPE_PTR:
			if (pointer_stored_raw(fmt)) {
				w.put(reinterpret_cast<uintptr_t>(va_arg(args, void *)), 4, 4);
			} else {
				w.str = pointer(fmt, w.str, w.end, va_arg(args, void *), spec);
				// The text's terminator always counts, stored or not.
				if (w.str < w.end)
					*w.str = '\0';
				w.str++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				w.put(va_arg(args, unsigned long long), 8, 4);
				break;
			case FORMAT_TYPE_UBYTE:
			case FORMAT_TYPE_BYTE:
				w.put(static_cast<unsigned>(va_arg(args, int)), 1, 1);
				break;
			case FORMAT_TYPE_USHORT:
			case FORMAT_TYPE_SHORT:
				w.put(static_cast<unsigned>(va_arg(args, int)), 2, 2);
				break;
			default: // int, long, size_t, ptrdiff_t: all one word here
				w.put(va_arg(args, unsigned int), 4, 4);
			}
		}
	}
out:
	return static_cast<int>(align_up(w.str, 4) - reinterpret_cast<char *>(bin_buf)) / 4;
}

extern "C" int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

extern "C" int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct printf_spec spec = {};
	bin_reader r{reinterpret_cast<const char *>(bin_buf)};
	char *str, *end;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;
	str = buf;
	end = buf + size;
	if (end < buf) {
		end = reinterpret_cast<char *>(-1);
		size = static_cast<size_t>(end - buf);
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			if (str < end) {
				size_t copy = static_cast<size_t>(read);
				if (copy > static_cast<size_t>(end - str))
					copy = static_cast<size_t>(end - str);
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, static_cast<int>(r.get(4, 4)));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, static_cast<int>(r.get(4, 4)));
			break;
		case FORMAT_TYPE_CHAR: {
			if (!(spec.flags & LEFT))
				while (--spec.field_width > 0)
					str = put_char(str, end, ' ');
			str = put_char(str, end, static_cast<char>(r.get(1, 1)));
			while (--spec.field_width > 0)
				str = put_char(str, end, ' ');
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = r.args;
			r.args += strlen(s) + 1;
			str = string_nocheck(str, end, s, spec);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (pointer_stored_raw(fmt)) {
				void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(r.get(4, 4)));
				str = pointer(fmt, str, end, p, spec);
			} else {
				// Rendered when stored: copy the text, clipped.
				size_t len = strlen(r.args);
				if (str < end) {
					size_t copy = len;
					if (copy > static_cast<size_t>(end - str))
						copy = static_cast<size_t>(end - str);
					memcpy(str, r.args, copy);
				}
				str += len;
				r.args += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned long long num;
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = r.get(8, 4);
				break;
			case FORMAT_TYPE_UBYTE:
				num = static_cast<unsigned char>(r.get(1, 1));
				break;
			case FORMAT_TYPE_BYTE:
				num = static_cast<unsigned long long>(static_cast<signed char>(r.get(1, 1)));
				break;
			case FORMAT_TYPE_USHORT:
				num = static_cast<unsigned short>(r.get(2, 2));
				break;
			case FORMAT_TYPE_SHORT:
				num = static_cast<unsigned long long>(static_cast<short>(r.get(2, 2)));
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_UINT:
				num = static_cast<unsigned int>(r.get(4, 4));
				break;
			case FORMAT_TYPE_SIZE_T:
				num = static_cast<unsigned int>(r.get(4, 4));
				if (spec.flags & SIGN)
					num = static_cast<unsigned long long>(static_cast<int>(num));
				break;
			default: // the signed word types
				num = static_cast<unsigned long long>(static_cast<int>(r.get(4, 4)));
			}
			str = number(str, end, num, spec);
		}
		}
	}
out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return static_cast<int>(str - buf);
}
