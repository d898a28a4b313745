// Shell-style pattern matching: one pass with a single return point at the
// latest '*', so no pattern can make the match take more than
// pattern length times string length steps.
#include <ovrin/glob.h>

extern "C" bool glob_match(const char *pat, const char *str)
{
	const char *back_pat = nullptr, *back_str = nullptr;
	for (;;) {
		unsigned char c = static_cast<unsigned char>(*str++);
		unsigned char d = static_cast<unsigned char>(*pat++);
		switch (d) {
		case '?':
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0')
				return true;
			back_pat = pat;
			back_str = --str;
			break;
		case '[': {
			bool match = false, inverted = (*pat == '!');
			const char *cls = pat + inverted;
			unsigned char a = static_cast<unsigned char>(*cls++);
			// The first member may be ']'; a class that never closes is
			// a literal '['.
			do {
				unsigned char b = a;
				if (a == '\0')
					goto literal;
				if (cls[0] == '-' && cls[1] != ']') {
					b = static_cast<unsigned char>(cls[1]);
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= (a <= c && c <= b);
			} while ((a = static_cast<unsigned char>(*cls++)) != ']');
			if (match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = static_cast<unsigned char>(*pat++);
			[[fallthrough]];
		default:
literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
backtrack:
			if (c == '\0' || !back_pat)
				return false;
			pat = back_pat;
			str = ++back_str;
			break;
		}
	}
}
