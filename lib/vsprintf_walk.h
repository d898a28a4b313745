// The one walk over a format that renders it, and the argument sources it
// reads from: vsnprintf takes the arguments from a va_list, bstr_printf
// from the buffer vbin_printf stored them in.  The type each number
// conversion's argument has is written down once, here, so that storing
// and reading back agree.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/limits.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

#include "vsprintf_internal.h"

namespace vsprintf_detail {

// Calls f.template operator()<T>() with T the C type of the argument of a
// number conversion, as its length modifier and signedness name it.
template <class F>
__always_inline auto with_number_type(const struct printf_spec &spec, F f)
{
	switch (spec.type) {
	case FORMAT_TYPE_LONG_LONG:
		return f.template operator()<long long>();
	case FORMAT_TYPE_ULONG:
		return f.template operator()<unsigned long>();
	case FORMAT_TYPE_LONG:
		return f.template operator()<long>();
	case FORMAT_TYPE_SIZE_T:
		if (spec.flags & SIGN)
			return f.template operator()<ssize_t>();
		return f.template operator()<size_t>();
	case FORMAT_TYPE_PTRDIFF:
		return f.template operator()<ptrdiff_t>();
	case FORMAT_TYPE_UBYTE:
		return f.template operator()<unsigned char>();
	case FORMAT_TYPE_BYTE:
		return f.template operator()<signed char>();
	case FORMAT_TYPE_USHORT:
		return f.template operator()<unsigned short>();
	case FORMAT_TYPE_SHORT:
		return f.template operator()<short>();
	case FORMAT_TYPE_INT:
		return f.template operator()<int>();
	default:
		return f.template operator()<unsigned int>();
	}
}

// Arguments from a va_list, taken from the caller's list itself (here a
// va_list is a one-word structure, so the reference is to the caller's
// own).  Types narrower than int arrive promoted.
struct va_args {
	va_list &ap;

	template <class T>
	T next()
	{
		if constexpr (sizeof(T) < sizeof(int))
			return static_cast<T>(va_arg(ap, int));
		else
			return va_arg(ap, T);
	}

	char *render_string(char *buf, char *end, struct printf_spec spec)
	{
		return string(buf, end, next<const char *>(), spec);
	}

	// fmt points just after the "p".
	char *render_pointer(const char *fmt, char *buf, char *end, struct printf_spec spec)
	{
		return pointer(fmt, buf, end, next<void *>(), spec);
	}
};

// Renders fmt into buf (size bytes, always terminated when size is not 0)
// with the arguments Args gives: next<T>() for a value of type T,
// render_string and render_pointer for "%s" and "%p" with its extension.
// Returns the length the whole text needs, as vsnprintf does.
template <class Args>
__always_inline int format_walk(char *buf, size_t size, const char *fmt, Args &args)
{
	struct printf_spec spec = {};
	char *str, *end;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;
	str = buf;
	end = buf + size;
	// A buffer reaching the top of the address space ends there.
	if (end < buf) {
		end = reinterpret_cast<char *>(-1);
		size = static_cast<size_t>(end - buf);
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);
		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			if (str < end) {
				size_t copy = static_cast<size_t>(read);
				if (copy > static_cast<size_t>(end - str))
					copy = static_cast<size_t>(end - str);
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		}
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, args.template next<int>());
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, args.template next<int>());
			break;
		case FORMAT_TYPE_CHAR: {
			if (!(spec.flags & LEFT))
				while (--spec.field_width > 0)
					str = put_char(str, end, ' ');
			str = put_char(str, end, args.template next<char>());
			while (--spec.field_width > 0)
				str = put_char(str, end, ' ');
			break;
		}
		case FORMAT_TYPE_STR:
			str = args.render_string(str, end, spec);
			break;
		case FORMAT_TYPE_PTR:
			str = args.render_pointer(fmt, str, end, spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			// The arguments can no longer be matched to the format.
			goto out;
		default: {
			unsigned long long num = with_number_type(spec, [&args]<class T>() {
				return static_cast<unsigned long long>(args.template next<T>());
			});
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

} // namespace vsprintf_detail
