// Stand-in for the text helpers until they are built: string_escape_mem.
#include <ovrin/ctype.h>
#include <ovrin/string_helpers.h>

namespace {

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

} // namespace

extern "C" int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
				 const char *only)
{
	out o{dst, dst + osz};
	for (; isz--; src++) {
		unsigned char c = static_cast<unsigned char>(*src);
		bool printable = isprint(c);
		if (((flags & ESCAPE_NP) && printable) || (only && !in_only(static_cast<char>(c), only))) {
			o.put(static_cast<char>(c));
			continue;
		}
		const char *esc = nullptr;
		if (flags & ESCAPE_SPACE) {
			switch (c) {
			case '\t': esc = "t"; break;
			case '\n': esc = "n"; break;
			case '\v': esc = "v"; break;
			case '\f': esc = "f"; break;
			case '\r': esc = "r"; break;
			}
		}
		if (!esc && (flags & ESCAPE_SPECIAL)) {
			switch (c) {
			case '\\': esc = "\\"; break;
			case '\a': esc = "a"; break;
			case 0x1b: esc = "e"; break;
			}
		}
		if (!esc && (flags & ESCAPE_NULL) && c == 0)
			esc = "0";
		if (esc) {
			o.put('\\');
			o.put(*esc);
		} else if (flags & ESCAPE_OCTAL) {
			o.put('\\');
			o.put(static_cast<char>('0' + ((c >> 6) & 7)));
			o.put(static_cast<char>('0' + ((c >> 3) & 7)));
			o.put(static_cast<char>('0' + (c & 7)));
		} else if (flags & ESCAPE_HEX) {
			o.put('\\');
			o.put('x');
			o.put("0123456789abcdef"[c >> 4]);
			o.put("0123456789abcdef"[c & 15]);
		} else {
			o.put(static_cast<char>(c));
		}
	}
	return static_cast<int>(o.n);
}
