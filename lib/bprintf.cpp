// Binary printf: vbin_printf stores the arguments of a format in a compact
// word buffer now, bstr_printf renders them later (the format walk of
// vsprintf_walk.h over the stored buffer).  Extensions that read memory are
// rendered at store time, so that the deferred rendering never touches
// objects that may be gone by then.
#include <ovrin/ctype.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "vsprintf_internal.h"
#include "vsprintf_walk.h"

using namespace vsprintf_detail;

namespace {

template <class T>
T *align_up(T *p, size_t a)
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

// Each value is stored in its own size, at most word-aligned; a string
// with its terminator, unaligned.
template <class T>
constexpr size_t bin_align = sizeof(T) < 4 ? sizeof(T) : 4;

struct bin_writer {
	char *str;
	char *end;

	template <class T>
	void put(T value)
	{
		unsigned long long v = static_cast<unsigned long long>(value);
		str = align_up(str, bin_align<T>);
		if (str + sizeof(T) <= end) {
			// Little-endian: the low bytes first, the low word first.
			for (size_t i = 0; i < sizeof(T); i++)
				str[i] = static_cast<char>(v >> (8 * i));
		}
		str += sizeof(T);
	}
};

// Arguments from the stored buffer, for format_walk.
struct bin_args {
	const char *args;

	template <class T>
	T next()
	{
		args = align_up(args, bin_align<T>);
		unsigned long long v = 0;
		for (size_t i = 0; i < sizeof(T); i++)
			v |= static_cast<unsigned long long>(static_cast<unsigned char>(args[i])) << (8 * i);
		args += sizeof(T);
		return static_cast<T>(v);
	}

	// Checked when stored.
	char *render_string(char *buf, char *end, struct printf_spec spec)
	{
		const char *s = args;
		args += strlen(s) + 1;
		return string_nocheck(buf, end, s, spec);
	}

	char *render_pointer(const char *fmt, char *buf, char *end, struct printf_spec spec)
	{
		if (pointer_stored_raw(fmt))
			return pointer(fmt, buf, end, reinterpret_cast<void *>(next<uintptr_t>()), spec);
		// Rendered when stored: copy the text, clipped.
		size_t len = strlen(args);
		if (buf < end) {
			size_t copy = len;
			if (copy > static_cast<size_t>(end - buf))
				copy = static_cast<size_t>(end - buf);
			memcpy(buf, args, copy);
		}
		args += len + 1;
		return buf + len;
	}
};

} // namespace

extern "C" int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	va_args a{args};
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
			int width = a.next<int>();
			w.put(width);
			// A pointer rendered now needs its width now.
			if (*fmt == 'p' && spec.type == FORMAT_TYPE_WIDTH)
				set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_CHAR:
			w.put(a.next<char>());
			break;
		case FORMAT_TYPE_STR: {
			const char *s = a.next<const char *>();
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
				w.put(reinterpret_cast<uintptr_t>(a.next<void *>()));
			} else {
				w.str = pointer(fmt, w.str, w.end, a.next<void *>(), spec);
				// The text's terminator always counts, stored or not.
				if (w.str < w.end)
					*w.str = '\0';
				w.str++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		default:
			with_number_type(spec, [&]<class T>() { w.put(a.next<T>()); });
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
	bin_args a{reinterpret_cast<const char *>(bin_buf)};
	return format_walk(buf, size, fmt, a);
}
